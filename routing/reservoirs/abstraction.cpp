// AL_class: the description entry, the fixed-parameter and file modes of a step, and the
// AbstractionFile with its row buffer.

#include "routing/reservoirs/abstraction.h"

#include "config/tracer.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/gridio/timeseriestable.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/process/interrupt.h"
#include "routing/channel/routdesc.h"
#include "routing/channel/routelem_physics.h"
#include "routing/reservoirs/reservoir.h"
#include "tables/parameter_range.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// Takes water out of a flow in each step, by fixed parameters, by a time series file or by a rule,
// and records the amounts in a file. SetBasics must come first, because ReadAbstractionParams uses
// the context to convert units, to report errors and to open the files. ComputeAbstraction then
// works in mm per step and adds its amount to what was already taken. Rows for the output wait in
// a buffer that StoreAbstractionRow fills and FlushIfBuffered appends to the file whose header was
// written at set-up.
std::string RowDateText(const std::vector<double>& row)
{
    calendar::Date date;
    date.year = static_cast<std::int64_t>(row[0]);
    date.month = static_cast<std::int64_t>(row[1]);
    date.day = static_cast<std::int64_t>(row[2]);
    date.hour = static_cast<std::int64_t>(row[3]);
    date.minute = static_cast<std::int64_t>(row[4]);
    return calendar::DateText(date);
}

namespace
{
constexpr std::int64_t kInputBufferBytes = 1000000;
constexpr double kMissingValue = -9998;

// A year read with fewer digits completed.
int FullYear(int year)
{
    return static_cast<int>(calendar::FullYear(year));
}

// Read position in a description's text.
struct Cursor
{
    const std::string& text;
    std::size_t& pos;

    // Moves behind the next occurrence of what; false when there is none.
    bool Behind(const std::string& what)
    {
        const std::size_t hit = text.find(what, pos);
        if (hit == std::string::npos)
            return false;
        pos = hit + what.size();
        return true;
    }
    // A word up to white space or ")" (leading blanks skipped).
    std::string Word()
    {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])))
            ++pos;
        const std::size_t begin = pos;
        while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])) &&
               text[pos] != ')')
            ++pos;
        std::string word = text.substr(begin, pos - begin);
        // The closing bracket is consumed but not returned. With "5)" the number stops at the
        // bracket, and the Word that follows returns an empty text, which the caller takes as no
        // unit given.
        if (pos < text.size() && text[pos] == ')')
            ++pos;
        return word;
    }
    // A number, separators (blanks, "=", brackets) skipped; false when none follows.
    bool Number(double& value)
    {
        while (pos < text.size() && (std::isspace(static_cast<unsigned char>(text[pos])) ||
                                     text[pos] == '=' || text[pos] == '(' || text[pos] == ')'))
            ++pos;
        const char* begin = text.c_str() + pos;
        char* end = nullptr;
        // Without a number strtod returns 0, so value becomes 0 even when the result is false; a
        // default held in it does not survive.
        value = std::strtod(begin, &end);
        if (end == begin)
            return false;
        pos += static_cast<std::size_t>(end - begin);
        // A word that only begins as a number ("0,3", "1.5m3/s") would be read up to its first
        // other character.
        if (!DescriptionNumberEnds(end))
        {
            std::size_t last = pos;
            while (last < text.size() && !std::isspace(static_cast<unsigned char>(text[last])))
                ++last;
            // Takes the word from the start of the number, so "0,3" is reported whole although
            // value holds 0 and the position stands at the comma. Number does not empty this text
            // itself, so callers clear it before each read they want to judge.
            bad = std::string(begin, text.c_str() + last);
        }
        return true;
    }
    // The word of the last Number that goes on after the number; empty when none did.
    std::string bad;
};
} // namespace

AL_class::AL_class() = default;
AL_class::~AL_class() = default;
AL_class::AL_class(AL_class&&) noexcept = default;
AL_class& AL_class::operator=(AL_class&&) noexcept = default;

