#include "config/defltuzr.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/config/basin_fixture.h"
#include "tests/config/grid_fixture.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// The step messages of the console in their order: the lines that are one of the step texts.
std::vector<std::string> StepMessages(CapturedLog& c)
{
    static const std::vector<std::string> kSteps = {"generateMultiLayerParameterGrids...",
                                                    "check_irrig_Codes",
                                                    "check_SOIL_Codes...",
                                                    "make_Slope_and_Aspect...",
                                                    "check_ice_firn_grid...",
                                                    "MakeRegionWeightGrids...",
                                                    "GetCouplingParameters...",
                                                    "...ok"};
    std::vector<std::string> found;
    std::istringstream in(PlainConsole(c));
    std::string line;
    while (std::getline(in, line))
    {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        for (const std::string& s : kSteps)
            if (line == s)
                found.push_back(line);
    }
    return found;
}

// The names of the files in folder whose name holds ".intern.".
std::vector<std::string> InternFiles(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).find(".intern.") != std::string::npos)
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A text grid with the values a and b swapped (the six header lines kept).
std::string SwapCodes(const std::string& grid, const std::string& a, const std::string& b)
{
    std::istringstream in(grid);
    std::string line, out;
    for (int n = 0; std::getline(in, line); ++n)
    {
        if (n < 6)
        {
            out += line + "\n";
            continue;
        }
        std::istringstream words(line);
        std::string w, row;
        while (words >> w)
            row += (row.empty() ? "" : " ") + (w == a ? b : w == b ? a : w);
        out += row + "\n";
    }
    return out;
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t p = text.find(from);
    ASSERT_NE(p, std::string::npos) << from;
    text.replace(p, from.size(), to);
}
// Runs every stage of the fixture and returns the code it failed with (0 when it ran through).
int RunAllCode(BasinFixture& b)
{
    try
    {
        b.RunAll();
    }
    catch (int thrown)
    {
        return thrown;
    }
    return 0;
}

} // namespace

