// "[ExternalCoupling]": the settings of an external model that exchanges grids with this one
// through files, the reading of its grids, and the grids and zone statistics written for it.

#include "config/defltuzr.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/process/exchange.h"
#include "core/process/interrupt.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <thread>

namespace
{
// Added to the messages of the entry checks below, because a missing value and a block that ends
// too early both show up there as a failed read.
const char* const kEntryReason =
    "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";

// A prefix test: "SumTotal", "SumTotal_D" and "SumTotal_DMY" pass, plain "Sum" does not. Codes
// that pass keep their total from one write to the next, while "Sum" and "Mean" start again at
// zero.
bool IsSumTotal(const std::string& code)
{
    return code.rfind("SumTotal", 0) == 0;
}
} // namespace

// Reads the section strictly in file order, each read going on where the last one stopped, so the
// order of the calls is the file format and must not change. The mode and the lists are cleared
// first, so a second call does not append to the lists of the first.
void defaultini::GetCouplingParameters()
{
    couplingMode_ = 0;
    readGrids_.clear();
    writeGrids_.clear();
    statistics_.clear();
    // A copy left open by an earlier reader is closed first.
    CloseControlFile();
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::CouplingControlFile, "error opening " + controlFileName_);
    // A control file without the section is valid: the mode stays 0 and the lists stay empty. A
    // section whose mode is 0 ends the same way, and the rest of it is not read.
    if (!FindSection("[ExternalCoupling]", false))
        return;
    std::string line;
    ReadControlValue(controlFile_, "%d", ControlTarget(&couplingMode_), "Coupling mode ", line);
    if (couplingMode_ == 0)
        return;
    ReadControlValue(controlFile_, "%s", ControlTarget(&semaphoreFile_),
                     "name of the semaphore file ", line);
    ReadControlValue(controlFile_, "%ld", ControlTarget(&waitInterval_),
                     "wait interval for scanning for external grids ", line);
    // The letter is the first character of its line: a line that begins with a blank (or an
    // empty line, or none) holds no letter.
    std::string letter;
    ControlFileScanner::SkipRestOfLine(controlFile_, letter);
    // A blank stands in for the missing letter of an empty line; it is not among the accepted
    // letters, so the check that follows rejects it. Lower case letters are rejected too.
    gridCouplingMode_ = letter.empty() ? ' ' : letter[0];
    if (std::string("DHIMY").find(gridCouplingMode_) == std::string::npos ||
        gridCouplingMode_ == '\0')
        Fatal(errc::CouplingEntry,
              "-----------------error------------\nerror reading Coupling Mode "
              "(I, H, D, M or Y) for external gw table grid " +
                  name_ + kEntryReason);
    ReadControlValue(controlFile_, "%d", ControlTarget(&externalTimeStep_),
                     "the external model's timestep in minutes ", line);

    // The three blocks follow one another in the control file, each headed by its own count. Each
    // reader has to leave the file at the start of the next block, or the following count is read
    // from the wrong line.
    ReadExternalReadGrids();
    ReadExternalWriteGrids();
    ReadExternalStatistics();

    ReadControlValue(controlFile_, "%s", ControlTarget(&informSemaphoreFile_),
                     "semaphore file name for informing the external model ", line);
    ReadControlValue(controlFile_, "%s", ControlTarget(&informContent_),
                     "semaphore Content for informing the external model ", line);
    // The files exchanged are known now: claimed before any of them or any later input or
    // output is opened (the first process reads the inputs and writes these files).
    if (IsCoupled() && processNumber_ == 0)
        ClaimCouplingFiles();
}

