// Nodata treatment of read grids: the neighbour search order, the fills, the log entries and
// the lines of the notes file, and the refusals (hole too big, no notes file, no zone grid).

#include "core/errors.h"
#include "core/gridio/holefill.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/core/grid_fixtures.h"
#include "tests/support/console_text.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <sstream>
#include <tuple>
#include <vector>

using gridtest::ReaderObject;
using gridtest::Rows;

namespace
{
const double N = -9999; // nodata

using Cells = std::vector<std::vector<double>>;

// A grid of the object's allocator with the given rows (row 1 first).
Grid MakeGrid(modelobject& o, const Cells& cells)
{
    const int nrows = static_cast<int>(cells.size());
    const int ncols = static_cast<int>(cells[0].size());
    Grid g = o.matrix(1, nrows, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            g[r][c] = cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    return g;
}

// A rows x cols grid of nodata with the given cells set.
Cells Sparse(int rows, int cols, const std::vector<std::tuple<int, int, double>>& set)
{
    Cells cells(static_cast<std::size_t>(rows),
                std::vector<double>(static_cast<std::size_t>(cols), N));
    for (const auto& [r, c, v] : set)
        cells[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] = v;
    return cells;
}

struct Filled
{
    Cells cells;
    std::int64_t count = -1;
    int code = 0;
    std::string console;
    std::string notes;
};

// Runs the treatment on a copy of cells with the zone cells, in a scratch working folder.
Filled Fill(const Cells& cells, const Cells& zone, const NodataFill& how, double fileNodata = N)
{
    TempDir dir;
    CapturedLog c;
    ReaderObject o(&c.Log(), "");
    Grid g = MakeGrid(o, cells);
    Grid z = MakeGrid(o, zone);
    const int nrows = static_cast<int>(cells.size());
    const int ncols = static_cast<int>(cells[0].size());
    Filled out;
    try
    {
        out.count = FillNodataHoles(o, g, z, nrows, ncols, fileNodata, N, how, "in/p.asc",
                                    dir.File("modell_0.log"));
    }
    catch (int code)
    {
        out.code = code;
    }
    out.cells = Rows(g, 1, nrows, ncols);
    out.console = c.Console();
    out.notes = ReadFile(dir.File("modell_0.log"));
    o.FreeMatrix(g, 1, nrows, ncols);
    o.FreeMatrix(z, 1, nrows, ncols);
    return out;
}

NodataFill Strict()
{
    NodataFill how;
    how.fillCode = 1;
    how.strict = true;
    return how;
}
} // namespace

// Hole at row 5, column 5 of a 9 x 9 grid, the only cell of the catchment: which value wins.
TEST(HoleFill, NeighbourSearchOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::tuple<int, int, double>> values;
        double filled;
    };
    const std::vector<Case> cases = {
        {"the row above beats the hole's row", {{4, 5, 1}, {5, 4, 2}}, 1},
        {"left before right", {{5, 6, 3}, {5, 4, 2}}, 2},
        {"the row below spans two cells each side", {{6, 7, 5}, {6, 3, 4}}, 4},
        {"ring 1 before ring 2", {{3, 5, 6}, {6, 7, 5}}, 5},
        // Ring 2 reaches (7, 1) in its last row but not (3, 4) in its first: the span widens
        // downwards only.
        {"ring 2 widens downwards", {{3, 4, 8}, {7, 1, 9}}, 9},
        {"ring 3 reaches (3, 4)", {{3, 4, 8}}, 8},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        Filled f = Fill(Sparse(9, 9, k.values), Sparse(9, 9, {{5, 5, 1}}), Strict());
        EXPECT_EQ(f.code, 0);
        EXPECT_EQ(f.count, 1);
        // Values outside the catchment are dropped once a hole was filled.
        EXPECT_EQ(f.cells, Sparse(9, 9, {{5, 5, k.filled}}));
        char value[32];
        std::snprintf(value, sizeof value, "%f", k.filled);
        EXPECT_EQ(f.notes, "y: 5 x: 5  in in/p.asc -9999.000000 replaced by " + std::string(value) +
                               "!\nin in/p.asc: 1 nodata values replaced!\n\n");
        std::ostringstream shown;
        shown << k.filled;
        EXPECT_EQ(f.console,
                  ConsoleEntries({"y: 5 x: 5in in/p.asc: -9999 replaced by " + shown.str(),
                                  "In in/p.asc: 1 nodata values replaced!"}));
    }
}

