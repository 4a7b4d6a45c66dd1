/*
 * Writes, finds, reads and checks the text files that hold the state of a run, one file per
 * process. When writing, StateFileAssembly takes the sections of the writers in turn into a
 * temporary file, ends it with a record of the process, the process count and the last step, and
 * then puts it in place. When reading, FindStateFileSet uses these records to make sure that the
 * files belong together, and the other functions search sections, parse rows of cells and test
 * values against ranges. Reading errors go to Fail, which the code expects not to return; writing
 * errors mark the assembly as lost.
 */
#include "soil/frame/statefile.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

// Process 0 of the state "end" gives "end_0". The writing and the reading run must form the name
// alike, as FindStateFileSet derives the other files of a set from their process numbers.
std::string StateFileName(const std::string& name, int process)
{
    return name + "_" + std::to_string(process);
}

std::string StateFilePath(DiagnosticsLog* log, const std::string& directory,
                          const std::string& name)
{
    std::string path = name;
    // path goes in as the bare name and is completed in place; a false result is reported as a
    // path that became too long.
    if (!MakeAbsolutePath(directory, path))
        Fail(log, errc::NameTooLong,
             "name of the storage content file " + name + " with its directory " + directory +
                 " is longer than " + std::to_string(kMaxCompletedPathLength) + " characters");
    return path;
}

StateReadPlan StateReadPlanFor(int readMode)
{
    StateReadPlan p;
    // Modes 0, 4 and 2 return from inside the switch and so skip the section flags set below it.
    // Modes 1 and 3, and a mode not listed, go on to them.
    switch (readMode)
    {
    case 0:
    case 4:
        p.snowKeepsName = readMode == 0;
        return p;
    case 1:
        p.soil = SoilStateRead::StacksGridsAndSection;
        break;
    case 2:
        p.soil = SoilStateRead::DistanceAndPonding;
        p.snowKeepsName = false;
        return p;
    case 3:
        p.soil = SoilStateRead::StacksAndGrids;
        break;
    default:
        break;
    }
    p.routingReadsSection = true;
    p.surfaceRoutingReadsSection = true;
    p.snowReadsSection = true;
    p.evapotranspirationReadsSection = true;
    // For modes 1 and 3 this is true. A mode not listed arrives with p.soil at its default, so the
    // flag then depends on that default.
    p.continuesRun = p.soil != SoilStateRead::Nothing;
    return p;
}

namespace
{
// Reads one line of any length (without its line feed); false at the end of the file when
// nothing was read.
bool ReadLine(std::FILE* file, std::string& line)
{
    line.clear();
    // An int, so that EOF stays distinct from a byte of value 255.
    int c = 0;
    while ((c = std::fgetc(file)) != EOF)
    {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a line feed still counts. An empty line in the middle has already
    // returned true above, so callers must not take an empty string for the end of the file.
    return !line.empty();
}

// The date the record holds as year, month, day, hour, minute.
calendar::Date DateOf(const std::int64_t* d)
{
    // The record runs from the year down to the minute while the Date starts with the minute,
    // hence the reversed indices.
    return {d[4], d[3], d[2], d[1], d[0]};
}
} // namespace

// Searches from the current position and leaves the file at the line after the header, where the
// caller goes on reading. A line matches when it contains section anywhere, so a section name must
// not occur inside an earlier line. To search again for something that may stand further up,
// rewind first.
bool FindStateSection(std::FILE* file, const std::string& section)
{
    std::string line;
    while (ReadLine(file, line))
        if (line.find(section) != std::string::npos)
            return true;
    return false;
}

// Scans the whole file and keeps the last match. As lines count from 1, 0 is free to mean that the
// file cannot be opened or has no record.
long StateFileRecordLine(const std::string& path)
{
    StateFileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file)
        return 0;
    std::string line;
    long number = 0, record = 0;
    while (ReadLine(file.get(), line))
    {
        ++number;
        if (line.find(kStateFileRecordSection) != std::string::npos)
            record = number;
    }
    return record;
}

