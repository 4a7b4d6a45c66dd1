// Cell sizes, coordinates, slope and aspect derived by the configuration. Every test runs under
// 1..4 processes: process 0 checks the written ".intern" files against values worked out
// independently, every process checks its own cells, so the grids are the same from the
// threaded build and from any number of processes.

#include "core/errors.h"
#include "core/process/exchange.h"
#include "tests/config/grid_fixture.h"

#include <cmath>

namespace
{
constexpr int kRows = 6;
constexpr int kColumns = 7;
constexpr double kCell = 100;
// Zone grid: two zones (1 left, 2 right), cells outside the zone grid at two corners and inside.
const std::vector<std::pair<int, int>> kHoles = {{1, 1}, {6, 7}, {3, 5}};

double X(int c)
{
    return 1000 + (c - 1) * kCell;
}
double Y(int r)
{
    return 2000 + (kRows - r) * kCell;
}
double Zone(int, int c)
{
    return c <= 3 ? 1 : 2;
}
double Flat(int, int)
{
    return 500;
}

#define SKIP_UNLESS_FITS(layout)                                                                   \
    if ((layout).empty())                                                                          \
    GTEST_SKIP() << "more processes than rows"

// Compares the written grid and this process's own cells with expected(r, c) (kNodata for
// nodata; the own cells within tolerance); the text form keeps six significant digits.
void ExpectGrid(GridFixture& f, const std::string& identifier, const std::string& file,
                const std::function<double(int, int)>& expected, double tolerance = 1e-9)
{
    Grid rows = f.Rows(identifier);
    ASSERT_NE(rows, nullptr) << identifier;
    for (int r = f.First(); r <= f.Last(); ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (f.Own(r, c))
            {
                EXPECT_NEAR(rows[r][c], expected(r, c), tolerance)
                    << identifier << " row " << r << " column " << c;
            }
    // Every held cell outside the zone grid is nodata on every process (the coordinates take a
    // nodata size as the nominal one; fresh grid memory is 0, not nodata).
    const auto& entry = f.Pool()[f.Config().FindGrid(identifier, false)];
    for (int r = static_cast<int>(entry.firstRow); r <= static_cast<int>(entry.lastRow); ++r)
        for (int c = 1; c <= kColumns; ++c)
            if (expected(r, c) == kNodata && !f.Own(r, c))
            {
                EXPECT_EQ(rows[r][c], kNodata) << identifier << " row " << r << " column " << c;
            }
    if (transport::Rank() != 0)
        return;
    const TextGrid g = f.Written(file);
    ASSERT_EQ(g.ncols, kColumns) << file;
    ASSERT_EQ(g.nrows, kRows);
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kColumns; ++c)
            EXPECT_NEAR(g.At(r, c), expected(r, c), 2e-6 * std::fabs(expected(r, c)) + 1e-9)
                << file << " row " << r << " column " << c;
}

bool Valid(int r, int c)
{
    for (const auto& h : kHoles)
        if (h.first == r && h.second == c)
            return false;
    return true;
}

// The valid cells dealt out in row order in runs of about equal length, the highest process
// first, so that neighbouring processes share a row; empty when a process would get no cell.
std::vector<std::string> SplitRowLayout(int rows, int columns,
                                        const std::vector<std::pair<int, int>>& holes)
{
    std::vector<std::string> layout = BandLayout(rows, columns, holes);
    const int processes = transport::Size();
    const int valid = rows * columns - static_cast<int>(holes.size());
    if (layout.empty() || processes > valid)
        return {};
    int k = 0;
    for (std::string& line : layout)
        for (char& cell : line)
            if (cell != '.')
                cell = static_cast<char>('0' + processes - 1 - (k++ * processes) / valid);
    return layout;
}
} // namespace

