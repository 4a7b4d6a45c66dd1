// Data assimilation: the liquid/solid split of a snow total, list times, the schedule of a list
// (records before the start, hours no step carries), whole grid rules on the tiny domain and the
// failures of the section and of a rule.

#include "app/dataassim.h"
#include "app/dataassim_physics.h"
#include "core/errors.h"
#include "core/log/textutil.h"
#include "tests/app/point_fixture.h"

#include <cstdlib>
#include <ctime>

namespace
{
// A text grid of the tiny domain, value(r, c) per cell.
void WriteGrid(const std::string& path, const std::function<double(int, int)>& value)
{
    // The head has to agree with the tiny domain of 4 by 4 cells. Cells given -9999 by the
    // callback become nodata through the last head line.
    std::string text = "ncols 4\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                       "NODATA_value -9999\n";
    for (int r = 1; r <= 4; ++r)
    {
        // Blanks go between values only, so a row does not start with one. %g keeps six
        // significant digits, plenty for the small numbers used here.
        for (int c = 1; c <= 4; ++c)
            text += FormatText("%s%g", c > 1 ? " " : "", value(r, c));
        text += "\n";
    }
    WriteFile(path, text);
}

// A list file: the head of a station file with one station, then the records.
void WriteList(const std::string& path, const std::vector<std::string>& records)
{
    // Five head lines come before the first record. With no records the result is a list that
    // opens properly and has nothing due, which the tests of other failures need.
    std::string text = "assimilated grids\nYY MM DD HH 500\nYY MM DD HH 1000\nYY MM DD HH 2000\n"
                       "YY MM DD HH Upper valley\n";
    for (const std::string& r : records)
        text += r + "\n";
    WriteFile(path, text);
}

// The rule count is passed apart from the rules themselves, so a test can announce more rules than
// it writes.
std::vector<std::string> Section(int rules, const std::vector<std::string>& rest)
{
    std::vector<std::string> lines = {"1", "60", std::to_string(rules) + "   rules"};
    lines.insert(lines.end(), rest.begin(), rest.end());
    return lines;
}

// A rule as written in a control file: the items of the first group on their own line, the
// options group (when given) after them; the first line opens the rule.
std::vector<std::string> Rule(const std::string& items, const std::string& options = "",
                              const std::string& type = "grid")
{
    // The type goes into the opening line exactly as given, blanks included; one test uses this to
    // write a rule of no known type.
    std::vector<std::string> lines = {type + " {", "  " + items};
    if (!options.empty())
    {
        lines.push_back("  options {");
        lines.push_back("    " + options);
        lines.push_back("  }");
    }
    lines.push_back("}");
    return lines;
}

// Takes the first list by value and appends to that copy, so the caller's rules stay as they were.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Hour 1 of 28 September 2001, with the year last. Records of the 27th therefore lie before the
// start of each module built with it.
const ModelDate kStart{0, 1, 28, 9, 2001};
} // namespace

