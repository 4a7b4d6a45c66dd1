/*
 * Turns the routing descriptions of a control file, blocks of text lines that begin at a "TG"
 * line, into outlets, channels and inflows with checked values. DescriptionParser holds one line
 * in advance: Start reads it, and each Next joins the lines of one description into a single text
 * and runs four parsing steps over it with a TextCursor. The steps share the description being
 * filled, and the later ones need the outlet code set by the first. CountDescriptions and
 * RoutingInputFiles walk the same kind of lines on their own, to get totals and the names of input
 * files. RoutingTargetsBuilder takes zone codes with their description numbers and checks that the
 * network is described in a usable order. Input that breaks a rule ends in Fail, except in
 * RoutingInputFiles, which returns what it has collected.
 */
#include "routing/channel/routdesc.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace
{
// Lines are read with 2400 characters including the string end.
constexpr int kLineBuffer = 2400;
// The joined text of one description.
constexpr std::size_t kMaxDescription = 24000;
// Further sub-basins of one "SUMTRIB" item.
constexpr int kMaxMembers = 9;

// A case-sensitive search for the letters anywhere in the line, not for whole words. The result
// decides whether a line still belongs to the descriptions, so a new item keyword must be added
// here and in DescriptionNumberEnds.
bool HasKeyword(const std::string& line)
{
    for (const char* k : {"OL", "SUMTRIB", "ZL", "AL", "SP"})
        if (line.find(k) != std::string::npos)
            return true;
    return false;
}

bool HasTg(const std::string& line)
{
    return line.find("TG") != std::string::npos;
}
} // namespace

