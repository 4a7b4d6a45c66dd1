// Variable grids ("[variable_grids]": state grids the sub-models change during the run), the
// periodic re-reading of standard grids from dated files and the restoring of non-persistent
// ones, the periodic output of the configuration's grids, and one zone statistic per standard
// grid that names a statistic file.

#include "config/defltuzr.h"
#include "core/gridio/gridreader.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"

#include <cstdio>

namespace
{
// The first four words of the next line of stream with content (file, identifier, fill code,
// default value); empty at the end of the file.
std::vector<std::string> NextVariableGridWords(std::FILE* stream, std::size_t longestLine)
{
    // Lines without words are skipped until one has content or the file ends. A last line without
    // a newline still counts, because it is split into words before the loop tests ch for EOF.
    std::string line;
    std::vector<std::string> words;
    for (int ch = 0; words.empty() && ch != EOF;)
    {
        line.clear();
        // A line longer than longestLine is cut, yet its characters are still read up to the
        // newline, so the next read starts on a new line and not in the middle of this one.
        while ((ch = std::fgetc(stream)) != EOF && ch != '\n')
            if (line.size() < longestLine)
                line.push_back(static_cast<char>(ch));
        words.clear();
        std::size_t at = 0;
        while (words.size() < 4)
        {
            const std::size_t b = line.find_first_not_of(" \t\r", at);
            if (b == std::string::npos)
                break;
            const std::size_t e = line.find_first_of(" \t\r", b);
            // The end of the line closes the last word: substr with npos takes the rest, and at
            // moves to the line's size, so the next search finds nothing and the loop ends.
            words.push_back(line.substr(b, e == std::string::npos ? e : e - b));
            at = e == std::string::npos ? line.size() : e;
        }
    }
    return words;
}

// The fill code and default value of words 3 and 4; false when there are fewer than four words
// or one is not a whole number.
bool FillCodeAndDefault(const std::vector<std::string>& words, int& fill, double& defaultValue)
{
    // The size test comes first because && stops there, so words[2] and words[3] are not touched
    // on a short or empty list.
    return words.size() >= 4 && ParseWholeNumber(words[2], fill) &&
           ParseWholeNumber(words[3], defaultValue);
}
} // namespace

// Reads the section in two stages: first the count and the room in the pool are settled, then
// ReadVariableGrid takes one entry per grid while the control file stays open. The later loops
// over standard and variable grids rest on firstVariablePosition_, variableCount_ and gridCount_
// as set here.
void defaultini::ReadVariableGrids()
{
    OpenControlFile();
    FindSection("[variable_grids]", true);
    int count = 0;
    ReadControlValue(controlFile_, "%d", &count, " number of variable grids ", lineBuffer_);
    CheckLineValue("[variable_grids]", "line 1", count);
    variableCount_ = count > 0 ? count : 0;
    // 0 stands for no variable grids; UpdateVariableGrids and the output methods then take
    // gridCount_ + 2 as the last standard position.
    firstVariablePosition_ = 0;
    // One element more than there are grids, because j counts from 1; element 0 stays unused.
    readFlags_.assign(static_cast<std::size_t>(variableCount_) + 1, 0);
    if (variableCount_ > 0)
    {
        // The room for all grids is tested before the first is read. The last grid lands at
        // gridCount_ + 2 + variableCount_: with 10 grids counted and 3 variable ones that is
        // position 15, which must not exceed kLastEntry.
        const int free = pool_->FirstFreeEntry();
        if (free == GridPool::kFullPosition ||
            gridCount_ + 2 + variableCount_ > GridPool::kLastEntry)
        {
            std::fclose(controlFile_);
            controlFile_ = nullptr;
            Fatal(errc::NoFreeGrid, "no free grid found in memory (an Position " +
                                        std::to_string(GridPool::kFullPosition) + ")\n");
        }
        // Only the first position is kept. OutputVariableGrids reaches the others as
        // firstVariablePosition_ + k, so the entries taken in this loop must follow one another
        // without a gap.
        firstVariablePosition_ = free;
        for (int j = 1; j <= variableCount_; ++j)
            ReadVariableGrid(j);
    }
    CloseControlFile();
    // Raised only after the loop, since the room test above adds variableCount_ itself. From here
    // on gridCount_ + 2 is the position of the last variable grid.
    gridCount_ += variableCount_;
}

