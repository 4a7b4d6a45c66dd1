/*
 * Turns weighted cell values into lines of zone means, with the zone records as accumulators
 * shared by the steps of a line. ResetSums zeroes the records and counts the step, AddCellValue
 * fills them, and StoreStep merges the processes, adds the sums carried from earlier steps and,
 * when the line is due, appends its values to an in-memory buffer. WriteLines moves buffered lines
 * to the file, either when the buffer is full or on an explicit flush. A process-wide list of the
 * existing statistics lets a line that is only partly accumulated be saved with a run's state and
 * continued later. WriteHeader lends raw pointers into this object's arrays to a registry, so
 * those records are cleared before the arrays are freed.
 */
#include "core/model/zonalstat.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/process/exchange_zones.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace
{
// Thrown inside the constructor when a listed code has no zone; caught there into the status.
struct ListedCodeWithoutZone
{
};

constexpr std::size_t kNameLength = 2400;
// A line of a statistic of totals: five int64 date fields, a value-array pointer and two values.
constexpr std::int64_t kTotalsLineBytes = 48;
// Per line of a zone statistic: the date, the array pointer and one value per column.
constexpr std::int64_t kLineOverheadBytes = 32;
} // namespace

// Splits the code by 1000: 2024 gives mode 2 with 24 steps per line and 1001 gives mode 1 with one
// step. 2000 gives mode 2 with 0 steps; ResetSums has already counted the step to 1 when StoreStep
// compares, so no line falls due.
StatisticMode DecodeStatisticCode(int statisticCode)
{
    if (statisticCode <= 1000)
        return {-1, 0};
    return {statisticCode / 1000, statisticCode % 1000};
}

StatisticRegistry CreateStatisticRegistry()
{
    return StatisticRegistry(kStatisticRegistryCapacity + 1, StatisticRecord{});
}

namespace
{
// Every statistic of the process, in the order made (zonalstatistic::Existing).
std::vector<zonalstatistic*>& ExistingStatistics()
{
    // A function-local static is built at its first use, so the list exists before the first
    // constructor enters itself, whatever the order in which other static objects are set up.
    static std::vector<zonalstatistic*> existing;
    return existing;
}
} // namespace

std::vector<zonalstatistic*> zonalstatistic::Existing()
{
    return ExistingStatistics();
}

namespace
{
// The name of a statistic's file without the output directory (the halves of a restart write
// into folders of their own).
std::string WindowKey(const std::string& fileName, const std::string& outputDirectory)
{
    // Undoes the prefix that CompleteFileName puts in front: "out/a/flow.txt" with directory
    // "out/a/" gives "flow.txt". A name that does not start with the directory, such as an
    // absolute one, is its own key.
    if (!outputDirectory.empty() &&
        fileName.compare(0, outputDirectory.size(), outputDirectory) == 0)
        return fileName.substr(outputDirectory.size());
    return fileName;
}
} // namespace

std::vector<zonalstatistic::OpenWindow> zonalstatistic::OpenWindows()
{
    std::vector<OpenWindow> windows;
    // The other processes leave StoreStep before the step counter is set back, so their counters
    // say nothing about an open line.
    if (transport::Rank() != 0)
        return windows;
    for (const zonalstatistic* z : ExistingStatistics())
    {
        // The counter is 0 right after a line was formed, so only a line that has begun and is not
        // yet complete passes: with 24 steps per line, counters 1 to 23. The test on Writing also
        // leaves out finished statistics, so windows must be collected before Finish.
        if (!z->Writing() || z->stepsPerLine_ <= 1 || z->stepCounter_ <= 0 ||
            z->stepCounter_ >= z->stepsPerLine_)
            continue;
        OpenWindow w;
        w.key = WindowKey(z->fileName_, z->outputDirectory_);
        w.stepsPerLine = z->stepsPerLine_;
        w.steps = z->stepCounter_;
        for (int j = 0; j <= z->zoneCount_; ++j)
        {
            // Three sums per record, interleaved: record i lies at 3 * i, 3 * i + 1 and 3 * i + 2.
            // ContinueWindow reads them back by the same rule, so the order here is part of the
            // state file's format.
            const std::size_t i = static_cast<std::size_t>(j);
            w.sums.push_back(z->carriedValueSums_[i]);
            w.sums.push_back(z->carriedWeightSums_[i]);
            w.sums.push_back(z->carriedSecondWeightSums_[i]);
        }
        windows.push_back(std::move(w));
    }
    return windows;
}

