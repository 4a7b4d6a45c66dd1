#pragma once
// GIF images as input grids (GIF87a / GIF89a), for example precipitation composites whose palette
// indices encode an intensity:
//   GifGridReader     decodes the palette indices of the image into a grid of doubles
//                     (index 255 is nodata, -9999);
//   ResampleBilinear  interpolates a grid from its own origin and cell size onto another grid;
//   ConvertGifValues  turns palette indices into values with two exponential laws;
//   ReadGifGrid       the GIF path of the grid reader: the three above in their order.
//
// What a caller (the grid reader of a model object) passes to ReadGifGrid:
//   - the model domain (GridGeometry): ncols, nrows, xllcorner, yllcorner, cellsize in m;
//   - the object's source geometry (SourceGeometry), by reference: the lower left corner and the
//     cell size of the image (9999 = not set) and the resampling mask or null. An unset corner x,
//     corner y or cell size is replaced by 255000, -160000 and 1000 and the replacement is kept
//     for later reads;
//   - the object's five GIF conversion parameters (GifConversion);
//   - the target grid, existing over rows 1..nrows and columns 1..ncols; the caller owns it.
// The target grid receives the converted values (in the unit of the conversion laws) and -9999
// for nodata. Nothing here is collective: the first process reads, the caller scatters the grid.

#include "core/grid.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

class DiagnosticsLog;

// Where an input grid of another geometry lies. 9999 in a number means not set. mask (borrowed,
// rows like the target grid, or null): target cells where it holds -9999 or less take its value.
struct SourceGeometry
{
    static constexpr double Unset = 9999.0;
    double xOrigin = Unset;  // m, lower left corner of the source grid
    double yOrigin = Unset;  // m
    double cellSize = Unset; // m
    Grid mask = nullptr;
};

// Palette index v (after resampling) to value: 0 stays 0; v <= threshold (v > -9999) gives
// f1 exp(x1 v); threshold < v <= 250 gives f2 exp(x2 v); v > 250 is nodata.
struct GifConversion
{
    double f1 = 8.916787e-5;
    double x1 = 0.0767528404;
    int threshold = 127;
    double f2 = 8.916787e-5;
    double x2 = 0.0767528404;
};

// A damaged or unreadable GIF file; what() is the text the grid reader puts into its message.
class GifError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Decoder of the images of a GIF file into a grid of palette indices. Every image of the file
// is written from row 1, column 1 on, in rows of the screen width (a later image overwrites an
// earlier one); interlaced images are stored in display order. A damaged file raises GifError
// and never leads the decoder outside the caller's grid or its code table.
class GifGridReader
{
  public:
    // Keeps the name; opens nothing.
    explicit GifGridReader(const std::string& fileName);
    ~GifGridReader();
    GifGridReader(const GifGridReader&) = delete;
    GifGridReader& operator=(const GifGridReader&) = delete;

    // Opens the file, reads the header and the screen descriptor and closes it again. Refuses a
    // width or height of 0 and a size the file is too short to encode, so that the caller can
    // allocate width x height cells safely.
    void ReadSize(int& width, int& height);
    // Decodes the whole file into rows[1..height][1..width] (palette index as double, 255 as
    // -9999); width and height are those of ReadSize. Cells the image data does not reach keep
    // their values.
    void ReadImage(Grid rows, int width, int height);

  private:
    static constexpr int MaxCodes = 4096; // 12-bit codes

    struct FileCloser
    {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };

    void Open();
    void Close();
    std::uint8_t NextByte();
    void ReadBytes(std::uint8_t* target, std::size_t count);
    void ReadScreen();
    void SkipSubBlocks();
    void ReadColourTable(std::uint8_t packed);
    void DecodeImage();
    void DecodeCode(int code);
    void ResetCodeTable();
    void AddCode(int prefix, std::uint8_t pixel);
    std::uint8_t FirstPixel(int code) const;
    void EmitCode(int code);
    void NextRow();

    std::string fileName_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    std::unique_ptr<std::uint8_t[]> buffer_; // 3000 bytes of scratch (sub-blocks)
    std::uint8_t header_[6] = {};
    std::uint8_t screen_[7] = {};
    std::uint8_t image_[9] = {};
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::uint8_t colourTable_[3 * 256] = {};
    int colourCount_ = 0;

    // LZW state. Entries are never appended beyond MaxCodes: a 12-bit code cannot address them.
    std::int32_t prefix_[MaxCodes] = {}; // -1 for a root
    std::uint8_t pixel_[MaxCodes] = {};
    int tableSize_ = 0;
    int minimumCodeSize_ = 0; // bits of a root, 2..8
    int clearCode_ = 0;
    int endCode_ = 0;
    int codeWidth_ = 0; // bits
    int codeMask_ = 0;
    int growthLimit_ = 0;
    std::uint32_t bits_ = 0; // not yet consumed, least significant first
    int bitCount_ = 0;
    int previousCode_ = -1;
    bool firstAfterClear_ = true;
    bool imageEnded_ = false; // the end code was read: the rest of the image data is skipped

    // Output position: row and column from 1; interlace pass 0..3 when the image is interlaced.
    Grid rows_ = nullptr;
    int row_ = 1;
    int column_ = 1;
    bool interlaced_ = false;
    int pass_ = 0;
};

// Fills target[firstRow..lastRow][firstColumn..lastColumn] from the source grid by bilinear
// interpolation between source cell centres. A target cell is sampled at its lower left corner
// (x = targetX + (c - firstColumn) cs, y = targetY + (lastRow - r) cs), rows counted from the
// north. Source cells beyond the source's edge are clamped to it; a sample touching a value of
// -9999 or less is -9999; where mask (rows like the target) is -9999 or less the target takes the
// mask value. Origins are lower left corners in m, cell sizes in m.
void ResampleBilinear(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                      int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                      double targetX, double targetY, double targetCellSize, Grid target,
                      int targetFirstColumn, int targetLastColumn, int targetFirstRow,
                      int targetLastRow, Grid mask);

// Converts palette indices in place (see GifConversion); values of -9999 and below stay.
void ConvertGifValues(Grid grid, int firstColumn, int lastColumn, int firstRow, int lastRow,
                      double f1, double x1, double f2, double x2, int threshold);

// The grid reader's GIF path: decodes path into a source grid of the image's size, resamples it
// onto the model grid (rows 1..nrows of grid) and converts the values. Fails with code 22 after
// "FATAL: error reading GIF <path> (<text>)" when the file is damaged or unreadable, with code 1
// when the source grid cannot be allocated.
void ReadGifGrid(DiagnosticsLog& log, const std::string& path, SourceGeometry& source,
                 const GifConversion& conversion, const GridGeometry& model, Grid grid);
