// Variable grids, periodic re-reading of standard grids, the periodic output of the
// configuration's grids and the standard-grid statistics, on a small text-grid fixture under
// 1..4 processes.

#include "core/errors.h"
#include "tests/config/grid_fixture.h"
#include "tests/support/control_file.h"

#include <cstdio>

namespace
{
constexpr int kRows = 5;
constexpr int kColumns = 4;
const std::vector<std::pair<int, int>> kHoles = {{1, 4}, {5, 1}};

bool Valid(int r, int c)
{
    for (const auto& h : kHoles)
        if (h.first == r && h.second == c)
            return false;
    return true;
}

std::string GridText(const std::function<double(int, int)>& value)
{
    std::string t = "ncols 4\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
        {
            char v[32];
            std::snprintf(v, sizeof v, "%g", value(r, c));
            t += std::string(v) + (c == kColumns ? "\n" : " ");
        }
    return t;
}

// Stages 1 and 6 to 8 on zones 4 and 9, with the standard-grid rows and the variable-grid
// section given; "@" in them stands for the scratch folder.
class StageSetup
{
  public:
    // files(dir) writes further grid files on the first process before the stages run.
    StageSetup(const std::string& standardRows, int standardCount, const std::string& variables,
               const std::function<void(const TempDir&)>& files = nullptr)
        : dir_(true)
    {
        layout_ = BandLayout(kRows, kColumns, kHoles);
        if (layout_.empty())
            return;
        auto expand = [&](std::string t)
        {
            for (std::size_t p = t.find('@'); p != std::string::npos; p = t.find('@'))
                t.replace(p, 1, dir_.Path());
            return t;
        };
        const std::string path = dir_.File("control.txt");
        if (transport::Rank() == 0)
        {
            WriteFile(
                dir_.File("zones.asc"),
                GridText([](int r, int c) { return Valid(r, c) ? (c <= 2 ? 4 : 9) : kNodata; }));
            WriteFile(dir_.File("dem.asc"), GridText([](int r, int) { return 100 + r; }));
            if (files)
                files(dir_);
            ControlFileBuilder()
                .Section("[zone_grid]")
                .Line(dir_.File("zones.asc"))
                .Section("[elevation_model]")
                .Line(dir_.File("dem.asc"))
                .Section("[standard_grids]")
                .Line(std::to_string(standardCount))
                .Raw(expand(standardRows))
                .Section("[variable_grids]")
                .Raw(expand(variables))
                .WriteTo(path);
        }
        transport::Barrier();
        int error = -1;
        config_ = std::make_unique<GridConfig>(error, &log_.Log(), path, nullptr, 200, 2, &pool_);
        config_->SetTextOutput();
        try
        {
            config_->OpenControlFile();
            config_->ReadStandardGrids();
            config_->CloseControlFile();
            config_->SetUpModelGrid();
            hand_ = std::make_unique<HandPartition>(*config_, layout_, kNodata);
            config_->RankZones(&pool_, nullptr, kColumns, kRows, kNodata);
            config_->DistributeModelGrids();
            config_->ReadOrCreateStandardGrids();
            config_->ReadVariableGrids();
        }
        catch (int)
        {
            // Every process fails alike; the folder goes only when nobody reads it any more.
            hand_.reset();
            transport::Barrier();
            throw;
        }
    }
    ~StageSetup()
    {
        if (config_)
            config_->DeleteModule();
        hand_.reset();
        config_.reset();
        transport::Barrier();
    }
    bool Fits() const { return !layout_.empty(); }
    // Calls check(r, c) for every cell this process owns.
    void ForOwnCells(const std::function<void(int, int)>& check) const
    {
        for (int r = hand_->HeldFirst(); r <= hand_->HeldLast(); ++r)
            for (int c = 1; c <= kColumns; ++c)
                if (hand_->Owner(r, c) == transport::Rank())
                    check(r, c);
    }
    GridConfig& Config() { return *config_; }
    GridPool& Pool() { return pool_; }
    CapturedLog& Captured() { return log_; }
    const TempDir& Dir() const { return dir_; }

  private:
    CapturedLog log_;
    TempDir dir_;
    GridPool pool_;
    std::vector<std::string> layout_;
    std::unique_ptr<GridConfig> config_;
    std::unique_ptr<HandPartition> hand_;
};
} // namespace

