#pragma once
// gwflowclass: groundwater flow in a stack of aquifer layers below the soil model.
//
// What it computes: the hydraulic heads of n aquifer layers on the model grid, solved every
// sub-step of the soil model (gwflow_solver.cpp): layer 1 starts each sub-step at the soil
// model's water table, lateral flow between cells and leakage between layers change the heads,
// and the fall of the layer-1 head goes back to the soil model as the rate "baseflow" (m/s), never
// more than the column's drainable water allows (gwflow_cap.cpp).
// Method 1 is a point relaxation of a time-weighted finite-difference scheme (red-black order,
// so the heads are the same at any thread and process count); method 2 one pass of implicit
// line solves along the rows, the column direction explicit (gwflow_linesolve.cpp). Per-cell
// formulas are the free functions of gwflow_physics.h. Dissolved tracers move with the flows
// (gwflow_tracers.cpp); heads, fluxes and balances are written as grids, and the heads around
// one control cell to a text file every sub-step (gwflow_output.cpp).
//
// Section "[groundwater_flow]" (mandatory): switch (0 off; 3: no flow between cells of different
// zone values), time step (minutes), method, maxiter, maxerror_allowed (m), alpha, sor-parameter
// (0 or less: adaptive), grid read parameter (1: start heads and tracer grids from files),
// number of layers n, control row and column ("0 0": none), control point file name, an
// optional Use-Pond-Flag line (first character 0 or 1), then per layer eight lines: heads name
// and WriteCode, x-flux name and code, y-flux name and code, balance name and code.
// Section "[groundwater_tuning]" (optional): "frozenDepthScaling = <number>" (default 1).
//
// Grids read (m, m/s; rows of the band with halo): "[elevation_model]", "groundwater_recharge"
// (must exist, not read), "groundwater_distance" (soil model's water table, m, negative below
// the surface), "soil_types", "baseflow" (written), "aquifer_thickness_<l>", "gw_k_x_<l>",
// "gw_k_y_<l>", "gw_storage_coeff_<l>", "gw_boundary_fix_h_<l>", "gw_boundary_fix_q_<l>",
// "gw_kolmation_<l>" (l < n, 1/s); optional "CellSizeX"/"CellSizeY" (with "RelCellArea"),
// "GlacierizedCells" or "ice_firn", "ponding_storage" (mm), "frozenSoilInGroundwater" (m),
// "SurfStorSiltingUp" (mm), "lake_codes", "drainable_water" (m, the soil model's; looked up at the
// first sub-step). The layer-1 thickness grid is overwritten with the
// soil profile's total thickness at construction.
// Grids registered per layer l (owned here): "gw_head_<l>", "gw_head_old_<l>" (m),
// "gw_head_old_old_<l>" twice (old-old heads, then the iteration copy), "gw_transmissivity_x_<l>",
// "gw_transmissivity_y_<l>" (m2/s), "gw_flow_x_<l>", "gw_flow_y_<l>" (m/s), "gw_balance<l>" (mm),
// "gw_leakage_<l>" (m/s), "aquifer_upper_limit<l>" (m); with the line solve and
// "drainable_water" "gw_cap_state_1"; with tracers
// "concstor_tracer_<i>_layer_<l>_<name>" and "concflux_tracer_<i>_<name>".
// Links: the driver hands in the soil model's Qg and RiverExchangeRecord arrays (kept, not read).
//
// Virtual operations after those of teilmodellklasse, in this order: InitLakes,
// ComputeTransmissivities, AppendControlPointFluxes, ComputeDarcyFlows, SorSweep, SingleSweep,
// CountOscillations, StepStart, SubStep, StepEnd, SetQg, SetRiverExchangeRecords, FlushOutput.
// Overridden: SetSubSteps, InitTracerGrids, ReleaseTracerGrids, DeleteModule.
// SubStep, StepEnd, InitTracerGrids and the constructor are collective.

