// Routed against observed discharge: the efficiency blocks at the end of the run equal those
// computed by an independent script from the routed statistic and the observed file
// (tests/routing/data/efficiency_reference.py, python3 with numpy), and a missing file writes
// none.

#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kSteps = 150;
// Runoff of tens of mm per step: the statistic's five decimals then leave the efficiencies
// unchanged within their printed four decimals.
constexpr double kScale = 100;

// Runoff of sub-basin 1 at step n (1..): a sequence with dry steps; sub-basin 3 a smooth wave.
double Runoff1(int n)
{
    return n % 17 < 3 ? 0.0 : kScale * (0.2 + 0.15 * std::sin(0.3 * n) + 0.05 * (n % 7));
}
double Runoff3(int n)
{
    return kScale * (0.5 + 0.4 * std::sin(0.13 * n));
}

// Observed records from 2 January 2001 0 h (one hour before the start) to `past` records past
// the last step (0: the file ends with the run): column 1 is sub-basin 1's runoff itself (0 and one -9999 at dry steps), column 2
// noisy around an outlet flow, column 3 sub-basin 3's runoff three steps late.
std::string ObservedFile(int past)
{
    std::ostringstream t;
    t << "observed discharge of the test basin\nYY MM DD HH Q1 Q2 Q3\n";
    for (int n = 0; n <= kSteps + past; ++n)
    {
        const int hours = n;
        const double o1 = n == 20 ? -9999.0 : Runoff1(n);
        const double o2 =
            kScale * (0.3 + 0.1 * std::cos(0.2 * n) + 0.02 * ((n * 7919) % 13) / 13.0);
        const double o3 = Runoff3(n - 3);
        char line[160];
        std::snprintf(line, sizeof line, "2001 1 %d %d %.9f %.9f %.9f\n", 2 + hours / 24,
                      hours % 24, o1, o2, o3);
        t << line;
    }
    return t.str();
}

std::string Output(const std::string& command)
{
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    return out;
}

// Lines of the four efficiency blocks: label, shift and one value per sub-basin.
std::vector<std::vector<double>> Blocks(const std::string& text)
{
    std::vector<std::vector<double>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
    {
        const std::size_t tab = line.find('\t');
        bool efficiency = false;
        for (const char* label : {"R-SQUARE", "R-square", "COEFF.VAR", "coeff.var"})
            efficiency = efficiency || line.find(label) != std::string::npos;
        if (tab == std::string::npos || !efficiency)
            continue;
        std::istringstream values(line.substr(tab + 1));
        std::vector<double> row;
        int shift = 0;
        double v = 0;
        values >> shift;
        while (values >> v)
            row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}
} // namespace

TEST(RoutingEfficiency, BlocksAgainstAnIndependentComputation)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    // The file running on past the run, and ending with the run's last step: the sums count
    // every step that has an observation in both (the latter left out the last ones before).
    for (int past : {10, 0})
    {
        SCOPED_TRACE("observed records past the last step: " + std::to_string(past));
        RoutingBasin basin;
        WriteFile(basin.File("observed.txt"), ObservedFile(past));
        basin.Write(RoutingSection()
                        .Descriptors("3\n1 1\n2 2\n3 3")
                        .Offset(10)
                        .Line("TG 2 = 82.7 = 1.0")
                        .Line(kSampleChannel + std::string())
                        .Text());
        int status = -1;
        auto r = basin.Make(status);
        ASSERT_EQ(status, 0) << basin.Console();
        double water[4] = {0, Runoff1(0), 0.3 * kScale, Runoff3(0)};
        double* qg[1] = {water};
        r->ConnectDischarges(qg);
        r->InitRouting();
        r->SetFinalOutput(1);
        for (int n = 1; n <= kSteps; ++n)
        {
            water[1] = Runoff1(n);
            water[2] = kScale * (0.3 + 0.1 * std::cos(0.2 * n));
            water[3] = Runoff3(n);
            r->RunStep(ModelDate{0, n % 24, 2 + n / 24, 1, 2001});
        }
        r->DeleteModule();
        const std::string written = ReadFile(basin.File("routed.stat"));
        const std::vector<std::vector<double>> model = Blocks(written);
        const std::string script =
            std::string(TALVO_TEST_DATA) + "/routing/data/efficiency_reference.py";
        const std::vector<std::vector<double>> reference =
            Blocks(Output("/usr/bin/python3 " + script + " " + basin.File("routed.stat") + " " +
                          basin.File("observed.txt") + " 10"));
        ASSERT_EQ(model.size(), 84u) << written;
        ASSERT_EQ(reference.size(), 84u);
        for (std::size_t row = 0; row < model.size(); ++row)
        {
            SCOPED_TRACE("block " + std::to_string(row / 21) + ", shift " +
                         std::to_string(static_cast<int>(row % 21) - 10));
            ASSERT_EQ(model[row].size(), 3u);
            for (std::size_t j = 0; j < 3; ++j)
                // The file prints four decimals.
                EXPECT_NEAR(model[row][j], reference[row][j], 5e-5 + 1e-9) << "sub-basin " << j + 1;
        }
        // Sub-basin 1 is its own observation: 1 at shift 0 in every block; sub-basin 3 observed
        // three steps late fits best at shift +3 (linear R-square).
        for (std::size_t block = 0; block < 4; ++block)
            EXPECT_NEAR(model[block * 21 + 10][0], 1.0, 1e-4);
        std::size_t best = 0;
        for (std::size_t row = 0; row < 21; ++row)
            if (model[row][2] > model[best][2])
                best = row;
        EXPECT_EQ(static_cast<int>(best) - 10, 3);
    }
}

// Without an observed file the statistic is written but no efficiency block.
TEST(RoutingEfficiency, NoObservedFileNoBlocks)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(RoutingSection()
                    .Descriptors("1\n1 1")
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line(kSampleChannel + std::string())
                    .Text());
    int status = -1;
    auto r = basin.Make(status);
    ASSERT_EQ(status, 0);
    double water[4] = {0, 1, 1, 1};
    double* qg[1] = {water};
    r->ConnectDischarges(qg);
    r->InitRouting();
    r->SetFinalOutput(1);
    for (int n = 1; n <= 5; ++n)
        r->RunStep(ModelDate{0, n, 2, 1, 2001});
    r->DeleteModule();
    const std::string written = ReadFile(basin.File("routed.stat"));
    EXPECT_TRUE(Blocks(written).empty());
    EXPECT_TRUE(Contains(written, "2001")) << written;
}
