#pragma once
// interzeptionsmodellklasse: the sub-model "interception_model". Per cell and land-use layer a
// bucket of water held on the vegetation: the covered part of the water input fills it, what
// exceeds its capacity spills as throughfall together with the uncovered part, and interception
// evaporation empties it (interzep_physics.h). Layer 0 is the cell total, layers 1..n the
// land-use layers from top to bottom; with more than one layer the throughfall of a layer is the
// input of the layer below. Methods 21..32 run the canopy snow model (canopysnow.h) in front of
// the bucket in forest cells; 31 and 32 add its energy balance.
//
// Methods: 1 and 2 after the snow model, on "snowcover_outflow" (else "precipitation"); 11..32
// before the snow model, on "precipitation". Odd methods take the interception evaporation
// from the potential transpiration (family A), even ones from the potential interception
// evaporation (family B); both lower "pot_transpiration<l>" in place.
//
// Section "[interception_model]": the switch and the time step (teilmodellklasse), then the
// method; the output name, WriteCode and statistics file (name and StatisticCode) of the
// throughfall, the interception evaporation and the interception storage; maxWaterLayer (mm per
// unit LAI); the state read mode (1: storages and canopy state from files of the output names,
// the canopy's air temperatures of the last day from the state file's section
// "[interception_model]", interzep_state.cpp; the grids are checked as read).
// Methods above 20: name, WriteCode and statistics of the sub-canopy temperature, humidity,
// radiation and wind, the canopy load, age, albedo, sublimation, snow and liquid output; the
// minimum LAI sum and roughness length of a canopy and the LAI scaling; above 30 the four
// energy-balance grids. Layer l's files carry "_Layer_<l>" (etp::LayerName).
//
// Grids read (borrowed): the water input (mm per step), "landuse<l>", "leaf_area_index<l>",
// "vegetation_coverage_degree<l>" (fraction), "RoughnessLength<l>" (m),
// "SurfaceCanopyResistance<l>", "SurfaceIntercepResistance<l>", "pot_transpiration<l>" (lowered
// in place), "potential_InterceptionEvap<l>", "real_transpiration<l>", "[elevation_model]",
// "GlacierizedCells" or "ice_firn" (share 0..1); canopy: the air temperature
// ("corr_temperature", "temperature" or "temperature_14", degC), "AspectCorrectedGlobalRadiation",
// "wind_speed" (m/s), "air_humidity" (fraction), "cloudiness"; energy balance: "albedo",
// "snow_storage_total" (mm), "surftemp" (K).
// Grids registered (owned, rows of the band): "throughfall<l>", "interception_evaporation<l>"
// (mm per step), "interception_storage<l>" (mm) for l = 0..n; canopy: "Snow_canopy_load" (mm),
// "Snow_canopy_albedo", "Snow_canopy_age" (days), "Snow_canopy_sublim",
// "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid" (mm per step),
// "Snow_canopy_temperature" (degC), "Snow_canopy_rh" (fraction), "Snow_canopy_rad",
// "Snow_canopy_wind", "Snow_canopy_IR_radiation" (W/m2); energy balance
// "Canopy_Energy_balance" (W/m2), "CEB_Canopy_Temperature", "CEB_Canopy_Temperature_Old",
// "CEB_DUMMY" (K).
//
// Virtual operations after the base class's, in slot order: FlushOutput, RunStep, GetMethod.

#include "core/process/exactsum.h"
#include "submodel/teilmod.h"

#include <cstdio>

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

// A bounded first-in-first-out list of grids over one band of rows, oldest first. Pushed grids
// are owned by the list and freed when they fall out or with the list.
class GridStack : private modelobject
{
  public:
    GridStack(int depth, int firstRow, int lastRow, int nrows, int ncols);
    ~GridStack() override;
    GridStack(const GridStack&) = delete;
    GridStack& operator=(const GridStack&) = delete;

    // Appends grid (made by memory_handling::matrix over the band) and frees the oldest when
    // more than depth grids are held.
    void Push(Grid grid);
    // Mean of the held grids at the cell; 0 when none is held.
    double CellMean(int row, int column) const;
    int Count() const { return static_cast<int>(grids_.size()); }
    // The held grid k (0 the oldest .. Count() - 1).
    Grid At(int k) const { return grids_[static_cast<std::size_t>(k)]; }
    int Depth() const { return depth_; }
    // A new grid over the band, for Push.
    Grid NewGrid() { return matrix(first_, last_, ncols_, nrows_); }

  private:
    std::deque<Grid> grids_;
    int depth_, first_, last_, nrows_, ncols_;
};