void RequireStateSection(DiagnosticsLog* log, const std::string& path, const std::string& section,
                         const std::string& reader)
{
    const long record = StateFileRecordLine(path);
    // Without a record there is no promise that the file holds the section, so the decision is
    // left to the code that reads it.
    if (record == 0)
        return;
    StateFileHandle file(std::fopen(path.c_str(), "rt"));
    if (file && FindStateSection(file.get(), section))
        return;
    Fail(log, errc::StateSectionMissing,
         "the storage content file " + path + " holds no section " + section + ", which " + reader +
             " reads at this restart, though it is a file of this version (its record " +
             kStateFileRecordSection + " in line " + std::to_string(record) +
             "), which holds every section its run wrote: was the section deleted or its header "
             "line changed?");
}

// ReadStateFileRecord takes these lines by position and reads the numbers at their start, so their
// order must stay the same in both functions and the numbers must come before the label.
void WriteStateFileRecord(std::FILE* file, const StateFileRecord& r)
{
    std::fprintf(file, "%s\n%d (processes of the run that wrote the state, one file each)\n",
                 kStateFileRecordSection, r.processes);
    std::fprintf(file, "%d (process that wrote this file)\n", r.process);
    std::fprintf(file, "%s (year month day hour minute of the last step)\n",
                 calendar::DateNumbers(DateOf(r.lastStep), 5).c_str());
    // A year of 0 or less stands for no known day, and the line is left out. The reader notices
    // this by the label, so the label text here must keep the words it searches for.
    if (r.landuseDay[0] > 0)
        std::fprintf(
            file, "%s (year month day of the land-use parameters)\n",
            calendar::DateNumbers({0, 0, r.landuseDay[2], r.landuseDay[1], r.landuseDay[0]}, 3)
                .c_str());
}

// Returns false when the file cannot be opened or has no record section, which callers may accept;
// a section that is there but malformed ends in Fail. The process numbers reach r only after the
// check at the end, while the dates are written into it directly.
bool ReadStateFileRecord(DiagnosticsLog* log, const std::string& path, StateFileRecord& r)
{
    StateFileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file || !FindStateSection(file.get(), kStateFileRecordSection))
        return false;
    const auto fail = [&](const std::string& what)
    {
        Fail(log, errc::StateFileSet,
             std::string("the section ") + kStateFileRecordSection +
                 " of the storage content file " + path + ", line " +
                 std::to_string(StateFileLine(file.get())) + ": " + what);
    };
    // Whole numbers each followed by the rest of its line (its label).
    std::string line;
    // Takes count numbers from one line, each parse starting where the last one ended. For "2024 5
    // 3 12 0 (year ..." and count 5 it stops after the 0, so the label is not looked at.
    const auto numbers = [&](std::int64_t* values, int count, const char* what)
    {
        if (!ReadLine(file.get(), line))
            fail(std::string("the section ends before ") + what);
        const char* p = line.c_str();
        for (int i = 0; i < count; ++i)
        {
            char* end = nullptr;
            const long long v = std::strtoll(p, &end, 10);
            // strtoll stops quietly at the first character that does not fit: "3.5" would pass as
            // 3. Requiring a blank, a tab or the end of the line after the digits rejects it.
            if (end == p || (*end != ' ' && *end != '\t' && *end != '\0'))
                fail(std::string("no whole number for ") + what + " in \"" + line + "\"");
            values[i] = v;
            p = end;
        }
    };
    std::int64_t processes = 0, process = 0;
    numbers(&processes, 1, "the number of processes");
    numbers(&process, 1, "the process");
    numbers(r.lastStep, 5, "the date of the last step");
    // The day of the land-use parameters: a file of an older version ends before it.
    const long at = std::ftell(file.get());
    std::string next;
    // The next line is read ahead to see its label. If it is the land-use line, the file goes back
    // to its start so that numbers can parse it; otherwise r.landuseDay stays as the caller passed
    // it in.
    if (ReadLine(file.get(), next) &&
        next.find("(year month day of the land-use") != std::string::npos)
    {
        std::fseek(file.get(), at, SEEK_SET);
        numbers(r.landuseDay, 3, "the day of the land-use parameters");
    }
    // Tested while the values are still 64 bits wide, so the casts below cannot cut them. The
    // upper limit also bounds the number of paths FindStateFileSet builds from a damaged count.
    // With 4 processes the valid numbers are 0 to 3.
    if (processes < 1 || processes > 1000000 || process < 0 || process >= processes)
        fail("process " + std::to_string(process) + " of " + std::to_string(processes) +
             " processes is no process of such a run");
    r.processes = static_cast<int>(processes);
    r.process = static_cast<int>(process);
    return true;
}

