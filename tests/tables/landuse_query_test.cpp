// Land-use parameters by date, on the fixture table (one-line row, blocks of every method).
// Expected values are worked out by hand from the interpolation rules, not taken from the code.

#include "core/errors.h"
#include "tests/tables/landuse_fixture.h"

#include <functional>

namespace
{
constexpr double kTol = 1e-12;

class LanduseQueryTest : public ::testing::Test
{
  protected:
    LanduseQueryTest() : table_(ReadLanduseText(log_.Log(), kLanduseFixture)) {}
    const LanduseEntry& Entry(int position) const
    {
        return table_.at(static_cast<std::size_t>(position));
    }
    DiagnosticsLog& Log() { return log_.Log(); }

    CapturedLog log_;
    std::vector<LanduseEntry> table_;
};

enum Position
{
    kGrass = 1,
    kForest = 2,
    kAlpine = 3,
    kCrop1 = 4,
    kCrop2 = 5,
    kCrop4 = 6,
    kMeadow = 7
};

TEST_F(LanduseQueryTest, DayOfYearUsesTheFebruaryOfTheDatesYear)
{
    struct Case
    {
        int day, month, year, expected, febDays;
    };
    const Case cases[] = {
        {1, 3, 2004, 61, 29}, {1, 3, 2000, 61, 29},    {1, 3, 1900, 60, 28},
        {1, 3, 2003, 60, 28}, {31, 12, 2004, 366, 29}, {0, 1, 2003, 0, 28},
        {5, 0, 2003, 5, 28},  {10, 13, 2003, 344, 28}}; // month 13 counts January to November
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month) + "." +
                     std::to_string(c.year));
        int feb = 0;
        EXPECT_EQ(LanduseEntry::DayOfYear(c.day, c.month, c.year, feb), c.expected);
        EXPECT_EQ(feb, c.febDays);
    }
    int feb = 0;
    EXPECT_CODE(errc::LanduseDate, LanduseEntry::DayOfYear(32, 12, 2004, feb));
    EXPECT_CODE(errc::LanduseDate, LanduseEntry::DayOfYear(-1, 1, 2004, feb));
}