class interzeptionsmodellklasse : public teilmodellklasse
{
  public:
    // Fails (throws) with 1161 (method or time step), 1160 (energy balance without the snow
    // model's grids), 11, 12, 17, 33 and 103 (any other failure).
    interzeptionsmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings);
    ~interzeptionsmodellklasse() override;

    void DeleteModule() override;
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;

    // --- appended virtual operations, in slot order --------------------------------------------
    // Writes the buffered lines of every statistic.
    virtual void FlushOutput();
    // One step (interzep_step.cpp). Collective (statistics, grid output).
    virtual void RunStep(const ModelDate& date);
    // RunStep in three parts, so that the driver can run the cells in another sub-model's loop
    // over the rows: StartStep (true when the step is active), StepRow for every row of the
    // band (rows firstRow..lastRow of the domain, in any order and on any thread; a row reads
    // and writes only its own cells and its own partial sums), then EndStep (collective: the
    // statistics and the output).
    bool StartStep(const ModelDate& date);
    void StepRow(int r); // also takes the companions of the layers' output grids
    void EndStep(const ModelDate& date);
    // The method when active, else 0.
    virtual int GetMethod() { return IsActive() > 0 ? method_ : 0; }

    // The glaciers' yearly change of area (the snow model's evaluation, at the end of a step)
    // changed the glacier share of own cell (r, c) from f0 to f1 (0..1). The stores (the cell's
    // buckets and the canopy's snow load) hold their water per area of the cell's unglacierized
    // part and keep it there, so their water over the cell changes by (f0 - f1) x what they
    // hold; a cell the glacier now covers whole hands them to the ice: they are emptied here,
    // and their tracer goes with their water (booked in the tracer's run sum into the ice).
    // Otherwise the stores' tracer keeps its amount over the cell. Returns the water the stores
    // held per area of the unglacierized part before the change (mm): the snow model's ice
    // pays or takes the change of area times it.
    double GlacierAreaChanged(int r, int c, double f0, double f1);
    // The water the stores of own cell (r, c) hold per area of its unglacierized part (mm; 0
    // while inactive): what a glacier pays for them when it leaves the cell (GlacierAreaChanged).
    double HeldPerUnglacierizedArea(int r, int c);
    // Writes the grids the snow model's step end may change (GlacierAreaChanged) when due at
    // this step: the stores, the canopy's snow load, the tracers' storage grids and run sums.
    // The driver calls it after that step end, so that a state written at the run end holds
    // the stores after the change.
    void WriteStepEndGrids();

    // The state-file section (interzep_state.cpp) of the canopy snow model: the air temperatures
    // of the last day's steps, whose mean the canopy's next step takes. WritesStateSection: with
    // the canopy snow model. WriteStateSection writes this process's cells (nodata elsewhere);
    // ReadStateSection takes this process's cells from the section of the file at path (any
    // process's file of the earlier run): false when the file holds no section. A section that
    // cannot be read, or a value that is not finite, ends the run naming the file and the line.
    // Not collective.
    bool WritesStateSection() const { return canopy_ && stack_ != nullptr; }
    void WriteStateSection(std::FILE* f) const;
    bool ReadStateSection(const std::string& path);
    // Whether the canopy's grids are read from files (read mode 1), so that its section is too.
    bool ReadsCanopyState() const { return canopy_ && readMode_ == 1; }

    // Copies the snow model's transition zone (K) and rain/snow threshold temperature (degC).
    void SetSnowThresholds(double transitionZone, double threshold)
    {
        transzone_ = transitionZone;
        T0R_ = threshold;
    }

    // The canopy grids, in their pool order.
    enum CanopyGrid
    {
        kLoad,
        kAlbedo,
        kAge,
        kSublimation,
        kSolid,
        kLiquid,
        kTemperature,
        kHumidity,
        kRadiation,
        kWind,
        kLongwave,
        kEnergy,
        kCanopyT,
        kCanopyTOld,
        kDummy,
        kCanopyGridCount
    };

    // For tests and the benchmark.
    int LayerCount() const { return layers_; }
    const std::string& OutputName(int family, int layer) const;    // 0 tf, 1 evap, 2 storage
    const std::string& StatisticName(int family, int layer) const; // the same families
    const GridStack* Stack() const { return stack_.get(); }
    double T0R() const { return T0R_; }
    double TransitionZone() const { return transzone_; }

  private:
    // One statistics file with its own copy of the zone table.
    struct Statistic
    {
        std::string fileName;
        int code = 0;
        std::vector<ZoneRecord> zones;
        std::unique_ptr<zonalstatistic> writer;
        bool on = false;
    };
    // The grids of one layer; families 0 throughfall, 1 evaporation, 2 storage.
    struct Layer
    {
        std::array<Grid, 3> grid{}; // owned
        std::array<int, 3> entry{}; // pool entries
        std::array<std::string, 3> name, statName;
        std::array<Statistic, 3> stat;
        Grid landuse = nullptr, lai = nullptr, vcf = nullptr, z0 = nullptr; // borrowed
        Grid rsc = nullptr, rsi = nullptr;
        Grid pot = nullptr, potIntercept = nullptr, real = nullptr;
    };
    struct Canopy
    {
        Grid grid = nullptr; // owned
        int entry = 0;
        std::string name, statName;
        int writeCode = 0;
        Statistic stat;
    };

    // Construction (interzep.cpp).
    void Construct(const SubmodelSettings& settings);
    void ReadSection();
    void ReadCanopySection();
    // The value read last (back lines before the last line read) in the range of the table's
    // entry where of "[interception_model]" (code errc::ParameterRange naming the line; code,
    // where given, instead).
    void CheckLineValue(const char* where, double value, int back = 0, int code = 0);
    void FindInputs();
    void RegisterLayer(int l);
    void RegisterCanopy();
    Grid NewGrid(double valid);
    int TakeEntry();
    void OpenStatistic(Statistic& s, const std::string& quantity);
    void FreeAll();
    void BuildRowZones();

    // The step (interzep_step.cpp).
    struct Sums;
    void PushTemperature();
    void ComputeRow(int r, Sums& sums);
    void ComputeCell(int r, int c, Sums& sums);
    void Glacier(int r, int c, double g, double vin, double held, Sums& sums);
    double CanopyCell(int r, int c, double v, double laiSum, bool canopy);
    void SingleLayer(int r, int c, double v, double weight, Sums& sums);
    // The tracers of the input v of a single-layer bucket holding S: decay, the input's
    // concentration, the water caught mixed into the store, the throughfall T's flux.
    void TracersIntoBucket(int r, int c, double v, double S, double T, double caught);
    // The tracers of the water u overflowing a bucket that holds S, joining the throughfall T.
    void TracersOverflow(int r, int c, double u, double S, double T);
    void MultiLayer(int r, int c, double v, double weight, Sums& sums);
    void TracerStorage(int r, int c, double S, Sums& sums);
    void MergeSums();
    void StoreAndWrite(const ModelDate& d);
    int StatisticCount() const;
    // The statistic targets of the layers and the canopy, which sum exactly (before the tracers').
    int ExactTargets() const;
    Statistic* StatisticAt(int k);

    // Settings.
    int layers_ = 1;
    double maxWaterLayer_ = 0;
    bool canopy_ = false, energyBalance_ = false;
    double minCanopyLai_ = 0, minCanopyZ0_ = 0, laiScaling_ = 1;
    double T0R_ = 0, transzone_ = 0;
    std::array<int, 3> writeCode_{};
    StatisticRegistry* registry_ = nullptr;

    // Grids.
    std::vector<Layer> layer_; // 0..n
    std::array<Canopy, kCanopyGridCount> canopyGrid_{};
    Grid input_ = nullptr, elevation_ = nullptr, glacier_ = nullptr;
    // The input is "snowcover_outflow": the water of the unglacierized part of a cell only (the
    // glacier part's water stays with the glacier), so no glacier share passes it on.
    bool inputFromSnowCover_ = false;
    Grid airT_ = nullptr, radiation_ = nullptr, wind_ = nullptr, humidity_ = nullptr;
    Grid cloud_ = nullptr, groundAlbedo_ = nullptr, snowTotal_ = nullptr, surfT_ = nullptr;
    Grid hruGrid_ = nullptr, masterGrid_ = nullptr;
    std::unique_ptr<GridStack> stack_;
    ModelDate last_{-1, -1, -1, -1, -1};

    // Statistics of the step: per row the zone positions of its computed cells and per slot
    // and target three partial sums. The targets of the layers and the canopy sum exactly
    // (rowExact_, per slot and target; zoneExact_, per zone 0..zoneCount_ and target, summed
    // over the processes): their statistics do not depend on the partition of the cells among
    // threads and processes. The tracers' targets hold their own exact sums in rowSums_.
    std::vector<int> rowZoneStart_;
    std::vector<int> rowZones_;
    std::vector<double> rowSums_;
    std::vector<ExactSum> rowExact_;
    std::vector<ExactSum> zoneExact_;
    std::vector<int> rowOutputs_; // outputs whose companions StepRow takes
    std::vector<double> rowBad_;  // per row the first column with a land use outside the table
};
