#include "core/gridio/gifgrid.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// The fixtures in tests/core/data/gifgrid/ were written by python3-pil and ImageMagick
// (make_fixtures.py there); the damaged files below are patched copies of them or hand-assembled
// code streams.

namespace
{
const std::string DataDir = std::string(TALVO_TEST_DATA) + "/core/data/gifgrid/";

// A grid over rows 1..nrows, columns 1..ncols, every cell set to fill.
class TestGrid
{
  public:
    TestGrid(int ncols, int nrows, double fill = 0.0)
        : ncols_(ncols), cells_(static_cast<std::size_t>(ncols + 1) * nrows, fill),
          rows_(nrows + 1, nullptr)
    {
        for (int r = 1; r <= nrows; ++r)
            rows_[r] = cells_.data() + static_cast<std::size_t>(r - 1) * (ncols + 1);
    }
    Grid Rows() { return rows_.data(); }
    double& At(int r, int c) { return rows_[r][c]; }
    // Cells row by row from row 1 (north), columns from 1.
    std::vector<double> Cells() const
    {
        std::vector<double> out;
        for (std::size_t r = 1; r < rows_.size(); ++r)
            out.insert(out.end(), rows_[r] + 1, rows_[r] + 1 + ncols_);
        return out;
    }

  private:
    int ncols_;
    std::vector<double> cells_;
    std::vector<double*> rows_;
};

// What the console shows after an entry's end in this build.
std::string EntryEnd()
{
    return transport::IsDistributed() ? "\n(mpi-rank  0) " : "\n";
}

// Palette indices as the decoder stores them: 255 is nodata.
std::vector<double> AsGridValues(const std::vector<int>& indices)
{
    std::vector<double> out;
    for (int i : indices)
        out.push_back(i == 255 ? -9999.0 : i);
    return out;
}

std::vector<int> Ramp16()
{
    std::vector<int> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(i);
    return v;
}

// The generator of make_fixtures.py: x = (1103515245 x + 12345) mod 2^31, index (x >> 16) % 250.
std::vector<int> LcgIndices(int count)
{
    std::vector<int> v;
    std::uint64_t x = 1;
    for (int i = 0; i < count; ++i)
    {
        x = (1103515245u * x + 12345u) % (1u << 31);
        v.push_back(static_cast<int>((x >> 16) % 250));
    }
    return v;
}

// A GIF89a file around one image: no global colour table, extensions (whole blocks) before the
// image, optionally a local colour table of 2 entries, minimum code size m, the code stream as
// given (already cut into sub-blocks with their size bytes), the block terminator, the trailer.
std::string Assemble(int width, int height, int m, const std::string& subBlocks,
                     const std::string& extensions = "", bool localTable = false)
{
    std::string g = "GIF89a";
    g += {char(width & 0xFF), char(width >> 8), char(height & 0xFF), char(height >> 8), 0, 0, 0};
    g += extensions;
    g += {0x2C,
          0,
          0,
          0,
          0,
          char(width & 0xFF),
          char(width >> 8),
          char(height & 0xFF),
          char(height >> 8),
          char(localTable ? 0x80 : 0)};
    if (localTable)
        g += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    g += char(m);
    g += subBlocks;
    g += std::string("\x00\x3B", 2);
    return g;
}

std::string Bytes(std::initializer_list<int> bytes)
{
    std::string s;
    for (int b : bytes)
        s += static_cast<char>(b);
    return s;
}

// Codes of width 3 (minimum code size 2), packed least significant bit first:
// clear 4, 1, 0, end 5 -> 0x0C 0x0A. Two pixels: 1, 0.
const std::string TwoPixels = Bytes({2, 0x0C, 0x0A});
} // namespace

