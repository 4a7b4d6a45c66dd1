/*
 * Writes a run's log entries twice: as plain text to the console and as one XML line per entry to
 * a diagnostics file. An entry is streamed in pieces: a level prefix opens it, texts and numbers
 * add to it, and the end marker closes it. Between the pieces, entryLevel_, suppressed_ and
 * awaitingEntry_ carry its state, so pieces of two entries must not be interleaved. The threshold
 * filters the file only; the console gets every level. Only rank 0 writes. Fail ends its FATAL
 * entry before it throws, so the report is flushed by then.
 */
#include "core/log/diaglog.h"

#include "core/errors.h"
#include "core/process/transport.h"

#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>

namespace
{
const char* const kDefaultName = "Talvo_Diag.xml";
const char* const kEndMarker = kEndEntry;
// Must equal the length of kEndEntry: the inserts search for the marker but cut this many
// characters off the end of the text, so the marker also has to come last in its text.
const std::size_t kEndMarkerLength = 11;
// An entry's line is written in steps: start, level and middle by BeginEntry, then the pieces of
// text, then the end. The text therefore lands inside an open attribute value, which is why it has
// to be escaped.
const char* const kLineStart = "\t<line level=\"";
const char* const kLineMiddle = "\" description= \"";
const char* const kLineEnd = "\"/>";
const char* const kPiNamespace = "http://www.wldelft.nl/fews/PI";
const char* const kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kPiSchema = "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd";

struct Prefix
{
    const char* text;
    int level;
};
// An entry reaches the file when its level is not above the threshold: threshold 2 keeps FATAL,
// ERROR and WARNING and drops the rest. The match is exact, including case, colon and blank.
const Prefix kPrefixes[] = {{"FATAL: ", 0}, {"ERROR: ", 1}, {"WARNING: ", 2},
                            {"INFO: ", 3},  {"DEBUG: ", 4}, {"SKIP: ", 5}};

// Returns the prefix that text begins with, or null.
const Prefix* LevelPrefix(const std::string& text)
{
    for (const Prefix& p : kPrefixes)
        if (text.compare(0, std::strlen(p.text), p.text) == 0)
            return &p;
    return nullptr;
}

// from must not be empty, or the search would match forever.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    std::size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos)
    {
        s.replace(pos, from.size(), to);
        // Continues behind the inserted text; otherwise the "&" of a fresh "&amp;" would be found
        // again without end.
        pos += to.size();
    }
}

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t Utf8Length(const std::string& s, std::size_t i)
{
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    // The lead byte gives the length and the top bits of the code point. 0x80 to 0xBF are
    // continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 lie
    // beyond U+10FFFF.
    unsigned char c = b(i);
    std::size_t n;
    unsigned int cp;
    if (c < 0x80)
        return 1;
    else if (c >= 0xC2 && c <= 0xDF)
        n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF)
        n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4)
        n = 4, cp = c & 0x07;
    else
        return 0;
    // A sequence cut off by the end of the text is invalid; the check also keeps the loop below
    // within the string.
    if (i + n > s.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
    {
        if ((b(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC starts with 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates, values beyond U+10FFFF and the non-characters FFFE/FFFF are not
    // allowed in an XML document.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return n;
}

// Local time without a zone. tm_year counts from 1900 and tm_mon from 0, so 124 and 8 give
// 2024-09.
std::string TimeStamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buf;
}
} // namespace

// Without distribution the name is used as given. Otherwise the part from the last dot on is
// replaced by the rank: the default name becomes "Talvo_Diag_0.xml" on rank 0.
std::string DiagnosticsLog::XmlFileName(const std::string& given, bool distributed, int rank)
{
    std::string name = given.empty() ? kDefaultName : given;
    if (!distributed)
        return name;
    std::size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name + "_" + std::to_string(rank) + ".xml";
}

std::string DiagnosticsLog::EscapeForXml(const std::string& text)
{
    // Bytes that would make the document ill-formed become "?" first; the console keeps them.
    std::string s;
    s.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t n = Utf8Length(text, i);
        if (n == 0 || (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F)
        {
            // An invalid sequence advances by one byte, so reading resumes at the next possible
            // lead byte and each bad byte yields its own "?".
            s += '?';
            i += n == 0 ? 1 : n;
            continue;
        }
        s.append(text, i, n);
        i += n;
    }
    // The ampersand goes first; later it would escape the entities that the other replacements
    // insert.
    ReplaceAll(s, "&", "&amp;");
    // Keeps an entry of several lines on one line of the file.
    ReplaceAll(s, "\n", ";");
    ReplaceAll(s, "<", "&lt;");
    ReplaceAll(s, ">", "&gt;");
    ReplaceAll(s, "'", "&apos;");
    ReplaceAll(s, "\"", "&quot;");
    std::size_t pos;
    // Removes one hyphen at a time until no three stand together: "-----" ends as "--".
    while ((pos = s.find("---")) != std::string::npos)
        s.erase(pos, 1);
    return s;
}

// A missing or empty file counts as replaceable. The constructor's own output passes on a later
// run because it starts with these five bytes; its first line must keep them.
bool DiagnosticsLog::IsEarlierDiagnosticsFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return true; // none yet (or none that can be read, which the open reports)
    char head[5] = {};
    in.read(head, sizeof head);
    return in.gcount() == 0 || std::string(head, static_cast<std::size_t>(in.gcount())) == "<?xml";
}

// Throws when the file would replace a foreign one or when neither name can be opened.
DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int threshold, std::ostream* console)
    : console_(console ? console : &std::cout), threshold_(threshold)
{
    distributed_ = transport::IsDistributed();
    if (distributed_)
    {
        rank_ = transport::Rank();
        processCount_ = transport::Size();
    }
    fileName_ = XmlFileName(fileName, distributed_, rank_);
    if (rank_ != 0)
        return;

    // These console messages are no log entries and carry the process prefix in every build.
    auto prefix = [&]() -> std::ostream&
    { return *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") "; };
    // The file is created before the control file names the run's inputs: a file of its name
    // that an earlier run did not write (its first bytes are no XML declaration) may be one of
    // them, and is kept.
    if (!IsEarlierDiagnosticsFile(fileName_))
    {
        prefix() << "FATAL: the diagnostics file " << fileName_
                 << " would be written over a file of that name that is no diagnostics file (an "
                    "input?): give the diagnostics file a name of its own (-diagfile:<file>)\n"
                 << std::flush;
        throw errc::OutputOverInput;
    }
    xmlFile_.open(fileName_, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!xmlFile_)
    {
        xmlFile_.clear();
        prefix() << "\n ----- Warning -----\n error opening diagnostics output file " << fileName_
                 << "\n"
                 << std::flush;
        prefix() << "\nusing default name Talvo_Diag.xml in actual working directory\n "
                    "-------------------\n\n"
                 << "\n"
                 << std::flush;
        fileName_ = kDefaultName;
        xmlFile_.open(fileName_, std::ios::out | std::ios::trunc | std::ios::binary);
        if (!xmlFile_)
        {
            prefix() << "Error opening diagnostics output file " << fileName_ << "\n" << std::flush;
            // Not through Fail: the log cannot take an entry about itself; the console line
            // above is the report.
            throw errc::DiagnosticsFileOpen;
        }
    }
    // The start line is complete in itself and ignores the threshold. The root element stays open
    // until Close writes its end tag.
    xmlFile_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
             << "<Diag version=\"1.2\" xmlns=\"" << kPiNamespace << "\" \n"
             << "xmlns:xsi=\"" << kXsiNamespace << "\" \n"
             << "xsi:schemaLocation=\"" << kPiNamespace << " " << kPiSchema << "\">\n"
             << kLineStart << 3 << kLineMiddle << "Talvo start at " << TimeStamp() << kLineEnd
             << "\n";
    xmlFile_.flush();
    open_ = true;
}