// Every numeric case: (name, query, expected).
TEST_F(LanduseQueryTest, ValuesByDateAndDay)
{
    const LanduseEntry& grass = Entry(kGrass);
    const LanduseEntry& forest = Entry(kForest);
    const LanduseEntry& alpine = Entry(kAlpine);
    DiagnosticsLog& log = Log();
    // Monthly canopy resistances of the one-line row: January 40 ... December 150 (10 per month).
    const double jan = 40, may = 80, jun = 90, dec = 150;
    // Fix points 100 and 200 with values 1 and 3 (VCF 0.1 and 0.3); after 200 the interval from
    // 200 - 366 = -166.
    const double acrossYear50 = (100.0 - 50) / 266 * 3 + (50.0 + 166) / 266 * 1;
    const double acrossYear250 = (100.0 + 116) / 266 * 3 + (-116.0 + 166) / 266 * 1;
    struct Case
    {
        const char* name;
        std::function<double()> query;
        double expected;
    };
    const Case cases[] = {
        // Monthly path: each month's value holds on its 15th.
        {"rsc 15 May", [&] { return grass.GetRsc(log, 15, 5, 2003, 1, 400, 1, 1); }, may},
        {"rsc 30 May", [&] { return grass.GetRsc(log, 30, 5, 2003, 1, 400, 1, 1); },
         (31.0 + 15 - 30) / 31 * may + (30.0 - 15) / 31 * jun},
        {"rsc 1 June as 31 May", [&] { return grass.GetRsc(log, 1, 6, 2003, 1, 400, 1, 1); },
         grass.GetRsc(log, 31, 5, 2003, 1, 400, 1, 1)},
        {"rsc 31 May", [&] { return grass.GetRsc(log, 31, 5, 2003, 1, 400, 1, 1); },
         (31.0 + 15 - 31) / 31 * may + (31.0 - 15) / 31 * jun},
        {"rsc 10 January, December of the year before",
         [&] { return grass.GetRsc(log, 10, 1, 2003, 1, 400, 1, 1); },
         (31.0 + 15 - 40) / 31 * dec + (40.0 - 15) / 31 * jan},
        {"rsc 29 February as 1 March in a leap year",
         [&] { return grass.GetRsc(log, 29, 2, 2004, 1, 400, 1, 1); },
         grass.GetRsc(log, 1, 3, 2004, 1, 400, 1, 1)},
        {"rsc by day 135 is 15 May", [&] { return grass.GetRscByDay(log, 135, 28, 1, 1, 1, 400); },
         may},
        {"rsc by day 366 as day 1", [&] { return grass.GetRscByDay(log, 366, 29, 1, 1, 1, 400); },
         grass.GetRscByDay(log, 1, 29, 1, 1, 1, 400)},
        {"rsc by day 1", [&] { return grass.GetRscByDay(log, 1, 28, 1, 1, 1, 400); },
         (31.0 + 15 - 31) / 31 * dec + (31.0 - 15) / 31 * jan},
        {"rs_evaporation of a one-line row follows rsc",
         [&] { return grass.GetRsEvaporation(log, 15, 5, 2003, 1, 400, 1, 1); }, may},
        {"rs_interception of a one-line row is 20 all year",
         [&] { return grass.GetRsInterception(log, 3, 8, 2003, 1, 400, 1, 1); }, 20},
        // One-line row fix points 110 170 250 280, shifted by (altitude - 400) x +-0.025.
        {"grass LAI day 140 at 400 m", [&] { return grass.GetLAIByDay(log, 140, 1, 1, 1, 400); },
         1.5},
        {"grass LAI day 150 at 1200 m (fix points 130, 190)",
         [&] { return grass.GetLAIByDay(log, 150, 1, 1, 1, 1200); },
         (190.0 - 150) / 60 * 1 + (150.0 - 130) / 60 * 2},
        {"stem diameter of a one-line row",
         [&] { return grass.GetSRStemDiameterByDay(log, 150, 1, 1, 1, 400); }, 0.01},
        // Fix points without altitude dependence.
        {"day 150", [&] { return forest.GetLAIByDay(log, 150, 1, 1, 1, 900); }, 2},
        {"day 50, across the turn of the year",
         [&] { return forest.GetZ0ByDay(log, 50, 1, 1, 1, 900); }, acrossYear50},
        {"day 250, across the turn of the year",
         [&] { return forest.GetVCFByDay(log, 250, 1, 1, 1, 900); }, 0.1 * acrossYear250},
        {"day 100 on the fix point", [&] { return forest.GetAlbedoByDay(log, 100, 1, 1, 1, 0); },
         1},
        {"root depth 1 July 2003 (day 182)",
         [&] { return forest.GetRootDepth(log, 1, 7, 2003, 1, 400, 1, 1); },
         (200.0 - 182) / 100 * 1 + (182.0 - 100) / 100 * 3},
        {"rsc of a block by day 150",
         [&] { return forest.GetRscByDay(log, 150, 28, 1, 1, 1, 400); }, 2},
        // Altitude shift: 0.025 days per m above 400 m.
        {"AltDep 0.025 at 1400 m: fix points 125, 225, day 175",
         [&] { return alpine.GetLAIByDay(log, 175, 1, 1, 1, 1400); }, 2},
        {"AltDep 0.025 at 0 m: fix points 90, 190, day 140",
         [&] { return alpine.GetLAIByDay(log, 140, 1, 1, 1, 0); }, 2},
        // n-factor on the unshifted days 100 and 200 (values 0.5 and 0.9).
        {"n-factor day 150", [&] { return forest.GetNFactorByDay(log, 150); }, 0.7},
        {"n-factor across the year", [&] { return forest.GetNFactor(log, 7, 9, 2003); },
         (100.0 + 116) / 266 * 0.9 + (-116.0 + 166) / 266 * 0.5},
        {"n-factor of a one-line row", [&] { return grass.GetNFactorByDay(log, 150); }, -9999.9},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(c.query(), c.expected, kTol);
    }
}

