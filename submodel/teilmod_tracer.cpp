// Tracer bookkeeping of the sub-models: per tracer a zone table, a concentration statistics file
// and the storage and flux concentration grids in the pool.

#include "submodel/teilmod.h"

#include "config/tracer.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"

#include <cmath>
#include <new>

namespace
{
// path + first 3 characters of the tracer's short name + first 5 of the sub-model's name + "." +
// first 3 of the extension. A plain string: the length is checked, never cut at a fixed buffer.
std::string TracerFileName(const std::string& path, const std::string& shortName,
                           const std::string& module, const std::string& extension)
{
    // Short names should differ within their first three characters: tracers with the same path
    // and extension would otherwise share one file name. Names shorter than the cut are taken
    // whole.
    return path + shortName.substr(0, 3) + module.substr(0, 5) + "." + extension;
}
} // namespace

// The half-life is in days and must be above zero. A step of 60 minutes with a half-life of 1 day
// gives 0.5^(1/24) = 0.9715, and 24 such steps multiply to 0.5.
double teilmodellklasse::DecayFactorPerStep(double stepMinutes, double halfTimeDays)
{
    // exp(-dt ln 2 / T) written as 0.5^(dt / T): the same factor, exactly 0.5 when the step
    // equals the half-life.
    return std::pow(0.5, stepMinutes / 1440.0 / halfTimeDays);
}

// The file name is ignored here: the read mode alone decides, for all tracers alike.
bool teilmodellklasse::ReadsTracerStorage(const std::string&) const
{
    return readMode_ == 1;
}

// Wraps SetUpTracers so that its exceptions become an error code, which the caller has to check.
// Nothing is rolled back here after a failure; the tracers prepared so far stay until
// ReleaseTracerGrids runs, at the latest at the start of the next set-up.
void teilmodellklasse::InitTracerGrids(int& error, int tracerCount, TracerEntry* table,
                                       StatisticRegistry& registry, int capacity)
{
    error = 0;
    try
    {
        SetUpTracers(tracerCount, table, registry, capacity);
    }
    catch (int code)
    {
        // A thrown int already is the error code, such as the status of a statistic that could not
        // be constructed; other exceptions share one general code.
        error = code;
    }
    catch (...)
    {
        error = errc::ConstructionFailed;
    }
}