namespace
{
bool Readable(const std::string& path)
{
    return StateFileHandle(std::fopen(path.c_str(), "rt")) != nullptr;
}

std::string DateText(const std::int64_t* d)
{
    return calendar::DateText(DateOf(d));
}
} // namespace

// File 0 decides. With a record, the set has as many files as the run that wrote it, whatever
// processes is: a restart on 8 processes can get a set of 2 files. Without a record, processes
// gives the number of files.
StateFileSet FindStateFileSet(DiagnosticsLog* log, const std::string& directory,
                              const std::string& name, int processes)
{
    const auto path = [&](int p) { return StateFilePath(log, directory, StateFileName(name, p)); };
    StateFileSet set;
    StateFileRecord first;
    if (!ReadStateFileRecord(log, path(0), first))
    {
        // No file 0, or one of an older version: each process reads its own file, as before
        // the record (a reader that misses its file says so).
        set.writtenBy = processes;
        for (int p = 0; p < processes; ++p)
            set.paths.push_back(path(p));
        // paths[0] needs processes to be at least 1. The entry is left out when file 0 cannot be
        // opened, because then there is no older file to speak of.
        if (Readable(set.paths[0]) && log)
            *log << "INFORMATION: the storage content file " << set.paths[0] << " holds no "
                 << kStateFileRecordSection << " section (a file of an older version): read as "
                 << "the state of " << processes << " process(es), one file each" << kEndEntry;
        return set;
    }
    // File 0 is the reference for the others, so its own number is tested first; a copied or
    // renamed file of another process is caught here.
    if (first.process != 0)
        Fail(log, errc::StateFileSet,
             "the storage content file " + path(0) + " records in its section " +
                 kStateFileRecordSection + " that process " + std::to_string(first.process) +
                 " wrote it, not process 0");
    set.recorded = true;
    set.writtenBy = first.processes;
    std::copy(first.lastStep, first.lastStep + 5, set.lastStep);
    std::copy(first.landuseDay, first.landuseDay + 3, set.landuseDay);
    const std::string state = "the state of " + std::to_string(first.processes) +
                              " process(es) written at " + DateText(first.lastStep) + " (" +
                              path(0) + ")";
    // The records of the whole set are checked before the set is returned, so a missing or foreign
    // file stops the restart before a caller reads state from the set. File 0 has been checked
    // above and is just added.
    for (int p = 0; p < first.processes; ++p)
    {
        set.paths.push_back(path(p));
        if (p == 0)
            continue;
        StateFileRecord r;
        // The message tells apart a file that cannot be opened from one that opens but has no
        // record.
        if (!ReadStateFileRecord(log, set.paths.back(), r))
            Fail(log, errc::StateFileSet,
                 state + " lacks the file of process " + std::to_string(p) + ": " +
                     set.paths.back() +
                     (Readable(set.paths.back())
                          ? std::string(" records no section ") + kStateFileRecordSection
                          : std::string(" cannot be read")));
        // Count, process number and last step must agree with file 0. A file 1 left by a run of 8
        // processes is refused when file 0 records 4, and so is one of the same size from another
        // date. The land-use day is not compared; the set takes it from file 0.
        if (r.processes != first.processes || r.process != p ||
            !std::equal(r.lastStep, r.lastStep + 5, first.lastStep))
            Fail(log, errc::StateFileSet,
                 set.paths.back() + " is no file of " + state + ": it records process " +
                     std::to_string(r.process) + " of " + std::to_string(r.processes) +
                     " written at " + DateText(r.lastStep) + " in its section " +
                     kStateFileRecordSection);
    }
    // Numbers start at 0, so this is the first one past the set: for 4 processes the files 0 to 3
    // are read and number 4 is looked for. Finding it is no error, as it may stem from a larger
    // run.
    const std::string beyond = path(first.processes);
    if (Readable(beyond) && log)
        *log << "INFORMATION: " << beyond << " is not read: it is no file of " << state
             << kEndEntry;
    return set;
}

