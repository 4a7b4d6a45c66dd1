/*
 * Exercises the model object's time index, interpolation, running statistic, control-file parsing,
 * failure reports, log notes and partition settings. Apart from directly constructed base objects,
 * the tests work through a small derived class that opens a given text as control file and exposes
 * the protected line buffer and file position. Control-file tests follow one path: write the text,
 * open it, search or read, then compare the values, the rest of the line and the console text.
 * Failures are checked twice, by error code and by exact console entry, so a changed word in a
 * message breaks a test. Objects and logs are local to a test, but the log-note test changes the
 * working directory of the whole process and has to put it back.
 */
#include "core/errors.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/support/console_text.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"
#include "tests/support/tiny_domain.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <regex>
#include <unistd.h>

namespace
{
// The tiny object of the test support named as a sub-model, with its control file open on a
// given text.
class ControlledObject : public TinyObject
{
  public:
    explicit ControlledObject(DiagnosticsLog* log) : TinyObject(log, "control.txt", "in/", "out/")
    {
        // The name shows up in the expected messages, as "[snow_model]" in control-file errors and
        // in the module's deletion entry, so changing it here breaks those comparisons.
        SetName("snow_model");
    }
    // Opens the control-file text as the object's control file.
    void UseControlText(const TempDir& dir, const std::string& text)
    {
        // A fatal assertion leaves only this helper; the calling test goes on, with no control
        // file open on the text.
        ASSERT_TRUE(
            OpenControlFile(ControlFileBuilder().Raw(text).WriteTo(dir.File("control.txt"))));
    }
    // Returns a reference because the read calls fill the buffer they are handed; a test passes it
    // in and afterwards sees what followed the value on its line.
    std::string& Line() { return lineBuffer_; }
    // The rest of the current line of the control file.
    std::string RestOfLine()
    {
        // Reads from the object's own file position, so the result shows exactly where the
        // preceding search stopped. The line break is consumed but not returned.
        std::string rest;
        // An int, since getc returns EOF outside the range of unsigned char values; a char could
        // confuse the two.
        int c;
        while ((c = std::getc(controlFile_)) != EOF && c != '\n')
            rest.push_back(static_cast<char>(c));
        return rest;
    }
};

// The second part runs straight into "not found!" without a space: "[c]" and "(EOF)" give "error
// in control file, [c]; (EOF)not found!".
std::string ControlError(const std::string& a, const std::string& b)
{
    return "error in control file, " + a + "; " + b + "not found!";
}
} // namespace

TEST(ModelObject, EndIndexCountsNominalMinutes)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    o.SetEndTime(2000, 12, 31, 23, 59);
    // Every month counts 31 days: 31 x 1440 = 44640 minutes, and 12 x 44640 = 535680 a year. The
    // index therefore keeps dates in order but is no true duration: from 28 February to 1 March it
    // grows by 31 + 1 - 28 = 4 days.
    EXPECT_EQ(o.EndIndex(), 2000LL * 535680 + 12 * 44640 + 31 * 1440 + 23 * 60 + 59);
    EXPECT_EQ(o.EndIndex(), 1071941759);
    EXPECT_EQ(o.EndDate().month, 12);
    o.SetShiftMinutes(90);
    EXPECT_DOUBLE_EQ(o.GetTimeStepHours(), 1.5);
}

TEST(ModelObject, InterpolateLinearExtrapolatesAndGuardsEqualAbscissae)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    // Equal abscissae would divide by zero; the first ordinate, 5, comes back whatever x is asked.
    EXPECT_DOUBLE_EQ(o.InterpolateLinear(2, 5, 2, 9, 7), 5);       // x1 = x2: y1
    EXPECT_DOUBLE_EQ(o.InterpolateLinear(0, 0, 10, 100, 15), 150); // beyond x2: extrapolated
    EXPECT_DOUBLE_EQ(o.InterpolateLinear(0, 10, 4, 30, 1), 15);
    // The slope is (30 - 10) / 4 = 5, so x = -2 gives 10 - 2 x 5 = 0: the line also continues
    // below x1.
    EXPECT_DOUBLE_EQ(o.InterpolateLinear(0, 10, 4, 30, -2), 0);
}

