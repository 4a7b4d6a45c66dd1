#pragma once
// ControlFileScanner: reads sections and values of the control file (its ".intern" copy). The
// configuration and every sub-model read their settings through it; modelobject's FindSection,
// ReadControlValue and ReadControlValuePair forward to it.
//
// A section starts at the line whose first whitespace-delimited token is its name, brackets
// included ("[snow_model]"). A value is the first item of its line: it is scanned with a scanf
// format and the rest of the line is skipped as a free comment. A number is a whole word
// (ParseWholeNumber, core/log/textutil.h): "2O01" where a year belongs fails with code 17 naming
// the section, the line and the word, instead of being read as 2. Lines are read up to
// kMaxLineLength characters; longer lines are skipped whole, their first kMaxLineLength
// characters kept as the last line.
//
// Failures write one "FATAL: " entry (with the log given) and throw code 17 (errc::
// ControlFileEntry): "error in control file, <a>; <b>not found!" where a is the section or the
// value's description and b "(EOF)" or the owner's name.
//
// Not thread-safe: one scanner per object, used by its main thread.

#include <cstddef>
#include <cstdio>
#include <set>
#include <string>
#include <variant>
#include <vector>

class DiagnosticsLog;

// Where a scanned item is stored. The scan format's conversion must fit: "%d"/"%i" int,
// "%ld"/"%li" long, "%f"/"%e"/"%g" float, "%lf"/"%le"/"%lg" double, "%s" std::string (at most
// kMaxLineLength characters).
using ControlTarget = std::variant<int*, long*, float*, double*, std::string*>;

class ControlFileScanner
{
  public:
    // Longest control-file line that is kept, in characters.
    static constexpr std::size_t kMaxLineLength = 2400;

    // log (borrowed, may be null) receives the failure entries; owner names the reading object
    // in them (its section name, "defaults" for the configuration).
    ControlFileScanner(DiagnosticsLog* log, std::string owner);
    // The same on a stream opened elsewhere (borrowed: Close and the destructor leave it open).
    ControlFileScanner(DiagnosticsLog* log, std::string owner, std::FILE* stream);
    ~ControlFileScanner();
    ControlFileScanner(const ControlFileScanner&) = delete;
    ControlFileScanner& operator=(const ControlFileScanner&) = delete;

    // Opens path for reading (closing a file this scanner opened before); false when it cannot
    // be opened (the caller reports it with its own code).
    bool Open(const std::string& path);
    // Closes a file this scanner opened; a borrowed stream is only let go.
    void Close();
    std::FILE* Stream() const { return stream_; }

    // Positions the stream on the line after the first line whose first token equals section
    // (case-sensitive). A header on the last line of a file without a final line break is not
    // found. Not found (or no stream): with fatal, code 17 with "(EOF)"; else false.
    bool FindSection(const std::string& section, bool fatal);
    // Scans one item with format from the current position, then skips the rest of the line
    // (kept in LastLine()). Returns 1. When the item does not convert: the entries
    // "--> In .\n  Next line in Talvo control file: " and the next token, then code 17 with
    // description and the owner's name.
    int ReadValue(const char* format, ControlTarget target, const std::string& description);
    // The same for a two-item format; both must convert (no diagnostic entries). Returns 2.
    int ReadValuePair(const char* format, ControlTarget first, ControlTarget second,
                      const std::string& description);
    // The rest of the line skipped by the last ReadValue or ReadValuePair.
    const std::string& LastLine() const { return lastLine_; }

    // Skips to the start of the next line of stream, keeping its first kMaxLineLength
    // characters in line.
    static void SkipRestOfLine(std::FILE* stream, std::string& line);