TEST(AssimilationPhysics, SnowSplit)
{
    struct Case
    {
        const char* name;
        // Values in a cell stand in the order liquid, solid, glacier total, glacier liquid,
        // glacier solid, glacierized fraction.
        SnowCell before;
        double total, percent;
        bool glacier;
        SnowCell after;
    };
    // With old solid snow the total is shared like the old contents: 10 and 30 make a quarter
    // liquid, so 20 becomes 5 and 15. Without it the percentage decides: 10 % of 20 gives 2 and
    // 18, whatever liquid was there. The fraction does not scale the amounts: at 0.5 both the
    // ground and the glacier storages take the whole 20, at 0 the glacier storages are emptied,
    // and at 1 the others are.
    const Case cases[] = {
        {"no old solid: by the percentage", {5, 0, 0, 0, 0, 0}, 20, 10, false, {2, 18, 0, 0, 0, 0}},
        {"by the old contents", {10, 30, 0, 0, 0, 0}, 20, 10, false, {5, 15, 0, 0, 0, 0}},
        {"fully glacierized", {10, 30, 7, 1, 3, 1}, 20, 10, true, {0, 0, 20, 5, 15, 1}},
        {"not glacierized", {10, 30, 7, 1, 3, 0}, 20, 10, true, {5, 15, 0, 0, 0, 0}},
        {"half glacierized", {10, 30, 7, 0, 0, 0.5}, 20, 25, true, {5, 15, 20, 5, 15, 0.5}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The split works in place, so it gets a copy and the table of cases stays constant.
        SnowCell cell = c.before;
        AssimilateSnowTotal(c.total, c.percent, c.glacier, cell);
        EXPECT_DOUBLE_EQ(cell.liquid, c.after.liquid);
        EXPECT_DOUBLE_EQ(cell.solid, c.after.solid);
        EXPECT_DOUBLE_EQ(cell.glacierTotal, c.after.glacierTotal);
        EXPECT_DOUBLE_EQ(cell.glacierLiquid, c.after.glacierLiquid);
        EXPECT_DOUBLE_EQ(cell.glacierSolid, c.after.glacierSolid);
        // Water is kept: the storages off the glacier hold the total unless the cell is glacier.
        if (c.after.glacierized < 1)
        {
            EXPECT_DOUBLE_EQ(cell.liquid + cell.solid, c.total);
        }
    }
}

TEST(AssimilationPhysics, CalendarHours)
{
    // Hours since 1970-01-01 00 UTC, by Python's datetime.
    EXPECT_EQ(AssimilationHour(2001, 9, 29, 12, 0), 278268);
    // Twelve hours after the line above, across midnight.
    EXPECT_EQ(AssimilationHour(2001, 9, 30, 0, 0), 278280);
    // The leap day of 2000: 10957 days up to the start of that year plus 31 and 28 make 11016
    // days, times 24 is 264384.
    EXPECT_EQ(AssimilationHour(2000, 2, 29, 0, 0), 264384);
    EXPECT_EQ(AssimilationHour(2001, 1, 1, 0, 0), 271752);
    // The last argument is a shift in hours taken off the result. Hours before 1970 come out
    // negative and are ordinary values, so -1 is no error sign.
    EXPECT_EQ(AssimilationHour(1970, 1, 1, 0, 1), -1);
    // Roll-over: hour 24 is 0 of the next day, month 13 January of the next year, day 0 the last
    // of the month before.
    EXPECT_EQ(AssimilationHour(2001, 9, 29, 24, 0), 278280);
    EXPECT_EQ(AssimilationHour(2000, 13, 1, 0, 0), 271752);
    EXPECT_EQ(AssimilationHour(2000, 3, 0, 0, 0), 264384);
}

TEST(AssimilationSchedule, RecordsMeetSteps)
{
    // A record counts as a warning only if it lies after the start and no step met it. Records
    // before the start are passed over silently, which is why the first case expects no warning.
    struct Case
    {
        const char* name;
        std::vector<std::string> records;
        int stepMinutes;              // hourly (60) or daily steps dated hour 24 (1440)
        std::vector<std::string> due; // "day hour file" of the applied records
        int warnings;                 // records skipped because no step met them
    };
    const Case cases[] = {
        {"all before the start", {"2001 9 27 12 a.asc", "2001 9 28 0 b.asc"}, 60, {}, 0},
        {"hourly, in order",
         {"2001 9 27 12 a.asc", "2001 9 28 1 b.asc", "2001 9 29 12 c.asc"},
         60,
         {"28 1 b.asc", "29 12 c.asc"},
         0},
        {"daily steps, hour 24",
         {"2001 9 28 24 a.asc", "2001 9 30 24 b.asc"},
         1440,
         {"28 24 a.asc", "30 24 b.asc"},
         0},
        {"daily steps, hour 12", {"2001 9 29 12 a.asc", "2001 9 30 12 b.asc"}, 1440, {}, 2},
        {"a passed record does not block the next",
         {"2001 9 29 12 a.asc", "2001 9 30 24 b.asc"},
         1440,
         {"30 24 b.asc"},
         1},
    };
    // List times are calendar hours, so a machine's local zone must not move them; each case has
    // to give the same result in both zones.
    for (const char* zone : {"UTC", "Europe/Zurich"})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + " in " + zone);
            setenv("TZ", zone, 1);
            // The C library takes up the changed variable with this call; setting the environment
            // alone need not affect local time conversions.
            tzset();
            CapturedLog log;
            TempDir dir;
            WriteList(dir.File("list.txt"), c.records);
            AssimilationList list;
            // One step expressed in hours, 1 or 24. The dates of steps mark their end, and the
            // shift brings them back to the beginning.
            const std::int64_t shift = c.stepMinutes / 60; // min_to_int_end 0
            // Both kinds of step begin at the same moment: hour 1 less 1 and hour 24 less 24 are
            // each hour 0 of 28 September. So the record of the 28th at 0 h is before an hourly
            // start, while the one at 1 h is due in the first step.
            const ModelDate start{0, c.stepMinutes == 60 ? 1 : 24, 28, 9, 2001};
            list.Open(&log.Log(), dir.File("list.txt"), "t",
                      AssimilationHour(2001, 9, 28, start.hour, shift), shift);
            std::vector<std::string> due;
            // Asks once per step in rising time order, as a model run would. Hourly steps go
            // through hours 1 to 24 of each day, daily steps only through hour 24, since adding 24
            // ends the inner loop.
            for (int day = 28; day <= 30; ++day)
                for (int hour = c.stepMinutes == 60 ? 1 : 24; hour <= 24;
                     hour += c.stepMinutes / 60)
                {
                    const std::string file = list.Due(ModelDate{0, hour, day, 9, 2001});
                    if (!file.empty())
                        due.push_back(std::to_string(day) + " " + std::to_string(hour) + " " +
                                      file);
                }
            EXPECT_EQ(due, c.due);
            const std::string console = log.Console();
            int warnings = 0;
            // Stepping one character on after each hit keeps the search from finding the same
            // message again.
            for (std::size_t p = 0;
                 (p = console.find("no step met record", p)) != std::string::npos; ++p)
                ++warnings;
            EXPECT_EQ(warnings, c.warnings);
        }
    // The zone belongs to the whole process, so it is taken out again before other tests run.
    unsetenv("TZ");
    tzset();
}