DiagnosticsLog::~DiagnosticsLog()
{
    Close();
}

// Repeated calls do nothing, so the destructor may follow an explicit Close. Later inserts still
// reach the console, but no longer the file.
void DiagnosticsLog::Close()
{
    if (!open_)
        return;
    if (rank_ == 0 && FileGood())
    {
        // An entry without its end marker is closed first, or the finish line would land inside
        // its attribute. A suppressed entry has no start in the file and so gets no end.
        if (!awaitingEntry_ && !suppressed_)
            xmlFile_ << kLineEnd << "\n";
        xmlFile_ << kLineStart << 3 << kLineMiddle << "Talvo finished at " << TimeStamp()
                 << kLineEnd << "\n"
                 << "</Diag>\n";
    }
    open_ = false;
    xmlFile_.close();
    console_->flush();
}

void DiagnosticsLog::Flush()
{
    if (rank_ != 0)
        return;
    console_->flush();
    if (FileGood())
        xmlFile_.flush();
}

bool DiagnosticsLog::FileGood() const
{
    return open_ && xmlFile_.good();
}

void DiagnosticsLog::WriteToFile(const std::string& s)
{
    if (rank_ == 0 && FileGood() && !suppressed_)
        xmlFile_ << s;
}

void DiagnosticsLog::BeginEntry()
{
    if (FileGood() && threshold_ >= entryLevel_ && rank_ == 0)
        xmlFile_ << kLineStart << entryLevel_ << kLineMiddle;
    // Cleared for a suppressed entry too, so that its remaining pieces keep its level instead of
    // starting an entry of their own.
    awaitingEntry_ = false;
}