// The grids the external model leaves for this one: file, grid identifier, fill and rename
// codes.
void defaultini::ReadExternalReadGrids()
{
    std::string line;
    char a[2401], b[2401];
    int count = 0;
    ReadControlValue(controlFile_, "%d", ControlTarget(&count), "number external grids (to read)",
                     line);
    for (int i = 0; i < count; ++i)
    {
        ExternalReadGrid g;
        // The width 2400 leaves room for the terminating zero in buffers of 2401. A "%s" ends at
        // white space, so neither name can contain a blank. Any result but 4 means a token was
        // missing or a code was not a number.
        if (std::fscanf(controlFile_, "%2400s %2400s %d %d", a, b, &g.fillCode, &g.renameCode) != 4)
            Fatal(errc::CouplingEntry, "-----------------error------------\nerror reading external "
                                       "(read) grid name/entity/fill code/rename code " +
                                           name_ + kEntryReason);
        g.externalName = a;
        g.internalName = b;
        readGrids_.push_back(g);
    }
    // The last fscanf stops right behind the rename code, so the rest of that line is passed over
    // before the next entry is read. With a count of 0 no entry line was begun, and skipping here
    // would lose a line of the next block.
    if (count > 0)
        ControlFileScanner::SkipRestOfLine(controlFile_, line);
}

// The grids written for the external model: file, grid identifier and write code (a mean or
// sum is accumulated over this process's band).
void defaultini::ReadExternalWriteGrids()
{
    std::string line;
    char a[2401], b[2401], code[50];
    int count = 0;
    ReadControlValue(controlFile_, "%d", ControlTarget(&count), "number external grids (to write)",
                     line);
    for (int i = 0; i < count; ++i)
    {
        ExternalWriteGrid g;
        // The write code is cut off from its line at 49 characters, to fit its buffer of 50. It is
        // not checked against a list: a code that is neither "Mean", "Sum" nor a "SumTotal" form
        // gets no accumulation grid and is later written with the values of the moment.
        if (std::fscanf(controlFile_, "%2400s %2400s %49s", a, b, code) != 3)
            Fatal(errc::CouplingEntry, "-----------------error------------\nerror reading external "
                                       "(write) grid name/entity/Writecode" +
                                           name_ + kEntryReason);
        g.fileName = a;
        g.internalName = b;
        g.writeCode = code;
        if (g.writeCode == "Mean" || g.writeCode == "Sum" || IsSumTotal(g.writeCode))
        {
            // Rows 1..nrows, 0 at the valid cells of this process's band.
            g.accumulation = OwnedGrid(1, domain_.nrows);
            // The reset reads the first grid of the pool and the owner grid, so the domain and the
            // pool must be set up before the control file section is read.
            ResetAccumulation(g.accumulation);
        }
        writeGrids_.push_back(g);
    }
    if (count > 0)
        ControlFileScanner::SkipRestOfLine(controlFile_, line);
}

// The statistics written for the external model: file, entity and write code.
void defaultini::ReadExternalStatistics()
{
    std::string line;
    char a[2401], b[2401], code[50];
    int count = 0;
    ReadControlValue(controlFile_, "%d", ControlTarget(&count), "number external Stats (to write)",
                     line);
    for (int i = 0; i < count; ++i)
    {
        ExternalStatistic s;
        if (std::fscanf(controlFile_, "%2400s %2400s %49s", a, b, code) != 3)
            Fatal(errc::CouplingEntry, "-----------------error------------\nerror reading external "
                                       "(write) Statfile name/entity/writecode" +
                                           name_ + kEntryReason);
        s.fileName = a;
        s.entity = b;
        s.writeCode = code;
        statistics_.push_back(s);
    }
    if (count > 0)
        ControlFileScanner::SkipRestOfLine(controlFile_, line);
}

std::string defaultini::CouplingOutputPath(const std::string& name) const
{
    // As the grid writer completes it (a name too long for it fails there).
    std::string path = name;
    // MakeAbsolutePath completes the path in place, so the result is read only after the call has
    // succeeded. If it fails, the plain concatenation still gives a name that can be claimed.
    return MakeAbsolutePath(outputDirectory_, path) ? path : outputDirectory_ + name;
}

