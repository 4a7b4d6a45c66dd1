#pragma once
// verdunstungsmodellklasse: the sub-model "evapotranspiration". Every step it computes, cell by
// cell, the corrected global radiation, the relative sunshine duration and a cloudiness value,
// and the potential transpiration, the potential interception evaporation (layer 0 the cell
// total, layer 1 the one vegetation layer) and the potential soil evaporation by the method of
// the section: 1 Penman-Monteith over one or more vegetation layers, 2 Hamon, 3 Wendling,
// 4 Haude (etpetr_physics.h). Before the snow model it lets the demand evaporate from the snow
// storages (CalcSnowEvaporation); after the soil model's sub-steps it totals the real
// evapotranspiration of each cell with the glacier weights (StepEnd, etpetr_real.cpp).
//
// Section "[evapotranspiration]": the switch and the time step (read by teilmodellklasse), then
// items 1..31 (etpetr_section.cpp): method; twelve monthly PEC (Hamon) and fh (Haude) values;
// Wendling's coast factor; output names, WriteCodes and statistics files of the potential and
// real transpiration, the potential and real soil evaporation, the snow evaporation and the
// potential interception evaporation; the statistics of the corrected global radiation; a0..a3
// (relative global radiation from relative sunshine), CS0..CS3 (relative sunshine from relative
// global radiation), the clear-sky transmissivity tauA tauB, the altitude scale H0, twelve
// monthly temperature amplitudes (K), the day share of the amplitude and its annual variability;
// the cloudiness statistics line; an optional "HamonCorrectionOpenWater = <factor>" line.
//
// Grids read: the temperature ("corr_temperature" of the radiation correction, else
// "temperature"; "temperature_14" for Haude, degC), "[elevation_model]" (m), "landuse<l>" and the
// land-use parameter grids of layer l ("leaf_area_index<l>", "root_depth<l>",
// "vegetation_coverage_degree<l>", "SurfaceCanopyResistance<l>", "SurfaceIntercepResistance<l>",
// "RoughnessLength<l>"), "albedo" (Wendling), "net_radiation" or "global_radiation" (Wh/m2 per
// step; Wendling: the exposition-corrected value is written back into it), "sunshine_duration",
// "vapor_pressure_14" (hPa), "air_humidity_14" (fraction) for Haude; for Penman-Monteith
// "vapor_pressure" or "air_humidity", "wind_speed" (m/s), "air_pressure" (hPa, optional),
// "SurfaceEvaporationResistance" (s/m), "temperature_night" (steps above 720 minutes; the day
// and night temperatures are overwritten by the split of the daily amplitude) and with more than
// one layer "landuse" (multi-layer codes: extinction coefficient and LAI scale); "GlacierizedCells" or
// "ice_firn", the partition grids and with hydrologic-response-unit spin-up the unit grids.
// Grids registered (owned, the band of rows; mm per step unless said): "pot_transpiration<l>",
// "real_transpiration<l>", "potential_InterceptionEvap<l>" for l = 0..n,
// "potential_evaporation", "real_evaporation", "snow_evaporation",
// "AspectCorrectedGlobalRadiation" (Wh/m2 per step), "cloudiness" (fraction), "SSDTemp" (mean
// relative sunshine of the last daylight period).
// Links taken (borrowed): the radiation correction factor (SetRadiationCorrection), the snow
// model's solid storage and method, the soil model's ponding storage and "lake_codes"
// (InitLakes).
//
// Virtual operations after the base class's, in slot order: FlushOutput, SolveQuadratic,
// SaturationVapourPressure, CalcEvaporationLayer (not built), LinkSoilStorage (not built),
// SetSolidSnowStorage, SetRadiationCorrection, CalcPotentialEvapotranspiration,
// CalcSnowEvaporation, WriteRealEvapotranspiration (not built), StepStart, SubStep, StepEnd,
// InitLakes, SetSnowMethod.

#include "core/process/parallel.h"
#include "submodel/teilmod.h"
#include "surface/evapotranspiration/etpetr_physics.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The evapotranspiration's section of the state file (etpetr_state.cpp).
inline constexpr const char* kEvapotranspirationStateSection = "[evapotranspiration_model]";