TEST(GridAssimilation, ReplacesTheTargetAtListedHours)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    // Each cell starts with a value of its own, 3.2 in row 3 and column 2, so an untouched cell
    // can be told from a replaced one.
    Grid t = scene.AddGrid("temperature", [](int r, int c) { return r + c / 10.0; });
    WriteGrid(scene.Dir().File("t25.asc"), [](int, int) { return 25; });
    // Cell (2,2) inside the basin and (1,1) outside it have no value in this file.
    WriteGrid(scene.Dir().File("hole.asc"),
              [](int r, int c) { return (r == 2 && c == 2) || (r == 1 && c == 1) ? -9999 : 7; });
    // The first record lies before the start of the run and must not block the second.
    WriteList(scene.Dir().File("list.txt"),
              {"2001 9 27 12 t25.asc", "2001 9 29 12 t25.asc", "2001 9 30 12 hole.asc"});
    const auto lines = Section(
        1, Rule("grid-ID = temperature; listfilename = " + scene.Dir().File("list.txt") + ";"));
    data_assimilation da(&log.Log(), scene.Settings("data_assimilation", lines), kStart, nullptr,
                         nullptr, 1);
    ASSERT_EQ(da.Entities(), 1u);
    EXPECT_NE(log.Console().find("file dataassim, compiled at "), std::string::npos);
    // An hour before the record is due nothing may change.
    da.RunStep(ModelDate{0, 11, 29, 9, 2001});
    EXPECT_DOUBLE_EQ(t[3][2], 3.2);
    da.RunStep(ModelDate{0, 12, 29, 9, 2001});
    EXPECT_DOUBLE_EQ(t[3][2], 25);
    // This cell is outside the basin and is replaced all the same: a plain grid rule copies the
    // file everywhere, and the basin matters only for cells without a value.
    EXPECT_DOUBLE_EQ(t[1][1], 25);
    // A value different from both 25 and 7 shows that the cell is really kept, not filled from
    // either file.
    t[2][2] = 3;
    da.RunStep(ModelDate{0, 12, 30, 9, 2001});
    EXPECT_DOUBLE_EQ(t[3][2], 7);
    EXPECT_DOUBLE_EQ(t[2][2], 3);     // kept: nodata would corrupt a state
    EXPECT_DOUBLE_EQ(t[1][1], -9999); // outside the basin
    // The count is 1 although the file has two holes, because only cells inside the basin are
    // counted.
    EXPECT_NE(log.Console().find("data assimilation: 1 valid cells of grid temperature have no "
                                 "value in hole.asc and keep their previous values"),
              std::string::npos);
}

