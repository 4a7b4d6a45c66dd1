#pragma once
// CellPartition: divides the valid cells of the model domain among the processes by their speed
// and works out the exchange geometry that follows from it.
//
// Every process reads its time value (larger is slower) from a speed file, or measures one
// (MeasureSpeed) when the file cannot be opened; the first process turns the values into weights
// 1/t (1 for t <= 0) over their sum, gives every process a cell budget of its weight's share of
// the valid cells (river links are handed out whole, one after the other, before the budgets
// are final), and scans the zone grid row by row, left to right: the highest process number
// takes the first cells, process 0 the last. River cells are owned by the process whose cells
// surround them in the scan, not by the process of their link. A process's band of rows runs
// from its first to its last row of cells; rows without cells between two bands belong to the
// band after them, and the first and the last band take the one row beyond their cells, so the
// rows further out, above and below the basin, belong to no band and no process allocates them.
//
// Results on every process: "MPIRegions" (owner of every valid cell as a double, the nodata
// value elsewhere) and "MPIHelper" (run lists, see core/process/exchange.h), both over rows
// 1..nrows on the first process and over the band widened by one row on each side elsewhere;
// "MPIHalo" (owners of the cells of other processes next to this process's cells, the nodata
// value elsewhere) over the band widened by one row on each side on every process; the band;
// the cell counts of every process; the receive and send strip lists of the halo exchange; the
// river-link vector and its two partner lists.
//
// When the working directory holds the soil work per row of an earlier run ("MpiRowWork.dat",
// config/rowwork.h) that fits the zone grid, the first process turns the weights into shares of
// the cells that carry those shares of the work (process weight times the total work), so the
// bands hold equal work rather than equal cells; a file that does not fit is noted in the log
// and left aside.
//
// A test fixes the cut with the environment variable "TALVO_PROCESS_WEIGHTS" (process 0's weight
// first, then 1, ...; commas or blanks between): its weights over their sum replace those of
// the time values, and no process reads or measures a speed. They go into the same cell budgets
// as the weights of the time values would; the row work is then not read.
//
// One process (either build): every valid cell belongs to process 0 and the band is rows
// 1..nrows, so the rows held do not depend on the build; the strip lists are empty. A single
// process neither measures nor reads a speed, and the build without message passing sends no
// message.
//
// Failures, on every process alike: a process that would get no cell (code
// errc::ProcessWithoutCells), a row whose run list does not fit the row of "MPIHelper"
// (errc::StripListOverflow, the exchange's message).

#include "config/riverlink.h"
#include "core/grid.h"
#include "core/process/partition.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class DiagnosticsLog;
class memory_handling;

struct PartitionInput
{
    GridGeometry geometry;     // ncols, nrows, nodata of the model domain (on every process)
    Grid zone = nullptr;       // zone grid, rows 1..nrows, first process only
    Grid elevation = nullptr;  // elevation model, rows 1..nrows, first process only
    Grid riverLinks = nullptr; // "river_links" on the first process; none: no river links
    std::string speedFile = "MpiSpeedFactor.dat"; // this process's time value
    std::string rowWorkFile = "MpiRowWork.dat";   // the last run's soil work per row
};

class CellPartition
{
  public:
    // Grids are made and freed by allocator (matrix / FreeMatrix).
    explicit CellPartition(memory_handling& allocator);
    ~CellPartition();
    CellPartition(const CellPartition&) = delete;
    CellPartition& operator=(const CellPartition&) = delete;

    // Collective: every process calls it once with the same geometry. Throws the failure codes
    // above after one FATAL entry.
    void Build(const PartitionInput& input, DiagnosticsLog* log);

    // The partition as the exchange reads it, over domain (its band replaced by this one's).
    Partition View(ModelDomain domain, const RowExtent* rowExtents) const;

    int FirstRow() const { return firstRow_; }
    int LastRow() const { return lastRow_; }
    // Rows "MPIRegions" and "MPIHelper" cover on this process.
    int HeldFirst() const { return heldFirst_; }
    int HeldLast() const { return heldLast_; }
    // Rows "MPIHalo" covers: the band widened by one row on each side.
    int HaloFirst() const { return haloFirst_; }
    int HaloLast() const { return haloLast_; }
    Grid Regions() const { return regions_; }
    Grid Helper() const { return helper_; }
    Grid Halo() const { return halo_; }
    const std::vector<std::int64_t>& CellCounts() const { return cellCounts_; }
    const std::vector<ExchangeStrip>& SendStrips() const { return send_; }
    const std::vector<ExchangeStrip>& ReceiveStrips() const { return receive_; }
    const RiverLinkVector& Links() const { return links_; }
    const LinkCellLists& OwnLinkCellsByLinkProcess() const { return ownByLinkProcess_; }
    const LinkCellLists& LinkCellsByCellProcess() const { return byCellProcess_; }
    // Gives up the three grids (the caller frees them with FreeMatrix over their rows).
    void ReleaseGrids();

    // One timing run: three 1000 x 1000 grids filled with trigonometric functions of i + j in a
    // parallel row loop; seconds of wall time.
    static double MeasureSpeed(Grid a, Grid b, Grid c);

  private:
    static constexpr const char* kForcedWeightsVariable = "TALVO_PROCESS_WEIGHTS";
    std::vector<double> ForcedWeights(DiagnosticsLog* log) const;
    double TimeValue(const std::string& speedFile, DiagnosticsLog* log);
    void WeighByRowWork(const PartitionInput& input, std::vector<double>& weights,
                        DiagnosticsLog* log);
    std::vector<double> Weights(double ownTime, DiagnosticsLog* log);
    void Budgets(const std::vector<double>& weights, std::int64_t total, DiagnosticsLog* log);
    void Scan(const PartitionInput& input, bool withLinks);
    void ShareBands(std::int64_t total, DiagnosticsLog* log);
    void DistributeRegions(double nodata);
    void CountCells();
    void BuildHelperRows(double nodata, DiagnosticsLog* log);
    void BuildHalo(double nodata);
    void BuildStripLists();
    std::map<int, int> BuildReceiveStrips();
    void SendStripLists(const std::map<int, int>& stripsFrom);
    void AllocateGrids(int first, int last, double nodata);
    void FreeGrids();

    memory_handling& allocator_;
    int self_ = 0;
    int count_ = 1;
    bool distributed_ = false;
    int ncols_ = 0;
    int nrows_ = 0;
    int firstRow_ = 1;
    int lastRow_ = 0;
    int heldFirst_ = 1;
    int heldLast_ = 0;
    int haloFirst_ = 1;
    int haloLast_ = 0;
    std::vector<int> firstRows_, lastRows_;
    std::vector<std::int64_t> cellCounts_;
    Grid regions_ = nullptr;
    Grid helper_ = nullptr;
    Grid halo_ = nullptr;
    std::vector<ExchangeStrip> send_, receive_;
    RiverLinkVector links_;
    LinkCellLists ownByLinkProcess_, byCellProcess_;
};
