#include "config/defltuzr.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/config/basin_fixture.h"
#include "tests/config/grid_fixture.h"

#include <dirent.h>
#include <functional>
#include <string>
#include <vector>

namespace
{
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
}

const std::string kCoupling = "[ExternalCoupling]\n"
                              "1   coupling mode\n"
                              "$dir//semaphore.txt   semaphore file\n"
                              "250   wait interval\n"
                              "D   letter\n"
                              "60   external time step\n"
                              "2   grids to read\n"
                              "$dir//gw_ext.asc GWTableExtern 0 0\n"
                              "$dir//al_ext.asc albedo 0 2\n"
                              "3   grids to write\n"
                              "$dir//out/al_sum.asc ext_value Sum\n"
                              "$dir//out/al_mean.asc ext_value Mean\n"
                              "$dir//out/al_total.asc ext_value SumTotal_DMY\n"
                              "1   statistics to write\n"
                              "$dir//out/stat.txt precipitation Sum\n"
                              "$dir//inform.txt\n"
                              "ready\n";

// The basin with a grid "GWTableExtern" and the coupling section (edited by edit).
std::unique_ptr<BasinFixture> CoupledBasin(const std::function<void(std::string&)>& edit = nullptr)
{
    return std::make_unique<BasinFixture>(
        [&](std::string& text)
        {
            Replace(text, "[standard_grids]\n5\n",
                    "[standard_grids]\n7\n$dir//gw.asc GWTableExtern fillcode = 0 readcode = 0 "
                    "defaultValue = 0\n$dir//ev.asc ext_value fillcode = 0 readcode = 0 "
                    "defaultValue = 0.2\n");
            std::string section = kCoupling;
            if (edit)
                edit(section);
            Replace(text, "[landuse_table]", section + "[landuse_table]");
        });
}

std::string ValueGrid(double value)
{
    std::string text = "ncols 10\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                       "NODATA_value -9999\n";
    for (int r = 1; r <= 6; ++r)
        for (int c = 1; c <= 10; ++c)
            text += std::to_string(value) + (c < 10 ? " " : "\n");
    return text;
}

bool Exists(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f)
        std::fclose(f);
    return f != nullptr;
}

// One statistic of two zones (codes 1 and 2, area shares 0.5) for the registry.
struct TwoZoneStatistic
{
    double current[3] = {0, 1, 3};
    double sums[3] = {0, 0, 0};
    double shares[3] = {0, 0.5, 0.5};
    std::int64_t codes[3] = {0, 1, 2};
    char name[64] = "precipitation_submodel:meteo";
    StatisticRegistry Registry()
    {
        StatisticRegistry r = CreateStatisticRegistry();
        r[0] = StatisticRecord{2000, 1, 1, 0, 0, 3, current, sums, shares, name, codes};
        return r;
    }
};
} // namespace

// The section is read in stage 22, external grids replace the internal ones and their files are
// deleted or kept as their rename codes say, and the semaphore file is deleted.
TEST(ExternalCoupling, SettingsAndTheExchangeOfGrids)
{
    auto b = CoupledBasin();
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    defaultini& config = b->Config();
    EXPECT_TRUE(config.IsCoupled());
    EXPECT_EQ(config.GetSemaphoreFile(), b->Dir().File("semaphore.txt"));
    EXPECT_EQ(config.GetWaitInterval(), 250);
    EXPECT_EQ(config.GetGridCouplingMode(), 'D');
    EXPECT_EQ(config.GetExternalTimestep(), 60);
    EXPECT_TRUE(config.HasGWTableExtern());
    EXPECT_EQ(config.GetInformSemaphoreFile(), b->Dir().File("inform.txt"));
    EXPECT_EQ(config.GetInformSemaphoreContent(), "ready");

    TwoZoneStatistic stat;
    StatisticRegistry registry = stat.Registry();
    config.BindExternalGrids(&registry, kStatisticRegistryCapacity);
    if (transport::Rank() == 0)
    {
        WriteFile(b->Dir().File("gw_ext.asc"), ValueGrid(2.5));
        WriteFile(b->Dir().File("al_ext.asc"), ValueGrid(0.3));
        WriteFile(b->Dir().File("semaphore.txt"), "go\n");
    }
    transport::Barrier();
    EXPECT_EQ(config.ExchangeExternalGrids(2000, 1, 1, 5), transport::Rank());
    Grid gw = b->Rows("GWTableExtern");
    Grid albedo = b->Rows("albedo");
    b->ForOwnCells(
        [&](int r, int c)
        {
            EXPECT_DOUBLE_EQ(gw[r][c], 2.5);
            EXPECT_DOUBLE_EQ(albedo[r][c], 0.3);
        });
    transport::Barrier();
    if (transport::Rank() == 0)
    {
        EXPECT_FALSE(Exists(b->Dir().File("gw_ext.asc"))); // rename code 0: deleted
        EXPECT_TRUE(Exists(b->Dir().File("al_ext.asc")));  // rename code 2: kept
        EXPECT_FALSE(Exists(b->Dir().File("semaphore.txt")));
    }
}

