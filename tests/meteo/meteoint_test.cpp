/*
 * Builds a meteointerpol from control and station files written to a temporary directory, then
 * checks the error code, the settings, the console text and the stepping through records. Each
 * test composes the text of a [temperature] section, writes the data files it names and passes
 * both through Input::Build, which turns a thrown code into a return value. A test may touch the
 * built object only when that value is 0. Console text is compared on the first process alone,
 * since that one writes the messages, while codes and settings are checked on every process that
 * runs the test.
 */
#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace
{
// The fields run minute, hour, day, month, year, so {0, 7, 1, 1, 2000} is 1 January 2000, 07:00.
// Build passes this start for every input, so a station file needs a record at 2000-01-01 00:00 to
// get past set-up.
const ModelDate kStart{0, 0, 1, 1, 2000};

// An input built from a section in its own control file.
struct Input
{
    // Members are destroyed in reverse order of declaration: the input goes first, then the domain
    // and the log it was given, and the directory with the files last. Keep this order when adding
    // members.
    TempDir dir;
    CapturedLog log;
    std::unique_ptr<MeteoDomain> domain;
    std::unique_ptr<meteointerpol> input;
    // Starts at a value that is neither success nor one of the expected codes, so a constructor
    // that leaves it unset shows up in the comparisons with 0 and with the thrown code.
    int status = -1;

    // Builds the input; returns the code it failed with, 0 on success.
    int Build(const ControlFileBuilder& control, const ModelDate& end, bool relCellArea = true,
              int timeStep = 60)
    {
        domain = std::make_unique<MeteoDomain>(log.Log(), relCellArea);
        const std::string file = control.WriteTo(dir.File("run.intern"));
        // The entry is looked up before the constructor runs, because the constructor takes it as
        // an argument.
        const int entry = domain->Pool().FirstFreeEntry();
        try
        {
            // If the constructor throws, the assignment does not happen and input keeps its null
            // value. The destructor relies on that.
            input = std::make_unique<meteointerpol>(status, &log.Log(),
                                                    domain->Settings(file, dir.Path() + "/", end),
                                                    "temperature", timeStep, entry, kStart);
        }
        catch (int code)
        {
            // The failure is reported twice, by the exception and through status, and both must
            // carry the same number. Only int is caught; an exception of another type leaves Build
            // and fails the test.
            EXPECT_EQ(code, status);
            return code;
        }
        return 0;
    }
    ~Input()
    {
        // Null after a failed Build. StationCursorFromStartToEnd has already called DeleteModule
        // by the time it gets here, so that method has to tolerate a second call.
        if (input)
            input->DeleteModule();
    }
    std::string Path(const std::string& name) const { return dir.File(name); }
};

// The rows are read by position: the method, then one line for each station file (two for method
// 6), then the rows that SectionTail adds. A row put in between would shift the meaning of those
// after it.
ControlFileBuilder Section(const std::string& method, const std::vector<std::string>& files,
                           const std::string& parameters = "regression.txt")
{
    ControlFileBuilder b;
    b.Section("[meteo_names]").Line("temperature").Section("[temperature]").Line(method);
    for (const std::string& f : files)
        b.Line(f);
    // Appends to b in place, so the returned builder can be ignored here; the scenario tests use
    // it to get at the text.
    SectionTail(b, parameters);
    return b;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty last element, but blank lines inside the text are kept:
    // "a\n\nb\n" gives "a", "" and "b".
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
} // namespace

// The whole cursor of an IDW input: log lines, statistics header, start to end through block
// refills, rewind.
TEST(MeteoInput, StationCursorFromStartToEnd)
{
    Input in;
    const std::string stations = in.Path("temperature.txt");
    // Twelve hourly rows for three stations. The value of a station is ten times the hour plus its
    // number, so station 3 holds 53 at 05:00; this lets the loop below recognise a wrong record or
    // a wrong column.
    WriteFile(stations, StationFile("YYYY MM DD HH", {400, 500, 600}, {1100, 1200, 1300},
                                    {2100, 2200, 2300}, HourlyRows(2000, 1, 1, 0, 12, 3)));
    // The file runs on to 11:00, so the cursor has to stop at the model's end and not at the end
    // of the data.
    const ModelDate end{0, 7, 1, 1, 2000};
    // The text after the path must not become part of the file name; the banner compared below
    // contains the bare path.
    ASSERT_EQ(in.Build(Section("1", {stations + "   # station data"}), end), 0);
    meteointerpol& m = *in.input;
    EXPECT_EQ(in.status, 0);

    if (transport::Rank() == 0)
    {
        const std::string console = in.log.Console();
        EXPECT_NE(console.find("file meteoint, compiled at "), std::string::npos);
        EXPECT_NE(console.find("analyzing station data for interpolator temperature from " +
                               stations + " ..."),
                  std::string::npos);
        EXPECT_NE(console.find(" (3) Stationen "), std::string::npos);
        EXPECT_NE(console.find("looking for starting date  1. 1.2000  0: 0 for temperature in " +
                               stations),
                  std::string::npos);
        const std::vector<std::string> header = Lines(ReadFile(in.Path("temperature.stat")));
        ASSERT_GE(header.size(), 3u);
        EXPECT_EQ(header[1], m.Banner() + "_submodel:");
    }
    EXPECT_EQ(m.Banner(), "temperature interpolated with idw from " + stations +
                              ", zones from zones.asc, weighting =  2.0,  maxentf =    50000, "
                              "control file " +
                              in.Path("run.intern") + ", additional columns: 0");
    // The distance is kept squared: the 50000 in the banner becomes 2.5e9 here. Code that compares
    // against this setting needs a squared distance too.
    EXPECT_DOUBLE_EQ(m.Settings().maxDistance, 50000.0 * 50000.0);
    // 30 degrees in radians, about 0.5236. The factor differs from pi/180 in the 15th decimal;
    // times 30 that is about 3e-14, more than the tolerance, so a change to the exact pi/180 would
    // fail here.
    EXPECT_NEAR(m.Settings().anisotropySlope, 30 * 0.017453292519944444, 1e-15);
    // The result grid is in the pool under the input's name, nodata everywhere.
    const int entry = m.ResultPoolIndex();
    EXPECT_EQ(*in.domain->Pool()[entry].identifier, "temperature");
    EXPECT_EQ(m.ResultGrid()[2][3], -9999);

    m.Station(0).SetCapacity(2); // forces several refills
    // The second pass must see the same eight hours as the first, so a rewind has to undo the
    // block refills as well as the end state.
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE(pass);
        std::vector<std::int64_t> hours;
        // The guard bounds the loop at 20 turns. A cursor that never reports its end then fails
        // the comparison of the hours instead of hanging the test.
        for (int guard = 0; guard < 20 && !m.IsAtEnd(); ++guard)
        {
            std::int64_t mi, h, d, mo, y;
            m.GetCurrentDate(mi, h, d, mo, y);
            EXPECT_EQ(m.RunStep(mi, h, d, mo, y), 0);
            hours.push_back(h);
            // Values are indexed from 1, so [3] is the third station.
            EXPECT_EQ(m.Station(0).Values()[3], 10 * h + 3);
            m.AdvanceRecord();
        }
        EXPECT_EQ(hours, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        m.RewindInput();
        EXPECT_FALSE(m.IsAtEnd());
        // A rewind leaves the cursor in front of the first record, and this advance moves it onto
        // 00:00. Without it the next pass would start before there is a current record; after the
        // last pass it sets up the mismatch check below.
        m.AdvanceRecord();
    }
    // A step whose date is not the input's: code 52, naming both files and the one that is
    // ahead as the one that most likely lost a record.
    m.SetDateSource("precipitation", "p.txt");
    // The input stands at 00:00 and the step asks for 05:00. The step's source is therefore ahead,
    // and the message names p.txt as the file that lacks the 00:00 record.
    EXPECT_CODE(errc::MeteoDateMismatch, m.RunStep(0, 5, 1, 1, 2000));
    if (transport::Rank() == 0)
    {
        EXPECT_NE(in.log.Console().find("but in temperature (" + stations + "):\n1.1.2000 0:0 h"),
                  std::string::npos);
        EXPECT_NE(in.log.Console().find("p.txt lacks the record of 1.1.2000 0:0 h, or " + stations +
                                        " holds a record the other file has not"),
                  std::string::npos)
            << in.log.Console();
    }
    m.WriteStepOutput(); // write code 0: nothing is written

    // The release frees the result grid's pool entry.
    m.DeleteModule();
    EXPECT_FALSE(in.domain->Pool()[entry].fileName.has_value());
    if (transport::Rank() == 0)
    {
        EXPECT_NE(in.log.Console().find("deleting interpolator for temperature"),
                  std::string::npos);
    }
}

// The end of the data before the model's end fails at set-up, naming the file, its last date
// and the model's end, instead of a later step failing on a date 0.0.0.
TEST(MeteoInput, DataEndBeforeModelEnd)
{
    {
        Input early;
        const std::string stations = early.Path("t.txt");
        WriteFile(stations, StationFile("YYYY MM DD HH", {400}, {1100}, {2100},
                                        HourlyRows(2000, 1, 1, 0, 3, 1)));
        EXPECT_EQ(early.Build(Section("1", {stations}), ModelDate{0, 0, 1, 2, 2000}),
                  errc::MeteoInputEnded);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(early.log.Console().find(
                          "the input temperature ends before the model's end: the station file " +
                          stations +
                          " ends with the record of 2000-01-01 02:00 (line 8), the model ends on "
                          "2000-02-01 00:00"),
                      std::string::npos)
                << early.log.Console();
            EXPECT_EQ(early.log.Console().find("0.0.0"), std::string::npos);
        }
    }
    Input in;
    const std::string stations = in.Path("t.txt");
    WriteFile(stations,
              StationFile("YYYY MM DD HH", {400}, {1100}, {2100}, HourlyRows(2000, 1, 1, 0, 3, 1)));
    // The same data with the model's end exactly on the last record: this must be accepted, as the
    // end counts as covered.
    ASSERT_EQ(in.Build(Section("1", {stations}), ModelDate{0, 2, 1, 1, 2000}), 0);
    meteointerpol& m = *in.input;

    // SetEndToCurrentRecord ends the input at the next advance.
    m.RewindInput();
    m.AdvanceRecord();
    // The cursor is on 00:00 here. Records for 01:00 and 02:00 remain in the file, yet the next
    // advance must report the end and leave the current date at hour 0.
    m.SetEndToCurrentRecord();
    m.AdvanceRecord();
    EXPECT_TRUE(m.IsAtEnd());
    EXPECT_EQ(m.CurrentDate().hour, 0);
}

