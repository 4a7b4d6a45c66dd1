// Reservoir assimilation: both list forms (first form with skiprows and a comment word, fixed
// columns with hourly records and daily steps), a nodata level, a lake that takes level, volume
// and ponding water, a plain reservoir whose level drives a hydraulic connection, and the
// failures 1220, 1200, 1205, 1299. Reservoirs live on the first process only.

#include "app/dataassim.h"
#include "core/errors.h"
#include "core/memory_handling.h"
#include "routing/reservoirs/reservoir.h"
#include "tests/app/point_fixture.h"

#include <cstdio>

namespace
{
// The arguments run from year to hour while the members run the other way, hour before day, month
// and year. Hour 24 goes through unchanged, which the daily steps rely on.
ModelDate Date(int y, int m, int d, int h)
{
    return ModelDate{0, h, d, m, y};
}

// Builds one rule as control file lines. With empty options the options group is left out
// altogether rather than written empty, so such a rule runs on the module's defaults for format
// and skiprows.
std::vector<std::string> Rule(const std::string& items, const std::string& options = "")
{
    std::vector<std::string> lines = {"reservoir {", "  " + items};
    if (!options.empty())
        lines.push_back("  options { " + options + " }");
    lines.push_back("}");
    return lines;
}

// Puts the head of the module's section before a single rule: a line with 1, the step in minutes
// as text, and the rule count. The count is a constant 1, so exactly one rule may be passed.
std::vector<std::string> Section(const std::vector<std::string>& rule, const char* step = "60")
{
    std::vector<std::string> lines = {"1", step, "1   rules"};
    lines.insert(lines.end(), rule.begin(), rule.end());
    return lines;
}

// A record of the fixed-column form: date in characters 22-34, level in 39-48.
std::string Fixed(int y, int m, int d, int h, const char* level)
{
    char line[80];
    std::snprintf(line, sizeof line, "%-22s%4d.%02d.%02d %02d:00    %-10s", "2135 Gauge Lake", y, m,
                  d, h, level);
    return line;
}

// Plain reservoirs 3 and 4 (3 joined to 4 by a channel) in a scratch folder.
class Reservoirs
{
  public:
    // Sets both reservoirs up in the same order of calls: context, parameters, rules,
    // registration. The list holds addresses of this object's own members, so the object has to
    // stay in place while a module uses the list; a copy's list would point into the first object.
    explicit Reservoirs(TempDir& dir, DiagnosticsLog* log)
    {
        ReservoirContext c;
        c.log = log;
        c.dtMinutes = 60;
        c.outputDirectory = dir.Path() + "/";
        const std::string rules = dir.File("rules.txt");
        WriteFile(rules, "[abstraction_rule_reservoir_3]\n0\nHydraulicConnection { "
                         "TargetReservoir = 4; ChannelWidth = 20; ChannelBottom = 401.5; "
                         "ChannelLength = 800; RoughnessCoeff = 30; }\n"
                         "[abstraction_rule_reservoir_4]\n1\n0 0\n");
        // One stream serves both reservoirs and is not rewound between them; the sections for 3
        // and 4 stand in the file in the order in which the loop reads them.
        std::FILE* f = std::fopen(rules.c_str(), "r");
        for (int k = 0; k < 2; ++k)
        {
            SP_class& s = k == 0 ? three : four;
            s.SetElementData(c);
            // Both start with a volume of 5e6, the number the first test later expects to find
            // unchanged in reservoir 4.
            const std::string entry = "SP " + std::to_string(3 + k) + " file = r" +
                                      std::to_string(3 + k) + ".txt V0 = 5e6 C0 = 0";
            s.ReadReservoirParams(3 + k, entry, 4);
            s.ReadReservoirRules(f);
            s.RegisterReservoir(&directory);
        }
        std::fclose(f);
        list = {&three, &four};
    }
    SP_class three, four;
    ReservoirDirectory directory;
    std::vector<SP_class*> list;
};
} // namespace