TEST_F(LanduseQueryTest, ShiftedFixPoints)
{
    const LanduseEntry& alpine = Entry(kAlpine);
    struct Case
    {
        double altitude;
        int day, end, before, at;
    };
    const Case cases[] = {
        {1400, 150, 2, 125, 225},      // +25 days
        {0, 150, 2, 90, 190},          // -10 days
        {1400, 20, 1, 200 - 366, 125}, // fix point 0 stays unshifted
        {1400, 300, 3, 225, 0},        // after the last fix point
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.altitude) + " m, day " + std::to_string(c.day));
        const LanduseEntry::FixPointInterval i =
            alpine.CorrectFixPoint(Log(), c.day, -1, c.altitude);
        EXPECT_EQ(i.end, c.end);
        EXPECT_EQ(i.before, c.before);
        if (c.end <= alpine.GetFixPointCount())
        {
            EXPECT_EQ(i.at, c.at);
        }
    }
}

TEST_F(LanduseQueryTest, FailuresOfTheQueries)
{
    const LanduseEntry& grass = Entry(kGrass);
    const LanduseEntry& alpine = Entry(kAlpine);
    EXPECT_CODE(errc::LanduseDayOfMonth, grass.GetRscByDay(Log(), -1, 28, 1, 1, 1, 400));
    EXPECT_CODE(errc::LanduseMonth, grass.GetRsc(Log(), 10, 13, 2003, 1, 400, 1, 1));
    EXPECT_CODE(errc::LanduseMonth, grass.GetRsEvaporation(Log(), 10, 0, 2003, 1, 400, 1, 1));
    EXPECT_CODE(errc::LanduseDate, alpine.GetLAI(Log(), 32, 12, 2004, 1, 400, 1, 1));
    // 200 + (7100 - 400) x 0.025 = 367.5, cut to 367.
    EXPECT_CODE(errc::LanduseFixPointDay, alpine.GetLAIByDay(Log(), 150, 1, 1, 1, 7100));
    ExpectLogged(log_, "\n---ERROR--\naltitude correction resulted in a Julian day of 367 for fix "
                       "point 2 (JD should be between 1 and 366)\n");
    EXPECT_CODE(errc::LanduseFixPointDay, alpine.GetRootDepthByDay(Log(), 150, 2, 3, 4, 7100));
    ExpectLogged(log_, "Coordinates: i=3, j=4\nLayer=2\nAltitude=7100m\nJulday=150\nLanduse "
                       "Code=30\nTStart=-1\n");
}

// Dynamic phenology: fix point 2 is the dynamic one (day -1 as read), fix point 3 counts days
// after it.
TEST_F(LanduseQueryTest, DynamicFixPointHoldsTheValueBefore)
{
    DiagnosticsLog& log = Log();
    for (int position : {kCrop1, kCrop2})
    {
        const LanduseEntry& e = Entry(position);
        SCOPED_TRACE(e.GetName());
        ASSERT_EQ(e.GetDynamicFixPoint(), 2);
        // Unknown cell start (no per-cell reference): the dynamic day is -1, which passes; every
        // day form holds the value of fix point 1 after fix point 1.
        EXPECT_EQ(e.GetLAIByDay(log, 100, 1, 1, 1, 400), 1);
        EXPECT_EQ(e.GetRscByDay(log, 100, 28, 1, 1, 1, 400), 1);
        EXPECT_EQ(e.GetRsInterceptionByDay(log, 100, 28, 1, 1, 1, 400), 20);
        EXPECT_EQ(e.GetRootDepthByDay(log, 100, 1, 1, 1, 400), 1);
        EXPECT_NEAR(e.GetLAIByDay(log, 30, 1, 1, 1, 400),
                    (60.0 - 30) / 126 * 4 + (30.0 + 66) / 126 * 1, kTol);
    }
    // Method 6 without per-cell fix points: held as well, except the canopy resistance, which
    // interpolates between fix point 1 (day 60) and the day -1.
    const LanduseEntry& crop4 = Entry(kCrop4);
    EXPECT_EQ(crop4.GetLAIByDay(log, 100, 1, 1, 1, 400), 1);
    EXPECT_NEAR(crop4.GetRscByDay(log, 100, 28, 1, 1, 1, 400),
                (-1.0 - 100) / (-1 - 60) * 1 + (100.0 - 60) / (-1 - 60) * 2, kTol);

    // A known cell start, day 120: fix points 60, 120, 320, 300.
    std::vector<double> start(3 * 3, 120.5); // cut to 120
    std::vector<double*> rows = {nullptr, start.data(), start.data() + 3};
    Grid layers[2] = {nullptr, rows.data()};
    table_[kCrop1].SetPhenoStart(layers);
    const LanduseEntry& crop1 = Entry(kCrop1);
    EXPECT_EQ(crop1.GetLAIByDay(log, 100, 1, 1, 1, 400), 1); // before the dynamic day
    EXPECT_NEAR(crop1.GetLAIByDay(log, 130, 1, 2, 1, 400), (320.0 - 130) / 200 * 2 + 10.0 / 200 * 3,
                kTol);
}

