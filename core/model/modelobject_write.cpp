// The grid and stack writers of modelobject: WriteGrid, WriteMaskedGrid and WriteStack. They
// choose the form from the flags, complete the path, fill the binary grid statistics from the
// object's running statistic and turn a failed write into its entry and code; the file formats
// themselves are in core/gridio/gridwrite.cpp.

#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/gridio/gridwrite.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/interrupt.h"

#include <algorithm>
#include <vector>

namespace
{
// The only nodata value by which the grid and stack readers recognise the binary forms.

GridGeometry GeometryOf(const ModelDomain& d)
{
    GridGeometry g;
    g.ncols = d.ncols;
    g.nrows = d.nrows;
    g.xllcorner = d.xllcorner;
    g.yllcorner = d.yllcorner;
    g.cellsize = d.cellsize;
    g.nodata = d.nodata;
    return g;
}

// The grid of a pool position marked in entry 1 ("latitude", "longitude"), or null.
Grid MarkedGrid(const GridPool& pool, bool marked, int position)
{
    if (!marked || position < GridPool::kFirstEntry || position > GridPool::kLastEntry)
        return nullptr;
    return pool[position].grid;
}

// The latitude and longitude grids (degrees) that entry 1 of the pool marks, null where it
// marks none, and the object's netCDF writer: code 26 when it has none.
struct NetcdfTarget
{
    NetcdfWriter& writer;
    Grid latitudes = nullptr;
    Grid longitudes = nullptr;
};

NetcdfTarget NetcdfTargetOf(DiagnosticsLog* log, NetcdfWriter* writer, const GridPool* pool,
                            const std::string& path)
{
    if (!writer)
        Fail(log, errc::NetcdfAccess,
             "error creating " + AppendNcExtension(path) +
                 " for writing in netCDF: the object has no netCDF writer");
    NetcdfTarget target{*writer};
    if (pool)
    {
        const GridPoolEntry& first = (*pool)[1];
        target.latitudes = MarkedGrid(*pool, first.hasLatitude, first.latitudePosition);
        target.longitudes = MarkedGrid(*pool, first.hasLongitude, first.longitudePosition);
    }
    return target;
}

// The readers recognise binary grids and stacks only by the nodata value kNodata: a file
// written with another one is refused when read back, and its writer says so.
void WarnOfBinaryNodata(DiagnosticsLog* log, bool stack, const std::string& path, double nodata)
{
    if (nodata == kNodata || !log)
        return;
    *log << (stack ? "WARNING: the binary stack " : "WARNING: the binary grid ") << path
         << " was written with the nodata value " << nodata
         << (stack ? "; the stack reader recognises binary stacks only by the nodata value "
                   : "; the grid reader recognises binary grids only by the nodata value ")
         << kNodata << " and will refuse it" << kEndEntry;
}
} // namespace

std::string modelobject::OutputPath(const std::string& name) const
{
    std::string path = name;
    if (!MakeAbsolutePath(outputDirectory_, path))
        Fatal(errc::NameTooLong, "cannot write " + (outputDirectory_ + name).substr(0, 100) +
                                     "...: the file name is longer than " +
                                     std::to_string(kMaxCompletedPathLength) + " characters");
    return path;
}

void modelobject::WriteGrid(const std::string& name, Grid grid, bool text, bool doubleValues,
                            bool netcdf)
{
    WriteGrid(name, grid, GridWriteOptions{text, doubleValues, netcdf});
}

void modelobject::WriteMaskedGrid(const std::string& name, Grid grid, bool text, bool doubleValues,
                                  bool netcdf)
{
    WriteMaskedGrid(name, grid, GridWriteOptions{text, doubleValues, netcdf});
}

void modelobject::WriteGrid(const std::string& name, Grid grid, const GridWriteOptions& options)
{
    WriteGridForm(name, grid, options, /*masked=*/false);
}

void modelobject::WriteMaskedGrid(const std::string& name, Grid grid,
                                  const GridWriteOptions& options)
{
    WriteGridForm(name, grid, options, /*masked=*/true);
}

GridWriteOptions modelobject::OutputForms() const
{
    GridWriteOptions forms;
    forms.text = writeAsciiGrids_;
    forms.doubleValues = writeDoubleGrids_ || exactWrite_;
    forms.netcdf = writeNetcdfGrids_;
    return forms;
}