// The whole control file initialises: every stage in order, the step messages in order, the
// code grids hold table positions, the land-use layer and parameter grids exist, and the derived
// ".intern." files equal the reference files at every process count.
TEST(StagedInitialisation, ReferenceBasinInitialisesCompletely)
{
    BasinFixture b;
    EXPECT_EQ(b.RunAll(), defaultini::kLastStage + 1);
    EXPECT_EQ(b.Config().Stage(), defaultini::kLastStage);
    bool done = false;
    EXPECT_EQ(b.Step(done), defaultini::kLastStage); // stays at the last stage
    EXPECT_TRUE(done);

    if (transport::Rank() == 0)
    {
        const std::vector<std::string> want = {"generateMultiLayerParameterGrids...",
                                               "...ok",
                                               "check_irrig_Codes",
                                               "...ok",
                                               "check_SOIL_Codes...",
                                               "...ok",
                                               "make_Slope_and_Aspect...",
                                               "...ok",
                                               "check_ice_firn_grid...",
                                               "...ok",
                                               "MakeRegionWeightGrids...",
                                               "...ok",
                                               "GetCouplingParameters...",
                                               "...ok"};
        EXPECT_EQ(StepMessages(b.Captured()), want) << PlainConsole(b.Captured());
    }

    // Codes became table positions: land use 10 -> 1, 20 -> 2; soil 5 -> 1, 7 -> 2; irrigation
    // 13 -> 1, 0 stays 0. One land-use layer: "landuse" is now "landuse1".
    EXPECT_EQ(b.Config().FindGrid("landuse", false), 0);
    Grid landuse = b.Rows("landuse1");
    Grid soil = b.Rows("soil_types");
    Grid irrigation = b.Rows("irrigation_codes");
    ASSERT_TRUE(landuse && soil && irrigation);
    b.ForOwnCells(
        [&](int r, int c)
        {
            EXPECT_EQ(landuse[r][c], c <= 3 ? 1 : 2) << r << "," << c;
            EXPECT_EQ(soil[r][c], r <= 3 ? 2 : 1) << r << "," << c;
            EXPECT_EQ(irrigation[r][c], c >= 8 ? 1 : 0) << r << "," << c;
        });
    EXPECT_EQ(b.Config().LanduseLayers().LayerCount(), 1);
    EXPECT_TRUE(b.Config().ParameterGrids().IsSetUp());
    EXPECT_GT(b.Config().FindGrid("leaf_area_index1", false), 0);
    EXPECT_GT(b.Config().FindGrid("slope_angle", false), 0);

    ConfigurationSettings out;
    b.Config().HandOutSettings(out);
    ASSERT_NE(out.landuseTable, nullptr);
    EXPECT_EQ(out.landuseTable[0].GetCode(), 2);
    ASSERT_NE(out.soilTable, nullptr);
    EXPECT_EQ(out.soilTable[0].Code, 2);
    ASSERT_NE(out.irrigationTable, nullptr);
    EXPECT_EQ(out.irrigationTable[1].code, 13);
    EXPECT_EQ(out.multilayerTable, nullptr);
    EXPECT_EQ(out.zoneCount, 2);
    EXPECT_EQ(out.regionCount, 2);
    EXPECT_FALSE(b.Config().IsCoupled());

    if (transport::Rank() == 0)
    {
        // The weights of region 1 near the border (column 5 | 6), transition distance 4 cells.
        const TextGrid w1 = ReadTextGrid(b.Dir().File("regions.intern.w1"));
        const double row3[] = {1, 1, 0.875, 0.75, 0.625, 0.625, 0.75, 0.875, 1, 1};
        for (int c = 1; c <= 10; ++c)
            EXPECT_DOUBLE_EQ(w1.At(3, c), row3[c - 1]) << "column " << c;
        // Every derived file equals its reference, whatever the number of processes.
        const std::vector<std::string> files = InternFiles(b.Dir().Path());
        EXPECT_EQ(files, InternFiles(BasinFixture::Source("golden")));
        for (const std::string& name : files)
            EXPECT_EQ(ReadFile(b.Dir().File(name)),
                      ReadFile(BasinFixture::Source("golden/" + name)))
                << name;
    }
}