// Construction failures and their codes.
TEST(MeteoInput, ConstructionFailures)
{
    {
        SCOPED_TRACE("start date missing");
        Input in;
        const std::string stations = in.Path("t.txt");
        // Three months of daily rows before the start date.
        std::vector<std::string> rows;
        // October to December with 28 rows each: 84 records, all before the start, so the search
        // passes three months and runs into the end of the file.
        for (int month = 10; month <= 12; ++month)
            for (int day = 1; day <= 28; ++day)
                rows.push_back("1999 " + std::to_string(month) + " " + std::to_string(day) +
                               " 0 1");
        WriteFile(stations, StationFile("YYYY MM DD HH", {400}, {1100}, {2100}, rows));
        EXPECT_EQ(in.Build(Section("1", {stations}), ModelDate{0, 0, 2, 1, 2000}),
                  errc::MeteoStartDateMissing);
        if (transport::Rank() == 0)
        {
            const std::string console = in.log.Console();
            // The failure continues the entry of progress marks (one per month passed).
            EXPECT_NE(console.find("...\nfile " + stations + " does not contain"),
                      std::string::npos)
                << console;
            // Three months give three marks; four dots in a row would mean one too many.
            EXPECT_EQ(console.find("...."), std::string::npos);
            EXPECT_NE(console.find("does not contain the date  1. 1.2000,  0: 0(feof)!"),
                      std::string::npos);
        }
    }
    {
        SCOPED_TRACE("method 13");
        Input in;
        // No file none.txt is written, yet the code is that of the method and not MeteoFileOpen,
        // so the method number has to be checked before the station file is opened. The cases
        // without RelCellArea and with the short step depend on the same order.
        EXPECT_EQ(in.Build(Section("13", {"none.txt"}), ModelDate{0, 0, 2, 1, 2000}),
                  errc::MeteoMethodRange);
    }
    {
        SCOPED_TRACE("no RelCellArea");
        Input in;
        EXPECT_EQ(in.Build(Section("1", {"none.txt"}), ModelDate{0, 0, 2, 1, 2000}, false),
                  errc::RelCellAreaMissing);
    }
    {
        SCOPED_TRACE("station file missing");
        Input in;
        EXPECT_EQ(in.Build(Section("1", {in.Path("none.txt")}), ModelDate{0, 0, 2, 1, 2000}),
                  errc::MeteoFileOpen);
    }
    {
        SCOPED_TRACE("station file line without a word");
        Input in;
        // A line of blanks holds no word to use as a file name and ends in the same code as a file
        // that does not exist.
        EXPECT_EQ(in.Build(Section("1", {"   "}), ModelDate{0, 0, 2, 1, 2000}),
                  errc::MeteoFileOpen);
    }
    {
        SCOPED_TRACE("regression file with steps below an hour");
        Input in;
        // Only the time step of 30, in place of the default 60, is at fault here, in combination
        // with method 2.
        EXPECT_EQ(in.Build(Section("2", {"none.txt"}), ModelDate{0, 0, 2, 1, 2000}, true, 30),
                  errc::RegressionStepTooShort);
    }
    {
        SCOPED_TRACE("section missing");
        Input in;
        ControlFileBuilder b;
        // The control file itself is readable but has no [temperature] section, which is the one
        // the input looks for.
        b.Section("[precipitation]").Line("1");
        EXPECT_EQ(in.Build(b, ModelDate{0, 0, 2, 1, 2000}), errc::ControlFileEntry);
    }
}