TEST(VariableGrids, AreReadOrCreatedAfterTheStandardGrids)
{
    const std::string variables = "2\n"
                                  "@/storage.asc soil_storage 0 0.3   # mm\n"
                                  "0\n"
                                  "0\n"
                                  "@/snow.asc snow 0 0\n"
                                  "21\n"
                                  "1\n";
    StageSetup s("@/none.asc spare fillcode = 0 readcode = 0 defaultValue = 2\n", 1, variables,
                 [](const TempDir& d)
                 { WriteFile(d.File("snow.asc"), GridText([](int r, int c) { return r + c; })); });
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    GridConfig& config = s.Config();
    EXPECT_EQ(config.VariableGridCount(), 2);
    const int first = config.FirstVariablePosition();
    EXPECT_GT(first, 3);
    EXPECT_EQ(*s.Pool()[first].identifier, "soil_storage");
    EXPECT_EQ(*s.Pool()[first + 1].identifier, "snow");
    EXPECT_EQ(s.Pool()[first + 1].digit1, 1);
    EXPECT_EQ(s.Pool()[first + 1].digit2, 2);
    EXPECT_EQ(config.SoilStorage(), s.Pool()[first].grid);
    EXPECT_EQ(config.GridCount(), 3);
    s.ForOwnCells(
        [&](int r, int c)
        {
            EXPECT_EQ(s.Pool()[first].grid[r][c], 0.3);
            EXPECT_EQ(s.Pool()[first + 1].grid[r][c], r + c);
            EXPECT_EQ(s.Pool()[3].grid[r][c], 2);
        });
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(s.Pool()[first].grid[1][4], kNodata);
    }
}

TEST(VariableGrids, ARowWithoutItsFourItemsIsRefused)
{
    if (transport::Size() > kRows)
        GTEST_SKIP() << "more processes than rows";
    EXPECT_CODE(errc::ControlFileEntry, StageSetup s("", 0, "1\n@/a.asc a 0\n0\n0\n"));
}

// A standard grid read again every day at its first step ("periodicity = 1 D 1") from files
// named with the date stamp of that step, not persistent: three steps after each read it is
// back at its initial values.
TEST(PeriodicGrids, AreReadAgainOnTheirDatesAndRestoredAfterTheirPersistence)
{
    StageSetup s(
        "@/rain.asc rain fillcode = 0 readcode = 1 periodicity = 1 D 1 "
        "persistent = 0 3\n",
        1, "0\n",
        [](const TempDir& d)
        {
            WriteFile(d.File("rain.asc"), GridText([](int, int) { return 1; }));
            WriteFile(d.File("rain.asc_2001030400"), GridText([](int, int) { return 40; }));
            WriteFile(d.File("rain.asc_2001030500"), GridText([](int, int) { return 50; }));
        });
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    Grid rain = s.Pool()[3].grid;
    // The value the grid holds after each hourly step from 2001-03-04 00:00 to 03-05 05:00.
    std::vector<double> expected;
    for (int step = 0; step < 30; ++step)
    {
        const int hour = step % 24;
        const int day = 4 + step / 24;
        s.Config().UpdateVariableGrids(0, hour, day, 3, 2001, 60);
        double value = 0;
        s.ForOwnCells(
            [&](int r, int c)
            {
                value = rain[r][c];
                EXPECT_EQ(rain[r][c], value) << r << "," << c;
            });
        // Read at hour 0 of each day, restored 3 steps later.
        const double want = hour < 3 ? (day == 4 ? 40 : 50) : 1;
        EXPECT_EQ(value, want) << "day " << day << " hour " << hour;
    }
}

TEST(PeriodicGrids, WithoutPeriodLettersTheCountersStandStill)
{
    StageSetup s("@/rain.asc rain fillcode = 0 readcode = 1 periodicity = 1 X 1\n", 1, "0\n",
                 [](const TempDir& d)
                 { WriteFile(d.File("rain.asc"), GridText([](int, int) { return 1; })); });
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    for (int hour = 0; hour < 30; ++hour)
        s.Config().UpdateVariableGrids(0, hour % 24, 4 + hour / 24, 3, 2001, 60);
    s.ForOwnCells([&](int r, int c) { EXPECT_EQ(s.Pool()[3].grid[r][c], 1); });
}

TEST(PeriodicGrids, AReReadGridOfTableCodesIsNeverLeftWithRawCodes)
{
    StageSetup s("@/lu.asc landuse fillcode = 0 readcode = 1 periodicity = 1 D 1\n", 1, "0\n",
                 [](const TempDir& d)
                 {
                     WriteFile(d.File("lu.asc"), GridText([](int, int) { return 2; }));
                     WriteFile(d.File("lu.asc_2001030400"), GridText([](int, int) { return 7; }));
                 });
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    // No land-use table is read here: the raw code 7 has no row and fails the check.
    EXPECT_CODE(errc::LanduseCodeMissing, s.Config().UpdateVariableGrids(0, 0, 4, 3, 2001, 60));
    ExpectLogged(s.Captured(), "is not present in the land use table");
}