// Both paths are put through ComparablePath before they are compared, and the external name is
// completed with the input directory first. An external name that cannot be completed matches
// nothing.
bool defaultini::IsExternalReadGrid(const std::string& path) const
{
    const std::string file = fileuse::ComparablePath(path);
    for (const ExternalReadGrid& g : readGrids_)
    {
        std::string read = g.externalName;
        if (MakeAbsolutePath(inputDirectory_, read) && fileuse::ComparablePath(read) == file)
            return true;
    }
    return false;
}

// The writer pointer tells who holds a claim: a grid and its dated copies pass the same address. A
// path that is also an external read grid returns early and is not claimed at all.
void defaultini::ClaimCouplingOutput(const std::string& path, const std::string& who,
                                     const void* writer)
{
    // A file the external model writes and this model reads may be the one this model writes
    // back for it: the two take turns on it, and it is read before it is written.
    if (IsExternalReadGrid(path))
        return;
    fileuse::ClaimOutputOrFail(log_, path, who + " ([ExternalCoupling])", writer);
}

// The claims hand over the addresses of list elements, so this runs only after all three lists are
// complete; a later push_back could move the elements.
void defaultini::ClaimCouplingFiles()
{
    // The semaphore file is the external model's word to this one: a file of this model under
    // its name would be taken for it (the run would not wait for the external model's turn)
    // and then deleted.
    const std::string semaphore = "the external model's semaphore file ([ExternalCoupling])";
    if (const std::string clash = fileuse::ClaimInput(semaphoreFile_, semaphore); !clash.empty())
        Fatal(errc::OutputOverInput, clash);
    const GridWriteOptions forms = OutputForms();
    for (const ExternalWriteGrid& g : writeGrids_)
    {
        // The claim has to name the file that is really written: with netCDF output that is the
        // completed path with the extension added.
        const std::string path = CouplingOutputPath(g.fileName);
        ClaimCouplingOutput(forms.netcdf ? AppendNcExtension(path) : path,
                            "the grid " + g.internalName + " written for the external model (" +
                                g.writeCode + ")",
                            &g);
    }
    // The statistics files are opened later under the name exactly as given, without the output
    // directory, so they are claimed under that same name.
    for (const ExternalStatistic& s : statistics_)
        ClaimCouplingOutput(s.fileName,
                            "the statistic " + s.entity + " written for the external model (" +
                                s.writeCode + ")",
                            &s);
    ClaimCouplingOutput(informSemaphoreFile_,
                        "the semaphore file written to inform the external model",
                        &informSemaphoreFile_);
    // Both names pass the same writer address, since both belong to the one inform setting.
    ClaimCouplingOutput(informSemaphoreFile_ + "_Done",
                        "the semaphore file written to tell the external model the run's end",
                        &informSemaphoreFile_);
}

// Looks only at the names read from the control file, so it can be asked before the grids are
// bound. The comparison is exact, case included.
bool defaultini::HasGWTableExtern() const
{
    for (const ExternalReadGrid& g : readGrids_)
        if (g.internalName == "GWTableExtern")
            return true;
    return false;
}

// Sets this process's valid cells to 0 and the other cells of its band to nodata; rows outside the
// band are not touched. Without an owner grid, every valid cell of the band counts as this
// process's own.
void defaultini::ResetAccumulation(Grid accumulation)
{
    const Grid zone = (*pool_)[1].grid;
    const Grid owner = OwnerGrid();
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            accumulation[r][c] =
                zone[r][c] > domain_.nodata && (!owner || owner[r][c] == processNumber_)
                    ? 0
                    : domain_.nodata;
}

void defaultini::AddToAccumulation(Grid grid, Grid accumulation)
{
    const Grid zone = (*pool_)[1].grid;
    const Grid owner = OwnerGrid();
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent& e = rowExtents_[r];
        // A row without cells has a first column below 1, which ends the loop at once. Cells
        // outside the row's extent keep what ResetAccumulation gave them.
        for (int c = e.first; c >= 1 && c <= e.last; ++c)
        {
            if (!(zone[r][c] > domain_.nodata) || (owner && owner[r][c] != processNumber_))
                accumulation[r][c] = domain_.nodata;
            else
                accumulation[r][c] += grid[r][c];
        }
    }
}

