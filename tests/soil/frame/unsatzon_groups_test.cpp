// The sub-basin parameters of "[unsatzon_model]" in group notation, the kept recession
// constants, and the key lines of "[unsatzon_tuning]".

#include "core/errors.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/unsatzon_groups.h"
#include "tests/soil/frame/soil_fixture.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Deleter for the File alias. unique_ptr calls it only for a non-null pointer, so a null stream
// never reaches fclose. It also closes the stream when an ASSERT leaves a test early.
struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes the text to one fixed name inside dir and returns an owning stream at its start. Since
// each call reuses that name, an earlier stream should be closed first; the loops below hold their
// File in the loop body, so it is closed before the next case writes.
File Open(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.File("section.txt");
    WriteFile(path, text);
    return File(std::fopen(path.c_str(), "r"));
}

// Sub-basins of the given zone codes (ascending), as the ranking numbers them.
struct Zones
{
    // Needs at least one code and ascending order, because codes.back() sets both the length of
    // index and the largest zone code. Codes {2, 5, 9} give four records and ten index entries,
    // with index[2] = 1, index[5] = 2, index[9] = 3 and 0 elsewhere.
    explicit Zones(const std::vector<int>& codes)
    {
        // Sub-basins are numbered from 1, so slot 0 is a filler. In index a 0 therefore means that
        // the code has no sub-basin.
        records.resize(codes.size() + 1, ZoneRecord{0, 0, 0, 0, 0});
        index.assign(static_cast<std::size_t>(codes.back()) + 1, 0);
        for (std::size_t i = 0; i < codes.size(); ++i)
        {
            records[i + 1].code = codes[i];
            index[static_cast<std::size_t>(codes[i])] = static_cast<int>(i) + 1;
        }
        context.name = "unsatzon_model";
        context.controlFileName = "control.txt";
        // The context points at this object's own vectors. The object must outlive every use of
        // the context, and a copy of it would still point into the original.
        context.zones = &records;
        context.index = &index;
        context.zoneCount = static_cast<int>(codes.size());
        context.maxZoneCode = codes.back();
    }
    std::vector<ZoneRecord> records;
    std::vector<int> index;
    SubBasinContext context;
};

std::string Rows(const std::string& codeLine, const std::vector<std::string>& rows)
{
    std::string t = codeLine + "   # codes\n";
    for (const std::string& r : rows)
        t += r + "   # comment\n";
    return t + "next value\n";
}
} // namespace