// Reads the definition of grid j (from 1): a line with file, identifier, fill code and default
// value, then the write code and the read flag. The grid is then read or made, registered, and
// checked last, because the checks find it by its pool position.
void defaultini::ReadVariableGrid(int j)
{
    const std::vector<std::string> words = NextVariableGridWords(controlFile_, kMaxSubstitutedLine);
    int fill = 0;
    double defaultValue = 0;
    // An empty list, as at the end of the file, fails here too, so the code below can use words[0]
    // and words[1].
    if (!FillCodeAndDefault(words, fill, defaultValue))
    {
        char text[200];
        std::snprintf(text, sizeof text,
                      "\nfile for vargrid %d or the identifier or the fillcode or the "
                      "defaultvalue (which is new in version 7.7) in ",
                      j);
        ReportControlFileError(text, Name());
    }
    int writeCode = 0;
    int readFlag = 0;
    ReadControlValue(controlFile_, "%d", &writeCode, "Writegrid for a variable grid ", lineBuffer_);
    ReadControlValue(controlFile_, "%d", &readFlag, "Readgrid for a variable grid ", lineBuffer_);
    readFlags_[static_cast<std::size_t>(j)] = readFlag;
    CheckLength(words[1], kMaxIdentifier, "identifier of variable grid " + std::to_string(j));
    // The entries after the standard grids (and the partition's grids), taken one by one.
    const int position = TakeFreeEntry("no free grid found in memory (an Position " +
                                       std::to_string(GridPool::kFullPosition) + ")\n");
    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    Grid grid = nullptr;
    // Only a flag of exactly 1 reads the file; any other value makes the grid from the default
    // value. The default is not passed to ReadGrid, so it has no part in a grid that is read.
    if (readFlag == 1)
    {
        ForgetLastResampledGrid();
        ReadGrid(words[0], grid,
                 GridReadOptions{.fillCode = fill,
                                 .logFill = true,
                                 .strict = true,
                                 .wholeOnFirst = true,
                                 .halo = true});
        ownedGrids_.push_back(grid);
    }
    else
    {
        grid = OwnedGrid(first, last, false); // every held cell set below
        const Grid zones = (*pool_)[1].grid;
        // Cells outside the zone grid get nodata, the others the default value. With a default of
        // 5, a cell in a zone starts at 5.
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                           grid[r][c] =
                               zones[r][c] > domain_.nodata ? defaultValue : domain_.nodata;
                   });
    }
    RegisterGrid(position, words[0], grid, nullptr, 1, words[1], writeCode, first, last);
    // Only a grid from a file can lie beside the basin; a made one follows the zone grid cell by
    // cell.
    if (readFlag == 1)
        CheckExtentMeetsBasin(position, words[1]);
    CheckGridRange(position, readFlag == 1 ? words[0] : "made from its default value");
    // soilStorage_ is a second pointer to the rows of the pool entry, not a copy, so a change
    // through either shows in both.
    if (words[1] == "soil_storage")
        soilStorage_ = grid;
}

namespace
{
// Counts a standard grid's period on: the date part whose wraps the period counts is the hour
// for "H" and "D" (a new day), the day for "M" (a new month), the month for "Y" (a new year); a
// rise of that part moves the offset on, a wrap the period (the offset starts again at 1).
void CountPeriod(StandardGridSettings& s, std::int64_t hour, std::int64_t day, std::int64_t month)
{
    // The first match decides: H or D before M before Y. A string with both D and M therefore
    // counts by the hour.
    const std::string letters = s.periodLetters ? *s.periodLetters : "";
    std::int64_t part = -1;
    if (letters.find('H') != std::string::npos || letters.find('D') != std::string::npos)
        part = hour;
    else if (letters.find('M') != std::string::npos)
        part = day;
    else if (letters.find('Y') != std::string::npos)
        part = month;
    // Without any of these letters no counter moves, so the period never advances.
    if (part < 0)
        return;
    // A rise adds 1 however large it is, and an unchanged part adds nothing. With "D" and steps of
    // 6 hours, the hours 18, 0, 6 end with one more period and an offset of 2: the wrap to 0 sets
    // it to 1, the rise to 6 makes it 2.
    if (s.lastDatePart < part)
        ++s.offsetCounter;
    if (s.lastDatePart > part)
    {
        ++s.periodCounter;
        s.offsetCounter = 1;
    }
    // Stored last, because both comparisons above need the part of the previous call.
    s.lastDatePart = static_cast<int>(part);
}
} // namespace