TEST(ModelObject, RunningStatistic)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    struct Case
    {
        const char* name;
        double threshold;
        std::vector<std::pair<double, double>> values; // value, weight
        // The count is a double because it sums weights: two values of weight 0.5 count as 1. In
        // the mean and deviation, -9999 means undefined; a count of 2 still yields no deviation, a
        // count of 3 does.
        double count, minimum, maximum, sum, mean, deviation;
    };
    // For 8, 3, 9, 5 the squares sum to 179, and (179 - 25 x 25 / 4) / 3 is the variance. Extremes
    // that started at 0 would leave the minimum at 0 instead of 3. In the nodata case -9998 equals
    // threshold + 1 and is left out, while -9997 counts.
    const Case cases[] = {
        {"nothing accepted", -9999, {}, 0, 0, 0, 0, -9999, -9999},
        {"1, 2, 3", -9999, {{1, 1}, {2, 1}, {3, 1}}, 3, 1, 3, 6, 2, 1},
        {"two values have no deviation", -9999, {{1, 1}, {4, 1}}, 2, 1, 4, 5, 2.5, -9999},
        // Only values above threshold + 1 count.
        {"nodata and its neighbourhood",
         -9999,
         {{-9999, 1}, {-9998.5, 1}, {-9998, 1}, {-9997, 1}},
         1,
         -9997,
         -9997,
         -9997,
         -9997,
         -9999},
        {"weights", -9999, {{5, 0.5}, {7, 0.5}}, 1, 5, 7, 6, 6, -9999},
        {"first value sets both extremes",
         0,
         {{8, 1}, {3, 1}, {9, 1}, {5, 1}},
         4,
         3,
         9,
         25,
         6.25,
         std::sqrt((8 * 8 + 3 * 3 + 9 * 9 + 5 * 5 - 25.0 * 25 / 4) / 3)},
        // Three equal values: rounding makes the variance about -1.7e-18; the deviation is 0.
        {"equal values", -9999, {{0.1, 1}, {0.1, 1}, {0.1, 1}}, 3, 0.1, 0.1, 0.3, 0.1, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // One object serves all the cases, so the reset must clear the count, sums and extremes of
        // the case before.
        o.ResetStatistics(k.threshold);
        for (auto [v, w] : k.values)
            o.AddToStatistics(v, w);
        // Left uninitialised: the call has to set all six, also when no value was accepted.
        double count, minimum, maximum, sum, mean, deviation;
        o.GetStatistics(count, minimum, maximum, sum, mean, deviation);
        EXPECT_DOUBLE_EQ(count, k.count);
        EXPECT_DOUBLE_EQ(minimum, k.minimum);
        EXPECT_DOUBLE_EQ(maximum, k.maximum);
        EXPECT_DOUBLE_EQ(sum, k.sum);
        EXPECT_DOUBLE_EQ(mean, k.mean);
        EXPECT_DOUBLE_EQ(deviation, k.deviation);
    }
}

TEST(ModelObject, FindSectionTakesTheFirstHeaderOnItsOwnLine)
{
    TempDir dir;
    CapturedLog c;
    ControlledObject o(&c.Log());
    o.UseControlText(dir, "# comment [b]\n"
                          "\n"
                          "   [a]   trailing words\n"
                          "first a\n"
                          "x [b]\n"
                          "[a]\n"
                          "second a\n"
                          "[c]");
    // Indentation before the header and words after it are allowed, and the file is left at the
    // start of the next line. Of the two "[a]" sections the first is taken.
    EXPECT_TRUE(o.FindSection("[a]", false));
    EXPECT_EQ(o.RestOfLine(), "first a");
    EXPECT_FALSE(o.FindSection("[b]", false)) << "a header must be the first token of its line";
    EXPECT_FALSE(o.FindSection("[A]", false)) << "section names are case-sensitive";
    // The last line holds the header but no line break follows it.
    EXPECT_FALSE(o.FindSection("[c]", false));
    EXPECT_EQ(c.Console(), "");
    // With the flag set, the same miss that returned false above writes an entry and ends in an
    // error code.
    EXPECT_CODE(errc::ControlFileEntry, o.FindSection("[c]", true));
    EXPECT_EQ(c.Console(), ConsoleEntry(ControlError("[c]", "(EOF)")));
    // Found again from the start after a failed search.
    EXPECT_TRUE(o.FindSection("[a]", true));
    EXPECT_EQ(o.RestOfLine(), "first a");
}