// Turns the names of the control file into pool positions and statistic records. It must run
// before ExchangeExternalGrids, which uses the stored position and matrix without checking them.
// It also brings a misspelt name to light before the first exchange or write.
void defaultini::BindExternalGrids(StatisticRegistry* registry, int registryCount)
{
    couplingRegistry_ = registry;
    couplingRegistryCount_ = registryCount;
    for (ExternalReadGrid& g : readGrids_)
    {
        // Position 0 means that no grid has this name; the pool's own positions start at 1.
        const int position = FindGrid(g.internalName, false);
        if (position == 0)
            Fatal(errc::ExternalReadGridMissing,
                  "-----------------error------------\nerror looking for internal grid to read "
                  "from " +
                      g.externalName + ", with internal name \"" + g.internalName +
                      "\"\npossible reason: internal name of the grid is wrong (case "
                      "sensitive!)");
        g.bound = (*pool_)[position].grid;
        g.position = position;
    }
    for (ExternalWriteGrid& g : writeGrids_)
    {
        const int position = FindGrid(g.internalName, false);
        if (position == 0)
            Fatal(errc::ExternalWriteGridMissing,
                  "-----------------error------------\nerror looking for internal grid to write "
                  "to " +
                      g.fileName + " with internal name \"" + g.internalName +
                      "\"\npossible reason: internal name of the grid is wrong (case "
                      "sensitive!)");
        g.bound = (*pool_)[position].grid;
    }
    // The statistics are written by the first process alone.
    if (processNumber_ != 0)
        return;
    for (ExternalStatistic& s : statistics_)
    {
        bool found = false;
        for (int k = 0; registry && k < registryCount && k < static_cast<int>(registry->size());
             ++k)
        {
            // The first record without values marks the end of the filled part of the registry, so
            // the search stops there even if the count is larger.
            const StatisticRecord& rec = (*registry)[static_cast<std::size_t>(k)];
            if (!rec.currentValues)
                break;
            // The entity was read with "%s" and cannot hold blanks, so the blanks of the record's
            // name become underscores before the two are compared.
            std::string name = rec.name ? rec.name : "";
            for (char& ch : name)
                if (ch == ' ')
                    ch = '_';
            // A part of the name is enough, and the first match wins: "moisture" finds
            // "soil_moisture" as well as "moisture_deficit", whichever comes first in the
            // registry. A fuller name in the control file avoids the wrong one.
            if (name.find(s.entity) != std::string::npos)
            {
                // The record is copied, but its value pointer still leads to the registry's
                // arrays, through which later steps read the current values. Those arrays must
                // stay in place until the last write.
                s.bound = rec;
                // Slot 0 is unused: with a valueCount of 5 the loops run over 1 to 4. At least one
                // slot is allocated, because an empty vector is taken as "no sums kept".
                s.sums.assign(static_cast<std::size_t>(std::max<std::int64_t>(rec.valueCount, 1)),
                              0.0);
                found = true;
                break;
            }
        }
        if (!found)
            Fatal(errc::ExternalStatisticMissing,
                  "-----------------error------------\nerror looking for zonal statistic with "
                  "internal name \"" +
                      s.entity +
                      "\"\npossible reason: name of the statistic entity is wrong (case "
                      "sensitive!)");
    }
}

