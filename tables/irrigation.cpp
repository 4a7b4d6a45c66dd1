// The irrigation table, its schedules in words and the check of the grid "irrigation_codes".
#include "tables/irrigation.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/model/modelobject.h"
#include "tables/parameter_range.h"
#include "tables/soil_codegrid.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace
{
const char* const kRuleHelp =
    "there are 4 possible ways to define irrigation rules:\ntwo schedule variants:\n1.: "
    "\"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n2.: \"starting from "
    "MM DD with XX mm AA times every ZZ days\"\n where MM and DD are Month and day, XX is the "
    "first irrigation amount \n per irrigation event in mm/day, ZZ is the time step (e.g. every "
    "4 days..),\n YY is the last irrigation amount in mm/day (it is linearly interpolated)\n and "
    "AA is a repeat counter (only in the secound format).\n The model recognises both formats "
    "by the different formats by analysing the\n key-words \"starting from\", \"to\" and "
    "\"times\"\n note: there may be defined multiple irrigation schemes in one row,\n but they "
    "have to be of the same type (1. or 2.) \n and they have to be seperated by a semicolon "
    "(;)\n 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation "
    "must be provided\n 4.: irrigation control by demand (2): ratio between ETR and ETP for "
    "irrigation start must be provided\n";

// Scans format at offset of text; false when the offset lies beyond the text or the items do
// not all convert.
template <class... T>
bool ScanAt(const std::string& text, std::size_t offset, const char* format, int items,
            T*... targets)
{
    if (offset > text.size())
        return false;
    return std::sscanf(text.c_str() + offset, format, targets...) == items;
}

// A number as a message shows it ("0.5").
std::string ShortNumber(double v)
{
    std::ostringstream out;
    out << v;
    return out.str();
}

// A month limited to 1..12 and a day to 1..the month's length.
void LimitDate(int& month, int& day, const std::array<int, 13>& monthDays)
{
    month = month < 1 ? 1 : (month > 12 ? 12 : month);
    const int length = monthDays[static_cast<std::size_t>(month)];
    day = day < 1 ? 1 : (day > length ? length : day);
}

// Day of the year of a date, with the month table's lengths.
int DayOfYear(int month, int day, const std::array<int, 13>& monthDays)
{
    return calendar::DayOfYear(month, day, monthDays.data());
}

// One word of at most 2400 characters after blanks; false at the end of the file.
bool ReadWord(std::FILE* stream, std::string& word)
{
    word.clear();
    int c;
    do
        c = std::getc(stream);
    while (c != EOF && std::isspace(c));
    for (; c != EOF && !std::isspace(c); c = std::getc(stream))
        if (word.size() < modelobject::kMaxLineLength)
            word.push_back(static_cast<char>(c));
    if (c != EOF)
        std::ungetc(c, stream);
    return !word.empty();
}
} // namespace

void ReportIrrigationRuleError(DiagnosticsLog* log, int position)
{
    Fail(log, errc::IrrigationEntryUnreadable,
         "irrigation description for irrigation type " + std::to_string(position) + " is wrong " +
             kRuleHelp);
}