TEST(GifGridReader, DecodesFixturesOfIndependentEncoders)
{
    struct Case
    {
        std::string file;
        int width, height;
        std::vector<int> indices; // row by row from the top
    };
    const std::vector<Case> cases = {
        // PIL, 256 colours (code size 8), comment and application extensions, runs of 3.
        {"palette.gif", 5, 3, {0, 1, 127, 128, 250, 251, 254, 255, 3, 3, 3, 3, 3, 3, 9}},
        // ImageMagick, 2 colours (code size 2: clear 4, end 5, first width 3), graphic control.
        {"two_colour.gif", 3, 2, {0, 1, 0, 0, 0, 1}},
        // PIL, the same ramp once plain and once interlaced: both in display order.
        {"plain.gif", 16, 16, Ramp16()},
        {"interlaced.gif", 16, 16, Ramp16()},
        // ImageMagick, interlaced, 9 rows: all four passes.
        {"interlaced_im.gif", 2, 9, {1, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}},
        // PIL, 8051 pseudo-random pixels: 12-bit codes, a full table, clear codes.
        {"random.gif", 97, 83, LcgIndices(97 * 83)},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.file);
        GifGridReader reader(DataDir + k.file);
        int width = 0, height = 0;
        reader.ReadSize(width, height);
        ASSERT_EQ(width, k.width);
        ASSERT_EQ(height, k.height);
        TestGrid grid(width, height, -1.0); // every cell must be written
        reader.ReadImage(grid.Rows(), width, height);
        EXPECT_EQ(grid.Cells(), AsGridValues(k.indices));
    }
}

// Hand-assembled streams: the blocks the fixtures lack are skipped, and data after the end code
// is not decoded.
TEST(GifGridReader, SkipsBlocksAndDataAfterEndCode)
{
    struct Case
    {
        std::string name;
        std::string file;
    };
    const std::string plainText =
        Bytes({0x21, 0x01, 12, 0, 0, 0, 0, 2, 0, 1, 0, 1, 1, 7, 0}) + Bytes({3, 'a', 'b', 'c', 0});
    const std::vector<Case> cases = {
        {"plain", Assemble(2, 1, 2, TwoPixels)},
        {"plain text extension", Assemble(2, 1, 2, TwoPixels, plainText)},
        {"local colour table", Assemble(2, 1, 2, TwoPixels, "", true)},
        // A further sub-block after the end code (codes 0, 0) would run past the only row.
        {"data after end code", Assemble(2, 1, 2, TwoPixels + Bytes({1, 0x00}))},
    };
    TempDir dir;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        WriteFile(dir.File("g.gif"), k.file);
        GifGridReader reader(dir.File("g.gif"));
        TestGrid grid(2, 1, -1.0);
        reader.ReadImage(grid.Rows(), 2, 1);
        EXPECT_EQ(grid.Cells(), (std::vector<double>{1.0, 0.0}));
    }
}

TEST(ConvertGifValues, BothLawsAndLimits)
{
    // f1 exp(x1 v) up to the threshold 127, f2 exp(x2 v) up to 250; values computed separately.
    const double f1 = 8.916787e-5, x1 = 0.0767528404, f2 = 6e-6, x2 = 0.098;
    struct Case
    {
        double v, expected;
    };
    const std::vector<Case> cases = {
        {0.0, 0.0},
        {1.0, 9.628125168560085e-05},
        {-5.0, 6.074936144086868e-05}, // negative but above nodata: first law
        {127.0, 1.5259557662921017},
        {127.5, 1.6019936923258362}, // above the threshold: second law
        {250.0, 262039.0745858785},
        {250.5, -9999.0},
        {251.0, -9999.0},
        {-9999.0, -9999.0},
        {-10000.0, -10000.0},
    };
    TestGrid grid(static_cast<int>(cases.size()), 1);
    for (std::size_t i = 0; i < cases.size(); ++i)
        grid.At(1, static_cast<int>(i) + 1) = cases[i].v;
    ConvertGifValues(grid.Rows(), 1, static_cast<int>(cases.size()), 1, 1, f1, x1, f2, x2, 127);
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(cases[i].v);
        EXPECT_NEAR(grid.At(1, static_cast<int>(i) + 1), cases[i].expected,
                    1e-12 * std::fabs(cases[i].expected));
    }
}