// Every process reads every grid, but only the first one renames or deletes the files. Returns 0
// on the first process and the process number on the others.
int defaultini::ExchangeExternalGrids(int year, int month, int day, int hour)
{
    for (ExternalReadGrid& g : readGrids_)
    {
        // The file is read into the rows the internal grid holds: all rows on the first process
        // and the band widened by one row elsewhere for a grid of the configuration, only the
        // band for a grid of a sub-model (a meteorological input's result, for example).
        const GridPoolEntry& entry = (*pool_)[g.position];
        const bool whole = entry.firstRow <= 1 && entry.lastRow >= domain_.nrows;
        // For 100 rows and a band of 41 to 60, the entry must hold rows 40 to 61 to count as
        // widened. At the edge of the domain the limits are clamped, so a band of 1 to 20 needs
        // only rows 1 to 21.
        const bool halo = entry.firstRow <= std::max(1, domain_.firstRow - 1) &&
                          entry.lastRow >= std::min(domain_.nrows, domain_.lastRow + 1);
        try
        {
            // With allocate off, the values go into the matrix the pool already holds, so other
            // users of that matrix see the new grid without being bound again.
            ReadGrid(g.externalName, g.bound,
                     GridReadOptions{.fillCode = g.fillCode,
                                     .allocate = false,
                                     .logFill = true,
                                     .strict = true,
                                     .wholeOnFirst = whole,
                                     .halo = halo});
            ArmInterruptHandler();
        }
        catch (...)
        {
            Fatal(errc::ExternalGridRead, "error reading external grid " + g.externalName);
        }
        // This goes on to the next grid instead of returning, because the other processes still
        // have to take part in reading the remaining ones.
        if (processNumber_ != 0)
            continue;
        // Code 1 keeps the file under a dated name, code 0 deletes it, and any other code leaves
        // it where it is. For 7 March 2024, hour 5, "gw.grd" becomes "gw.grd_2024_03_07_05_"
        // followed by the processor clock.
        if (g.renameCode == 1)
        {
            char name[2400];
            std::snprintf(name, sizeof name, "%s_%.4ld_%.2ld_%.2ld_%.2ld_%ld",
                          g.externalName.c_str(), static_cast<long>(year), static_cast<long>(month),
                          static_cast<long>(day), static_cast<long>(hour),
                          static_cast<long>(std::clock()));
            if (std::rename(g.externalName.c_str(), name) != 0)
                Fatal(errc::ExternalGridRename,
                      "error renaming external grid " + g.externalName + " nach " + name);
        }
        else if (g.renameCode == 0)
        {
            if (std::remove(g.externalName.c_str()) != 0)
                Fatal(errc::ExternalGridRename, "error deleting external grid " + g.externalName);
        }
    }
    if (processNumber_ != 0)
        return processNumber_;
    // The semaphore goes last, when all grids have been read and their files dealt with. Deleting
    // it earlier would withdraw the signal while files are still in use; leaving it would make the
    // next wait end at once.
    if (std::remove(semaphoreFile_.c_str()) != 0)
    {
        // The external model may still hold the file: one more try after a short pause.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (std::remove(semaphoreFile_.c_str()) != 0)
            Fatal(errc::ExternalGridRead, "error deleting semaphore file " + semaphoreFile_);
    }
    return 0;
}

// Takes in a step at which nothing is written. WriteExternalStats adds its own step itself, so a
// step must go through one of the two, not both: a mean over 24 steps comes from 23 calls here and
// one write.
void defaultini::AccumulateExternalStats()
{
    for (ExternalWriteGrid& g : writeGrids_)
    {
        // "SumTotal" grids add every step, as their statistics do, so that both agree.
        if (g.writeCode != "Sum" && g.writeCode != "Mean" && !IsSumTotal(g.writeCode))
            continue;
        // The grid is looked up by name at each step, so the matrix in the pool at that moment is
        // added, not the one seen at binding.
        const int position = RequireGrid(g.internalName);
        AddToAccumulation((*pool_)[position].grid, g.accumulation);
    }
    for (ExternalStatistic& s : statistics_)
    {
        if (s.writeCode != "Sum" && s.writeCode != "Mean" && !IsSumTotal(s.writeCode))
            continue;
        // On all processes but the first the statistics stay unbound, and they are passed over
        // here.
        if (!s.bound.currentValues || s.sums.empty())
            continue;
        for (std::int64_t k = 1; k < s.bound.valueCount; ++k)
            s.sums[static_cast<std::size_t>(k)] += s.bound.currentValues[k];
    }
    // One counter serves all grids and statistics, so they share the same interval between writes.
    ++stepCounter_;
}