TEST(GridAssimilation, SplitsASnowTotal)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    Grid total = scene.AddGrid("snow_total", [](int, int) { return 0.0; });
    // Rows 1 and 2 have no solid snow and are split by the percentage; rows 3 and 4 hold 10 and 30
    // and are split by their old contents. One run thus covers both ways.
    Grid liquid = scene.AddGrid("snowstorage_liquid", [](int r, int) { return r < 3 ? 5 : 10; });
    Grid solid = scene.AddGrid("snowstorage_solid", [](int r, int) { return r < 3 ? 0 : 30; });
    WriteGrid(scene.Dir().File("swe.asc"), [](int, int) { return 20; });
    WriteList(scene.Dir().File("list.txt"), {"2001 9 28 2 swe.asc"});
    const auto lines = Section(
        1, Rule("grid-ID = snow_total; listfilename = " + scene.Dir().File("list.txt") + ";",
                "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
                "default-liquid-percentage = 10;"));
    data_assimilation da(&log.Log(), scene.Settings("data_assimilation", lines), kStart, nullptr,
                         nullptr, 1);
    da.RunStep(ModelDate{0, 2, 28, 9, 2001});
    EXPECT_DOUBLE_EQ(total[2][2], 20);
    // Row 2: 10 % of 20 is liquid, the remaining 18 solid. In row 3 the old share of 10 in 40
    // gives 5 and 15.
    EXPECT_DOUBLE_EQ(liquid[2][2], 2);
    EXPECT_DOUBLE_EQ(solid[2][2], 18);
    EXPECT_DOUBLE_EQ(liquid[3][2], 5);
    EXPECT_DOUBLE_EQ(solid[3][2], 15);
    // Unlike the plain copy of a grid, the split leaves cells outside the basin alone; otherwise
    // this cell would hold 2 and 18.
    EXPECT_DOUBLE_EQ(liquid[1][1], 5); // outside the basin: untouched
    EXPECT_DOUBLE_EQ(solid[1][1], 0);
}

