/*
 * Runs the base behaviour of a sub-model through TestSubmodel: reading switch and time step from a
 * control file section, refusing bad input, writing progress lines, reporting floating point
 * errors and working out daylight shares. The usual path is a control file in a temporary
 * directory, settings from a SubmodelDomain built on a captured log, then a TestSubmodel built
 * from both. The constructor does the reading, so failures show there as thrown int codes. Tests
 * that go on to time stamps or dates call FinishReading first. Results are read from the getters,
 * the captured console text and the XML log, and leaks from the number of open descriptors.
 */
#include "core/errors.h"
#include "submodel/teilmod.h"
#include "tests/support/submodel_fixture.h"

#include <algorithm>
#include <filesystem>
#include <omp.h>
#include <sstream>

namespace
{
// Number of open file descriptors of this process.
int OpenFiles()
{
    // The iterator's own descriptor on /proc/self/fd is counted too. It is there in each call, so
    // only differences between two calls mean anything, not the number itself.
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    {
        (void)e;
        ++n;
    }
    return n;
}

// The console lines of the log (prefixes and end markers are removed there).
std::vector<std::string> Lines(const std::string& text)
{
    // Empty lines are dropped, so a comparison with an expected list says nothing about blank
    // lines between entries.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

// The trailing newline lets the switch line follow directly.
const char* kSection = "[snow_model]\n";
} // namespace

// Switch and time step against min_to_int_end: the tolerance is 0.00001 hours (0.0006 min).
TEST(SubmodelBase, TimeStepAgainstShift)
{
    struct Case
    {
        const char* name;
        double step;
        double shift;
        int code;
    };
    // The two cases just above 1440 lie on either side of the tolerance: 0.0005 min is 0.0000083 h
    // and passes, 0.001 min is 0.0000167 h and is refused.
    const Case cases[] = {
        {"equal", 1440, 1440, 0},
        {"hourly against daily shift", 60, 1440, errc::TimeStepBelowShift},
        {"0.0005 minutes above", 1440, 1440.0005, 0},
        {"0.001 minutes above", 1440, 1440.001, errc::TimeStepBelowShift},
        {"no shift", 15, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SubmodelDomain domain(log.Log());
        const std::string file = dir.File("run.intern");
        std::ostringstream text;
        text << "# a model\n" << kSection << "1   switch\n" << c.step << "  time step\n";
        WriteFile(file, text.str());
        // Stays 0 when the constructor does not throw, so accepted and refused cases share one
        // comparison after the try block.
        int code = 0;
        try
        {
            TestSubmodel m(&log.Log(), domain.Settings("snow_model", file, c.shift));
            EXPECT_EQ(m.IsActive(), 1);
            EXPECT_EQ(m.GetTimeStepMinutes(), static_cast<int>(c.step));
            EXPECT_DOUBLE_EQ(m.StepsPerDay(), 1440.0 / c.step);
            // The hours come from the shift, not from the time step: the case with step 15 and
            // shift 0 expects 0 hours, though it has 96 steps per day.
            EXPECT_DOUBLE_EQ(m.GetTimeStepHours(), c.shift / 60);
            EXPECT_NE(m.ControlFile(), nullptr); // an active sub-model reads on
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        if (c.code == errc::TimeStepBelowShift)
        {
            // A default stream prints six significant digits, so the shift 1440.001 appears as
            // "1440" in the expected message.
            std::ostringstream shift;
            shift << c.shift;
            const std::string expected =
                "\n-------- error --------\n\nthe time step 60 minutes as given in the section "
                "for the module snow_model \nis shorter than the parameter min_to_int_end with " +
                shift.str() + " minutes.\n";
            std::string console = log.Console();
            // The template names the 60 minute step. For step 1440 the two characters "60" of its
            // first "60 minutes" are replaced; the shift's own number stands later in the text and
            // is left alone.
            std::string wanted = expected;
            if (c.step == 1440)
                wanted.replace(wanted.find("60 minutes"), 2, "1440");
            EXPECT_NE(console.find(wanted), std::string::npos) << console;
            EXPECT_NE(console.find("[program_output]"), std::string::npos);
            EXPECT_NE(console.find("\"1984 01 01 24\""), std::string::npos);
            EXPECT_NE(console.find("\"1984 01 01 00\""), std::string::npos);
            EXPECT_NE(log.CloseAndReadXml().find("level=\"0\""), std::string::npos);
        }
    }
}

// The cases stop the constructor at successive stages of reading: opening the file, finding the
// section, reading the switch, reading the time step. Each stage has its own message, while the
// last three share one code.
TEST(SubmodelBase, ControlFileFailures)
{
    TempDir dir;
    struct Case
    {
        const char* name;
        const char* text; // null: no file at all
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no control file", nullptr, errc::ControlFileOpen, "error opening "},
        {"section missing", "[snow]\n1\n1440\n", errc::ControlFileEntry,
         "error in control file, [snow_model]; (EOF)not found!"},
        {"switch unreadable", "[snow_model]\non\n1440\n", errc::ControlFileEntry,
         "error in control file, flow control parameter for snow_model; snow_model not found!"},
        {"time step unreadable", "[snow_model]\n1\n\n", errc::ControlFileEntry,
         "error in control file, time interval for snow_model; snow_model not found!"},
    };
    // Counted before any case's log exists and compared after the loop, when all objects of the
    // cases are destroyed. A descriptor left open by any one case would therefore show at the end.
    const int before = OpenFiles();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SubmodelDomain domain(log.Log());
        // Each case has a file name of its own, so the case without text finds no file left by
        // another one.
        const std::string file = dir.File(std::string(c.name) + ".intern");
        if (c.text)
            WriteFile(file, c.text);
        EXPECT_CODE(c.code, TestSubmodel(&log.Log(), domain.Settings("snow_model", file)));
        std::string expected = c.message;
        // Only the message for a failed opening ends with the path of the file.
        if (!c.text)
            expected += file;
        EXPECT_NE(log.Console().find(expected), std::string::npos) << log.Console();
        EXPECT_NE(log.CloseAndReadXml().find("level=\"0\""), std::string::npos);
    }
    EXPECT_EQ(OpenFiles(), before); // failed constructors closed the control file
}

// Switched-off sub-models close their control file; the number of open files stays flat.
TEST(SubmodelBase, SwitchedOffModelsCloseTheirFile)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    const std::string file = dir.File("run.intern");
    // Both 0 and -1 must count as off. The sections differ in their time steps too, and
    // "special_output" is left out on purpose for the optional case below.
    WriteFile(file, "[a]\n0 off\n60\n[b]\n-1 off too\n1440\n[c]\n0\n30\n");
    // A log of its own for the optional sub-model: the refused time step further down is reported
    // to the other log, and an error entry here would spoil the check that no level 0 entry was
    // written.
    CapturedLog optionalLog;
    // Taken after both logs are made, so that files they hold open belong to the base count.
    const int before = OpenFiles();
    for (int i = 0; i < 15; ++i)
    {
        // Goes through a, b, c in turn, five times each.
        const std::string section = std::string(1, static_cast<char>('a' + i % 3));
        TestSubmodel m(&log.Log(), domain.Settings(section, file));
        EXPECT_EQ(m.IsActive(), 0) << section;
        EXPECT_EQ(m.ControlFile(), nullptr);
        // Checked while the sub-model still lives: the constructor itself must have closed the
        // file, not the destructor.
        EXPECT_EQ(OpenFiles(), before);
    }
    // An optional sub-model whose section is missing: off, file closed, an INFO entry only.
    for (int i = 0; i < 15; ++i)
    {
        TestSubmodel m(&optionalLog.Log(), domain.Settings("special_output", file), false);
        EXPECT_EQ(m.IsActive(), 0);
        EXPECT_EQ(OpenFiles(), before);
    }
    // Off, but the time step is still checked.
    EXPECT_CODE(errc::TimeStepBelowShift,
                TestSubmodel(&log.Log(), domain.Settings("a", file, 1440)));
    EXPECT_EQ(OpenFiles(), before);
    EXPECT_NE(optionalLog.Console().find("section [special_output] not found in " + file +
                                         ", module special_output switched off"),
              std::string::npos)
        << optionalLog.Console();
    const std::string xml = optionalLog.CloseAndReadXml();
    EXPECT_EQ(xml.find("level=\"0\""), std::string::npos);
    EXPECT_NE(xml.find("level=\"3\""), std::string::npos);
    // Without zone tables nothing is read (the file need not exist).
    SubmodelSettings none = domain.Settings("a", dir.File("absent"));
    // The path "absent" names no file. Were it opened, the constructor would throw as in the case
    // "no control file"; the null table must end the work before that.
    none.zoneRank = nullptr;
    TestSubmodel quiet(&log.Log(), none);
    EXPECT_EQ(quiet.IsActive(), 0);
}

// Which steps write a progress line, and its form.
TEST(SubmodelBase, ProgressLines)
{
    struct Case
    {
        const char* name;
        int step;     // minutes
        double shift; // min_to_int_end, minutes
        int interval; // hours
        std::vector<std::string> expected;
    };
    const std::string meteo = "(time of meteo data)";
    // With a shift of 60 minutes the daily line moves from hour 24 to hour 23, since 23 h plus the
    // shift makes 24. The quarter-hour run expects lines at 2:00 and 4:00, but none at 0:00 or at
    // the quarter hours after a full hour.
    const Case cases[] = {
        {"hourly R 24, no shift",
         60,
         0,
         24,
         {"          snow_model 2.3.2001 0. h " + meteo,
          "          snow_model 2.3.2001 24. h " + meteo}},
        {"hourly R 24, shift 60", 60, 60, 24, {"          snow_model 2.3.2001 23. h " + meteo}},
        {"15 minutes R 2, no shift",
         15,
         0,
         2,
         {"          snow_model 2.3.2001 2:0 h " + meteo,
          "          snow_model 2.3.2001 4:0 h " + meteo}},
        {"interval 0: never", 60, 0, 0, {}},
        {"negative interval: never", 60, 0, -3, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log(4);
        SubmodelDomain domain(log.Log());
        const std::string file = dir.File("run.intern");
        WriteFile(file, "[snow_model]\n1\n" + std::to_string(c.step) + "\n");
        TestSubmodel m(&log.Log(), domain.Settings("snow_model", file, c.shift, c.interval));
        m.FinishReading();
        // Remembers the length of the console text, so that output from building the sub-model is
        // not taken for progress lines.
        const std::size_t start = log.Console().size();
        // In minutes: the quarter-hour run ends at 4:45, the hourly one at 24:00, which is passed
        // as hour 24 of the same day and not as hour 0 of the next.
        const int last = c.step < 60 ? 4 * 60 + 45 : 24 * 60;
        for (int t = 0; t <= last; t += c.step)
            m.WriteTimeStamp(t % 60, t / 60, 2, 3, 2001, nullptr, nullptr);
        EXPECT_EQ(Lines(log.Console().substr(start)), c.expected);
        // The date is kept at each step, also with intervals that never write a line.
        EXPECT_EQ(m.CurrentDate().hour, last / 60);
    }
}

TEST(SubmodelBase, ProgressLineEveryStepAndTexts)
{
    TempDir dir;
    CapturedLog log(4);
    SubmodelDomain domain(log.Log());
    const std::string file = dir.File("run.intern");
    WriteFile(file, "[interception_model]\n1\n15\n[off]\n0\n15\n");
    // Interval 1 with 15 minute steps writes at every step, unlike interval 2 in the test above.
    TestSubmodel m(&log.Log(), domain.Settings("interception_model", file, 0, 1));
    m.FinishReading();
    std::size_t start = log.Console().size();
    m.WriteTimeStamp(0, 0, 1, 1, 2000, nullptr, nullptr);
    // The first text takes the place of the sub-model's name, right-aligned to 20 columns like the
    // name; the second is appended after the closing bracket.
    m.WriteTimeStamp(15, 0, 1, 1, 2000, "layer 2", " extra");
    // A text of 250 characters must be cut to 199, with the date still following it whole.
    m.WriteTimeStamp(30, 0, 1, 1, 2000, std::string(250, 'x').c_str(), nullptr);
    const auto lines = Lines(log.Console().substr(start));
    // Stops the test here if a line is absent, because the indexing below would otherwise read
    // past the end.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "  interception_model 1.1.2000 0:0 h (time of meteo data)");
    EXPECT_EQ(lines[1], "             layer 2 1.1.2000 0:15 h (time of meteo data) extra");
    EXPECT_EQ(lines[2], std::string(199, 'x') + " 1.1.2000 0:30 h (time of meteo data)");

    // Inside a parallel region: the date is kept, no line is written.
    start = log.Console().size();
#pragma omp parallel num_threads(2)
    {
#pragma omp master
        // Only the master thread calls, so the date is set once and without a race, yet the call
        // still happens inside the parallel region.
        m.WriteTimeStamp(45, 0, 1, 1, 2000, nullptr, nullptr);
    }
    EXPECT_EQ(log.Console().size(), start);
    EXPECT_EQ(m.CurrentDate().minute, 45);

    // A switched-off sub-model neither writes nor keeps the date.
    TestSubmodel off(&log.Log(), domain.Settings("off", file, 0, 1));
    start = log.Console().size();
    // Hour 5 differs from the initial 0, so a date kept by mistake would be seen.
    off.WriteTimeStamp(0, 5, 1, 1, 2000, nullptr, nullptr);
    EXPECT_EQ(log.Console().size(), start);
    EXPECT_EQ(off.CurrentDate().hour, 0);
}

TEST(SubmodelBase, FloatingPointErrorReport)
{
    TempDir dir;
    CapturedLog log(4);
    SubmodelDomain domain(log.Log());
    const std::string file = dir.File("run.intern");
    WriteFile(file, "[snow_model]\n1\n60\n");
    TestSubmodel m(&log.Log(), domain.Settings("snow_model", file));
    m.FinishReading();
    // One mark gives one report. The first report writes the numbers and leaves state 2; the
    // second, with no new mark between, writes nothing and brings the state back to 0.
    m.MarkFloatingPointError();
    m.ReportFloatingPointError(1, 2, 3, 4, 0.5, 1.5, 2.5, 3.5, 4.5);
    EXPECT_EQ(m.FloatingPointErrorState(), 2);
    EXPECT_NE(log.Console().find("fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: 1.5 a3: 2.5 "
                                 "a4: 3.5 a5: 4.5 "),
              std::string::npos)
        << log.Console();
    const std::size_t size = log.Console().size();
    m.ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(m.FloatingPointErrorState(), 0);
    EXPECT_EQ(log.Console().size(), size);
}

// The sub-model's daylight members at latitude 80 (polar day and night told apart) and at 47 N.
TEST(SubmodelBase, DaylightFractionOfTheCurrentStep)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    const std::string file = dir.File("run.intern");
    WriteFile(file, "[evapotranspiration]\n1\n60\n");
    struct Case
    {
        const char* name;
        double latitude;
        int day, month, hour;
        double dayShare;
        int nightFlag;
    };
    // The polar cases use hours at which a middle latitude would give the opposite: hour 1 for the
    // polar day, hour 13 for the polar night. A result taken from the clock alone would fail.
    const Case cases[] = {
        {"80 N in June", 80, 21, 6, 1, 1, 0},        {"80 N in December", 80, 21, 12, 13, 0, 1},
        {"80 S in June", -80, 21, 6, 13, 0, 1},      {"47 N, June noon", 47, 21, 6, 12, 1, 0},
        {"47 N, June midnight", 47, 21, 6, 1, 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubmodelSettings s = domain.Settings("evapotranspiration", file);
        s.latitude = c.latitude;
        // Built anew for each case because the latitude enters through the settings given to the
        // constructor.
        TestSubmodel m(&log.Log(), s);
        m.FinishReading();
        // The fields run minute, hour, day, month, year. The date must be set before
        // DaylightFraction, which takes the step's window from it and fills the shares read below.
        m.SetCurrentDate(ModelDate{0, c.hour, c.day, c.month, 2001});
        m.DaylightFraction();
        EXPECT_EQ(m.DayShare(), c.dayShare);
        EXPECT_EQ(m.NightShare(), 1 - c.dayShare);
        EXPECT_EQ(m.NightFlag(), c.nightFlag);
    }
}

// Quarter-hour steps around sunrise on 21 June 2001 at 47 N, 8 E (clock of 15 E): each takes
// its own window from hour and minute. Sunrise of the sun's centre without refraction, by
// python3-ephem (Observer lat 47, lon 8, pressure 0, horizon 0, use_center): 03:38:53 UTC, 4.6481
// clock hours. The step 04:30-04:45 is 0.41 day; with the hour alone all three quarter-hours of
// hour 4 took the window 03:45-04:00 and were night.
TEST(SubmodelBase, DaylightFractionOfQuarterHourSteps)
{
    TempDir dir;
    CapturedLog log;
    SubmodelDomain domain(log.Log());
    const std::string file = dir.File("run.intern");
    WriteFile(file, "[evapotranspiration]\n1\n15\n");
    // 03:38:53 UTC is 3.6481 h; the clock of 15 E is one hour ahead.
    const double sunrise = 4.6481;
    struct Case
    {
        int hour, minute;
    };
    for (const Case c : {Case{4, 30}, Case{4, 45}, Case{5, 0}, Case{5, 15}})
    {
        SCOPED_TRACE(std::to_string(c.hour) + ":" + std::to_string(c.minute));
        SubmodelSettings s = domain.Settings("evapotranspiration", file);
        s.latitude = 47;
        s.longitude = 8;
        s.referenceMeridian = 15;
        TestSubmodel m(&log.Log(), s);
        m.FinishReading();
        m.SetCurrentDate(ModelDate{c.minute, c.hour, 21, 6, 2001});
        m.DaylightFraction();
        const double end = c.hour + c.minute / 60.0;
        // The part of the quarter hour after sunrise, limited to 0 to 1: the end 4.5 gives 0, 4.75
        // gives 0.1019 / 0.25 = 0.41, and 5.0 and 5.25 give 1. One minute of difference in sunrise
        // is 1/15 = 0.067 of a step, which is why the tolerance is 0.07.
        const double expected = std::clamp((end - sunrise) / 0.25, 0.0, 1.0);
        // The model's declination and equation of time put sunrise within a minute of ephem's.
        EXPECT_NEAR(m.DayShare(), expected < 0.05 ? 0 : expected, 0.07);
    }
}