class verdunstungsmodellklasse : public teilmodellklasse
{
  public:
    // Fails (throws) with 10, 11, 12, 17, 33, 44, 45, 46, 1432 (method 1) and 103 (any other
    // failure); see etpetr.cpp.
    verdunstungsmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings);
    ~verdunstungsmodellklasse() override;

    void DeleteModule() override;
    void SetSubSteps(int subSteps) override { subSteps_ = subSteps; }

    // --- appended virtual operations, in slot order --------------------------------------------
    // Writes the buffered lines of every statistic.
    virtual void FlushOutput();
    virtual int SolveQuadratic(double& x1, double& x2, double a, double b);
    virtual double SaturationVapourPressure(double T);
    // Penman-Monteith for one layer l of cell (row, column) and one part (0 night, 1 day) with
    // the part's temperature T and share f: returns the potential transpiration of the part
    // (mm) and writes its interception and soil evaporation; ra1 is set by layer 1 and read by
    // the layers below; only the stream of the part (streamNight or streamDay, mm) changes.
    virtual double CalcEvaporationLayer(int layer, int row, int column, int part, double& soil,
                                        double T, double f, double& interception, double& ra1,
                                        double& streamNight, double& streamDay, double s, double Rs,
                                        double laiSum);
    virtual void SetSolidSnowStorage(Grid storage);
    virtual void SetRadiationCorrection(Grid factor);
    // The potential step (etpetr_step.cpp). Collective (statistics, grid output).
    virtual void CalcPotentialEvapotranspiration(const ModelDate& date);
    // The potential step with another sub-model's rows in its loop over the rows: alongside(r)
    // runs just before the cells of row r of this sub-model's band, on the same thread, when the
    // step is active (IsActive() > 0). The other sub-model's row may write only what this step
    // reads of the same row's cells.
    void CalcPotentialEvapotranspiration(const ModelDate& date,
                                         const std::function<void(int)>& alongside);
    // The potential step in parts, for a loop over the rows that holds other sub-models' rows:
    // StartPotential (false when the step is inactive; then nothing else), PotentialRow for every
    // row of the band (any order, any thread; a row reads and writes only its own cells and its
    // own partial sums, and takes the companions of the outputs), then EndPotential (collective:
    // statistics and grid output). After StartPotential, PotentialGridsFinalInRows() is true when
    // every output of the potential grids is taken row by row and writes no grid itself, so that
    // a later row of the same loop may change the row's demand (the snow evaporation and the
    // interception take from it) without changing what is written.
    bool StartPotential(const ModelDate& date);
    void PotentialRow(int r);
    void EndPotential(const ModelDate& date);
    bool PotentialGridsFinalInRows() const;
    // Snow evaporation from the snow model's storages (etpetr_real.cpp); code 33 when only one
    // of the glacier grids exists. Collective (statistics, grid output).
    virtual void CalcSnowEvaporation(const ModelDate& date);
    // The snow evaporation with its rows in another sub-model's loop over the rows (the snow
    // model's, whose cells take the snow this leaves): when SnowEvaporationInRows() (active, with
    // the snow storage, no response-unit copies), StartSnowEvaporation, then SnowEvaporationRow
    // for every row of the band (any order, any thread; a row reads and writes only its own
    // cells), then EndSnowEvaporation (collective). The same as CalcSnowEvaporation.
    bool SnowEvaporationInRows();
    void StartSnowEvaporation(const ModelDate& date);
    void SnowEvaporationRow(int r);
    void EndSnowEvaporation(const ModelDate& date);
    virtual void StepStart(const ModelDate& date);
    virtual void SubStep(const ModelDate&) {}
    // The real totals and their statistics. Collective.
    virtual void StepEnd(const ModelDate& date);
    // Lake set-up after the soil model exists: codes 28, 211, 11.
    virtual void InitLakes(const std::string& section);
    virtual void SetSnowMethod(int method);

    // The state-file section (etpetr_state.cpp): the night-time sunshine memory "SSDTemp" with
    // its daylight flag and count. ReadStateSection returns false, changing nothing, when the
    // file or the section is missing (an older state file); a section that cannot be read or
    // holds a value that is not finite fails (errc::StateContentMismatch,
    // errc::StateValueNotFinite) naming the file and the line.
    void WriteStateSection(std::FILE* f) const;
    bool ReadStateSection(const std::string& path);

    // For tests and the benchmark.
    int LayerCount() const { return layers_; }
    double SunshineThresholdX0() const { return x0_; }
    double HamonCorrectionOpenWater() const { return hamonOpenWater_; }
    const std::string& CloudinessStatisticName() const { return cloudStat_.fileName; }
    int CloudinessStatisticCode() const { return cloudStat_.code; }
    const std::string& OutputName(int layer) const;
    bool HasOpenWater() const { return lakeCodes_ && pond_; }

  private:
    // One statistics file with its own copy of the zone table.
    struct Statistic
    {
        std::string fileName;
        int code = 0;
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> writer;
        bool on = false; // the code asks for a statistic
    };
    // What the section gives per layer 0 (the other layers' names follow from them).
    struct LayerNames
    {
        std::string potName, realName, interceptName;
        std::string potStat, realStat, interceptStat;
    };
    // The grids of one vegetation layer.
    struct Layer
    {
        Grid pot = nullptr, real = nullptr, intercept = nullptr; // owned
        int potEntry = 0, realEntry = 0, interceptEntry = 0;
        Statistic potStat, realStat, interceptStat;
        LayerNames names;
        Grid landuse = nullptr, rootDepth = nullptr, lai = nullptr, vcf = nullptr;
        Grid rsc = nullptr, rsi = nullptr, z0 = nullptr; // borrowed
    };

    // Construction (etpetr.cpp) and the section (etpetr_section.cpp).
    void Construct(const SubmodelSettings& settings);
    void ReadMethod();
    void ReadMonthTables();
    void ReadNamesAndCodes();
    void ReadRadiationParameters();
    void ReadClosingLines();
    void CheckParameters();
    void FindInputs();
    void FindLayerGrids();
    void RegisterOutputs();
    void RegisterLayer(int l);
    void RegisterCellGrids();
    int TakeEntry(const std::string& message);
    Grid NewGrid(int first, int last, double valid);
    void OpenStatistic(Statistic& s, const std::string& quantity, const std::string& module,
                       int precision);
    void FreeGrid(Grid& grid, int entry);
    void FreeAll();
    // The look-up of the cells' zone positions per row for the statistics (set-up).
    void BuildRowZones();

    // The step (etpetr_step.cpp).
    bool Computed(int r, int c) const;
    void PrepareSun(const ModelDate& d);
    void UpdateSunshineMemory();
    void ComputeRow(int r, int day, int month);
    // The radiation preparation of a cell: corrected global radiation G (limited), albedo,
    // relative sunshine s and relative radiation x; writes the radiation input back, adds s to
    // "SSDTemp" and sets the cloudiness.
    struct CellRadiation
    {
        double G = 0, albedo = 0, sunshine = 0, relative = 0;
    };
    CellRadiation PrepareCellRadiation(int r, int c, bool openWater);
    void ComputeCell(int r, int c, double pec, double fh);
    // Method 1 after the radiation preparation of the cell (etpetr_penman.cpp).
    void ComputePenmanCell(int r, int c, double s, double Rs, double x);
    void FindPenmanInputs();
    // The statistics a computed cell adds to, in the order of the step.
    void ListCellStatistics();
    double CellStatisticValue(int k, int r, int c) const;
    void CopyAndSum();
    // Copies the step's values of a response-unit cell from its master cell (potential grids of
    // every layer, soil evaporation, radiation, cloudiness; with snow the snow grids); false and
    // the column noted when the unit is not in the list.
    bool CopyFromMaster(int r, int c, bool snow);
    void FailOnBadUnit();
    // Parts of the snow evaporation (etpetr_real.cpp): the step's start (time stamp, glacier
    // grids, statistic reset), the cells of a row, and the end after the rows' sums (statistic
    // and grid output unless the snow model's energy balance writes them: no targets).
    void BeginSnowEvaporation(const ModelDate& d);
    void SnowEvaporationCells(int r);
    void FinishSnowEvaporation(const ModelDate& d, const std::vector<Statistic*>& targets);
    void SnowCell(int r, int c);
    void StoreSnowEvaporationOfTheSnowModel(const ModelDate& d);

    // Adds a cell's contributions to the statistics targets per row and then, in row order, to
    // the targets' zone records, so that the sums do not depend on the number of threads.
    // add(r, c, acc) runs for every cell of the process (valid zone, own process) on the threads;
    // acc(k, value, weight) adds to target k as zonalstatistic::AddCellValue does.
    struct Accumulator
    {
        double* sums;
        double g; // the cell's relative area, or nodata
        double nodata;
        void operator()(int k, double value, double weight) const
        {
            double* s = sums + 3 * k;
            s[0] += weight;
            if (g > nodata)
            {
                s[1] += weight * value * g;
                s[2] += weight * g;
            }
            else
            {
                s[1] += weight * value;
                s[2] += weight;
            }
        }
    };
    template <class Add> void SumByRows(const std::vector<Statistic*>& targets, Add&& add);
    // SumByRows in two parts, for a loop over the rows that does more: SumRow for a row (on any
    // thread), then MergeRowSums after the loop.
    template <class Add> void SumRow(int r, std::size_t width, Add&& add);
    void MergeRowSums(const std::vector<Statistic*>& targets);
    // The same with the partial sums in another buffer (of the size of rowSums_ for its width),
    // for a second set of statistics summed in the same loop over the rows.
    template <class Add> void SumRowInto(double* buffer, int r, std::size_t width, Add&& add);
    void MergeRowSumsFrom(const double* buffer, const std::vector<Statistic*>& targets);
    // The potential step's statistics of one cell (cellStatistics_).
    void AddCellStatistics(int r, int c, const Accumulator& acc) const;
    // The ordinary cover's evaporation of cell (r, c) into the snow evaporation statistic
    // (target 0), counted over the cell's unglacierized part, and with a glacier statistic the
    // glacier snow's evaporation into it (target 1) over the glacier part (etpetr_real.cpp).
    // g: the cell's glacier share the evaporation stood beside.
    void AddCoverEvaporation(const Accumulator& acc, int r, int c, double g) const;
    // The glacier share of cell (r, c) now, and as the step's evaporation stood beside it (noted
    // at StepStart): the glaciers' yearly evaluation changes the shares at the snow model's step
    // end, before this model's step end books the step's evaporation over the sub-basins.
    double GlacierShare(int r, int c) const
    {
        return glacier_ ? std::clamp(glacier_[r][c], 0.0, 1.0) : 0.0;
    }
    double StepGlacierShare(int r, int c) const;
    void NoteStepGlacierShares();
    // The snow evaporation statistic and, when open, the glacier snow's beside it.
    std::vector<Statistic*> SnowEvaporationStatistics();
    // The glacier snow's evaporation of cell (r, c), mm per step over its glacier part: the
    // snow model's glacier grid when bound, else the ordinary cover's.
    double GlacierSnowEvaporation(int r, int c) const;
    void StoreAndWrite(const ModelDate& d);

    // Settings.
    int layers_ = 1;
    etp::MonthTable pec_, fh_, amplitude_;
    double fk_ = 0;
    int potWriteCode_ = 0, realWriteCode_ = 0, interceptWriteCode_ = 0;
    std::string potEvapName_, realEvapName_, snowEvapName_;
    int potEvapWriteCode_ = 0, realEvapWriteCode_ = 0, snowEvapWriteCode_ = 0;
    Statistic potEvapStat_, realEvapStat_, snowEvapStat_, radiationStat_, cloudStat_;
    // The glacier snow's evaporation over the sub-basin (mm per step: the glacier part's
    // evaporation x g, the part without glacier with 0), beside the snow evaporation statistic:
    // its name with "_glacier" before the last "." (snowev.stat: snowev_glacier.stat) and its
    // code. Opened only when the cells have a glacier share; snowev.stat and this statistic
    // together are the snow part of the total real evapotranspiration.
    Statistic snowEvapGlacierStat_;
    double a_[4] = {0, 0, 0, 0};
    double cs_[4] = {0, 0, 0, 0};
    double tauA_ = 0, tauB_ = 0, h0_ = 0, fDay_ = 0, fNight_ = 0, fDayVariability_ = 0;
    // The control-file lines (from 1) of a0, tauA and tauB, H0, the amplitudes and the day share,
    // for the messages of their range checks.
    long a0Line_ = 0, tauLine_ = 0, h0Line_ = 0, amplitudeLine_ = 0, dayShareLine_ = 0;
    double x0_ = 0;
    double hamonOpenWater_ = 1.0;
    double sigmaDt_ = 0; // 5.67e-8 x the time step in hours

    // Input flags (bits) and grids read (borrowed).
    static constexpr int kTemperature = 128, kVapourPressure = 64, kHumidity = 32, kWind = 16,
                         kSunshine = 8, kRadiation = 4, kAirPressure = 1;
    int inputs_ = 0;
    int netRadiation_ = 0;
    Grid temperature_ = nullptr, elevation_ = nullptr, albedo_ = nullptr, humidity_ = nullptr;
    Grid vapourPressure_ = nullptr, airPressure_ = nullptr, radiation_ = nullptr;
    Grid sunshine_ = nullptr, correction_ = nullptr, solidSnow_ = nullptr, glacier_ = nullptr;
    Grid hruGrid_ = nullptr, masterGrid_ = nullptr;
    Grid wind_ = nullptr, soilResistance_ = nullptr, temperatureNight_ = nullptr;
    // Bound later: the snow model's glacier grids (first CalcSnowEvaporation), interception's
    // layer-0 evaporation (first StepStart that finds it).
    Grid solidSnowGlacier_ = nullptr, snowEvapGlacier_ = nullptr, interception0_ = nullptr;
    // The glacier shares of the band's cells at StepStart (row r - firstRow, column c at
    // (r - firstRow) x (ncols + 1) + c); empty without a glacier grid.
    std::vector<double> stepGlacierShare_;
    // BarometricPressure of the last two elevations and temperatures a row asked (hPa), with
    // their bits: a cell's step asks it at the day's and the night's temperature, in the
    // radiation and again in every vegetation layer. Per band row (r - firstRow), so that the
    // rows' threads share nothing; sized when the inputs are found.
    struct PressureMemo
    {
        std::uint64_t temperature[2] = {};
        std::uint64_t elevation[2] = {};
        double pressure[2] = {};
        bool taken[2] = {};
        int next = 0;
    };
    std::vector<PressureMemo> rowPressure_;
    // The air pressure of cell (r, c) at the temperature T, hPa: "air_pressure", else
    // BarometricPressure of its elevation.
    double AirPressure(int r, int c, double T);
    bool firstSnowCall_ = true;
    int potentialDay_ = 0, potentialMonth_ = 0; // the date of the potential step (StartPotential)
    // The snow evaporation's statistic while its rows run (StartSnowEvaporation to
    // EndSnowEvaporation); empty when the snow model's energy balance writes it.
    std::vector<Statistic*> snowEvapTargets_;
    std::vector<double> snowEvapRowSums_; // its rows' partial sums (SumRowInto)
    int spinUp_ = 0;
    const std::vector<HruRecord>* hruList_ = nullptr;
    int snowMethod_ = 0;
    StatisticRegistry* registry_ = nullptr;

    // Lakes (InitLakes).
    int lakeFlowControl_ = 0, lakeInitMethod_ = 0;
    double openWaterAlbedo_ = 0, openWaterZ0_ = 0;
    Grid lakeCodes_ = nullptr, pond_ = nullptr;

    // Owned grids.
    std::vector<Layer> layer_; // 0..n
    Grid potEvap_ = nullptr, realEvap_ = nullptr, snowEvap_ = nullptr;
    Grid correctedRadiation_ = nullptr, cloudiness_ = nullptr, ssdTemp_ = nullptr;
    int potEvapEntry_ = 0, realEvapEntry_ = 0, snowEvapEntry_ = 0;
    int correctedRadiationEntry_ = 0, cloudinessEntry_ = 0, ssdTempEntry_ = 0;

    // Sun of the step.
    double dayOfYear_ = 0;
    int sunCount_ = 0;          // N daylight sub-intervals
    double sunLength_ = 0;      // their length, hours
    double cosZ_[25] = {};      // cosine of the zenith angle at their middles, 1..N
    double tau_ = 0;            // clear-sky transmissivity of the day
    double amplitudeToday_ = 0; // M, K (method 1, steps above 720 minutes)
    double seasonal_ = 0;       // c
    bool night_ = false;
    int daylightCounter_ = 0;
    int daylightFlag_ = 0;

    // Statistics of the step: per row the zone positions of its computed cells and the partial
    // sums of the five per-cell statistics (added in row order, so that the sums do not depend
    // on the number of threads).
    std::vector<Statistic*> cellStatistics_; // method 1: layers 1..n first, then the five
    int statisticCount_ = 0;
    std::vector<int> rowZoneStart_; // rows first..last + 1: offsets into rowZones_
    std::vector<int> rowZones_;
    std::vector<double> rowSums_; // per slot statisticCount_ x (weight, value, second weight)
    std::vector<int> rowBadUnit_; // per row the first column whose unit is not in the list
    std::vector<int> rowOutputs_; // outputs whose companions the cell loop takes
};