// Callers count on this not returning: the date search in OpenInput, for one, has no other way out
// when the records run out.
void AL_class::Fatal(int code, const std::string& message) const
{
    Fail(ctx_.log, code, message);
}

void AL_class::SetBasics(const AbstractionContext& context)
{
    ctx_ = context;
}

// Uses the same area, area factor and step length as MmToM3s, so that the two stay inverse to each
// other. A change to one needs the same change in the other.
double AL_class::M3sToMm(double x) const
{
    return M3sToMmPerStep(x, ctx_.area / ctx_.areaFactor, ctx_.dtMinutes);
}

double AL_class::MmToM3s(double x) const
{
    return MmPerStepToM3s(x, ctx_.area / ctx_.areaFactor, ctx_.dtMinutes);
}

// Reads the entry strictly from left to right: number, mode, then the fields of that mode. The
// labels before each "=" are skipped and not compared, so the order of the fields decides their
// meaning.
void AL_class::ReadAbstractionParams(const std::string& text, std::size_t& pos,
                                     const ModelDate& start)
{
    Cursor c{text, pos, {}};
    c.Behind("AL");
    double number = 0;
    c.bad.clear();
    c.Number(number);
    number_ = static_cast<int>(number);
    if (!c.bad.empty())
        Fatal(errc::ControlFileEntry, "error in control file, [routing_model], an abstraction "
                                      "(\"AL\"): the word \"" +
                                          c.bad + "\" after AL is no abstraction number");
    CheckValue(ctx_.log,
               "[routing_model], abstraction " + std::to_string(number_) + " (\"AL " +
                   std::to_string(number_) + "\")",
               ValueRangeOf("[routing_model]", "AL line, word 2"), number);
    c.Behind("=");
    const std::string word = c.Word();
    const char* const words[] = {"intern",           "extern",
                                 "from_file",        "intern_with_rule",
                                 "extern_with_rule", "intern_with_rule_from_reservoir"};
    // The position in the list gives the mode, "intern" being 3 and "from_file" 5, so the order of
    // the words must match the mode constants. An unknown word leaves mode_ untouched, which the
    // test for 0 below reports.
    for (int m = 0; m < 6; ++m)
        if (word == words[m])
            mode_ = m + 3;
    if (mode_ == 0)
        Fatal(errc::AbstractionMode, "the modus \"" + word +
                                         "\" is not supported for abstraction " +
                                         std::to_string(number_));
    if (mode_ == kExtern || mode_ == kExternRule)
        outputFile_ = c.Word();
    if (mode_ == kFromFile)
    {
        // For "input_file = q.txt col = 2 out = a.txt" the reads give q.txt, column 2 and a.txt;
        // the names "col" and "out" are passed over on the way to the next "=".
        c.Behind("input_file");
        c.Behind("=");
        inputFile_ = c.Word();
        double column = 0;
        c.Behind("=");
        c.bad.clear();
        c.Number(column);
        if (!c.bad.empty())
            Fatal(errc::ControlFileEntry,
                  "error in control file, [routing_model], abstraction " + std::to_string(number_) +
                      ": the word \"" + c.bad +
                      "\" for the column of its input file is not a number");
        CheckValue(ctx_.log, "[routing_model], abstraction " + std::to_string(number_),
                   ValueRangeOf("[routing_model]", "AL line, the column after the input file"),
                   column);
        inputColumn_ = static_cast<int>(column);
        c.Behind("=");
        outputFile_ = c.Word();
    }
    if (mode_ == kIntern || mode_ == kExtern)
    {
        const std::string where = "[routing_model], abstraction " + std::to_string(number_) +
                                  " (\"AL " + std::to_string(number_) + "\")";
        // The three numbers in their order, each a whole word in its range (the share of the
        // excess is a fraction: 20 meant as percent would take it whole).
        const std::pair<double*, const char*> values[] = {{&minimumLeft_, "AL line, word 6"},
                                                          {&fraction_, "AL line, word 7"},
                                                          {&maximum_, "AL line, word 8"}};
        for (const auto& [value, at] : values)
        {
            const ValueRange& range = ValueRangeOf("[routing_model]", at);
            c.bad.clear();
            c.Number(*value);
            if (!c.bad.empty())
                Fatal(errc::ControlFileEntry,
                      "error in control file, " + where + ": the word \"" + c.bad + "\" for " +
                          range.range.name + " is not a number" +
                          (c.bad.find(',') != std::string::npos
                               ? " (the decimal separator is \".\")"
                               : " (write the number alone, the unit after the third number)"));
            CheckValue(ctx_.log, where, range, *value);
        }
        // The unit after the third number: m3/s, else mm per step. Another unit of a rate
        // ("l/s") would be read as mm per step without a word.
        const std::string unit = c.Word();
        if (unit.find("m^3/s") != std::string::npos || unit.find("m3/s") != std::string::npos ||
            unit.find("m3s") != std::string::npos)
        {
            // The amounts are kept in mm per step, the unit in which ComputeAbstraction compares
            // them with the flow. The fraction has no unit and stays as read.
            minimumLeft_ = M3sToMm(minimumLeft_);
            maximum_ = M3sToMm(maximum_);
        }
        else if (unit.find('/') != std::string::npos)
            Fatal(errc::ControlFileEntry,
                  "error in control file, " + where + ": the unit \"" + unit +
                      "\" after the largest abstraction is no unit of the abstraction (\"m3/s\"; "
                      "without it the values are mm per step)");
    }
    // The input is opened and searched before the header is written, so a bad column or a missing
    // start date ends the run before the output file is emptied.
    if (mode_ == kFromFile)
        OpenInput(start);
    if (WritesFile())
        WriteHeader();
}

