#include "core/gridio/gifgrid.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"

#include <cmath>
#include <new>
#include <vector>

// GIF block structure and variable-width LZW compression as published in "Graphics Interchange
// Format, Version 89a" (CompuServe, 1990), sections 17 to 25 and appendix F.

namespace
{
constexpr double Nodata = -9999.0;
constexpr int NodataIndex = 255;

constexpr std::uint8_t ExtensionIntroducer = 0x21;
constexpr std::uint8_t ImageSeparator = 0x2C;
constexpr std::uint8_t Trailer = 0x3B;
constexpr std::uint8_t PlainTextLabel = 0x01;
constexpr std::uint8_t GraphicControlLabel = 0xF9;
constexpr std::uint8_t CommentLabel = 0xFE;
constexpr std::uint8_t ApplicationLabel = 0xFF;

constexpr std::size_t ScratchBytes = 3000;

// Interlaced images send rows 1, 9, 17, ... then 5, 13, ... then 3, 7, ... then 2, 4, ...
constexpr int PassStart[4] = {1, 5, 3, 2};
constexpr int PassStep[4] = {8, 8, 4, 2};

std::string SizeText(long width, long height)
{
    return std::to_string(width) + " x " + std::to_string(height);
}

std::string InvalidExtension(std::uint8_t id)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
    return std::string("invalid extension type ID \"0x") + hex + "\" found";
}

// Index of a source row or column from its unrounded position, clamped to first..last. Clamping
// happens before the conversion to int, so that far-away or non-finite positions stay defined.
int ClampIndex(double position, int first, int last)
{
    if (!(position > first))
        return first;
    if (position > last)
        return last;
    return static_cast<int>(position);
}
} // namespace

GifGridReader::GifGridReader(const std::string& fileName)
    : fileName_(fileName), buffer_(new std::uint8_t[ScratchBytes]())
{
}

GifGridReader::~GifGridReader() = default;

void GifGridReader::Open()
{
    file_.reset(std::fopen(fileName_.c_str(), "rb"));
    if (!file_)
        throw GifError("file cannot be opened");
}

void GifGridReader::Close()
{
    file_.reset();
}

std::uint8_t GifGridReader::NextByte()
{
    const int c = std::getc(file_.get());
    if (c == EOF)
        throw GifError("unexpected end of file");
    return static_cast<std::uint8_t>(c);
}

void GifGridReader::ReadBytes(std::uint8_t* target, std::size_t count)
{
    if (std::fread(target, 1, count, file_.get()) != count)
        throw GifError("unexpected end of file");
}

void GifGridReader::ReadScreen()
{
    ReadBytes(header_, sizeof header_);
    ReadBytes(screen_, sizeof screen_);
    width_ = screen_[0] | (screen_[1] << 8);
    height_ = screen_[2] | (screen_[3] << 8);
}

void GifGridReader::ReadSize(int& width, int& height)
{
    Open();
    ReadScreen();
    long fileBytes = -1;
    if (std::fseek(file_.get(), 0, SEEK_END) == 0)
        fileBytes = std::ftell(file_.get());
    Close();
    if (width_ == 0 || height_ == 0)
        throw GifError("invalid image size " + SizeText(width_, height_));
    // One code of w bits stands for at most 2^w pixels (a string is never longer than the code
    // table), so a file of n bytes encodes at most 8 n 4096 / 12 pixels. A larger size comes from
    // a damaged header and must not reach the allocation of the grid.
    const std::uint64_t pixels = static_cast<std::uint64_t>(width_) * height_;
    if (fileBytes < 0 || pixels * 12 > static_cast<std::uint64_t>(fileBytes) * 8 * MaxCodes)
        throw GifError("image size " + SizeText(width_, height_) + " larger than the file of " +
                       std::to_string(fileBytes) + " bytes can hold");
    width = width_;
    height = height_;
}

void GifGridReader::ReadColourTable(std::uint8_t packed)
{
    colourCount_ = 1 << (1 + (packed & 7));
    ReadBytes(colourTable_, 3 * static_cast<std::size_t>(colourCount_));
}