TEST(CellGeometry, NominalCellsGiveUniformSizesAndCornerCoordinatesGdalReads)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    GridFixture f(layout, Zone, Flat);
    f.Rank();
    f.Config().MakeCellSizeGrids();
    f.Config().MakeCoordinateGrids();
    auto valid = [](double v) { return [v](int r, int c) { return Valid(r, c) ? v : kNodata; }; };
    ExpectGrid(f, "CellSizeX", "zones.intern.csx", valid(kCell));
    ExpectGrid(f, "CellSizeY", "zones.intern.csy", valid(kCell));
    ExpectGrid(f, "RelCellArea", "zones.intern.rca", valid(1));
    // The lower-left corner of each cell: row nrows, column 1 lies at the grid's corner.
    ExpectGrid(f, "CoordX", "zones.intern.cx",
               [](int r, int c) { return Valid(r, c) ? X(c) : kNodata; });
    ExpectGrid(f, "CoordY", "zones.intern.cy",
               [](int r, int c) { return Valid(r, c) ? Y(r) : kNodata; });
    EXPECT_NEAR(f.Config().GetGridMaximum(2), 500, 0);

    if (transport::Rank() == 0)
        for (const char* ending : {"csx", "csy", "rca", "cx", "cy"})
        {
            const std::string info = Capture(
                "gdalinfo -stats " + f.Dir().File(std::string("zones.intern.") + ending) + " 2>&1");
            EXPECT_NE(info.find("Size is 7, 6"), std::string::npos) << info;
            EXPECT_NE(info.find("Origin = (1000.000000000000000,2600.000000000000000)"),
                      std::string::npos)
                << info;
            EXPECT_NE(info.find("Pixel Size = (100.000000000000000,-100.000000000000000)"),
                      std::string::npos)
                << info;
            EXPECT_NE(info.find("NoData Value=-9999"), std::string::npos) << info;
        }
    if (transport::Rank() == 0)
    {
        const std::string info =
            Capture("gdalinfo -stats " + f.Dir().File("zones.intern.rca") + " 2>&1");
        EXPECT_NE(info.find("STATISTICS_MINIMUM=1"), std::string::npos) << info;
        EXPECT_NE(info.find("STATISTICS_MAXIMUM=1"), std::string::npos) << info;
    }
}

TEST(CellGeometry, VariableCellSizesAccumulateOverTheWholeDomain)
{
    auto sx = [](int, int c) { return kCell * (1 + 0.1 * c); };
    auto sy = [](int r, int) { return kCell * (1 + 0.05 * r); };
    // Every process works out the coordinates of its own rows from the y values of its band's
    // lowest row: whole bands, and bands that share a row with the next one, give the values of
    // the one sequential pass from the lowest row up, to the bit.
    const struct
    {
        const char* name;
        std::vector<std::string> layout;
    } layouts[] = {{"bands of rows", BandLayout(kRows, kColumns, kHoles)},
                   {"rows split between processes", SplitRowLayout(kRows, kColumns, kHoles)}};
    for (const auto& l : layouts)
    {
        SCOPED_TRACE(l.name);
        SKIP_UNLESS_FITS(l.layout);
        GridFixture f(l.layout, Zone, Flat);
        f.Rank();
        f.Supply("CellSizeX", sx);
        f.Supply("CellSizeY", sy);
        f.Config().MakeCellSizeGrids();
        f.Config().MakeCoordinateGrids();
        ExpectGrid(f, "RelCellArea", "zones.intern.rca",
                   [&](int r, int c)
                   { return Valid(r, c) ? sx(r, c) * sy(r, c) / (kCell * kCell) : kNodata; });
        // Cells outside the zone grid count with the nominal size.
        auto sizeX = [&](int r, int c) { return Valid(r, c) ? sx(r, c) : kCell; };
        auto sizeY = [&](int r, int c) { return Valid(r, c) ? sy(r, c) : kCell; };
        ExpectGrid(
            f, "CoordX", "zones.intern.cx",
            [&](int r, int c)
            {
                double x = 1000;
                for (int k = 1; k < c; ++k)
                    x += sizeX(r, k);
                return Valid(r, c) ? x : kNodata;
            },
            0);
        // Column 1 keeps the nominal y; the others add the heights of all rows below, from the
        // lowest row up.
        ExpectGrid(
            f, "CoordY", "zones.intern.cy",
            [&](int r, int c)
            {
                double y = 2000;
                for (int k = kRows; k > r; --k)
                    y += c == 1 ? kCell : sizeY(k, c);
                return Valid(r, c) ? y : kNodata;
            },
            0);
        // Supplied grids are not written again.
        if (transport::Rank() == 0)
        {
            EXPECT_TRUE(ReadFile(f.Dir().File("zones.intern.csx")).empty());
        }
    }
}