// Methods 5 and 6 with the cell's own fix points: no altitude shift, no wrap; method 5 crosses
// an interval with a forcing threshold by accumulated forcing units.
TEST_F(LanduseQueryTest, CellFixPoints)
{
    DiagnosticsLog& log = Log();
    // One cell (row 1, column 1) of layer 1: levels 0..3 = forcing value 20, days 1, 150, 366.
    double levels[4] = {20, 1, 150, 366};
    double* cell[2] = {nullptr, levels};
    double** row[2] = {nullptr, cell};
    Stack layers[2] = {nullptr, row};
    double sumRow[2] = {0, 60}; // forcing units accumulated by the cell
    double* sumRows[2] = {nullptr, sumRow};
    Grid sumLayers[2] = {nullptr, sumRows};
    LanduseEntry& meadow = table_[kMeadow];
    meadow.SetMultipleStartTimes(layers, 3);
    meadow.SetSumOfForcingUnits(sumLayers);
    // Day 100: interval 1..150 with threshold 100: (100 - 60)/(100 - 20) x 1 + (60 - 20)/80 x 2.
    EXPECT_NEAR(meadow.GetLAIByDay(log, 100, 1, 1, 1, 3000), 1.5, kTol);
    // Day 200: interval 150..366 without threshold, by days.
    EXPECT_NEAR(meadow.GetZ0ByDay(log, 200, 1, 1, 1, 3000),
                (366.0 - 200) / 216 * 2 + 50.0 / 216 * 3, kTol);
    // Vegetation period from fix point 1 to 2 on the cell's days: every day of the period starts
    // it on this path; it ends on the cell's day of fix point 2 only.
    struct Case
    {
        int day;
        double start, end;
    };
    const Case cases[] = {{100, 100, -1}, {150, -1, 150}, {151, -1, -1}, {200, -1, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("day " + std::to_string(c.day));
        EXPECT_EQ(meadow.GetVegetationStartForBalanceByDay(log, c.day, 1, 1, 1, 3000), c.start);
        EXPECT_EQ(meadow.GetVegetationEndForBalanceByDay(log, c.day, 1, 1, 1, 3000), c.end);
    }
}

TEST_F(LanduseQueryTest, VegetationPeriodOfTheBalance)
{
    DiagnosticsLog& log = Log();
    const LanduseEntry& forest = Entry(kForest); // start at fix point 1 (day 100), end at 2 (200)
    struct Case
    {
        int day;
        double start, end;
    };
    const Case cases[] = {{99, -1, -1},  {100, 100, -1}, {101, -1, -1},
                          {150, -1, -1}, {200, -1, 200}, {300, -1, -1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("day " + std::to_string(c.day));
        EXPECT_EQ(forest.GetVegetationStartForBalanceByDay(log, c.day, 1, 1, 1, 400), c.start);
        EXPECT_EQ(forest.GetVegetationEndForBalanceByDay(log, c.day, 1, 1, 1, 400), c.end);
    }
    // 19 July 2003 is day 200.
    EXPECT_EQ(forest.GetVegetationEndForBalance(log, 19, 7, 2003, 1, 400, 1, 1), 200);
    // Without a vegetation period: 0.
    EXPECT_EQ(Entry(kAlpine).GetVegetationStartForBalanceByDay(log, 100, 1, 1, 1, 400), 0);
    EXPECT_EQ(Entry(kAlpine).GetVegetationEndForBalanceByDay(log, 200, 1, 1, 1, 400), 0);
}
} // namespace