// An interval of four steps (three accumulations and a write at the end of a year): "Sum" is the
// sum of the four steps, "Mean" their mean, "SumTotal_DMY" the run's sum with three dated
// copies; after a second interval of one step "Sum" restarts while "SumTotal" goes on from
// every step. The statistics file holds the zone sums and their area-weighted average.
TEST(ExternalCoupling, GridsAndStatisticsForTheExternalModel)
{
    auto b = CoupledBasin();
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    defaultini& config = b->Config();
    TwoZoneStatistic stat;
    StatisticRegistry registry = stat.Registry();
    config.BindExternalGrids(&registry, kStatisticRegistryCapacity);
    for (int step = 0; step < 3; ++step)
        config.AccumulateExternalStats();
    config.WriteExternalStats(23, 31, 12, 2000, true, true, true, true);
    config.WriteExternalStats(0, 1, 1, 2001, true, false, false, false);
    if (transport::Rank() != 0)
        return;
    const std::string out = b->Dir().File("out/");
    const TextGrid sum = ReadTextGrid(out + "al_sum.asc");
    const TextGrid mean = ReadTextGrid(out + "al_mean.asc");
    const TextGrid total = ReadTextGrid(out + "al_total.asc");
    for (const char* dated :
         {"SumTotal_EndOf_Day_2000_12_31_al_total.asc", "SumTotal_EndOf_Month_2000_12_al_total.asc",
          "SumTotal_EndOf_Year_2000_al_total.asc"})
    {
        const TextGrid d = ReadTextGrid(out + std::string(dated));
        EXPECT_NEAR(d.At(3, 3), 0.8, 1e-6) << dated;
        EXPECT_EQ(d.At(1, 1), kNodata) << dated;
    }
    EXPECT_NEAR(sum.At(3, 3), 0.2, 1e-6);   // the second interval alone
    EXPECT_NEAR(mean.At(3, 3), 0.2, 1e-6);  // one step
    EXPECT_NEAR(total.At(3, 3), 1.0, 1e-6); // five steps
    EXPECT_EQ(total.At(6, 10), kNodata);
    // The statistic of the second interval: one step of the current values.
    EXPECT_EQ(ReadFile(out + "stat.txt"), "date: 2001-01-01\nhour: 00h\n"
                                          "precipitation_submodel:meteo; 2 zones\n"
                                          "1\t1\n2\t3\naverage\t2\n");
}

TEST(ExternalCoupling, TheFirstIntervalOfTheStatisticsSumsItsSteps)
{
    auto b = CoupledBasin();
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    TwoZoneStatistic stat;
    StatisticRegistry registry = stat.Registry();
    b->Config().BindExternalGrids(&registry, kStatisticRegistryCapacity);
    for (int step = 0; step < 3; ++step)
        b->Config().AccumulateExternalStats();
    b->Config().WriteExternalStats(23, 31, 12, 2000, true, true, true, true);
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(ReadFile(b->Dir().File("out/stat.txt")),
                  "date: 2000-12-31\nhour: 23h\nprecipitation_submodel:meteo; 2 zones\n"
                  "1\t4\n2\t12\naverage\t8\n");
    }
}

// Without the section the settings keep the configuration's defaults: wait interval 100,
// coupling letter "I".
TEST(ExternalCoupling, DefaultsWithoutTheSection)
{
    BasinFixture b;
    b.RunAll();
    ASSERT_EQ(b.Config().Stage(), defaultini::kLastStage);
    EXPECT_FALSE(b.Config().IsCoupled());
    EXPECT_EQ(b.Config().GetWaitInterval(), 100);
    EXPECT_EQ(b.Config().GetGridCouplingMode(), 'I');
}

