// SP_class: construction, the description entry, the reservoir file with its row buffer, and the
// registration in the channel routing's directories.

#include "routing/reservoirs/reservoir.h"

#include "config/tracer.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/process/interrupt.h"
#include "routing/channel/routdesc.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace
{
// Bounds both the file word taken from the entry and the path CompletePath joins from it.
constexpr std::size_t kMaxName = 2400;
// Values of a row after the date: W, A, V and nine balance terms in three units.
constexpr int kRowValues = 30;

// The order of these 30 names is the order in which StoreReservoirRow fills a row behind the date:
// W, A, V, then each balance term in m3, mm and m3/s. A new term needs its place in both, and
// kRowValues raised by three.
const char* const kColumns =
    "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]"
    "\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]"
    "\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]"
    "\tErr[mm]\tErr[m3s]";

// Position behind the first "=" after the first occurrence of key at or after pos; npos when
// either is missing.
std::size_t ValueAfter(const std::string& text, const std::string& key, std::size_t pos)
{
    const std::size_t hit = text.find(key, pos);
    if (hit == std::string::npos)
        return hit;
    // The search for "=" starts behind the key. The position returned may equal the text's length,
    // where a number read finds nothing.
    const std::size_t eq = text.find('=', hit + key.size());
    return eq == std::string::npos ? eq : eq + 1;
}

// The first word before an "=" in the reservoir's entry (from pos to the description's next item)
// that begins with a letter and is none of its keys; empty when there is none. Its other words
// before an "=" are the numbers of the items that follow ("OL 1 =").
std::string UnknownEntryKey(const std::string& text, std::size_t pos)
{
    // These are the keys ReadReservoirParams looks for. One added there must be added here too, or
    // an entry using it ends the set-up as an unknown key.
    static const char* const kKeys[] = {"file", "V0", "C0", "dTmin", "UseRunningAvg"};
    // The entry ends at the nearest marker of a following item. A marker that is not found gives
    // npos, the largest value, so the minimum leaves end as it was.
    std::size_t end = text.size();
    for (const char* item : {"SP", "OL", "AL", "ZL", "SUMTRIB", "&", "TG"})
        end = std::min(end, text.find(item, pos));
    // npos is never below end, so the loop also stops when no further "=" exists.
    for (std::size_t eq = text.find('=', pos); eq < end; eq = text.find('=', eq + 1))
    {
        // For an "=" at position 0, eq - 1 would wrap round to npos and the search would run over
        // the whole text.
        const std::size_t last = eq == 0 ? std::string::npos : text.find_last_not_of(" \t", eq - 1);
        if (last == std::string::npos || last < pos)
            continue;
        // The key is the word that ends at last: in "V0 = 5 dTmn = 30" the second "=" gives
        // "dTmn", which is not in the list and is returned.
        const std::size_t before = text.find_last_of(" \t", last);
        const std::size_t first = before == std::string::npos ? 0 : before + 1;
        const std::string key = text.substr(std::max(first, pos), last + 1 - std::max(first, pos));
        if (key.empty() || !std::isalpha(static_cast<unsigned char>(key[0])))
            continue;
        if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
            return key;
    }
    return std::string();
}

// A number as a stream reads it from text at pos (leading blanks skipped); false when none.
// bad receives a word that begins as a number but goes on with other characters ("1,2e6",
// "600s"), which would otherwise be read up to the first of them.
bool NumberAt(const std::string& text, std::size_t& pos, double& value, std::string* bad = nullptr)
{
    const char* begin = text.c_str() + pos;
    char* end = nullptr;
    value = std::strtod(begin, &end);
    // Without a number pos stays where it was, but value has already been set to 0. Callers must
    // look at the result before they use value.
    if (end == begin)
        return false;
    if (!DescriptionNumberEnds(end) && bad)
    {
        // For "1,2e6" strtod stops at the comma. The word is then taken from its first character
        // to the next white space, so the message can show it whole.
        const char* first = begin;
        while (std::isspace(static_cast<unsigned char>(*first)))
            ++first;
        const char* last = end;
        while (*last != '\0' && !std::isspace(static_cast<unsigned char>(*last)))
            ++last;
        *bad = std::string(first, last);
    }
    // The distance includes the blanks strtod skipped, so the next call goes on directly behind
    // this number.
    pos += static_cast<std::size_t>(end - begin);
    return true;
}
} // namespace

// Returns with a whole number and found true, or with found false when no number stands at pos. A
// word that is only partly a number does not return, as Fatal ends the run.
void SP_class::ReadNumberAt(const std::string& text, std::size_t& pos, double& value,
                            const std::string& key, bool& found) const
{
    std::string bad;
    found = NumberAt(text, pos, value, &bad);
    if (!bad.empty())
        Fatal(errc::ControlFileEntry,
              "error in control file, [routing_model], the entry of reservoir " +
                  std::to_string(code_) + " (\"SP " + std::to_string(code_) + "\"): the word \"" +
                  bad + "\" after \"" + key + " =\" is not a number" +
                  (bad.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                      : " (write the number alone)"));
}