// This informs and warns but does not stop the run, even when the dates do not fit together.
void ReportStateStart(DiagnosticsLog* log, const StateFileSet& set, const std::int64_t* firstStep,
                      double stepMinutes)
{
    if (!log)
        return;
    std::string files;
    for (const std::string& p : set.paths)
        files += (files.empty() ? "" : ", ") + p;
    *log << "INFORMATION: the run continues from the state files " << files << " (" << set.writtenBy
         << " process(es); "
         << (set.recorded ? "last step " + DateText(set.lastStep)
                          : std::string("no recorded last step: a file of an older version"))
         << ")" << kEndEntry;
    if (!set.recorded)
        return;
    // The record holds no seconds, so the comparison is in whole minutes. A last step at 10:00 and
    // a stepMinutes of 60 make 11:00 the expected first step; 10:00 or 12:00 gives the warning.
    const std::int64_t next =
        calendar::MinutesSinceEpoch(DateOf(set.lastStep)) + std::llround(stepMinutes);
    if (calendar::MinutesSinceEpoch(DateOf(firstStep)) == next)
        return;
    *log << "WARNING: the run's first step is " << DateText(firstStep)
         << ", but the state it continues from (" << set.paths[0]
         << ") was written at its last step " << DateText(set.lastStep)
         << ": the run does not start with the step after it, so the state stands for another "
            "date"
         << kEndEntry;
}

// Counts the line feeds before the current position by reading the file again from its start, then
// returns to that position: after two line feeds the result is 3. The cost grows with the
// position, so it belongs in error paths. The rewind clears the stream's error and end-of-file
// marks, so test those before calling.
long StateFileLine(std::FILE* file)
{
    const long at = std::ftell(file);
    if (at < 0)
        return 0;
    std::rewind(file);
    long line = 1;
    for (long i = 0; i < at; ++i)
    {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        line += c == '\n' ? 1 : 0;
    }
    std::fseek(file, at, SEEK_SET);
    return line;
}

// Call it directly after reading the value, while the position is still on its line, because the
// line number comes from the position.
void FailNonFiniteState(DiagnosticsLog* log, const std::string& path, std::FILE* file,
                        const std::string& what)
{
    Fail(log, errc::StateValueNotFinite,
         what + " is not a finite number in line " + std::to_string(StateFileLine(file)) +
             " of the storage content file " + path);
}

// A failed fscanf has already skipped blanks and line feeds, so the line reported is the one with
// the text that did not fit, which can lie below the line where the value was expected.
void FailMalformedStateSection(DiagnosticsLog* log, const std::string& path, std::FILE* file,
                               const std::string& section, const std::string& what)
{
    Fail(log, errc::StateContentMismatch,
         "error in storage file content reading " + what + " of section " + section + " in line " +
             std::to_string(StateFileLine(file)) + " of the storage content file " + path);
}

int CountStateCellRows(const RowExtent* extents, int firstRow, int lastRow)
{
    int rows = 0;
    // A row without cells has first > last. AppendStateCellRows skips rows by the same test, so
    // this count matches the lines it writes and can serve as the rows of ReadStateCellRows;
    // change both tests together.
    for (int r = firstRow; r <= lastRow; ++r)
        rows += extents[r].first <= extents[r].last ? 1 : 0;
    return rows;
}