// The file side of a text insert: level, line start, and the escaped text in fileText_.
void DiagnosticsLog::FileSide(std::string text)
{
    if (const Prefix* p = LevelPrefix(text))
    {
        // A new prefix also ends an entry left open. This must come before suppressed_ is set
        // below, as it still describes the previous entry here.
        if (!awaitingEntry_ && !suppressed_ && rank_ == 0 && FileGood())
        {
            xmlFile_ << kLineEnd << "\n";
            xmlFile_.flush();
        }
        entryLevel_ = p->level;
        text.erase(0, std::strlen(p->text));
        suppressed_ = threshold_ < entryLevel_;
        BeginEntry();
    }
    else if (awaitingEntry_)
    {
        // Text without a prefix after a finished entry starts a DEBUG entry: at threshold 3 it
        // shows on the console but not in the file.
        entryLevel_ = 4;
        suppressed_ = threshold_ < 4;
        BeginEntry();
    }
    else
    {
        suppressed_ = threshold_ < entryLevel_;
    }
    bool ends = text.find(kEndMarker) != std::string::npos;
    if (ends)
        text.erase(text.size() >= kEndMarkerLength ? text.size() - kEndMarkerLength : 0);
    // The line end is added after escaping, which would otherwise turn its quote and bracket into
    // text.
    fileText_ = EscapeForXml(text);
    if (ends)
        fileText_ += kLineEnd;
}

// The only insert that completes an entry, so kEndEntry has to be streamed as a const char*. text
// must not be null.
DiagnosticsLog& DiagnosticsLog::operator<<(const char* text)
{
    std::string consoleCopy = text;
    bool ends = consoleCopy.find(kEndMarker) != std::string::npos;
    if (ends)
        consoleCopy.erase(
            consoleCopy.size() >= kEndMarkerLength ? consoleCopy.size() - kEndMarkerLength : 0);
    if (const Prefix* p = LevelPrefix(consoleCopy))
        consoleCopy.erase(0, std::strlen(p->text));
    if (rank_ == 0 && !consoleCopy.empty())
        *console_ << consoleCopy;

    // Gets the original text, since the file side needs the prefix and marker that were cut from
    // the console copy.
    FileSide(text);
    WriteToFile(fileText_);

    if (ends)
    {
        if (rank_ == 0)
        {
            *console_ << "\n" << std::flush;
            if (distributed_)
                *console_ << "(mpi-rank " << std::setw(2) << rank_ << ") ";
            if (!suppressed_ && FileGood())
            {
                xmlFile_ << "\n";
                xmlFile_.flush();
            }
        }
        // Reset only after the line break above, which depends on whether this entry was
        // suppressed.
        awaitingEntry_ = true;
        suppressed_ = false;
    }
    return *this;
}

// The console shows the text unchanged, a level prefix included; the file side still interprets
// it.
DiagnosticsLog& DiagnosticsLog::operator<<(const std::string& text)
{
    if (rank_ == 0)
        *console_ << text;
    FileSide(text);
    WriteToFile(fileText_);
    return *this;
}

// The rule of FileSide for pieces that cannot carry a prefix: a number right after a finished
// entry opens a DEBUG entry.
void DiagnosticsLog::EntryStartForValue()
{
    if (awaitingEntry_)
    {
        entryLevel_ = 4;
        suppressed_ = threshold_ < 4;
        BeginEntry();
    }
    else
    {
        suppressed_ = threshold_ < entryLevel_;
    }
}

template <class T> DiagnosticsLog& DiagnosticsLog::InsertNumber(T value)
{
    if (rank_ == 0)
        *console_ << value;
    EntryStartForValue();
    if (rank_ == 0 && FileGood() && !suppressed_)
        xmlFile_ << value;
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(int value)
{
    return InsertNumber(value);
}
DiagnosticsLog& DiagnosticsLog::operator<<(long value)
{
    return InsertNumber(value);
}
DiagnosticsLog& DiagnosticsLog::operator<<(double value)
{
    return InsertNumber(value);
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) width)
{
    if (rank_ == 0)
        *console_ << width;
    // Comes before the width is set on the file, so that the width pads the coming value and not
    // the line start written here.
    EntryStartForValue();
    // A width stays pending until the next output; set during a suppressed entry, it would pad the
    // next text that is written.
    if (rank_ == 0 && FileGood() && !suppressed_)
        xmlFile_ << width;
    return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setfill('0')) fill)
{
    if (rank_ == 0)
        *console_ << fill;
    EntryStartForValue();
    if (rank_ == 0 && FileGood() && !suppressed_)
        xmlFile_ << fill;
    return *this;
}

void Fail(DiagnosticsLog& log, int code, const std::string& message)
{
    log.NoteFatal(message);
    log << "FATAL: " << message << kEndEntry;
    throw code;
}

// With a log, the other overload throws; the throw below is reached only for a null log, where the
// code is the sole report.
void Fail(DiagnosticsLog* log, int code, const std::string& message)
{
    if (log)
        Fail(*log, code, message);
    throw code;
}
