/*
 * Checks the two outputs of the diagnostics log against each other: the console text and the XML
 * file. Most tests stream entries into a captured log, end each with kEndEntry, close the log, and
 * only then read the XML back to compare both. Every process runs the same logging calls, but
 * console and file expectations hold for the first process, so the others leave early or skip that
 * part. Escaping and file naming are called directly as static functions, and the fallback test
 * builds its own logs on a string stream.
 */
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"
#include "tests/support/console_text.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <unistd.h>

namespace
{
// Rank 0 alone has console text and an XML file, so expectations on either depend on this.
bool First()
{
    return transport::Rank() == 0;
}

// The <line> elements of an XML diagnostics file, without the start and finished lines.
std::vector<std::string> EntryLines(const std::string& xml)
{
    std::vector<std::string> lines;
    std::istringstream in(xml);
    std::string line;
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test. Each entry must sit on one line of the file to be found here.
    while (std::getline(in, line))
        if (line.rfind("\t<line", 0) == 0 && line.find("Talvo start at") == std::string::npos &&
            line.find("Talvo finished at") == std::string::npos)
            lines.push_back(line);
    return lines;
}

// The description is inserted as given, so a caller must pass text that is already escaped. The
// blank after "description=" belongs to the compared form.
std::string Line(int level, const std::string& description)
{
    return "\t<line level=\"" + std::to_string(level) + "\" description= \"" + description + "\"/>";
}
} // namespace