namespace
{
} // namespace

GridStatistics modelobject::TakeWriteStatistics(Grid grid, const GridGeometry& g)
{
    // The rows in order on one thread: a fixed order keeps the sums the same from run to run.
    // Inline, non-virtual adds: this runs once per cell.
    // Rows of "RelCellArea" the object does not hold (the first process of a distributed run
    // holds its band only) are weighted with the pool's runs of the grid, cell for cell the same
    // weights.
    const CellWeightRuns* areaRuns = relCellArea_ && pool_ ? pool_->CellAreaRuns() : nullptr;
    statistic_.Reset(g.nodata);
    for (int r = 1; r <= g.nrows; ++r)
    {
        const double* row = grid[r];
        if (!row)
            continue;
        const RowExtent* e = rowExtents_ ? &rowExtents_[r] : nullptr;
        if (!e || e->last < 1)
            statistic_.AddRow(row, nullptr, 1, g.ncols);
        else if (relCellArea_ && !relCellArea_[r] && areaRuns && areaRuns->HoldsRow(r))
            areaRuns->ForEachRun(r, e->first, e->last,
                                 [&](int first, int last, double weight)
                                 { statistic_.AddRun(row, weight, first, last); });
        else
            statistic_.AddRow(row, relCellArea_ ? relCellArea_[r] : nullptr, e->first, e->last);
    }
    const RunningStatistic::Summary s = statistic_.Get();
    GridStatistics statistics;
    statistics.count = s.count;
    statistics.minimum = s.minimum;
    statistics.maximum = s.maximum;
    statistics.sum = s.sum;
    statistics.mean = s.mean;
    statistics.deviation = s.deviation;
    return statistics;
}

void modelobject::WriteGridForm(const std::string& name, Grid grid, const GridWriteOptions& options,
                                bool masked)
{
    const GridGeometry g = GeometryOf(domain_);
    // The cells outside their row's valid columns become nodata in the caller's grid, in every
    // form: a grid gathered from several processes holds nodata there (the cells no process
    // owns), so a period grid of one process must too, or its netCDF file would hold the 0 of
    // cells never summed where the MPI programs write nodata.
    if (masked && rowExtents_)
        MaskOutsideRowExtents(grid, g, rowExtents_);
    // Grids are written by the first process alone (callers gather distributed grids there
    // first), so that no two processes write one file. The others have masked the rows they
    // hold above: the caller's grid changes alike in every build.
    if (processNumber_ != 0)
        return;
    // What is written are the rows the caller's grid holds; rows it does not hold (null row
    // pointers, as outside a process's band) are written as missing rows.
    IgnoreInterrupt();
    RaiseSignalAt("grid-write");
    const std::string path = OutputPath(name);

    if (options.netcdf)
    {
        const NetcdfTarget t = NetcdfTargetOf(log_, netcdfWriter_, pool_, path);
        const std::string file = StateTarget(AppendNcExtension(path));
        WriteGridToNetcdf(t.writer, path, g, grid, options.doubleValues || exactWrite_, t.latitudes,
                          t.longitudes, file);
        StateWritten(AppendNcExtension(path));
        ArmInterruptHandler();
        return;
    }

    const std::string file = StateTarget(path);
    FileWriteStatus status;
    if (options.text)
        status = AsciiGridFile::Write(file, g, grid, TextDigits());
    else
        status = BinaryGridFile::WriteTakingStatistics(
            file, g, grid, options.doubleValues || exactWrite_,
            [&] { return TakeWriteStatistics(grid, g); });

    switch (status)
    {
    case FileWriteStatus::Ok:
        break;
    case FileWriteStatus::OpenFailed:
        Fatal(errc::GridFileCreate, "error creating " + path + " for writing in " +
                                        (options.text ? "text" : "binary") + " mode.");
    case FileWriteStatus::CloseFailed:
        Fatal(errc::GridFileClose, "error closing " + path);
    default:
        ReportWriteError(path, errc::WriteFailed);
    }
    StateWritten(path);
    if (!options.text)
        WarnOfBinaryNodata(log_, /*stack=*/false, path, g.nodata);
    ArmInterruptHandler();
}