SP_class::SP_class() = default;

SP_class::~SP_class() = default;

// Declared [[noreturn]]: callers go on without a further check, for example using a position that
// was npos in the failing case.
void SP_class::Fatal(int code, const std::string& message) const
{
    Fail(ctx_.log, code, message);
}

std::string SP_class::CompletePath(const std::string& directory, const std::string& name)
{
    // No separator is put between the two parts, so directory must bring its own: "out/" and
    // "sp.txt" give "out/sp.txt".
    if (directory.empty() || name.empty() || name[0] == '/' || name[0] == '~')
        return name;
    return (directory + name).substr(0, kMaxName);
}

// Must run before ReadReservoirParams, which needs the tracer count and writes into storage_. A
// later call sets the volume and concentrations back to 0.
void SP_class::SetElementData(const ReservoirContext& context)
{
    ctx_ = context;
    // One entry more than tracers: index 0 is the water volume, 1..tracerCount the concentrations.
    const auto entries = static_cast<std::size_t>(ctx_.tracerCount) + 1;
    storage_.assign(entries, 0.0);
    previous_.assign(entries, 0.0);
    lakeSums_.assign(entries, 0.0);
    decay_.assign(entries, 1.0);
    for (int k = 1; k <= ctx_.tracerCount && ctx_.tracers; ++k)
        decay_[static_cast<std::size_t>(k)] = RoutingDecayPerStep(
            ctx_.dtMinutes, ctx_.tracers[k].radioactive, ctx_.tracers[k].halfTime);
    lake_.tracer.assign(entries, nullptr);
}

