#include "core/errors.h"
#include "core/gridoutputnames.h"
#include "core/gridpool.h"
#include "core/modelobject.h"
#include "tests/core/console_text.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double N = -9999; // nodata of the test domains

ModelDate At(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
             std::int64_t minute)
{
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    return d;
}
} // namespace

TEST(GridOutputNames, NamesOfGridsCompanionsAndStacks)
{
    using namespace GridOutputNames;
    const ModelDate d = At(2005, 3, 5, 14, 30);
    struct Case
    {
        std::string made;
        std::string expected;
    };
    const Case cases[] = {
        {Stamped("out/tsoil.grd", d, 0), "out/tsoil_20050305.1430"},
        {Stamped("out/tsoil.grd", d, 1), "out/tsoil_20050305.1430_001"},
        {Stamped("out/tsoil.grd", d, 12), "out/tsoil_20050305.1430_012"},
        {Filled("out/tsoil.grd"), "out/tsoil.grd.filled"},
        {RunSum("out/tsoil.grd", false), "out/tsoil.sum"},
        {RunSum("out/tsoil.grd", true), "out/tsoil.mit"},
        {YearSum("out/tsoil.grd", 2005, false), "out/tsoil_0500.sum"},
        {YearSum("out/tsoil.grd", 1999, true), "out/tsoil_9900.mit"},
        {MonthSum("out/tsoil.grd", 2005, 3, false), "out/tsoil_200503.sum"},
        {MonthSum("out/tsoil.grd", 2005, 12, true), "out/tsoil_200512.mit"},
        {DaySum("out/tsoil.grd", 2005, 3, 5, false), "out/tsoil_0503.05s"},
        {DaySum("out/tsoil.grd", 2005, 3, 5, true), "out/tsoil_0503.05m"},
        {Minimum("out/tsoil.grd"), "out/tsoil.min"},
        {Maximum("out/tsoil.grd"), "out/tsoil.max"},
        // The vegetation period prints the year modulo 100 in four digits.
        {VegetationPeriod("out/tsoil.grd", 2005, false), "out/tsoil_0005_vegper.sum"},
        {VegetationPeriod("out/tsoil.grd", 2005, true), "out/tsoil_0005_vegper.mit"},
        // Without "." and "/"; a stem cut at its first "."; dots in the directory stay.
        {Stamped("tsoil", d, 0), "tsoil_20050305.1430"},
        {RunSum("tsoil", false), "tsoil.sum"},
        {RunSum("a.b.c", false), "a.sum"},
        {Minimum("run.1/x/et.grd.txt"), "run.1/x/et.min"},
        // A base that begins with "." has an empty stem.
        {RunSum("out/.grd", false), "out/.sum"},
        // Stacks: a stem of at most 4 characters, the hour in 3 digits, no minute.
        {StackStamped("out/soilmoist.stk", d, 0), "out/soil_20050305.014"},
        {StackStamped("out/soilmoist.stk", d, 1), "out/soil_20050305.014_001"},
        {StackStamped("out/ab.stk", At(2005, 3, 5, 7, 0), 0), "out/ab_20050305.007"},
        {StackStamped("out/levels", d, 0), "out/leve_20050305.014"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.made, c.expected);
}

TEST(GridOutputNames, StampCounterCountsWritesWithinOneMinute)
{
    std::int64_t counter = 0;
    std::array<std::int64_t, 5> last = {};
    const ModelDate a = At(2005, 3, 5, 14, 30);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 0);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 1);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 2);
    EXPECT_EQ(AdvanceStamp(counter, last, At(2005, 3, 5, 14, 31)), 0);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 0);
    EXPECT_EQ(last, (std::array<std::int64_t, 5>{2005, 3, 5, 14, 30}));
}

TEST(OutputMoments, DayMonthYearAndRunEnd)
{
    const std::int64_t end = modelobject::DateIndex(At(2005, 1, 1, 4, 0));
    struct Case
    {
        const char* name;
        ModelDate date;
        double shiftHours;
        bool run, day, month, year;
    };
    const Case cases[] = {
        {"hour 23 with a shift of one hour", At(2004, 12, 30, 23, 0), 1, false, true, false,
         false},
        {"hour 22 with a shift of one hour", At(2004, 12, 30, 22, 0), 1, false, false, false,
         false},
        {"23:30 with a shift of 30 minutes", At(2004, 12, 30, 23, 30), 0.5, false, true, false,
         false},
        {"a shift of a day at midnight", At(2004, 12, 30, 0, 0), 24, false, true, false, false},
        {"no shift: no day ever ends", At(2004, 12, 30, 23, 59), 0, false, false, false, false},
        {"the year's last step", At(2004, 12, 31, 23, 0), 1, false, true, true, true},
        {"February 28 of a leap year", At(2004, 2, 28, 23, 0), 1, false, true, false, false},
        {"February 29 of a leap year", At(2004, 2, 29, 23, 0), 1, false, true, true, false},
        {"February 28 of a common year", At(2003, 2, 28, 23, 0), 1, false, true, true, false},
        {"February 28, 1900 (not leap)", At(1900, 2, 28, 23, 0), 1, false, true, true, false},
        {"February 28, 2000 (leap)", At(2000, 2, 28, 23, 0), 1, false, true, false, false},
        {"April 30", At(2004, 4, 30, 23, 0), 1, false, true, true, false},
        {"the end date", At(2005, 1, 1, 4, 0), 1, true, false, false, false},
        {"after the end date", At(2005, 1, 1, 5, 0), 1, true, false, false, false},
        {"a minute before the end", At(2005, 1, 1, 3, 59), 1, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const OutputMoments m = OutputMomentsAt(c.date, end, c.shiftHours);
        EXPECT_EQ(m.runEnd, c.run);
        EXPECT_EQ(m.dayEnd, c.day);
        EXPECT_EQ(m.monthEnd, c.month);
        EXPECT_EQ(m.yearEnd, c.year);
    }
}