TEST(GridAssimilation, Failures)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> grids; // grids in the pool beside "t"; "=S" a stack-only entry
        int rules;
        std::vector<std::string> text;
        int code;
        const char* message; // part of the console text
    };
    const std::string list = "listfilename = LIST;";
    // Weighing is on while the split is off, and the glacier grids are still demanded: a missing
    // one fails when the module is built.
    const std::string glacier =
        "split-into-liquid-and-solid = false; weighing-by-glacierized-fraction = true;";
    const std::string split = "split-into-liquid-and-solid = true; "
                              "weighing-by-glacierized-fraction = false; "
                              "default-liquid-percentage = 10;";
    // The position in this list is the number given to the helper below: 0 total, 1 solid, 2
    // liquid, 3 glacierized fraction.
    const std::vector<std::string> glacierGrids = {
        "TotalSnowStorage_onGlacier", "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier",
        "GlacierizedCells"};
    // Returns a copy of the four names with one removed, so each case lacks a single grid and the
    // failure can come only from that one.
    auto without = [&](int k)
    {
        std::vector<std::string> g = glacierGrids;
        g.erase(g.begin() + k);
        return g;
    };
    // Code and message are both checked because some codes are shared: a missing glacier total and
    // a missing glacierized fraction give the same one. A target that exists only as a stack fails
    // like an unknown one, since a rule replaces a single grid.
    const Case cases[] = {
        {"list missing",
         {},
         1,
         Rule("grid-ID = t; listfilename = nolist.txt;"),
         errc::AssimilationListOpen,
         "error opening input list file nolist.txt for grid-type data "
         "assimilation in entity t"},
        {"unknown target",
         {},
         1,
         Rule("grid-ID = u; " + list),
         errc::AssimilationTargetMissing,
         "entity u not available as grid in the actual model configuration"},
        {"stack-only target",
         {"=S"},
         1,
         Rule("grid-ID = S; " + list),
         errc::AssimilationTargetMissing,
         "entity S not available"},
        {"no liquid storage",
         {"snowstorage_solid"},
         1,
         Rule("grid-ID = t; " + list, split),
         errc::AssimilationLiquidMissing,
         "entity snowstorage_liquid not available"},
        {"no solid storage",
         {"snowstorage_liquid"},
         1,
         Rule("grid-ID = t; " + list, split),
         errc::AssimilationSolidMissing,
         "entity snowstorage_solid not available"},
        {"no glacier total", without(0), 1, Rule("grid-ID = t; " + list, glacier),
         errc::AssimilationGlacierTotalMissing,
         "set \"weighing-by-glacierized-fraction\" to false"},
        {"no glacier solid", without(1), 1, Rule("grid-ID = t; " + list, glacier),
         errc::AssimilationGlacierSolidMissing, "entity SolidSnowStorage_onGlacier not"},
        {"no glacier liquid", without(2), 1, Rule("grid-ID = t; " + list, glacier),
         errc::AssimilationGlacierLiquidMissing, "entity LiquidSnowStorage_onGlacier not"},
        {"no glacierized fraction", without(3), 1, Rule("grid-ID = t; " + list, glacier),
         errc::AssimilationGlacierTotalMissing, "entity GlacierizedCells not"},
        {"options without the glacier key",
         {},
         1,
         Rule("grid-ID = t; " + list, "split-into-liquid-and-solid = false;"),
         errc::AssimilationEntity,
         "weighing-by-glacierized-fraction"},
        // "yes" was read as false.
        {"a switch of yes",
         {},
         1,
         Rule("grid-ID = t; " + list,
              "split-into-liquid-and-solid = yes; weighing-by-glacierized-fraction = false;"),
         errc::UnknownKey,
         "data assimilation: grid rule t: the switch split-into-liquid-and-solid takes true or "
         "false, not \"yes\""},
        {"no grid-ID", {}, 1, Rule(list), errc::AssimilationEntity, "grid-ID"},
        {"unreadable list head",
         {},
         1,
         Rule("grid-ID = t; listfilename = BAD;"),
         errc::AssimilationEntity,
         "cannot be read"},
        {"more rules than written",
         {},
         2,
         Rule("grid-ID = t; " + list),
         errc::AssimilationSection,
         "the control file ends inside rule 2 of 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        PointScene scene(&log.Log());
        scene.AddGrid("t", [](int, int) { return 0.0; });
        // A leading = marks a name to add as a stack of one layer; the mark is cut off before the
        // name goes into the pool.
        for (const std::string& g : c.grids)
            if (g[0] == '=')
                scene.AddStack(g.substr(1), 1, [](int, int, int) { return 0.0; });
            else
                scene.AddGrid(g, [](int, int) { return 0.0; });
        WriteList(scene.Dir().File("list.txt"), {});
        // The second head line stops after HH with no column behind it, so the head cannot be read
        // and the failure comes before any record.
        WriteFile(scene.Dir().File("bad.txt"), "head\nYY MM DD HH\n");
        std::vector<std::string> text;
        for (std::string line : c.text)
        {
            // The temporary folder exists only from here on, so the rules carry the words LIST and
            // BAD until their real paths are known. The search minds upper and lower case and so
            // leaves the key listfilename alone.
            for (const auto& [key, file] :
                 {std::pair<std::string, std::string>{"LIST", "list.txt"}, {"BAD", "bad.txt"}})
                if (line.find(key) != std::string::npos)
                    line.replace(line.find(key), key.size(), scene.Dir().File(file));
            text.push_back(line);
        }
        // The code has to come from the constructor, as no step is run.
        EXPECT_CODE(c.code,
                    data_assimilation(&log.Log(),
                                      scene.Settings("data_assimilation", Section(c.rules, text)),
                                      kStart, nullptr, nullptr, 1));
        EXPECT_NE(log.Console().find(c.message), std::string::npos) << log.Console();
    }
}

TEST(GridAssimilation, OtherRulesAndSwitches)
{
    CapturedLog log;
    PointScene scene(&log.Log());
    scene.AddGrid("t", [](int, int) { return 0.0; });
    WriteList(scene.Dir().File("list.txt"), {});
    // The blank before grid in the first rule is enough to make its type unknown. Its list x is
    // never written, so building the module succeeds only if the rule is skipped without opening
    // that list.
    const auto lines =
        Section(2, Join(Rule("grid-ID = t; listfilename = x;", "", " grid"),
                        Rule("grid-ID = t; listfilename = " + scene.Dir().File("list.txt") + ";")));
    data_assimilation da(&log.Log(), scene.Settings("data_assimilation", lines), kStart, nullptr,
                         nullptr, 1);
    // The second rule is still taken, which shows that skipping the first also consumes its lines
    // up to the closing brace.
    EXPECT_EQ(da.Entities(), 1u);
    EXPECT_NE(log.Console().find("data assimilation: rule 1 is neither a grid nor a reservoir "
                                 "rule and is skipped:  grid {"),
              std::string::npos);

    // A routing-only run switches the module off.
    SubmodelSettings s = scene.Settings("data_assimilation", lines);
    // The same lines that just gave one entity now have to give none, so the difference comes from
    // this switch alone.
    s.routingOnly = 1;
    data_assimilation off(&log.Log(), s, kStart, nullptr, nullptr, 1);
    EXPECT_EQ(off.IsActive(), 0);
    EXPECT_EQ(off.Entities(), 0u);
}

