// The soil model's constructor: the values of its control sections, their failures, the
// switched-off and routing-only cases.
// Runs at 1 to 4 processes: every process reads the control file itself and the zones are
// ranked together.

#include "core/errors.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/soil_fixture.h"

#include <memory>
#include <string>

namespace
{
// What one construction leaves behind. The error starts at -1, so a constructor that returned
// without setting it would fail every comparison with 0 or with an errc code.
struct Built
{
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

// The model is given the address of the log, so the tests declare the log and the domain before
// the Built: locals are destroyed in reverse order and the model goes first. An exception from the
// constructor passes straight through and no Built comes back; only failures reported through the
// error reference can be checked this way.
Built Build(CapturedLog& log, SoilDomain& domain, const std::string& controlFile,
            const std::string& outputDir = "/out/", int routingOnly = 0)
{
    Built b;
    SubmodelSettings s = domain.Settings(controlFile, outputDir, "/in/");
    s.routingOnly = routingOnly;
    // The constructor writes its result into b.error by reference. The last argument is the number
    // of soil sub-steps per model step, here 1.
    b.model = std::make_unique<unsatzonmodellklasse>(b.error, &log.Log(), s, nullptr, nullptr, 1);
    return b;
}

// The name is the same on every call, so a second call in one directory replaces the file. The
// last test relies on that for its three control files, and the range messages in Failures quote
// the name "control.txt".
std::string Write(const TempDir& dir, const std::string& text)
{
    const std::string path = dir.File("control.txt");
    WriteFile(path, text);
    return path;
}

// Searched for only to show that it is absent: neither a good section nor a failing one may log
// it.
const std::string kStaging = "is switched on with parts this build lacks";

// A complete "[heat_transfer]" section, switched on: the constants are 1.5, 2.5, ... 19.5.
std::string HeatSection()
{
    // The switch, the method and two zeros come before the 19 constants. Only the first line
    // decides whether the rest is read at all.
    std::string heat = "[heat_transfer]\n1   # switch\n2   # method\n0\n0\n";
    // Constant i is i.5, which tells their order; the 15th, dTModSEForStat, is a share: 0.5,
    // the 2nd, the lapse rate, 0.05 K/m.
    for (int i = 1; i <= 19; ++i)
        heat += (i == 15  ? std::string("0.5")
                 : i == 2 ? std::string("0.05")
                          : std::to_string(i) + ".5") +
                "  # constant\n";
    // The statistic has its code on the same line, while the three names after it have theirs on
    // the next. "se" with 13 comes last, so a test that finds this pair knows that the lines
    // before it were consumed in step.
    return heat + "temper.txt\ntemper.sta 1002\ntemper\n11\nthaw\n12\nse\n13\n";
}

// Enters the last count of the three names, not the first: count = 2 starts at index 3 - 2 = 1 and
// leaves out "PermafrostThawDepth"; count = 0 enters nothing. A count above 3 would index before
// the array.
void EnterPermafrostGrids(SoilDomain& domain, int count)
{
    const char* names[] = {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"};
    for (int i = 0; i < count; ++i)
        domain.Add(names[3 - count + i], 1);
}
} // namespace

TEST(SoilModel, ValuesOfAMethod2Section)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    SoilSection section;
    section.readMode = "0";
    Built b = Build(log, domain, Write(dir, section.Text()));
    EXPECT_EQ(b.error, 0);
    const unsatzonmodellklasse& m = *b.model;
    const SoilModelSettings& s = m.Settings();
    EXPECT_EQ(s.method, 2);
    EXPECT_DOUBLE_EQ(s.kSatClay, 1e-6);
    EXPECT_DOUBLE_EQ(s.iniGwLevel, 2.0);
    EXPECT_EQ(s.statistics[0].name, "stat1.sta");
    EXPECT_EQ(s.statistics[0].code, 1001);
    EXPECT_EQ(s.statistics[15].name, "stat16.sta");
    EXPECT_EQ(s.statistics[15].code, 1016);
    EXPECT_EQ(s.gridOutputs[0].name, "grid1");
    EXPECT_EQ(s.gridOutputs[23].name, "grid24");
    EXPECT_EQ(s.gridOutputs[23].code, 24);
    // The output directory, by default "/out/", is put before the point files, while the statistic
    // and grid names above stay as the control file gives them.
    EXPECT_EQ(s.pointFiles[0], "/out/qbottom.txt");
    EXPECT_EQ(s.pointFiles[5], "/out/interflow.txt");
    // Method 2 reads nothing after the state-file name.
    EXPECT_DOUBLE_EQ(s.dParameterMinStep, 0);
    EXPECT_EQ(s.substepsStatistic.name, "");