namespace
{
// One schedule of a rule text: start date and first amount; form A ("to") with end date and
// last amount, else a repeat count; the interval in days.
struct IrrigationSchedule
{
    int m1 = 0, d1 = 0, m2 = 0, d2 = 0;
    double first = 0, last = 0;
    int interval = 0;
    int count = 0;
    bool formA = false;
};

// Reads the schedule that text begins with ("starting from ..."); text is consumed up to its
// "every" part. A schedule that cannot be read fails with code 29 (ReportIrrigationRuleError).
IrrigationSchedule ReadSchedule(DiagnosticsLog* log, int position, std::string& text,
                                const std::array<int, 13>& monthDays)
{
    auto ruleError = [&]() { ReportIrrigationRuleError(log, position); };
    const std::size_t startLength = std::string("starting from").size();
    IrrigationSchedule r;
    if (text.find("to") == std::string::npos && text.find("times") == std::string::npos)
        ruleError();
    if (!ScanAt(text, startLength, "%d%d", 2, &r.m1, &r.d1))
        ruleError();
    LimitDate(r.m1, r.d1, monthDays);
    std::size_t at = text.find("with");
    if (at == std::string::npos)
        ruleError();
    text.erase(0, at);
    if (!ScanAt(text, 4, "%lf", 1, &r.first))
        ruleError();
    r.last = r.first;
    if ((at = text.find("to")) != std::string::npos)
    {
        r.formA = true;
        text.erase(0, at);
        if (!ScanAt(text, 2, "%d%d", 2, &r.m2, &r.d2))
            ruleError();
        LimitDate(r.m2, r.d2, monthDays);
        if ((at = text.find("with")) == std::string::npos)
            ruleError();
        text.erase(0, at);
        if (!ScanAt(text, 4, "%lf", 1, &r.last))
            ruleError();
    }
    else if ((at = text.find("times")) != std::string::npos)
    {
        if ((at = text.find("mm")) == std::string::npos)
            ruleError();
        text.erase(0, at);
        if (!ScanAt(text, 3, "%d", 1, &r.count))
            ruleError();
    }
    else
    {
        if (log)
            *log << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n"
                 << kEndEntry;
        ruleError();
    }
    if ((at = text.find("every")) == std::string::npos)
        ruleError();
    text.erase(0, at);
    if (!ScanAt(text, 6, "%d", 1, &r.interval))
        ruleError();
    // A schedule that never ends or makes no event.
    if (r.interval < 1 || (!r.formA && r.count < 1))
        ruleError();
    return r;
}

// Appends the events of one schedule to entry (n: the last event so far, updated).
void AddScheduleEvents(const IrrigationSchedule& r, const std::array<int, 13>& monthDays,
                       IrrigationEntry& entry, int& n)
{
    // Events every interval days from the start date; a day beyond its month carries over into
    // the following months (December is followed by January).
    const int firstIndex = n + 1;
    int month = r.m1;
    int day = r.d1;
    auto add = [&]()
    {
        ++n;
        entry.month.push_back(month);
        entry.day.push_back(day);
        entry.amount.push_back(0);
    };
    auto advance = [&]()
    {
        day += r.interval;
        while (day > monthDays[static_cast<std::size_t>(month)])
        {
            day -= monthDays[static_cast<std::size_t>(month)];
            month = month % 12 + 1;
        }
    };
    add();
    if (r.formA)
    {
        // Days from the start to the end date, forward over a year end; a start in the end
        // month after the end day makes the start the only event.
        int span = DayOfYear(r.m2, r.d2, monthDays) - DayOfYear(r.m1, r.d1, monthDays);
        if (span < 0)
            span = r.m1 == r.m2 ? -1 : span + DayOfYear(12, monthDays[12], monthDays);
        for (int offset = r.interval; offset <= span; offset += r.interval)
        {
            advance();
            add();
        }
    }
    else
        for (int k = 1; k < r.count; ++k)
        {
            advance();
            add();
        }

    // The first event gets the first amount, the last the last amount, the others the amount
    // interpolated linearly by their index.
    const int lastIndex = n;
    for (int i = firstIndex; i <= lastIndex; ++i)
    {
        double a;
        if (i == lastIndex)
            a = r.last;
        else if (i == firstIndex)
            a = r.first;
        else
            a = static_cast<double>(lastIndex - i) / (lastIndex - firstIndex) * r.first +
                static_cast<double>(i - firstIndex) / (lastIndex - firstIndex) * r.last;
        entry.amount[static_cast<std::size_t>(i)] = a;
    }
}
} // namespace

void ParseIrrigationRules(DiagnosticsLog* log, int position, const std::string& rules,
                          const std::array<int, 13>& monthDays, IrrigationEntry& entry)
{
    const std::string start = "starting from";
    std::string text = rules;
    if (text.find(start) == std::string::npos)
        ReportIrrigationRuleError(log, position);
    int n = entry.tabcnt;
    entry.month.resize(static_cast<std::size_t>(n) + 1);
    entry.day.resize(static_cast<std::size_t>(n) + 1);
    entry.amount.resize(static_cast<std::size_t>(n) + 1);
    for (std::size_t pos = text.find(start); pos != std::string::npos; pos = text.find(start))
    {
        text.erase(0, pos);
        const IrrigationSchedule schedule = ReadSchedule(log, position, text, monthDays);
        AddScheduleEvents(schedule, monthDays, entry, n);
        entry.tabcnt = n;
    }
}