TEST(ResampleBilinear, HandComputedSamples)
{
    // Source 2 x 2 with 10 m cells from (0, 0): centres x 5 and 15, y 15 (row 1) and 5 (row 2).
    struct Case
    {
        std::string name;
        std::vector<double> source; // row 1 (north) first
        double x, y;                // sample point: the centre of a 1-cell target of 5 m
        double expected;
    };
    const std::vector<Case> cases = {
        // Linear field 10 + (x - 5) + 2 (15 - y); fx 0.2, fy 0.3.
        {"linear", {10, 20, 30, 40}, 7, 8, 26.0},
        {"linear, other corner", {10, 20, 30, 40}, 12, 13, 21.0},
        // Only the lower right cell: fx (1 - fy) 100 = 0.2 0.7 100.
        {"lower right only", {0, 0, 0, 100}, 7, 8, 14.0},
        {"upper left only", {100, 0, 0, 0}, 7, 8, 0.8 * 0.3 * 100},
        // West of the first centre: both columns clamped to 1, interpolation in y only.
        {"west edge", {10, 20, 30, 40}, 2, 8, 0.7 * 30 + 0.3 * 10},
        // North of the first centre: both rows clamped to 1.
        {"north edge", {10, 20, 30, 40}, 7, 18, 0.8 * 10 + 0.2 * 20},
        // Outside the source (0..20, 0..20): nodata, never an edge value.
        {"far south east", {10, 20, 30, 40}, 1e300, -1e300, -9999.0},
        {"just east of the source", {10, 20, 30, 40}, 20, 8, -9999.0},
        {"just inside the east edge", {10, 20, 30, 40}, 19.5, 8, 0.7 * 40 + 0.3 * 20},
        {"nodata corner", {10, -9999, 30, 40}, 7, 8, -9999.0},
        {"nodata below", {10, 20, 30, -10000}, 7, 8, -9999.0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        TestGrid source(2, 2);
        for (int i = 0; i < 4; ++i)
            source.At(1 + i / 2, 1 + i % 2) = k.source[i];
        TestGrid target(1, 1, -1.0);
        ResampleBilinear(source.Rows(), 1, 2, 1, 2, 0.0, 0.0, 10.0, k.x - 2.5, k.y - 2.5, 5.0,
                         target.Rows(), 1, 1, 1, 1, nullptr);
        EXPECT_NEAR(target.At(1, 1), k.expected, 1e-12);
    }
}

TEST(ResampleBilinear, WholeGridMaskAndSameGeometry)
{
    // The linear field of the samples above on a 2 x 2 target of 5 m cells from (4.5, 5.5): the
    // cell centres are (7, 13), (12, 13) in row 1 and (7, 8), (12, 8) in row 2.
    TestGrid source(2, 2);
    source.At(1, 1) = 10;
    source.At(1, 2) = 20;
    source.At(2, 1) = 30;
    source.At(2, 2) = 40;
    TestGrid mask(2, 2, 1.0);
    mask.At(1, 2) = -10000.0; // taken as it is
    TestGrid target(2, 2, -1.0);
    ResampleBilinear(source.Rows(), 1, 2, 1, 2, 0.0, 0.0, 10.0, 4.5, 5.5, 5.0, target.Rows(), 1, 2,
                     1, 2, mask.Rows());
    const std::vector<double> expected = {16.0, -10000.0, 26.0, 31.0};
    const std::vector<double> got = target.Cells();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-12) << i;

    // A target of the source's own geometry samples each cell's centre, a source cell's centre:
    // every cell keeps its own value, not the mean of four.
    TestGrid square(3, 3);
    const double values[9] = {1, 2, 4, 8, 16, 32, 64, 128, 256};
    for (int i = 0; i < 9; ++i)
        square.At(1 + i / 3, 1 + i % 3) = values[i];
    TestGrid same(3, 3);
    ResampleBilinear(square.Rows(), 1, 3, 1, 3, 100.0, 200.0, 10.0, 100.0, 200.0, 10.0, same.Rows(),
                     1, 3, 1, 3, nullptr);
    for (int i = 0; i < 9; ++i)
        EXPECT_DOUBLE_EQ(same.At(1 + i / 3, 1 + i % 3), values[i]) << i;
}