// Once every sub-model is set up, process 0 holds of the configuration's grids only its band
// widened by one row on each side, as every other process does, with the values they held. Kept
// whole on process 0: the zone grid, the elevation model (read over all rows there during the
// run; the basin has no other such grid) and the partition's owner and run-list grids.
// "RelCellArea" is cut too: the pool holds its weights over every row as runs.
TEST(StagedInitialisation, FirstProcessHoldsOnlyItsBandOnceTheSetUpIsDone)
{
    BasinFixture b;
    b.RunAll();
    const ModelDomain& d = b.Config().Domain();
    struct Held
    {
        int position;
        std::string identifier;
        std::vector<std::vector<double>> rows; // 1..nrows; empty: not held
    };
    std::vector<Held> before;
    for (int p = 1; p <= GridPool::kLastEntry && b.Pool()[p].fileName; ++p)
    {
        const GridPoolEntry& e = b.Pool()[p];
        if (!e.grid)
            continue;
        Held h{p, e.identifier.value_or(""), {}};
        h.rows.resize(static_cast<std::size_t>(d.nrows) + 1);
        for (int r = 1; r <= d.nrows; ++r)
            if (e.grid[r])
                h.rows[static_cast<std::size_t>(r)].assign(e.grid[r], e.grid[r] + d.ncols + 1);
        before.push_back(h);
    }
    ASSERT_GT(before.size(), 10u);

    b.Config().HoldBandOnly();
    const int first = std::max(1, d.firstRow - 1);
    const int last = std::min(d.nrows, d.lastRow + 1);
    int shrunk = 0;
    for (const Held& h : before)
    {
        SCOPED_TRACE(h.identifier);
        const GridPoolEntry& e = b.Pool()[h.position];
        const bool whole =
            transport::Rank() == 0 &&
            (h.position <= 2 || h.identifier == "MPIRegions" || h.identifier == "MPIHelper");
        for (int r = 1; r <= d.nrows; ++r)
        {
            const bool held = e.grid[r] != nullptr;
            if (whole)
            {
                EXPECT_TRUE(held) << "row " << r;
            }
            else if (r < first || r > last)
            {
                EXPECT_FALSE(held) << "row " << r;
            }
            if (held)
            {
                EXPECT_EQ(std::vector<double>(e.grid[r], e.grid[r] + d.ncols + 1),
                          h.rows[static_cast<std::size_t>(r)])
                    << "row " << r;
            }
        }
        if (!whole)
        {
            EXPECT_GE(e.firstRow, first);
            EXPECT_LE(e.lastRow, last);
        }
        bool gaveUp = false;
        for (int r = 1; r <= d.nrows; ++r)
            gaveUp = gaveUp || (!h.rows[static_cast<std::size_t>(r)].empty() && !e.grid[r]);
        shrunk += gaveUp ? 1 : 0;
    }
    // With several processes process 0 gave up rows of the grids read or derived here.
    if (transport::Rank() == 0 && transport::Size() > 1 && (first > 1 || last < d.nrows))
    {
        EXPECT_GE(shrunk, 5);
    }
    // The runs of "RelCellArea" give back every weight it held, on process 0 of several.
    const CellWeightRuns* runs = b.Pool().CellAreaRuns();
    ASSERT_EQ(runs != nullptr, transport::Rank() == 0 && transport::Size() > 1);
    if (runs)
        for (const Held& h : before)
            if (h.identifier == "RelCellArea")
                for (int r = 1; r <= d.nrows; ++r)
                {
                    ASSERT_TRUE(runs->HoldsRow(r));
                    std::vector<double> weights(static_cast<std::size_t>(d.ncols) + 1, 0.0);
                    runs->ForEachRun(r, 1, d.ncols,
                                     [&](int from, int to, double w)
                                     { std::fill(&weights[from], &weights[to] + 1, w); });
                    EXPECT_EQ(std::vector<double>(h.rows[static_cast<std::size_t>(r)].begin() + 1,
                                                  h.rows[static_cast<std::size_t>(r)].end()),
                              std::vector<double>(weights.begin() + 1, weights.end()))
                        << "row " << r;
                }
}