// Call it once per time step, since every call moves the period counters and the wait for a reset
// on by one step. Each grid with a period is either read anew, restored to its initial values, or
// left alone.
void defaultini::UpdateVariableGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year, double /*timeStep*/)
{
    const int standardLast =
        firstVariablePosition_ > 0 ? firstVariablePosition_ - 1 : gridCount_ + 2;
    // Stops before the first variable grid: those hold state that changes during the run, and
    // re-reading would overwrite it.
    for (int position = 3; position <= standardLast; ++position)
    {
        GridPoolEntry& entry = (*pool_)[position];
        StandardGridSettings& s = entry.standard;
        if (s.periodCount <= 0 || !entry.grid)
            continue;
        CountPeriod(s, hour, day, month);
        // Both counters must match exactly. With "M", a count of 1 and an offset of 2, the change
        // from day 31 to day 1 gives period 1 and offset 1, and day 2 triggers the read.
        if (s.periodCounter == s.periodCount && s.offsetCounter == s.periodOffset)
        {
            const std::string name =
                *entry.fileName + "_" + calendar::HourStamp({minute, hour, day, month, year}, 4);
            CheckLength(name, GridPoolEntry::kMaxFileNameLength, "periodic file name");
            s.periodicFileName = name;
            // With allocate off the values go into the rows the entry already has, so pointers to
            // this grid taken elsewhere remain valid.
            Grid grid = entry.grid;
            ForgetLastResampledGrid();
            ReadGrid(name, grid,
                     GridReadOptions{.fillCode = s.fillCode,
                                     .allocate = false,
                                     .logFill = true,
                                     .defaultValue = s.defaultValue,
                                     .strict = true,
                                     .wholeOnFirst = true,
                                     .halo = true});
            const std::string& id = *entry.identifier;
            CheckExtentMeetsBasin(position, id, name);
            CheckGridRange(position, name);
            // Table grids arrive with the codes of the file and need them replaced as at the first
            // check. This comes after the range check, which sees the values as read, and before
            // the exchange, which passes on the replaced ones.
            if (id == "landuse" || id == "landuse1" || id == "soil_types" ||
                id == "irrigation_codes")
                ReplaceTableCodes(position);
            MPIExchangeGrid(*this, position);
            // The date part of the last call is kept, so the next period is counted from this read
            // without a false wrap.
            s.periodCounter = 0;
            s.offsetCounter = 0;
            if (!s.persistent)
            {
                s.persistenceCounter = 0;
                s.resetPending = true;
            }
        }
        else if (s.resetPending)
        {
            // Counts only steps without a read; a new read sets the counter back to 0. With
            // persistenceSteps of 3, a grid read at step 10 is restored at step 13.
            ++s.persistenceCounter;
            if (s.persistenceCounter >= s.persistenceSteps)
            {
                if (s.initialValues && rowExtents_)
                {
                    Grid grid = entry.grid;
                    Grid initial = s.initialValues;
                    // Only this process's band is restored; the exchange below brings in the
                    // neighbouring rows. A row whose extent starts below 1 has no cells and is
                    // passed over.
                    ForEachRow(domain_.firstRow, domain_.lastRow,
                               [&](int r)
                               {
                                   for (int c = rowExtents_[r].first;
                                        c >= 1 && c <= rowExtents_[r].last; ++c)
                                       grid[r][c] = initial[r][c];
                               });
                }
                MPIExchangeGrid(*this, position);
                s.resetPending = false;
            }
        }
    }
}

void defaultini::OutputStandardGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year)
{
    // OutputGrid is given no date, so current_ is set before the loop.
    current_.minute = minute;
    current_.hour = hour;
    current_.day = day;
    current_.month = month;
    current_.year = year;
    // The elevation model and every standard grid (positions 2 to the last standard grid).
    const int last = firstVariablePosition_ > 0 ? firstVariablePosition_ - 1 : gridCount_ + 2;
    for (int position = 2; position <= last; ++position)
        OutputGrid(position, true, false);
}

void defaultini::OutputVariableGrids(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                     std::int64_t month, std::int64_t year)
{
    (void)minute;
    // The minute is not taken over: current_.minute keeps the value it had before this call.
    current_.hour = hour;
    current_.day = day;
    current_.month = month;
    current_.year = year;
    for (int k = 0; k < variableCount_; ++k)
        OutputGrid(firstVariablePosition_ + k, true, false);
}