TEST(ReservoirAssimilation, FirstFormAndSkipRows)
{
    // The other processes have no reservoirs to check, so they report a skip instead of a failure.
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    CapturedLog log;
    PointScene scene(&log.Log());
    Reservoirs r(scene.Dir(), &log.Log());
    const std::string list = scene.Dir().File("levels.txt");
    // Five head lines, then three hourly records that each end in a comment word. The middle one
    // carries the nodata level -9999, so a level that changes at 11 h would show that it was
    // applied.
    WriteFile(list, "levels\nYY MM DD HH 500\nYY MM DD HH 1000\nYY MM DD HH 2000\nYY MM DD HH "
                    "Lake\n2001 1 28 10 402.5 gauge\n2001 1 28 11 -9999 gap\n"
                    "2001 1 28 12 403 gauge\n");
    // Both cases read the same list and differ only in how the word after the level is treated.
    // Skipping it lets the record of 12 h be reached; without that the list ends after its first
    // record, and 402.5 stays to the end.
    struct Case
    {
        const char* name;
        std::string options;
        double at12; // level of reservoir 4 after the step of 12 h
    } cases[] = {
        {"skiprows 1 skips each comment", "format = talvo; skiprows = 1;", 403},
        {"skiprows 0 reads the comment as a year: the list ends", "", 402.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The case before leaves 403 in the reservoir. Starting from 0 makes sure that the 402.5
        // expected below comes from this module's own first step.
        r.four.SetLevel(0);
        data_assimilation module(
            &log.Log(),
            scene.Settings(
                "data_assimilation",
                Section(Rule("lake-ID = 4; AverageWaterTable = 402; listfilename = " + list + ";",
                             c.options))),
            Date(2001, 1, 28, 10), &r.list, nullptr, 1);
        // An assertion rather than an expectation, because the steps below mean nothing if the
        // rule was not taken.
        ASSERT_EQ(module.Entities(), 1u);
        module.RunStep(Date(2001, 1, 28, 10));
        EXPECT_DOUBLE_EQ(r.four.Level(), 402.5);
        // A plain reservoir keeps its volume; its level drives the connection of 3.
        EXPECT_DOUBLE_EQ(r.four.Volume(), 5e6);
        // Reservoir 3 is put 0.5 above the assimilated 402.5 of reservoir 4. The expected flow
        // uses these two levels and the channel values of the rules file (bottom 401.5, length
        // 800, width 20, roughness 30), so it agrees only if reservoir 3 sees the new level of 4.
        r.three.SetLevel(403);
        EXPECT_NEAR(r.three.ReservoirTimeStep(Date(2001, 1, 28, 10), 0, 60),
                    ConnectionFlow(403, 402.5, 401.5, 800, 20, 30), 1e-9);
        module.RunStep(Date(2001, 1, 28, 11)); // nodata: consumed, no change
        // Holds in both cases for different reasons: in the first the record was nodata, in the
        // second the list had already ended.
        EXPECT_DOUBLE_EQ(r.four.Level(), 402.5);
        module.RunStep(Date(2001, 1, 28, 12));
        EXPECT_DOUBLE_EQ(r.four.Level(), c.at12);
    }
    EXPECT_NE(log.Console().find("data assimilation: reservoir 4 is no lake"), std::string::npos);
}

TEST(ReservoirAssimilation, FixedColumnsDailySteps)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    CapturedLog log;
    PointScene scene(&log.Log());
    Reservoirs r(scene.Dir(), &log.Log());
    // Hourly records of 28 and 29 January and hour 0 of the 30th.
    std::string text = "Gauge levels\nstation 2135\n----\n";
    // Only the records of hour 0 carry a level of their own: 401.25 on the 28th, 402.75 on the
    // 29th and, added below, 403.5 on the 30th. The other hours hold 400.00, so a step that meets
    // a wrong record gives itself away.
    for (int d = 28; d <= 29; ++d)
        for (int h = 0; h < 24; ++h)
            text +=
                Fixed(2001, 1, d, h, h == 0 ? (d == 28 ? "401.25" : "402.75") : "400.00") + "\n";
    text += Fixed(2001, 1, 30, 0, "403.5") + "\n";
    const std::string list = scene.Dir().File("bafu.txt");
    WriteFile(list, text);
    struct Case
    {
        // Lines passed over after each record. With 23, reading goes from record 0 to 24 to 48,
        // the hour 0 of each day; with 0 all 49 records are read one by one.
        int skip;
        double day29, day30; // levels after the steps dated 28 and 29 January, hour 24
    } cases[] = {{23, 402.75, 403.5}, {0, 402.75, 403.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skip);
        r.four.SetLevel(0);
        // The run starts at hour 24 of 28 January, so the records of that day lie before the
        // start, and 401.25 must never reach the reservoir.
        data_assimilation module(
            &log.Log(),
            scene.Settings(
                "data_assimilation",
                Section(Rule("lake-ID = 4; AverageWaterTable = 402; listfilename = " + list + ";",
                             "format = bafu; skiprows = " + std::to_string(c.skip) + ";"),
                        "1440")),
            Date(2001, 1, 28, 24), &r.list, nullptr, 1);
        // The step dated 28 January hour 24 meets the record of 29 January 0 h.
        module.RunStep(Date(2001, 1, 28, 24));
        EXPECT_DOUBLE_EQ(r.four.Level(), c.day29);
        // With skiprows 23 the next due record is 30 January 0 h; with 0 the records of
        // 29 January 1 h to 23 h, which no daily step meets, are skipped each with a WARNING
        // and the record of 30 January 0 h is the next one due.
        module.RunStep(Date(2001, 1, 29, 24));
        EXPECT_DOUBLE_EQ(r.four.Level(), c.day30);
        // The warning has to appear exactly when skiprows is 0. One log serves both cases, and the
        // case that must stay without a warning runs first.
        EXPECT_EQ(log.Console().find("no step met record 2001-1-29 23 h") != std::string::npos,
                  c.skip == 0);
    }
}