// The cuts during the set-up leave whole on process 0 the grids named as still read over all rows
// there and cut the others (here "albedo" at once, "slope_angle" next); the cut at the set-up's
// end takes the last ones to the band too ("lake_codes" among them: the lakes keep what they read
// of it beyond the band). The rows held keep their values throughout; the other processes and a
// single process hold the same rows as before.
TEST(StagedInitialisation, FirstProcessKeepsTheGridsOfTheSubModelsSetUpWholeUntilItsEnd)
{
    BasinFixture b(
        [](std::string& text)
        {
            Replace(text, "[standard_grids]\n5\n",
                    "[standard_grids]\n7\n$dir//pond.asc max_ponding_storage fillcode = 0 "
                    "readcode = 0 defaultValue = 0.25\n$dir//lakes.asc lake_codes fillcode = 0 "
                    "readcode = 0 defaultValue = 7\n");
        });
    b.RunAll();
    const ModelDomain& d = b.Config().Domain();
    const int first = std::max(1, d.firstRow - 1);
    const int last = std::min(d.nrows, d.lastRow + 1);
    const bool cuts =
        transport::Rank() == 0 && transport::Size() > 1 && (first > 1 || last < d.nrows);
    const std::vector<std::string> identifiers = {"max_ponding_storage", "slope_angle", "albedo",
                                                  "lake_codes"};
    std::vector<std::vector<std::vector<double>>> before; // per grid, rows 1..nrows (empty: none)
    for (const std::string& id : identifiers)
    {
        const Grid g = b.Rows(id);
        ASSERT_NE(g, nullptr) << id;
        std::vector<std::vector<double>> rows(static_cast<std::size_t>(d.nrows) + 1);
        for (int r = 1; r <= d.nrows; ++r)
            if (g[r])
                rows[static_cast<std::size_t>(r)].assign(g[r], g[r] + d.ncols + 1);
        before.push_back(rows);
    }
    struct Cut
    {
        const char* name;
        std::vector<std::string> stillRead; // HoldBandOnlyExcept's; "end": HoldBandOnly
        std::vector<bool> whole; // per identifier: all rows held on process 0 after the cut
    };
    const Cut cutsInOrder[] = {
        {"before the surface models",
         {"slope_angle", "max_ponding_storage", "lake_codes"},
         {true, true, false, true}},
        {"before the soil and routing",
         {"max_ponding_storage", "lake_codes"},
         {true, false, false, true}},
        {"after the soil and routing", {"lake_codes"}, {false, false, false, true}},
        {"at the set-up's end", {"end"}, {false, false, false, false}},
    };
    for (const Cut& cut : cutsInOrder)
    {
        SCOPED_TRACE(cut.name);
        if (cut.stillRead == std::vector<std::string>{"end"})
            b.Config().HoldBandOnly();
        else
            b.Config().HoldBandOnlyExcept(cut.stillRead);
        for (std::size_t i = 0; i < identifiers.size(); ++i)
        {
            SCOPED_TRACE(identifiers[i]);
            const int position = b.Config().FindGrid(identifiers[i], false);
            const GridPoolEntry& e = b.Pool()[position];
            for (int r = 1; r <= d.nrows; ++r)
            {
                const std::vector<double>& held = before[i][static_cast<std::size_t>(r)];
                const bool expected =
                    cuts ? cut.whole[i] || (r >= first && r <= last) : !held.empty();
                ASSERT_EQ(e.grid[r] != nullptr, expected) << "row " << r;
                if (e.grid[r])
                {
                    EXPECT_EQ(std::vector<double>(e.grid[r], e.grid[r] + d.ncols + 1), held)
                        << "row " << r;
                }
            }
            if (cuts)
            {
                EXPECT_EQ(e.firstRow, cut.whole[i] ? 1 : first);
                EXPECT_EQ(e.lastRow, cut.whole[i] ? d.nrows : last);
            }
        }
    }
}

