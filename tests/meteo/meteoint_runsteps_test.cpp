// Several inputs stepped together (one cell loop over the rows for all of them) give each input
// the grid and the statistics file it gets when stepped alone. The inputs of a model share the
// zone records their statistics sum into.

#include "meteo/meteoint.h"

#include "core/process/transport.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
const ModelDate kStart{0, 0, 1, 1, 2000};
const ModelDate kEnd{0, 3, 1, 1, 2000};

// Two inputs on one domain, with other station values each (inverse distance weighting).
struct TwoInputs
{
    TempDir dir;
    CapturedLog log;
    std::unique_ptr<MeteoDomain> domain;
    std::vector<std::unique_ptr<meteointerpol>> inputs;
    const std::vector<std::string> names = {"temperature", "wind_speed"};

    explicit TwoInputs(const std::string& writeCode = "0")
    {
        domain = std::make_unique<MeteoDomain>(log.Log());
        const std::vector<std::vector<std::string>> rows = {
            {"2000 1 1 0 4 9 1", "2000 1 1 1 5 7 2", "2000 1 1 2 0 3 8"},
            {"2000 1 1 0 40 2 11", "2000 1 1 1 1 1 30", "2000 1 1 2 6 60 5"}};
        ControlFileBuilder b;
        b.Section("[meteo_names]");
        for (const std::string& n : names)
            b.Line(n);
        for (std::size_t i = 0; i < names.size(); ++i)
        {
            const std::string file = dir.File(names[i] + ".txt");
            WriteFile(file, StationFile("YYYY MM DD HH", {400, 600, 900}, {1150, 1350, 1050},
                                        {2150, 2250, 2050}, ThroughHour(rows[i], 3)));
            b.Section("[" + names[i] + "]").Line("1").Line(file).Line("regression.txt");
            b.Line(names[i] + ".grid").Line(writeCode).Line("1.0").Line(names[i] + ".stat 2001");
            b.Line("9999").Line("2").Line("0.5").Line("50000").Line("0").Line("1");
            for (const char* l : {"-100", "-50", "100", "50", "0"})
                b.Line(l);
        }
        const std::string control = b.WriteTo(dir.File("run.intern"));
        for (const std::string& n : names)
        {
            int status = 0;
            inputs.push_back(std::make_unique<meteointerpol>(
                status, &log.Log(), domain->Settings(control, dir.Path() + "/", kEnd), n, 60,
                domain->Pool().FirstFreeEntry(), kStart));
        }
    }
    ~TwoInputs()
    {
        for (auto& in : inputs)
            in->DeleteModule();
    }
    // Three steps, together or one input after the other (the output too, with output).
    void Run(bool together, bool output = false)
    {
        for (int step = 0; step < 3; ++step)
        {
            std::int64_t mi, h, d, mo, y;
            inputs[0]->GetCurrentDate(mi, h, d, mo, y);
            if (together)
                meteointerpol::RunSteps({inputs[0].get(), inputs[1].get()}, mi, h, d, mo, y);
            else
                for (auto& in : inputs)
                    in->RunStep(mi, h, d, mo, y);
            if (output && together)
                meteointerpol::WriteStepOutputs({inputs[0].get(), inputs[1].get()});
            else if (output)
                for (auto& in : inputs)
                    in->WriteStepOutput();
            for (auto& in : inputs)
                in->AdvanceRecord();
        }
        for (auto& in : inputs)
            in->FlushOutput();
    }
};

// The lines of a statistics file below its header (whose second line names the run's folder).
std::string Values(const std::string& file)
{
    const std::string text = ReadFile(file);
    std::size_t start = 0;
    for (int line = 0; line < 3 && start != std::string::npos; ++line)
        start = text.find('\n', start) + 1;
    return text.substr(start);
}