void zonalstatistic::WriteWindows(std::FILE* file, const std::vector<OpenWindow>& windows)
{
    std::fprintf(file, "%zu (open lines of the statistics)\n", windows.size());
    for (const OpenWindow& w : windows)
    {
        // The key comes last because it may contain blanks; the reader takes it as the rest of the
        // line.
        std::fprintf(file, "%d %d %zu %s\n", w.stepsPerLine, w.steps, w.sums.size(), w.key.c_str());
        // Seventeen significant digits bring a double back bit for bit, so a continued line ends
        // with the same sums as one that was never split.
        for (std::size_t i = 0; i < w.sums.size(); ++i)
            std::fprintf(file, i == 0 ? "%.17g" : " %.17g", w.sums[i]);
        std::fputc('\n', file);
    }
}

std::vector<zonalstatistic::OpenWindow>
zonalstatistic::ReadWindows(DiagnosticsLog& log, std::FILE* file, const std::string& path)
{
    const auto fail = [&](const std::string& what)
    {
        long line = 1;
        const long at = std::ftell(file);
        std::rewind(file);
        for (long i = 0; i < at; ++i)
            line += std::fgetc(file) == '\n' ? 1 : 0;
        Fail(log, errc::StateContentMismatch,
             "error in storage file content reading " + what + " in line " + std::to_string(line) +
                 " of the storage content file " + path);
    };
    std::vector<OpenWindow> windows;
    long count = 0;
    // The suppressed conversion skips the explanatory text behind the number and does not count in
    // the result, so 1 means that the number was read.
    if (std::fscanf(file, "%ld%*[^\n]", &count) != 1 || count < 0 || count > 100000)
        fail("the number of open lines of the statistics");
    for (long k = 0; k < count; ++k)
    {
        OpenWindow w;
        std::size_t sums = 0;
        char key[4096] = {};
        // The width 4095 leaves room for the terminating zero in key. The ranges mirror what
        // OpenWindows produces: at least 2 steps per line, 1 to one less than that done, and sums
        // in triples (10 zones give 3 * 11 = 33). The upper limit is tested before the resize
        // below, so a damaged number cannot ask for a huge allocation.
        if (std::fscanf(file, "%d %d %zu %4095[^\n]", &w.stepsPerLine, &w.steps, &sums, key) != 4 ||
            w.stepsPerLine < 2 || w.steps < 1 || w.steps >= w.stepsPerLine || sums % 3 != 0 ||
            sums > 30000000)
            fail("an open line of the statistics");
        w.key = key;
        w.sums.resize(sums);
        // The %lf conversion also accepts "nan" and "inf", which would spoil every later mean of
        // the line, hence the test for finite values.
        for (double& v : w.sums)
            if (std::fscanf(file, "%lf", &v) != 1 || !std::isfinite(v))
                fail("the sums of the open line of " + w.key);
        windows.push_back(std::move(w));
    }
    return windows;
}

bool zonalstatistic::ContinueWindow(const OpenWindow& w)
{
    if (transport::Rank() != 0)
        return false;
    for (zonalstatistic* z : ExistingStatistics())
    {
        // A window fits only a statistic with the same file name, steps per line and number of
        // records. Equal steps per line, which are at least 2 in a window from OpenWindows or
        // ReadWindows, also mean that the carried arrays indexed below were allocated.
        if (!z->Writing() || WindowKey(z->fileName_, z->outputDirectory_) != w.key ||
            z->stepsPerLine_ != w.stepsPerLine ||
            w.sums.size() != 3 * (static_cast<std::size_t>(z->zoneCount_) + 1))
            continue;
        // The next ResetSums counts on from here: a window of 5 steps out of 24 goes on with step
        // 6, and StoreStep adds the restored sums to it.
        z->stepCounter_ = w.steps;
        for (int j = 0; j <= z->zoneCount_; ++j)
        {
            const std::size_t i = static_cast<std::size_t>(j);
            z->carriedValueSums_[i] = w.sums[3 * i];
            z->carriedWeightSums_[i] = w.sums[3 * i + 1];
            z->carriedSecondWeightSums_[i] = w.sums[3 * i + 2];
        }
        return true;
    }
    return false;
}