namespace
{
// Where a word of the table stands in the control file's copy: its line (from 1), the line's
// text and the word's number on the line (its column, from 1).
struct WordPlace
{
    long line = 0;
    int column = 0;
    std::string text;
};

// The place of the word that ends just before byte end of stream. The stream's position is kept.
WordPlace PlaceOfWord(std::FILE* stream, long end)
{
    WordPlace w;
    const ControlFileScanner::Place p = ControlFileScanner::PlaceOf(stream, end > 0 ? end - 1 : 0);
    w.line = p.line;
    w.text = p.text;
    const long kept = std::ftell(stream);
    long start = end;
    for (; start > 0; --start)
    {
        std::fseek(stream, start - 1, SEEK_SET);
        if (std::getc(stream) == '\n')
            break;
    }
    std::fseek(stream, start, SEEK_SET);
    bool inWord = false;
    for (long at = start; at < end; ++at)
    {
        const int c = std::getc(stream);
        const bool blank = c == EOF || std::isspace(c);
        if (!blank && !inWord)
            ++w.column;
        inWord = !blank;
    }
    std::fseek(stream, kept, SEEK_SET);
    return w;
}

// ", line L "text", column C": the place of the word ending at byte end.
std::string WordAt(std::FILE* stream, long end)
{
    const WordPlace w = PlaceOfWord(stream, end);
    return ", line " + std::to_string(w.line) + " \"" + w.text + "\", column " +
           std::to_string(w.column);
}

// The longest each month can be (February of a leap year): a listed event on a later day
// would never take place.
constexpr std::array<int, 13> kLongestMonth = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// An irrigation amount is water added to a cell, never taken from it.
const ParameterRange& kAmount =
    ValueRangeOf("[irrigation_table]", "type line, amounts (methods 1, 2)").range;
// The ratio of real to potential evapotranspiration below which method 4 irrigates: a
// fraction.
const ParameterRange& kMinRatio =
    ValueRangeOf("[irrigation_table]", "type line, word 5 (method 4)").range;

// Reads the types of "[irrigation_table]" word by word from the control file, one type at a
// time, and checks each value where it is read, so that a failure names its line and column.
class IrrigationTableReader
{
  public:
    IrrigationTableReader(DiagnosticsLog* log, std::FILE* stream,
                          const std::array<int, 13>& monthDays, IrrigationTable& table)
        : log_(log), stream_(stream), monthDays_(monthDays), table_(table)
    {
    }

    // The irrigation switch of "[irrigation]".
    void ReadSwitch()
    {
        if (!stream_ || !Number(table_.irrigationSwitch))
            Fail(log_, errc::ControlFileEntry,
                 "error in control file, [irrigation]; irrigation switch not found!" + Bad());
        // Any other value than 0 reads the table; the sub-model runs only with one above 0.
        CheckValue(log_, "[irrigation]" + WordAt(stream_, std::ftell(stream_)),
                   ValueRangeOf("[irrigation]", "line 1"), table_.irrigationSwitch);
    }

    // The count of "[irrigation_table]"; entry 0 holds it as its code.
    void ReadCount()
    {
        if (!Number(count_))
            Fail(log_, errc::ControlFileEntry,
                 "error in control file, [irrigation_table]; number of irrigation types not "
                 "found!" +
                     Bad());
        if (count_ < 0)
            Fail(log_, errc::IrrigationEntryUnreadable,
                 "[irrigation_table]" + WordAt(stream_, std::ftell(stream_)) +
                     ": the number of irrigation types " + std::to_string(count_) + " is below 0" +
                     Outside("line 1", count_));
        counted_ =
            "[irrigation_table] counts " + std::to_string(count_) + " irrigation types, but ";
        table_.entries.emplace_back();
        table_.entries[0].code = count_;
    }

    int Count() const { return count_; }