// Methods 6 and 8: both station files must hold the same stations and advance in step.
TEST(MeteoInput, TwoStationFiles)
{
    const std::vector<double> altitude = {400, 500.25, 600};
    const std::vector<double> x = {1100, 1200, 1300}, y = {2100, 2200, 2300};
    {
        SCOPED_TRACE("altitude differs in the third decimal");
        Input in;
        const std::string a = in.Path("gradients.txt"), b = in.Path("residuals.txt");
        WriteFile(a, StationFile("YYYY MM DD HH", altitude, x, y, HourlyRows(2000, 1, 1, 0, 3, 3)));
        // 500.251 against 500.25 is the only difference between the two files, so the comparison
        // must not round to two decimals. The message counts stations from 1 and thus names
        // station 2.
        WriteFile(b, StationFile("YYYY MM DD HH", {400, 500.251, 600}, x, y,
                                 HourlyRows(2000, 1, 1, 0, 3, 3)));
        EXPECT_EQ(in.Build(Section("6", {a, b}), ModelDate{0, 2, 1, 1, 2000}),
                  errc::MeteoStationFilesDiffer);
        if (transport::Rank() == 0)
        {
            const std::string console = in.log.Console();
            EXPECT_NE(console.find("Altitude and/or coordinates of station 2 are different in\n"
                                   "meteorological station files " +
                                   b),
                      std::string::npos);
            EXPECT_NE(console.find("\nand\n" + a), std::string::npos);
        }
    }
    {
        SCOPED_TRACE("a record missing in the second file");
        Input in;
        const std::string a = in.Path("gradients.txt"), b = in.Path("residuals.txt");
        WriteFile(a, StationFile("YYYY MM DD HH", altitude, x, y, HourlyRows(2000, 1, 1, 0, 4, 3)));
        std::vector<std::string> rows = HourlyRows(2000, 1, 1, 0, 4, 3);
        rows.erase(rows.begin() + 2);
        WriteFile(b, StationFile("YYYY MM DD HH", altitude, x, y, rows));
        // Found at set-up, before any step uses the files.
        EXPECT_EQ(in.Build(Section("6", {a, b}), ModelDate{0, 3, 1, 1, 2000}),
                  errc::MeteoDateMismatch);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(in.log.Console().find("the station file " + b +
                                            ", line 8, holds the record of 2000-01-01 03:00 "
                                            "where the model's step of 2000-01-01 02:00 belongs"),
                      std::string::npos)
                << in.log.Console();
        }
    }
}