void teilmodellklasse::SetUpTracers(int count, TracerEntry* table, StatisticRegistry& registry,
                                    int capacity)
{
    // Has to come before the members are overwritten, since it walks the old tracer list to give
    // back grids and statistics. A call with no tracers therefore just clears the earlier set.
    ReleaseTracerGrids();
    if (count <= 0 || !table)
        return;
    // Only the pointer is kept, and MakeTracerRunSums reads the entries through it later, so the
    // caller's table must stay alive until the release. Entries run from 1 to count.
    tracerTable_ = table;
    // One extra element lets tracers be numbered from 1. The size is fixed before the loop, so
    // references to elements stay valid, and with the count set as well a release after a failure
    // halfway reaches every tracer begun.
    tracers_.resize(static_cast<std::size_t>(count) + 1);
    tracerCount_ = count;
    const int firstRow = domain_.firstRow;
    const int lastRow = domain_.lastRow;
    const int ncols = domain_.ncols;
    const double nodata = domain_.nodata;

    for (int i = 1; i <= count; ++i)
    {
        const TracerEntry& entry = table[i];
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        // A factor of 1 leaves the amount of a stable tracer unchanged.
        t.decayFactor =
            entry.radioactive == 1 ? DecayFactorPerStep(timeStep_, entry.halfTime) : 1.0;

        // Each tracer gets its own table with sums at zero; only codes and area shares are copied
        // from the sub-model's zones. Without zone records the table stays all zero.
        t.zones.assign(static_cast<std::size_t>(zoneCount_) + 1, ZoneRecord{0, 0, 0, 0, 0});
        for (int z = 0; z <= zoneCount_ && zoneRecords_; ++z)
        {
            t.zones[static_cast<std::size_t>(z)].code = zoneRecords_[z].code;
            t.zones[static_cast<std::size_t>(z)].areaShare = zoneRecords_[z].areaShare;
        }

        t.statisticFileName = TracerFileName(entry.path, entry.shortName, name_, entry.statExt);
        CheckLength(t.statisticFileName, kMaxPathLength, "tracer statistics file name");
        std::uint32_t status = 0;
        // The constructor reports failure through status, which must be tested before the header
        // is written. An empty output list is passed as 0 and a null pointer, because its first
        // element cannot be read.
        t.statistic = std::make_unique<zonalstatistic>(
            status, *log_, relCellArea_, domain_.nrows, ncols, t.zones.data(), zoneCount_,
            entry.statCode, 99, t.statisticFileName, outputDirectory_,
            outputList_.empty() ? 0 : outputList_[0],
            outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
        if (status != 0)
            throw static_cast<int>(status);
        // Evaporating tracers are labelled as concentration even when the sub-model keeps amounts.
        const bool amount = tracerStorageAmounts_ && entry.evaporating != 1;
        t.statistic->WriteHeader(
            std::string(amount ? "tracer amount (mm x concentration)" : "tracer concentration") +
                " for tracer " + std::to_string(i) + " (" + entry.shortName + ") ",
            name_, registry, capacity);

        // The storage must be registered under this number before the next search for a free
        // entry, the one for the flux grid further down.
        const int free = pool_->FirstFreeEntry();
        if (free >= GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid, "no free grid left. Please contact the author to set the "
                                    "number of available grids to a larger value " +
                                        std::to_string(GridPool::kFullPosition));
        t.gridFileName = TracerFileName(entry.path, entry.shortName, name_, entry.gridExt);
        CheckLength(t.gridFileName, kMaxPathLength, "tracer grid file name");

        // Tracer number and sub-model name together keep the pool identifiers of different tracers
        // and sub-models apart.
        const std::string storageId = "concstor_tracer_" + std::to_string(i) + "_" + name_;
        if (ReadsTracerStorage(t.gridFileName))
        {
            // The storage continues from the grid file of an earlier run.
            Grid read = nullptr;
            ReadGrid(t.gridFileName, read, GridReadOptions{});
            t.storage = read;
        }
        else
        {
            const Grid storage = t.storage = matrix(firstRow, lastRow, ncols, domain_.nrows);
            const Grid zones = zoneGrid_;
            // Cells outside the zones are marked nodata and the rest start at zero. Without a zone
            // grid, or where a row of it is absent, the whole row starts at zero.
            ForEachRow(firstRow, lastRow,
                       [&](int r)
                       {
                           for (int c = 1; c <= ncols; ++c)
                               storage[r][c] =
                                   (zones && zones[r] && zones[r][c] == nodata) ? nodata : 0.0;
                       });
        }
        RegisterGrid(free, t.gridFileName, t.storage, nullptr, 0, storageId, entry.gridCode,
                     firstRow, lastRow);
        // Recorded only after registration: ReleaseTracerGrids takes an entry above 0 as one it
        // has to give back to the pool.
        t.storageEntry = free;

        // WriteCode 0: the periodic output never writes the flux grid. Its entry is the next
        // free one, not simply the one after the storage.
        const int fluxEntry = pool_->FirstFreeEntry();
        if (fluxEntry >= GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid, "no free grid left. Please contact the author to set the "
                                    "number of available grids to a larger value " +
                                        std::to_string(GridPool::kFullPosition));
        t.flux = matrix(firstRow, lastRow, ncols, domain_.nrows);
        RegisterGrid(fluxEntry, t.gridFileName, t.flux, nullptr, 0,
                     "concflux_tracer_" + std::to_string(i) + "_" + name_, 0, firstRow, lastRow);
        t.fluxEntry = fluxEntry;
    }
}

// Needs the tracers from SetUpTracers and does nothing without them. Call it once per set-up,
// because the grid pointers and entry numbers are overwritten without releasing earlier ones.
void teilmodellklasse::MakeTracerRunSums(const std::string& tag, bool input, bool ice)
{
    const int firstRow = domain_.firstRow;
    const int lastRow = domain_.lastRow;
    const int ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    const Grid zones = zoneGrid_;
    for (int i = 1; i <= tracerCount_; ++i)
    {
        const TracerEntry& entry = tracerTable_[i];
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        // Creates one run sum grid, zero inside the zones, and registers it. The last two
        // parameters are references to the tracer's own fields, so pointer and entry number are
        // stored there directly.
        const auto make = [&](const char* kind, const char* what, Grid& grid, int& index)
        {
            index = pool_->FirstFreeEntry();
            if (index >= GridPool::kFullPosition)
                Fatal(errc::NoFreeGrid, "no free grid left. Please contact the author to set the "
                                        "number of available grids to a larger value " +
                                            std::to_string(GridPool::kFullPosition));
            const Grid g = grid = matrix(firstRow, lastRow, ncols, domain_.nrows);
            ForEachRow(firstRow, lastRow,
                       [&](int r)
                       {
                           for (int c = 1; c <= ncols; ++c)
                               g[r][c] =
                                   (zones && zones[r] && zones[r][c] == nodata) ? nodata : 0.0;
                       });
            // Short name "chloride", tag "xx", kind "et" and extension "grid" give "chlxxet.gri"
            // after the path.
            const std::string file = entry.path + entry.shortName.substr(0, 3) + tag + kind + "." +
                                     entry.gridExt.substr(0, 3);
            CheckLength(file, kMaxPathLength, "tracer grid file name");
            RegisterGrid(index, file, g, nullptr, 0,
                         std::string("tracer_") + what + "_" + std::to_string(i) + "_" + name_,
                         entry.gridCode, firstRow, lastRow);
            (*pool_)[index].runSum = true;
        };
        if (input)
            make("in", "input", t.inputSum, t.inputSumEntry);
        // The sink sum is made for every tracer, the others only where input, decay or ice
        // applies.
        make("et", "sink", t.sinkSum, t.sinkSumEntry);
        if (entry.radioactive == 1)
            make("dc", "decay", t.decaySum, t.decaySumEntry);
        if (ice)
            make("ic", "ice", t.iceSum, t.iceSumEntry);
    }
}

void teilmodellklasse::OutputTracerRunSums()
{
    // Sums that were not made have no entry above 0 and are passed over.
    for (int i = 1; i <= tracerCount_ && i < static_cast<int>(tracers_.size()); ++i)
        for (int entry : {tracers_[static_cast<std::size_t>(i)].inputSumEntry,
                          tracers_[static_cast<std::size_t>(i)].sinkSumEntry,
                          tracers_[static_cast<std::size_t>(i)].decaySumEntry,
                          tracers_[static_cast<std::size_t>(i)].iceSumEntry})
            if (entry > 0)
                OutputGrid(entry, true, false);
}

// Gives back what SetUpTracers and MakeTracerRunSums created. A second call finds a count of zero
// and does nothing.
void teilmodellklasse::ReleaseTracerGrids()
{
    for (int i = 1; i <= tracerCount_ && i < static_cast<int>(tracers_.size()); ++i)
    {
        TracerGrids& t = tracers_[static_cast<std::size_t>(i)];
        for (auto [grid, entry] : {std::pair<Grid*, int*>{&t.inputSum, &t.inputSumEntry},
                                   {&t.sinkSum, &t.sinkSumEntry},
                                   {&t.decaySum, &t.decaySumEntry},
                                   {&t.iceSum, &t.iceSumEntry}})
        {
            // The pool entry is given up before the memory, so the pool does not go on listing a
            // grid that is already freed.
            if (*entry > 0)
                ReleaseGrid(*entry);
            FreeMatrix(*grid, domain_.firstRow, domain_.lastRow, domain_.ncols);
            *grid = nullptr;
            *entry = 0;
        }
        if (t.storageEntry > 0)
            ReleaseGrid(t.storageEntry);
        // The row and column bounds must be those the matrix was created with, so the domain may
        // not change between set-up and release.
        FreeMatrix(t.storage, domain_.firstRow, domain_.lastRow, domain_.ncols);
        if (t.fluxEntry > 0)
            ReleaseGrid(t.fluxEntry);
        FreeMatrix(t.flux, domain_.firstRow, domain_.lastRow, domain_.ncols);
        // Finish has to run before the list is cleared, while the statistic and the zone table
        // handed to it still exist.
        if (t.statistic)
            t.statistic->Finish();
    }
    tracers_.clear();
    tracerCount_ = 0;
    // The table belongs to the caller, so it is only forgotten here, not deleted.
    tracerTable_ = nullptr;
}