TEST(ResampleBilinear, ProbeGridsReturnTheCellCentre)
{
    // A model of 6 x 5 cells of 100 m from (1000, 2000). Each probe grid holds in every cell the
    // x (or y) of its own centre, a linear field: sampled at a model cell's centre it must give
    // that centre's x (or y) exactly, whatever the probe's cell size or corner. The probes reach
    // past the model, so that every model centre lies between probe cell centres.
    const int cols = 6, rows = 5;
    const double x0 = 1000, y0 = 2000, cs = 100;
    struct Probe
    {
        std::string name;
        double x, y, cellSize; // lower left corner, cell size (m)
        int cols, rows;
    };
    const std::vector<Probe> probes = {
        {"50 m cells, the same extent", 1000, 2000, 50, 12, 10},
        {"200 m cells, 200 m beyond every edge", 800, 1800, 200, 5, 5},
        {"100 m cells, corner moved 50 m south-west", 950, 1950, 100, 7, 6},
        {"100 m cells, corner moved 30 m south-west", 970, 1970, 100, 7, 6},
        {"30 m cells, an odd corner", 987, 1993, 30, 22, 19},
    };
    for (const Probe& p : probes)
        for (const bool alongX : {true, false})
        {
            SCOPED_TRACE(p.name + (alongX ? ", x" : ", y"));
            TestGrid source(p.cols, p.rows);
            for (int r = 1; r <= p.rows; ++r)
                for (int c = 1; c <= p.cols; ++c)
                    source.At(r, c) = alongX ? p.x + (c - 0.5) * p.cellSize
                                             : p.y + (p.rows - r + 0.5) * p.cellSize;
            TestGrid model(cols, rows, -1.0);
            ResampleBilinear(source.Rows(), 1, p.cols, 1, p.rows, p.x, p.y, p.cellSize, x0, y0, cs,
                             model.Rows(), 1, cols, 1, rows, nullptr);
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= cols; ++c)
                {
                    const double centre = alongX ? x0 + (c - 0.5) * cs : y0 + (rows - r + 0.5) * cs;
                    EXPECT_NEAR(model.At(r, c), centre, 1e-9) << "row " << r << ", column " << c;
                }
        }

    // Code grids take the probe cell that holds the centre: on the 50 m probe of the same extent
    // the centre of model cell (1, 1) lies on the corner of four probe cells and belongs to the
    // one north-east of it (row 1, column 2 of the probe).
    TestGrid codes(12, 10);
    for (int r = 1; r <= 10; ++r)
        for (int c = 1; c <= 12; ++c)
            codes.At(r, c) = 100 * r + c;
    TestGrid model(cols, rows, -1.0);
    ResampleNearest(codes.Rows(), 1, 12, 1, 10, x0, y0, 50, x0, y0, cs, model.Rows(), 1, cols, 1,
                    rows, nullptr);
    EXPECT_EQ(model.At(1, 1), 100 * 1 + 2);
    EXPECT_EQ(model.At(rows, cols), 100 * 9 + 12);
}