    // The zone codes run from 1 to 8 without a gap, so count and largest code agree and the index
    // into the sub-basin table equals the code. Element 8 is the last sub-basin.
    EXPECT_EQ(m.SoilZoneCount(), 8);
    EXPECT_EQ(m.SoilMaxZoneCode(), 8);
    const SubBasinTable& t = m.SubBasins();
    EXPECT_DOUBLE_EQ(t.kelsqd[1], 120);
    EXPECT_DOUBLE_EQ(t.kelsqd[7], 120); // copied: already in minutes
    EXPECT_DOUBLE_EQ(t.kelsqd[8], 180);
    EXPECT_DOUBLE_EQ(t.kelsqlat[4], 0.25);
    EXPECT_DOUBLE_EQ(t.kelsqlat[8], 0.0);
    EXPECT_DOUBLE_EQ(t.maxBaseflow[8], 2.5);
    EXPECT_DOUBLE_EQ(t.codes[5], 5);

    EXPECT_EQ(m.GetStorageReadMode(), 0);
    // The values that stand without "[unsatzon_tuning]"; Method3AndHeatTransfer overrides both
    // through that section.
    EXPECT_DOUBLE_EQ(m.Tuning().maxError, 0.00001);
    EXPECT_DOUBLE_EQ(m.Tuning().maxIterations, 100);
    // Without "[heat_transfer]" the switch is 0 and the defaults stand.
    EXPECT_EQ(m.HeatTransfer().active, 0);
    EXPECT_DOUBLE_EQ(m.HeatTransfer().constants.dTModLowBoundBase, 12.0);
    EXPECT_DOUBLE_EQ(m.HeatTransfer().constants.dTModNFactorThawing, 1.0);
    // The value without permafrost. The Permafrost test expects the same 1e-9 whenever that
    // section has no effect.
    EXPECT_DOUBLE_EQ(m.ReducedKsat(), 1e-9);
    EXPECT_EQ(m.PermafrostThawDepth(), nullptr);

    // The values above must hold on every process, but the log text is looked at on the first one
    // only.
    if (FirstProcess())
    {
        EXPECT_EQ(log.Console().find(kStaging), std::string::npos);
        // The build line is an entry without level prefix (level 4).
        EXPECT_NE(
            log.CloseAndReadXml().find("level=\"4\" description= \"file unsatzon, compiled at "),
            std::string::npos);
    }
}

// The rank is appended to the name from the control file, "state_0" on the first process, so
// processes running side by side do not share one state file.
TEST(SoilModel, StateFileNameCarriesTheProcess)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    Built b = Build(log, domain, Write(dir, SoilSection().Text()));
    // The model is switched on, so its getters answer.
    ASSERT_NE(b.model->GetStorageFileName(), nullptr);
    // The null check before this has to be an ASSERT, which ends the test: building a std::string
    // from a null pointer is undefined, and so is indexing the null arrays that a switched-off
    // model returns.
    EXPECT_EQ(std::string(b.model->GetStorageFileName()),
              "state_" + std::to_string(transport::Rank()));
    ASSERT_NE(b.model->GetKelsqd(), nullptr);
    EXPECT_DOUBLE_EQ(b.model->GetKelsqd()[8], 180);
    EXPECT_DOUBLE_EQ(b.model->GetKelsqi()[1], 60);
}