// Tells whether a number may stop at this character. Lines are joined without a separator, so a
// number at a line's end can touch the next keyword: "= 1" followed by "OL 5" becomes "= 1OL 5",
// and the 1 must still count as complete. The "&" lets the 5 of "5&6" end.
bool DescriptionNumberEnds(const char* end)
{
    const char next = *end;
    if (next == '\0' || std::isspace(static_cast<unsigned char>(next)) || next == '=' ||
        next == '(' || next == ')' || next == '&')
        return true;
    for (const char* item : {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"})
        if (std::strncmp(end, item, std::strlen(item)) == 0)
            return true;
    return false;
}

namespace
{

// Read position within a description's text; numbers and words are read as a stream reads them.
class TextCursor
{
  public:
    // The cursor refers to the text and does not copy it, so the string must outlive the cursor
    // and stay unchanged while it is in use. Copying a cursor gives an independent position in the
    // same text, which ParseCombined uses to look ahead.
    explicit TextCursor(const std::string& text, std::size_t pos = 0) : text_(text), pos_(pos) {}
    void Reset() { pos_ = 0; }
    std::size_t Position() const { return pos_; }
    // Moves behind the next occurrence of what; false (position unchanged) when there is none.
    bool Find(const std::string& what)
    {
        const std::size_t hit = text_.find(what, pos_);
        if (hit == std::string::npos)
            return false;
        pos_ = hit + what.size();
        return true;
    }
    void SkipBlanks()
    {
        while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
    }
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    void Advance() { ++pos_; }
    // Reads a whole number and sets value only on success. With "7&8" it returns 7 and stops at
    // the "&"; with "3.5" strtol stops at the point, the word "3.5" is kept as bad and the result
    // is false. The limits are tested on the long, before the cast to int could change the number.
    bool ReadInt(int& value)
    {
        SkipBlanks();
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        const long v = std::strtol(begin, &end, 10);
        if (end == begin || v < -2147483647L || v > 2147483647L)
            return false;
        pos_ += static_cast<std::size_t>(end - begin);
        if (!Ends(begin, end))
            return false;
        value = static_cast<int>(v);
        return true;
    }
    // Unlike ReadInt, this overwrites value even when it returns false, so callers must test the
    // result before using it. For "1,5" strtod reads 1 and stops at the comma, and "1,5" is kept
    // as the bad word.
    bool ReadDouble(double& value)
    {
        SkipBlanks();
        const char* begin = text_.c_str() + pos_;
        char* end = nullptr;
        value = std::strtod(begin, &end);
        if (end == begin)
            return false;
        pos_ += static_cast<std::size_t>(end - begin);
        return Ends(begin, end);
    }
    // The word of the last ReadDouble that began as a number and went on; empty when none did.
    const std::string& Bad() const { return bad_; }
    // A word ends only at white space or at the end of the text, so "intern=" is read as one word
    // including the sign. A blank is therefore needed behind a mode or a file name.
    bool ReadWord(std::string& word)
    {
        SkipBlanks();
        const std::size_t begin = pos_;
        while (pos_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[pos_])))
            ++pos_;
        word = text_.substr(begin, pos_ - begin);
        return !word.empty();
    }

  private:
    // Whether the number from begin to end is a whole word; else the word is kept as bad.
    bool Ends(const char* begin, const char* end)
    {
        // Clearing first keeps a bad word of an earlier read out of the message for this one.
        // ReadInt and ReadDouble both come through here.
        bad_.clear();
        if (DescriptionNumberEnds(end))
            return true;
        const char* last = end;
        while (*last != '\0' && !std::isspace(static_cast<unsigned char>(*last)))
            ++last;
        bad_ = std::string(begin, last);
        return false;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
    std::string bad_;
};

// A value of a description that cannot be read: code 17 naming the description, its outlet and
// the item.
[[noreturn]] void Unreadable(DiagnosticsLog& log, const RoutingDescription& d,
                             const std::string& item)
{
    // Callers go on to use the value right after their failed-read branch, so this call must not
    // return.
    Fail(log, errc::ControlFileEntry,
         "error reading routing description " + std::to_string(d.number) + " (TG " +
             std::to_string(d.tgCode) + "): no readable value for " + item);
}

// item, and the word of the last read that began as a number and went on.
std::string WithBadWord(const TextCursor& c, const std::string& item)
{
    return item + (c.Bad().empty() ? std::string()
                                   : ": the word \"" + c.Bad() + "\" is not a number" +
                                         (c.Bad().find(',') != std::string::npos
                                              ? " (the decimal separator is \".\")"
                                              : ""));
}

// Text before the next "=" is skipped unread, so a label may stand in front of it: from " k = 3.5"
// the result is 3.5. The cursor ends directly behind the number, ready for the next value.
double ValueAfterEquals(DiagnosticsLog& log, TextCursor& c, const RoutingDescription& d,
                        const std::string& item)
{
    double value = 0;
    if (!c.Find("=") || !c.ReadDouble(value))
        Unreadable(log, d, WithBadWord(c, item));
    return value;
}

// The table's range check of a value that keeps the reader's own code (41 for a sub-basin
// code, 42 for an inflow number): text, then the place, the value and its range.
void CheckValueCode(DiagnosticsLog& log, int code, const std::string& text,
                    const std::string& place, const ValueRange& e, double v)
{
    if (e.range.Holds(v))
        return;
    // A stream writes 0.5 as "0.5", where std::to_string would give "0.500000".
    std::ostringstream value;
    value << v;
    Fail(log, code,
         text + " (" + place + ": " + e.range.name + " = " + value.str() +
             " is outside its range " + e.range.Text() + ")");
}

// The place of a description's value in the messages.
std::string PlaceOf(const RoutingDescription& d, int tgCode, const std::string& item)
{
    return "[routing_model], routing description " + std::to_string(d.number) + " (TG " +
           std::to_string(tgCode) + ")" + (item.empty() ? "" : ", " + item);
}

// The ten channel values of an item, each after the next "=".
ChannelParams ReadChannelValues(DiagnosticsLog& log, TextCursor& c, const RoutingDescription& d,
                                const std::string& item, const DescriptionContext& context)
{
    // The ten values in their order, with their ranges (tables/value_ranges.cpp): storage
    // constants (h) may be 0 (no retention); the channel's width and bankfull depth, both
    // Strickler coefficients, the slope, the length and the catchment area must be above 0 (the
    // flow formula divides by the roughness and takes the root of the slope); a flood plain may
    // have no width.
    double v[10];
    for (int k = 0; k < 10; ++k)
    {
        v[k] = ValueAfterEquals(log, c, d, item + ", channel value " + std::to_string(k + 1));
        // Keyword, code and "=" are words 1 to 3 of an OL line, so value k (from 0) is word 4 +
        // 2k: the first is word 4, the tenth word 22. SUMTRIB and ZL items are checked against
        // these OL ranges too, because their channel values have the same order.
        CheckValue(&log, PlaceOf(d, d.tgCode, item + ", channel value " + std::to_string(k + 1)),
                   ValueRangeOf("[routing_model]", "OL line, word " + std::to_string(4 + 2 * k)),
                   v[k]);
    }
    // The assignments fix the order of the values in the control file: both widths come before the
    // depth, and the two roughness values follow it. Changing an index here changes the meaning of
    // existing control files and must go together with the ranges checked above.
    ChannelParams p;
    p.storageMain = v[0];
    p.storageFlood = v[1];
    p.widthMain = v[2];
    p.widthFlood = v[3];
    p.depthMain = v[4];
    p.manningMain = v[5];
    p.manningFlood = v[6];
    p.slope = v[7];
    p.length = v[8];
    p.area = v[9];
    // These three do not come from the item's text; they are taken from the context and so are
    // equal for the channels read with it.
    p.qMin = context.qMin;
    p.qMax = context.qMax;
    p.intervals = context.intervals;
    return p;
}

// The limits on code are tested before it is used as an index, so zoneRank needs maxZoneCode + 1
// entries. A code counts as a zone only if its rank lies in 1 to zoneCount; with maxZoneCode 9,
// code 12 is refused without a lookup.
bool HasZone(const DescriptionContext& context, int code)
{
    return code >= 0 && code <= context.maxZoneCode && context.zoneRank[code] >= 1 &&
           context.zoneRank[code] <= context.zoneCount;
}

// A tributary code ("OL", "SUMTRIB", "&"): a sub-basin with a zone, other than the outlet.
void CheckTributary(DiagnosticsLog& log, const DescriptionContext& context, int tgCode, int channel,
                    int code, bool lineEnd)
{
    // HasZone comes first so that an unknown code is reported as such. The flag lineEnd changes
    // nothing but the end of the message.
    if (!HasZone(context, code))
        Fail(log, errc::RoutingNetwork,
             "there cant be a tributary with code " + std::to_string(code) +
                 " for no subbasin (according to zones)" + (lineEnd ? "\n" : ""));
    if (code == tgCode)
        Fail(log, errc::RoutingNetwork,
             "subbasin " + std::to_string(tgCode) + ": code of tributary " +
                 std::to_string(channel) + " (" + std::to_string(code) +
                 ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a "
                 "subbasin back into \nthe same subbasin. Use a reservoir instead." +
                 (lineEnd ? "\n" : ""));
}
} // namespace

int CountPattern(const std::string& text, const std::string& pattern)
{
    // An empty pattern is found at every position, so without this test the count would be the
    // text's length plus one.
    if (pattern.empty())
        return 0;
    int count = 0;
    // The search resumes one character after the start of a hit, so overlapping hits count
    // separately: "aa" occurs twice in "aaa".
    for (std::size_t hit = text.find(pattern); hit != std::string::npos;
         hit = text.find(pattern, hit + 1))
        ++count;
    return count;
}

// Collects file names without checking the control file: a file that cannot be opened, a missing
// section or a section that ends early gives a short or empty list and no error. The caller
// therefore cannot tell from an empty list whether the section exists.
std::vector<RoutingInput> RoutingInputFiles(const std::string& controlFile,
                                            const std::string& section)
{
    std::vector<RoutingInput> inputs;
    std::ifstream in(controlFile);
    std::string line;
    auto next = [&]()
    {
        if (!std::getline(in, line))
            return false;
        // Control files with Windows line ends would otherwise carry a "\r" into the joined text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return true;
    };
    auto firstWord = [](const std::string& text)
    {
        std::istringstream words(text);
        std::string word;
        words >> word;
        return word;
    };
    const std::string header = "[" + section + "]";
    bool found = false;
    while (!found && next())
        found = firstWord(line) == header;
    // The values are the first words of the lines after the header, as the routing scans them
    // (a blank line skipped): the switch, the time step, the channel tables, the statistic, the
    // observed discharge, the number n of column descriptors, n descriptors and the offset of
    // the efficiency sums; the routing descriptions follow.
    std::vector<std::string> values;
    // The value -1 means that the number of descriptors has not been read yet, which differs from
    // a section that has 0 of them.
    int descriptors = -1;
    while (found && next())
    {
        const std::string word = firstWord(line);
        if (word.empty())
            continue;
        values.push_back(word);
        // A switch of 0 or less, or a word that is not a number (atoi gives 0), means that the
        // section names no inputs.
        if (values.size() == 1 && std::atoi(word.c_str()) <= 0)
            return inputs;
        if (values.size() == 5)
            inputs.push_back({word, "the observed discharge of " + section});
        if (values.size() == 6)
            descriptors = std::max(0, std::atoi(word.c_str()));
        // Six values come before the descriptors and one after them. With 2 descriptors the loop
        // stops at value 9: the descriptors are values 7 and 8, the offset is value 9.
        if (descriptors >= 0 && values.size() == static_cast<std::size_t>(descriptors) + 7)
            break;
    }
    // The call of next() also loads the first description line, which the loop below expects in
    // line.
    if (descriptors < 0 || !next())
        return inputs;
    // The descriptions as the parser joins them: each from its "TG" line, its lines without
    // separator, to the first line without a keyword.
    std::vector<std::string> texts;
    while ((HasTg(line) || HasKeyword(line)))
    {
        // Lines in front of the first "TG" still get a text of their own here, whereas
        // DescriptionParser::Start refuses them.
        if (HasTg(line) || texts.empty())
            texts.emplace_back();
        texts.back() += line;
        if (!next())
            break;
    }
    for (const std::string& text : texts)
    {
        TextCursor c(text);
        while (c.Find("ZL"))
        {
            int number = 0;
            std::string mode, file;
            // The tests run from left to right and each moves the cursor, so their order is the
            // order of the words. From "ZL 2 = extern q.txt 1 3" the file is q.txt and the number
            // 2. For other modes the word after the mode is not read as a file, and the search
            // goes on with the next "ZL".
            if (c.ReadInt(number) && c.Find("=") && c.ReadWord(mode) && mode == "extern" &&
                c.ReadWord(file))
                inputs.push_back(
                    {file, "the inflow ZL " + std::to_string(number) + " (extern) of " + section});
        }
    }
    return inputs;
}

// Adds up the items of all descriptions before they are parsed. It consumes them together with the
// line that ends them, so a parser on the same FILE needs the position set back to the first
// description line before Start.
DescriptionTotals CountDescriptions(std::FILE* file, DiagnosticsLog& log)
{
    DescriptionTotals t;
    char buffer[kLineBuffer];
    const std::string eof = "error reading a routing description from control file! (eof reached).";
    if (!std::fgets(buffer, kLineBuffer, file))
        Fail(log, errc::RoutingDescriptionEnd, eof);
    // Only a line without "TG" and without a keyword ends the count. The last description must
    // therefore be followed by another line; reaching the end of the file instead is an error,
    // here as in Collect.
    for (;;)
    {
        const std::string line = buffer;
        if (HasTg(line))
            ++t.elements;
        else if (!HasKeyword(line))
            break;
        // Hits are counted per line and not per parsed item: "SUMTRIB 5&6&7" adds one to sumtrib
        // and two to amp.
        t.ol += CountPattern(line, "OL");
        t.amp += CountPattern(line, "&");
        t.sumtrib += CountPattern(line, "SUMTRIB");
        t.zl += CountPattern(line, "ZL");
        t.al += CountPattern(line, "AL");
        t.sp += CountPattern(line, "SP");
        if (!std::fgets(buffer, kLineBuffer, file))
            Fail(log, errc::RoutingDescriptionEnd, eof);
    }
    return t;
}

// Reads nothing yet. Start must be called before the first Next, since it loads the line that Next
// examines. The file stays the caller's to close.
DescriptionParser::DescriptionParser(std::FILE* file, DiagnosticsLog& log,
                                     const DescriptionContext& context)
    : file_(file), log_(log), context_(context)
{
}

// Returns false at the end of the file and leaves line as it was. The line end is kept, because
// the length test depends on it: 2398 characters and "\n" just fit into the 2399 usable places,
// while with one character more the "\n" stays unread and the line is refused.
bool DescriptionParser::ReadLine(std::string& line)
{
    char buffer[kLineBuffer];
    if (!std::fgets(buffer, kLineBuffer, file_))
        return false;
    line = buffer;
    // A line that fills the buffer without its line end is too long; the last line of a file
    // without a line end is complete.
    if (line.size() == static_cast<std::size_t>(kLineBuffer - 1) && line.back() != '\n')
        Fail(log_, errc::RoutingDescriptionLength,
             "string is too long (max. " + std::to_string(kLineBuffer) + " chars):\n" + line);
    return true;
}

// Loads the one line held in advance and restarts the numbering at 0. From here on line_ is the
// first line that has not yet been put into a description.
void DescriptionParser::Start()
{
    count_ = 0;
    haveLine_ = ReadLine(line_);
    if (!haveLine_)
        Fail(log_, errc::RoutingDescriptionEnd,
             "rerror reading routing description \n2nd run, (1st run: o.k.)");
    // A channel, inflow, abstraction or reservoir line before the first outlet line belongs to
    // no description: every description would be skipped (the routing left without
    // descriptions, its reservoirs unknown).
    if (!HasTg(line_) && HasKeyword(line_))
    {
        std::string line = line_;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        Fail(log_, errc::RoutingNetwork,
             "[" + context_.moduleName + "]: the routing descriptions begin with the line \"" +
                 line +
                 "\", which names no outlet (\"TG <code>\"): each description begins with its "
                 "line \"TG <code> = <area> = <factor>\", and its OL, SUMTRIB, ZL, AL and SP "
                 "lines follow it");
    }
}

// Fills d with the next description, or returns false and leaves d untouched when the held line
// starts none. The order of the steps matters: ParseOutlet sets the outlet code and the position
// that ParseTributaries starts from, and ParseCombined continues the channel numbers after the
// tributaries.
bool DescriptionParser::Next(RoutingDescription& d)
{
    if (!haveLine_ || !HasTg(line_))
        return false;
    ++count_;
    log_ << "reading routing description " << count_ << kEndEntry;
    d = RoutingDescription{};
    d.number = count_;
    Collect(d);
    d.ol = CountPattern(d.text, "OL");
    d.sumtrib = CountPattern(d.text, "SUMTRIB");
    d.amp = CountPattern(d.text, "&");
    d.zl = CountPattern(d.text, "ZL");
    d.al = CountPattern(d.text, "AL");
    d.sp = CountPattern(d.text, "SP");
    ParseOutlet(d);
    ParseTributaries(d);
    ParseCombined(d);
    ParseInflows(d);
    return true;
}

// Appends the held line and reads on until a line begins another description or has no keyword.
// That line stays in line_, where the following Next finds it.
void DescriptionParser::Collect(RoutingDescription& d)
{
    for (;;)
    {
        // Only the "\n" is removed. A "\r" in front of it stays in the text, where it counts as
        // white space and ends a number.
        std::string line = line_;
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        d.text += line;
        if (d.text.size() > kMaxDescription)
            Fail(log_, errc::RoutingDescriptionLength,
                 "routing description " + std::to_string(d.number) + " is too long (max. " +
                     std::to_string(kMaxDescription) + " chars)");
        if (!ReadLine(line_))
            Fail(log_, errc::RoutingDescriptionEnd,
                 "unexpected end of control file reached reading routing descriptions");
        if (HasTg(line_) || !HasKeyword(line_))
            return;
    }
}

// From "TG 3 = 12.5 = 1" it takes code 3, area 12.5 and second value 1, which are words 2, 4 and 6
// of the range table. The result of Find is not tested, because Next calls this only for a text
// whose first line contains "TG".
void DescriptionParser::ParseOutlet(RoutingDescription& d)
{
    TextCursor c(d.text);
    c.Find("TG");
    int code = 0;
    if (!c.ReadInt(code))
        Unreadable(log_, d, WithBadWord(c, "the code after TG"));
    // Stored before the checks, so that later messages and the comparison with the tributary codes
    // have it.
    d.tgCode = code;
    CheckValueCode(log_, errc::RoutingNetwork,
                   "there is no subbasin with code " + std::to_string(code), PlaceOf(d, code, ""),
                   ValueRangeOf("[routing_model]", "TG line, word 2"), code);
    // A code can lie within the table's range and still have no zone. RoutingTargetsBuilder
    // indexes by code without a test of its own, so codes have to be sorted out here.
    if (!HasZone(context_, code))
        Fail(log_, errc::RoutingNetwork, "there is no subbasin with code " + std::to_string(code));
    d.area = ValueAfterEquals(log_, c, d, "the area of TG " + std::to_string(code));
    // The runoff depth of the sub-basin becomes a discharge through its area.
    CheckValue(&log_, PlaceOf(d, code, ""), ValueRangeOf("[routing_model]", "TG line, word 4"),
               d.area);
    d.areaFactor = ValueAfterEquals(log_, c, d, "the second value of TG " + std::to_string(code));
    CheckValueCode(log_, errc::RoutingNetwork,
                   "subbasin " + std::to_string(code) + ": the second value of TG must be above 0",
                   PlaceOf(d, code, ""), ValueRangeOf("[routing_model]", "TG line, word 6"),
                   d.areaFactor);
    // The tributaries are searched from here on.
    afterOutlet_ = c.Position();
}

void DescriptionParser::ParseTributaries(RoutingDescription& d)
{
    // afterOutlet_ belongs to the description ParseOutlet handled last, so the two must run in
    // sequence on the same d.
    TextCursor c(d.text, afterOutlet_);
    int channel = 0;
    while (c.Find("OL"))
    {
        ++channel;
        ParsedChannel t;
        if (!c.ReadInt(t.code))
            Unreadable(
                log_, d,
                WithBadWord(c, "the code after OL (channel " + std::to_string(channel) + ")"));
        CheckValueCode(log_, errc::RoutingNetwork,
                       "there cant be a tributary with code " + std::to_string(t.code) +
                           " for no subbasin (according to zones)",
                       PlaceOf(d, d.tgCode, "OL " + std::to_string(t.code)),
                       ValueRangeOf("[routing_model]", "OL line, word 2"), t.code);
        CheckTributary(log_, context_, d.tgCode, channel, t.code, true);
        // Leaves the cursor behind the tenth value, so the next search for "OL" starts after this
        // item.
        t.values = ReadChannelValues(log_, c, d, "OL " + std::to_string(t.code), context_);
        d.tributaries.push_back(t);
    }
}

// Reads items that join several sub-basins in one channel. members begins with the number of
// further codes, followed by the codes: "SUMTRIB 5&6&7" gives code 5 and members 2, 6, 7. Code
// that walks the list must start at index 1.
void DescriptionParser::ParseCombined(RoutingDescription& d)
{
    TextCursor c(d.text);
    // Numbers go on after the OL channels: with two of those, the first SUMTRIB is channel 3 in
    // the messages.
    int channel = static_cast<int>(d.tributaries.size());
    while (c.Find("SUMTRIB"))
    {
        ++channel;
        ParsedChannel t;
        if (!c.ReadInt(t.code))
            Unreadable(
                log_, d,
                WithBadWord(c, "the code after SUMTRIB (channel " + std::to_string(channel) + ")"));
        const ValueRange& codeRange = ValueRangeOf("[routing_model]", "SUMTRIB line, word 2");
        CheckValueCode(log_, errc::RoutingNetwork,
                       "there cant be a tributary with code " + std::to_string(t.code),
                       PlaceOf(d, d.tgCode, "SUMTRIB " + std::to_string(t.code)), codeRange,
                       t.code);
        CheckTributary(log_, context_, d.tgCode, channel, t.code, false);
        const std::string item = "SUMTRIB " + std::to_string(t.code);
        t.members.push_back(0);
        // Further codes follow "&" directly; the list ends at a blank, "(" or "k".
        TextCursor probe = c;
        // The copy skips blanks without moving c. This catches "5 &6", where the loop below would
        // see a blank and take the list as finished after 5.
        probe.SkipBlanks();
        if (c.Peek() != '&' && probe.Peek() == '&')
            Fail(log_, errc::RoutingNetwork,
                 "subbasin " + std::to_string(d.tgCode) + ": write the further subbasins of " +
                     item + " without blanks around \"&\" (as in 5&6)");
        while (c.Peek() == '&')
        {
            c.Advance();
            int code = 0;
            const char next = c.Peek();
            // ReadInt skips blanks by itself and would accept "5& 6", so the blank is tested
            // before the read.
            if (next == ' ' || next == '\t' || !c.ReadInt(code))
                Fail(log_, errc::RoutingNetwork,
                     "subbasin " + std::to_string(d.tgCode) + ": write the further subbasins of " +
                         item + " without blanks around \"&\" (as in 5&6)");
            // Tested before the code is added: nine further codes pass and a tenth fails, so one
            // item holds at most ten sub-basins including the first.
            if (t.members[0] == kMaxMembers)
                Fail(log_, errc::RoutingNetwork,
                     "subbasin " + std::to_string(d.tgCode) + ": " + item + " names more than " +
                         std::to_string(kMaxMembers) + " further subbasins");
            CheckValueCode(log_, errc::RoutingNetwork,
                           "there cant be a tributary with code " + std::to_string(code),
                           PlaceOf(d, d.tgCode, item + "&" + std::to_string(code)), codeRange,
                           code);
            CheckTributary(log_, context_, d.tgCode, channel, code, false);
            t.members.push_back(code);
            ++t.members[0];
        }
        t.values = ReadChannelValues(log_, c, d, item, context_);
        d.combined.push_back(t);
    }
}

// The mode decides what is read before the ten channel values. "ZL 2 = extern q.txt 5 3" gives
// mode 4, file q.txt, start row 5 and column 3; "constant" gives mode 1 and takes one number,
// "intern" gives mode 3 and takes none. Any other word fails, and upper and lower case differ.
void DescriptionParser::ParseInflows(RoutingDescription& d)
{
    TextCursor c(d.text);
    while (c.Find("ZL"))
    {
        ParsedInflow in;
        InflowSetting& s = in.setting;
        s.start = context_.start;
        if (!c.ReadInt(s.number))
            Unreadable(log_, d, WithBadWord(c, "the number after ZL"));
        if (s.number > context_.inflowTotal)
            Fail(log_, errc::RoutingInflow,
                 "there is/are only " + std::to_string(context_.inflowTotal) +
                     " inflow(s) for the entire basin,\n but the codes ranges from 1 to at "
                     "least " +
                     std::to_string(s.number) + "! in " + context_.moduleName);
        const std::string item = "ZL " + std::to_string(s.number);
        CheckValueCode(log_, errc::RoutingInflow,
                       "inflow number " + std::to_string(s.number) + " of subbasin " +
                           std::to_string(d.tgCode) + " is below 1 (inflows are numbered from 1)",
                       PlaceOf(d, d.tgCode, item),
                       ValueRangeOf("[routing_model]", "ZL line, word 2"), s.number);
        std::string mode;
        if (!c.Find("=") || !c.ReadWord(mode))
            Unreadable(log_, d, "the mode of " + item);
        if (mode == "constant")
        {
            s.mode = 1;
            if (!c.ReadDouble(s.constant))
                Unreadable(log_, d, WithBadWord(c, "the constant inflow of " + item));
            CheckValue(&log_, PlaceOf(d, d.tgCode, item),
                       ValueRangeOf("[routing_model]", "ZL line, after constant"), s.constant);
        }
        else if (mode == "intern")
            s.mode = 3;
        else if (mode == "extern")
        {
            s.mode = 4;
            // These three follow the mode without a "=", in this order. The file name is read as
            // one word and so cannot contain a blank.
            if (!c.ReadWord(s.fileName) || !c.ReadInt(s.startRow) || !c.ReadInt(s.column))
                Unreadable(log_, d, WithBadWord(c, "the file, start row and column of " + item));
            const ValueRange& rowColumn =
                ValueRangeOf("[routing_model]", "ZL line, start row and column after the file");
            CheckValue(&log_, PlaceOf(d, d.tgCode, item), rowColumn, s.startRow);
            CheckValue(&log_, PlaceOf(d, d.tgCode, item), rowColumn, s.column);
        }
        else
            Fail(log_, errc::RoutingInflow,
                 "the modus \"" + mode + "\" is not supported for inflow " +
                     std::to_string(s.number));
        in.values = ReadChannelValues(log_, c, d, item, context_);
        d.inflows.push_back(in);
    }
}

// Writes into arrays that the caller owns and must keep alive. Ranks start at 1, hence the size
// zoneCount + 1 for tributaryOf_. In it and in elementOf 0 means "none yet", so elementOf must
// arrive zeroed and descriptions must be numbered from 1.
RoutingTargetsBuilder::RoutingTargetsBuilder(DiagnosticsLog& log, int* tributaryList,
                                             int* downstream, int* elementOf, const int* zoneRank,
                                             int zoneCount)
    : log_(log), tributaryList_(tributaryList), downstream_(downstream), elementOf_(elementOf),
      zoneRank_(zoneRank), zoneCount_(zoneCount),
      tributaryOf_(static_cast<std::size_t>(zoneCount) + 1, 0)
{
}

// Calls must follow the order of the descriptions, or the second check loses its meaning. If
// description 1 is TG 3 with OL 5, then TG 5 in description 2 fails; with TG 5 described first,
// both pass.
void RoutingTargetsBuilder::AddOutlet(int element, int tgCode)
{
    // The code is used as an index unchecked, so it must be one that has a zone.
    const int z = zoneRank_[tgCode];
    if (elementOf_[z] > 0)
        Fail(log_, errc::RoutingNetwork,
             "subbasin " + std::to_string(tgCode) + " is the outlet (TG) of routing description " +
                 std::to_string(elementOf_[z]) + " and of routing description " +
                 std::to_string(element) + ": the second would overwrite the outflow of the first");
    if (tributaryOf_[static_cast<std::size_t>(z)] > 0)
        Fail(log_, errc::RoutingNetwork,
             "subbasin " + std::to_string(tgCode) + " is a tributary in routing description " +
                 std::to_string(tributaryOf_[static_cast<std::size_t>(z)]) +
                 " but the outlet (TG) of the later routing description " +
                 std::to_string(element) +
                 ": describe every outlet before the descriptions it flows into, or its "
                 "tributaries' water is lost");
    elementOf_[z] = element;
}

void RoutingTargetsBuilder::AddTributary(int element, int code, int tgCode)
{
    const int z = zoneRank_[code];
    // The index is raised before storing and can reach 2 * zoneCount_, so tributaryList needs one
    // entry more than that.
    if (entries_ >= 2 * zoneCount_)
        Fail(log_, errc::RoutingNetwork,
             "more tributaries in the routing descriptions than twice the number of subbasins (" +
                 std::to_string(2 * zoneCount_) + ")");
    tributaryList_[++entries_] = z;
    // If a zone is named as a tributary again, the list gets another entry but downstream_ keeps
    // only the latest target.
    downstream_[z] = zoneRank_[tgCode];
    // Keeps the first description that names the zone, which is the one AddOutlet reports.
    if (tributaryOf_[static_cast<std::size_t>(z)] == 0)
        tributaryOf_[static_cast<std::size_t>(z)] = element;
}

// Meaningful only after all outlets and tributaries have been added. It returns the lowest code
// whose zone appears as neither, or -1 when there is none, since 0 can itself be a code.
int RoutingTargetsBuilder::FirstUnroutedZone(int maxZoneCode) const
{
    // A zone's runoff enters at its own outlet (TG) or the channel that carries it to another's
    // (OL, SUMTRIB).
    for (int code = 0; code <= maxZoneCode; ++code)
    {
        const int z = zoneRank_[code];
        // The rank is tested first: codes without a zone are skipped, and the arrays are not read
        // outside 1 to zoneCount_.
        if (z >= 1 && z <= zoneCount_ && elementOf_[z] == 0 &&
            tributaryOf_[static_cast<std::size_t>(z)] == 0)
            return code;
    }
    return -1;
}