void AppendStateCellRows(std::string& text, const RowExtent* extents, int firstRow, int lastRow,
                         int perCell, double nodata, const std::function<bool(int, int)>& own,
                         const std::function<double(int, int, int)>& value)
{
    // A blank, a sign, 17 digits, a point and an exponent of up to 5 characters.
    constexpr std::size_t kValueChars = 32;
    // Each line gives the row, its first and last column and then perCell values for each column
    // between them. Cells that are not own are filled with nodata so that the line has no gaps,
    // since a reader finds the column of a value from its place in the line.
    for (int r = firstRow; r <= lastRow; ++r)
    {
        const RowExtent e = extents[r];
        if (e.first > e.last)
            continue;
        // "%d %d %d" of the row and its columns, then the row's values as " %.17g" each,
        // formatted by std::to_chars, which writes the characters printf writes at a fraction of
        // its instructions (the open sums format every cell this way). A whole number below
        // 10^15 is its digits at precision 17: it goes the integer way (half of the open sums'
        // values are step counts and zeros).
        char head[3 * kValueChars];
        char* at = head;
        for (const int n : {r, e.first, e.last})
        {
            if (at != head)
                *at++ = ' ';
            // to_chars writes no closing zero, so the end pointer is carried along and the text is
            // appended by its two ends.
            at = std::to_chars(at, head + sizeof head, n).ptr;
        }
        text.append(head, at);
        for (int c = e.first; c <= e.last; ++c)
        {
            const bool mine = own(r, c);
            for (int k = 0; k < perCell; ++k)
            {
                // value is not called for a cell of another process, so it need not be able to
                // answer for one.
                const double v = mine ? value(r, c, k) : nodata;
                char number[kValueChars];
                number[0] = ' ';
                // The size test comes first: it is false for NaN and infinity and keeps the cast
                // to long long in range. 3.0 becomes "3", while 2.5 fails the trunc test and takes
                // the general way. Negative zero is kept out because an integer would lose its
                // sign.
                const bool whole =
                    std::fabs(v) < 1e15 && v == std::trunc(v) && !(v == 0 && std::signbit(v));
                const std::to_chars_result end =
                    whole ? std::to_chars(number + 1, number + sizeof number,
                                          static_cast<long long>(v))
                          : std::to_chars(number + 1, number + sizeof number, v,
                                          std::chars_format::general, 17);
                text.append(number, end.ptr);
            }
        }
        text.push_back('\n');
    }
}

void WriteStateCellRows(std::FILE* file, const RowExtent* extents, int firstRow, int lastRow,
                        int perCell, double nodata, const std::function<bool(int, int)>& own,
                        const std::function<double(int, int, int)>& value)
{
    // One buffer a row.
    std::string line;
    for (int r = firstRow; r <= lastRow; ++r)
    {
        line.clear();
        // A row without cells leaves the buffer empty, and the fwrite below then adds nothing.
        AppendStateCellRows(line, extents, r, r, perCell, nodata, own, value);
        // The result is not looked at here. For a file handed out by StateFileAssembly::Write, a
        // failure shows afterwards through ferror or fclose.
        std::fwrite(line.data(), 1, line.size(), file);
    }
}

// The width of each row comes from the file and not from the extents of the running process, so
// rows written under another division of the grid can be read. Rows come back in file order, and a
// repeated row number is kept twice. rows must not be negative, as it becomes the size of the
// vector.
std::vector<StateCellRow> ReadStateCellRows(DiagnosticsLog* log, const std::string& path,
                                            std::FILE* file, const std::string& section, int rows,
                                            int perCell, int nrows, int ncols,
                                            const std::string& valueName,
                                            const std::function<void(int, int, double)>& check)
{
    std::vector<StateCellRow> read(static_cast<std::size_t>(rows));
    for (StateCellRow& row : read)
    {
        // Read as numbers and checked, whole and within the grid, before they become indices:
        // a damaged "1e300" has no int.
        double head[3] = {0, 0, 0};
        const auto whole = [](double x, double lowest, double highest)
        { return x >= lowest && x <= highest && x == std::floor(x); };
        // The lowest value allowed for the last column is the first column, so the width computed
        // below is at least 1. NaN fails the comparisons in whole and is refused as well.
        if (std::fscanf(file, "%lf %lf %lf", &head[0], &head[1], &head[2]) != 3 ||
            !whole(head[0], 1, nrows) || !whole(head[1], 1, ncols) ||
            !whole(head[2], head[1], ncols))
            FailMalformedStateSection(log, path, file, section, "a row's number and columns");
        row.r = static_cast<int>(head[0]);
        row.first = static_cast<int>(head[1]);
        const int last = static_cast<int>(head[2]);
        row.values.resize(static_cast<std::size_t>(last - row.first + 1) *
                          static_cast<std::size_t>(perCell));
        for (std::size_t i = 0; i < row.values.size(); ++i)
        {
            double& v = row.values[i];
            if (std::fscanf(file, "%lf", &v) != 1)
                FailMalformedStateSection(log, path, file, section, valueName);
            // fscanf accepts "nan" and "inf" as numbers, so a value that was read may still be
            // unusable.
            if (!std::isfinite(v))
                FailNonFiniteState(log, path, file, valueName + " in section " + section);
            // The integer division turns the place in the line into a column: with first 3 and
            // perCell 2, value i = 3 belongs to column 3 + 3 / 2 = 4.
            if (check)
                check(row.r, row.first + static_cast<int>(i) / perCell, v);
        }
    }
    return read;
}

