// data_assimilation_grid_entity: a grid rule, replacing a pool grid by listed grid files.

#include "app/dataassim.h"

#include "app/dataassim_physics.h"
#include "app/specialout_parse.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"

#include <algorithm>

namespace
{
const char* const kRule =
    "\n---------------------- error in data assimilation model ------------------- "
    "\nentity ";
const char* const kRuleEnd = " not available as grid in the actual model configuration\n";
const char* const kLine =
    "-----------------------------------------------------------------------\n";

// A required item of a rule: missing, the rule cannot be built (1299).
template <class T>
void Required(DiagnosticsLog* log, const std::string& text, const char* key, T& value)
{
    if (!ParseKeyValue(text, key, value))
        Fail(log, errc::AssimilationEntity,
             std::string("data assimilation: a grid rule without its item \"") + key + "\"");
}
} // namespace

// The identifier is read first because later messages name it; the target's rows then size the
// scratch grid. If construction throws, the destructor does not run, so scratch_ takes over the
// memory only in the last step.
data_assimilation_grid_entity::data_assimilation_grid_entity(data_assimilation& module,
                                                             DiagnosticsLog* log,
                                                             const std::string& rule,
                                                             const ModelDate& start)
    : module_(module), log_(log)
{
    type_ = "grid";
    std::string text = rule;
    std::string group;
    if (!SplitBraceGroups(text, group))
        Fail(log, errc::AssimilationEntity,
             "data assimilation: a grid rule without its items in braces");
    // A misspelt optional key would be skipped without a word.
    const std::string unknown =
        KeyHoldingNone(group, {"grid-ID", "listfilename", "split-into-liquid-and-solid",
                               "weighing-by-glacierized-fraction", "default-liquid-percentage"});
    if (!unknown.empty())
        Fail(log, errc::UnknownKey,
             "data assimilation: \"" + unknown +
                 "\" is no key of a grid rule (its keys: grid-ID, listfilename, and in its "
                 "options split-into-liquid-and-solid, weighing-by-glacierized-fraction, "
                 "default-liquid-percentage)");
    Required(log, group, "grid-ID", gridId_);
    GridPool& pool = *module_.Pool();
    // The scan runs to the first free entry; an entry that holds only a stack is no target.
    target_ = pool.Find(gridId_, true);
    if (target_ <= 0 || !pool[target_].grid)
        Fail(log, errc::AssimilationTargetMissing, kRule + gridId_ + kRuleEnd + kLine);
    std::string listFile;
    Required(log, group, "listfilename", listFile);
    const std::size_t options = group.find("options");
    if (options != std::string::npos)
        ReadOptions(group.substr(options));

    const GridPoolEntry& e = pool[target_];
    const ModelDomain& d = module_.Domain();
    scratchFirst_ = static_cast<int>(e.firstRow);
    // With 200 rows in the domain, a target stored over rows 1 to 200 gives true, one stored over
    // rows 51 to 100 gives false.
    scratchLast_ = static_cast<int>(e.lastRow);
    // The grid reader keeps every row on the first process only for a target that has them all.
    wholeOnFirst_ = scratchFirst_ <= 1 && scratchLast_ >= d.nrows;
    // Held until the list is open: a failure there must not leak it.
    OwnedGrid scratch(module_);
    scratch.Allocate(scratchFirst_, scratchLast_, d.ncols, d.nrows);

    const std::int64_t shift = module_.ShiftHours();
    list_.Open(log, listFile, gridId_,
               AssimilationHour(start.year, start.month, start.day, start.hour, shift), shift);
    scratch_ = scratch.Release();
}

// The row range and column count must be those of the allocation, so the scratch members must not
// change during the rule's life.
data_assimilation_grid_entity::~data_assimilation_grid_entity()
{
    if (scratch_)
        module_.FreeMatrix(scratch_, scratchFirst_, scratchLast_, module_.Domain().ncols);
}

// Returns the pool entry of a grid the options need, or fails with the caller's code. The rule
// keeps the entry number, not the pointer, and SplitSnow looks the grid up each time.
int data_assimilation_grid_entity::Require(const std::string& id, int code,
                                           const std::string& extra)
{
    const int entry = module_.Pool()->Find(id, true);
    if (entry <= 0 || !(*module_.Pool())[entry].grid)
        Fail(log_, code, kRule + id + kRuleEnd + extra + kLine);
    return entry;
}

void data_assimilation_grid_entity::ReadOptions(const std::string& text)
{
    std::string rest = text;
    std::string group;
    if (!SplitBraceGroups(rest, group))
        Fail(log_, errc::AssimilationEntity,
             "data assimilation: the options of grid rule " + gridId_ + " without braces");
    std::string split, glacier;
    Required(log_, group, "split-into-liquid-and-solid", split);
    Required(log_, group, "weighing-by-glacierized-fraction", glacier);
    // A switch takes true or false: another word ("yes") would be read as false.
    for (const auto& [key, word] :
         {std::pair<const char*, const std::string&>{"split-into-liquid-and-solid", split},
          {"weighing-by-glacierized-fraction", glacier}})
        if (word != "true" && word != "false")
            Fail(log_, errc::UnknownKey,
                 "data assimilation: grid rule " + gridId_ + ": the switch " + key +
                     " takes true or false, not \"" + word + "\"");
    split_ = split == "true";
    glacier_ = glacier == "true";
    // The percentage and the two snow grids are demanded only with the split on, so a rule for
    // another quantity needs none of them.
    if (split_)
    {
        Required(log_, group, "default-liquid-percentage", liquidPercent_);
        liquid_ = Require("snowstorage_liquid", errc::AssimilationLiquidMissing, "");
        solid_ = Require("snowstorage_solid", errc::AssimilationSolidMissing, "");
    }
    // The glacier grids must exist whenever this switch is true, though the weighting acts only
    // within SplitSnow.
    if (glacier_)
    {
        const std::string hint = "set \"weighing-by-glacierized-fraction\" to false when glacier "
                                 "model is inactive \n";
        glacierTotal_ =
            Require("TotalSnowStorage_onGlacier", errc::AssimilationGlacierTotalMissing, hint);
        glacierSolid_ =
            Require("SolidSnowStorage_onGlacier", errc::AssimilationGlacierSolidMissing, hint);
        glacierLiquid_ =
            Require("LiquidSnowStorage_onGlacier", errc::AssimilationGlacierLiquidMissing, hint);
        glacierized_ = Require("GlacierizedCells", errc::AssimilationGlacierTotalMissing, hint);
    }
}