// Positional rows of the section: method lines, limits, the distance, additional columns.
TEST(MeteoInput, SectionRows)
{
    struct Case
    {
        const char* name;
        const char* method;
        // Goes into the row that holds "regression.txt" in the other tests; methods 10 and 12 read
        // numbers from it.
        const char* parameters;
        int code;
    };
    // Method 12 takes either one number or the full set with the P-type word, and method 10 takes
    // five numbers. An incomplete row gives the same code as a file that cannot be opened.
    const Case cases[] = {
        {"method 12 with one number", "12", "-0.0065", 0},
        {"method 12 with two numbers", "12", "-0.0065 1500", errc::MeteoFileOpen},
        {"method 12 with P-type", "12", "-0.0065 1500 -0.003 myP-type", 0},
        {"method 10 with five numbers", "10", "100 1500 0.1 2 5000", 0},
        {"method 10 with four numbers", "10", "100 1500 0.1 2", errc::MeteoFileOpen},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Input in;
        const std::string stations = in.Path("t.txt");
        // The row has four date words, one extra word and two values. AdditionalColumns=1 makes
        // the reader pass over the "x", which is no number; the station count must still be 2.
        WriteFile(stations, StationFile("YY MM DD HH extra", {400, 500}, {1100, 1200}, {2100, 2200},
                                        {"2000 1 1 0 x 1 2"}));
        const int code =
            in.Build(Section(c.method, {stations + " AdditionalColumns=1 comment"}, c.parameters),
                     ModelDate{0, 0, 1, 1, 2000});
        EXPECT_EQ(code, c.code);
        // After a failed Build there is no input object, so the checks below must not run.
        if (code != 0)
            continue;
        const meteointerpol::SectionSettings& s = in.input->Settings();
        EXPECT_EQ(s.additionalColumns[0], 1);
        EXPECT_EQ(in.input->Station(0).StationCount(), 2);
        // The limit lines by position.
        EXPECT_EQ(s.lowerLimit, -100);
        // The four limit values all differ, so rows read in a swapped order would be noticed.
        EXPECT_EQ(s.lowerReplacement, -50);
        EXPECT_EQ(s.upperLimit, 100);
        EXPECT_EQ(s.upperReplacement, 50);
        if (std::string(c.method) == "12")
        {
            const bool typed = std::string(c.parameters).find("P-type") != std::string::npos;
            EXPECT_EQ(s.pType, typed);
            // The inversion height is the second number of the P-type row. With a single number it
            // stays at -9999, the mark for a value not given.
            EXPECT_EQ(s.upperInversion, typed ? 1500 : -9999);
        }
        else
            EXPECT_EQ(s.lapseRate, -9999);
    }
}