    // The type at table position position: its header, its values and its events.
    void ReadType(int position)
    {
        position_ = position;
        table_.entries.emplace_back();
        IrrigationEntry& e = table_.entries.back();
        e.code = position;
        ReadHeader(e);
        if (e.method == 4)
        {
            if (!Number(e.minRatioETRtoETP))
                FailType(": min(ETR/ETP) could not be read correctly\n");
            CheckParameterRange(log_, where_ + WordAt(stream_, std::ftell(stream_)), kMinRatio,
                                e.minRatioETRtoETP);
            e.psi_dry = 20;
            e.psi_wet = 3.45;
        }
        else if (!Number(e.psi_dry) || !Number(e.psi_wet))
            FailType(": psi_dry or psi_wet could not be read correctly\n");
        const long valuesEnd = std::ftell(stream_);
        if (e.method == 3)
            CheckSuctions(e, valuesEnd);
        else if (e.method == 1 || e.method == 2)
        {
            // Read but not used by these methods; still suctions, at least 0.
            const std::string m = " (method " + std::to_string(e.method) + ")";
            const std::string place = where_ + WordAt(stream_, valuesEnd);
            CheckValue(log_, place, ValueRangeOf("[irrigation_table]", "type line, word 5" + m),
                       e.psi_dry);
            CheckValue(log_, place, ValueRangeOf("[irrigation_table]", "type line, word 6" + m),
                       e.psi_wet);
        }
        if (e.method == 1)
            ReadListedEvents(e);
        else if (e.method == 2)
            ReadRules(e, valuesEnd);
    }

    // A type code given twice: the grid check would give its cells the later type.
    void CheckCodesOnce() const
    {
        for (int j = 2; j <= count_; ++j)
            for (int k = 1; k < j; ++k)
            {
                const IrrigationEntry& a = table_.entries[static_cast<std::size_t>(k)];
                const IrrigationEntry& b = table_.entries[static_cast<std::size_t>(j)];
                if (a.code == b.code)
                    Fail(log_, errc::IrrigationEntryUnreadable,
                         "[irrigation_table]: the irrigation type code " + std::to_string(b.code) +
                             " is given twice, by entry " + std::to_string(k) + " (" + a.name +
                             ") and entry " + std::to_string(j) + " (" + b.name + ")");
            }
    }

    // A line after the counted types, before the next section: a type the count leaves out
    // (its cells would then miss the table).
    void CheckNothingAfter()
    {
        // The rules of a last type of method 2 end with its line; any other type's line ends
        // after its last value.
        if (table_.entries.back().method != 2)
        {
            int c;
            while ((c = std::getc(stream_)) != EOF && c != '\n')
            {
            }
        }
        if (ReadWord(stream_, word_) && word_[0] != '[')
            Fail(log_, errc::IrrigationEntryUnreadable,
                 counted_ + "the line \"" + PlaceOfWord(stream_, std::ftell(stream_)).text +
                     "\" follows the last of them: raise the count to include it, or remove "
                     "the line");
    }

  private:
    template <class T> bool Number(T& value) { return ReadNumberWord(stream_, value, word_); }

    // The range of where that value lies outside, for the messages of the checks that keep
    // their own code: " (<name> = <value> is outside its range <range>)".
    static std::string Outside(const std::string& where, double value)
    {
        const ValueRange& e = ValueRangeOf("[irrigation_table]", where);
        return " (" + std::string(e.range.name) + " = " + ShortNumber(value) +
               " is outside its range " + e.range.Text() + ")";
    }

    // The place of the last word read when it is no number, for the failure messages.
    std::string Bad() const
    {
        return word_.empty() ? std::string() : ControlFileScanner::BadNumberAt(stream_, word_);
    }

    // A type that begins within a line follows a row that holds a value too many or too few;
    // the type's own items are then read from the wrong words.
    std::string Beginning() const
    {
        const WordPlace w = PlaceOfWord(stream_, codeEnd_);
        if (position_ == 1 || w.column <= 1)
            return std::string();
        const IrrigationEntry& before = table_.entries[static_cast<std::size_t>(position_ - 1)];
        return " (type " + std::to_string(position_) + " begins in column " +
               std::to_string(w.column) + " of line " + std::to_string(w.line) + " \"" + w.text +
               "\", after the values of type " + std::to_string(position_ - 1) + " (" +
               before.name + "): does that row hold a value too many or too few?)";
    }

    [[noreturn]] void FailType(const std::string& what) const
    {
        Fail(log_, errc::IrrigationEntryUnreadable,
             "for irrigation code " + std::to_string(position_) + what + Bad() + Beginning());
    }