zonalstatistic::zonalstatistic(std::uint32_t& status, DiagnosticsLog& log,
                               const double* const* weightGrid, int weightRows, int weightColumns,
                               ZoneRecord* zones, int zoneCount, int statisticCode, int precision,
                               std::string& fileName, const std::string& outputDirectory,
                               int listedCount, const int* listedCodes, bool minuteColumn)
    : log_(log)
{
    // Entered before anything can fail, so switched-off and failed statistics are in the list too.
    // Code that walks the list has to test Writing before it touches zones or buffers.
    ExistingStatistics().push_back(this);
    status = 0;
    const StatisticMode decoded = DecodeStatisticCode(statisticCode);
    // A switched-off statistic is a valid object with status 0. Its zone table pointer stays null,
    // and the negative mode makes Writing false, so the operations return before using it.
    if (decoded.mode < 0)
    {
        mode_ = -1;
        activeFlag_ = 1;
        return;
    }
    weightGrid_ = weightGrid;
    weightRows_ = weightRows;
    weightColumns_ = weightColumns;
    zoneCount_ = std::max(zoneCount, 0);
    mode_ = decoded.mode;
    stepsPerLine_ = decoded.stepsPerLine;
    precision_ = precision;
    zones_ = zones;
    fileName_ = fileName;
    outputDirectory_ = outputDirectory;
    // Without a list the count is 0, which makes ValueArrayLength leave room for the total alone
    // in modes 5 and 6.
    listedCount_ = listedCodes ? std::clamp(listedCount, 0, zoneCount_) : 0;
    stepCounter_ = 0;
    minuteColumn_ = minuteColumn;

    // The order matters: the codes are copied before they are located, and the sizes depend on the
    // mode and the counts set above. The active flag comes last, so Writing stays false for an
    // object whose construction stopped halfway.
    try
    {
        CopyListedCodes(listedCodes);
        CompleteFileName(fileName);
        LocateListedCodes();
        SizeLineBuffer();
        AllocateValueArrays();
        ZeroZoneSums();
        AllocateCarriedSums();
        activeFlag_ = 1;
    }
    catch (const ListedCodeWithoutZone&)
    {
        // The exception ends here, so the caller receives a complete object that does nothing and
        // learns of the failure from status alone.
        status = 1;
        activeFlag_ = 0;
    }
    catch (const std::bad_alloc&)
    {
        log_ << "FATAL: no free memory in zonalstatistik::zonalstatistik " << kEndEntry;
        status = 1;
        activeFlag_ = 0;
    }
}

void zonalstatistic::CopyListedCodes(const int* listedCodes)
{
    // Entry 0 is a filler: the caller's list is read from index 1 too, and its entry 0 is not
    // touched.
    listedCodes_.assign(static_cast<std::size_t>(listedCount_) + 1, 0);
    for (int i = 1; i <= listedCount_; ++i)
        listedCodes_[i] = listedCodes[i];
}

void zonalstatistic::CompleteFileName(std::string& fileName)
{
    if (!outputDirectory_.empty() &&
        (fileName_.empty() || (fileName_[0] != '/' && fileName_[0] != '~')))
    {
        // The two parts are joined without a separator, so the directory has to bring its own
        // trailing one. The caller's string is changed as well, so that both hold the name
        // actually used.
        fileName_ = outputDirectory_ + fileName_;
        fileName = fileName_;
    }
}

void zonalstatistic::LocateListedCodes()
{
    // Each listed code must name a zone, in the zone order of the table (ascending codes): the
    // search for a code starts behind the zone of the previous one.
    listedPositions_.assign(static_cast<std::size_t>(listedCount_) + 1, 0);
    // With zone codes 3, 7, 9 the list 3, 9 gives positions 1 and 3. The list 9, 3 fails, because
    // the search for 3 starts at position 4, behind the last zone; a code listed twice fails
    // likewise unless two zones carry it. StoreStep relies on this order when it picks the listed
    // zones in a single pass.
    int from = 1;
    for (int i = 1; i <= listedCount_; ++i)
    {
        int j = from;
        while (j <= zoneCount_ && static_cast<long>(zones_[j].code) != listedCodes_[i])
            ++j;
        if (j > zoneCount_)
        {
            log_ << "\n\n ------ error ------\n\n there is a code in the output list which "
                    "no zone exists for ("
                 << listedCodes_[i] << ")" << kEndEntry;
            throw ListedCodeWithoutZone{};
        }
        listedPositions_[i] = j;
        from = j + 1;
    }
}