TEST(ReadGifGrid, PaletteImageOntoModelGrid)
{
    CapturedLog log;
    // The model's cells are those of the image (1000 m, corner at the GIF defaults), so that
    // every sample point (a model cell's centre) is a source cell centre: no blending, only the
    // nodata rule of the four neighbours (this row and the one north, this column and the one
    // east) and the conversion.
    const GridGeometry model{5, 3, 255000.0, -160000.0, 1000.0};
    SourceGeometry source; // not set: the GIF defaults apply and are kept
    GifConversion conversion;
    conversion.f2 = 6e-6;
    conversion.x2 = 0.098;
    TestGrid grid(5, 3, -1.0);
    ReadGifGrid(log.Log(), DataDir + "palette.gif", source, conversion, model, grid.Rows());
    EXPECT_EQ(source.xOrigin, 255000.0);
    EXPECT_EQ(source.yOrigin, -160000.0);
    EXPECT_EQ(source.cellSize, 1000.0);

    // Indices: 0 1 127 128 250 / 251 254 255 3 3 / 3 3 3 3 9. The 255 at row 2, column 3 makes
    // the cells at rows 2-3, columns 2-3 nodata; 251 is nodata after conversion.
    const double n = -9999.0;
    const double i1 = 9.628125168560085e-05, i127 = 1.5259557662921017;
    const double i128 = 1.6824463774377516, i250 = 262039.0745858785;
    const double i3 = 0.0001122556987944684, i9 = 0.0001779132970688665;
    const std::vector<double> expected = {0.0, i1, i127, i128, i250, //
                                          n,   n,  n,    i3,   i3,   //
                                          i3,  n,  n,    i3,   i9};
    const std::vector<double> got = grid.Cells();
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-12 * std::fabs(expected[i])) << "cell " << i;
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(log.Console(), "");
    }
}

// Every damaged file ends with code 22 and the grid reader's message, before any cell outside the
// grid or any entry outside the code table is touched.
TEST(ReadGifGrid, DamagedFilesFailWithCode22)
{
    const std::string two = ReadFile(DataDir + "two_colour.gif");
    const std::string plain = ReadFile(DataDir + "plain.gif");
    const std::string interlaced = ReadFile(DataDir + "interlaced.gif");
    ASSERT_EQ(two.size(), 44u);
    auto patched = [](std::string s, std::size_t at, std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            s[at++] = static_cast<char>(b);
        return s;
    };
    struct Case
    {
        std::string name;
        std::string file;
        std::string text;
    };
    std::vector<Case> cases = {
        {"graphic control terminator 0x01", patched(two, 0x1A, {0x01}),
         "Graphics COntrol extension found, but block end not found as 0x00 after 4 bytes\n"},
        {"unknown extension label", patched(two, 0x14, {0x02}),
         "invalid extension type ID \"0x2\" found"},
        {"unknown block", patched(two, 0x1B, {0xAB}), "invalid extension type ID \"0xAB\" found"},
        {"oversized header", patched(two, 6, {0xFF, 0xFF, 0xFF, 0xFF}),
         "image size 65535 x 65535 larger than the file of 44 bytes can hold"},
        {"zero width", patched(two, 6, {0, 0}), "invalid image size 0 x 2"},
        {"code size 12", patched(two, 0x25, {12}), "invalid LZW minimum code size 12"},
        {"code size 1", patched(two, 0x25, {1}), "invalid LZW minimum code size 1"},
        // Hand-assembled, width 3: clear 4, then 6 (= table size, but no previous string).
        {"undefined first code", Assemble(2, 1, 2, Bytes({1, 0x34})), "undefined LZW code 6"},
        // clear 4, 0, then 7 (the table holds 0..5 and will define 6 next).
        {"code beyond the table", Assemble(2, 1, 2, Bytes({2, 0xC4, 0x01})),
         "undefined LZW code 7"},
        // 256 pixels into a screen of 16 x 8, plain and interlaced.
        {"past the last row", patched(plain, 8, {8, 0}),
         "more pixels than the image of 16 x 8 holds"},
        {"past the last row, interlaced", patched(interlaced, 8, {8, 0}),
         "more pixels than the image of 16 x 8 holds"},
        // 256 pixels into a screen of 16 x 32: the cells after them would stay 0.
        {"data ends early", patched(plain, 8, {32, 0}),
         "image data ends before the last pixel of the image of 16 x 32"},
        {"data ends early, interlaced", patched(interlaced, 8, {32, 0}),
         "image data ends before the last pixel of the image of 16 x 32"},
        {"missing trailer", two.substr(0, two.size() - 1), "unexpected end of file"},
        {"empty file", "", "unexpected end of file"},
    };
    // Every other cut of the two small fixtures.
    const std::string palette = ReadFile(DataDir + "palette.gif");
    for (std::size_t n = 1; n < two.size() - 1; ++n)
        cases.push_back(
            {"two_colour cut at " + std::to_string(n), two.substr(0, n), "unexpected end of file"});
    for (std::size_t n = 1; n < palette.size(); n += 7)
        cases.push_back({"palette cut at " + std::to_string(n), palette.substr(0, n),
                         "unexpected end of file"});

    TempDir dir;
    const GridGeometry model{4, 3, 255000.0, -160000.0, 1000.0};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const std::string path = dir.File("damaged.gif");
        WriteFile(path, k.file);
        CapturedLog log;
        SourceGeometry source;
        TestGrid grid(4, 3);
        EXPECT_CODE(errc::GridFileFormat,
                    ReadGifGrid(log.Log(), path, source, GifConversion(), model, grid.Rows()));
        if (transport::Rank() == 0)
        {
            EXPECT_EQ(log.Console(),
                      "error reading GIF " + path + " (" + k.text + ")" + EntryEnd());
        }
    }

    CapturedLog log;
    SourceGeometry source;
    TestGrid grid(4, 3);
    const std::string missing = dir.File("missing.gif");
    EXPECT_CODE(errc::GridFileFormat,
                ReadGifGrid(log.Log(), missing, source, GifConversion(), model, grid.Rows()));
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(log.Console(),
                  "error reading GIF " + missing + " (file cannot be opened)" + EntryEnd());
    }
}