// Rows above the grid are skipped; a hole never takes the value of another filled hole.
TEST(HoleFill, EdgesAndNeighbouringHoles)
{
    // Hole (1, 5): row 0 does not exist; ring 1 goes on in rows 1 and 2.
    Filled top = Fill(Sparse(3, 9, {{2, 7, 3}}), Sparse(3, 9, {{1, 5, 1}}), Strict());
    EXPECT_EQ(top.cells, Sparse(3, 9, {{1, 5, 3}}));

    // Holes (1, 1) and (1, 2): (1, 1) takes 3 from (2, 1); (1, 2) looks at (1, 1) first but sees
    // the hole, not its new value, and takes 9 from (1, 3).
    Filled pair = Fill({{N, N, 9, N}, {3, N, N, N}}, {{1, 1, N, N}, {N, N, N, N}}, Strict());
    EXPECT_EQ(pair.count, 2);
    EXPECT_EQ(pair.cells, (Cells{{3, 9, N, N}, {N, N, N, N}}));
    EXPECT_EQ(pair.notes, "y: 1 x: 1  in in/p.asc -9999.000000 replaced by 3.000000!\n"
                          "y: 1 x: 2  in in/p.asc -9999.000000 replaced by 9.000000!\n"
                          "in in/p.asc: 2 nodata values replaced!\n\n");
}

// Fill code 2, and fill code 1 without strict, use the default value without a message per
// cell; the file's nodata value marks holes too.
TEST(HoleFill, DefaultValueAndForeignNodata)
{
    const Cells zone = {{1, 1, N}, {1, 1, 1}};
    const Cells cells = {{-99999, 4, 5}, {N, 6, -99999}};
    for (int code : {1, 2})
    {
        SCOPED_TRACE(code);
        NodataFill how;
        how.fillCode = code;
        how.defaultValue = 0;
        Filled f = Fill(cells, zone, how, -99999);
        EXPECT_EQ(f.count, 3);
        EXPECT_EQ(f.cells, (Cells{{0, 4, N}, {0, 6, 0}}));
        EXPECT_EQ(f.notes, "in in/p.asc: 3 nodata values replaced!\n\n");
        EXPECT_EQ(f.console, ConsoleEntry("In in/p.asc: 3 nodata values replaced!"));
    }
}

// Without holes the grid keeps every value, those outside the catchment too; the notes file is
// created empty; with the log flag the treatment is announced.
TEST(HoleFill, NoHoles)
{
    NodataFill how = Strict();
    how.logFill = true;
    Filled f = Fill({{1, 2}, {3, N}}, {{1, N}, {1, N}}, how);
    EXPECT_EQ(f.count, 0);
    EXPECT_EQ(f.cells, (Cells{{1, 2}, {3, N}}));
    EXPECT_EQ(f.notes, "");
    EXPECT_EQ(f.console, ConsoleEntry("... in/p.asc checking nodata values and replace"));
}

TEST(HoleFill, HoleTooBig)
{
    // Hole (1, 1): ring 10 ends in row 11; the only value lies in row 12.
    Filled f = Fill(Sparse(12, 3, {{12, 1, 7}}), Sparse(12, 3, {{1, 1, 1}, {1, 2, 1}}), Strict());
    EXPECT_EQ(f.code, errc::NodataHoleTooBig);
    EXPECT_EQ(f.notes, "In in/p.asc is a too big hole at x/y = 1/1\n!\n");
    EXPECT_EQ(f.console, ConsoleEntry("In in/p.asc is a too big hole at x/y = 1/1!"));

    // One ring less is found.
    Filled g = Fill(Sparse(12, 3, {{11, 3, 7}}), Sparse(12, 3, {{1, 1, 1}}), Strict());
    EXPECT_EQ(g.code, 0);
    EXPECT_EQ(g.cells, Sparse(12, 3, {{1, 1, 7}}));
}

TEST(HoleFill, NotesFileCannotBeOpened)
{
    TempDir dir;
    CapturedLog c;
    ReaderObject o(&c.Log(), "");
    Grid g = MakeGrid(o, {{N}});
    const std::string notes = dir.File("no/such/folder/modell_0.log");
    EXPECT_CODE(errc::NotesFileOpen, FillNodataHoles(o, g, g, 1, 1, N, N, Strict(), "p", notes));
    EXPECT_EQ(c.Console(), ConsoleEntry("error opening log file " + notes));
    o.FreeMatrix(g, 1, 1, 1);
}