void GifGridReader::SkipSubBlocks()
{
    for (std::uint8_t n = NextByte(); n != 0; n = NextByte())
        ReadBytes(buffer_.get(), n);
}

void GifGridReader::ReadImage(Grid rows, int width, int height)
{
    rows_ = rows;
    Open();
    ReadScreen();
    if (width_ != width || height_ != height)
        throw GifError("image size " + SizeText(width_, height_) + " differs from the grid's " +
                       SizeText(width, height));
    if (screen_[4] & 0x80)
        ReadColourTable(screen_[4]);
    for (std::uint8_t introducer = NextByte(); introducer != Trailer; introducer = NextByte())
    {
        if (introducer == ExtensionIntroducer)
        {
            const std::uint8_t label = NextByte();
            if (label == PlainTextLabel)
            {
                ReadBytes(buffer_.get(), NextByte());
                SkipSubBlocks();
            }
            else if (label == GraphicControlLabel)
            {
                const std::uint8_t size = NextByte();
                ReadBytes(buffer_.get(), size);
                if (NextByte() != 0)
                    throw GifError("Graphics COntrol extension found, but block end not found as "
                                   "0x00 after " +
                                   std::to_string(size) + " bytes\n");
            }
            else if (label == CommentLabel || label == ApplicationLabel)
                SkipSubBlocks();
            else
                throw GifError(InvalidExtension(label));
        }
        else if (introducer == ImageSeparator)
            DecodeImage();
        else
            throw GifError(InvalidExtension(introducer));
    }
    Close();
}

void GifGridReader::DecodeImage()
{
    ReadBytes(image_, sizeof image_);
    row_ = 1;
    column_ = 1;
    pass_ = 0;
    interlaced_ = (image_[8] & 0x40) != 0;
    if (image_[8] & 0x80)
        ReadColourTable(image_[8]);
    buffer_[0] = NextByte();
    minimumCodeSize_ = buffer_[0];
    // Pixels are bytes: roots of more than 8 bits do not exist, and below 2 bits the code width
    // could not grow with the table.
    if (minimumCodeSize_ < 2 || minimumCodeSize_ > 8)
        throw GifError("invalid LZW minimum code size " + std::to_string(minimumCodeSize_));
    clearCode_ = 1 << minimumCodeSize_;
    endCode_ = clearCode_ + 1;
    ResetCodeTable();
    bits_ = 0;
    bitCount_ = 0;
    previousCode_ = -1;
    firstAfterClear_ = true;
    imageEnded_ = false;

    for (std::uint8_t n = NextByte(); n != 0; n = NextByte())
    {
        ReadBytes(buffer_.get(), n);
        // Data after the end code is read and not decoded.
        for (int i = 0; i < n && !imageEnded_; ++i)
        {
            // Bits left over at the end of a sub-block carry over into the next one.
            bits_ |= static_cast<std::uint32_t>(buffer_[i]) << bitCount_;
            bitCount_ += 8;
            while (bitCount_ >= codeWidth_ && !imageEnded_)
            {
                const int code = static_cast<int>(bits_ & static_cast<std::uint32_t>(codeMask_));
                bits_ >>= codeWidth_;
                bitCount_ -= codeWidth_;
                DecodeCode(code);
            }
        }
        if (imageEnded_)
        {
            bits_ = 0;
            bitCount_ = 0;
        }
    }
    // A stream that ends before the last pixel would leave cells at 0 that look like data.
    if (row_ <= height_)
        throw GifError("image data ends before the last pixel of the image of " +
                       SizeText(width_, height_));
}

