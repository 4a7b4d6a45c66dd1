#pragma once
// expokorrklasse: the sub-model "radiation_correction". Each computed step it works out, cell by
// cell, the direct sunlight a sloped cell receives relative to a horizontal surface, from the
// cell's slope and exposition, the sun's course over the step (S sub-intervals), the night part
// of the step and, for methods 1 and 2, the shading by the surrounding terrain. Methods 2 and 4
// also correct the temperature by exposition.
//
// Section "[radiation_correction]": the switch (flow control) and the time step (read by
// teilmodellklasse), then one value per line: method (1 shading + radiation, 2 as 1 + temperature,
// 3 radiation without shading, 4 as 3 + temperature; any other becomes 2), output name and
// WriteCode of "corr_temperature", the temperature scaling factor H, output name and WriteCode of
// "radiation_correction", output name and WriteCode of "Shadow", the recompute interval N
// (computed at calls 1, N + 1, 2N + 1, ...), the number of sub-intervals S (at least 1).
//
// Grids read: "[elevation_model]" (m), "slope_aspect", "slope_angle" (degrees), optional
// "sunshine_duration" (relative), the temperature "temperature" or else "temperature_14" (degC),
// "MPIRegions", "MPIHelper", and with hydrologic-response-unit spin-up
// "HydrologicResponseUnits", "MasterHydrologicResponseUnits".
// Grids registered (owned, freed by DeleteModule): "radiation_correction" (factor of the step,
// dimensionless), "Shadow" (1 shaded, 0 lit in the last sub-interval; all rows on process 0 of
// a run without a partition for methods 1 and 2, the band elsewhere), "Ieff_max" (direct
// radiation on the slope summed over the step, Wh/m2), "corr_temperature" (methods 2 and 4 with
// a temperature, degC) and, with steps above 720 minutes and a temperature, "temperature_night"
// (degC, kept also when the sub-model is off).
// Link given: GetRadiationCorrection, the factor grid (owned here) for evapotranspiration and
// snow, null unless the flow control is exactly 1.
//
// Virtual operations after the base class's, in slot order: RunStep, GetRadiationCorrection.