// Builds one statistic for each entry with a file name and a statistic file. The range up to
// gridCount_ + 2 takes in the variable grids only once ReadVariableGrids has counted them. log_
// must be set.
void defaultini::CreateGridStatistics()
{
    const bool minuteColumn = timestepKey_ >= 1 && timestepKey_ <= 59;
    // A registry given from outside is used with its own capacity; otherwise the configuration's
    // own is created on first use and shared by all its statistics.
    StatisticRegistry& registry = registry_ ? *registry_ : ownRegistry_;
    const int capacity = registry_ ? registryCapacity_ : kStatisticRegistryCapacity;
    if (!registry_ && ownRegistry_.empty())
        ownRegistry_ = CreateStatisticRegistry();
    for (int position = 2; position <= gridCount_ + 2; ++position)
    {
        GridPoolEntry& entry = (*pool_)[position];
        if (!entry.fileName || !entry.standard.statisticFileName)
            continue;
        if (zoneTable_.empty())
            ReportMemoryError(position);
        GridStatistic g;
        g.position = position;
        // Each statistic gets its own zone records, with only code, area share and weight sum
        // copied from zoneTable_, so that grids do not mix their sums.
        g.zones.resize(zoneTable_.size());
        for (std::size_t k = 0; k < zoneTable_.size(); ++k)
            g.zones[k] = ZoneRecord{0, 0, zoneTable_[k].code, zoneTable_[k].areaShare,
                                    zoneTable_[k].secondWeightSum};
        g.fileName = *entry.standard.statisticFileName;
        std::uint32_t status = 0;
        // Moved into the list first, so that the statistic is built on the zones and file name of
        // the stored element and not on the local g, whose contents are gone after the move.
        gridStatistics_.push_back(std::move(g));
        GridStatistic& added = gridStatistics_.back();
        added.statistic = std::make_unique<zonalstatistic>(
            status, *log_, relCellArea_, domain_.nrows, domain_.ncols, added.zones.data(),
            zoneCount_, entry.standard.statisticCode, 5, added.fileName, outputDirectory_, 0,
            nullptr, minuteColumn);
        if (status != 0)
            throw static_cast<int>(status);
        added.statistic->WriteHeader(*entry.identifier, "(default)", registry, capacity);
    }
}

void defaultini::ResetGridStatistics()
{
    for (GridStatistic& g : gridStatistics_)
        g.statistic->ResetSums();
}

// Passes each owned cell of the band to every statistic under the rank of its zone. A second call
// in the same step would add every cell again.
void defaultini::AddGridStatistics()
{
    Grid zones = (*pool_)[1].grid;
    const bool byOwner = processCount_ > 1 && ownerGrid_;
    // AddCellValue takes no lock: the cells are added on the main thread.
    for (GridStatistic& g : gridStatistics_)
    {
        Grid grid = (*pool_)[g.position].grid;
        if (!grid || !rowExtents_)
            continue;
        // Each cell counts once over all processes: on a row that several processes share only
        // the owner adds it.
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = rowExtents_[r].first; c >= 1 && c <= rowExtents_[r].last; ++c)
            {
                if (zones[r][c] == domain_.nodata)
                    continue;
                if (byOwner && static_cast<int>(ownerGrid_[r][c]) != processNumber_)
                    continue;
                const int code = static_cast<int>(zones[r][c]);
                // The code is the index into zoneRankTable_, so codes outside 0 to maxZoneCode_
                // are dropped before the lookup.
                if (code < 0 || code > maxZoneCode_)
                    continue;
                g.statistic->AddCellValue(r, c, zoneRankTable_[static_cast<std::size_t>(code)],
                                          grid[r][c], 1);
            }
    }
}

void defaultini::ReduceGridStatistics(std::int64_t minute, std::int64_t hour, std::int64_t day,
                                      std::int64_t month, std::int64_t year)
{
    // StoreStep takes the date from the year down to the minute, the reverse of the parameters
    // here. All are of the same type, so the compiler would not notice a swap.
    for (GridStatistic& g : gridStatistics_)
        g.statistic->StoreStep(year, month, day, hour, minute, 1);
}

void defaultini::WriteGridStatistics()
{
    // The list holds only what CreateGridStatistics put there; without a statistic file in the
    // grid settings it is empty and nothing happens.
    for (GridStatistic& g : gridStatistics_)
        g.statistic->FlushLines();
}