TEST(CellGeometry, PartialSuppliesDeriveTheMissingSizes)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    struct Case
    {
        const char* what;
        bool x, y, area;
        double ex, ey, ea; // expected at cell (2, 2); 1 elsewhere for the area
    } cases[] = {
        // Only a relative area of 4: both sizes double.
        {"area", false, false, true, 2 * kCell, 2 * kCell, 4},
        // Only x (150): the cell is nominal in y and the area follows from the sizes.
        {"x", true, false, false, 150, kCell, 1.5},
        {"y", false, true, false, kCell, 150, 1.5},
        // x with an area: y makes the area right.
        {"x and area", true, false, true, 150, 4 * kCell * kCell / 150, 4},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        GridFixture f(layout, Zone, Flat);
        f.Rank();
        auto at22 = [](double v, double other)
        { return [v, other](int r, int c) { return r == 2 && c == 2 ? v : other; }; };
        if (k.x)
            f.Supply("CellSizeX", at22(150, kCell));
        if (k.y)
            f.Supply("CellSizeY", at22(150, kCell));
        if (k.area)
            f.Config().SetRelCellArea(f.Pool()[f.Supply("RelCellArea", at22(4, 1))].grid);
        f.Config().MakeCellSizeGrids();
        auto expect = [&](double at, double other)
        {
            return [at, other](int r, int c)
            { return !Valid(r, c) ? kNodata : (r == 2 && c == 2 ? at : other); };
        };
        for (const auto& [id, value, other] :
             {std::tuple<const char*, double, double>{"CellSizeX", k.ex, kCell},
              {"CellSizeY", k.ey, kCell},
              {"RelCellArea", k.ea, 1.0}})
        {
            Grid rows = f.Rows(id);
            const auto e = expect(value, other);
            for (int r = f.First(); r <= f.Last(); ++r)
                for (int c = 1; c <= kColumns; ++c)
                    if (f.Own(r, c))
                    {
                        EXPECT_NEAR(rows[r][c], e(r, c), 1e-9) << id << " " << r << "," << c;
                    }
        }
    }
}

TEST(CellGeometry, ZeroOrDisagreeingSuppliedSizesFailWith66)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    struct Case
    {
        const char* what;
        double x, y, area; // at cell (5, 6); 0 area: none supplied
        const char* text;
    } cases[] = {
        {"x zero", 0, kCell, 0, "cell size in x direction is zero at row 5, column 6"},
        {"y zero", kCell, 0, 0, "cell size in y direction is zero at row 5, column 6"},
        {"disagree", kCell, kCell, 1.1, "and differs from \nthe relative grid cell size 1.1"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        GridFixture f(layout, Zone, Flat);
        f.Rank();
        auto at56 = [](double v, double other)
        { return [v, other](int r, int c) { return r == 5 && c == 6 ? v : other; }; };
        f.Supply("CellSizeX", at56(k.x, kCell));
        f.Supply("CellSizeY", at56(k.y, kCell));
        if (k.area > 0)
            f.Config().SetRelCellArea(f.Pool()[f.Supply("RelCellArea", at56(k.area, 1))].grid);
        EXPECT_CODE(errc::CellSize, f.Config().MakeCellSizeGrids());
        ExpectLogged(f.Captured(), k.text);
    }
}