// Scenario rows: method 3 stores percentages as factors; an unreadable number gives 48.
TEST(MeteoInput, ScenarioRows)
{
    for (const bool broken : {false, true})
    {
        SCOPED_TRACE(broken);
        Input in;
        const std::string stations = in.Path("t.txt");
        WriteFile(stations, StationFile("YYYY MM DD HH", {400}, {1100}, {2100}, {"2000 1 1 0 1"}));
        ControlFileBuilder b;
        b.Section("[temperature]").Line("1").Line(stations);
        std::string text = SectionTail(b, "regression.txt").Text();
        // Cuts the section at its closing scenario row, so that the lines appended next take its
        // place. The search text must match the row SectionTail writes: if it is not found, rfind
        // gives npos and resize throws.
        text.resize(text.rfind("0                  # scenarios"));
        text += "1   # scenarios on\n3   # percentages\n1   # one row\n";
        // Fourteen words count: two bounds, then twelve monthly values. The broken variant spoils
        // the fourteenth, December, and the word after it is a comment to be ignored.
        text +=
            std::string("500 600 20 0 -10 0 0 0 0 0 0 0 0 ") + (broken ? "x" : "50") + " comment\n";
        ControlFileBuilder control;
        control.Raw(text);
        const int code = in.Build(control, ModelDate{0, 0, 1, 1, 2000});
        EXPECT_EQ(code, broken ? errc::MeteoScenarioRow : 0);
        if (code != 0)
            continue;
        // Rows and words are indexed from 1, so January is [3] and December [14]. A percentage p
        // is stored as 1 + p/100: 20 gives 1.2, -10 gives 0.9 and 50 gives 1.5.
        const auto& row = in.input->Settings().scenarioTable[1];
        EXPECT_EQ(row[1], 500);
        EXPECT_EQ(row[2], 600);
        EXPECT_DOUBLE_EQ(row[3], 1.2);
        EXPECT_DOUBLE_EQ(row[5], 0.9);
        EXPECT_DOUBLE_EQ(row[14], 1.5);
    }
}