// Bad sections and bindings fail with their codes on every process alike.
TEST(ExternalCoupling, BadSectionsAndNamesFailWithTheirCodes)
{
    struct Case
    {
        const char* name;
        std::string from, to;
        int code;
        bool atBinding;
        const char* logged;
    };
    const Case cases[] = {
        {"lower-case letter", "D   letter", "d   letter", errc::CouplingEntry, false,
         "error reading Coupling Mode (I, H, D, M or Y)"},
        // The letter is the first character of its line, not the first word.
        {"letter after a blank", "D   letter", " D   letter", errc::CouplingEntry, false,
         "error reading Coupling Mode (I, H, D, M or Y)"},
        {"read entry short", "$dir//al_ext.asc albedo 0 2\n", "$dir//al_ext.asc albedo x\n",
         errc::CouplingEntry, false, "error reading external (read) grid name"},
        {"unknown read grid", "al_ext.asc albedo 0 2", "al_ext.asc Albedo 0 2",
         errc::ExternalReadGridMissing, true, "with internal name \"Albedo\""},
        {"unknown write grid", "al_sum.asc ext_value Sum", "al_sum.asc nothing Sum",
         errc::ExternalWriteGridMissing, true, "error looking for internal grid to write to"},
        {"unknown entity", "stat.txt precipitation Sum", "stat.txt snow Sum",
         errc::ExternalStatisticMissing, true, "with internal name \"snow\""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto b = CoupledBasin([&](std::string& section) { Replace(section, k.from, k.to); });
        int code = 0;
        try
        {
            b->RunAll();
            if (k.atBinding)
            {
                TwoZoneStatistic stat;
                StatisticRegistry registry = stat.Registry();
                b->Config().BindExternalGrids(&registry, kStatisticRegistryCapacity);
            }
        }
        catch (int thrown)
        {
            code = thrown;
        }
        // The statistics are bound on the first process only.
        if (k.code != errc::ExternalStatisticMissing || transport::Rank() == 0)
        {
            EXPECT_EQ(code, k.code);
        }
        ExpectLogged(b->Captured(), k.logged);
    }
}

// A statistics file that cannot be created ends the run with code 14 naming the file, on the
// first process (which alone writes it) after the grids of the interval are written; rename
// code 1 moves the external grid aside under its dated name.
TEST(ExternalCoupling, UnwritableStatisticsFileAndRenamedGrid)
{
    auto b = CoupledBasin(
        [](std::string& section)
        {
            Replace(section, "$dir//out/stat.txt", "$dir//missing/stat.txt");
            Replace(section, "al_ext.asc albedo 0 2", "al_ext.asc albedo 0 1");
        });
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    TwoZoneStatistic stat;
    StatisticRegistry registry = stat.Registry();
    b->Config().BindExternalGrids(&registry, kStatisticRegistryCapacity);
    if (transport::Rank() == 0)
    {
        WriteFile(b->Dir().File("gw_ext.asc"), ValueGrid(1));
        WriteFile(b->Dir().File("al_ext.asc"), ValueGrid(0.3));
        WriteFile(b->Dir().File("semaphore.txt"), "go\n");
    }
    transport::Barrier();
    b->Config().ExchangeExternalGrids(2000, 3, 4, 5);
    int code = 0;
    try
    {
        b->Config().WriteExternalStats(5, 4, 3, 2000, true, false, false, false);
    }
    catch (int thrown)
    {
        code = thrown;
    }
    EXPECT_EQ(code, transport::Rank() == 0 ? errc::ExternalStatisticFile : 0);
    ExpectLogged(b->Captured(), b->Dir().File("missing/stat.txt"));
    transport::Barrier();
    if (transport::Rank() == 0)
    {
        EXPECT_FALSE(Exists(b->Dir().File("al_ext.asc")));
        bool renamed = false;
        if (DIR* d = opendir(b->Dir().Path().c_str()))
        {
            while (dirent* e = readdir(d))
                renamed =
                    renamed || std::string(e->d_name).rfind("al_ext.asc_2000_03_04_05_", 0) == 0;
            closedir(d);
        }
        EXPECT_TRUE(renamed);
    }
}