void data_assimilation_grid_entity::Assimilate(const ModelDate& date)
{
    // Asked in every step, because Due also moves the list past missed records. Each process reads
    // the list for itself, and all must get the same answer, because TakeValues forms a sum over
    // the processes.
    const std::string file = list_.Due(date);
    if (file.empty())
        return;
    // The split needs the finished total in the target and the gaps in scratch_, so it comes
    // second.
    TakeValues(file);
    if (split_)
        SplitSnow();
}

void data_assimilation_grid_entity::TakeValues(const std::string& file)
{
    const ModelDomain& d = module_.Domain();
    GridPoolEntry& e = (*module_.Pool())[target_];
    // Clears the previous file's values, so a cell the reader does not fill counts as without
    // value. Columns run from 1 to ncols, and the end pointer is one past the last.
    for (int r = scratchFirst_; r <= scratchLast_; ++r)
        std::fill(scratch_[r] + 1, scratch_[r] + d.ncols + 1, d.nodata);
    GridReadOptions o;
    // Gaps follow the target's own fill settings, and the values land in scratch_ rather than in
    // the target so that remaining gaps can be examined first.
    o.fillCode = e.standard.fillCode;
    o.allocate = false;
    o.logFill = true;
    o.defaultValue = e.standard.defaultValue;
    o.wholeOnFirst = wholeOnFirst_;
    module_.ReadGrid(file, scratch_, o);

    // The rows the reader filled: the band, or all rows on the first process.
    const bool whole = wholeOnFirst_ && module_.ProcessNumber() == 0;
    // A target stored over rows 1 to 200 is copied in all 200 rows on the first process, but only
    // in rows 51 to 100 on another process with that band.
    const int first = std::max(scratchFirst_, whole ? 1 : d.firstRow);
    const int last = std::min(scratchLast_, whole ? d.nrows : d.lastRow);
    const GridPoolEntry& zones = (*module_.Pool())[1];
    const Grid owner = module_.OwnerGrid();
    const int me = module_.ProcessNumber();
    double kept = 0; // own valid cells left without value by the file
    for (int r = first; r <= last; ++r)
    {
        // Rows beyond the zone grid, or a missing zone grid, count as outside the basin, where
        // nodata may be written.
        const bool zoneRow = zones.grid && r >= zones.firstRow && r <= zones.lastRow;
        // Limits the count to the process's own rows: the first process may also walk through rows
        // of others, whose gaps would otherwise be counted twice.
        const bool ownRow = r >= d.firstRow && r <= d.lastRow;
        for (int c = 1; c <= d.ncols; ++c)
        {
            const double v = scratch_[r][c];
            // If a cell holds 120 and the file leaves it at nodata, it keeps 120 within the zones
            // and becomes nodata outside them. scratch_ still holds nodata there, which later
            // keeps the split away from the cell.
            if (v != d.nodata)
                e.grid[r][c] = v;
            else if (zoneRow && zones.grid[r][c] != d.nodata)
            {
                // A nodata value would corrupt a state: the cell keeps its previous value.
                if (ownRow && (!owner || static_cast<int>(owner[r][c]) == me))
                    kept += 1;
            }
            else
                e.grid[r][c] = v;
        }
    }
    // Every process must reach this call, even with nothing kept, so it stands before the test for
    // a log.
    transport::AllReduceSum(&kept, 1);
    if (kept > 0 && log_)
        *log_ << "WARNING: data assimilation: " << static_cast<long>(kept)
              << " valid cells of grid " << gridId_ << " have no value in " << file
              << " and keep their previous values" << kEndEntry;
}

void data_assimilation_grid_entity::SplitSnow()
{
    const ModelDomain& d = module_.Domain();
    GridPool& pool = *module_.Pool();
    SnowGrids g;
    // The total is the target after TakeValues, kept old values included; read tells which cells
    // really got a new one.
    g.total = pool[target_].grid;
    g.read = scratch_;
    g.zones = pool[1].grid;
    g.owner = module_.OwnerGrid();
    g.process = module_.ProcessNumber();
    g.nodata = d.nodata;
    g.liquid = pool[liquid_].grid;
    g.solid = pool[solid_].grid;
    // Otherwise the glacier pointers stay null, and SplitSnowGrids chooses its path by that.
    if (glacier_)
    {
        g.glacierTotal = pool[glacierTotal_].grid;
        g.glacierLiquid = pool[glacierLiquid_].grid;
        g.glacierSolid = pool[glacierSolid_].grid;
        g.glacierized = pool[glacierized_].grid;
    }
    // Cut to the process's band, because on the first process a whole-grid target also holds rows
    // that other processes split.
    SplitSnowGrids(g, liquidPercent_, std::max(d.firstRow, scratchFirst_),
                   std::min(d.lastRow, scratchLast_), module_.RowExtents());
}
