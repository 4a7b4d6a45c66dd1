#include "config/defltuzr.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/config/basin_fixture.h"
#include "tests/config/grid_fixture.h"

#include <functional>
#include <map>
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

// A basin whose control file gets the extra standard grids (lines after the five of the basin,
// files written by write) and the "[SpinUp]" section spin.
std::unique_ptr<BasinFixture> SpinUpBasin(const std::vector<std::string>& extraGrids,
                                          const std::string& spin,
                                          const std::function<void(const TempDir&)>& write)
{
    return std::make_unique<BasinFixture>(
        [&](std::string& text)
        {
            std::string lines;
            for (const std::string& g : extraGrids)
                lines += g + "\n";
            Replace(text, "[standard_grids]\n5\n",
                    "[standard_grids]\n" + std::to_string(5 + extraGrids.size()) + "\n" + lines);
            // The basin's own section gives way to spin.
            text = text.substr(0, text.find("[SpinUp]")) + spin;
        },
        write);
}

// A basin-sized text grid with value(r, c) (the basin's two missing corners kept missing).
std::string BasinGrid(const std::function<double(int, int)>& value)
{
    std::string text = "ncols 10\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                       "NODATA_value -9999\n";
    for (int r = 1; r <= 6; ++r)
    {
        for (int c = 1; c <= 10; ++c)
        {
            const bool hole = (r == 1 && c == 1) || (r == 6 && c == 10);
            text += std::to_string(hole ? -9999.0 : value(r, c)) + (c < 10 ? " " : "\n");
        }
    }
    return text;
}

// The HRUs of this process against the keys the cells should get (empty: unclassified): own
// cells in row order number their keys by first appearance, the first cell of a key is its
// master cell (its number in the master grid, nodata at the unit's other cells), and the list
// holds record 0 and one record per key with its master cell.
void ExpectUnits(BasinFixture& b, const std::vector<HruRecord>& list,
                 const std::function<std::string(int, int)>& key)
{
    Grid hru = b.Rows("HydrologicResponseUnits");
    Grid master = b.Rows("MasterHydrologicResponseUnits");
    ASSERT_TRUE(hru && master);
    std::map<std::string, std::size_t> numbers;
    std::vector<HruRecord> want = {HruRecord{}};
    b.ForOwnCells(
        [&](int r, int c)
        {
            const std::string k = key(r, c);
            if (k.empty())
            {
                EXPECT_EQ(hru[r][c], kNodata) << r << "," << c;
                EXPECT_EQ(master[r][c], kNodata) << r << "," << c;
                return;
            }
            const bool isNew = !numbers.count(k);
            if (isNew)
            {
                numbers[k] = want.size();
                want.push_back(HruRecord{want.size(), k, r, c});
            }
            EXPECT_EQ(hru[r][c], static_cast<double>(numbers[k])) << r << "," << c;
            EXPECT_EQ(master[r][c], isNew ? static_cast<double>(numbers[k]) : kNodata)
                << r << "," << c;
        });
    ASSERT_EQ(list.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        EXPECT_EQ(list[i].number, want[i].number) << i;
        EXPECT_EQ(list[i].key, want[i].key) << i;
        EXPECT_EQ(list[i].row, want[i].row) << i;
        EXPECT_EQ(list[i].column, want[i].column) << i;
    }
}

struct SpinUpResult
{
    int spinUp = -1, preSpinUp = -1, repeat = -1;
    std::vector<HruRecord>* list = nullptr;
};

SpinUpResult RunSpinUp(BasinFixture& b)
{
    SpinUpResult s;
    b.Config().ReadSpinUp(s.spinUp, s.preSpinUp, s.repeat, s.list);
    return s;
}
} // namespace

// Classes from two grids: the soil types with width 1 and the elevation (505..650 m) with width
// 100 on its square root give one unit per soil type; the gathered grids are written by the
// first process.
TEST(SpinUp, ReferenceBasinUnitsFromSoilAndElevation)
{
    // The basin's own "[SpinUp]" section.
    const std::string control = ReadFile(BasinFixture::Source("control.txt"));
    auto b = SpinUpBasin({}, control.substr(control.find("[SpinUp]")), nullptr);
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    const int gridsBefore = b->Config().GridCount();
    const SpinUpResult s = RunSpinUp(*b);
    EXPECT_EQ(s.spinUp, 1);
    EXPECT_EQ(s.preSpinUp, 0);
    EXPECT_EQ(s.repeat, 3);
    EXPECT_EQ(b->Config().GridCount(), gridsBefore + 2);
    ASSERT_NE(s.list, nullptr);
    ExpectUnits(*b, *s.list, [](int r, int) { return r <= 3 ? "0002'0000'" : "0001'0000'"; });

    // The grid writer writes on the first process only: its own part is the one that appears.
    if (transport::Rank() == 0)
    {
        EXPECT_FALSE(ReadFile(b->Dir().File("out/All_HydrologicResponseUnits_000")).empty());
    }
    if (transport::Rank() == 0 && transport::Size() == 1)
    {
        const TextGrid all = ReadTextGrid(b->Dir().File("out/All_HydrologicResponseUnits"));
        const TextGrid master = ReadTextGrid(b->Dir().File("out/Master_HydrologicResponseUnits"));
        EXPECT_EQ(all.At(1, 2), 1);
        EXPECT_EQ(all.At(6, 9), 2);
        EXPECT_EQ(all.At(1, 1), kNodata);
        EXPECT_EQ(master.At(1, 2), 1);
        EXPECT_EQ(master.At(4, 1), 2);
        EXPECT_EQ(master.At(4, 2), kNodata);
    }
}