// The scenario lines' numbers: the method, the number of rows and the rows' values are whole
// words in their ranges (the lines counted in the file); an unknown method is refused (it
// would multiply), method 4 warns.
TEST(MeteoInput, ScenarioLinesInTheirRanges)
{
    const std::string ok = "500 600 1 1 1 1 1 1 1 1 1 1 1 1";
    struct Case
    {
        const char* method;
        const char* count;
        std::string row;
        int code;
        const char* message; // in the console
    };
    // "2,5", "1x", "1,5" and "2mm" all begin with a valid number, so a reader that stops at the
    // first foreign character would accept them as 2, 1, 1 and 2. The change of -150 percent would
    // be the factor 1 - 1.5 = -0.5 and is refused under method 3, while method 1 accepts the same
    // number.
    const Case cases[] = {
        {"2", "1", ok, 0, ""},
        {"7", "1", ok, errc::ParameterRange, "line 20, [temperature]: scenario method = 7"},
        {"0", "1", ok, errc::ParameterRange, "scenario method = 0 is outside its range [1, 6]"},
        {"4", "1", ok, 0, "scenario method = 4 has no meaning of its own"},
        {"2,5", "1", ok, errc::ControlFileEntry, "\"2,5\""},
        {"2", "0", ok, errc::ParameterRange, "line 21, [temperature]: number of scenario rows = 0"},
        {"2", "1x", ok, errc::ControlFileEntry, "\"1x\""},
        {"2", "1", "500 600 1 1 1 1 1 1 1 1 1 1 1 1,5", errc::MeteoScenarioRow, "\"1,5\""},
        {"1", "1", "500 600 1 1 1 1 1 1 1 1 1 1 1 2mm", errc::MeteoScenarioRow, "\"2mm\""},
        {"2", "1", "500 600 1 1 1 -1 1 1 1 1 1 1 1 1", errc::ParameterRange,
         "line 22, [temperature], row 1, word 6: monthly scenario factor = -1"},
        {"3", "1", "500 600 1 1 1 1 1 1 1 1 1 1 1 -150", errc::ParameterRange,
         "monthly scenario change in percent = -150"},
        {"1", "1", "500 600 1 1 1 1 1 1 1 1 1 1 1 -150", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " / " + c.count + " / " + c.row);
        Input in;
        const std::string stations = in.Path("t.txt");
        WriteFile(stations, StationFile("YYYY MM DD HH", {400}, {1100}, {2100}, {"2000 1 1 0 1"}));
        ControlFileBuilder b;
        b.Section("[temperature]").Line("1").Line(stations);
        std::string text = SectionTail(b, "regression.txt").Text();
        text.resize(text.rfind("0                  # scenarios"));
        text += std::string("1\n") + c.method + "\n" + c.count + "\n" + c.row + "\n";
        ControlFileBuilder control;
        control.Raw(text);
        // Runs and is checked on every process, before the others skip the console checks.
        EXPECT_EQ(in.Build(control, ModelDate{0, 0, 1, 1, 2000}), c.code);
        // The first process writes the messages.
        if (transport::Rank() != 0)
            continue;
        // An empty message is found in any text, so this passes for the cases that expect none;
        // the check after it makes sure that those cases did not warn.
        EXPECT_NE(in.log.Console().find(c.message), std::string::npos) << in.log.Console();
        if (!*c.message)
        {
            EXPECT_EQ(in.log.Console().find("no meaning"), std::string::npos) << in.log.Console();
        }
    }
}