// The gathering involves all processes although only the first one writes. Callers must therefore
// reach this call on every process and in the same order, and must not guard it by the process
// number.
void defaultini::WriteExternalGrid(const std::string& name, int position, Grid grid)
{
    Grid written = grid;
    Grid copy = nullptr;
    if (processCount_ > 1)
    {
        copy = MPIGatherGridCopy(*this, position, grid);
        written = copy;
    }
    if (processNumber_ == 0)
        WriteGrid(name, written, OutputForms());
    // Only the gathered copy belongs to this method and is freed, with the bounds of the full
    // domain; the caller's grid is left as it was.
    if (copy)
        FreeMatrix(copy, 1, domain_.nrows, domain_.ncols);
}

void defaultini::WriteExternalStats(int hour, int day, int month, int year, bool hourEnds,
                                    bool dayEnds, bool monthEnds, bool yearEnds)
{
    (void)hourEnds;
    // The current step is counted before anything is divided, since its values are added below.
    // The counter then equals the number of steps in the sums.
    ++stepCounter_;
    for (ExternalWriteGrid& g : writeGrids_)
    {
        const int position = RequireGrid(g.internalName);
        const Grid grid = (*pool_)[position].grid;
        const std::string& code = g.writeCode;
        if (code == "Sum" || IsSumTotal(code))
        {
            AddToAccumulation(grid, g.accumulation);
            WriteExternalGrid(g.fileName, position, g.accumulation);
            // Plain "SumTotal" only rewrites its main file; dated copies need the underscore and
            // at least one period letter after it.
            if (code.rfind("SumTotal_", 0) == 0)
            {
                // The name is split so that the date goes in front of the file name and not of the
                // directory: "out/flow.grd" gives "out/SumTotal_EndOf_Day_2024_03_07_flow.grd".
                const std::size_t slash = g.fileName.rfind('/');
                const std::string dir =
                    slash == std::string::npos ? "" : g.fileName.substr(0, slash + 1);
                const std::string base =
                    slash == std::string::npos ? g.fileName : g.fileName.substr(slash + 1);
                char name[1024];
                // The copies' names come from the dates: each is claimed as it is written.
                const auto claim = [&](const char* copy)
                {
                    if (processNumber_ != 0)
                        return;
                    const std::string path = CouplingOutputPath(copy);
                    ClaimCouplingOutput(OutputForms().netcdf ? AppendNcExtension(path) : path,
                                        "a dated copy of the grid " + g.internalName +
                                            " written for the external model (" + code + ")",
                                        &g);
                };
                // The letters after the underscore choose the periods. On the last step of a year,
                // "SumTotal_DMY" writes a day, a month and a year copy, and "SumTotal_MY" a month
                // and a year copy. All hold the same running total, as nothing is reset between
                // them.
                if (dayEnds && code.rfind("SumTotal_D", 0) == 0)
                {
                    std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Day_%.04d_%.02d_%.02d_%s",
                                  dir.c_str(), year, month, day, base.c_str());
                    claim(name);
                    WriteExternalGrid(name, position, g.accumulation);
                }
                if (monthEnds &&
                    (code.rfind("SumTotal_M", 0) == 0 || code.rfind("SumTotal_DM", 0) == 0))
                {
                    std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Month_%.04d_%.02d_%s",
                                  dir.c_str(), year, month, base.c_str());
                    claim(name);
                    WriteExternalGrid(name, position, g.accumulation);
                }
                if (yearEnds &&
                    (code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY"))
                {
                    std::snprintf(name, sizeof name, "%sSumTotal_EndOf_Year_%.04d_%s", dir.c_str(),
                                  year, base.c_str());
                    claim(name);
                    WriteExternalGrid(name, position, g.accumulation);
                }
            }
        }
        else if (code == "Mean")
        {
            AddToAccumulation(grid, g.accumulation);
            const Grid zone = (*pool_)[1].grid;
            const Grid owner = OwnerGrid();
            // Divides in place, which is possible only because the grid is reset right after it is
            // written. The test matches the one used for adding, so nodata cells are not divided:
            // a sum of 12 over 24 steps becomes 0.5, while nodata stays nodata.
            for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                    if (zone[r][c] > domain_.nodata && (!owner || owner[r][c] == processNumber_))
                        g.accumulation[r][c] /= stepCounter_;
            WriteExternalGrid(g.fileName, position, g.accumulation);
        }
        else
            WriteExternalGrid(g.fileName, position, grid);
        // "SumTotal" grids are left out on purpose of the reset: their total runs on across all
        // writes.
        if (code == "Sum" || code == "Mean")
            ResetAccumulation(g.accumulation);
    }
    // The statistics must be written before the counter is cleared below, because their means are
    // divided by it.
    if (processNumber_ == 0)
        for (ExternalStatistic& s : statistics_)
            WriteExternalStatistic(s, hour, day, month, year);
    stepCounter_ = 0;
}