bool WithinStateRange(double value, double lowest, double highest)
{
    // The tolerance grows with the size of the bound but does not shrink below that of a bound of
    // 1, so a bound of 0 still has some room for rounding.
    const auto slack = [](double bound)
    { return kStateRangeRounding * std::max(1.0, std::fabs(bound)); };
    // NaN fails both comparisons and thus counts as outside. An infinite bound stays infinite
    // after the slack and limits nothing.
    return value >= lowest - slack(lowest) && value <= highest + slack(highest);
}

void FailStateRange(DiagnosticsLog* log, const std::string& where, const std::string& what,
                    double value, double lowest, double highest)
{
    char text[160];
    // With an infinite upper limit only the lower one can be broken by a number, so the text names
    // just that one.
    if (std::isinf(highest))
        std::snprintf(text, sizeof text, "%.17g is below %.17g", value, lowest);
    else
        std::snprintf(text, sizeof text, "%.17g lies outside %.17g .. %.17g", value, lowest,
                      highest);
    Fail(log, errc::StateValueOutOfRange,
         what + " = " + text + " (" + where + "): a state value outside its physical range");
}

namespace
{
// The first cell in row order of rows first..last whose value at(r, c, level) for a level of
// first..last level lies outside lowest..highest (nodata skipped): {row, column, level}, row 0
// when there is none.
template <class At>
std::array<int, 3> FirstOutside(int firstRow, int lastRow, int ncols, int firstLevel, int lastLevel,
                                double nodata, double lowest, double highest, At at)
{
    // One slot per row lets the rows be searched at the same time without a lock, as each writes
    // to its own entry. An empty range of rows gives no slots.
    std::vector<std::array<int, 3>> found(
        static_cast<std::size_t>(std::max(0, lastRow - firstRow + 1)), {0, 0, 0});
    ForEachRow(firstRow, lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= ncols; ++c)
                       for (int k = firstLevel; k <= lastLevel; ++k)
                       {
                           const double v = at(r, c, k);
                           if (v != nodata && !WithinStateRange(v, lowest, highest))
                           {
                               found[static_cast<std::size_t>(r - firstRow)] = {r, c, k};
                               // Ends the search of this row only; the other rows go on.
                               return;
                           }
                       }
               });
    // Going through the slots in row order makes the reported cell the same however the rows were
    // spread over threads. Row 0 marks an empty slot, so the rows searched must start at 1 or
    // higher.
    for (const auto& f : found)
        if (f[0] != 0)
            return f;
    return {0, 0, 0};
}
} // namespace

void CheckStateGrid(DiagnosticsLog* log, const std::string& file, const std::string& what,
                    const double* const* grid, int firstRow, int lastRow, int ncols, double nodata,
                    double lowest, double highest)
{
    // A grid has no levels: the range 0..0 runs the level loop once, and the index is ignored.
    const auto f = FirstOutside(firstRow, lastRow, ncols, 0, 0, nodata, lowest, highest,
                                [&](int r, int c, int) { return grid[r][c]; });
    if (f[0] != 0)
        FailStateRange(log,
                       "row " + std::to_string(f[0]) + ", column " + std::to_string(f[1]) +
                           " of the state grid " + file,
                       what, grid[f[0]][f[1]], lowest, highest);
}

