// The land-use code check and the land-use layer grids on hand-drawn cell partitions: the same
// expected grids from the threaded build and from 1 to 4 processes.

#include "tables/landuse_check.h"

#include "core/errors.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "tests/support/partition.h"
#include "tests/tables/landuse_fixture.h"

#include <functional>
#include <memory>

namespace
{
constexpr double kNodata = -9999;
constexpr double kUntouched = -1; // cells of other processes that the read does not give

// '.' outside the zone grid, digits the owner process; row 3 has a nodata run between valid
// runs, rows 3 and 4 are split between processes. One process owns every valid cell of the
// two-process layout.
const std::vector<std::string> kTwo = {"..111.", "......", "11.111", "110000", ".0000."};
const std::vector<std::string> kThree = {"..222.", "......", "22.111", "111000", ".0000."};
const std::vector<std::string> kFour = {"..333.", "......", "33.222", "221100", ".0000."};

std::vector<std::string> LayoutForThisRun()
{
    switch (transport::Size())
    {
    case 1:
    {
        std::vector<std::string> rows = kTwo;
        for (std::string& row : rows)
            for (char& ch : row)
                if (ch != '.')
                    ch = '0';
        return rows;
    }
    case 2:
        return kTwo;
    case 3:
        return kThree;
    case 4:
        return kFour;
    default:
        return {};
    }
}

using CellValue = std::function<double(int, int)>;

// A one-line land-use row with the given code.
std::string Row(int code)
{
    return std::to_string(code) + " use 0.2 40 50 60 70 80 90 100 110 120 130 140 150 110 170 250 "
                                  "280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 1 2 3 4 0.5 12\n";
}
std::string LanduseText(const std::vector<int>& codes)
{
    std::string text = "[landuse_table]\n" + std::to_string(codes.size()) + "\n";
    for (int c : codes)
        text += Row(c);
    return text;
}

// One run of the check: a model object with a pool, the zone grid in entry 1 (valid cells 1),
// the hand partition and the grid "landuse" as the configuration holds it before the check
// (whole on the first process; elsewhere the own cells and the halo as read, untouched cells
// beyond).
class Scene
{
  public:
    Scene(CapturedLog& log, const CellValue& codes)
        : log_(log), pool_(std::make_unique<GridPool>()),
          object_(&log.Log(), "control.txt", false, false, false, "", "", nullptr, nullptr, nullptr,
                  0, nullptr),
          layout_(LayoutForThisRun())
    {
        object_.SetName("landuse_check");
        object_.SetPool(pool_.get());
        const int nrows = static_cast<int>(layout_.size());
        const int ncols = static_cast<int>(layout_[0].size());
        zone_ = object_.matrix(1, nrows, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                zone_[r][c] = Valid(r, c) ? 1 : kNodata;
        object_.RegisterGrid(pool_->FirstFreeEntry(), "zones.asc", zone_, nullptr, 1, "zones", 0, 1,
                             nrows);
        partition_ = std::make_unique<HandPartition>(object_, layout_, kNodata);
        landuse_ = object_.matrix(partition_->HeldFirst(), partition_->HeldLast(), ncols, nrows);
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= ncols; ++c)
                landuse_[r][c] = Read(r, c) ? codes(r, c) : kUntouched;
        position_ = pool_->FirstFreeEntry();
        object_.RegisterGrid(position_, "landuse.asc", landuse_, nullptr, 1, "landuse", 0,
                             partition_->HeldFirst(), partition_->HeldLast());
        layers_ = std::make_unique<LanduseLayerGrids>(object_);
    }
    ~Scene()
    {
        layers_.reset();
        partition_.reset();
        object_.FreeMatrix(landuse_, 0, 0, 0);
        object_.FreeMatrix(zone_, 0, 0, 0);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Whether the read gives this process cell (r, c): every cell on the first process, the own
    // cells and the halo elsewhere.
    bool Read(int r, int c) const
    {
        const int me = transport::Rank();
        return me == 0 || partition_->Owner(r, c) == me || partition_->InHalo(r, c);
    }
    bool Valid(int r, int c) const
    {
        return layout_[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] != '.';
    }
    void Check(const std::vector<LanduseEntry>& landuse,
               std::vector<MultilayerLanduseEntry>& multilayer)
    {
        CheckLanduseGrid(object_, log_.Log(), position_, landuse, multilayer);
    }
    void MakeLayers(const std::vector<MultilayerLanduseEntry>& multilayer)
    {
        MakeLanduseLayerGrids(object_, log_.Log(), position_, multilayer, *layers_);
    }
    const LanduseLayerGrids& Layers() const { return *layers_; }
    int Find(const std::string& id) { return object_.FindGrid(id, false); }

    // Every held cell: the expected value on cells this process owns or receives in its halo,
    // otherwise elsewhere; with wholeOnFirst the first process holds all rows, all replaced.
    void ExpectGrid(Grid g, const CellValue& expected, double otherwise, bool wholeOnFirst) const
    {
        const int me = transport::Rank();
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= partition_->Columns(); ++c)
            {
                // Halo strips may span cells outside the zone grid, which then take whatever
                // the neighbour holds there; with several processes only the first process's
                // own replacement of such cells is defined, and only outside the strips.
                if (wholeOnFirst && !Valid(r, c) && transport::Size() > 1)
                    continue;
                const bool known = (wholeOnFirst && me == 0) || partition_->Owner(r, c) == me ||
                                   partition_->InHalo(r, c);
                EXPECT_EQ(g[r][c], known ? expected(r, c) : otherwise)
                    << "process " << me << " cell " << r << "," << c;
            }
    }
    Grid Landuse() const { return landuse_; }