void AL_class::OpenInput(const ModelDate& start)
{
    input_ = std::make_unique<TimeSeriesTable>();
    input_->Open(inputFile_, 0, kInputBufferBytes, ctx_.log);
    if (input_->Status() == TimeSeriesTable::kCannotOpen)
        Fatal(errc::AbstractionFileOpen,
              "error opening " + inputFile_ + " for abstraction " + std::to_string(number_));
    // Columns count from 0, so a file with 3 value columns accepts 0 to 2. FileAmount later uses
    // the column without another check.
    if (inputColumn_ < 0 || inputColumn_ >= input_->ValueColumns())
        Fatal(errc::AbstractionStartDate,
              "column " + std::to_string(inputColumn_) + " of " + inputFile_ + " for abstraction " +
                  std::to_string(number_) + " is not in the file (" +
                  std::to_string(input_->ValueColumns()) + " value columns, counted from 0)");
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    input_->MoveRecord(-1);
    // Ends with the record of the start date as the current one, which the first dated FileAmount
    // expects. The date begins as zeros, so a real start date makes the loop read at least one
    // record.
    while (year != start.year || month != start.month || day != start.day || hour != start.hour ||
           minute != start.minute)
    {
        if (!input_->Next())
            Fatal(errc::AbstractionStartDate, "starting date " +
                                                  calendar::DottedHourText(start, false, ", ") +
                                                  " in " + inputFile_ + " not found.");
        input_->GetDate(year, month, day, hour, minute);
        year = FullYear(year);
    }
}