void zonalstatistic::SizeLineBuffer()
{
    // The line buffer holds about kStatisticBufferBytes.
    const int columns = ValueArrayLength() - 1;
    // For 10 zones in mode 2 a line has 11 values, so the capacity is 2097152 / (11 * 8 + 32) =
    // 17476 lines; a line of totals gives 2097152 / 48 = 43690. The lower bound of 1 covers lines
    // wider than the whole buffer, for which the division gives 0.
    if (mode_ == 1 || mode_ == 3)
        lineCapacity_ = kStatisticBufferBytes / kTotalsLineBytes;
    else
        lineCapacity_ = std::max<std::int64_t>(
            1,
            kStatisticBufferBytes / (static_cast<std::int64_t>(columns) * 8 + kLineOverheadBytes));
    valueCount_ = (mode_ == 1 || mode_ == 3) ? 2 : columns;
    lineDates_.reserve(static_cast<std::size_t>(lineCapacity_));
    lineValues_.reserve(static_cast<std::size_t>(lineCapacity_) *
                        static_cast<std::size_t>(columns));
}

void zonalstatistic::AllocateValueArrays()
{
    // These arrays must keep their size until ReleaseBuffers: WriteHeader hands their addresses to
    // the registry, and a reallocation would leave the record pointing at freed memory.
    const std::size_t length = static_cast<std::size_t>(ValueArrayLength());
    currentValues_.assign(length, 0.0);
    couplingSums_.assign(length, 0.0);
    areaShares_.assign(length, 0.0);
    zoneCodes_.assign(length, 0);
    name_.assign(kNameLength, '\0');
    lastDate_ = LineDate{};
}

void zonalstatistic::ZeroZoneSums()
{
    for (int j = 0; j <= zoneCount_; ++j)
    {
        zones_[j].weightSum = 0.0;
        zones_[j].valueSum = 0.0;
        zones_[j].secondWeightSum = 0.0;
    }
}

void zonalstatistic::AllocateCarriedSums()
{
    // With one step per line the arrays stay empty, so StoreStep tests the steps per line before
    // each use of the carried sums.
    if (stepsPerLine_ > 1)
    {
        const std::size_t records = static_cast<std::size_t>(zoneCount_) + 1;
        carriedValueSums_.assign(records, 0.0);
        carriedWeightSums_.assign(records, 0.0);
        carriedSecondWeightSums_.assign(records, 0.0);
    }
}

zonalstatistic::~zonalstatistic()
{
    // Removing the entry keeps the others in the order they were made. Buffered lines are not
    // written by the destructor; that is left to Finish.
    std::vector<zonalstatistic*>& existing = ExistingStatistics();
    existing.erase(std::remove(existing.begin(), existing.end(), this), existing.end());
    // The registry outlives every statistic (the driver frees it after the objects): no record
    // may keep pointing at arrays that are freed here.
    ClearRegistryRecords();
    if (file_)
        std::fclose(file_);
}

// Counts the unused index 0, the zone columns and the total: 10 zones in mode 2 give 12, with
// zones at 1 to 10 and the total at 11. A line in the buffer has no unused entry, so its stride is
// one less than this.
int zonalstatistic::ValueArrayLength() const
{
    if (mode_ == 1 || mode_ == 3)
        return 2;
    if (AllZoneColumns())
        return zoneCount_ + 2;
    return listedCount_ + 2;
}

std::vector<int> zonalstatistic::ZoneColumns() const
{
    std::vector<int> columns;
    if (AllZoneColumns())
        for (int j = 1; j <= zoneCount_; ++j)
            columns.push_back(j);
    else if (ListedColumns())
        for (int i = 1; i <= listedCount_; ++i)
            columns.push_back(listedPositions_[i]);
    return columns;
}

void zonalstatistic::OpenFile(const char* mode)
{
    // "wt" is the text mode of other platforms; the C library here knows no "t".
    std::string m;
    for (const char* c = mode; *c; ++c)
        if (*c != 't')
            m += *c;
    file_ = std::fopen(fileName_.c_str(), m.c_str());
    if (!file_)
        Fail(log_, errc::StatisticFileOpen, "error opening \n" + fileName_);
}

void zonalstatistic::ClaimFile(const std::string& quantity, const std::string& module)
{
    const std::string who =
        "the statistic \"" + quantity + "\"" + (module.empty() ? "" : " of " + module);
    const std::string clash = fileuse::ClaimOutput(fileName_, who, this);
    // An empty text means no clash. Otherwise the code depends on whether the file is registered
    // as being read: if it has an input reader the output would overwrite an input, if not another
    // output already holds the name.
    if (!clash.empty())
        Fail(log_,
             fileuse::InputReader(fileName_).empty() ? errc::OutputSameFile : errc::OutputOverInput,
             clash);
}