void modelobject::WriteStack(const std::string& name, Stack stack, int levels, bool text,
                             bool doubleValues, bool netcdf)
{
    IgnoreInterrupt();
    const std::string path = OutputPath(name);
    const GridGeometry g = GeometryOf(domain_);
    const bool first = processNumber_ == 0;
    doubleValues = doubleValues || exactWrite_;

    if (netcdf)
    {
        if (first)
        {
            const NetcdfTarget t = NetcdfTargetOf(log_, netcdfWriter_, pool_, path);
            const std::string file = StateTarget(AppendNcExtension(path));
            WriteStackToNetcdf(t.writer, path, g, stack, levels, doubleValues, t.latitudes,
                               t.longitudes, file);
            StateWritten(AppendNcExtension(path));
        }
        ArmInterruptHandler();
        return;
    }
    if (text && !first)
    {
        ArmInterruptHandler();
        return;
    }

    const std::string file = StateTarget(path);
    FileWriteStatus status;
    if (text)
        status = StackFile::WriteText(file, g, stack, levels, TextDigits());
    else
    {
        StackPartition partition;
        partition.owners = ownerGrid_;
        partition.firstRow = domain_.firstRow;
        partition.lastRow = domain_.lastRow;
        status = StackFile::WriteBinary(file, g, stack, levels, doubleValues, partition);
    }

    // The binary form reaches here with the same status on every process, so all of them
    // throw alike; only the first one's log writes the entry.
    switch (status)
    {
    case FileWriteStatus::Ok:
        break;
    case FileWriteStatus::OpenFailed:
        Fatal(errc::GridFileCreate, "error opening " + path);
    case FileWriteStatus::CloseFailed:
        Fatal(errc::GridFileClose, "error closing " + path);
    case FileWriteStatus::PartitionNotContiguous:
        Fatal(errc::WriteFailed, "cannot write " + path +
                                     ": the cells of each process must form one run in row order");
    default:
        ReportWriteError(path, errc::WriteFailed);
    }
    StateWritten(path);
    if (!text)
        WarnOfBinaryNodata(log_, /*stack=*/true, path, g.nodata);
    ArmInterruptHandler();
}

bool modelobject::WriteTextByProcesses(const std::string& name, Grid grid, Stack stack, int levels,
                                       bool masked)
{
    if (processCount_ <= 1 || !ownerGrid_)
        return false;
    IgnoreInterrupt();
    const std::string path = OutputPath(name);
    const GridGeometry g = GeometryOf(domain_);
    StackPartition partition;
    partition.owners = ownerGrid_;
    partition.firstRow = domain_.firstRow;
    partition.lastRow = domain_.lastRow;
    const std::string file = StateTarget(path);
    const FileWriteStatus status =
        stack ? StackFile::WriteTextDistributed(file, g, stack, levels, partition, TextDigits())
              : AsciiGridFile::WriteDistributed(file, g, grid, partition,
                                                masked ? rowExtents_ : nullptr, TextDigits());
    // Every process reaches here with the same status, so all of them throw alike.
    switch (status)
    {
    case FileWriteStatus::Ok:
        break;
    case FileWriteStatus::PartitionNotContiguous:
        ArmInterruptHandler();
        return false; // the caller gathers to the first process instead
    case FileWriteStatus::OpenFailed:
        Fatal(errc::GridFileCreate, "error creating " + path + " for writing in text mode.");
    case FileWriteStatus::CloseFailed:
        Fatal(errc::GridFileClose, "error closing " + path);
    default:
        ReportWriteError(path, errc::WriteFailed);
    }
    StateWritten(path);
    ArmInterruptHandler();
    return true;
}

std::string modelobject::StateTarget(const std::string& path) const
{
    return exactWrite_ ? endstate::Target(path) : path;
}

void modelobject::StateWritten(const std::string& path) const
{
    if (!exactWrite_)
        return;
    endstate::Written(path);
    const GridPoolEntry* e =
        pool_ && stateEntry_ >= GridPool::kFirstEntry && stateEntry_ <= GridPool::kLastEntry
            ? &(*pool_)[stateEntry_]
            : nullptr;
    if (e && !e->runSum)
        statelist::Note(e->identifier ? *e->identifier : std::string("-"), path);
}