TEST(ModelObject, FindSectionWithoutControlFileReportsNotFound)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    // No control text was opened, so the search has no file to read; it must end like a missing
    // section, quietly or with the code depending on the flag.
    EXPECT_FALSE(o.FindSection("[a]", false));
    EXPECT_CODE(errc::ControlFileEntry, o.FindSection("[a]", true));
}

TEST(ModelObject, ReadControlValueTakesTheFirstItemOfItsLine)
{
    TempDir dir;
    CapturedLog c;
    ControlledObject o(&c.Log());
    const std::string longComment(5000, 'c');
    o.UseControlText(dir, "12 # time step in minutes\n"
                          "\n"
                          "  0.25 interception capacity\n"
                          "out/snow.grd name of the output\n"
                          "3 4.5 pair\n"
                          "7 " +
                              longComment +
                              "\n"
                              "-8\n");
    int i = 0;
    double d = 0;
    std::string s;
    long l = 0;
    // The return value is the number of items converted. The text after the value, its leading
    // blank included, goes to the line buffer.
    EXPECT_EQ(o.ReadControlValue(o.ControlFile(), "%d", &i, "time interval for ", o.Line()), 1);
    EXPECT_EQ(i, 12);
    EXPECT_EQ(o.Line(), " # time step in minutes");
    // The empty line before this value and the blanks in front of it are skipped.
    EXPECT_EQ(o.ReadControlValue(o.ControlFile(), "%lf", &d, "capacity ", o.Line()), 1);
    EXPECT_DOUBLE_EQ(d, 0.25);
    EXPECT_EQ(o.ReadControlValue(o.ControlFile(), "%s", &s, "name ", o.Line()), 1);
    EXPECT_EQ(s, "out/snow.grd");
    EXPECT_EQ(o.ReadControlValuePair(o.ControlFile(), "%d%lf", &i, &d, "pair ", o.Line()), 2);
    EXPECT_EQ(i, 3);
    EXPECT_DOUBLE_EQ(d, 4.5);
    // A comment longer than the line limit is skipped whole; 2400 characters of it are kept.
    EXPECT_EQ(o.ReadControlValue(o.ControlFile(), "%d", &i, "seven ", o.Line()), 1);
    EXPECT_EQ(i, 7);
    // The blank after 7 counts towards the 2400 characters kept, which leaves 2399 of the comment.
    // The next read finds -8, so the excess was consumed and not taken for a new line.
    EXPECT_EQ(o.Line(), " " + longComment.substr(0, 2399));
    EXPECT_EQ(o.ReadControlValue(o.ControlFile(), "%ld", &l, "minus eight ", o.Line()), 1);
    EXPECT_EQ(l, -8);
    EXPECT_EQ(c.Console(), "");
}

TEST(ModelObject, ReadControlValueReportsTheTokenThatDoesNotConvert)
{
    TempDir dir;
    CapturedLog c;
    ControlledObject o(&c.Log());
    o.UseControlText(dir, "abc 12\n");
    int i = 0;
    // Only the first word is tried: the 12 later on the line does not rescue the read. The word is
    // logged as an entry of its own before the error that explains it.
    EXPECT_CODE(errc::ControlFileEntry,
                o.ReadControlValue(o.ControlFile(), "%d", &i, "time interval for ", o.Line()));
    EXPECT_EQ(c.Console(),
              ConsoleEntries(
                  {"--> In .\n  Next line in Talvo control file: ", "abc",
                   std::string("error in control file, time interval for [snow_model] not found!") +
                       " (in the control file, line 1 \"abc 12\": the "
                       "word \"abc\" is not a whole number)"}));
}