// Variants of the basin: coupling mode 0 is not coupled; bad codes and a coupling section that
// ends early fail at their stage with
// their code, on every process alike.
TEST(StagedInitialisation, VariantsOfTheBasinStopOrSkipAtTheirStage)
{
    struct Case
    {
        const char* name;
        std::string from, to;
        int failingStage; // -1: completes
        int code;
        const char* logged;
    };
    const Case cases[] = {
        {"coupling mode 0", "[irrigation]\n", "[ExternalCoupling]\n0 coupling mode\n[irrigation]\n",
         -1, 0, "GetCouplingParameters..."},
        {"coupled without its settings", "[irrigation]\n",
         "[ExternalCoupling]\n1 coupling mode\n[irrigation]\n", 22, errc::CouplingEntry,
         "error reading Coupling Mode"},
        {"land-use code missing", "10 grass 0.2", "11 grass 0.2", 13, errc::LanduseCodeMissing,
         "is not present in the land use table"},
        {"soil code missing", "7 sand method", "8 sand method", 16, errc::SoilCodeMissing,
         "soil type 7"},
        {"irrigation code missing", "13 suction", "14 suction", 15, errc::IrrigationCodeMissing,
         "irrigation"},
        {"soil table missing", "[soil_table]", "[soil_tables]", 4, errc::ControlFileEntry,
         "[soil_table]"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        BasinFixture b([&](std::string& text) { Replace(text, k.from, k.to); });
        bool done = false;
        int stage = 0;
        int code = 0;
        while (!done && stage < 30)
        {
            try
            {
                b.Step(done);
            }
            catch (int thrown)
            {
                code = thrown;
                break;
            }
            stage = b.Config().Stage();
        }
        if (k.failingStage < 0)
        {
            EXPECT_TRUE(done);
            EXPECT_FALSE(b.Config().IsCoupled());
        }
        else
        {
            EXPECT_EQ(code, k.code);
            EXPECT_EQ(b.Config().Stage(), k.failingStage);
        }
        ExpectLogged(b.Captured(), k.logged);
    }
}

// An elevation model of another geometry is resampled with a warning naming both geometries;
// basin cells it leaves without a value end the set-up (code 1480, on every process) before any
// method computes with -9999 m. The DEM here is cut to the basin (nodata at the two corners the
// zone grid leaves out) and moved one cell east: target cell (r, c) samples source rows r and
// r + 1 and columns c - 2 and c - 1 (clamped to 1), so the source's nodata corner (1, 1) reaches
// the basin cells (1, 2) and (1, 3), and its corner (6, 10) no basin cell.
TEST(StagedInitialisation, ElevationModelOfAnotherGeometry)
{
    struct Case
    {
        const char* name;
        std::string xllcorner;
        int code; // 0: the set-up completes
        std::string logged;
    };
    const Case cases[] = {
        // Its two nodata cells and the five basin cells of column 1, which it does not cover
        // (they used to take the values of its west edge).
        {"moved one cell east", "1100", errc::ElevationNodata,
         "dem.asc holds no value for 7 cells of the zone grid "},
        {"moved one cell east, first cell", "1100", errc::ElevationNodata,
         ", the first in row 1, column 2"},
        {"in place", "1000", 0, "end of initialization"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto files = [&](const TempDir& dir)
        {
            std::string dem = ReadFile(BasinFixture::Source("dem.asc"));
            Replace(dem, "xllcorner 1000", "xllcorner " + k.xllcorner);
            Replace(dem, "\n605 ", "\n-9999 ");
            Replace(dem, " 550\n", " -9999\n");
            WriteFile(dir.File("dem.asc"), dem);
        };
        BasinFixture b(nullptr, files);
        const int code = RunAllCode(b);
        EXPECT_EQ(code, k.code);
        if (k.code != 0)
        {
            ExpectLogged(b.Captured(), k.logged);
            ExpectLogged(b.Captured(), "the grid " + b.Dir().File("dem.asc") +
                                           " (corner 1100, 2000, cell size 100, 10 x 6 cells) "
                                           "does not have the model's geometry (corner 1000, "
                                           "2000, cell size 100, 10 x 6 cells)");
        }
        else if (transport::Rank() == 0)
        {
            EXPECT_EQ(PlainConsole(b.Captured()).find("the grid"), std::string::npos);
        }
    }
}

// The land use and the soil types must hold a code at every basin cell after their read, as
// the elevation must (code 1481 naming the file, the count and the first cell, on every
// process), whether the file has the model's geometry or is resampled: soil.asc moved one cell
// east leaves the five basin cells of column 1 uncovered, and its nodata corner (1, 1) lands on
// the basin cell (1, 2) by the nearest cell.
TEST(StagedInitialisation, LandUseAndSoilTypesCoverTheBasin)
{
    struct Case
    {
        const char* name;
        const char* file;
        std::string from, to;
        std::string logged;
    };
    const Case cases[] = {
        {"a land-use hole", "landuse.asc", "\n10 10 10 20", "\n-9999 10 10 20",
         "landuse.asc holds no value for 1 cells of the zone grid "},
        {"a land-use hole, first cell", "landuse.asc", "\n10 10 10 20", "\n-9999 10 10 20",
         ", the first in row 2, column 1 (zone 1) (does it cover the basin?"},
        {"soil types moved one cell east", "soil.asc", "xllcorner 1000", "xllcorner 1100",
         "soil.asc holds no value for 6 cells of the zone grid "},
        {"soil types moved one cell east, first cell", "soil.asc", "xllcorner 1000",
         "xllcorner 1100", ", the first in row 1, column 2 (zone 1) (does it cover the basin?"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto files = [&](const TempDir& dir)
        {
            std::string text = ReadFile(BasinFixture::Source(k.file));
            Replace(text, k.from, k.to);
            WriteFile(dir.File(k.file), text);
        };
        BasinFixture b(nullptr, files);
        const int code = RunAllCode(b);
        EXPECT_EQ(code, errc::RequiredGridNodata);
        ExpectLogged(b.Captured(),
                     std::string(std::strcmp(k.file, "soil.asc") == 0 ? "the soil_types grid "
                                                                      : "the landuse grid ") +
                         b.Dir().File(k.file));
        ExpectLogged(b.Captured(), k.logged);
    }
}

// The flow travel times, and the aquifer grids where the groundwater flow model runs, must
// hold a value at every basin cell too: a file one row short (5 rows from the same lower left
// corner) leaves the 9 basin cells of the top row uncovered, the first at column 2. Where the
// groundwater flow model is off, the aquifer grid is not needed and the same file is read.
TEST(StagedInitialisation, FlowTimesAndAquiferGridsCoverTheBasin)
{
    struct Case
    {
        const char* name;
        const char* identifier;
        const char* groundwaterFlow; // the switch of "[groundwater_flow]", "" without the section
        int code;
    };
    const Case cases[] = {
        {"flow times", "flow_times", "", errc::RequiredGridNodata},
        {"aquifer conductivity, groundwater flow on", "gw_k_x_1", "1", errc::RequiredGridNodata},
        {"aquifer thickness, groundwater flow on", "aquifer_thickness_1", "1",
         errc::RequiredGridNodata},
        {"aquifer conductivity, groundwater flow off", "gw_k_x_1", "0", 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        auto edit = [&](std::string& text)
        {
            Replace(text, "[standard_grids]\n5\n",
                    std::string("[standard_grids]\n6\n$dir//short.asc ") + k.identifier +
                        " fillcode = 0 readcode = 1\n");
            if (*k.groundwaterFlow)
                text += std::string("[groundwater_flow]\n") + k.groundwaterFlow +
                        "       switched on\n";
        };
        auto files = [](const TempDir& dir)
        {
            std::string text = "ncols 10\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize "
                               "100\nNODATA_value -9999\n";
            for (int r = 1; r <= 5; ++r)
                text += "600 600 600 600 600 600 600 600 600 600\n";
            WriteFile(dir.File("short.asc"), text);
        };
        BasinFixture b(edit, files);
        const int code = RunAllCode(b);
        EXPECT_EQ(code, k.code);
        if (k.code != 0)
        {
            ExpectLogged(b.Captured(), std::string("the ") + k.identifier + " grid " +
                                           b.Dir().File("short.asc") +
                                           " holds no value for 9 cells of the zone grid ");
            ExpectLogged(b.Captured(),
                         ", the first in row 1, column 2 (zone 1) (does it cover the basin?");
        }
        else
        {
            EXPECT_EQ(b.Config().Stage(), defaultini::kLastStage);
        }
    }
}

TEST(StagedInitialisation, IrrigationSwitchedOffIsNeitherCheckedNorHandedOut)
{
    BasinFixture b([](std::string& text) { Replace(text, "[irrigation]\n1", "[irrigation]\n0"); });
    b.RunAll();
    ASSERT_EQ(b.Config().Stage(), defaultini::kLastStage);
    if (transport::Rank() == 0)
    {
        for (const std::string& s : StepMessages(b.Captured()))
            EXPECT_NE(s, "check_irrig_Codes");
    }
    Grid irrigation = b.Rows("irrigation_codes");
    b.ForOwnCells([&](int r, int c) { EXPECT_EQ(irrigation[r][c], c >= 8 ? 13 : 0); });
    ConfigurationSettings out;
    b.Config().HandOutSettings(out);
    EXPECT_EQ(out.irrigationTable, nullptr);
}

// A periodic re-read of a code grid gets table positions again, on every process.
TEST(StagedInitialisation, ReReadCodeGridsAreReplacedByTablePositions)
{
    BasinFixture b(
        [](std::string& text)
        {
            Replace(text, "landuse fillcode = 0 readcode = 1",
                    "landuse fillcode = 0 readcode = 1 periodicity = 1 D 1");
            Replace(text, "soil_types fillcode = 0 readcode = 1",
                    "soil_types fillcode = 0 readcode = 1 periodicity = 1 D 1");
        },
        [](const TempDir& d)
        {
            // The next grids swap the codes.
            WriteFile(d.File("landuse.asc_2000010200"),
                      SwapCodes(ReadFile(d.File("landuse.asc")), "10", "20"));
            WriteFile(d.File("soil.asc_2000010200"),
                      SwapCodes(ReadFile(d.File("soil.asc")), "5", "7"));
        });
    b.RunAll();
    ASSERT_EQ(b.Config().Stage(), defaultini::kLastStage);
    b.Config().UpdateVariableGrids(0, 0, 2, 1, 2000, 60);
    Grid landuse = b.Rows("landuse1");
    Grid soil = b.Rows("soil_types");
    b.ForOwnCells(
        [&](int r, int c)
        {
            EXPECT_EQ(landuse[r][c], c <= 3 ? 2 : 1) << r << "," << c;
            EXPECT_EQ(soil[r][c], r <= 3 ? 1 : 2) << r << "," << c;
        });
}

// With a multi-layer land-use table "landuse" keeps multi-layer positions and the layer grids
// "landuse1", "landuse2" hold land-use positions (7: forest 20 over grass 10; 5: grass alone); a
// periodic re-read of "landuse" replaces its codes and refreshes the layer grids alike.
TEST(StagedInitialisation, MultiLayerLandUseGivesLayerGridsAlsoAfterAReRead)
{
    auto layered = [](bool swapped)
    {
        std::string text = "ncols 10\nnrows 6\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                           "NODATA_value -9999\n";
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 10; ++c)
                text += std::string((c <= 3) != swapped ? "5" : "7") + (c < 10 ? " " : "\n");
        return text;
    };
    BasinFixture b(
        [](std::string& text)
        {
            Replace(text, "landuse fillcode = 0 readcode = 1",
                    "landuse fillcode = 0 readcode = 1 periodicity = 1 D 1");
            Replace(text, "[landuse_table]",
                    "[multilayer_landuse]\n2\n"
                    "7 forest_on_grass Landuse_Layers = 20 10; k_extinct = 0.5; }\n"
                    "5 grass_only Landuse_Layers = 10 -9999; }\n[landuse_table]");
        },
        [&](const TempDir& d)
        {
            WriteFile(d.File("landuse.asc"), layered(false));
            WriteFile(d.File("landuse.asc_2000010200"), layered(true));
        });
    b.RunAll();
    ASSERT_EQ(b.Config().Stage(), defaultini::kLastStage);
    EXPECT_EQ(b.Config().LanduseLayers().LayerCount(), 2);
    EXPECT_GT(b.Config().FindGrid("leaf_area_index2", false), 0);
    auto expectLayers = [&](bool swapped)
    {
        Grid landuse = b.Rows("landuse");
        Grid layer1 = b.Rows("landuse1");
        Grid layer2 = b.Rows("landuse2");
        b.ForOwnCells(
            [&](int r, int c)
            {
                const bool grass = (c <= 3) != swapped;
                EXPECT_EQ(landuse[r][c], grass ? 2 : 1) << r << "," << c;
                EXPECT_EQ(layer1[r][c], grass ? 1 : 2) << r << "," << c;
                EXPECT_EQ(layer2[r][c], grass ? kNodata : 1) << r << "," << c;
            });
    };
    expectLayers(false);
    b.Config().UpdateVariableGrids(0, 0, 2, 1, 2000, 60);
    expectLayers(true);
}