void zonalstatistic::CloseFile()
{
    if (!file_)
        return;
    // The error flag has to be read before fclose, which ends the life of the stream. The pointer
    // is cleared before any failure is raised, so the destructor does not close the same stream
    // again.
    const bool writeFailed = std::ferror(file_) != 0;
    const bool closeFailed = std::fclose(file_) != 0;
    file_ = nullptr;
    // A failed write (a full disk, say) must not pass as a written file.
    if (writeFailed)
        Fail(log_, errc::StatisticFileWrite, "error writing " + fileName_);
    if (closeFailed)
        Fail(log_, errc::StatisticFileWrite, "cannot close " + fileName_);
}

void zonalstatistic::FlushLines()
{
    // Takes every buffered line, including those behind the last completed step. A run that failed
    // in a step therefore has to call DropIncompleteLines first.
    WriteLines(lineDates_.size());
}

void zonalstatistic::WriteLines(std::size_t count)
{
    count = std::min(count, lineDates_.size());
    if (!Writing() || count == 0)
        return;
    InterruptScope scope(&ArmInterruptHandler);
    log_ << "write " << fileName_;
    // The lines go to the file whole or not at all: a write that fails (a full disk) leaves the
    // file at the last line of the flush before, and the buffer keeps its lines.
    LineAppend file(fileName_);
    std::FILE* f = file.File();
    if (!f)
    {
        log_ << kEndEntry; // the entry of the write ends before the failure's
        Fail(log_, errc::StatisticFileOpen, "error opening \n" + fileName_);
    }
    // Line i starts at i * stride, but the number of values printed comes from valuesInLine_,
    // which is shared by all buffered lines. So lines may be written only when the newest one is
    // complete, not between BeginLine and its last AppendValue.
    const std::size_t stride = static_cast<std::size_t>(ValueArrayLength() - 1);
    for (std::size_t i = 0; i < count; ++i)
    {
        const LineDate& d = lineDates_[i];
        std::fputs(
            calendar::DateColumns({d.minute, d.hour, d.day, d.month, d.year}, 2, minuteColumn_)
                .c_str(),
            f);
        const double* values = lineValues_.data() + i * stride;
        for (std::int64_t k = 0; k < valuesInLine_; ++k)
        {
            if (precision_ > 98)
                std::fprintf(f, "\t%.6g", values[k]);
            else
                std::fprintf(f, "\t%.*f", precision_, values[k]);
        }
        std::fputs("\n", f);
    }
    if (!file.Close())
    {
        // A line of several steps carries the date of its last step.
        log_ << kEndEntry;
        // As the lines are appended together or not at all, the first one of the batch is the
        // first one missing from the file, and its date is the one to report.
        const LineDate& d = lineDates_.front();
        const std::string step =
            calendar::DateText(calendar::Date{d.minute, d.hour, d.day, d.month, d.year});
        Fail(log_, errc::StatisticFileWrite,
             file.FailureText("the statistics file",
                              stepsPerLine_ > 1 ? "its line that ends with the step of " + step
                                                : "the step of " + step));
    }
    // A figure for the log only, in terms of buffer memory and not of text written: 100 lines of
    // 11 values count as (11 + 4) * 100 * 8 = 12000.
    const long bytes =
        static_cast<long>((valuesInLine_ + 4) * static_cast<std::int64_t>(count) * 8);
    log_ << "(" << bytes << " of " << static_cast<long>(kStatisticBufferBytes) << " buffer-bytes)"
         << kEndEntry;
    // Dates and values are removed by the same number of lines, since line i is found by its
    // position in both.
    lineDates_.erase(lineDates_.begin(), lineDates_.begin() + static_cast<std::ptrdiff_t>(count));
    lineValues_.erase(lineValues_.begin(),
                      lineValues_.begin() + static_cast<std::ptrdiff_t>(count * stride));
    if (lineDates_.empty())
        valuesInLine_ = 0;
    // The mark counts from the front of the buffer and moves with it: with 100 lines, 99 of them
    // marked, writing 99 leaves one line and a mark of 0. A mark of -1 stays, because it means
    // that no step was ever marked.
    if (completeLines_ >= 0)
        completeLines_ =
            std::max<std::int64_t>(0, completeLines_ - static_cast<std::int64_t>(count));
}