TEST(ReservoirAssimilation, LakeTakesLevelVolumeAndPonding)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    CapturedLog log;
    PointScene scene(&log.Log());
    memory_handling m;
    Grid codes = m.matrix(1, 2, 2, 2), ponding = m.matrix(1, 2, 2, 2),
         elevation = m.matrix(1, 2, 2, 2);
    // Each cell belongs to lake 7. The bed lies at 400 in column 1 and at 401 in column 2, so one
    // level gives two different water depths.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j)
        {
            codes[i][j] = 7;
            ponding[i][j] = 0;
            elevation[i][j] = j == 1 ? 400 : 401;
        }
    ReservoirContext c;
    c.log = &log.Log();
    c.cellsize = 100;
    c.lakeFlag = 1;
    c.outputDirectory = scene.Dir().Path() + "/";
    SP_class lake;
    lake.SetElementData(c);
    lake.ReadReservoirParams(7, "SP 7 file = l.txt V0 = 0 C0 = 0", 4);
    LakeGrids g;
    g.codes = codes;
    g.ponding = ponding;
    g.elevation = elevation;
    g.lastCol = g.lastRow = 2;
    lake.SetLakeGrids(g);
    // Level and volume pairs from the top down. The volumes differ on purpose from what bed and
    // cell size would give: at 402 the cells hold 6e4, the table says 4e4.
    lake.SetLevelVolumeTable({402, 400}, {4e4, 0});
    std::vector<SP_class*> list = {&lake};
    const std::string file = scene.Dir().File("l.txt");
    WriteFile(file, "levels\nYY MM DD HH 500\nYY MM DD HH 1000\nYY MM DD HH 2000\nYY MM DD HH "
                    "Lake\n2001 1 28 10 401.5\n");
    data_assimilation module(
        &log.Log(),
        scene.Settings(
            "data_assimilation",
            Section(Rule("lake-ID = 7; AverageWaterTable = 1; listfilename = " + file + ";"))),
        Date(2001, 1, 28, 10), &list, nullptr, 1);
    module.RunStep(Date(2001, 1, 28, 10));
    EXPECT_DOUBLE_EQ(lake.Level(), 401.5);
    // Interpolated in the table: 401.5 is three quarters of the way from 400 to 402, hence 0.75 *
    // 4e4. Summing the ponding over four cells of 1e4 would give 4e4 instead, so this tells which
    // source the volume comes from.
    EXPECT_DOUBLE_EQ(lake.Volume(), 3e4);
    // Depth in millimetres above the bed of the cell: 401.5 - 400 gives 1500, and in column 2
    // 401.5 - 401 gives 500.
    EXPECT_DOUBLE_EQ(ponding[1][1], 1500.0);
    EXPECT_DOUBLE_EQ(ponding[2][2], 500.0);
    for (Grid x : {codes, ponding, elevation})
        m.FreeMatrix(x, 1, 2, 2);
}