// Needs the table to stand on the record of this step. A date with month below 1 marks an undated
// call: it reads the current value without comparing dates and leaves the record in place for the
// first dated step.
double AL_class::FileAmount(const ModelDate& date, double d)
{
    TimeSeriesTable& table = *input_;
    if (date.month >= 1)
    {
        if (table.Status() == TimeSeriesTable::kNoRecordLeft ||
            table.Status() == TimeSeriesTable::kFormatError)
            Fatal(errc::InflowFileEnd, "error reading from " + inputFile_ +
                                           " (or from its buffer) for abstraction " +
                                           std::to_string(number_) + "\nreached end of file!");
        int year = 0, month = 0, day = 0, hour = 0, minute = 0;
        table.GetDate(year, month, day, hour, minute);
        year = FullYear(year);
        if (year != date.year || month != date.month || day != date.day || hour != date.hour ||
            minute != date.minute)
            Fatal(errc::InflowFileDate,
                  "error comparing dates in " + inputFile_ + " for abstraction " +
                      std::to_string(number_) + ":\n     read: " +
                      calendar::RecordDateText({minute, hour, day, month, year}) +
                      ",\nshould be: " + calendar::RecordDateText(date) + ".\n");
    }
    const double value = table.GetValue(inputColumn_);
    // A missing value counts as no abstraction, so -9999 gives 0. The result is held to d, the
    // flow that earlier abstractions have left.
    const double amount = std::min(M3sToMm(value <= kMissingValue ? 0.0 : value), d);
    if (date.month >= 1)
        table.Next();
    return amount;
}

// K is the whole flow and T what has been taken from it so far, both in mm per step. T grows by
// the returned amount, so a later call with the same T sees less water left.
double AL_class::ComputeAbstraction(double** working, double& T, double K, const ModelDate& date)
{
    const double Q = K;
    const double d = Q - T;
    double amount = 0;
    if (mode_ == kIntern || mode_ == kExtern)
    {
        if (d >= minimumLeft_)
        {
            // The share is taken from the whole flow's excess, not from what is left. With Q 10, a
            // minimum of 3 and a fraction of 0.5 it is 3.5. If T is 2, 8 are left and 3.5 can go;
            // if T is 5, taking 3.5 would leave 1.5, so the amount is cut to 2 and the minimum of
            // 3 remains.
            amount = (Q - minimumLeft_) * fraction_;
            if (d - amount < minimumLeft_)
                amount = d - minimumLeft_;
        }
        amount = std::min(std::max(amount, 0.0), maximum_);
    }
    else if (mode_ == kFromFile)
        amount = FileAmount(date, d);
    else if (mode_ == kInternRule || mode_ == kExternRule)
        amount = std::min(RuleAmount(working, date, MmToM3s(Q)), d);
    T += amount;
    lastAmount_ = amount;
    return amount;
}

// Keeps the limits the same as volumes when the area changes: 4 mm on an area of 50 become 2 mm on
// 100. If either area is not positive the limits stay as they are, but the new area is still
// stored.
void AL_class::RescaleArea(double newArea)
{
    if (newArea > 0 && ctx_.area > 0)
    {
        minimumLeft_ *= ctx_.area / newArea;
        maximum_ *= ctx_.area / newArea;
    }
    ctx_.area = newArea;
}

std::string AL_class::HeaderLine() const
{
    std::string line = "YY\tMM\tDD\tHH";
    line += ctx_.dtMinutes > 0 && ctx_.dtMinutes < 60 ? "\tmm\tm^3/s" : "\tm^3/s";
    // Tracers are numbered from 1, and without a tracer table the line ends after the flow column.
    for (int k = 1; k <= ctx_.tracerCount && ctx_.tracers; ++k)
        line += "\t" + ctx_.tracers[k].shortName;
    return line;
}