TEST(AssimilationPhysics, SplitOverGridsTakesOwnBasinCellsWithValues)
{
    // One row of five cells: taken, outside the basin, no value in the file, another process's,
    // taken. With glacier: fractions 1, -, -, -, 0.
    memory_handling owner;
    std::vector<Grid> grids;
    // Makes a grid of one row and keeps its handle for release at the end. Columns count from 1
    // and the vector from 0, hence the offset.
    auto grid = [&](std::vector<double> values)
    {
        Grid g = owner.matrix(1, 1, 5, 1);
        for (int c = 1; c <= 5; ++c)
            g[1][c] = values[static_cast<std::size_t>(c - 1)];
        grids.push_back(g);
        return g;
    };
    // The split changes its grids in place, so each pass builds new ones.
    for (bool glacier : {false, true})
    {
        SCOPED_TRACE(glacier ? "with glacier" : "without glacier");
        SnowGrids g;
        g.total = grid({20, 20, 20, 20, 20});
        // The total holds 20 in every cell, so only this grid shows that the third cell had no
        // value in the file. It must then be left unsplit.
        g.read = grid({20, 20, -9999, 20, 20});
        g.zones = grid({1, -9999, 1, 1, 1});
        g.owner = grid({0, 0, 0, 1, 0});
        g.liquid = grid({10, 10, 10, 10, 5});
        g.solid = grid({30, 30, 30, 30, 0});
        if (glacier)
        {
            g.glacierTotal = grid({7, 7, 7, 7, 7});
            g.glacierLiquid = grid({1, 1, 1, 1, 1});
            g.glacierSolid = grid({3, 3, 3, 3, 3});
            g.glacierized = grid({1, 1, 1, 1, 0});
        }
        // Indexed by row from 1. Entry 0 is there only to fill the place before it, with a last
        // column below its first so that it spans no cells.
        const RowExtent extents[2] = {{0, -1}, {1, 5}};
        SplitSnowGrids(g, 10, 1, 1, extents);
        // Only cells 1 and 5 are taken. Cell 1 is split 5 and 15 by its old contents, or emptied
        // when it is fully glacier; cell 5 has no old solid snow and gets 2 and 18 both times,
        // since its fraction is 0.
        const std::vector<double> liquid = {glacier ? 0.0 : 5.0, 10, 10, 10, 2};
        const std::vector<double> solid = {glacier ? 0.0 : 15.0, 30, 30, 30, 18};
        for (int c = 1; c <= 5; ++c)
        {
            SCOPED_TRACE(c);
            EXPECT_DOUBLE_EQ(g.liquid[1][c], liquid[static_cast<std::size_t>(c - 1)]);
            EXPECT_DOUBLE_EQ(g.solid[1][c], solid[static_cast<std::size_t>(c - 1)]);
        }
        if (glacier)
        {
            EXPECT_DOUBLE_EQ(g.glacierTotal[1][1], 20);
            EXPECT_DOUBLE_EQ(g.glacierLiquid[1][1], 5);
            EXPECT_DOUBLE_EQ(g.glacierSolid[1][1], 15);
            // A cell that is not taken keeps its glacier total of 7, while the taken cell 5 with
            // fraction 0 has its 7 set to 0.
            EXPECT_DOUBLE_EQ(g.glacierTotal[1][2], 7);
            EXPECT_DOUBLE_EQ(g.glacierTotal[1][5], 0);
        }
    }
    // Grids of both passes are released together, through the same object that made them.
    for (Grid g : grids)
        owner.FreeMatrix(g, 1, 1, 5);
}