  private:
    CapturedLog& log_;
    std::unique_ptr<GridPool> pool_;
    modelobject object_;
    std::vector<std::string> layout_;
    std::unique_ptr<HandPartition> partition_;
    std::unique_ptr<LanduseLayerGrids> layers_;
    Grid zone_ = nullptr;
    Grid landuse_ = nullptr;
    int position_ = 0;
};

TEST(LanduseCheck, CodesReplacedByTablePositions)
{
    struct Case
    {
        const char* name;
        std::vector<int> table;    // land-use codes in table order
        std::vector<int> cellCode; // codes of valid cells, by (row + column) mod size
        std::vector<std::string> lines;
        std::vector<std::pair<int, int>> replaced; // code -> position
    };
    const Case cases[] = {
        {"codes 20, 10, 3",
         {20, 10, 3},
         {20, 10, 3},
         {"20 replaced by 1 ...\n", "10 replaced by 2 ...\n"},
         {{20, 1}, {10, 2}}},
        // Matches are taken from the grid as it was, so the values swap.
        {"codes 2 and 1 swap",
         {2, 1},
         {1, 2},
         {"2 replaced by 1 ...\n", "1 replaced by 2 ...\n"},
         {{2, 1}, {1, 2}}},
        {"codes in table order", {1, 2, 3}, {3, 1, 2}, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const std::vector<LanduseEntry> table = ReadLanduseText(log.Log(), LanduseText(c.table));
        std::vector<MultilayerLanduseEntry> noMultilayer;
        const std::vector<std::string> layout = LayoutForThisRun();
        if (layout.empty())
            GTEST_SKIP() << "no layout for this many processes";
        // Cells outside the zone grid: unknown code 99 (passes, stays) or a known code (replaced).
        const CellValue original = [&](int r, int col) -> double
        {
            if (layout[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(col - 1)] == '.')
                return col % 2 ? 99 : c.cellCode[0];
            return c.cellCode[static_cast<std::size_t>(r + col) % c.cellCode.size()];
        };
        const CellValue after = [&](int r, int col) -> double
        {
            const double v = original(r, col);
            for (const auto& [code, position] : c.replaced)
                if (v == code)
                    return position;
            return v;
        };
        Scene scene(log, original);
        scene.Check(table, noMultilayer);
        scene.ExpectGrid(scene.Landuse(), after, kUntouched, true);
        ExpectLogged(log, "1.: checking codes in land use grid\n");
        ExpectLogged(log, "2.:replacing codes in land use grid landuse.asc\n");
        for (const std::string& line : c.lines)
            ExpectLogged(log, line);
        if (transport::Rank() == 0 && c.lines.empty())
        {
            EXPECT_EQ(log.Console().find("replaced by"), std::string::npos);
        }

        // One layer: "landuse" itself, renamed.
        scene.MakeLayers(noMultilayer);
        EXPECT_EQ(scene.Layers().LayerCount(), 1);
        EXPECT_EQ(scene.Layers().Layer(1), scene.Landuse());
        EXPECT_EQ(scene.Find("landuse"), 0);
        EXPECT_EQ(scene.Find("landuse1"), scene.Layers().Position(1));
    }
}

TEST(LanduseCheck, MultilayerCodesAndLayerGrids)
{
    const std::vector<std::string> layout = LayoutForThisRun();
    if (layout.empty())
        GTEST_SKIP() << "no layout for this many processes";
    CapturedLog log;
    // Multi-layer codes 7 (layers 20, 10) and 5 (layers 10, empty); land uses 20, 10, 3.
    const std::vector<LanduseEntry> landuse = ReadLanduseText(log.Log(), LanduseText({20, 10, 3}));
    std::vector<MultilayerLanduseEntry> multilayer = ReadMultilayerText(log.Log(), kLanduseFixture);
    const CellValue original = [&](int r, int c) -> double
    {
        if (layout[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] == '.')
            return 99;
        return (r + c) % 2 ? 7 : 5;
    };
    const CellValue position = [&](int r, int c) -> double
    {
        const double v = original(r, c);
        return v == 7 ? 1 : v == 5 ? 2 : v;
    };
    Scene scene(log, original);
    scene.Check(landuse, multilayer);
    scene.ExpectGrid(scene.Landuse(), position, kUntouched, true);
    ExpectLogged(log, "7 replaced by 1 ...\n");
    ExpectLogged(log, "5 replaced by 2 ...\n");
    ExpectLogged(log, "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 20 to "
                      "1\n");
    ExpectLogged(log, "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 10 to "
                      "2\n");
    ExpectLogged(log, "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 10 to "
                      "2\n");
    EXPECT_EQ(multilayer[1].Landuse_Layers, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(multilayer[2].Landuse_Layers, (std::vector<int>{2, 2, -9999}));
    EXPECT_EQ(multilayer[2].LayerCodesAsRead, (std::vector<int>{2, 10, -9999}));

    scene.MakeLayers(multilayer);
    ASSERT_EQ(scene.Layers().LayerCount(), 2);
    EXPECT_EQ(scene.Find("landuse"), scene.Layers().Position(0));
    // Layer grids hold land-use positions on valid cells of this process and its halo, nodata
    // elsewhere.
    const CellValue layer1 = [&](int r, int c) -> double
    { return scene.Valid(r, c) ? (position(r, c) == 1 ? 1 : 2) : kNodata; };
    const CellValue layer2 = [&](int r, int c) -> double
    { return scene.Valid(r, c) ? (position(r, c) == 1 ? 2 : kNodata) : kNodata; };
    for (int k : {1, 2})
    {
        SCOPED_TRACE("layer " + std::to_string(k));
        const int at = scene.Find("landuse" + std::to_string(k));
        ASSERT_GT(at, 0);
        EXPECT_EQ(at, scene.Layers().Position(k));
        scene.ExpectGrid(scene.Layers().Layer(k), k == 1 ? layer1 : layer2, kNodata, false);
    }
}

TEST(LanduseCheck, Failures)
{
    const std::vector<std::string> layout = LayoutForThisRun();
    if (layout.empty())
        GTEST_SKIP() << "no layout for this many processes";
    const std::string rule =
        "-----------------------------------------------------------------------";
    const std::string multilayerText = "[multilayer_landuse]\n1\n7 a Landuse_Layers = 20 10; }\n";
    struct Case
    {
        const char* name;
        std::string multilayer; // empty: no multi-layer table
        double cellValue;       // at row 3, column 1 (valid), every other valid cell 7 or 20
        int code;
        std::string logged;
        // At row 5, column 2 (the first process's cell in every layout), 0: as the others.
        double laterValue = 0;
    };
    const Case cases[] = {
        {"unknown code", "", 99, errc::LanduseCodeMissing,
         "\n" + rule +
             "\nland use 99 in grid landuse.asc (landuse)\nis not present in the land "
             "use table in the control file \n" +
             rule + "\n\n"},
        {"code that is no whole number", "", 3.7, errc::LanduseCodeMissing,
         "\n" + rule +
             "\nland use 3.7 in grid landuse.asc (landuse) at row 3, column 1\nis not a "
             "whole number: land-use codes are integers \n" +
             rule + "\n\n"},
        // Row 3 comes first whichever process holds it.
        {"code that is no whole number before an unknown one", "", 3.7, errc::LanduseCodeMissing,
         "\n" + rule +
             "\nland use 3.7 in grid landuse.asc (landuse) at row 3, column 1\nis not a "
             "whole number: land-use codes are integers \n" +
             rule + "\n\n",
         98},
        {"unknown multi-layer code", multilayerText, 99, errc::MultilayerCodeMissing,
         "\n" + rule +
             "\nland use 99 in grid landuse.asc (landuse)\nis not present in the "
             "multilayer-landuse-table in the control file \n" +
             rule + "\n\n"},
        {"layer code missing from the land-use table",
         "[multilayer_landuse]\n1\n7 a Landuse_Layers = 20 40; }\n", 7, errc::MultilayerLayerCode,
         "\n" + rule +
             "\nError: not all layer codes from landuse 7 from MultiLayer_Landuse-Table\n"
             "are present in the landuse-table in the control file: Here, code 40 is "
             "missing.\n" +
             rule + "\n\n"},
        {"empty first layer", "[multilayer_landuse]\n1\n7 a Landuse_Layers = -9999 20; }\n", 7,
         errc::MultilayerLayerCode,
         "\n\n" + rule +
             "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be "
             "a valid entry (not 9999 or larger):\nHere, line 1 contains -9999 as "
             "first layer code.\n" +
             rule + "\n\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const std::vector<LanduseEntry> landuse = ReadLanduseText(log.Log(), LanduseText({20, 10}));
        std::vector<MultilayerLanduseEntry> multilayer;
        if (!c.multilayer.empty())
            multilayer = ReadMultilayerText(log.Log(), c.multilayer);
        const double fill = multilayer.empty() ? 20 : 7;
        Scene scene(log,
                    [&](int r, int col)
                    {
                        if (r == 5 && col == 2 && c.laterValue != 0)
                            return c.laterValue;
                        return r == 3 && col == 1 ? c.cellValue : fill;
                    });
        EXPECT_CODE(c.code, scene.Check(landuse, multilayer));
        ExpectLogged(log, c.logged);
    }
}

TEST(LanduseCheck, WithoutLanduseGridNothingHappens)
{
    CapturedLog log;
    modelobject object(&log.Log(), "control.txt", false, false, false, "", "", nullptr, nullptr,
                       nullptr, 0, nullptr);
    GridPool pool;
    object.SetPool(&pool);
    std::vector<LanduseEntry> landuse(1);
    std::vector<MultilayerLanduseEntry> multilayer;
    CheckLanduseGrid(object, log.Log(), 0, landuse, multilayer);
    LanduseLayerGrids layers(object);
    MakeLanduseLayerGrids(object, log.Log(), 0, multilayer, layers);
    EXPECT_EQ(layers.LayerCount(), 0);
    EXPECT_EQ(log.Console(), "");
}
} // namespace