void AL_class::WriteHeader()
{
    outputFile_ = SP_class::CompletePath(ctx_.outputDirectory, outputFile_);
    // The claim comes before the file is opened, because mode "w" empties it at once, and by then
    // another output or an input of the run under that path would be lost. The completed path
    // stays in outputFile_, so later flushes append to this same file.
    const std::string clash =
        fileuse::ClaimOutput(outputFile_, "the abstraction " + std::to_string(number_), this);
    if (!clash.empty())
        Fatal(fileuse::InputReader(outputFile_).empty() ? errc::OutputSameFile
                                                        : errc::OutputOverInput,
              clash);
    std::FILE* f = std::fopen(outputFile_.c_str(), "w");
    if (!f)
        Fatal(errc::AbstractionFileOpen,
              "error opening " + outputFile_ + " for abstraction " + std::to_string(number_));
    const std::string header = HeaderLine();
    std::fprintf(f, "%s\nabstraction_%d\n%s\n", header.c_str(), number_, header.c_str());
    std::fclose(f);
    // A row holds five date numbers (40 bytes) and the flow with its tracers at 8 bytes each: 64
    // bytes for two tracers. At least one row is allowed, however wide it is.
    const std::size_t perRow = static_cast<std::size_t>(ctx_.tracerCount + 1) * 8 + 40;
    capacity_ = std::max<std::size_t>(1, kBufferBytes / perRow);
    // The rows are made as the run fills them: a short run of many abstractions holds kilobytes,
    // not the whole buffer of each.
    rows_.assign(1, {});
    rowsInUse_ = 0;
}

// values must hold the flow at index 0 and the tracers at 1 to tracerCount. A full buffer is
// written out before the new row is stored.
void AL_class::StoreAbstractionRow(const ModelDate& date, const double* values)
{
    if (!WritesFile())
        return;
    if (rowsInUse_ >= capacity_)
    {
        FlushIfBuffered(1);
        rowsInUse_ = 0;
        completeRows_ = 0;
    }
    // Moves to the next slot and adds one if the buffer has not been that long before. Slots stay
    // after a flush and are used again, which works because each field is overwritten below.
    for (++rowsInUse_; rows_.size() <= rowsInUse_;)
        rows_.emplace_back(static_cast<std::size_t>(ctx_.tracerCount) + 6, 0.0);
    std::vector<double>& r = rows_[rowsInUse_];
    r[0] = static_cast<double>(date.year);
    r[1] = static_cast<double>(date.month);
    r[2] = static_cast<double>(date.day);
    r[3] = static_cast<double>(date.hour);
    r[4] = ctx_.dtMinutes < 60 ? static_cast<double>(date.minute) : 0.0;
    for (int t = 0; t <= ctx_.tracerCount; ++t)
        r[static_cast<std::size_t>(5 + t)] = values[t];
}

// Drops the rows stored after the completeRows_ mark and writes the rest. With the mark at 0
// nothing is left, and the flush returns without opening the file.
void AL_class::WriteCompleteRows()
{
    rowsInUse_ = std::min(rowsInUse_, completeRows_);
    FlushIfBuffered(1);
    completeRows_ = 0;
}

void AL_class::FlushIfBuffered(int flag)
{
    // An empty buffer must stop here, as the failure message further down reads row 1.
    if (!WritesFile() || flag <= 0 || rowsInUse_ == 0)
        return;
    InterruptScope quiet(ArmInterruptHandler);
    if (ctx_.log)
        *ctx_.log << "flushing to disk: " << outputFile_ << " (" << static_cast<long>(kBufferBytes)
                  << " buffersize)" << kEndEntry;
    LineAppend file(outputFile_);
    std::FILE* f = file.File();
    if (!f)
        Fatal(errc::AbstractionFileAppend, "error opening abstraction file " + outputFile_);
    const bool minutes = ctx_.dtMinutes < 60;
    for (std::size_t i = 1; i <= rowsInUse_; ++i)
    {
        const std::vector<double>& r = rows_[i];
        std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]);
        if (minutes)
            std::fprintf(f, "\t%2.0lf", r[4]);
        for (int t = 0; t <= ctx_.tracerCount; ++t)
            std::fprintf(f, "\t%lg", r[static_cast<std::size_t>(5 + t)]);
        std::fputc('\n', f);
    }
    if (!file.Close())
    {
        // The first row that is not in the file.
        const std::string step = RowDateText(rows_[1]);
        Fatal(errc::WriteFailed, file.FailureText("the abstraction file", "the step of " + step));
    }
    // The rows are given up only after Close has reported success; until then they are still there
    // to name the first step that failed.
    rowsInUse_ = 0;
    completeRows_ = 0;
}