TEST(DiagnosticsLog, FatalEntryOnConsoleAndFile)
{
    CapturedLog c(4);
    c.Log() << "FATAL: Exception " << 28 << " caught at top level!" << kEndEntry;
    std::string xml = c.CloseAndReadXml();
    // The other processes log the same entry, yet show nothing and do not even create the file.
    if (!First())
    {
        EXPECT_EQ(c.Console(), "");
        EXPECT_FALSE(std::filesystem::exists(c.XmlPath()));
        return;
    }
    EXPECT_EQ(c.Console(), "Exception 28 caught at top level!" + ConsoleEntryEnd());
    // The prefix "FATAL: " turns into level 0 and is removed from the text in both outputs.
    EXPECT_EQ(EntryLines(xml),
              std::vector<std::string>{Line(0, "Exception 28 caught at top level!")});
    EXPECT_EQ(xml.rfind("</Diag>\n"), xml.size() - 8);
    EXPECT_EQ(xml.find("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" "), 0u);
}

// Every process keeps the text of its last failure: the processes other than the first show it
// nowhere else, and their top level writes it to standard error.
TEST(DiagnosticsLog, LastFailureTextOnEveryProcess)
{
    CapturedLog c(4);
    EXPECT_EQ(c.Log().LastFatal(), "");
    EXPECT_CODE(errc::RequiredGridMissing, Fail(c.Log(), errc::RequiredGridMissing, "no zones"));
    // Fail takes the log by reference or by pointer. The second failure replaces the text of the
    // first, whereas the console keeps both.
    EXPECT_CODE(errc::ReadFailed, Fail(&c.Log(), errc::ReadFailed, "read error x ! (3)"));
    EXPECT_EQ(c.Log().LastFatal(), "read error x ! (3)");
    if (First())
    {
        EXPECT_EQ(c.Console(), ConsoleEntries({"no zones", "read error x ! (3)"}));
    }
}

// Which entries reach the file at which threshold; the console always shows them all.
TEST(DiagnosticsLog, ThresholdFiltersFileOnly)
{
    struct Case
    {
        int threshold;
        std::vector<std::string> lines;
    };
    // An entry is written when its level is at most the threshold: at 2, "f", "e" and "w" (levels
    // 0 to 2) pass and "i" (level 3) does not. Entries without a prefix count as level 4, and the
    // SKIP entry reaches the file at none of these thresholds.
    const std::vector<Case> cases = {
        {0, {Line(0, "f")}},
        {2, {Line(0, "f"), Line(1, "e"), Line(2, "w")}},
        {3, {Line(0, "f"), Line(1, "e"), Line(2, "w"), Line(3, "i")}},
        {4,
         {Line(0, "f"), Line(1, "e"), Line(2, "w"), Line(3, "i"), Line(4, "d"),
          Line(4, "exitcode 0"), Line(4, "7 first")}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.threshold);
        CapturedLog c(k.threshold);
        DiagnosticsLog& log = c.Log();
        log << "FATAL: f" << kEndEntry;
        log << "ERROR: e" << kEndEntry;
        log << "WARNING: w" << kEndEntry;
        log << "INFO: i" << kEndEntry;
        log << "DEBUG: d" << kEndEntry;
        log << "SKIP: s" << kEndEntry;
        log << "exitcode " << 0 << kEndEntry;
        log << 7 << " first" << kEndEntry;
        std::string xml = c.CloseAndReadXml();
        if (!First())
            continue;
        EXPECT_EQ(EntryLines(xml), k.lines);
        const std::string e = ConsoleEntryEnd();
        EXPECT_EQ(c.Console(), "f" + e + "e" + e + "w" + e + "i" + e + "d" + e + "s" + e +
                                   "exitcode 0" + e + "7 first" + e);
    }
}

TEST(DiagnosticsLog, EntryShapes)
{
    CapturedLog c(4);
    DiagnosticsLog& log = c.Log();
    // The console keeps the line break; the file gets "two;lines", so the entry remains a single
    // line.
    log << "WARNING: two\nlines" << kEndEntry;
    // A second prefixed text ends the open entry's line.
    log << "ERROR: first"
        << "INFO: second" << kEndEntry;
    // An entry without text still counts: a bare entry end on the console and an empty level 4
    // line in the file.
    log << kEndEntry;
    log << std::setw(5) << 42 << " wide" << kEndEntry;
    // Default stream formatting applies: six significant digits turn 1234567.0 into 1.23457e+06,
    // while the integer 123456789 is printed in full.
    log << "DEBUG: x = " << 0.1 << ", n = " << 123456789L << ", big = " << 1234567.0 << kEndEntry;
    log << "name " << std::string("<river> & \"lake\"") << kEndEntry;
    std::string xml = c.CloseAndReadXml();
    if (!First())
        return;
    const std::string e = ConsoleEntryEnd();
    // The console runs "first" and "second" together because only kEndEntry ends an entry there,
    // while the file has them as separate lines of levels 1 and 3.
    EXPECT_EQ(c.Console(), "two\nlines" + e + "firstsecond" + e + e + "   42 wide" + e +
                               "x = 0.1, n = 123456789, big = 1.23457e+06" + e +
                               "name <river> & \"lake\"" + e);
    EXPECT_EQ(EntryLines(xml),
              (std::vector<std::string>{Line(2, "two;lines"), Line(1, "first"), Line(3, "second"),
                                        Line(4, ""), Line(4, "   42 wide"),
                                        Line(4, "x = 0.1, n = 123456789, big = 1.23457e+06"),
                                        Line(4, "name &lt;river&gt; &amp; &quot;lake&quot;")}));
}

// setfill persists on a stream, whereas setw holds for one output. The zero set for the date
// therefore also pads the rank in the later prefixes: "00" instead of " 0".
TEST(DiagnosticsLog, FillCharacterStaysOnProcessPrefix)
{
    CapturedLog c(4);
    c.Log() << "ERROR: date " << std::setfill('0') << std::setw(2) << 5 << kEndEntry;
    c.Log() << "next" << kEndEntry;
    c.CloseAndReadXml();
    if (!First())
        return;
    if (transport::IsDistributed())
        EXPECT_EQ(c.Console(), "date 05\n(mpi-rank 00) next\n(mpi-rank 00) ");
    else
        EXPECT_EQ(c.Console(), "date 05\nnext\n");
}

TEST(DiagnosticsLog, EscapingKeepsTheFileWellFormed)
{
    struct Case
    {
        const char* name;
        std::string in;
        std::string out;
    };
    // Runs of two or more dashes shrink to two, and each rejected byte gives one "?", so the
    // cut-off sequence E2 82 gives two. The control character case joins two literals because
    // "\x01b" would be read as one longer hex escape.
    const std::vector<Case> cases = {
        {"five characters", "a<b>&c'd\"e", "a&lt;b&gt;&amp;c&apos;d&quot;e"},
        {"entities stay whole", "&lt;", "&amp;lt;"},
        {"dashes", std::string(76, '-') + " x -- y --- z", "-- x -- y -- z"},
        {"line breaks", "a\nb\n", "a;b;"},
        {"tab passes", "a\tb", "a\tb"},
        {"control characters", std::string("a\x01") + "b\rc\x7f", "a?b?c?"},
        {"valid UTF-8 passes", "M\xC3\xBChle \xE2\x82\xAC", "M\xC3\xBChle \xE2\x82\xAC"},
        {"invalid bytes", "a\xFF\xC3 b\xE2\x82", "a?? b??"},
        {"overlong form", "\xC0\xAF", "??"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(DiagnosticsLog::EscapeForXml(k.in), k.out);
    }
}

TEST(DiagnosticsLog, FileNames)
{
    struct Case
    {
        std::string given;
        bool distributed;
        int rank;
        std::string name;
    };
    // The rank goes in before the last dot, so "run.diag.xml" becomes "run.diag_0.xml", and only
    // in a distributed run.
    const std::vector<Case> cases = {
        {"", false, 0, "Talvo_Diag.xml"},
        {"", true, 0, "Talvo_Diag_0.xml"},
        {"", true, 12, "Talvo_Diag_12.xml"},
        {"run.diag.xml", true, 0, "run.diag_0.xml"},
        {"run.diag.xml", false, 0, "run.diag.xml"},
        {"noext", true, 1, "noext_1.xml"},
        {"./diag", true, 0, "_0.xml"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.given);
        EXPECT_EQ(DiagnosticsLog::XmlFileName(k.given, k.distributed, k.rank), k.name);
    }
}

// An unwritable name falls back to the default name in the working directory; when that fails
// too the log refuses with code 320.
TEST(DiagnosticsLog, FallBackNameAndCode320)
{
    if (transport::IsDistributed())
        GTEST_SKIP() << "the file is opened by the first process only";
    TempDir dir;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The default name is relative, so both parts below run inside the temporary directory.
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    {
        std::ostringstream console;
        DiagnosticsLog log("/nonexistent-folder/diag.xml", 4, &console);
        log << "INFO: here" << kEndEntry;
        // The file is read while the log object still exists, so it has to be closed explicitly
        // first.
        log.Close();
        EXPECT_EQ(log.FileName(), "Talvo_Diag.xml");
        EXPECT_NE(console.str().find("(mpi-rank  0) \n ----- Warning -----\n error opening "
                                     "diagnostics output file /nonexistent-folder/diag.xml\n"),
                  std::string::npos);
        EXPECT_NE(ReadFile(dir.File("Talvo_Diag.xml")).find(Line(3, "here")), std::string::npos);
    }
    // The file left by the first part must go before a directory can take its name.
    std::filesystem::remove(dir.File("Talvo_Diag.xml"));
    std::filesystem::create_directory(dir.File("Talvo_Diag.xml")); // the default cannot open
    {
        std::ostringstream console;
        // The constructor itself throws, so no log object remains; the message is read from the
        // stream the test owns.
        EXPECT_CODE(errc::DiagnosticsFileOpen,
                    DiagnosticsLog("/nonexistent-folder/diag.xml", 4, &console));
        EXPECT_NE(console.str().find("Error opening diagnostics output file Talvo_Diag.xml\n"),
                  std::string::npos);
    }
    ASSERT_EQ(chdir(old), 0);
}

TEST(DiagnosticsLog, FailLogsOneFatalEntryAndThrows)
{
    CapturedLog c(4);
    // The text carries no prefix, yet the entry gets level 0, and the log can still be closed
    // normally after the throw.
    EXPECT_CODE(errc::RequiredGridMissing, Fail(c.Log(), errc::RequiredGridMissing, "no grid"));
    std::string xml = c.CloseAndReadXml();
    if (First())
    {
        EXPECT_EQ(EntryLines(xml), std::vector<std::string>{Line(0, "no grid")});
    }
}