    // The sections every scanner of this process was asked for (found or not) since the last
    // ForgetLookedUpSections, so that the driver can name the sections of a control file that
    // no part of the model read (a misspelt "[Spinup]" would otherwise be ignored silently).
    static void ForgetLookedUpSections();
    static const std::set<std::string>& LookedUpSections();
    // Notes a section that a reader outside the scanners looks up (the routing's rule sections).
    static void NoteLookedUpSection(const std::string& section);
    // The section headers of the file path in their order, each once: the first tokens of lines
    // that begin with "[" and end with "]". Empty when the file cannot be read.
    static std::vector<std::string> SectionsOf(const std::string& path);
    // The first section header (as SectionsOf finds them) that the file path holds a second
    // time, with the lines (from 1) of both; name empty when every header is there once or the
    // file cannot be read. A second header would be ignored by every reader (FindSection finds
    // the first), so its values would silently not count.
    struct RepeatedSection
    {
        std::string name;
        long firstLine = 0;
        long secondLine = 0;
    };
    static RepeatedSection FirstRepeatedSection(const std::string& path);

    // Where a byte offset of stream lies: the section header above it (empty before the first)
    // and its line (number from 1, text without the line end). The stream's position is kept.
    struct Place
    {
        std::string section;
        long line = 0;
        std::string text;
    };
    static Place PlaceOf(std::FILE* stream, long offset);
    // Key lines end at the first empty line; a key line below it would be ignored without a
    // word. For a stream that stands on the line after such an empty line: the first line up to
    // the next section header (a line whose first word begins with "[") or the end of the file
    // that holds "=" and does not begin with "#" (line 0 when there is none). The stream's
    // position is kept.
    static Place KeyLineAfterEnd(std::FILE* stream);
    // The failure text for such a line: "<where>, line N "text": a key line after the empty line
    // that ends the key lines of the section; ...".
    static std::string KeyLineAfterEndText(const std::string& where, const Place& line);
    // " (in [section], line N "text": the word "word" is not a whole number)": the place of a
    // word that ends at the stream's position, appended to the failure messages of every
    // control-file reader; for a value that may have decimals (whole false) "is not a number",
    // with a hint at the decimal point when the word holds a comma.
    static std::string BadNumberAt(std::FILE* stream, const std::string& word, bool whole = true);
    // Reads the next word of stream as a whole number (ReadNumberWord); no word or a word that is
    // no number fails with code 17: "error in control file, <description>; <owner>not found!",
    // followed by the place of a word that is no number.
    template <class T>
    static void ReadNumber(DiagnosticsLog* log, std::FILE* stream, T& value,
                           const std::string& description, const std::string& owner);

    // The text of a value or section not found: "error in control file, <a>; <b> not found!",
    // or "error in control file, <a> [<b>] not found!" when a ends in a blank ("nodata value
    // in "); "(EOF)" and an empty b are followed by "not found!" at once.
    static std::string NotFoundText(const std::string& a, const std::string& b);

  private:
    [[noreturn]] void ReportNotFound(const std::string& a, const std::string& b) const;
    // Scans the items of format into targets (one fscanf per conversion); returns how many
    // converted. A format that does not fit its targets fails with code 17.
    int ScanItems(const char* format, const ControlTarget* targets, int targetCount,
                  const std::string& description);
    // One number conversion: the literal prefix as fscanf matches it, then a whole word. 1, or
    // EOF when no word is left, 0 when the prefix does not match or the word is no number (then
    // kept with its place for the report).
    // cBase: "%i", which reads hexadecimal and octal numbers too.
    int ScanNumber(const std::string& prefix, const ControlTarget& target, bool cBase);
    // fscanf of one format segment (literal text and one conversion) into its target; the
    // result of fscanf, or -2 when the target does not fit the conversion.
    int ScanSegment(std::string segment, char conversion, bool isLong, const std::string& width,
                    const ControlTarget& target, const std::string& description);

    DiagnosticsLog* log_ = nullptr;
    std::string owner_;
    std::FILE* stream_ = nullptr;
    bool ownsStream_ = false;
    std::string lastLine_;
    // A word of the last scan that was no whole number, and " (in [section], line ...)".
    std::string badWord_;
    std::string badPlace_;
};
