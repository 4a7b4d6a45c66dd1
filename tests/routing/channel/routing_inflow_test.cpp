// Inflow files of "extern" inflows: the start record, two-digit years, missing values, a file
// that ends or skips a step, and the set-up failures with their texts.

#include "core/errors.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// An inflow file with one record per hour of 2 January from hour first on, values given (the
// discharge in m3/s); a header line first.
std::string InflowFile(int year, int first, const std::vector<double>& values)
{
    std::string text = "inflow of the test basin\nYY MM DD HH Q\n";
    for (std::size_t k = 0; k < values.size(); ++k)
        text += std::to_string(year) + " 1 2 " + std::to_string(first + static_cast<int>(k)) + " " +
                std::to_string(values[k]) + "\n";
    return text;
}

// The network: 1 into 2, with inflow 1 (100 km2) read from inflow.txt at row and column.
std::string Network(const std::string& row, int column = 1)
{
    return RoutingSection()
        .Line("TG 2 = 82.7 = 1.0")
        .Line(std::string("OL 1") + kPlainValues)
        .Line("ZL 1 = extern inflow.txt " + row + " " + std::to_string(column) +
              " = 0.01 = 0.01 = 5 = 10 = 1 = 25 = 15 = 0.01 = 10 = 100")
        .Text();
}
} // namespace

// Every step takes the file's record of its date: 2.5 m3/s into 100 km2 are 0.09 mm per step;
// -9999 is no water, in the start record as in a step.
TEST(RoutingInflows, RecordsOfTheSteps)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    struct Case
    {
        const char* name;
        int year; // as written in the file
        std::string row;
        std::vector<double> values;   // hours 1, 2, 3 of 2 January
        std::vector<double> expected; // mm per step after set-up and steps 1..3
    };
    const Case cases[] = {
        {"start row 0", 2001, "0", {2.5, 5.0, 0.5}, {0.09, 0.09, 0.18, 0.018}},
        {"start row 1", 2001, "1", {2.5, 5.0, 0.5}, {0.09, 0.09, 0.18, 0.018}},
        {"98 as 1998", 98, "0", {2.5, 5.0, 0.5}, {0.09, 0.09, 0.18, 0.018}},
        {"-9999 in a step and in the start record",
         2001,
         "0",
         {-9999, -9999, 2.5},
         {0, 0, 0, 0.09}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        const int year = c.year < 1000 ? c.year + 1900 : c.year;
        WriteFile(basin.File("inflow.txt"), InflowFile(c.year, 1, c.values));
        basin.Write(Network(c.row));
        int status = -1;
        auto r = basin.Make(status, ModelDate{0, 1, 2, 1, year});
        ASSERT_EQ(status, 0) << basin.Console();
        double water[4] = {0, 0, 0, 0};
        double* qg[1] = {water};
        r->ConnectDischarges(qg);
        r->InitRouting();
        EXPECT_NEAR(r->Working(0, 4), c.expected[0], 1e-12);
        for (int n = 1; n <= 3; ++n)
        {
            r->RunStep(ModelDate{0, n, 2, 1, year});
            EXPECT_NEAR(r->Working(0, 4), c.expected[static_cast<std::size_t>(n)], 1e-12)
                << "step " << n;
        }
    }
}

// A file that ends too early or skips a step stops the run at that step; set-up failures name
// the file.
TEST(RoutingInflows, FailuresAndTexts)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    struct Case
    {
        const char* name;
        std::string file; // empty: no file
        std::string row;
        int column;
        int setupCode;
        int stepCode;     // at step 3
        std::string text; // the FATAL entry's text
    };
    const std::string skipped = "inflow\nYY MM DD HH Q\n2001 1 2 1 1\n2001 1 2 2 1\n2001 1 2 4 1\n";
    const Case cases[] = {
        {"one record short", InflowFile(2001, 1, {1, 2}), "0", 1, 0, errc::InflowFileEnd,
         "error reading from inflow.txt (or from its buffer) for inflow 1\nreached end of "
         "file!"},
        {"a skipped step", skipped, "0", 1, 0, errc::InflowFileDate,
         "error comparing dates in inflow.txt:\n     read: 2001.1.2, 4:0 h,\nshould be: "
         "2001.1.2, 3:0 h.\n"},
        {"no file", "", "0", 1, errc::InflowFileOpen, 0, "error opening inflow.txt for inflow 1"},
        {"the file ends before the start row", InflowFile(2001, 1, {1, 2}), "9", 1,
         errc::InflowFileSearch, 0,
         "error searching in inflow.txt for row 9\nactual reached row: 3"},
        {"no record of the start date", InflowFile(2001, 5, {1, 2}), "0", 1, errc::InflowFileSearch,
         0,
         "starting date 2.1.2001, 1:0 h in inflow.txt not found (search started at row "
         "0)"},
        {"too few columns", InflowFile(2001, 1, {1, 2, 3}), "0", 6, errc::InflowFileSearch, 0,
         "there is not the required number of columns in inflow.txt for reading ZL[1] and "
         "the follwoing 0 tracer values starting from column 6"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        if (!c.file.empty())
            WriteFile(basin.File("inflow.txt"), c.file);
        basin.Write(Network(c.row, c.column));
        int status = -1;
        auto r = basin.Make(status);
        EXPECT_EQ(status, c.setupCode) << basin.Console();
        if (status == 0)
        {
            double water[4] = {0, 0, 0, 0};
            double* qg[1] = {water};
            r->ConnectDischarges(qg);
            r->InitRouting();
            r->RunStep(ModelDate{0, 1, 2, 1, 2001});
            r->RunStep(ModelDate{0, 2, 2, 1, 2001});
            EXPECT_CODE(c.stepCode, r->RunStep(ModelDate{0, 3, 2, 1, 2001}));
        }
        EXPECT_TRUE(Contains(basin.Console(), c.text)) << basin.Console();
    }
}