    // Code, name, method and origin; a type that irrigates needs a code that cells can have
    // and a source of water.
    void ReadHeader(IrrigationEntry& e)
    {
        const bool codeRead = Number(e.code);
        codeEnd_ = std::ftell(stream_);
        // The next section, or the file's end, where a type belongs: the count is larger than
        // the list.
        if (!codeRead && (word_.empty() || word_[0] == '['))
            Fail(log_, errc::IrrigationEntryUnreadable,
                 counted_ + "its list ends after " + std::to_string(position_ - 1) +
                     (word_.empty()
                          ? std::string(", at the end of the control file")
                          : ", at the line \"" + PlaceOfWord(stream_, codeEnd_).text + "\"") +
                     ": set the count to the number of types");
        if (!codeRead || !ReadWord(stream_, e.name) || !Number(e.method))
            FailType(": code, name, method, or origin could not be read correctly\n");
        const long methodEnd = std::ftell(stream_);
        if (!Number(e.origin))
            FailType(": code, name, method, or origin could not be read correctly\n");
        const long originEnd = std::ftell(stream_);
        where_ =
            "[irrigation_table], irrigation type " + std::to_string(e.code) + " (" + e.name + ")";
        // Another method would be read as a type whose cells are never irrigated.
        if (e.method < 0 || e.method > 4)
            Fail(log_, errc::IrrigationEntryUnreadable,
                 where_ + WordAt(stream_, methodEnd) + ": the method " + std::to_string(e.method) +
                     " is no irrigation method: it must be 1 (dated events), 2 (rules in words), "
                     "3 (by suction) or 4 (by the ratio of real to potential "
                     "evapotranspiration), or 0 for a type that is not irrigated" +
                     Outside("type line, word 3 (every method)", e.method));
        if (e.method == 0)
            return;
        // Cells of 0 and below in "irrigation_codes" are not irrigated, and water comes from
        // the groundwater or the rivers: any other origin would add water that no store gives.
        if (e.code <= 0)
            Fail(log_, errc::IrrigationEntryUnreadable,
                 where_ + WordAt(stream_, codeEnd_) + ": the code " + std::to_string(e.code) +
                     " irrigates no cell (cells of irrigation_codes of 0 and below are not "
                     "irrigated): the code must be above 0" +
                     Outside("type line, word 1 (every method)", e.code));
        if (e.origin != 1 && e.origin != 2)
            Fail(log_, errc::IrrigationEntryUnreadable,
                 where_ + WordAt(stream_, originEnd) + ": the origin " + std::to_string(e.origin) +
                     " is no source of water: it must be 1 (groundwater) or 2 (surface water)" +
                     Outside("type line, word 4 (every method)", e.origin));
    }

    // Method 1: tabcnt events of month, day and amount.
    void ReadListedEvents(IrrigationEntry& e)
    {
        if (!Number(e.tabcnt))
            FailType(": tabcnt could not be read correctly\n");
        if (e.tabcnt < 0)
            Fail(log_, errc::IrrigationEntryUnreadable,
                 where_ + WordAt(stream_, std::ftell(stream_)) + ": the number of events " +
                     std::to_string(e.tabcnt) + " is below 0" +
                     Outside("type line, word 7 (method 1)", e.tabcnt));
        e.month.assign(1, 0);
        e.day.assign(1, 0);
        e.amount.assign(1, 0);
        for (int k = 1; k <= e.tabcnt; ++k)
        {
            long month = 0, day = 0;
            double amount = 0;
            const std::string k_ = std::to_string(k);
            const bool monthRead = Number(month);
            const long monthEnd = std::ftell(stream_);
            if (!monthRead || !Number(day) || !Number(amount))
                Fail(log_, errc::IrrigationEntryUnreadable,
                     "for irrigation code " + std::to_string(position_) + " month[" + k_ +
                         "] or day[" + k_ + "] or amount[" + k_ + "] could not be read\n" + Bad() +
                         Beginning());
            const std::string event = where_ + ", event " + k_;
            const std::string date =
                "month " + std::to_string(month) + ", day " + std::to_string(day);
            // Events are found by their date: a date no year has never comes, and of two
            // events on one date only the first would be used.
            if (month < 1 || month > 12 || day < 1 ||
                day > kLongestMonth[static_cast<std::size_t>(month)])
                Fail(log_, errc::IrrigationEntryUnreadable,
                     event + WordAt(stream_, monthEnd) + ": " + date +
                         " is no date of a year (month 1 to 12, day 1 to the month's length)");
            for (int j = 1; j < k; ++j)
                if (e.month[static_cast<std::size_t>(j)] == month &&
                    e.day[static_cast<std::size_t>(j)] == day)
                    Fail(log_, errc::IrrigationEntryUnreadable,
                         event + WordAt(stream_, monthEnd) + ": " + date +
                             " is the date of event " + std::to_string(j) +
                             " already: only the first would be used");
            CheckParameterRange(log_, event + WordAt(stream_, std::ftell(stream_)), kAmount,
                                amount);
            e.month.push_back(month);
            e.day.push_back(day);
            e.amount.push_back(amount);
        }
    }