void zonalstatistic::FlushWhenFull()
{
    // With a capacity of 17476 and 17475 lines marked, the line that fills the buffer stays and
    // the 17475 before it are written. If no line is marked nothing is written and the buffer
    // grows beyond its capacity.
    if (static_cast<std::int64_t>(lineDates_.size()) < lineCapacity_)
        return;
    // Once the driver marks complete steps, a line of the step in progress stays in the buffer
    // until its step completes: a run that fails in that step must not have written it.
    WriteLines(completeLines_ < 0 ? lineDates_.size() : static_cast<std::size_t>(completeLines_));
}

void zonalstatistic::AddCellValue(int row, int column, int zonePosition, double value,
                                  double weight)
{
    if (!Writing())
        return;
    // The position is used as it comes, so the caller must keep it within 1 to the zone count.
    ZoneRecord& r = zones_[zonePosition];
    r.weightSum += weight;
    // Cells outside the grid, or at or below the threshold, count with a factor of 1. Example:
    // value 10 with grid weight 2 and value 4 with grid weight 1, both of cell weight 1, give a
    // value sum of 24 and a second weight sum of 3, so a mean of 8. AddCellToSums repeats this
    // arithmetic, and both must change together.
    if (weightGrid_ && row >= 1 && row <= weightRows_ && column >= 1 && column <= weightColumns_ &&
        weightGrid_[row][column] > weightThreshold_)
    {
        const double g = weightGrid_[row][column];
        r.secondWeightSum += weight * g;
        r.valueSum += weight * value * g;
    }
    else
    {
        r.secondWeightSum += weight;
        r.valueSum += weight * value;
    }
}

void zonalstatistic::ResetSums()
{
    if (!Writing())
        return;
    // The step is counted here and not in StoreStep, so each StoreStep needs exactly one ResetSums
    // before it. An extra call would carry the counter past the steps per line, and the test for
    // equality would miss the line.
    ++stepCounter_;
    for (int j = 0; j <= zoneCount_; ++j)
    {
        zones_[j].weightSum = 0.0;
        zones_[j].valueSum = 0.0;
        zones_[j].secondWeightSum = 0.0;
    }
}

void zonalstatistic::AddCarriedSums(int first)
{
    for (int j = first; j <= zoneCount_; ++j)
    {
        zones_[j].valueSum += carriedValueSums_[j];
        // Leaving the weights out is what makes a sum in time. Two steps with weight 2 and values
        // 3 and 5 give value sums 6 and 10: averaged, 16 / (2 + 2) = 4; summed, 16 / 2 = 8, which
        // is 3 + 5.
        if (AveragedInTime())
        {
            zones_[j].weightSum += carriedWeightSums_[j];
            zones_[j].secondWeightSum += carriedSecondWeightSums_[j];
        }
    }
}

void zonalstatistic::TakeCarriedSums()
{
    for (int j = 0; j <= zoneCount_; ++j)
    {
        // Overwrites instead of adding, because AddCarriedSums has already put the earlier steps
        // into the records. Adding here would count them twice.
        carriedValueSums_[j] = zones_[j].valueSum;
        carriedWeightSums_[j] = zones_[j].weightSum;
        carriedSecondWeightSums_[j] = zones_[j].secondWeightSum;
    }
}

void zonalstatistic::ClearCarriedSums()
{
    std::fill(carriedValueSums_.begin(), carriedValueSums_.end(), 0.0);
    std::fill(carriedWeightSums_.begin(), carriedWeightSums_.end(), 0.0);
    std::fill(carriedSecondWeightSums_.begin(), carriedSecondWeightSums_.end(), 0.0);
}

void zonalstatistic::BeginLine(const LineDate& date)
{
    lineDates_.push_back(date);
    // The new line's values start as zeros, and the buffer always holds one full stride per date.
    lineValues_.resize(lineDates_.size() * static_cast<std::size_t>(ValueArrayLength() - 1));
    lastDate_ = date;
    valuesInLine_ = 0;
}

void zonalstatistic::AppendValue(double value)
{
    const std::size_t stride = static_cast<std::size_t>(ValueArrayLength() - 1);
    // The index is 0-based in the buffer and, after the increment, 1-based in currentValues_. With
    // a stride of 11 the third value of the second line goes to entry 13 and to currentValues_[3],
    // where the registry's readers see it.
    lineValues_[(lineDates_.size() - 1) * stride + static_cast<std::size_t>(valuesInLine_)] = value;
    ++valuesInLine_;
    currentValues_[static_cast<std::size_t>(valuesInLine_)] = value;
}