void CheckStateStack(DiagnosticsLog* log, const std::string& file, const std::string& what,
                     const double* const* const* stack, int firstRow, int lastRow, int ncols,
                     int firstLevel, int lastLevel, double nodata, double lowest, double highest)
{
    // Within a cell the levels are searched before the next column, so the layer reported is the
    // first bad one of the first bad cell in its row.
    const auto f = FirstOutside(firstRow, lastRow, ncols, firstLevel, lastLevel, nodata, lowest,
                                highest, [&](int r, int c, int k) { return stack[r][c][k]; });
    if (f[0] != 0)
        FailStateRange(log,
                       "row " + std::to_string(f[0]) + ", column " + std::to_string(f[1]) +
                           ", layer " + std::to_string(f[2]) + " of the state stack " + file,
                       what, stack[f[0]][f[1]][f[2]], lowest, highest);
}

// lineOffset corrects the line in the message when the value does not stand on the line of the
// current position: -1 names the line before it. The line is worked out only after the test has
// failed, since StateFileLine reads the file again.
void CheckStateRange(DiagnosticsLog* log, const std::string& path, std::FILE* file,
                     const std::string& what, double value, double lowest, double highest,
                     long lineOffset)
{
    if (WithinStateRange(value, lowest, highest))
        return;
    FailStateRange(log,
                   "line " + std::to_string(StateFileLine(file) + lineOffset) +
                       " of the storage content file " + path,
                   what, value, lowest, highest);
}

// On return the file stands just behind the header found, ready for the caller to read on, and
// olderForm tells which of the two headers it was.
SoilStateSection OpenSoilStateSection(DiagnosticsLog* log, const std::string& path)
{
    SoilStateSection s;
    s.file.reset(std::fopen(path.c_str(), "rt"));
    if (!s.file)
        Fail(log, errc::StateFileOpen, "error opening storage content file " + path);
    if (FindStateSection(s.file.get(), kSoilStateSection))
        return s;
    if (log)
        *log << "INFORMATION: couldn't find section " << kSoilStateSection << ", looking now for "
             << kSoilStateSectionOld << " in " << path << kEndEntry;
    // The first search ran to the end of the file, so the second would find nothing without this.
    std::rewind(s.file.get());
    if (!FindStateSection(s.file.get(), kSoilStateSectionOld))
        Fail(log, errc::StateSectionMissing,
             std::string("error locking for the section ") + kSoilStateSection + " or " +
                 kSoilStateSectionOld + " in " + path);
    s.olderForm = true;
    return s;
}

// Channel routing and the soil model must be active as well as set to write; the other writers
// depend on their write flag alone.
bool StateWriterWrites(StateWriter writer, const StateWriterFlags& f)
{
    switch (writer)
    {
    case StateWriter::ChannelRouting:
        return f.routingActive && f.routingWrites;
    case StateWriter::SoilModel:
        return f.soilActive && f.soilWrites;
    case StateWriter::SurfaceRouting:
        return f.surfaceRoutingWrites;
    case StateWriter::Snow:
        return f.snowWrites;
    case StateWriter::Evapotranspiration:
        return f.evapotranspirationWrites;
    case StateWriter::Interception:
        return f.interceptionWrites;
    case StateWriter::Statistics:
        return f.statisticsWrites;
    case StateWriter::Contents:
        return f.contentsWrites;
    }
    // Reached only with a value that has no case above; it then writes nothing.
    return false;
}

// The mode follows from the order of the writers: channel routing, then the soil model, then
// surface routing, then the rest. Channel routing truncates the file, so calling it after another
// writer would wipe the sections already there.
const char* StateOpenMode(StateWriter writer, const StateWriterFlags& f)
{
    switch (writer)
    {
    case StateWriter::ChannelRouting:
        return "wt";
    case StateWriter::SoilModel:
        // The test is whether routing is active, not whether it wrote. If it was active without
        // writing, "a" still works, because append mode creates a missing file.
        return f.routingActive ? "a" : "w";
    case StateWriter::SurfaceRouting:
        return f.routingActive || f.soilActive ? "a" : "w";
    case StateWriter::Interception:
    case StateWriter::Snow:
    case StateWriter::Evapotranspiration:
    case StateWriter::Statistics:
    case StateWriter::Contents:
        // These can be the first to write when the models above are off. Appending then starts a
        // new file, because Write has removed a leftover one before its first open.
        return "a";
    }
    return "a";
}

