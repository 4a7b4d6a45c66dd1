#pragma once
// A tiny model domain for the tests of a sub-model: a model object as a sub-model base makes it,
// its GridPool, a zone grid "zonegrid_soilmodel" registered in the pool, and the configuration's
// cell partition (CellPartition) of 4 columns x 4 rows for the processes of this run (1 to 4),
// with speeds chosen so that it builds the layouts below.
//
//   TinyDomain d(&captured.Log());
//   if (!d.Fits()) GTEST_SKIP() << "layouts for at most 4 processes";
//   MPIExchangeGrid(d.GetPartition(), &d.Pool(), d.Log(), entry);
//
// Geometry: corner (1000, 2000) m, cells of 100 m, nodata kNodata. Layout (row 1 first, '.'
// outside the zone grid, a digit the owner process): one process owns every valid cell; with
// more processes the bands are whole rows, the highest process at the top. The constructor
// throws std::logic_error when the partition does not build the layout.

#include "config/partition_build.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/partition.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

// A model object with nothing of its own: the base as every sub-model has it, with access to the
// control file for the tests of control-file reading.
class TinyObject : public modelobject
{
  public:
    TinyObject(DiagnosticsLog* log, const std::string& controlFileName,
               const std::string& inputDirectory = "", const std::string& outputDirectory = "");
    ~TinyObject() override;
    // Opens path (a ControlFileBuilder's file, say) as the object's control file, as a subclass
    // does; false when it cannot be opened. The object closes it.
    bool OpenControlFile(const std::string& path);
    std::FILE* ControlFile() const { return controlFile_; }
};

class TinyDomain
{
  public:
    // The zone codes of the valid cells: 1 in columns 1 and 2, 2 in columns 3 and 4.
    static constexpr int kZoneColumns = 2;

    explicit TinyDomain(DiagnosticsLog* log, const std::string& controlFileName = "control.txt");
    ~TinyDomain();
    TinyDomain(const TinyDomain&) = delete;
    TinyDomain& operator=(const TinyDomain&) = delete;

    // False when this run has more processes than the layouts know (the same on every process);
    // then nothing but Object(), Pool() and Log() may be used.
    bool Fits() const { return partition_ != nullptr; }
    // The layout of a run of the given number of processes; empty beyond 4.
    static std::vector<std::string> LayoutFor(int processes);

    TinyObject& Object() { return object_; }
    GridPool& Pool() { return *pool_; }
    DiagnosticsLog* Log() const { return log_; }
    const CellPartition& Cells() const { return *partition_; }
    Partition GetPartition() const { return object_.GetPartition(); }
    // Rows this process holds grids for: 1..4 on process 0, the band widened by one row on each
    // side elsewhere.
    int HeldFirst() const { return partition_->HeldFirst(); }
    int HeldLast() const { return partition_->HeldLast(); }
    // Owner process of cell (r, c) by the layout, -1 outside the zone grid.
    int Owner(int r, int c) const;
    // A valid cell of another process next to a cell of this process ("MPIHalo", which covers
    // the band widened by one row on each side; false on other rows).
    bool InHalo(int r, int c) const
    {
        return r >= partition_->HaloFirst() && r <= partition_->HaloLast() &&
               partition_->Halo()[r][c] >= 0;
    }
    // The zone grid (rows the process holds: all on process 0, its band widened by one row on
    // each side elsewhere) and its pool entry.
    Grid ZoneGrid() const { return zones_; }
    int ZoneEntry() const { return zoneEntry_; }
    int Rows() const { return 4; }
    int Columns() const { return 4; }

  private:
    DiagnosticsLog* log_;
    std::unique_ptr<GridPool> pool_;
    TinyObject object_;
    TempDir speedFolder_;
    std::vector<std::string> layout_;
    std::unique_ptr<CellPartition> partition_;
    std::vector<RowExtent> extents_;
    Grid zones_ = nullptr;
    int zoneEntry_ = 0;
    int regionsEntry_ = 0;
    int helperEntry_ = 0;
};