    // Method 3 irrigates when the root zone dries to the water content at psi_dry and fills it
    // up to the content at psi_wet: both suctions at least 0, and irrigation starts at the
    // drier (larger) one, else it would fill the soil "up" to less water than it holds (down
    // to -0.68 mm a day).
    void CheckSuctions(const IrrigationEntry& e, long valuesEnd) const
    {
        const std::string place = where_ + WordAt(stream_, valuesEnd);
        CheckValue(log_, place, ValueRangeOf("[irrigation_table]", "type line, word 5 (method 3)"),
                   e.psi_dry);
        ValueRange wet = ValueRangeOf("[irrigation_table]", "type line, word 6 (method 3)");
        wet.range.high = e.psi_dry;
        wet.range.highIncluded = true;
        CheckValue(log_, place + " (psi_dry " + ShortNumber(e.psi_dry) + ")", wet, e.psi_wet);
    }

    // The months of method 2's schedules (the word after "from" and after "to") lie in 1..12:
    // month 13 was taken as December and irrigated from January on. A schedule whose end date
    // comes before its start date runs over the year end; that is possible (winter watering),
    // but it is what start and end swapped give ("from 08 31 ... to 06 01" irrigates nothing in
    // a summer), so a WARNING names it.
    void CheckRuleMonths(const std::string& rules, const WordPlace& line) const
    {
        const ValueRange& months =
            ValueRangeOf("[irrigation_table]", "type line, months of the rules (method 2)");
        const std::string place =
            where_ + ", line " + std::to_string(line.line) + " \"" + line.text + "\"";
        for (std::size_t begin = 0; begin <= rules.size();)
        {
            const std::size_t end = std::min(rules.find(';', begin), rules.size());
            const std::string schedule = rules.substr(begin, end - begin);
            begin = end + 1;
            double date[2][2] = {{0, 0}, {0, 0}}; // month and day after "from" and "to"
            bool given[2] = {false, false};
            std::size_t at = 0;
            for (std::string word = NextWord(schedule, at); !word.empty();
                 word = NextWord(schedule, at))
            {
                if (word != "from" && word != "to")
                    continue;
                const int k = word == "to";
                given[k] = ParseWholeNumber(NextWord(schedule, at), date[k][0]) &&
                           ParseWholeNumber(NextWord(schedule, at), date[k][1]);
                if (given[k])
                    CheckValue(log_, place + ", the month after \"" + word + "\"", months,
                               date[k][0]);
            }
            if (log_ && given[0] && given[1] &&
                (date[1][0] < date[0][0] || (date[1][0] == date[0][0] && date[1][1] < date[0][1])))
                *log_ << "WARNING: " << place << ": the schedule \""
                      << schedule.substr(schedule.find_first_not_of(" \t"))
                      << "\" ends before it starts in the year: it runs from month "
                      << ShortNumber(date[0][0]) << ", day " << ShortNumber(date[0][1])
                      << " over the year end to month " << ShortNumber(date[1][0]) << ", day "
                      << ShortNumber(date[1][1]) << " (are start and end swapped?)" << kEndEntry;
        }
    }

    // Method 2: the rules are the rest of the line that holds psi_wet (ending at valuesEnd).
    void ReadRules(IrrigationEntry& e, long valuesEnd)
    {
        std::string rules;
        int c;
        while ((c = std::getc(stream_)) != EOF && c != '\n')
            if (rules.size() < modelobject::kMaxLineLength)
                rules.push_back(static_cast<char>(c));
        const WordPlace line = PlaceOfWord(stream_, valuesEnd);
        CheckRuleWords(rules, line);
        CheckRuleMonths(rules, line);
        ParseIrrigationRules(log_, position_, rules, monthDays_, e);
        for (int k = 1; k <= e.tabcnt; ++k)
        {
            const auto i = static_cast<std::size_t>(k);
            CheckParameterRange(log_,
                                where_ + ", line " + std::to_string(line.line) + " \"" + line.text +
                                    "\", event " + std::to_string(k) + " of its rules (month " +
                                    std::to_string(e.month[i]) + ", day " +
                                    std::to_string(e.day[i]) + ")",
                                kAmount, e.amount[i]);
        }
    }