template <class Add>
void verdunstungsmodellklasse::SumByRows(const std::vector<Statistic*>& targets, Add&& add)
{
    const std::size_t width = targets.size() * 3;
    ForEachRow(domain_.firstRow, domain_.lastRow, [&](int r) { SumRow(r, width, add); });
    MergeRowSums(targets);
}

template <class Add> void verdunstungsmodellklasse::SumRow(int r, std::size_t width, Add&& add)
{
    SumRowInto(rowSums_.data(), r, width, add);
}

template <class Add>
void verdunstungsmodellklasse::SumRowInto(double* buffer, int r, std::size_t width, Add&& add)
{
    const double nodata = domain_.nodata;
    const std::size_t i = static_cast<std::size_t>(r - domain_.firstRow);
    const int begin = rowZoneStart_[i];
    const int end = rowZoneStart_[i + 1];
    double* sums = buffer + static_cast<std::size_t>(begin) * width;
    std::fill(sums, sums + static_cast<std::size_t>(end - begin) * width, 0.0);
    rowBadUnit_[i] = 0;
    const RowExtent e = rowExtents_[r];
    for (int c = e.first; c <= e.last; ++c)
    {
        if (zoneGrid_[r][c] == nodata || (ownerGrid_ && ownerGrid_[r][c] != processNumber_))
            continue;
        const int position = zoneRank_[static_cast<int>(zoneGrid_[r][c])];
        int slot = begin;
        while (slot < end && rowZones_[static_cast<std::size_t>(slot)] != position)
            ++slot;
        const Accumulator acc{buffer + static_cast<std::size_t>(slot) * width,
                              relCellArea_ ? relCellArea_[r][c] : nodata, nodata};
        add(r, c, acc);
    }
}

inline void verdunstungsmodellklasse::MergeRowSums(const std::vector<Statistic*>& targets)
{
    MergeRowSumsFrom(rowSums_.data(), targets);
}

inline void verdunstungsmodellklasse::MergeRowSumsFrom(const double* buffer,
                                                       const std::vector<Statistic*>& targets)
{
    const std::size_t width = targets.size() * 3;
    for (std::size_t slot = 0; slot < rowZones_.size(); ++slot)
    {
        const double* s = buffer + slot * width;
        const std::size_t position = static_cast<std::size_t>(rowZones_[slot]);
        for (std::size_t k = 0; k < targets.size(); ++k)
        {
            if (!targets[k]->on)
                continue;
            ZoneRecord& z = targets[k]->zones[position];
            z.weightSum += s[3 * k];
            z.valueSum += s[3 * k + 1];
            z.secondWeightSum += s[3 * k + 2];
        }
    }
}