// A grid of a physical quantity read anew keeps its range: a dated albedo grid with 1.5 in one
// cell ends the step's update with code 1524 naming the dated file, the cell and the range; a
// variable grid is checked where it is read at set-up.
TEST(PeriodicGrids, AGridReadAnewIsCheckedAgainstItsRange)
{
    StageSetup s("@/albedo.asc albedo fillcode = 0 readcode = 1 periodicity = 1 D 1\n", 1, "0\n",
                 [](const TempDir& d)
                 {
                     WriteFile(d.File("albedo.asc"), GridText([](int, int) { return 0.2; }));
                     WriteFile(d.File("albedo.asc_2001030400"),
                               GridText([](int r, int c) { return r == 2 && c == 1 ? 1.5 : 0.2; }));
                 });
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    EXPECT_CODE(errc::ParameterRange, s.Config().UpdateVariableGrids(0, 0, 4, 3, 2001, 60));
    ExpectLogged(s.Captured(), "albedo.asc_2001030400), row 2, column 1 (its basin cells hold "
                               "0.2 to 1.5): albedo = 1.5 is outside its range [0, 1] (fraction)");
}

TEST(VariableGrids, AVariableGridIsCheckedAgainstItsRange)
{
    if (transport::Size() > kRows)
        GTEST_SKIP() << "more processes than rows";
    EXPECT_CODE(errc::ParameterRange,
                StageSetup s("", 0, "1\n@/k.asc kolmation 0 0\n0\n1\n",
                             [](const TempDir& d) {
                                 WriteFile(d.File("k.asc"), GridText([](int, int) { return 2; }));
                             }));
}

TEST(GridOutput, StandardAndVariableGridsAreWrittenAsTheirCodesSay)
{
    StageSetup s("@/a.asc a fillcode = 0 readcode = 0 defaultValue = 3 writecode = 1 "
                 "outname = @/a_out.asc\n"
                 "@/b.asc b fillcode = 0 readcode = 0 defaultValue = 4 writecode = 1\n",
                 2, "1\n@/v.asc v 0 6\n1\n0\n");
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    s.Config().OutputStandardGrids(0, 1, 4, 3, 2001);
    s.Config().OutputVariableGrids(0, 1, 4, 3, 2001);
    if (transport::Rank() == 0)
    {
        for (const auto& [file, value] :
             {std::pair<const char*, double>{"a_out.asc", 3}, {"b.asc", 4}, {"v.asc", 6}})
        {
            const TextGrid g = ReadTextGrid(s.Dir().File(file));
            ASSERT_EQ(g.nrows, kRows) << file;
            EXPECT_EQ(g.At(2, 2), value) << file;
            EXPECT_EQ(g.At(1, 4), kNodata) << file;
        }
    }
}

// A standard grid with a statistic file and statistic code 1001 (total mean, one line per
// step) writes one line per step after its three header lines.
TEST(GridStatistics, OneLinePerStep)
{
    StageSetup s("@/a.asc a fillcode = 0 readcode = 0 defaultValue = 3 statfile = @/a.stat "
                 "statcode = 1001\n",
                 1, "0\n");
    if (!s.Fits())
        GTEST_SKIP() << "more processes than rows";
    GridConfig& config = s.Config();
    config.CreateGridStatistics();
    for (int hour = 1; hour <= 4; ++hour)
    {
        config.ResetGridStatistics();
        config.AddGridStatistics();
        config.ReduceGridStatistics(0, hour, 4, 3, 2001);
    }
    config.WriteGridStatistics();
    if (transport::Rank() == 0)
    {
        const std::string text = ReadFile(s.Dir().File("a.stat"));
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        ASSERT_EQ(lines.size(), 3u + 4u) << text;
        EXPECT_NE(lines[1].find("a_submodel:"), std::string::npos) << lines[1];
        EXPECT_NE(lines[1].find("(default)"), std::string::npos) << lines[1];
        // Every cell holds 3: the mean over the 18 valid cells (each counted once) is 3.
        for (int k = 3; k < 7; ++k)
            EXPECT_NE(lines[static_cast<std::size_t>(k)].find("3.00000"), std::string::npos)
                << lines[static_cast<std::size_t>(k)];
    }
}