namespace
{
// A GIF87a file of width x height pixels all of palette index p < 4 (minimum code size 2), with
// the code stream a GIF encoder sends for it when it never clears its table: the root p, then
// each time the entry being defined (the last string one pixel longer), until the table holds
// 4096 entries; then its longest string (code 4095, 4091 pixels) again and again, and a shorter
// string for the rest. About 1.6 MB encode 65535 x 65535 pixels. Code widths grow as a decoder
// reads them: after each code that adds an entry, when the table reaches 2^width entries.
std::string ConstantImage(int width, int height, int p, bool interlaced)
{
    std::string codes;
    std::uint64_t bits = 0;
    int bitCount = 0;
    int codeWidth = 3;
    int tableSize = 6; // roots 0..3, clear 4, end 5
    auto put = [&](int code, bool addsEntry)
    {
        bits |= static_cast<std::uint64_t>(code) << bitCount;
        bitCount += codeWidth;
        while (bitCount >= 8)
        {
            codes += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            bitCount -= 8;
        }
        if (addsEntry && tableSize < 4096 && ++tableSize == (1 << codeWidth) && codeWidth < 12)
            ++codeWidth;
    };
    auto length = [](int code) { return code - 4; }; // of an entry 6..4095: pixels
    put(4, false);                                   // clear
    put(p, false);
    std::uint64_t remaining = static_cast<std::uint64_t>(width) * height - 1;
    while (remaining > 0)
    {
        const int longest = tableSize < 4096 ? tableSize : 4095;
        int code = longest;
        if (remaining < static_cast<std::uint64_t>(length(longest)))
            code = remaining == 1 ? p : static_cast<int>(remaining) + 4;
        remaining -= code == p ? 1 : length(code);
        put(code, true);
    }
    put(5, false); // end
    if (bitCount > 0)
        codes += static_cast<char>(bits & 0xFF);

    std::string g = "GIF87a";
    g += {char(width & 0xFF), char(width >> 8), char(height & 0xFF), char(height >> 8), 0, 0, 0};
    g += {0x2C,
          0,
          0,
          0,
          0,
          char(width & 0xFF),
          char(width >> 8),
          char(height & 0xFF),
          char(height >> 8),
          char(interlaced ? 0x40 : 0),
          2};
    for (std::size_t at = 0; at < codes.size(); at += 255)
    {
        const std::size_t n = std::min<std::size_t>(255, codes.size() - at);
        g += static_cast<char>(n);
        g += codes.substr(at, n);
    }
    g += std::string("\x00\x3B", 2);
    return g;
}

// A value of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& key)
{
    std::istringstream status(ReadFile("/proc/self/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// Resets the peak resident memory (VmHWM) of this process to its current value (Linux 4.0).
bool ResetPeakMemory()
{
    std::ofstream f("/proc/self/clear_refs");
    f << "5";
    f.flush();
    return f.good();
}
} // namespace

// The grid reader resamples the rows as they arrive; it gives exactly what resampling the whole
// decoded image gives, for plain and interlaced images of every fixture, with and without mask,
// from a file and from memory.
TEST(ReadGifGrid, RowByRowEqualsWholeImage)
{
    // Two images in one file, 2 x 1: (1, 0), then (0, 1) (codes 4, 0, 1, 5) replacing it.
    std::string twoImages = Assemble(2, 1, 2, TwoPixels);
    twoImages.insert(twoImages.size() - 1,
                     Bytes({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0x40, 2, 2, 0x44, 0x0A, 0}));
    TempDir dir;
    WriteFile(dir.File("two_images.gif"), twoImages);
    const std::vector<std::string> files = {
        DataDir + "palette.gif",    DataDir + "two_colour.gif",    DataDir + "plain.gif",
        DataDir + "interlaced.gif", DataDir + "interlaced_im.gif", DataDir + "random.gif",
        dir.File("two_images.gif")};
    // Model grids over the image's default corner (255000, -160000, 1000 m cells): finer, coarser
    // and reaching beyond the image on every side.
    const std::vector<GridGeometry> models = {{31, 23, 254700.0, -160400.0, 370.0},
                                              {7, 5, 255200.0, -159900.0, 2300.0},
                                              {40, 40, 200000.0, -200000.0, 4000.0}};
    GifConversion conversion;
    conversion.f2 = 6e-6;
    conversion.x2 = 0.098;
    for (const std::string& file : files)
        for (const GridGeometry& model : models)
            for (bool masked : {false, true})
            {
                SCOPED_TRACE(file + " on " + std::to_string(model.ncols) + " x " +
                             std::to_string(model.nrows) + (masked ? ", masked" : ""));
                TestGrid mask(model.ncols, model.nrows, 1.0);
                for (int r = 1; r <= model.nrows; r += 3)
                    mask.At(r, 1 + (r * 7) % model.ncols) = -9999.5;
                SourceGeometry source;
                source.mask = masked ? mask.Rows() : nullptr;

                GifGridReader reader(file);
                int width = 0, height = 0;
                reader.ReadSize(width, height);
                TestGrid image(width, height);
                reader.ReadImage(image.Rows(), width, height);
                TestGrid expected(model.ncols, model.nrows);
                ResampleBilinear(image.Rows(), 1, width, 1, height, 255000.0, -160000.0, 1000.0,
                                 model.xllcorner, model.yllcorner, model.cellsize, expected.Rows(),
                                 1, model.ncols, 1, model.nrows, source.mask);
                ConvertGifValues(expected.Rows(), 1, model.ncols, 1, model.nrows, conversion.f1,
                                 conversion.x1, conversion.f2, conversion.x2, conversion.threshold);

                CapturedLog log;
                TestGrid got(model.ncols, model.nrows, -1.0);
                ReadGifGrid(log.Log(), file, source, conversion, model, got.Rows());
                EXPECT_EQ(got.Cells(), expected.Cells());
                const std::string bytes = ReadFile(file);
                TestGrid fromMemory(model.ncols, model.nrows, -1.0);
                ReadGifGridFromMemory(log.Log(), file,
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                      bytes.size(), source, conversion, model, fromMemory.Rows());
                EXPECT_EQ(fromMemory.Cells(), expected.Cells());
            }

    // The second image of the two is the one read.
    TestGrid pixels(2, 1, -1.0);
    GifGridReader reader(dir.File("two_images.gif"));
    reader.ReadImage(pixels.Rows(), 2, 1);
    EXPECT_EQ(pixels.Cells(), (std::vector<double>{0.0, 1.0}));
}

// A file of 1.6 MB declaring 65535 x 65535 pixels (4.3 billion, 34 GB as doubles) is read onto a
// 100 x 100 model grid with a few MB: only the rows the model grid samples are decoded and held.
TEST(ReadGifGrid, HugeImageOntoSmallGridInLittleMemory)
{
    // The hand-made code stream is checked by an independent decoder first (python3-pil), on an
    // image large enough to fill the code table.
    TempDir dir;
    const std::string check = dir.File("check.gif");
    WriteFile(check, ConstantImage(4096, 4100, 3, false));
    EXPECT_EQ(Capture("/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + check +
                      "'); print(im.size, im.getextrema())\""),
              "(4096, 4100) (3, 3)\n");

    const GridGeometry model{100, 100, 255000.0 + 123456.0, -160000.0 + 654321.0, 600000.0};
    const double three = 0.0001122556987944684; // f1 exp(3 x1)
    for (bool interlaced : {false, true})
    {
        SCOPED_TRACE(interlaced ? "interlaced" : "plain");
        const std::string path = dir.File("huge.gif");
        WriteFile(path, ConstantImage(65535, 65535, 3, interlaced));
        EXPECT_LT(ReadFile(path).size(), 1700000u);
        TestGrid grid(100, 100, -1.0);
        CapturedLog log;
        SourceGeometry source;
        ASSERT_TRUE(ResetPeakMemory());
        const long before = StatusKb("VmRSS");
        ReadGifGrid(log.Log(), path, source, GifConversion(), model, grid.Rows());
        const long peak = StatusKb("VmHWM") - before;
        std::cout << "peak memory while reading a 65535 x 65535 GIF ("
                  << (interlaced ? "interlaced" : "plain") << ") onto 100 x 100 cells: " << peak
                  << " kB\n";
        EXPECT_LT(peak, 100 * 1024);
        for (double v : grid.Cells())
            ASSERT_NEAR(v, three, 1e-12 * three);
    }
}

// An interlaced image sends the rows the model grid samples out of order, so they are held until
// the last pass; more than 256 MB of them is refused before any is decoded.
TEST(ReadGifGrid, InterlacedImageTooLargeToHoldIsRefused)
{
    // 65535 x 8192 declared; a comment of 204 kB makes the file long enough to encode it.
    std::string g = "GIF89a";
    g += Bytes({0xFF, 0xFF, 0x00, 0x20, 0, 0, 0, 0x21, 0xFE});
    for (int i = 0; i < 800; ++i)
        g += static_cast<char>(255) + std::string(255, 'c');
    g += Bytes({0, 0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0x00, 0x20, 0x40, 2}) + TwoPixels +
         Bytes({0, 0x3B});
    TempDir dir;
    const std::string path = dir.File("interlaced.gif");
    WriteFile(path, g);
    // One column of 8192 rows of 1000 m over the image: it samples every image row.
    const GridGeometry model{1, 8192, 255000.0, -160000.0, 1000.0};
    TestGrid grid(1, 8192);
    CapturedLog log;
    SourceGeometry source;
    EXPECT_CODE(errc::GridFileFormat,
                ReadGifGrid(log.Log(), path, source, GifConversion(), model, grid.Rows()));
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(log.Console(), "error reading GIF " + path +
                                     " (interlaced image of 65535 x 8192 cannot be read: the "
                                     "model grid samples 8192 of its rows, 512 MB to hold, more "
                                     "than 256 MB)" +
                                     EntryEnd());
    }
}