// Each key is searched from pos on its own, so the keys may stand in any order. The optional ones
// keep the member's present value when they are missing.
void SP_class::ReadReservoirParams(int code, const std::string& text, std::size_t pos)
{
    code_ = code;
    const std::string who = "for reservoir " + std::to_string(code);
    // A misspelt optional key (dTmin, UseRunningAvg) would leave its default without a word.
    const std::string unknown = UnknownEntryKey(text, pos);
    if (!unknown.empty())
        Fatal(errc::UnknownKey, "error in control file, [routing_model], the entry of reservoir " +
                                    std::to_string(code) + ": \"" + unknown +
                                    "\" is no key of a reservoir (its keys: file, V0, C0, dTmin, "
                                    "UseRunningAvg)");
    std::size_t at = ValueAfter(text, "file", pos);
    if (at == std::string::npos)
        Fatal(errc::ReservoirDescription, who + ": no \"file =\" found!");
    while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
        ++at;
    // The file name ends at the first white space, so it cannot contain blanks.
    std::size_t end = at;
    while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end])))
        ++end;
    fileName_ = CompletePath(ctx_.outputDirectory, text.substr(at, std::min(end - at, kMaxName)));

    const std::string place = "[routing_model], the entry of reservoir " + std::to_string(code) +
                              " (\"SP " + std::to_string(code) + "\")";
    // Stays false when the key is missing as well as when no number follows it, so one message
    // covers both cases.
    bool found = false;
    double V0 = 0;
    at = ValueAfter(text, "V0", pos);
    if (at != std::string::npos)
        ReadNumberAt(text, at, V0, "V0", found);
    if (!found)
        Fatal(errc::ReservoirDescription, who + ": no \"V0 =\" found!");
    CheckValue(ctx_.log, place, ValueRangeOf("[routing_model]", "SP line, after V0 ="), V0);

    at = ValueAfter(text, "C0", pos);
    if (at == std::string::npos)
        Fatal(errc::ReservoirDescription, who + ": no \"C0 =\" found!");
    std::vector<double> c0;
    double c = 0;
    // Each read moves at behind its number, and the first word that is no number ends the list:
    // "C0 = 0.5 1.2 dTmin = 30" gives two values. At most nine are kept.
    for (ReadNumberAt(text, at, c, "C0", found); found && c0.size() < 9;
         ReadNumberAt(text, at, c, "C0", found))
        c0.push_back(c);
    // Surplus values are accepted and ignored; too few would let the loops below read past the end
    // of c0.
    if (static_cast<int>(c0.size()) < ctx_.tracerCount)
        Fatal(errc::ReservoirDescription, who + ": \"C0 =\" gives " + std::to_string(c0.size()) +
                                              " initial concentration(s), the routing has " +
                                              std::to_string(ctx_.tracerCount) + " tracer(s)");
    // A start concentration outside the tracer's own limits: below 0 (a negative amount of
    // tracer, -5 gave outlet concentrations of -4.79) unless its min_conc lies below 0 (then
    // below that, as the soil's start values), or above its max_conc where that is above 0 (0
    // sets no upper limit, as in the soil model).
    const ValueRange& c0Range = ValueRangeOf("[routing_model]", "SP line, after C0 =");
    for (int k = 1; k <= ctx_.tracerCount && ctx_.tracers; ++k)
    {
        // A copy, so that the shared range entry keeps its own limits while this tracer's are put
        // in.
        ValueRange tracer = c0Range;
        const TracerEntry& entry = ctx_.tracers[k];
        // A positive min_conc does not raise the limit: min_conc 1 gives 0, min_conc -2 gives -2.
        tracer.range.low = std::min(entry.minConc, 0.0);
        tracer.range.lowIncluded = true;
        tracer.range.high = entry.maxConc > 0 ? entry.maxConc : kNoUpperBound;
        tracer.range.highIncluded = entry.maxConc > 0;
        CheckValue(ctx_.log, place + ", tracer " + std::to_string(k) + " (" + entry.shortName + ")",
                   tracer, c0[static_cast<std::size_t>(k - 1)]);
    }

    at = ValueAfter(text, "dTmin", pos);
    if (at != std::string::npos)
    {
        ReadNumberAt(text, at, c, "dTmin", found);
        // c is shared between the keys and is 0 after a failed read, so it is taken over only when
        // a number was found.
        if (found)
            dTmin_ = c;
    }
    const ValueRange& dTmin = ValueRangeOf("[routing_model]", "SP line, after dTmin =");
    // Checked outside the branch above, so the value in use is tested whether it was read or is
    // the default.
    if (!dTmin.range.Holds(dTmin_))
        Fatal(errc::ReservoirDescription, who + ": \"dTmin\" must be above 0 seconds (read " +
                                              std::to_string(dTmin_) + "; " + place + ": " +
                                              dTmin.range.name + " is outside its range " +
                                              dTmin.range.Text() + ")");
    at = ValueAfter(text, "UseRunningAvg", pos);
    if (at != std::string::npos)
    {
        ReadNumberAt(text, at, c, "UseRunningAvg", found);
        if (found)
        {
            CheckValue(ctx_.log, place,
                       ValueRangeOf("[routing_model]", "SP line, after UseRunningAvg ="), c);
            // The cast drops the fraction: 2.7 becomes 2 hours.
            useRunningAvg_ = static_cast<int>(c);
        }
    }

    storage_[0] = V0;
    for (int k = 1; k <= ctx_.tracerCount; ++k)
        storage_[static_cast<std::size_t>(k)] = c0[static_cast<std::size_t>(k - 1)];
    // A row holds 5 date values, 30 further values and one per tracer, 8 bytes each. With 2
    // tracers that is 37 * 8 = 296 bytes, and 2097152 / 296 gives 7084 rows.
    const std::size_t perRow = static_cast<std::size_t>(ctx_.tracerCount + 35) * 8;
    capacity_ = std::max<std::size_t>(1, kBufferBytes / perRow);
    // The rows are made as the run fills them (see AL_class::WriteHeader).
    rows_.assign(1, {});
    // rows_[0] is an empty placeholder. Rows count from 1, so rowsInUse_ is both their number and
    // the index of the last one.
    rowsInUse_ = 0;
}

std::string SP_class::HeaderLine() const
{
    // The minute column appears for steps from 1 to below 60 minutes: a 15-minute step has it, a
    // 60-minute step does not. FlushReservoirFile tests the same condition for its rows, and the
    // two must change together.
    std::string line = "YY\tMM\tDD\tHH";
    if (ctx_.dtMinutes >= 1 && ctx_.dtMinutes < 60)
        line += "\tmm";
    line += kColumns;
    for (int k = 1; k <= ctx_.tracerCount && ctx_.tracers; ++k)
        line += "\t" + ctx_.tracers[k].shortName;
    return line;
}

void SP_class::WriteReservoirHeader()
{
    // Claimed before the file is opened, because mode "w" empties an existing file at once, be it
    // an input or another output.
    const std::string clash =
        fileuse::ClaimOutput(fileName_, "the reservoir " + std::to_string(code_), this);
    // The error code tells the two clashes apart: no input reader of this name means another
    // output holds it.
    if (!clash.empty())
        Fatal(fileuse::InputReader(fileName_).empty() ? errc::OutputSameFile
                                                      : errc::OutputOverInput,
              clash);
    // Flushes only append, so this must come before the first of them; rows written earlier would
    // be lost here.
    std::FILE* f = std::fopen(fileName_.c_str(), "w");
    if (!f)
        Fatal(errc::ReservoirFileCreate,
              "error opening " + fileName_ + " for reservoir " + std::to_string(code_));
    const std::string header = HeaderLine();
    std::fprintf(f, "%s\nreservoir_%d\n%s\n", header.c_str(), code_, header.c_str());
    std::fclose(f);
}