TEST(ModelObject, ReadControlValueFailures)
{
    TempDir dir;
    const std::string longName(2401, 'n');
    // The lambdas below capture these targets by reference, so they are declared outside the cases
    // and must outlive them.
    int i = 0;
    double d = 0;
    std::string s;
    using Read = std::function<void(ControlledObject&)>;
    struct Case
    {
        const char* name;
        std::string text;
        Read read;
        std::string entry;
    };
    // The first two cases fail on the text, the last two on the call itself: there the entry names
    // the scan format instead of a word, although the file holds numbers.
    const std::vector<Case> cases = {
        {"pair with one item", "5 x\n",
         [&](ControlledObject& o)
         { o.ReadControlValuePair(o.ControlFile(), "%d%d", &i, &i, "two counts ", o.Line()); },
         std::string("error in control file, two counts [snow_model] not found!") +
             " (in the control file, line 1 \"5 x\": the word \"x\" is not a whole number)"},
        {"value longer than its limit", longName + "\n",
         [&](ControlledObject& o)
         { o.ReadControlValue(o.ControlFile(), "%s", &s, "grid name ", o.Line()); },
         "error in control file, grid name ; a value longer than 2400 characters in snow_model"},
        {"format that does not fit its target", "1.5\n",
         [&](ControlledObject& o)
         { o.ReadControlValue(o.ControlFile(), "%d", &d, "a number ", o.Line()); },
         "scan format \"%d\" does not fit its targets for a number "},
        {"pair format with one conversion", "1 2\n",
         [&](ControlledObject& o)
         { o.ReadControlValuePair(o.ControlFile(), "%d", &i, &i, "pair ", o.Line()); },
         "scan format \"%d\" does not fit its targets for pair "},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // A fresh log for each case keeps the console comparison to that case's single entry.
        CapturedLog c;
        ControlledObject o(&c.Log());
        o.UseControlText(dir, k.text);
        EXPECT_CODE(errc::ControlFileEntry, k.read(o));
        EXPECT_EQ(c.Console(), ConsoleEntry(k.entry));
    }
    // A value of exactly 2400 characters is taken whole.
    CapturedLog c;
    ControlledObject o(&c.Log());
    // The limit applies to the value alone, so a line made longer by a comment is still accepted.
    o.UseControlText(dir, std::string(2400, 'p') + " comment\n");
    EXPECT_EQ(o.ReadControlValue(o.ControlFile(), "%s", &s, "grid name ", o.Line()), 1);
    EXPECT_EQ(s, std::string(2400, 'p'));
}

TEST(ModelObject, FailureReports)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    // The two texts are joined as they are, hence the trailing blank in the first.
    EXPECT_CODE(errc::ControlFileEntry, o.ReportControlFileError("counter ", "[snow_model]"));
    EXPECT_CODE(errc::WriteFailed, o.ReportWriteError("out/tsoil.grd", 18));
    EXPECT_CODE(errc::ReadFailed, o.ReportReadError("in/dem.grd", 4));
    EXPECT_EQ(c.Console(),
              ConsoleEntries({"error in control file, counter [snow_model] not found!",
                              "write error out/tsoil.grd ! (18)", "read error in/dem.grd ! (4)"}));
}

// Only the first process writes notes, into "modell_0.log" in the working directory.
TEST(ModelObject, AppendModelLogAppendsStampedNotes)
{
    TempDir dir;
    const std::filesystem::path previous = std::filesystem::current_path();
    // The log name is relative, so the notes land in the test's own directory only while this is
    // the working directory.
    std::filesystem::current_path(dir.Path());
    {
        CapturedLog c;
        ControlledObject o(&c.Log());
        o.AppendModelLog("filled 3 cells of grid dem");
        o.AppendModelLog("second note");
    }
    std::filesystem::current_path(previous);
    const std::string notes = ReadFile(dir.File("modell_0.log"));
    if (transport::Rank() != 0)
    {
        EXPECT_FALSE(std::filesystem::exists(dir.File("modell_0.log")));
        EXPECT_FALSE(std::filesystem::exists(
            dir.File("modell_" + std::to_string(transport::Rank()) + ".log")));
        return;
    }
    // The day of the month may be padded with a blank, and seconds up to 69 match, which admits a
    // leap second. The stamp ends its line, so the note follows on the next one after ": ".
    const std::string stamp =
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
        "[0-9]{4}\n";
    // The whole file must match, which proves that the second note was appended and that nothing
    // else was written.
    EXPECT_TRUE(std::regex_match(
        notes, std::regex(stamp + ": filled 3 cells of grid dem\n" + stamp + ": second note\n")))
        << notes;
}