TEST(MeteoStep, InputsSteppedTogetherEqualInputsSteppedAlone)
{
    TwoInputs alone, together;
    alone.Run(false);
    together.Run(true);
    for (std::size_t i = 0; i < 2; ++i)
    {
        Grid a = alone.inputs[i]->ResultGrid();
        Grid t = together.inputs[i]->ResultGrid();
        for (int r = 1; r <= MeteoDomain::kRows; ++r)
            for (int c = 1; c <= MeteoDomain::kCols; ++c)
                EXPECT_EQ(a[r][c], t[r][c]) << alone.names[i] << " " << r << " " << c;
        if (transport::Rank() == 0)
        {
            const std::string file = alone.names[i] + ".stat";
            const std::string expected = Values(alone.dir.File(file));
            EXPECT_EQ(Values(together.dir.File(file)), expected) << file;
            EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3) << expected;
        }
    }
    // The two inputs differ, so a statistic that took the other's cells would show.
    if (transport::Rank() == 0)
    {
        EXPECT_NE(Values(alone.dir.File("temperature.stat")),
                  Values(alone.dir.File("wind_speed.stat")));
    }
}
// The statistics are summed per row in the cell loop and the rows' sums added in row order: at 1
// and 8 threads each input's stored mean is the same, and it is the row-ordered sum of its cells
// worked out here (one process: the processes' records are summed in another order).
TEST(MeteoStep, StatisticsAreRowOrderedSumsAtAnyThreadCount)
{
    std::vector<double> means[2];
    const int threads[2] = {1, 8};
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; ++k)
    {
        omp_set_num_threads(threads[k]);
        TwoInputs run;
        run.Run(true);
        if (transport::Rank() != 0)
            continue;
        for (std::size_t i = 0; i < 2; ++i)
        {
            SCOPED_TRACE(run.names[i]);
            const StatisticRecord& record = run.domain->Registry()[i];
            ASSERT_NE(record.currentValues, nullptr);
            ASSERT_EQ(record.valueCount, 2); // the one zone (position 1) and the total (2)
            means[k].push_back(record.currentValues[1]);
            means[k].push_back(record.currentValues[2]);
            if (transport::Size() > 1)
                continue;
            // The cells of each row in column order, then the rows from the first; 12 cells of
            // weight 1.
            Grid g = run.inputs[i]->ResultGrid();
            double sum = 0;
            for (int r = 1; r <= MeteoDomain::kRows; ++r)
            {
                double row = 0;
                for (int c = 1; c <= MeteoDomain::kCols; ++c)
                    row += g[r][c];
                sum += row;
            }
            const double cells = MeteoDomain::kRows * MeteoDomain::kCols;
            EXPECT_EQ(record.currentValues[1], sum / cells);
            EXPECT_EQ(record.currentValues[2], sum / cells);
        }
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(means[0], means[1]);
}

// The output companions of all inputs' result grids (here run sums and extremes) taken in one
// loop over the rows give each input's companions of its own pass, at 1 and 8 threads.
TEST(MeteoStep, OutputCompanionsOfAllInputsInOneLoop)
{
    auto companions = [](TwoInputs& run)
    {
        std::vector<double> values;
        for (auto& in : run.inputs)
        {
            const GridPoolEntry& e = run.domain->Pool()[in->ResultPoolIndex()];
            for (Grid g : {e.sumGrid, e.sumCount, e.minimumGrid, e.maximumGrid})
            {
                EXPECT_NE(g, nullptr);
                for (int r = 1; g && r <= MeteoDomain::kRows; ++r)
                    for (int c = 1; c <= MeteoDomain::kCols; ++c)
                        values.push_back(g[r][c]);
            }
        }
        return values;
    };
    TwoInputs own("310");
    own.Run(false, true);
    const std::vector<double> expected = companions(own);
    ASSERT_EQ(expected.size(), 2u * 4 * MeteoDomain::kRows * MeteoDomain::kCols);
    // Run sums of three steps, not the last step's values, at the first cell this process owns.
    const Grid result = own.inputs[0]->ResultGrid();
    bool compared = false;
    for (int r = 1; r <= MeteoDomain::kRows && !compared; ++r)
        for (int c = 1; c <= MeteoDomain::kCols && !compared; ++c)
            if (result[r][c] != -9999)
            {
                EXPECT_NE(expected[(r - 1) * MeteoDomain::kCols + (c - 1)], result[r][c]);
                compared = true;
            }
    EXPECT_TRUE(compared || transport::Size() > 1); // a process of a small domain may own no cell
    const int saved = omp_get_max_threads();
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        TwoInputs together("310");
        together.Run(true, true);
        EXPECT_EQ(companions(together), expected);
    }
    omp_set_num_threads(saved);
}

} // namespace