// Through the grid reader: the zone grid of pool entry 1 is used; without it the read is
// refused. The notes go to "modell_<process>.log" in the working directory.
TEST(HoleFill, ReadGridFillsHolesOfTheZoneGrid)
{
    TempDir dir;
    CapturedLog c;
    gridtest::WorkingDirectory here(dir.Path());
    WriteFile(dir.File("h.asc"), "ncols 4\nnrows 3\nxllcorner 1000\nyllcorner 2000\n"
                                 "cellsize 100\nnodata_value -9999\n"
                                 "1 2 3 4\n5 -9999 7 8\n-9999 10 11 12\n");
    ReaderObject o(&c.Log(), dir.Path() + "/");
    GridPool pool;
    o.SetPool(&pool);
    Grid g = nullptr;
    EXPECT_CODE(errc::RequiredGridMissing,
                o.ReadGrid("h.asc", g,
                           {.fillCode = 1, .strict = true, .wholeOnFirst = true, .local = true}));
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(c.Console(), ConsoleEntry("no zone grid in memory to fill the nodata values of " +
                                        dir.File("h.asc") +
                                        " (the zone grid is read before grids with a fill code)"));

    Grid zone = MakeGrid(o, {{1, 1, 1, N}, {1, 1, 1, 1}, {N, 1, 1, 1}});
    o.RegisterGrid(1, "zones.asc", zone, nullptr, 0, "zones", 0, 1, 3);
    o.ReadGrid("h.asc", g, {.fillCode = 1, .strict = true, .wholeOnFirst = true, .local = true});
    EXPECT_EQ(Rows(g, 1, 3, 4), (Cells{{1, 2, 3, N}, {5, 2, 7, 8}, {N, 10, 11, 12}}));
    EXPECT_EQ(ReadFile(dir.File("modell_" + std::to_string(transport::Rank()) + ".log")),
              "y: 2 x: 2  in " + dir.File("h.asc") + " -9999.000000 replaced by 2.000000!\n" +
                  "in " + dir.File("h.asc") + ": 1 nodata values replaced!\n\n");
    o.FreeMatrix(g, 1, 3, 4);
    o.ReleaseGrid(1);
    o.FreeMatrix(zone, 1, 3, 4);
}

// With a cell partition the first process fills the holes of the whole grid before the scatter:
// the owner of a hole receives the filled value. The zone grid here is "MPIRegions" in entry 1.
TEST(HoleFill, FilledBeforeTheScatter)
{
    if (!gridtest::HasOwnerLayout())
        GTEST_SKIP() << "owner layouts exist for 1 to 4 processes";
    TempDir shared(true);
    TempDir own;
    gridtest::WorkingDirectory here(own.Path());
    gridtest::PartitionedReader reader(shared.Path() + "/");
    ReaderObject& o = reader.object;
    const HandPartition& part = reader.partition;
    const int rank = transport::Rank();
    auto value = [](int r, int col) { return r * 10 + col + 0.5; };
    if (rank == 0)
    {
        // Hole (1, 3), owned by the process with the highest number; (1, 2) lies outside the
        // zone grid but holds a value.
        std::string text = "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                           "nodata_value -9999\n";
        for (int r = 1; r <= 5; ++r)
        {
            for (int col = 1; col <= 6; ++col)
                text +=
                    (r == 1 && col == 3 ? std::string("-9999") : std::to_string(value(r, col))) +
                    " ";
            text += "\n";
        }
        WriteFile(shared.File("h.asc"), text);
    }
    transport::Barrier();
    Grid g = nullptr;
    o.ReadGrid("h.asc", g, {.fillCode = 1, .strict = true});
    const ModelDomain& d = o.Domain();
    for (int r = d.firstRow; r <= d.lastRow; ++r)
        for (int col = 1; col <= 6; ++col)
        {
            double want = value(r, col);
            if (r == 1 && col == 3)
                want = value(1, 2);
            if (part.Owner(r, col) < 0 || (rank != 0 && part.Owner(r, col) != rank))
                want = N; // outside the catchment, or another process's cell
            EXPECT_EQ(g[r][col], want) << "row " << r << " column " << col;
        }
    if (rank == 0)
    {
        EXPECT_EQ(ReadFile(own.File("modell_0.log")),
                  "y: 1 x: 3  in " + shared.File("h.asc") +
                      " -9999.000000 replaced by 12.500000!\nin " + shared.File("h.asc") +
                      ": 1 nodata values replaced!\n\n");
    }
    o.FreeMatrix(g, d.firstRow, d.lastRow, 6);
}