// Checks how values given for a few codes spread over all sub-basins. A sub-basin whose code is
// not listed takes the column of the nearest listed code below it, and those before the first
// listed code take the first column. With codes "1 3 8" and values "1 2 3", sub-basin 2 copies 1,
// sub-basins 4 to 7 copy 3, and 8 has its own value.
TEST(SubBasinGroups, CodeLinesAndCopies)
{
    TempDir dir;
    Zones z({1, 2, 3, 4, 5, 6, 7, 8});
    struct Case
    {
        const char* name;
        std::string codeLine;
        std::string kelsqdRow;
        std::vector<double> kelsqd; // sub-basins 1..8, minutes
    };
    // The kelsqd values are given in hours and kept in minutes, so 2 becomes 120. Values under
    // 0.001 hours are raised to that floor: 0.0005 becomes 0.001 * 60 = 0.06. The last case shows
    // that a row goes on to the next line until it has one value per listed code.
    const Case cases[] = {
        {"first and last", "1 8", "2 3", {120, 120, 120, 120, 120, 120, 120, 180}},
        {"three columns", "1 3 8", "1 2 3", {60, 60, 120, 120, 120, 120, 120, 180}},
        {"first column serves up to the code named",
         "3 8",
         "2 3",
         {120, 120, 120, 120, 120, 120, 120, 180}},
        {"every code",
         "1 2 3 4 5 6 7 8",
         "1 2 3 4 5 6 7 8",
         {60, 120, 180, 240, 300, 360, 420, 480}},
        {"below 0.001 hours", "1 8", "0.0005 2", {0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 0.06, 120}},
        {"a row over two lines", "1 4 8", "1\n2 3", {60, 60, 60, 120, 120, 120, 120, 180}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The other rows repeat one value per column of the code line.
        std::string same = "0.5";
        // Each blank in the code line stands for one more column, so "1 4 8" gives three values.
        // This holds only while the codes are separated by single blanks.
        for (char ch : c.codeLine)
            if (ch == ' ')
                same += " 0.5";
        File f = Open(dir, Rows(c.codeLine, {c.kelsqdRow, same, same, same, same, same}));
        const SubBasinTable t = ReadSubBasinParameters(f.get(), z.context);
        // Eight sub-basins plus the unused slot 0. The check is an ASSERT because the loop below
        // would index past the end of a shorter vector.
        ASSERT_EQ(t.kelsqd.size(), 9u);
        for (int i = 1; i <= 8; ++i)
        {
            SCOPED_TRACE(i);
            // The table counts from 1 and the expected list from 0, hence the shift by one.
            EXPECT_DOUBLE_EQ(t.kelsqd[static_cast<std::size_t>(i)],
                             c.kelsqd[static_cast<std::size_t>(i - 1)]);
            // A sub-basin that copies its values still keeps its own code. Zone codes 1 to 8 have
            // no gaps here, so code and number are equal.
            EXPECT_DOUBLE_EQ(t.codes[static_cast<std::size_t>(i)], i);
        }
        // The stream stands on the line after the last row.
        char word[32] = {};
        // Reading "next" proves that the comment of the sixth row was consumed and nothing beyond
        // it. The width 31 leaves room for the terminating zero in word.
        ASSERT_EQ(std::fscanf(f.get(), "%31s", word), 1);
        EXPECT_STREQ(word, "next");
    }
}

// Uses codes with gaps, so that sub-basin number and code differ, and follows each of the six rows
// to the form in which it is kept.
TEST(SubBasinGroups, KeptValuesOfEveryRow)
{
    TempDir dir;
    Zones z({2, 5, 9});
    File f = Open(dir, Rows("2 9", {"2 0.5", "0.0001 1", "0.3 0.4", "4 -1", "1.5 2.5", "0.1 0.2"}));
    const SubBasinTable t = ReadSubBasinParameters(f.get(), z.context);
    // Sub-basin 2 (code 5) copies sub-basin 1 (code 2).
    const std::vector<double> codes = {0, 2, 5, 9};
    // Hours to minutes: 2 * 60 = 120 and 0.5 * 60 = 30.
    const std::vector<double> kelsqd = {0, 120, 120, 30};
    // 0.0001 hours is raised to the floor of 0.001 and gives 0.06 minutes; 1 hour gives 60.
    const std::vector<double> kelsqi = {0, 0.06, 0.06, 60};
    const std::vector<double> density = {0, 0.3, 0.3, 0.4};
    // This row is kept as an inverse: 4 becomes 1 / 4 = 0.25, while the negative value -1 becomes
    // 0.
    const std::vector<double> kelsqlat = {0, 0.25, 0.25, 0};
    const std::vector<double> baseflow = {0, 1.5, 1.5, 2.5};
    const std::vector<double> snow = {0, 0.1, 0.1, 0.2};
    // Whole vectors are compared exactly, so their length, the 0 in slot 0 and the last bit of
    // each converted value all count.
    EXPECT_EQ(t.codes, codes);
    EXPECT_EQ(t.kelsqd, kelsqd);
    EXPECT_EQ(t.kelsqi, kelsqi);
    EXPECT_EQ(t.flussdichte, density);
    EXPECT_EQ(t.kelsqlat, kelsqlat);
    EXPECT_EQ(t.maxBaseflow, baseflow);
    EXPECT_EQ(t.SR_Anteil, snow);
}

// Every case must end in the same error code and in its full message. The bracketed numbers in the
// messages differ in meaning: code[1] is the position on the code line counted from 0, whereas
// kelsqi[8] carries the sub-basin code, although code 8 is only sub-basin 2 in zones {1, 8}.
TEST(SubBasinGroups, Failures)
{
    TempDir dir;
    const std::string head = "\n-----------------error------------\n";
    const std::string H = kSubBasinGroupHelp;
    const std::vector<std::string> six = {"1 1", "1 1", "1 1", "1 1", "1 1", "1 1"};
    // The end of a parameter row's message: the code line "1 8" gives two values per row.
    const std::string kRow =
        ": the row holds 2 values, one for each code of the sub-basin code line, before its "
        "comment";
    struct Case
    {
        const char* name;
        std::vector<int> zones;
        std::string text;
        std::string message;
    };
    // Reading of the code line stops only at the largest zone code, so a line that ends early runs
    // into the next word, even on the next line. Codes 0 and 9 fail the range [1, 8] and the
    // message states it; code 3 in zones {1, 2, 5} is within range but has no sub-basin, so its
    // message has no range part. A parameter row that is short fails at its own comment word
    // instead of taking a value from the row below.
    const Case cases[] = {
        {"no code at all",
         {1, 8},
         "codes\n",
         head +
             "error reading code[0] for unsatzon_model (the sub-basin code line of "
             "[unsatzon_model], line 1: the word \"codes\" is no code; the line lists "
             "sub-basin codes up to the largest zone code, 8, of the zone grid)" +
             H},
        {"a code that cannot be read after one read",
         {1, 8},
         "1 x\n",
         head +
             "error reading code[1] for unsatzon_model (the sub-basin code line of "
             "[unsatzon_model], line 1: after the codes \"1\" the word \"x\" is no code; the line "
             "lists sub-basin codes up to the largest zone code, 8, of the zone grid)" +
             H},
        {"a zone above the codes given: the line ends before the largest code",
         {1, 2, 3},
         "1 2     sub-basin codes\n",
         head +
             "error reading code[2] for unsatzon_model (the sub-basin code line of "
             "[unsatzon_model], line 1: after the codes \"1 2\" the word \"sub-basin\" is no "
             "code; "
             "the line lists sub-basin codes up to the largest zone code, 3, of the zone "
             "grid)" +
             H},
        // The next row's first word is no code (it was read as a code 0, its rest as the next).
        {"the line never reaches the largest code",
         {1, 8},
         "1\n0.4 0.4\n",
         head +
             "error reading code[1] for unsatzon_model (the sub-basin code line of "
             "[unsatzon_model], line 2: after the codes \"1\" the word \"0.4\" is no code; the "
             "line lists sub-basin codes up to the largest zone code, 8, of the zone grid)" +
             H},
        {"a code 0",
         {1, 8},
         "0 8\n",
         head + "error! there is no code 0 (from control.txt) for a subbasin in unsatzon_model " +
             "(control.txt, line 1, [unsatzon_model]: sub-basin code = 0 is outside its range " +
             "[1, 8])" + H},
        {"a decimal comma in a code",
         {1, 8},
         "1,8\n",
         head +
             "error reading code[0] for unsatzon_model (the sub-basin code line of "
             "[unsatzon_model], line 1: the word \"1,8\" is no code; the line lists sub-basin "
             "codes up to the largest zone code, 8, of the zone grid)" +
             H},
        {"a code above the largest",
         {1, 8},
         "1 9\n",
         head + "error! there is no code 9 (from control.txt) for a subbasin in unsatzon_model " +
             "(control.txt, line 1, [unsatzon_model]: sub-basin code = 9 is outside its range " +
             "[1, 8])" + H},
        {"a code without sub-basin",
         {1, 2, 5},
         "1 3 5\n",
         head + "error! there is no code 3 (from control.txt) for a subbasin in unsatzon_model" +
             H},
        {"a kelsqi value missing",
         {1, 8},
         Rows("1 8", {"1 1", "1 x"}),
         head +
             "error reading kelsqi[8] for unsatzon_model (in the control file, line 3 \"1 x   # "
             "comment\": the word \"x\" is not a number)" +
             kRow},
        {"a kelsqlat value missing",
         {1, 8},
         Rows("1 8", {"1 1", "1 1", "1 1", "y"}),
         head +
             "error reading kelsqlat[1] for unsatzon_model (in the control file, line 5 \"y   # "
             "comment\": the word \"y\" is not a number)" +
             kRow},
        {"a maximum baseflow missing",
         {1, 8},
         Rows("1 8", {"1 1", "1 1", "1 1", "1 1", "z"}),
         head +
             "error reading QB-Red.Faktor[1] for unsatzon_model (in the control file, line 6 \"z   "
             "# comment\": the word \"z\" is not a number)" +
             kRow},
        {"a decimal comma",
         {1, 8},
         Rows("1 8", {"1 1", "1 1", "0,2 0.2"}),
         head +
             "error reading channel network density[1] for unsatzon_model (in the control file, "
             "line 4 \"0,2 0.2   # comment\": the word \"0,2\" is not a number (the "
             "decimal separator is \".\"))" +
             kRow},
        {"a value short",
         {1, 8},
         Rows("1 8", {"10   kelsqd", "80 80   kelsqi"}),
         head +
             "error reading kelsqd[8] for unsatzon_model (in the control file, line 2 \"10   "
             "kelsqd   # comment\": the word \"kelsqd\" is not a number)" +
             kRow},
        {"the last row cut short",
         {1, 8},
         "1 8\n1 1\n1 1\n1 1\n1 1\n1 1\n0.1",
         head + "error reading SnowRunoff_fraction[8] for unsatzon_model (the control file ends)" +
             kRow},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Zones z(c.zones);
        // The log has to be attached before the read, since the message is checked through it.
        z.context.log = &log.Log();
        File f = Open(dir, c.text);
        EXPECT_CODE(errc::SoilSubBasinParameter, ReadSubBasinParameters(f.get(), z.context));
        // The console text is checked only on the first process. rfind with position 0 can match
        // only at the start, so this is a prefix test: further output may follow, but the line
        // break fixes where the message ends.
        EXPECT_TRUE(!FirstProcess() || log.Console().rfind(c.message + "\n", 0) == 0)
            << log.Console();
    }
}

// These values can be read as numbers but lie outside their limits, which gives
// errc::ParameterRange rather than the reading error of the test above.
TEST(SubBasinGroups, ValuesOutsideTheirRanges)
{
    // One value of sub-basin 8 out of its range in each case; the edges 0 and 1 pass.
    TempDir dir;
    struct Case
    {
        const char* name;
        std::size_t row; // 0 kelsqd .. 5 SR_Anteil
        const char* value;
        const char* message; // empty: accepted
    };
    // "nan" is accepted as a number and then fails even the unbounded range (-inf, inf). A
    // negative kelsqlat passes, in contrast to the other recession rows.
    const Case cases[] = {
        {"kelsqd below 0", 0, "-2", "kelsqd = -2 is outside its range [0, inf)"},
        {"kelsqi below 0", 1, "-80", "kelsqi = -80 is outside its range [0, inf)"},
        {"drainage density below 0", 2, "-0.2",
         "drainage density = -0.2 is outside its range [0, inf)"},
        {"kelsqlat not a number", 3, "nan", "kelsqlat = nan is outside its range (-inf, inf)"},
        {"maximum baseflow below 0", 4, "-0.08",
         "maximum baseflow = -0.08 is outside its range [0, inf)"},
        {"SR_Anteil above 1", 5, "1.2", "SR_Anteil = 1.2 is outside its range [0, 1]"},
        {"SR_Anteil below 0", 5, "-0.1", "SR_Anteil = -0.1 is outside its range [0, 1]"},
        {"kelsqd 0", 0, "0", ""},
        {"kelsqlat below 0", 3, "-1", ""},
        {"SR_Anteil 1", 5, "1", ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        Zones z({1, 8});
        z.context.log = &log.Log();
        std::vector<std::string> rows(6, "1 1");
        // The first column stays valid, so the message has to name sub-basin 8, the second code.
        rows[c.row] = std::string("1 ") + c.value;
        File f = Open(dir, Rows("1 8", rows));
        // An empty message marks a value on or inside its limits, which must be read without an
        // exception.
        if (*c.message == 0)
        {
            EXPECT_NO_THROW(ReadSubBasinParameters(f.get(), z.context));
            continue;
        }
        EXPECT_CODE(errc::ParameterRange, ReadSubBasinParameters(f.get(), z.context));
        EXPECT_TRUE(Logged(log, "control.txt, line " + std::to_string(c.row + 2) +
                                    ", [unsatzon_model], sub-basin 8: " + c.message))
            << log.Console();
    }
}

// Covers the inverse that is kept for the recession constant together with the storage factor
// computed from it, above all for a constant of 0, where a plain inverse would be infinite.
TEST(SubBasinGroups, BaseflowRecessionOfZero)
{
    EXPECT_EQ(KeptInverseRecession(4), 0.25);
    EXPECT_EQ(KeptInverseRecession(-1), 0.0);
    const double zero = KeptInverseRecession(0);
    // With an infinite inverse, a distance of 0 would give 0 * inf, which is NaN, instead of the
    // factor 1.
    EXPECT_TRUE(std::isfinite(zero));
    // The storage law exp(distance / k) as k goes to 0: 1 with the table at the surface, 0 below.
    struct Case
    {
        double distance; // m, negative below the surface
        double factor;
    };
    for (const Case c : {Case{0.0, 1.0}, Case{-1e-6, 0.0}, Case{-0.5, 0.0}, Case{-1e6, 0.0}})
    {
        SCOPED_TRACE(c.distance);
        // The comparison is exact, so the kept inverse must be large enough for the exponential to
        // vanish already at 1e-6 m below the surface.
        EXPECT_EQ(BaseflowStorageFactor(zero, c.distance), c.factor);
        // A tiny positive constant has to agree with the case of 0, so there is no jump between
        // them. At -1e-6 m the law gives exp(-1e-6 / 1e-9) = exp(-1000), far under the tolerance
        // of 1e-12. The tolerance 0 applies to the distance 0 alone, where the factor is exactly
        // 1.
        EXPECT_NEAR(BaseflowStorageFactor(KeptInverseRecession(1e-9), c.distance), c.factor,
                    c.distance > -1e-6 ? 0.0 : 1e-12);
    }
    // The first argument is the inverse, not the constant: 0.25 * -2 = -0.5.
    EXPECT_DOUBLE_EQ(BaseflowStorageFactor(0.25, -2.0), std::exp(-0.5));
    // An inverse of 0, as kept for a negative constant, gives the factor 1 at this depth too, with
    // no decrease below the surface.
    EXPECT_DOUBLE_EQ(BaseflowStorageFactor(0.0, -2.0), 1.0);
    // The product -1e310 is beyond the range of a double; the factor must still come out as 0 and
    // not as NaN.
    EXPECT_EQ(BaseflowStorageFactor(1e300, -1e10), 0.0);
}

// Covers which lines set a value, what ends the section and which lines are refused. A key that is
// not given keeps its default, 0.00001 for maxError and 100 for maxIterations, and the expected
// values of the cases rely on this.
TEST(SolverTuning, KeyLines)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        std::string text; // after the section name
        double maxError;
        double maxIterations;
    };
    // A line of blanks and tabs counts as empty. In the case with notes, the later max_error lines
    // do no harm: one is a comment and the other stands behind the next section name. A line
    // naming both keys sets max_error only.
    const Case cases[] = {
        {"LF", "max_error = 0.001\nmax_iterations = 50\n\nnotes\n", 0.001, 50},
        {"CRLF", "max_error = 0.001\r\nmax_iterations = 50\r\n\r\nnotes\r\n", 0.001, 50},
        {"indented, no final line break", "  \tmax_iterations=20\n max_error = 2e-4", 2e-4, 20},
        {"without =", "max_error 0.002\n", 0.002, 100},
        {"comment lines skipped", "# tuning\n  # fast\nmax_iterations = 30\n", 0.00001, 30},
        {"the next section ends it", "max_error = 0.003\n[routing_model]\nmax_iterations = 7\n",
         0.003, 100},
        {"a blank line ends it, text without = after it is free",
         "   \t\nnotes on the tuning\n# max_error = 0.5\n[next]\nmax_error = 0.5\n", 0.00001, 100},
        {"both keys: max_error wins", "max_error max_iterations = 0.25\n", 0.25, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        File f = Open(dir, c.text);
        // A fresh object for each case, so that no value from the case before can pass for a
        // default.
        SolverTuning t;
        ReadSolverTuning(f.get(), nullptr, t);
        EXPECT_DOUBLE_EQ(t.maxError, c.maxError);
        EXPECT_DOUBLE_EQ(t.maxIterations, c.maxIterations);
    }
    // A value is a whole word: a decimal comma or a letter after the number is no number.
    for (const char* line : {"max_error = small", "max_iterations =", "max_iterations many",
                             "max_error = 1,5e-5", "max_error = 1e-5x"})
    {
        SCOPED_TRACE(line);
        CapturedLog log;
        // The line break is CRLF, yet the expected message quotes the line without it, so the
        // carriage return must not show up in the text.
        File f = Open(dir, std::string(line) + "\r\n");
        SolverTuning t;
        EXPECT_CODE(errc::ControlFileEntry, ReadSolverTuning(f.get(), &log.Log(), t));
        // Each line starts with its key, so a match at position 0 tells which key the message has
        // to name.
        const std::string key =
            std::string(line).find("max_error") == 0 ? "max_error" : "max_iterations";
        EXPECT_TRUE(
            Logged(log, "the value of " + key + " is no number in the line \"" + line + "\""))
            << log.Console();
    } // A misspelt key ends the reading instead of leaving the default.
    for (const char* line : {"solver = fast", "max_iteration = 30", "maxerror = 1e-6"})
    {
        SCOPED_TRACE(line);
        CapturedLog log;
        // The valid first line shows that the error comes from the second line, even after a key
        // has been read. The code is errc::UnknownKey here, not the errc::ControlFileEntry of an
        // unreadable value.
        File f = Open(dir, "max_error = 1e-4\n" + std::string(line) + "\n");
        SolverTuning t;
        EXPECT_CODE(errc::UnknownKey, ReadSolverTuning(f.get(), &log.Log(), t));
        EXPECT_TRUE(Logged(log, "[unsatzon_tuning]: the line \"" + std::string(line) +
                                    "\" holds no key of the section (its keys: max_error, "
                                    "max_iterations; the section ends at the first empty line)"))
            << log.Console();
    }
    {
        SCOPED_TRACE("a key line after the empty line would be ignored");
        CapturedLog log;
        File f = Open(dir, "max_error = 1e-4\n\n# fewer\nmax_iterations = 0\n[next]\n");
        SolverTuning t;
        EXPECT_CODE(errc::UnknownKey, ReadSolverTuning(f.get(), &log.Log(), t));
        EXPECT_TRUE(Logged(log, "error in control file, [unsatzon_tuning], line 4 "
                                "\"max_iterations = 0\": a key line after the empty line that "
                                "ends the section's key lines, which would be ignored (remove "
                                "the empty line above it)"))
            << log.Console();
    }
}