// The keys of the hand examples: 3 (width 1) and 1234 (square root 35.1, width 100) give
// 0003'0000'; a negative value uses the square root of its absolute value; a missing second
// value leaves the key of the first grid alone; 40000 gives class 2.
TEST(SpinUp, ClassKeysFollowWidthsMethodsAndMissingValues)
{
    const auto second = [](int r, int) -> double {
        return r == 1 ? 1234 : r == 2 ? -1234 : r == 3 ? kNodata : 40000;
    };
    auto b = SpinUpBasin({"$dir//a.asc cls_a fillcode = 0 readcode = 1",
                          "$dir//b.asc cls_b fillcode = 0 readcode = 1"},
                         "[SpinUp]\n1\n0\n2\n2\ncls_a 1 lin\ncls_b 100 sqrt\n",
                         [&](const TempDir& d)
                         {
                             WriteFile(d.File("a.asc"), BasinGrid([](int, int) { return 3; }));
                             WriteFile(d.File("b.asc"), BasinGrid(second));
                         });
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    const SpinUpResult s = RunSpinUp(*b);
    EXPECT_EQ(s.repeat, 2); // the two values on two lines
    ASSERT_NE(s.list, nullptr);
    ExpectUnits(*b, *s.list,
                [](int r, int) { return r <= 2   ? "0003'0000'"
                                        : r == 3 ? "0003'"
                                                 : "0003'0002'"; });
}

// Without class grids the control file's HRU values 17 (west) and 5 (east) are renumbered by
// first appearance; the grid keeps its own entry and file. A valid cell without a value is a
// unit of its own (its own master cell), never lumped with the other cells without a value.
TEST(SpinUp, UnitsFromAGridOfTheControlFileAreRenumbered)
{
    auto missing = [](int r, int c) { return (r == 2 && c == 3) || (r == 4 && c == 8); };
    auto b = SpinUpBasin({"$dir//hru.asc HydrologicResponseUnits fillcode = 0 readcode = 1"},
                         "[SpinUp]\n1\n0 1\n0\n",
                         [&](const TempDir& d)
                         {
                             WriteFile(d.File("hru.asc"),
                                       BasinGrid(
                                           [&](int r, int c) {
                                               return missing(r, c) ? kNodata : c <= 5 ? 17 : 5;
                                           }));
                         });
    b->RunAll();
    ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
    const SpinUpResult s = RunSpinUp(*b);
    ASSERT_NE(s.list, nullptr);
    ExpectUnits(*b, *s.list,
                [&](int r, int c) -> std::string
                {
                    if (missing(r, c))
                        return "nodata@" + std::to_string(r) + "," + std::to_string(c);
                    return c <= 5 ? "17" : "5";
                });
    if (transport::Rank() == 0 && transport::Size() == 1)
    {
        const TextGrid all = ReadTextGrid(b->Dir().File("hru.asc"));
        EXPECT_EQ(all.At(1, 2), 1);
        EXPECT_EQ(all.At(1, 6), 2);
    }
}

// Spin-up off or missing: zeros, a list of record 0 alone and no grids. Bad sections fail with
// their codes on every process alike.
TEST(SpinUp, OffMissingAndBadSections)
{
    struct Case
    {
        const char* name;
        std::string section;
        int code; // 0: no failure, spin-up off
        const char* logged;
    };
    const Case cases[] = {
        {"missing", "", 0, ""},
        {"off", "[SpinUp]\n0\n", 0, ""},
        {"switch unreadable", "[SpinUp]\non\n", errc::ControlFileEntry, "SpinUp-switch not found"},
        {"width 0", "[SpinUp]\n1\n0 1\n1\nsoil_types 0 lin\n", errc::HruClassTooLarge,
         "class width 0"},
        {"class above 9999", "[SpinUp]\n1\n0 1\n1\nelevation_model 0.01 lin\n",
         errc::HruClassTooLarge, "Only 10'000 Classes are allowed for each grid."},
        {"no HRU grid", "[SpinUp]\n1\n0 1\n0\n", errc::HruGridMissing,
         "standard grid with identifier HydrologicResponseUnits not found"},
        {"repeat count missing", "[SpinUp]\n1\n0\n", errc::ControlFileEntry, "repeatCnt"},
        {"class grid line short", "[SpinUp]\n1\n0 1\n1\nsoil_types\n", errc::ControlFileEntry,
         "error reading HRU defintions"},
        {"class grid unknown", "[SpinUp]\n1\n0 1\n1\nnothing 1 lin\n", errc::RequiredGridMissing,
         "[SpinUp], line 73 \"nothing 1 lin\": the class grid nothing is no grid of the model: "
         "give the identifier of a grid of [standard_grids] or of a meteorological input's "
         "result grid"},
        {"class grid named like the land-use grids", "[SpinUp]\n1\n0 1\n1\nlanduse 1 lin\n",
         errc::RequiredGridMissing,
         "\"landuse 1 lin\": the class grid landuse is no grid of the model (its grids named so: "
         "landuse1"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto b = SpinUpBasin({}, k.section, nullptr);
        b->RunAll();
        ASSERT_EQ(b->Config().Stage(), defaultini::kLastStage);
        SpinUpResult s;
        int code = 0;
        try
        {
            b->Config().ReadSpinUp(s.spinUp, s.preSpinUp, s.repeat, s.list);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, k.code);
        if (k.code == 0)
        {
            EXPECT_EQ(s.spinUp, 0);
            EXPECT_EQ(s.repeat, 0);
            ASSERT_NE(s.list, nullptr);
            EXPECT_EQ(s.list->size(), 1u);
            EXPECT_EQ(b->Config().FindGrid("MasterHydrologicResponseUnits", false), 0);
        }
        ExpectLogged(b->Captured(), k.logged);
    }
}