#include "submodel/teilmod.h"
#include "surface/radiation/expokorr_physics.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class expokorrklasse : public teilmodellklasse
{
  public:
    // Fails (throws) with 11 (control file not closed), 12 (pool full), 17 (a section value,
    // S below 1), 33 (a required grid missing), 103 (any other failure), and the base class's
    // codes.
    expokorrklasse(DiagnosticsLog* log, const SubmodelSettings& settings);
    ~expokorrklasse() override;

    // The step with the model date. Collective: with shading the first process traces the
    // shadows and sends them to the owners once per daylight sub-interval (each process waits
    // for its own band only).
    virtual void RunStep(const ModelDate& date);
    // RunStep in three parts, so that the driver can run the cells in another sub-model's loop
    // over the rows: StartStep (collective as RunStep; true when the step computes the
    // correction), then CellRow for every row of the band (rows firstRow..lastRow of the domain,
    // in any order and on any thread; a row reads and writes only its own cells), then EndStep
    // (the output).
    bool StartStep(const ModelDate& date);
    void CellRow(int r);
    void CellRows(); // CellRow over the band's rows on the threads
    void EndStep();
    // The "radiation_correction" grid when the flow control is exactly 1, else null. Owned here.
    virtual Grid GetRadiationCorrection();
    // Gives back the memory of the shadow traces (their stamps and the shadings traced, now or
    // ahead) once the run's steps are done; a later step would make it again.
    void ReleaseShadingWork();
    void DeleteModule() override;

    // The shading of the last sub-interval (cells visited by the traces; for the benchmark).
    std::int64_t ShadowCellsVisited() const { return shadowCellsVisited_; }
    // The sub-intervals whose shading was traced ahead while this process waited.
    std::int64_t TracesTakenAhead() const { return tracesTakenAhead_; }
    int Method() const { return method_; }

  private:
    // One sub-interval's sun: R (Wh/m2 on a plane normal to the sun), azimuth and zenith angle.
    struct SubInterval
    {
        bool day = false;
        double R = 0;
        double azimuth = 0;
        double zenith = 0;
        expokorr::PreparedSun prepared; // the above as the cells' contributions read them
    };

    void Construct(const SubmodelSettings& settings);
    void ReadSection();
    void FindInputs(const SubmodelSettings& settings);
    void RegisterOutputs();
    // Allocates a grid over rows first..last, nodata outside the zone grid and 0 inside,
    // registers it in the first free entry and returns the entry.
    int RegisterOwned(Grid& grid, const std::string& fileName, const std::string& identifier,
                      int writeCode, int first, int last);
    void FreeOwned(Grid& grid, int entry);
    // Frees every owned grid still held and releases its entry (DeleteModule, destructor, a
    // failed construction).
    void FreeGrids();

    // RunStep's parts.
    bool OwnCell(int r, int c) const;
    void CopyNightTemperature();
    SubInterval SunOfSubInterval(int day, int month, double midpoint, double length);
    // The step's window in clock hours (not wrapped into 0..24): its end for a step at hour and
    // minute, and the midpoints of its sub-intervals, in order.
    double StepEnd(std::int64_t hour, std::int64_t minute) const;
    void SubIntervalMidpoints(double T, std::vector<double>& midpoints) const;
    void ResetShadow();
    void Shade(const SubInterval& sub);
    // The shading traced ahead (first process of a distributed run): the next computed step's
    // sunlit sub-intervals are offered as idle work, one trace per part; Shade takes a trace
    // whose sun position is the sub-interval's, bit for bit, instead of tracing again.
    void OfferNextShading(const ModelDate& d, int day, int month);
    bool TraceAhead();
    const std::vector<std::uint8_t>* TracedAheadFor(const SubInterval& sub);
    // Writes the own cells of the band from a shading of one byte per cell over all rows.
    void TakeOwnShadows(const std::uint8_t* shadow);
    void WithdrawShading();
    void KeepShadow(std::size_t sub);
    double* KeptShadowRow(std::size_t sub, int r);

    // Settings of the section.
    std::string temperatureName_;
    int temperatureWriteCode_ = 0;
    double scaleH_ = 0;
    std::string correctionName_;
    int correctionWriteCode_ = 0;
    std::string shadowName_;
    int shadowWriteCode_ = 0;
    int interval_ = 1; // N
    int splits_ = 1;   // S

    // Grids read (borrowed rows).
    Grid elevation_ = nullptr;
    Grid aspect_ = nullptr;
    Grid slope_ = nullptr;
    Grid sunshine_ = nullptr;
    Grid temperature_ = nullptr;
    Grid hruGrid_ = nullptr;
    Grid masterGrid_ = nullptr;
    int spinUp_ = 0;

    // Grids owned, their pool entries and rows.
    Grid correction_ = nullptr;
    Grid shadow_ = nullptr;
    Grid ieff_ = nullptr;
    Grid correctedTemperature_ = nullptr;
    Grid temperatureNight_ = nullptr;
    int correctionEntry_ = 0;
    int shadowEntry_ = 0;
    int ieffEntry_ = 0;
    int correctedTemperatureEntry_ = 0;
    int temperatureNightEntry_ = 0;
    int shadowFirst_ = 0;
    int shadowLast_ = 0;
    bool shadowWhole_ = false; // the first process holds "Shadow" over all rows and shades
    // The first process of a distributed run traces every shadow into tracedShadow_ (or takes a
    // shading traced ahead), writes its own cells into "Shadow", which it holds over its band as
    // the others do, and sends theirs from the bytes.
    bool shadowInBytes_ = false;
    std::vector<std::uint8_t> tracedShadow_; // rows 0..nrows of ncols + 1 bytes, 1 shaded, 0 lit
    // "Shadow" holds 0 on every cell ResetShadow clears and nothing wrote it since: the nights'
    // sub-intervals skip the pass over the grid.
    bool shadowClear_ = false;

    int counter_ = 0;          // calls since the last computation, 1..N
    double horizontalSum_ = 0; // H_sum of the step, Wh/m2
    std::int64_t shadowCellsVisited_ = 0;
    std::vector<expokorr::ShadowStamp> shadowScratch_; // the stamps of the shadow traces
    std::vector<SubInterval> subIntervals_;            // the sub-intervals of the step, in order
    std::vector<double> midpoints_;                    // their midpoints, clock hours
    // One shading traced ahead: the sun position it was traced for, and "Shadow" over all rows
    // as one byte per cell (1 shaded, 0 lit; rows 0..nrows of ncols + 1 bytes): the first
    // process keeps one per sunlit sub-interval of the next step.
    struct TracedAhead
    {
        double azimuth = 0;
        double elevation = 0;
        bool traced = false;
        std::int64_t visited = 0;
        std::vector<std::uint8_t> shadow;
    };
    std::vector<TracedAhead> ahead_; // entries in use: aheadCount_
    std::size_t aheadCount_ = 0;
    // The trace under way (its traces up to aheadNext_ - 1 done), in parts of a few milliseconds
    // on the 1000 x 1000 basin, so that a wait overruns its messages by little.
    std::optional<expokorr::ShadowTraceParts> aheadParts_;
    int aheadNext_ = 0;
    bool aheadOffered_ = false;
    std::int64_t tracesTakenAhead_ = 0;
    std::vector<int> rowOutputs_; // outputs whose companions CellRow takes (TakeCompanionsInRows)
    // "Shadow" of the band's cells (1 shaded, 0 lit) for every sub-interval but the last:
    // sub-interval, row from firstRow, column 0..ncols.
    std::vector<double> keptShadows_;
    // The tilt of each band cell's slope, taken at set-up with the bits of the slope it belongs
    // to; a cell whose slope has other bits (a grid read again) takes its tilt afresh.
    struct CellSlope
    {
        std::uint64_t slopeBits = 0;
        expokorr::Tilt tilt;
    };
    std::vector<CellSlope> cellSlopes_; // row from firstRow, column 0..ncols
    // Takes the tilt of every band cell's slope.
    void TakeSlopeTilts();
    // The tilt of cell (r, c)'s slope (TakeSlopeTilts' row and column).
    const expokorr::Tilt& SlopeTiltOf(int r, int c);
};