TEST(ModelObject, DeleteModuleLogsAndFreesTheName)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    EXPECT_EQ(o.ControlFileName(), "control.txt");
    // The entry still carries the name, so it has to be logged before the name is cleared.
    o.DeleteModule();
    EXPECT_EQ(c.Console(), ConsoleEntry("deleting module snow_model"));
    EXPECT_EQ(o.Name(), "");
    EXPECT_EQ(o.ControlFileName(), "");
    EXPECT_EQ(o.Writer(), nullptr);
    EXPECT_EQ(o.ReaderCache(), nullptr);
}

TEST(ModelObject, PartitionMembersComeFromTheProcessLayerAndTheConfiguration)
{
    CapturedLog c;
    ControlledObject o(&c.Log());
    EXPECT_EQ(o.ProcessNumber(), transport::Rank());
    EXPECT_EQ(o.ProcessCount(), transport::Size());
    // Without strips set, the lists read as empty.
    EXPECT_TRUE(o.SendStrips().empty());
    EXPECT_TRUE(o.ReceiveStrips().empty());
    const std::vector<ExchangeStrip> send = {{4, 2, 3, 1}};
    const std::vector<ExchangeStrip> receive = {{5, 2, 3, 1}, {6, 1, 1, 2}};
    const std::int64_t counts[] = {10, 12};
    double ownerRow[4] = {0, 1, 1, 0};
    // Rows and columns count from 1, so row 0 is a null pointer and element 0 of the row is
    // padding.
    double* owner[2] = {nullptr, ownerRow};
    o.SetStrips(&send, &receive);
    o.SetCellCounts(counts);
    o.SetOwnerGrid(owner);
    EXPECT_EQ(o.SendStrips().size(), 1u);
    EXPECT_EQ(o.ReceiveStrips()[1].partner, 2);
    EXPECT_EQ(o.CellCounts()[1], 12);
    EXPECT_EQ(o.OwnerGrid()[1][2], 1.0);
    EXPECT_EQ(o.StripListGrid(), nullptr);

    // A default-constructed object reports process 0 of 1 even when the test runs on several
    // processes.
    modelobject minimal;
    EXPECT_EQ(minimal.ProcessNumber(), 0);
    EXPECT_EQ(minimal.ProcessCount(), 1);
    EXPECT_EQ(minimal.FinalOutput(), 0);
    minimal.SetFinalOutput(1);
    EXPECT_EQ(minimal.FinalOutput(), 1);
}

TEST(ModelObject, OverlongPathsAreRefused)
{
    CapturedLog c;
    const std::string tooLong(2401, 'c');
    // The constructor itself must refuse the name; the object is a discarded temporary.
    EXPECT_CODE(errc::NameTooLong, (void)modelobject(&c.Log(), tooLong, false, false, false, "", "",
                                                     nullptr, nullptr, nullptr, 0, nullptr));
    // A short control-file name gets past the first length check, so the output directory is what
    // fails.
    EXPECT_CODE(errc::NameTooLong,
                (void)modelobject(&c.Log(), "control", false, false, false, "", tooLong, nullptr,
                                  nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(
        c.Console(),
        ConsoleEntries(
            {"control-file name longer than 2400 characters: " + tooLong.substr(0, 100) + "...",
             "output directory longer than 2400 characters: " + tooLong.substr(0, 100) + "..."}));
}