void GifGridReader::DecodeCode(int code)
{
    if (code == clearCode_)
    {
        ResetCodeTable();
        firstAfterClear_ = true;
        return;
    }
    if (code == endCode_)
    {
        imageEnded_ = true;
        return;
    }
    if (firstAfterClear_)
    {
        // Only a root has a meaning right after a clear: no previous string exists yet.
        if (code >= clearCode_)
            throw GifError("undefined LZW code " + std::to_string(code));
        EmitCode(code);
        firstAfterClear_ = false;
    }
    else if (code < tableSize_)
    {
        EmitCode(code);
        AddCode(previousCode_, FirstPixel(code));
    }
    else if (code == tableSize_ && tableSize_ < MaxCodes)
    {
        // The string being defined: the previous string followed by its own first pixel.
        AddCode(previousCode_, FirstPixel(previousCode_));
        EmitCode(code);
    }
    else
        throw GifError("undefined LZW code " + std::to_string(code));
    previousCode_ = code;
}

void GifGridReader::ResetCodeTable()
{
    for (int i = 0; i < clearCode_; ++i)
    {
        prefix_[i] = -1;
        pixel_[i] = static_cast<std::uint8_t>(i);
    }
    prefix_[clearCode_] = prefix_[endCode_] = -1;
    pixel_[clearCode_] = pixel_[endCode_] = 0;
    tableSize_ = endCode_ + 1;
    codeWidth_ = minimumCodeSize_ + 1;
    codeMask_ = (1 << codeWidth_) - 1;
    growthLimit_ = codeMask_;
}

void GifGridReader::AddCode(int prefix, std::uint8_t pixel)
{
    // A full table stays as it is until the next clear code: entries beyond 4096 could not be
    // addressed by a 12-bit code.
    if (tableSize_ >= MaxCodes)
        return;
    prefix_[tableSize_] = prefix;
    pixel_[tableSize_] = pixel;
    ++tableSize_;
    if (tableSize_ == growthLimit_ + 1 && codeWidth_ <= 11)
    {
        ++codeWidth_;
        codeMask_ = 2 * codeMask_ + 1;
        growthLimit_ = 2 * growthLimit_ + 1;
    }
}

std::uint8_t GifGridReader::FirstPixel(int code) const
{
    // Every prefix is below its own entry's index, so the chain ends at a root.
    while (prefix_[code] >= 0)
        code = prefix_[code];
    return pixel_[code];
}

void GifGridReader::EmitCode(int code)
{
    std::uint8_t string[MaxCodes];
    int length = 0;
    for (int c = code; c >= 0 && length < MaxCodes; c = prefix_[c])
        string[length++] = pixel_[c];
    while (length > 0)
    {
        if (row_ > height_)
            throw GifError("more pixels than the image of " + SizeText(width_, height_) + " holds");
        const std::uint8_t p = string[--length];
        rows_[row_][column_] = p == NodataIndex ? Nodata : static_cast<double>(p);
        if (++column_ > width_)
        {
            column_ = 1;
            NextRow();
        }
    }
}

void GifGridReader::NextRow()
{
    if (!interlaced_)
    {
        ++row_;
        return;
    }
    row_ += PassStep[pass_];
    while (row_ > height_ && pass_ < 3)
    {
        ++pass_;
        row_ = PassStart[pass_];
    }
}