TEST(SoilModel, Method3AndHeatTransfer)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", 5);
    SoilSection section;
    section.method = "3";
    // The directory is joined to file names as it stands, so the slash at its end is needed; the
    // expected temperature file further down is out + "temper.txt".
    const std::string out = dir.Path() + "/";
    // The tuning section ends its lines with CR LF, the text before it with LF. The expected 1e-4
    // and 40 therefore also show that a carriage return after a number does no harm.
    Built b = Build(log, domain,
                    Write(dir, section.Text() + "\n" + HeatSection() +
                                   "\n[unsatzon_tuning]\r\nmax_error = 1e-4\r\nmax_iterations = "
                                   "40\r\n\r\n"),
                    out);
    EXPECT_EQ(b.error, 0) << log.Console();
    const SoilModelSettings& s = b.model->Settings();
    EXPECT_DOUBLE_EQ(s.dParameterMinStep, 30.5);
    EXPECT_EQ(s.substepsStatistic.name, "substeps.sta");
    EXPECT_EQ(s.substepsStatistic.code, 1001);
    EXPECT_EQ(s.substepsGrid.name, "substeps");
    EXPECT_EQ(s.substepsGrid.code, 3);
    const HeatTransferSettings& h = b.model->HeatTransfer();
    EXPECT_EQ(h.active, 1);
    EXPECT_EQ(h.method, 2);
    // Constants 1, 14 and 19 are sampled: the first, the last, and the one just before the
    // exceptional 15th. As constant i is i.5, a reader that skipped or repeated a line would give
    // a wrong number here.
    EXPECT_DOUBLE_EQ(h.constants.dTModLowBoundBase, 1.5);
    EXPECT_DOUBLE_EQ(h.constants.dTModFactor, 14.5);
    EXPECT_DOUBLE_EQ(h.constants.dTModNFactorThawing, 19.5);
    EXPECT_EQ(h.temperatureFile, out + "temper.txt");
    EXPECT_EQ(h.statistic.code, 1002);
    EXPECT_EQ(h.seStack.name, "se");
    EXPECT_EQ(h.seStack.code, 13);
    EXPECT_DOUBLE_EQ(b.model->Tuning().maxError, 1e-4);
    EXPECT_DOUBLE_EQ(b.model->Tuning().maxIterations, 40);
}

// The words after the switch would fail as a number if they were read, so error 0 proves that
// reading stops at the 0. The constants then keep their defaults, such as 1.22.
TEST(SoilModel, HeatTransferSwitchedOffEndsItsReading)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    Built b =
        Build(log, domain, Write(dir, SoilSection().Text() + "[heat_transfer]\n0\nnot a number\n"));
    EXPECT_EQ(b.error, 0);
    EXPECT_EQ(b.model->HeatTransfer().active, 0);
    EXPECT_DOUBLE_EQ(b.model->HeatTransfer().constants.dTModFactor, 1.22);
}