// Scenario methods 5 and 6 read the grid of the start month into the pool, its holes filled from
// their neighbours.
TEST(MeteoInput, ScenarioGridOfStartMonth)
{
    if (transport::Size() > 1)
        GTEST_SKIP() << "the test grid is read by one process";
    Input in;
    const std::string stations = in.Path("t.txt");
    WriteFile(stations, StationFile("YYYY MM DD HH", {400}, {1100}, {2100}, {"2000 1 1 0 1"}));
    // The hole is in the second row, third column. Its direct neighbours are 3, 6, 8 and 11, whose
    // mean would be 7, so the value 3 expected below tells a copy of one neighbour from an
    // average.
    WriteFile(in.Path("jan.asc"), "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\n"
                                  "cellsize 100\nnodata_value -9999\n"
                                  "1 2 3 4\n5 6 -9999 8\n9 10 11 12\n");
    ControlFileBuilder b;
    b.Section("[temperature]").Line("1").Line(stations);
    std::string text = SectionTail(b, "regression.txt").Text();
    text.resize(text.rfind("0                  # scenarios"));
    text += "1   # scenarios on\n5   # monthly grids\n" + in.Path("jan.asc") + "\n";
    // These eleven files are not written. Build must still succeed, so only the grid of the start
    // month, January, may be opened while the other names are just stored.
    for (int month = 2; month <= 12; ++month)
        text += "month" + std::to_string(month) + ".asc\n";
    ControlFileBuilder control;
    control.Raw(text);
    ASSERT_EQ(in.Build(control, ModelDate{0, 0, 1, 1, 2000}), 0);
    // The scenario grid is expected in the pool entry right after the result grid.
    const int entry = in.input->ResultPoolIndex() + 1;
    const GridPoolEntry& scenario = in.domain->Pool()[entry];
    ASSERT_TRUE(scenario.identifier.has_value());
    EXPECT_EQ(*scenario.identifier, "scenariogrid_temperature");
    // The hole at (2, 3) is filled from its neighbours: the first found, (1, 3), holds 3.
    EXPECT_EQ(scenario.grid[2][3], 3);
    EXPECT_EQ(in.input->Settings().scenarioGridFiles[12], "month12.asc");
}