void zonalstatistic::StoreStep(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour, std::int64_t minute, int reduce)
{
    if (!Writing())
        return;
    // The reduction is collective and has to come before the test on the rank; if the other
    // processes returned first, the first one would wait for them in vain.
    if (reduce > 0)
        MPIReduceZoneRecords(zones_, zoneCount_, true);
    if (transport::Rank() != 0)
        return;
    if (stepsPerLine_ > 1)
        AddCarriedSums(0);
    // Decided before the zones are walked, because a step in the middle of a line still has to
    // gather and carry its sums but must not start a line.
    const bool due = stepCounter_ == stepsPerLine_;
    if (due)
        BeginLine({year, month, day, hour, minute});

    // The total comes from the sums of every zone, listed or not, and not from the zone means.
    // Zones with means 10 and 2 and weights 1 and 3 give (10 + 6) / 4 = 4, where averaging the
    // means would give 6.
    double valueSum = 0.0;
    double weightSum = 0.0;
    int nextListed = 1;
    for (int j = 1; j <= zoneCount_; ++j)
    {
        const ZoneRecord& r = zones_[j];
        if (due)
        {
            // A zone without weight gives the empty value (0 by default), also when its cells
            // lie only where the weight grid is 0 (field 4 zero while field 0 is not).
            const double mean = (r.weightSum > 0.0 && r.secondWeightSum != 0.0)
                                    ? r.valueSum / r.secondWeightSum
                                    : emptyValue_;
            // One cursor is enough for the listed zones, because LocateListedCodes accepted only
            // codes that follow the order of the table.
            if (AllZoneColumns())
                AppendValue(mean);
            else if (ListedColumns() && nextListed <= listedCount_ &&
                     static_cast<long>(r.code) == listedCodes_[nextListed])
            {
                AppendValue(mean);
                ++nextListed;
            }
        }
        valueSum += r.valueSum;
        weightSum += r.secondWeightSum;
    }
    const double total = weightSum > 0.0 ? valueSum / weightSum : emptyValue_;
    // Taken on a due step as well, and then cleared again below once the line has its total.
    if (stepsPerLine_ > 1)
        TakeCarriedSums();
    if (!due)
        return;
    AppendValue(total);
    if (stepsPerLine_ > 1)
        ClearCarriedSums();
    stepCounter_ = 0;
    // Last on purpose: the line must hold its total before the buffer may be written.
    FlushWhenFull();
}

void zonalstatistic::WriteHeaderDateColumns(bool names)
{
    std::fputs(names ? "YY\tMM\tDD\tHH" : "--\t--\t--\t--", file_);
    if (minuteColumn_)
        std::fputs(names ? "\tmm" : "\t--", file_);
}

void zonalstatistic::WriteZoneHeaderLines(const std::string& quantity, const std::string& module,
                                          const std::vector<int>& columns, const double* shares,
                                          const char* codeLineEnd, const char* shareLineEnd)
{
    WriteHeaderDateColumns(true);
    for (std::size_t k = 1; k <= columns.size(); ++k)
    {
        const ZoneRecord& r = zones_[columns[k - 1]];
        std::fprintf(file_, "\t\"%.0lf\"", r.code);
        currentValues_[k] = 0.0;
        zoneCodes_[k] = static_cast<std::int64_t>(r.code);
    }
    std::fputs(codeLineEnd, file_);

    std::fprintf(file_, "%s_submodel:%s\n", quantity.c_str(), module.c_str());
    std::snprintf(name_.data(), name_.size(), "%s_submodel:%s", quantity.c_str(), module.c_str());

    WriteHeaderDateColumns(false);
    for (std::size_t k = 1; k <= columns.size(); ++k)
    {
        const int j = columns[k - 1];
        // The shares are indexed by record and areaShares_ by column: in a list naming zones 1 and
        // 3, column 2 takes its share from record 3.
        const double share = shares ? shares[j] : zones_[j].areaShare;
        std::fprintf(file_, "\t%.7lf", share);
        areaShares_[k] = share;
    }
    std::fputs(shareLineEnd, file_);
}