void ResampleBilinear(Grid source, int sourceFirstColumn, int sourceLastColumn, int sourceFirstRow,
                      int sourceLastRow, double sourceX, double sourceY, double sourceCellSize,
                      double targetX, double targetY, double targetCellSize, Grid target,
                      int targetFirstColumn, int targetLastColumn, int targetFirstRow,
                      int targetLastRow, Grid mask)
{
    if (targetLastColumn < targetFirstColumn || targetLastRow < targetFirstRow)
        return;
    // Per target column: the left and right source column around the sample point and the
    // weight of the right one; the same for every row.
    const int columns = targetLastColumn - targetFirstColumn + 1;
    std::vector<int> left(columns), right(columns);
    std::vector<double> fx(columns);
    for (int i = 0; i < columns; ++i)
    {
        const double x = targetX + i * targetCellSize;
        const double t = (x - (sourceX + sourceCellSize / 2)) / sourceCellSize;
        const double a = sourceFirstColumn + std::floor(t);
        left[i] = ClampIndex(a, sourceFirstColumn, sourceLastColumn);
        right[i] = ClampIndex(a + 1, sourceFirstColumn, sourceLastColumn);
        fx[i] = t - std::floor(t); // 0 <= fx < 1; where both columns are clamped it has no effect
    }
    ForEachRow(targetFirstRow, targetLastRow,
               [&](int r)
               {
                   const double y = targetY + (targetLastRow - r) * targetCellSize;
                   const double t = (y - (sourceY + sourceCellSize / 2)) / sourceCellSize;
                   const double u = sourceLastRow - std::floor(t);
                   const double* lower = source[ClampIndex(u, sourceFirstRow, sourceLastRow)];
                   const double* upper = source[ClampIndex(u - 1, sourceFirstRow, sourceLastRow)];
                   const double fy = t - std::floor(t);
                   const double* m = mask ? mask[r] : nullptr;
                   double* out = target[r];
                   for (int i = 0; i < columns; ++i)
                   {
                       const int c = targetFirstColumn + i;
                       if (m && m[c] <= Nodata)
                       {
                           out[c] = m[c];
                           continue;
                       }
                       const double ll = lower[left[i]], lr = lower[right[i]];
                       const double ul = upper[left[i]], ur = upper[right[i]];
                       if (ll <= Nodata || lr <= Nodata || ul <= Nodata || ur <= Nodata)
                       {
                           out[c] = Nodata;
                           continue;
                       }
                       const double w = fx[i];
                       out[c] = (1 - w) * (1 - fy) * ll + w * (1 - fy) * lr + (1 - w) * fy * ul +
                                w * fy * ur;
                   }
               });
}

void ConvertGifValues(Grid grid, int firstColumn, int lastColumn, int firstRow, int lastRow,
                      double f1, double x1, double f2, double x2, int threshold)
{
    ForEachRow(firstRow, lastRow,
               [&](int r)
               {
                   double* row = grid[r];
                   for (int c = firstColumn; c <= lastColumn; ++c)
                   {
                       const double v = row[c];
                       if (v <= Nodata || v == 0.0)
                           continue;
                       if (v <= threshold)
                           row[c] = f1 * std::exp(x1 * v);
                       else if (v <= 250.0)
                           row[c] = f2 * std::exp(x2 * v);
                       else
                           row[c] = Nodata;
                   }
               });
}

void ReadGifGrid(DiagnosticsLog& log, const std::string& path, SourceGeometry& source,
                 const GifConversion& conversion, const GridGeometry& model, Grid grid)
{
    GifGridReader reader(path);
    int width = 0, height = 0;
    std::vector<double> cells;
    std::vector<double*> rows;
    try
    {
        reader.ReadSize(width, height);
        // The source grid: rows 1..height of width + 1 zero-filled doubles (column 0 unused).
        try
        {
            cells.assign(static_cast<std::size_t>(width + 1) * height, 0.0);
            rows.assign(static_cast<std::size_t>(height) + 1, nullptr);
        }
        catch (const std::bad_alloc&)
        {
            Fail(log, errc::Memory, "memory allocation error 2 in matrix()");
        }
        for (int r = 1; r <= height; ++r)
            rows[r] = cells.data() + static_cast<std::size_t>(r - 1) * (width + 1);
        reader.ReadImage(rows.data(), width, height);
    }
    catch (const GifError& e)
    {
        Fail(log, errc::GridFileFormat, "error reading GIF " + path + " (" + e.what() + ")");
    }
    // Defaults of the composites this input was made for; kept for later reads.
    if (source.xOrigin == SourceGeometry::Unset)
        source.xOrigin = 255000.0;
    if (source.yOrigin == SourceGeometry::Unset)
        source.yOrigin = -160000.0;
    if (source.cellSize == SourceGeometry::Unset)
        source.cellSize = 1000.0;
    ResampleBilinear(rows.data(), 1, width, 1, height, source.xOrigin, source.yOrigin,
                     source.cellSize, model.xllcorner, model.yllcorner, model.cellsize, grid, 1,
                     model.ncols, 1, model.nrows, source.mask);
    ConvertGifValues(grid, 1, model.ncols, 1, model.nrows, conversion.f1, conversion.x1,
                     conversion.f2, conversion.x2, conversion.threshold);
}
