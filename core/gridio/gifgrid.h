#pragma once
// GIF images as input grids (GIF87a / GIF89a), for example precipitation composites whose palette
// indices encode an intensity:
//   GifGridReader     decodes the palette indices of the images, row by row, to a GifRowSink
//                     (or into a whole grid of doubles, index 255 as nodata -9999);
//   ResampleBilinear  interpolates a grid onto another grid (core/gridio/resample.h);
//   ConvertGifValues  turns palette indices into values with two exponential laws;
//   ReadGifGrid       the GIF path of the grid reader: decodes and resamples row by row onto the
//                     model grid, then converts. It holds only the image rows that the model grid
//                     samples and has not used yet (at most two rows of a plain image), never the
//                     whole image, so its memory follows the model grid, not the declared size.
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
#include "core/gridio/resample.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class DiagnosticsLog;

// Where an input grid of another geometry lies. 9999 in a number means not set. mask (borrowed,
// rows like the target grid, or null): target cells where it holds -9999 or less take its value.
struct SourceGeometry
{
    static constexpr double Unset = kUnset;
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

// Receives the images of a GIF file row by row as the decoder completes them.
class GifRowSink
{
  public:
    virtual ~GifRowSink() = default;
    // An image begins; all its rows follow, in the order the file sends them (an interlaced image
    // sends rows 1, 9, 17, ..., then 5, 13, ..., then 3, 7, ..., then 2, 4, ...). May raise
    // GifError when the sink cannot take the image.
    virtual void BeginImage(bool interlaced) = 0;
    // Whether row (1..height) of the current image is used; the pixels of other rows are counted
    // but not decoded.
    virtual bool WantsRow(int row) const = 0;
    // A used row is complete: pixels[1..width] are its palette indices (pixels[0] unused).
    virtual void Row(int row, const std::uint8_t* pixels) = 0;
};

// Decoder of the images of a GIF file. Every image is decoded from row 1, column 1 on, in rows of
// the screen width, in display order (a later image replaces an earlier one); each must hold
// exactly width x height pixels. A damaged file raises GifError and never leads the decoder
// outside its row or its code table.
class GifGridReader
{
  public:
    // Keeps the name; opens nothing.
    explicit GifGridReader(const std::string& fileName);
    // Reads the size bytes at data (borrowed, must outlive the reader) as the file; name is only
    // for messages.
    GifGridReader(const std::string& name, const std::uint8_t* data, std::size_t size);
    ~GifGridReader();
    GifGridReader(const GifGridReader&) = delete;
    GifGridReader& operator=(const GifGridReader&) = delete;

    // Opens the file, reads the header and the screen descriptor and closes it again. Refuses a
    // width or height of 0 and a size the file is too short to encode.
    void ReadSize(int& width, int& height);
    // Decodes the whole file, every image row by row into sink; width and height are those of
    // ReadSize.
    void Decode(GifRowSink& sink, int width, int height);
    // Decodes the whole file into rows[1..height][1..width] (palette index as double, 255 as
    // -9999); width and height are those of ReadSize. Rows the image data does not complete keep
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
    std::uint8_t FirstPixel(int code) const { return first_[code]; }
    void EmitCode(int code);
    void NextRow();

    std::string fileName_;
    const std::uint8_t* memory_ = nullptr; // the file's bytes when read from memory
    std::size_t memorySize_ = 0;
    bool inMemory_ = false;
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
    std::int32_t prefix_[MaxCodes] = {};  // -1 for a root
    std::uint8_t pixel_[MaxCodes] = {};   // last pixel of the entry's string
    std::uint8_t first_[MaxCodes] = {};   // first pixel of the entry's string
    std::uint16_t length_[MaxCodes] = {}; // pixels in the entry's string (0: clear and end)
    std::uint8_t string_[MaxCodes] = {};  // the string of the code being emitted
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

    // Output: the sink, the current row's pixels (from index 1) and whether the sink uses that
    // row, the position of the next pixel (row and column from 1) and the interlace pass 0..3.
    GifRowSink* sink_ = nullptr;
    std::vector<std::uint8_t> rowPixels_;
    bool rowWanted_ = false;
    int row_ = 1;
    int column_ = 1;
    bool interlaced_ = false;
    int pass_ = 0;
};

// Converts palette indices in place (see GifConversion); values of -9999 and below stay.
void ConvertGifValues(Grid grid, int firstColumn, int lastColumn, int firstRow, int lastRow,
                      double f1, double x1, double f2, double x2, int threshold);

// The grid reader's GIF path: decodes path row by row, resamples the rows onto the model grid
// (rows 1..nrows of grid) as they arrive and converts the values. Fails with code 22 after
// "FATAL: error reading GIF <path> (<text>)" when the file is damaged or unreadable, or when an
// interlaced image would need more than 256 MB of its rows held for the model grid; with code 1
// when memory runs out. After a failure the grid may hold resampled, unconverted rows. codes: a
// code grid, resampled by the nearest cell instead of bilinearly.
void ReadGifGrid(DiagnosticsLog& log, const std::string& path, SourceGeometry& source,
                 const GifConversion& conversion, const GridGeometry& model, Grid grid,
                 bool codes = false);

// The same for a file held in memory (size bytes at data); name stands for the path in messages.
void ReadGifGridFromMemory(DiagnosticsLog& log, const std::string& name, const std::uint8_t* data,
                           std::size_t size, SourceGeometry& source,
                           const GifConversion& conversion, const GridGeometry& model, Grid grid,
                           bool codes = false);