TEST(SoilModel, Permafrost)
{
    // The last value, 2e-8, is the one ReducedKsat() returns when the section takes effect; it
    // differs from the default 1e-9 so that the two cases can be told apart.
    const std::string permafrost = "[permafrost]\n1\n0.5\n0.5\nsnowfree 0\n2e-8  # reduced\n";
    struct Case
    {
        const char* name;
        int grids; // how many of the three grids exist
        std::string heat;
        double reduced;
        bool kept;
    };
    // Permafrost needs all three grids and heat transfer switched off. If either condition fails,
    // the model falls back without an error: the default conductivity stands and there is no
    // thaw-depth grid.
    const Case cases[] = {
        {"three grids", 3, "", 2e-8, true},
        {"two grids", 2, "", 1e-9, false},
        {"heat transfer on", 3, HeatSection(), 1e-9, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        EnterPermafrostGrids(domain, c.grids);
        domain.Add("temperature", 5);
        Built b = Build(log, domain, Write(dir, SoilSection().Text() + c.heat + permafrost),
                        dir.Path() + "/");
        EXPECT_EQ(b.error, 0) << log.Console();
        EXPECT_DOUBLE_EQ(b.model->ReducedKsat(), c.reduced);
        EXPECT_EQ(b.model->PermafrostThawDepth() != nullptr, c.kept);
    }
}

TEST(SoilModel, Failures)
{
    const std::string rowText = "in modul unsatzon_model:\nrow index (";
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string message; // console text (without the level prefix)
        // With all three grids present the "[permafrost]" section becomes mandatory, which one
        // case below uses. The other cases keep 0, so its absence cannot be the failure they meet.
        int permafrostGrids = 0;
    };
    // Starts from a fresh default section each time and changes it in place, so a case differs
    // from a valid control file only in what its lambda sets.
    auto with = [](auto change)
    {
        SoilSection s;
        change(s);
        return s.Text();
    };
    const std::string longName(2400, 's');
    const Case cases[] = {
        {"an unreadable value", with([](SoilSection& s) { s.pond = "x"; }), errc::ControlFileEntry,
         "error in control file,  pond parameter of [unsatzon_model] not found!"},
        {"a missing pair", with([](SoilSection& s) { s.controlCell = "3"; }),
         errc::ControlFileEntry,
         "error in control file, control_row/column for control point in [unsatzon_model] not "
         "found!"},
        {"control row -1", with([](SoilSection& s) { s.controlCell = "-1 0"; }),
         errc::SoilControlRow,
         rowText + "-1) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
        {"control row nrows + 1", with([](SoilSection& s) { s.controlCell = "3 1"; }),
         errc::SoilControlRow,
         rowText + "3) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
        {"control column", with([](SoilSection& s) { s.controlCell = "2 5"; }),
         errc::SoilControlColumn,
         "in modul unsatzon_model:\ncolumn index (5) for output-cell must be between 1 and 4 "
         "(Input as row col) "},
        {"method 4", with([](SoilSection& s) { s.method = "4"; }), errc::SoilMethod,
         "in modul unsatzon_model:\ninvalid method (4)\npossible values are:\n 2 for Finite "
         "Differences with fixed timestep\n 3 for Finite Differences with dynamically calculated "
         "timestep\n"},
        {"a sub-basin code", with([](SoilSection& s) { s.codeLine = "1 9"; }),
         errc::SoilSubBasinParameter, "error! there is no code 9 ("},
        {"a state name too long", with([&](SoilSection& s) { s.stateName = longName; }),
         errc::NameTooLong, "name of the storage content file " + longName + "_"},
        {"method 3 without its values",
         with(
             [](SoilSection& s)
             {
                 s.method = "3";
                 // Empties the values that follow the state-file name. Method 2 would not miss
                 // them, which is why the method is changed as well.
                 s.method3 = {};
             }),
         errc::ControlFileEntry,
         "error in control file, minimum dynamic time step in secounds [unsatzon_model] not "
         "found!"},
        {"heat transfer with a value missing",
         SoilSection().Text() + "[heat_transfer]\n1\n2\n0\n0\n", errc::ControlFileEntry,
         "error in control file,  dTModLowBoundBase [unsatzon_model] not"},
        {"a tuning value that is no number",
         SoilSection().Text() + "\n[unsatzon_tuning]\nmax_iterations = lots\n",
         errc::ControlFileEntry, "the value of max_iterations is no number in the line"},
        {"permafrost section missing", SoilSection().Text(), errc::ControlFileEntry,
         "error in control file, [permafrost]; (EOF)not found!", 3},
        // The table's ranges (tables/value_ranges_soil.cpp), each named with its line: a read
        // mode 4 started the soil cold but the routing from the state file; a write code of
        // five digits, a heat-transfer method beyond 12 and a lapse rate in K/km.
        {"read mode 4", with([](SoilSection& s) { s.readMode = "4"; }), errc::ParameterRange,
         "control.txt, line 89, [unsatzon_model]: read mode = 4 is outside its range [0, 3]"},
        {"a write code of five digits", with([](SoilSection& s) { s.gridCodes[2] = "10003"; }),
         errc::ParameterRange,
         "control.txt, line 30, [unsatzon_model]: write code = 10003 is outside its range [0, "
         "9999]"},
        {"a statistic code of mode 7",
         with(
             [](SoilSection& s)
             {
                 s.method = "3";
                 s.method3[1] = "sub.sta 7001";
             }),
         errc::ParameterRange,
         "control.txt, line 92, [unsatzon_model]: statistic code = 7001 is outside its range "
         "(-inf, 6999]"},
        {"a surface water interaction of 1.5", with([](SoilSection& s) { s.surfaceWater = "1.5"; }),
         errc::ControlFileEntry,
         "[unsatzon_model], line 5 \"1.5\": the word \"1.5\" is not a whole number"},
        {"heat transfer method 13", SoilSection().Text() + "[heat_transfer]\n1\n13\n0\n0\n",
         errc::ParameterRange,
         ", [heat_transfer]: method of heat transfer = 13 is outside its range [1, 12]"},
        {"a lapse rate in K/km", SoilSection().Text() + "[heat_transfer]\n1\n11\n0\n0\n12\n-6.5\n",
         errc::ParameterRange,
         ", [heat_transfer]: dTModLapseRate = -6.5 is outside its range [-0.1, 0.1] (K/m)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        // A new log for each case, so a message left by an earlier case cannot satisfy the search
        // below.
        SoilDomain domain(log.Log());
        EnterPermafrostGrids(domain, c.permafrostGrids);
        Built b = Build(log, domain, Write(dir, c.text));
        // These failures come back as a code through the reference, with a model object still
        // built; a missing "[unsatzon_model]" section throws instead, see the next test.
        EXPECT_EQ(b.error, c.code);
        if (FirstProcess())
        {
            // A substring search: several expected texts stop early or begin in the middle of the
            // message, such as "error! there is no code 9 (".
            EXPECT_NE(log.Console().find(c.message), std::string::npos) << log.Console();
            EXPECT_EQ(log.Console().find(kStaging), std::string::npos);
        }
    }
}

TEST(SoilModel, MissingSectionOffAndRoutingOnly)
{
    TempDir dir;
    {
        SCOPED_TRACE("missing section: the base set-up throws");
        CapturedLog log;
        SoilDomain domain(log.Log());
        int error = -1;
        // Calls the constructor directly because it is expected to throw.
        EXPECT_CODE(errc::ControlFileEntry,
                    unsatzonmodellklasse(error, &log.Log(),
                                         domain.Settings(Write(dir, "[other]\n1\n")), nullptr,
                                         nullptr, 1));
        EXPECT_TRUE(Logged(log, "error in control file, [unsatzon_model]; (EOF)not found!"));
    }
    struct Case
    {
        const char* name;
        std::string text;
        int routingOnly;
    };
    // The first section ends after two values, so error 0 also shows that nothing is read beyond a
    // switch of 0. The second is complete, and only the routing-only setting keeps the model off.
    const Case cases[] = {
        {"switch 0", "[unsatzon_model]\n0\n60\n", 0},
        {"routing-only mode", SoilSection().Text(), 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SoilDomain domain(log.Log());
        Built b = Build(log, domain, Write(dir, c.text), "/out/", c.routingOnly);
        EXPECT_EQ(b.error, 0);
        EXPECT_EQ(b.model->IsActive(), 0);
        // An inactive model is no error, but its getters return null instead of empty arrays, so a
        // caller has to test IsActive() or the pointer before indexing.
        EXPECT_EQ(b.model->GetKelsqd(), nullptr);
        EXPECT_EQ(b.model->GetKelsqi(), nullptr);
        EXPECT_EQ(b.model->GetStorageFileName(), nullptr);
        EXPECT_EQ(b.model->SoilZoneCount(), 0);
        EXPECT_EQ(log.Console().find("file unsatzon, compiled at"), std::string::npos);
    }
}