void SP_class::StoreReservoirRow(int year, int month, int day, int hour, int minute)
{
    if (rowsInUse_ >= capacity_)
    {
        FlushBuffer(1);
        rowsInUse_ = 0;
        completeRows_ = 0;
    }
    // Raises the count once, then adds rows only until that index exists. After a flush the old
    // rows are filled again without new memory.
    for (++rowsInUse_; rows_.size() <= rowsInUse_;)
        rows_.emplace_back(static_cast<std::size_t>(ctx_.tracerCount) + 36, 0.0);
    std::vector<double>& r = rows_[rowsInUse_];
    // All five date values are stored at any step length, so W is at index 5 in every row; the
    // minute is left out only in writing.
    const double date[5] = {double(year), double(month), double(day), double(hour), double(minute)};
    std::copy(date, date + 5, r.begin());
    // The level is worked out from the stored volume here, not taken from level_.
    const double head[3] = {VolumeToLevel(storage_[0]), area_, storage_[0]};
    std::copy(head, head + 3, r.begin() + 5);
    // This order must match the names in kColumns.
    const BalanceTerm* terms[9] = {&qin_,  &qout_, &irrig_, &qgw_, &etr_,
                                   &prec_, &dv_,   &abstr_, &err_};
    // 5 date values and W, A, V come before. The nine terms fill 8 to 34, and the tracers start at
    // 35.
    std::size_t at = 8;
    for (const BalanceTerm* t : terms)
    {
        r[at++] = t->m3;
        r[at++] = t->mm;
        r[at++] = t->m3s;
    }
    for (int k = 1; k <= ctx_.tracerCount; ++k)
        r[at++] = storage_[static_cast<std::size_t>(k)];
}

void SP_class::FlushBuffer(int force)
{
    // An empty buffer neither opens the file nor writes a log entry.
    if (force > 0 && rowsInUse_ > 0)
        FlushReservoirFile();
}

void SP_class::WriteCompleteRows()
{
    // Cuts off the rows stored since the last MarkCompleteRows: with 10 rows buffered and 8
    // marked, 8 are written.
    rowsInUse_ = std::min(rowsInUse_, completeRows_);
    FlushBuffer(1);
    // Needed when no row was left, as FlushBuffer then returns without resetting the mark.
    completeRows_ = 0;
}

void SP_class::FlushReservoirFile()
{
    InterruptScope quiet(ArmInterruptHandler);
    if (ctx_.log)
        *ctx_.log << "flushing to disk: " << fileName_ << " (" << static_cast<long>(kBufferBytes)
                  << " buffersize)" << kEndEntry;
    LineAppend file(fileName_);
    std::FILE* f = file.File();
    if (!f)
        Fatal(errc::ReservoirFileAppend, "error opening reservoir file " + fileName_);
    const bool minutes = ctx_.dtMinutes >= 1 && ctx_.dtMinutes < 60;
    const int values = kRowValues + ctx_.tracerCount;
    for (std::size_t i = 1; i <= rowsInUse_; ++i)
    {
        const std::vector<double>& r = rows_[i];
        if (minutes)
            std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3], r[4]);
        else
            std::fprintf(f, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", r[0], r[1], r[2], r[3]);
        // The values start behind the five date values, whether or not the minute was written.
        for (int v = 0; v < values; ++v)
            std::fprintf(f, "\t%lg", r[static_cast<std::size_t>(5 + v)]);
        std::fputc('\n', f);
    }
    // The counts below are reset only after the file closed without failure; until then the rows
    // still count as buffered.
    if (!file.Close())
    {
        // The first row that is not in the file.
        const std::string step = RowDateText(rows_[1]);
        Fatal(errc::WriteFailed, file.FailureText("the reservoir file", "the step of " + step));
    }
    rowsInUse_ = 0;
    completeRows_ = 0;
}

void SP_class::RegisterReservoir(ReservoirDirectory* directory)
{
    directory_ = directory;
    // emplace keeps an entry that already exists for this code. code_ must be set, so
    // ReadReservoirParams comes first.
    if (directory_)
        directory_->emplace(code_, ReservoirLink{&level_, &dVm3s_, &area_});
}

void SP_class::RegisterConnection(ConnectionFlags* flags)
{
    flags_ = flags;
    // The map receives a copy of the present state, so the rule section must have been read
    // before; a later change of the connection does not reach it.
    if (flags_)
        flags_->emplace(ctx_.tgCode, connection_.present ? 1 : 0);
}