void zonalstatistic::Register(StatisticRecord& record, const LineDate& date,
                              std::int64_t valueCount, double* current, double* coupling,
                              double* areas, char* name, std::int64_t* codes)
{
    record.year = date.year;
    record.month = date.month;
    record.day = date.day;
    record.hour = date.hour;
    record.minute = date.minute;
    record.valueCount = valueCount;
    record.currentValues = current;
    record.couplingSums = coupling;
    record.areaShares = areas;
    record.name = name;
    record.zoneCodes = codes;
}

int zonalstatistic::WriteHeader(const std::string& quantity, const std::string& module,
                                StatisticRegistry& registry, int capacity)
{
    if (!Writing() || transport::Rank() != 0)
        return -1;
    InterruptScope scope(&DisarmInterruptHandler);
    // Claimed before the file is opened, since opening with "w" empties an existing file and the
    // clash would be noticed too late.
    ClaimFile(quantity, module);
    OpenFile("wt");

    int position = -1;
    // With the registry's 201 records and a capacity of 200, the last record is not reached and
    // stays free as the end mark. When no record is free the header is still written and the
    // result is -1.
    const int usable = std::min<int>(capacity, static_cast<int>(registry.size()));
    for (int i = 0; i < usable; ++i)
        if (!registry[i].currentValues)
        {
            Register(registry[i], lastDate_, valueCount_, currentValues_.data(),
                     couplingSums_.data(), areaShares_.data(), name_.data(), zoneCodes_.data());
            // The address points into the registry's vector, so the vector must not grow or be
            // moved while this statistic lives.
            registeredRecords_[0] = &registry[i];
            position = i;
            break;
        }

    const std::vector<int> columns = ZoneColumns();
    WriteZoneHeaderLines(quantity, module, columns, nullptr, "\ttot_average\n", "\t1.0000\n");
    for (std::size_t k = 1; k <= columns.size(); ++k)
        couplingSums_[k] = 0.0;
    const std::size_t totalColumn = static_cast<std::size_t>(ValueArrayLength() - 1);
    currentValues_[totalColumn] = 0.0;
    couplingSums_[totalColumn] = 0.0;
    zoneCodes_[totalColumn] = 0;
    areaShares_[totalColumn] = 1.0;

    CloseFile();
    return position;
}

void zonalstatistic::ClearRegistryRecords()
{
    // Iterates by reference so that the stored pointer itself is cleared. A second call, from the
    // destructor after Finish, then leaves alone a record that another statistic may have taken
    // meanwhile.
    for (StatisticRecord*& record : registeredRecords_)
    {
        if (record)
            *record = StatisticRecord{};
        record = nullptr;
    }
}

void zonalstatistic::ReleaseBuffers()
{
    // The records go first, while the arrays they point at still exist. Swapping with an empty
    // vector gives the memory back, which clear() would not do.
    ClearRegistryRecords();
    std::vector<LineDate>().swap(lineDates_);
    std::vector<double>().swap(lineValues_);
    std::vector<double>().swap(currentValues_);
    std::vector<double>().swap(couplingSums_);
    std::vector<double>().swap(areaShares_);
    std::vector<std::int64_t>().swap(zoneCodes_);
    std::vector<char>().swap(name_);
    std::vector<int>().swap(listedPositions_);
    std::vector<double>().swap(carriedValueSums_);
    std::vector<double>().swap(carriedWeightSums_);
    std::vector<double>().swap(carriedSecondWeightSums_);
    // The statistic is finished: every further operation returns at once.
    activeFlag_ = 0;
}

void zonalstatistic::MarkStepComplete()
{
    // To be called after StoreStep of the step, so that a line formed in that step is included.
    completeLines_ = static_cast<std::int64_t>(lineDates_.size());
}

void zonalstatistic::DropIncompleteLines()
{
    // Without any mark nothing is dropped. With 12 lines buffered and 10 marked, the last two go,
    // dates and values alike.
    if (completeLines_ < 0 || completeLines_ >= static_cast<std::int64_t>(lineDates_.size()))
        return;
    const std::size_t keep = static_cast<std::size_t>(completeLines_);
    lineDates_.resize(keep);
    lineValues_.resize(keep * static_cast<std::size_t>(ValueArrayLength() - 1));
}

void zonalstatistic::Finish()
{
    if (mode_ <= 0)
        return;
    // Only formed lines are in the buffer; the sums of a line still short of its steps are freed
    // below without being written.
    if (!lineDates_.empty() && activeFlag_ == 1)
        FlushLines();
    ReleaseBuffers();
}