TEST(ReservoirAssimilation, Failures)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs live on the first process";
    CapturedLog log;
    PointScene scene(&log.Log());
    Reservoirs r(scene.Dir(), &log.Log());
    const std::string bafu = scene.Dir().File("bafu.txt");
    // The fourth line is long enough and has its date field in the right columns, but letters in
    // place of digits, so the failure is one of date format and not of length.
    WriteFile(bafu, "a\nb\nc\n" + std::string(22, ' ') + "year.mo.dd hh:00    401\n");
    const std::string shortLine = scene.Dir().File("short.txt");
    // Nine characters end well before column 22 where the date starts, which gives a different
    // code from an unreadable date.
    WriteFile(shortLine, "a\nb\nc\ntoo short\n");
    const std::string head =
        "\n---------------------- error in data assimilation model ------------------- \n";
    // Several cases share a code, such as a missing reservoir and an unknown format, so the text
    // is what tells them apart. No file x is written here: the rules naming it have to fail on
    // their own fault and not on opening the list.
    struct Case
    {
        const char* name;
        std::string items, options;
        int code;
        std::string text;
    } cases[] = {
        {"no such reservoir", "lake-ID = 9; AverageWaterTable = 1; listfilename = x;", "",
         errc::AssimilationReservoirMissing,
         head + "reservoir 9 as defined for data assimilation not found in the actual model "
                "configuration\n"},
        {"unknown format", "lake-ID = 4; AverageWaterTable = 1; listfilename = x;",
         "format = csv; skiprows = 0;", errc::AssimilationReservoirMissing,
         head + "for reservoir 4: format csvnot defined \n"},
        {"list missing", "lake-ID = 4; AverageWaterTable = 1; listfilename = none.txt;",
         "format = bafu; skiprows = 0;", errc::AssimilationListOpen,
         head + "error opening input list file none.txt for reservoir-type data assimilation "
                "for reservoir 4\n"},
        {"date no time", "lake-ID = 4; AverageWaterTable = 1; listfilename = " + bafu + ";",
         "format = bafu; skiprows = 0;", errc::AssimilationDateFormat,
         head + "error reading datetime format in " + bafu},
        {"line too short", "lake-ID = 4; AverageWaterTable = 1; listfilename = " + shortLine + ";",
         "format = bafu; skiprows = 0;", errc::AssimilationEntity,
         "line 4 of list file " + shortLine + " holds no date"},
        {"item missing", "lake-ID = 4; listfilename = x;", "", errc::AssimilationEntity,
         "a reservoir rule without its item \"AverageWaterTable\""},
        {"an item of no key", "lake-ID = 4; AverageWaterTable = 1; listfilename = x; skiprow = 2;",
         "", errc::UnknownKey,
         "data assimilation: \"skiprow\" is no key of a reservoir rule (its keys: lake-ID, "
         "AverageWaterTable, listfilename, and in its options format, skiprows)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Constructing the module is enough to fail; no step is run.
        EXPECT_CODE(c.code, data_assimilation(&log.Log(),
                                              scene.Settings("data_assimilation",
                                                             Section(Rule(c.items, c.options))),
                                              Date(2001, 1, 28, 10), &r.list, nullptr, 1));
        // The log collects the output of all cases, but no two of them look for the same text, so
        // a message of an earlier case cannot satisfy a later one.
        EXPECT_NE(log.Console().find(c.text), std::string::npos) << log.Console();
    }
}