// Slope and aspect of tilted planes E = 500 + a x + b y (x east, y north, in m): central
// differences are exact on a plane, so every inner cell holds slope = atan(sqrt(a^2 + b^2)) and
// aspect = the bearing of the downhill direction (-a, -b), clockwise from north, to 1e-9
// degrees in memory and to six significant digits in the written file.
TEST(SlopeAndAspect, TiltedPlanesGiveTheirAnalyticSlopeAndAspect)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    const double deg = 180 / std::acos(-1.0);
    struct Plane
    {
        double a, b, slope, aspect;
    } planes[] = {
        {0, 1, 45, 180},                    // falls to the south by 1 m per m
        {-1, 0, 45, 90},                    // east
        {1, 0, 45, 270},                    // west
        {0, -0.5, std::atan(0.5) * deg, 0}, // north
        {0, 0, 0, 0},                       // flat
        {-0.3, 0.4, std::atan(0.5) * deg, std::atan2(0.3, -0.4) * deg}, // south-east
    };
    for (const Plane& p : planes)
    {
        SCOPED_TRACE(testing::Message() << "a " << p.a << " b " << p.b);
        // A hole in the elevation model at (4, 3): its four neighbours get nodata; the cell
        // itself, whose neighbours are valid, keeps a value. Cells outside the zone grid and
        // the outermost rows and columns hold nodata. The cells beside the hole in the zone grid
        // at (3, 5) take its elevation, which only process 0 holds: the others hold the
        // elevation model as the set-up scatters it, nodata outside the zone grid.
        GridFixture f(layout, Zone,
                      [&](int r, int c)
                      {
                          if ((r == 4 && c == 3) || (transport::Rank() != 0 && !Valid(r, c)))
                              return kNodata;
                          return 500 + p.a * X(c) + p.b * Y(r);
                      });
        f.Rank();
        f.Config().make_Slope_and_Aspect();
        auto inner = [](int r, int c)
        {
            const bool edge = r == 1 || r == kRows || c == 1 || c == kColumns;
            const bool nextToHole = std::abs(r - 4) + std::abs(c - 3) == 1;
            return !edge && !nextToHole && Valid(r, c);
        };
        ExpectGrid(f, "slope_angle", "dem.intern.sl",
                   [&](int r, int c) { return inner(r, c) ? p.slope : kNodata; });
        ExpectGrid(f, "slope_aspect", "dem.intern.ex",
                   [&](int r, int c) { return inner(r, c) ? p.aspect : kNodata; });
    }
}

TEST(SlopeAndAspect, ASuppliedSlopeIsKeptAndOnlyTheAspectDerived)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    GridFixture f(layout, Zone, [](int r, int) { return 500 + Y(r); });
    f.Rank();
    const int supplied = f.Supply("slope_angle", [](int, int) { return 7; });
    f.Config().make_Slope_and_Aspect();
    EXPECT_EQ(f.Config().FindGrid("slope_angle", false), supplied);
    EXPECT_EQ(f.Pool()[supplied].grid[f.First()][2], 7);
    ExpectGrid(f, "slope_aspect", "dem.intern.ex",
               [](int r, int c) {
                   return r == 1 || r == kRows || c == 1 || c == kColumns || !Valid(r, c) ? kNodata
                                                                                          : 180.0;
               });
    if (transport::Rank() == 0)
    {
        EXPECT_TRUE(ReadFile(f.Dir().File("dem.intern.sl")).empty());
    }
    // Without an elevation model nothing is derived.
    f.Pool()[2].grid = nullptr;
    const int before = f.Pool().FirstFreeEntry();
    f.Config().make_Slope_and_Aspect();
    EXPECT_EQ(f.Pool().FirstFreeEntry(), before);
}

TEST(CellGeometry, IceFirnGridIsLookedUp)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    GridFixture f(layout, Zone, Flat);
    f.Config().check_ice_firn_grid();
    ExpectLogged(f.Captured(), "ice-grid not found in memory (at position 5)");
    f.Supply("ice_firn", Flat);
    f.Config().check_ice_firn_grid();
    EXPECT_EQ(PlainConsole(f.Captured()).find("(at position 6)"), std::string::npos);
}

// The glacier models' share grid "GlacierizedCells" is the glacier grid a run takes first: with
// it nothing is missing, and nothing is logged.
TEST(CellGeometry, GlacierShareGridNeedsNoIceFirnGrid)
{
    const auto layout = BandLayout(kRows, kColumns, kHoles);
    SKIP_UNLESS_FITS(layout);
    GridFixture f(layout, Zone, Flat);
    f.Supply("GlacierizedCells", Flat);
    f.Config().check_ice_firn_grid();
    EXPECT_EQ(PlainConsole(f.Captured()).find("ice-grid not found"), std::string::npos);
}