// Adds the current step to the sums and then writes them, so it must run exactly once per write.
// It follows the same codes as the grids, which keeps a grid and its statistic on the same steps.
void defaultini::WriteExternalStatistic(ExternalStatistic& s, int hour, int day, int month,
                                        int year)
{
    StatisticRecord& rec = s.bound;
    if (!rec.currentValues)
        return;
    const bool summed = s.writeCode == "Sum" || s.writeCode == "Mean" || IsSumTotal(s.writeCode);
    std::vector<double>& sums = s.sums;
    if (summed && !sums.empty())
        for (std::int64_t k = 1; k < rec.valueCount; ++k)
            sums[static_cast<std::size_t>(k)] += rec.currentValues[k];
    // The file is replaced at each write, so it holds only the latest interval.
    std::ofstream out(s.fileName, std::ios::trunc);
    if (!out)
        Fatal(errc::ExternalStatisticFile,
              "cannot create the statistics file for the external model " + s.fileName);
    char hourText[16];
    std::snprintf(hourText, sizeof hourText, "%02d", hour);
    out << "date: " << calendar::DayText({0, hour, day, month, year}, 4) << "\nhour: " << hourText
        << "h\n";
    std::string name = rec.name ? rec.name : "";
    // Names of up to 150 characters are written whole; a longer one is cut to its first 150 and
    // marked with three dots.
    if (name.size() >= 151)
        name = name.substr(0, 150) + "...";
    out << name << "; " << zoneCount_ << " zones\n";
    double average = 0;
    for (std::int64_t k = 1; k < rec.valueCount; ++k)
    {
        double value = rec.currentValues[k];
        if (summed && !sums.empty())
            value = sums[static_cast<std::size_t>(k)];
        if (s.writeCode == "Mean" && stepCounter_ > 0)
            value /= stepCounter_;
        out << (rec.zoneCodes ? rec.zoneCodes[k] : 0) << "\t" << value << "\n";
        // Weights the value just written, after any division, so the last line agrees with the
        // zone lines. Shares of 0.25 and 0.75 with values 8 and 4 give 2 + 3 = 5. Without shares
        // each value has weight 1, and the line holds their plain sum.
        average += (rec.areaShares ? rec.areaShares[k] : 1) * value;
    }
    out << "average\t" << average << "\n";
    if (!out)
        Fatal(errc::ExternalStatisticFile,
              "cannot write the statistics file for the external model " + s.fileName);
    // The same rule as for the accumulation grids: only "Sum" and "Mean" begin again, and the
    // "SumTotal" sums are carried on into the next interval.
    if (s.writeCode == "Sum" || s.writeCode == "Mean")
        std::fill(sums.begin(), sums.end(), 0.0);
}