    // The rules are read by their words: a misspelt one ("strating from" of a second
    // schedule) would leave its schedule out without a word. Every word must be one of the
    // rules' words or a number (an amount may carry its "mm"), and every schedule (the rules
    // between two ";") must begin with "starting from".
    void CheckRuleWords(const std::string& rules, const WordPlace& line) const
    {
        static const char* const kWords[] = {"starting", "from",  "with", "mm",  "to",
                                             "times",    "every", "day",  "days"};
        const std::size_t first = rules.find_first_not_of(" \t\r");
        const std::size_t last = rules.find_last_not_of(" \t\r");
        const std::string place =
            where_ + ", line " + std::to_string(line.line) + " \"" + line.text +
            "\", the rules \"" +
            (first == std::string::npos ? std::string() : rules.substr(first, last - first + 1)) +
            "\": ";
        std::string text = rules;
        std::replace(text.begin(), text.end(), ';', ' ');
        std::size_t at = 0;
        for (std::string word = NextWord(text, at); !word.empty(); word = NextWord(text, at))
        {
            double number = 0;
            const bool mm = word.size() > 2 && word.compare(word.size() - 2, 2, "mm") == 0;
            const bool known =
                ParseWholeNumber(mm ? word.substr(0, word.size() - 2) : word, number) ||
                std::any_of(std::begin(kWords), std::end(kWords),
                            [&](const char* w) { return word == w; });
            if (!known)
                Fail(log_, errc::UnknownKey,
                     place + "\"" + word +
                         "\" is no word of a schedule (its words: starting from, with, mm, to, "
                         "times, every, day, days, and numbers)");
        }
        for (std::size_t begin = 0; begin <= rules.size();)
        {
            const std::size_t end = std::min(rules.find(';', begin), rules.size());
            const std::string schedule = rules.substr(begin, end - begin);
            at = 0;
            const std::string head = NextWord(schedule, at);
            if (!head.empty() && (head != "starting" || NextWord(schedule, at) != "from"))
                Fail(log_, errc::IrrigationEntryUnreadable,
                     place + "the schedule \"" + schedule.substr(schedule.find(head)) +
                         "\" does not begin with \"starting from\"");
            begin = end + 1;
        }
    }

    DiagnosticsLog* log_;
    std::FILE* stream_;
    const std::array<int, 13>& monthDays_;
    IrrigationTable& table_;
    std::string word_;    // the last word read
    int count_ = 0;       // the types the table counts
    std::string counted_; // "[irrigation_table] counts n irrigation types, but "
    int position_ = 0;    // the type being read
    long codeEnd_ = 0;    // the byte after its code
    std::string where_;   // "[irrigation_table], irrigation type code (name)"
};
} // namespace

IrrigationTable ReadIrrigationTable(modelobject& config, std::FILE* stream,
                                    const std::array<int, 13>& monthDays)
{
    IrrigationTable table;
    IrrigationTableReader reader(config.Log(), stream, monthDays, table);
    config.FindSection("[irrigation]", true);
    reader.ReadSwitch();
    if (table.irrigationSwitch == 0)
        return table;
    config.FindSection("[irrigation_table]", true);
    reader.ReadCount();
    for (int position = 1; position <= reader.Count(); ++position)
        reader.ReadType(position);
    reader.CheckCodesOnce();
    reader.CheckNothingAfter();
    return table;
}

void CheckIrrigationGrid(modelobject& config, int entry, const std::vector<IrrigationEntry>& table)
{
    std::vector<int> codes(table.size(), 0);
    for (std::size_t i = 1; i < table.size(); ++i)
        codes[i] = table[i].code;
    CodeGridCheck check;
    check.checkingText = "1.: checking codes in irrigation grid";
    check.replacingText = "2.:replacing codes in irrigation grid ";
    check.missingBefore = "irrigation type ";
    check.missingAfter = ")\nis not present in the irrigation table in the control file \n";
    check.missingCode = errc::IrrigationCodeMissing;
    check.onlyPositive = true;
    CheckAndReplaceCodes(config, entry, codes, check);
}