// No file is touched yet. temporary_ is built from path_, and members are initialized in the order
// of their declaration, so path_ must be declared before temporary_.
StateFileAssembly::StateFileAssembly(DiagnosticsLog* log, std::string path,
                                     const StateWriterFlags& flags, const StateFileRecord& record)
    : log_(log), path_(std::move(path)), temporary_(endstate::StagedName(path_)), flags_(flags),
      record_(record)
{
}

StateFileAssembly::~StateFileAssembly()
{
    // Cleans up when an exception or an early exit skipped Finish, or when something was lost on
    // the way. Without started_ the temporary file is left alone, as it may belong to another
    // process.
    if (started_ && (!finished_ || lost_))
        std::remove(temporary_.c_str());
}

// Does not throw: the run goes on without its state file, and lost_ makes later calls of Write and
// Finish do nothing. what is the start of a sentence that goes on with "storage content file".
void StateFileAssembly::Lose(const std::string& what)
{
    lost_ = true;
    if (log_)
        *log_ << "FATAL: " << what << " storage content file " << path_ << " (temporary file "
              << temporary_ << "); the state of this run is lost, an earlier file of that name "
              << "stays as it was" << kEndEntry;
}

void StateFileAssembly::Write(StateWriter writer, const std::function<void(std::FILE*)>& section)
{
    // After a loss the remaining sections are skipped, so no file with a gap in the middle can be
    // completed.
    if (lost_ || finished_ || !StateWriterWrites(writer, flags_))
        return;
    // The list of contents describes a file: it never starts one.
    if (writer == StateWriter::Contents && !started_)
        return;
    // A file left by a run that ended before its rename would be appended to. Only a process
    // that writes removes it: the other processes of a run without the soil model share the
    // file's name and must not remove the first process's file while it is being written.
    if (!started_)
    {
        std::remove(temporary_.c_str());
        endstate::Target(path_); // while the end state is staged: noted as one of its files
    }
    // The file is opened and closed again for each section, which is why the mode has to tell the
    // first writer from the later ones.
    StateFileHandle file(std::fopen(temporary_.c_str(), StateOpenMode(writer, flags_)));
    if (!file)
    {
        Lose(std::string("error opening (") + std::strerror(errno) + ")");
        return;
    }
    // Set after the open succeeded and before the section runs, so that the destructor also
    // removes the file when the section throws.
    started_ = true;
    try
    {
        // Only an int is caught here. Other exceptions pass on to the caller, and the destructor
        // then removes the temporary file unless Finish completes it first.
        section(file.get());
    }
    catch (int)
    {
        // The writer has logged its own FATAL entry.
        Lose("error writing");
        return;
    }
    // The error mark must be read before the file is closed. Closing writes out what is still
    // buffered, so a full disk may show only in the result of fclose; release keeps the handle
    // from closing the file a second time.
    const bool failed = std::ferror(file.get()) != 0;
    if (std::fclose(file.release()) != 0 || failed)
        Lose("error writing");
}

void StateFileAssembly::Finish()
{
    if (finished_)
        return;
    // Set before the work, so that a second call does nothing and Write takes no further sections.
    // If a step below fails, lost_ still makes the destructor remove the file.
    finished_ = true;
    if (lost_ || !started_)
        return;
    StateFileHandle file(std::fopen(temporary_.c_str(), "a"));
    if (!file)
    {
        Lose(std::string("error opening (") + std::strerror(errno) + ")");
        return;
    }
    // The record goes in last, so a file that holds it has its sections complete before it;
    // RequireStateSection relies on that.
    WriteStateFileRecord(file.get(), record_);
    const bool failed = std::ferror(file.get()) != 0;
    // The file is closed and checked before it is put in place, so an earlier file of the same
    // name is replaced only by one that was written to its end.
    if (std::fclose(file.release()) != 0 || failed)
    {
        Lose("error writing");
        return;
    }
    // While the end state is staged, the file stays under its temporary name: the end state
    // is put in place as a whole (core/gridio/endstate.h).
    if (endstate::Staging())
        endstate::Written(path_);
    else if (std::rename(temporary_.c_str(), path_.c_str()) != 0)
        Lose(std::string("error renaming (") + std::strerror(errno) + ") onto");
}
