#pragma once
// A tiny model domain for the tests of a sub-model: a model object as a sub-model base makes it,
// its GridPool, a zone grid "zonegrid_soilmodel" registered in the pool, and a hand-made cell
// partition of 4 columns x 4 rows for the processes of this run (1 to 4).
//
//   TinyDomain d(&captured.Log());
//   if (!d.Fits()) GTEST_SKIP() << "layouts for at most 4 processes";
//   MPIExchangeGrid(d.GetPartition(), &d.Pool(), d.Log(), entry);
//
// Geometry: corner (1000, 2000) m, cells of 100 m, nodata kNodata. Layout (row 1 first, '.'
// outside the zone grid, a digit the owner process): one process owns every valid cell; with
// more processes the bands are whole rows, the highest process at the top.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/partition.h"
#include "tests/support/partition.h"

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
    bool Fits() const { return hand_ != nullptr; }
    // The layout of a run of the given number of processes; empty beyond 4.
    static std::vector<std::string> LayoutFor(int processes);

    TinyObject& Object() { return object_; }
    GridPool& Pool() { return *pool_; }
    DiagnosticsLog* Log() const { return log_; }
    const HandPartition& Hand() const { return *hand_; }
    Partition GetPartition() const { return object_.GetPartition(); }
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
    std::unique_ptr<HandPartition> hand_;
    Grid zones_ = nullptr;
    int zoneEntry_ = 0;
};