#include "soil/groundwater/gwflow_physics.h"
#include "submodel/teilmod.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IrrigationEntry;
struct RiverExchangeRecord;

class gwflowclass : public teilmodellklasse
{
  public:
    // Control-point buffer size in bytes (the record capacity follows from it).
    static constexpr int kControlBufferBytes = 2097152;
    // Marks a control-point value whose cell lies beyond the grid edge.
    static constexpr double kNoNeighbour = -8888.0;

    // One buffered line of the control-point file.
    struct ControlRecord
    {
        std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
        std::vector<double> values; // 1..6 n used, six per layer
    };

    // Never throws: status is 0, or the code of the failure (103 for one that is no code).
    // controlBufferBytes: size of the control-point buffer, which sets how many sub-steps' lines
    // it holds before they are appended to the file.
    gwflowclass(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                IrrigationEntry* irrigationTable, int subSteps,
                int controlBufferBytes = kControlBufferBytes);
    ~gwflowclass() override;

    void SetSubSteps(int subSteps) override;
    void InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                         StatisticRegistry& registry, int capacity) override;
    void ReleaseTracerGrids() override;
    void DeleteModule() override;

    // --- own operations, in slot order ---------------------------------------------------------
    // Checks "[lake_model]" (only its first two values). Throws 17, 28, 11, 214.
    virtual void InitLakes(const std::string& section);
    // Interface transmissivities Tx, Ty of every layer (m2/s).
    virtual void ComputeTransmissivities();
    // Appends records 1..count to the control-point file and empties the buffer. Throws 65.
    virtual void AppendControlPointFluxes(const std::string& fileName, int& count,
                                          std::vector<ControlRecord>& records);
    // Darcy flux densities fx, fy of every layer (m/s).
    virtual void ComputeDarcyFlows();
    // One relaxation sweep (red cells, halo exchange, black cells) of layer l; returns the
    // largest change of this process (m). Collective. The first sweep of a layer after
    // SubStep began (or after another layer's) prepares the layer's per-cell constants of the
    // sub-step (gwflow_sweep.cpp).
    virtual double SorSweep(int layer);
    // The line-solve pass of layer l; returns the largest change of this process (m).
    // Collective (runs cut by process boundaries pass their elimination between processes).
    virtual double SingleSweep(int layer);
    // Own cells whose head turned direction by more than maxerror_allowed; returns the count.
    virtual int CountOscillations(Grid heads, Grid oldHeads, Grid oldOldHeads);
    virtual void StepStart(const ModelDate& date);
    virtual void SubStep();
    virtual void StepEnd(const ModelDate& date);
    virtual void SetQg(double** qg);
    virtual void SetRiverExchangeRecords(RiverExchangeRecord* records);
    virtual void FlushOutput();
    // The driver's mark at the end of every complete model step, and after a step that failed:
    // the control-point file receives the rows of the complete steps only, without messages.
    void MarkStepComplete() { controlComplete_ = controlFill_; }
    void KeepCompleteRows();

    // --- read access for the driver and the tests --------------------------------------------
    int LayerCount() const { return layerCount_; }
    int Method() const { return method_; }
    double FrozenDepthScaling() const { return frozenDepthScaling_; }
    int PondFlag() const { return pondFlag_; }
    bool PondGridInUse() const { return pondGrid_ != nullptr; }
    const std::string& ControlPointFileName() const { return controlPointFile_; }
    int ControlCapacity() const { return controlCapacity_; }
    int ControlFill() const { return controlFill_; }
    bool HoldsControlCell() const { return !controlRecords_.empty(); }
    int SweepCount() const { return sweepCount_; }
    // Method 1 passes whose sweeps after the first ran on one team of threads, since set-up.
    int TeamPasses() const { return teamPasses_; }
    // Test setting: every pass of more than one sweep runs its later sweeps on the team, whatever
    // the timings say (the choice never changes a head; a loaded machine can keep a test's small
    // aquifer off the team).
    void SetTeamForEveryPass(bool on) { teamForEveryPass_ = on; }
    double LastChange() const { return lastChange_; }
    double FactorSum() const { return factorSum_; }
    double FactorCount() const { return factorCount_; }
    std::int64_t OscillationCount() const { return oscCount_; }
    // Layer-1 solves of the last sub-step that followed the first one because cells were found
    // to give more baseflow than their columns' drainable water (0: none was).
    int CapPasses() const { return capPasses_; }
    int LakeFlowControl() const { return lakeFlowControl_; }
    int LakeMethod() const { return lakeMethod_; }
    double SubStepSeconds() const { return 60.0 * timeStep_ / (subSteps_ > 0 ? subSteps_ : 1); }
    // The output names of layer l: heads, old heads, old-old heads, iteration heads.
    const std::string& HeadName(int l) const { return Layer(l).headName; }
    const std::string& OldHeadName(int l) const { return Layer(l).oldName; }
    const std::string& OldOldHeadName(int l) const { return Layer(l).oldOldName; }
    const std::string& IterationHeadName(int l) const { return Layer(l).iterName; }
    double TracerDecayFactor(int t) const;
    Grid TracerConcentration(int t, int l) const;
    // The water layer l's tracers are mixed in (mm over the cell).
    Grid TracerWater(int l) const;
    // The tracer of layer l that left across its fixed-head cells since the run's start, mm x
    // concentration over the cell.
    Grid TracerBoundary(int t, int l) const;

  private:
    // Per aquifer layer: the grids (rows of the band with halo unless marked "band"), their pool
    // entries, output names and WriteCodes.
    struct AquiferLayer
    {
        Grid head = nullptr, headOld = nullptr, headOldOld = nullptr; // m, owned
        Grid headIter = nullptr;                                      // m, owned, band
        Grid balance = nullptr;                                       // mm, owned, band
        Grid tx = nullptr, ty = nullptr;                              // m2/s, owned
        Grid fx = nullptr, fy = nullptr;                              // m/s, owned
        Grid leakage = nullptr;                                       // m/s, owned, band
        Grid top = nullptr;                                           // m, owned
        // Borrowed inputs.
        Grid thickness = nullptr, kx = nullptr, ky = nullptr, storage = nullptr;
        Grid fixedHead = nullptr, fixedInflow = nullptr, kolmation = nullptr;
        int eHead = 0, eHeadOld = 0, eHeadOldOld = 0, eIter = 0, eTx = 0, eTy = 0, eFx = 0, eFy = 0,
            eBalance = 0, eLeakage = 0, eTop = 0, eStorage = 0;
        std::string headName, oldName, oldOldName, iterName, fxName, fyName, balanceName,
            storageName;
        int headCode = 0, fxCode = 0, fyCode = 0, balanceCode = 0;
    };
    // Per tracer and layer.
    struct TracerLayer
    {
        Grid conc = nullptr; // owned, band with halo
        int entry = 0;
        std::string fileName;
        // The tracer that left the layer across its fixed-head cells since the run's start, mm x
        // concentration over the cell (negative where it entered); owned, own rows.
        Grid boundary = nullptr;
        int boundaryEntry = 0;
        std::unique_ptr<zonalstatistic> statistic;
        std::vector<ZoneRecord> zones; // 0..zone count
        TracerZoneSums exactSums;      // the sub-step's sums of zones, exact in any order
    };
    struct GwTracer
    {
        std::vector<TracerLayer> layers; // 1..n
        Grid work = nullptr;             // owned, band with halo
        int workEntry = 0;
        double decay = 1.0; // per sub-step
        // A decaying tracer: what decayed in all layers since the run's start, mm x
        // concentration over the cell (the layers' water V times the concentration lost); owned,
        // own rows; written as "<name>aqdc" with the tracer's grid code. Not state.
        Grid decayed = nullptr;
        int decayedEntry = 0;
    };
    // A row of the line solve cut by process boundaries (gwflow_linesolve.cpp): the eliminated
    // super-diagonal and right-hand side of its own cells, kept from the forward to the back
    // pass, and its own segments (runs of own cells between cells of other processes).
    struct RowSegment
    {
        int first = 0, last = 0;
        bool leftBoundary = false;  // the cell before first is a valid cell of another process
        bool rightBoundary = false; // the cell after last likewise
        bool leftJoined = false;    // the first cell continues a run of the process on the left
        bool openAtRight = false;   // the run at last goes on into the process on the right
        int openStart = 0;          // first own column of that run
    };
    struct RowWork
    {
        int row = 0;
        std::vector<double> cp, dp; // columns 0..ncols + 1
        std::vector<RowSegment> segments;
    };
    // The state of a run handed across a process boundary.
    struct RunState
    {
        bool open = false;
        double zone = 0;
        double cp = 0, dp = 0;
    };

    // Construction (gwflow.cpp, gwflow_setup.cpp).
    void Construct(const SubmodelSettings& s, IrrigationEntry* irrigationTable);
    void ReadSection();
    // The value the last read of the control file took in the range of the table's entry
    // where of "[groundwater_flow]" (tables/value_ranges.h).
    void CheckRead(const char* where, double value);
    void ReadPondFlag();
    void ReadLayerLines();
    void ReadTuningSection();
    void BindInputGrids();
    void ReplaceTopThickness();
    // Conductivities and storage coefficients of every layer in their ranges (errc::ParameterRange
    // naming the grid, its file and the first cell). Collective.
    void CheckAquiferRanges();
    void ChooseThawGrids();
    void RegisterLayerGrids();
    Grid NewGrid(bool halo);
    int RegisterOwned(Grid grid, bool halo, const std::string& fileName,
                      const std::string& identifier, int writeCode);
    void FillStartGrids();
    void SetUpControlPoint();
    void ReleaseAll();
    const AquiferLayer& Layer(int l) const { return layers_[static_cast<std::size_t>(l)]; }
    AquiferLayer& Layer(int l) { return layers_[static_cast<std::size_t>(l)]; }

    // Sub-step (gwflow_solver.cpp).
    void ComputeLeakage();
    double TopLayerLeakage(int r, int c) const;
    void StartHeads();
    double StartHeadOfTop(int r, int c) const;
    void SolveLayer(int l);
    void ReportLayer(int l, double change);
    void AgreeOscillations(int l);
    void StoreBaseflow(int r, int c, double dt);
    void CellInflows(int l, int r, int c, double* in) const;
    void BalanceAndTracers(int l);
    void MaskForeignCells(int l);
    bool ProgressDue() const;
    void ExchangeHeads(int l);

    // Relaxation sweep (gwflow_sweep.cpp).
    struct SweepPlan;
    void PlanSweepBlocks();
    void PlanBlocks(SweepPlan& plan, const std::vector<int>& ends) const;
    void PrepareSweep(int l);
    void StartSweepTerms();
    void PrepareSweepRow(int l, int r);
    double FinishSweep(int l);
    // The change, factor and count sums of a sweep's rows (parity 0: rowChange_ and its
    // companions, 1: oddRowSums_).
    struct RowSums
    {
        double *change, *factorSum, *factorCount;
    };
    RowSums SumsOf(int parity);
    double SweepChange(int parity, double& factorSum, double& factorCount);
    double ThreadsChange(int parity, int threads) const;
    void RelaxToConvergence(int l);
    bool WholePassOnTeam() const;
    int RelaxOnTeam(int l, int done, bool prepare = false);
    int TeamSweepsOneProcess(int l, int first, bool prepare);
    void PrepareTeamBlocks(int l, int thread, int threads);
    void RelaxBlock(int l, SweepPlan& plan, int block, int parity, double* change = nullptr);
    void MeetBlock(int l, SweepPlan& plan, int block, int parity, double* change = nullptr);
    void RelaxRow(int l, int r, int colour, int parity, double* change = nullptr);

    // Line solve (gwflow_linesolve.cpp).
    bool CanStart(int l, int r, int c) const;
    bool HasOpenInterface(int l, int r, int c) const;
    bool Coupled(int r, int c, int rn, int cn) const;
    void RowEquation(int l, int r, int t, double& a, double& b, double& c, double& d) const;
    // The row direction's explicit flux terms of the run cell (r, t): toward the north n and
    // from the south o (m/s, from the heads at the start of the sub-step).
    void RowExplicitTerms(int l, int r, int t, double& n, double& o) const;
    // Scans row r left to right: eliminates the runs of its own cells, solves those that end on
    // this process and hands the others on (work null: a row without process boundaries).
    void ScanRow(int l, int r, double* cp, double* dp, RowWork* work, double& change);
    void BackSubstitute(int l, int r, int from, int to, double xNext, bool hasNext,
                        const double* cp, const double* dp, double& change);
    void BackPassRow(int l, RowWork& work, double& change);
    void IsolatedCell(int l, int r, int c);

    // Baseflow limited by the columns' drainable water (gwflow_cap.cpp). A layer-1 cell whose
    // storage release S (h_old - h) would exceed the drainable water D of its soil column is
    // "capped": its storage term is replaced by the fixed release D / dt and the layer is solved
    // again, until no new cell exceeds.
    void BindDrainableWater();
    void ClearCaps();
    // Marks the own cells that exceed and may be capped; returns the count over all processes.
    int CapCells();
    bool CanCap(int r, int c) const;
    // Line solve: whether the cell's row neighbour (r, cn) exchanges water with it in the row's
    // equations (an open interface), and whether it holds the head (a fixed head).
    bool RowLinked(int r, int c, int cn) const;
    std::size_t CellIndex(int r, int c) const
    {
        return (static_cast<std::size_t>(domain_.ncols) + 2) *
                   static_cast<std::size_t>(r - domain_.firstRow) +
               static_cast<std::size_t>(c);
    }
    bool Capped(int r, int c) const { return !capped_.empty() && capped_[CellIndex(r, c)] != 0; }
    // The iteration of one pass (method 1 sweeps to convergence, method 2 one line-solve pass).
    void SolvePass(int l);
    void FindBoundaryRows();

    // Output (gwflow_output.cpp).
    void WriteControlHeader();
    void RecordControlPoint();

    // Tracers (gwflow_tracers.cpp).
    void SetUpTracer(int t, StatisticRegistry& registry, int capacity);
    // Tracer t's statistic, concentration grid (read or started at "gwini") and boundary grid of
    // layer m.
    void SetUpTracerLayer(int t, int m, StatisticRegistry& registry, int capacity);
    void SetUpTracerWater();
    void DecayTracers(int l);
    void TransportTracers(int l);
    // The grids the mixing of one tracer in layer l reads: its concentrations there and in the
    // layers above and below (null at the top and bottom), the outflow shares of layer l and the
    // one below, and the layer's water (mm).
    struct TracerMixGrids
    {
        Grid conc, up, down, share, shareDown, water;
    };
    // Upwind mixing of one tracer in own cell (r, c) of layer l: the new concentration into the
    // work grid, the boundary's tracer of a fixed-head cell, and with the first tracer the
    // cell's water after the sub-step.
    void MixTracerCell(int l, GwTracer& tr, TracerLayer& tl, bool firstTracer,
                       const TracerMixGrids& g, int r, int c);
    void LimitTracerOutflows();
    void StoreTracerStatistics(int l);

    // Cell helpers, defined here: every whole-grid pass of a sub-step calls them for each cell,
    // and a call into another file per cell cost more than the pass's own arithmetic.
    bool InDomain(int r, int c) const
    {
        return r >= 1 && r <= domain_.nrows && c >= 1 && c <= domain_.ncols && zoneGrid_[r] &&
               zoneGrid_[r][c] != domain_.nodata;
    }
    bool IsOwn(int r, int c) const
    {
        return InDomain(r, c) && (!ownerGrid_ || ownerGrid_[r][c] == processNumber_);
    }
    double Glacier(int r, int c) const
    {
        if (!glacier_ || !glacier_[r])
            return 0.0;
        return std::clamp(glacier_[r][c], 0.0, 1.0);
    }
    bool IsActiveCell(int r, int c) const { return IsOwn(r, c) && Glacier(r, c) < 1.0; }
    double CellDx(int r, int c) const { return cellX_ && cellX_[r] ? cellX_[r][c] : nominalDx_; }
    double CellDy(int r, int c) const { return cellY_ && cellY_[r] ? cellY_[r][c] : nominalDy_; }
    int ZoneIndex(int r, int c) const;
    int HaloFirst() const { return haloFirst_; }
    int HaloLast() const { return haloLast_; }

    // Settings.
    int maxIter_ = 0;
    double maxError_ = 0; // m
    double alpha_ = 0;
    double sor_ = 0;
    bool adaptive_ = false;
    int gridRead_ = 0;
    int layerCount_ = 0;
    int controlRow_ = 0, controlCol_ = 0;
    std::string controlPointFile_;
    int pondFlag_ = 0;
    double frozenDepthScaling_ = 1.0;
    double nominalDx_ = 0, nominalDy_ = 0; // m

    std::vector<AquiferLayer> layers_; // 1..n
    int haloFirst_ = 0, haloLast_ = 0; // band widened by its halo rows

    // Bound grids of other producers (borrowed).
    Grid elevation_ = nullptr;
    Grid recharge_ = nullptr;
    Grid distance_ = nullptr; // m
    int distanceEntry_ = 0;
    Grid soilTypes_ = nullptr;
    Grid baseflow_ = nullptr; // m/s
    int baseflowEntry_ = 0;
    Grid glacier_ = nullptr;
    Grid pondGrid_ = nullptr; // mm
    int pondEntry_ = -1;
    int thawEntry_ = -1;
    Grid frozen_ = nullptr; // m
    int frozenEntry_ = -1;
    Grid surfaceStorage_ = nullptr; // mm
    Grid lakeCodes_ = nullptr;
    Grid cellX_ = nullptr, cellY_ = nullptr; // m
    std::vector<int> zoneIndex_;             // zone code -> record

    // Results of the last sweep and layer.
    double lastChange_ = 0;
    double factorSum_ = 0;
    double factorCount_ = 0;
    int sweepCount_ = 0;
    std::int64_t oscCount_ = 0;
    double oscSum_ = 0, oscMax_ = 0;
    std::vector<double> rowChange_, rowFactorSum_, rowFactorCount_; // per row 0..nrows

    // Relaxation sweep (gwflow_sweep.cpp): per cell of the band (row-major, columns
    // 0..ncols + 1) the kind of cell (skipped, fixed head, free, free and confined) and the
    // storage term S A / dt (m2/s) and source term A x source (m3/s) of the prepared layer; the
    // blocks of rows one thread relaxes in a wavefront, per block the number of blocks that
    // finished their red cells where it meets the next one, per row 0..nrows what its black
    // cells wait for, and the rows that wait for the halo exchange. One plan cuts the band into
    // short blocks for a single sweep's loop, the other into one block per thread of the team
    // that runs all the sweeps of a pass (of teamThreads_ threads, 0 not planned).
    struct SweepPlan
    {
        std::vector<RowExtent> blocks;
        std::unique_ptr<std::atomic<int>[]> meetings;
        std::vector<char> rowRole;
    };
    int sweepLayer_ = 0; // layer the per-cell terms belong to, 0 none
    std::vector<unsigned char> sweepKind_;
    std::vector<gwflow::RelaxationTerms> sweepTerms_;
    SweepPlan loopPlan_, teamPlan_;
    int teamThreads_ = 0;
    std::vector<int> deferredRows_;
    int lastPassSweeps_ = 0;       // sweeps of the last pass, the guess for the next one's
    double teamSweepSeconds_ = 0;  // per sweep of the last passes on a team, smoothed (wall clock)
    double aloneSweepSeconds_ = 0; // a pass's first sweep, smoothed (wall clock)
    int passesSinceProbe_ = 0;
    int probeInterval_ = 32;      // passes between two tries of a team that was the slower
    bool lastPassOnTeam_ = false; // the last pass's sweeps after its first ran on the team
    int passesSinceAlone_ = 0;    // whole passes on the team since a first sweep alone
    // Row sums of the team's odd sweeps: change, factor sum, factor count, nrows + 1 each.
    std::vector<double> oddRowSums_;
    // The largest change of each thread's rows in a team's sweep without adaptive factors, per
    // parity of the sweep and thread, each in a cache line of its own.
    struct alignas(64) ThreadChange
    {
        double value;
    };
    std::vector<ThreadChange> threadChanges_;
    int teamPasses_ = 0;
    bool teamForEveryPass_ = false;

    // Drainable water of the soil columns (m, borrowed; null: the soil model does not give it)
    // and, per cell of the band (row-major, columns 0..ncols + 1), whether layer 1 is capped.
    Grid drainable_ = nullptr;
    bool drainableSought_ = false;
    std::vector<unsigned char> capped_;
    std::vector<int> rowCaps_; // new caps per row 0..nrows of the last marking
    // CountOscillations per row 0..nrows: the count and the largest change, and per cell of the
    // band (as capped_) the row's changes in column order.
    std::vector<int> rowOscCount_;
    std::vector<double> rowOscMax_, oscChanges_;
    // Line solve: per cell 0 free, 1 exceeding, 2 capped (band with halo, owned).
    Grid capState_ = nullptr;
    int capStateEntry_ = 0;
    int capPasses_ = 0;

    // Line solve: rows of the band holding a process boundary between two valid cells.
    std::vector<RowWork> boundaryRows_;
    std::vector<char> isBoundaryRow_; // per row 0..nrows

    // Control point.
    int controlBufferBytes_ = kControlBufferBytes;
    int controlCapacity_ = 0;
    int controlFill_ = 0;
    int controlComplete_ = 0;                   // the first of them, of complete model steps
    std::vector<ControlRecord> controlRecords_; // 0..capacity, record 0 unused

    // Lakes, links.
    int lakeFlowControl_ = 0;
    int lakeMethod_ = 0;
    double** qg_ = nullptr;                       // borrowed, not read
    RiverExchangeRecord* riverRecords_ = nullptr; // borrowed, not read

    std::vector<GwTracer> gwTracers_; // 1..tracer count
    Grid mixDenominator_ = nullptr;   // V + sum of inflows of the last transport (m3), band
    // Per layer 1..n the water V its tracers are mixed in (mm over the cell, band): it starts as
    // S x the saturated thickness and then changes only by the water that flows in and out.
    std::vector<Grid> tracerWater_;
    std::vector<int> tracerWaterEntry_;
    Grid tracerWaterNew_ = nullptr; // V after the transport of the sub-step, band
    // 1..layers: the share of a cell's concentration its outflows carry in this sub-step,
    // min(1, V / outflows) (1 at fixed heads), with halo; the water beyond V carries no tracer.
    std::vector<Grid> outShare_;
    std::vector<int> outShareEntry_;
    bool released_ = false;
    bool built_ = false; // the constructor got past the switch-off checks
};
