#include "core/gridio/gifgrid.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

// GIF block structure and variable-width LZW compression as published in "Graphics Interchange
// Format, Version 89a" (CompuServe, 1990), sections 17 to 25 and appendix F.

namespace
{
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

} // namespace

GifGridReader::GifGridReader(const std::string& fileName)
    : fileName_(fileName), buffer_(new std::uint8_t[ScratchBytes]())
{
}

GifGridReader::GifGridReader(const std::string& name, const std::uint8_t* data, std::size_t size)
    : fileName_(name), memory_(data), memorySize_(size), inMemory_(true),
      buffer_(new std::uint8_t[ScratchBytes]())
{
}

GifGridReader::~GifGridReader() = default;

void GifGridReader::Open()
{
    // A stream over memory reads like the file (an empty one ends at once).
    if (inMemory_)
        file_.reset(fmemopen(const_cast<std::uint8_t*>(memory_), memorySize_, "rb"));
    else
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
    // a damaged header; refusing it at once also bounds the time spent on the file.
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

void GifGridReader::Decode(GifRowSink& sink, int width, int height)
{
    sink_ = &sink;
    Open();
    ReadScreen();
    if (width_ != width || height_ != height)
        throw GifError("image size " + SizeText(width_, height_) + " differs from the grid's " +
                       SizeText(width, height));
    rowPixels_.assign(static_cast<std::size_t>(width_) + 1, 0);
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

void GifGridReader::ReadImage(Grid rows, int width, int height)
{
    // Every row into the caller's grid as doubles.
    class GridSink : public GifRowSink
    {
      public:
        GridSink(Grid rows, int width) : rows_(rows), width_(width) {}
        void BeginImage(bool) override {}
        bool WantsRow(int) const override { return true; }
        void Row(int row, const std::uint8_t* pixels) override
        {
            double* out = rows_[row];
            for (int c = 1; c <= width_; ++c)
                out[c] = pixels[c] == NodataIndex ? kNodata : static_cast<double>(pixels[c]);
        }

      private:
        Grid rows_;
        int width_;
    };
    GridSink sink(rows, width);
    Decode(sink, width, height);
}

void GifGridReader::DecodeImage()
{
    ReadBytes(image_, sizeof image_);
    row_ = 1;
    column_ = 1;
    pass_ = 0;
    interlaced_ = (image_[8] & 0x40) != 0;
    sink_->BeginImage(interlaced_);
    rowWanted_ = sink_->WantsRow(row_);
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
        pixel_[i] = first_[i] = static_cast<std::uint8_t>(i);
        length_[i] = 1;
    }
    prefix_[clearCode_] = prefix_[endCode_] = -1;
    pixel_[clearCode_] = pixel_[endCode_] = first_[clearCode_] = first_[endCode_] = 0;
    length_[clearCode_] = length_[endCode_] = 0;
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
    first_[tableSize_] = first_[prefix];
    length_[tableSize_] = static_cast<std::uint16_t>(length_[prefix] + 1);
    ++tableSize_;
    if (tableSize_ == growthLimit_ + 1 && codeWidth_ <= 11)
    {
        ++codeWidth_;
        codeMask_ = 2 * codeMask_ + 1;
        growthLimit_ = 2 * growthLimit_ + 1;
    }
}

void GifGridReader::EmitCode(int code)
{
    // The string runs over the rest of the current row and on into the next rows. Pixels of rows
    // the sink does not use are only counted: the string is spelt out (following the prefixes
    // from its last pixel back to the root) only when a used row needs it.
    const int length = length_[code];
    bool spelt = false;
    for (int done = 0; done < length;)
    {
        if (row_ > height_)
            throw GifError("more pixels than the image of " + SizeText(width_, height_) + " holds");
        const int n = std::min(length - done, width_ - column_ + 1);
        if (rowWanted_)
        {
            if (!spelt)
            {
                int i = length;
                for (int c = code; c >= 0 && i > 0; c = prefix_[c])
                    string_[--i] = pixel_[c];
                spelt = true;
            }
            std::memcpy(&rowPixels_[static_cast<std::size_t>(column_)], string_ + done,
                        static_cast<std::size_t>(n));
        }
        done += n;
        column_ += n;
        if (column_ > width_)
        {
            if (rowWanted_)
                sink_->Row(row_, rowPixels_.data());
            column_ = 1;
            NextRow();
            rowWanted_ = row_ <= height_ && sink_->WantsRow(row_);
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
                       if (v <= kNodata || v == 0.0)
                           continue;
                       if (v <= threshold)
                           row[c] = f1 * std::exp(x1 * v);
                       else if (v <= 250.0)
                           row[c] = f2 * std::exp(x2 * v);
                       else
                           row[c] = kNodata;
                   }
               });
}

namespace
{
// Interlaced images send their rows out of order, so the rows the model grid samples are held
// until both rows of a pair have come; more than this is refused.
constexpr std::size_t MaxHeldBytes = std::size_t(256) << 20;

// An image row of palette indices seen as values: 255 is nodata.
struct PaletteRow
{
    const std::uint8_t* pixels;
    double operator[](int c) const
    {
        return pixels[c] == NodataIndex ? kNodata : static_cast<double>(pixels[c]);
    }
};

// Resamples the image onto the model grid row by row as the decoder delivers it. Each target row
// samples two image rows (BilinearSampling; one row for a code grid's nearest cell); it is filled as soon as both have come, and an image
// row is held (as palette indices) only from its arrival until the last target row using it is
// filled. Rows no target row samples are not decoded at all.
class ResamplingSink : public GifRowSink
{
  public:
    ResamplingSink(int width, int height, const SourceGeometry& source, const GridGeometry& model,
                   Grid target, bool nearest)
        : width_(width), sampling_(1, width, 1, height, source.xOrigin, source.yOrigin,
                                   source.cellSize, model.xllcorner, model.yllcorner,
                                   model.cellsize, 1, model.ncols, 1, model.nrows, nearest),
          mask_(source.mask), target_(target), uses_(static_cast<std::size_t>(height) + 2, 0),
          held_(static_cast<std::size_t>(height) + 1)
    {
        // Per image row the target rows sampling it (counted, then listed: users_ holds the
        // list of row k at userStart_[k] .. userStart_[k + 1] - 1).
        std::vector<int> count(static_cast<std::size_t>(height) + 2, 0);
        for (int r = 1; r <= model.nrows; ++r)
        {
            const int lower = sampling_.LowerRow(r), upper = sampling_.UpperRow(r);
            ++uses_[lower];
            ++uses_[upper];
            ++count[lower];
            if (upper != lower)
                ++count[upper];
        }
        userStart_.assign(static_cast<std::size_t>(height) + 2, 0);
        for (int k = 1; k <= height; ++k)
        {
            userStart_[k + 1] = userStart_[k] + count[k];
            if (uses_[k] > 0)
                ++sampledRows_;
        }
        users_.resize(static_cast<std::size_t>(userStart_[height + 1]));
        std::vector<int> next(userStart_.begin(), userStart_.end());
        for (int r = 1; r <= model.nrows; ++r)
        {
            const int lower = sampling_.LowerRow(r), upper = sampling_.UpperRow(r);
            users_[next[lower]++] = r;
            if (upper != lower)
                users_[next[upper]++] = r;
        }
    }

    void BeginImage(bool interlaced) override
    {
        // A plain image sends its rows in order: at most two are held at a time. An interlaced
        // one may need every sampled row held until the last pass.
        const std::size_t bytes = static_cast<std::size_t>(sampledRows_) * (width_ + 1);
        if (interlaced && bytes > MaxHeldBytes)
            throw GifError("interlaced image of " + SizeText(width_, held_.size() - 1) +
                           " cannot be read: the model grid samples " +
                           std::to_string(sampledRows_) + " of its rows, " +
                           std::to_string(bytes >> 20) + " MB to hold, more than " +
                           std::to_string(MaxHeldBytes >> 20) + " MB");
        // A later image replaces an earlier one: start again.
        for (auto& row : held_)
            std::vector<std::uint8_t>().swap(row);
        pending_ = uses_;
    }

    bool WantsRow(int row) const override { return uses_[row] > 0; }

    void Row(int row, const std::uint8_t* pixels) override
    {
        held_[row].assign(pixels, pixels + width_ + 1);
        // The target rows whose other image row has come too.
        ready_.clear();
        for (int i = userStart_[row]; i < userStart_[row + 1]; ++i)
        {
            const int r = users_[i];
            const int other =
                sampling_.LowerRow(r) == row ? sampling_.UpperRow(r) : sampling_.LowerRow(r);
            if (!held_[other].empty())
                ready_.push_back(r);
        }
        ForEachRow(0, static_cast<int>(ready_.size()) - 1,
                   [&](int i)
                   {
                       const int r = ready_[i];
                       const PaletteRow lower{held_[sampling_.LowerRow(r)].data()};
                       const PaletteRow upper{held_[sampling_.UpperRow(r)].data()};
                       sampling_.FillRow(r, lower, upper, mask_ ? mask_[r] : nullptr, target_[r]);
                   });
        for (int r : ready_)
            for (int k : {sampling_.LowerRow(r), sampling_.UpperRow(r)})
                if (--pending_[k] == 0)
                    std::vector<std::uint8_t>().swap(held_[k]);
    }

  private:
    int width_;
    BilinearSampling sampling_;
    Grid mask_;
    Grid target_;
    std::vector<int> uses_;      // per image row: target-row references to it (two per row)
    std::vector<int> pending_;   // the same, less those of target rows already filled
    std::vector<int> userStart_; // per image row: start of its target rows in users_
    std::vector<int> users_;
    int sampledRows_ = 0;                         // image rows with uses_ > 0
    std::vector<std::vector<std::uint8_t>> held_; // per image row: its pixels while held
    std::vector<int> ready_;                      // target rows to fill now
};

void ReadGif(DiagnosticsLog& log, GifGridReader& reader, const std::string& name,
             SourceGeometry& source, const GifConversion& conversion, const GridGeometry& model,
             Grid grid, bool codes)
{
    // Defaults of the composites this input was made for; kept for later reads.
    SourceGeometry used = source;
    if (used.xOrigin == SourceGeometry::Unset)
        used.xOrigin = 255000.0;
    if (used.yOrigin == SourceGeometry::Unset)
        used.yOrigin = -160000.0;
    if (used.cellSize == SourceGeometry::Unset)
        used.cellSize = 1000.0;
    try
    {
        int width = 0, height = 0;
        reader.ReadSize(width, height);
        ResamplingSink sink(width, height, used, model, grid, codes);
        reader.Decode(sink, width, height);
        if (!IsCellCopy(width, height, used.xOrigin, used.yOrigin, used.cellSize, model.xllcorner,
                        model.yllcorner, model.cellsize, model.ncols, model.nrows))
            log << "WARNING: "
                << ResampledGridWarning(name, used.xOrigin, used.yOrigin, used.cellSize, width,
                                        height, model.xllcorner, model.yllcorner, model.cellsize,
                                        model.ncols, model.nrows)
                << kEndEntry;
    }
    catch (const GifError& e)
    {
        Fail(log, errc::GridFileFormat, "error reading GIF " + name + " (" + e.what() + ")");
    }
    catch (const std::bad_alloc&)
    {
        Fail(log, errc::Memory, "memory allocation error reading GIF " + name);
    }
    source = used;
    ConvertGifValues(grid, 1, model.ncols, 1, model.nrows, conversion.f1, conversion.x1,
                     conversion.f2, conversion.x2, conversion.threshold);
}
} // namespace

void ReadGifGrid(DiagnosticsLog& log, const std::string& path, SourceGeometry& source,
                 const GifConversion& conversion, const GridGeometry& model, Grid grid, bool codes)
{
    GifGridReader reader(path);
    ReadGif(log, reader, path, source, conversion, model, grid, codes);
}

void ReadGifGridFromMemory(DiagnosticsLog& log, const std::string& name, const std::uint8_t* data,
                           std::size_t size, SourceGeometry& source,
                           const GifConversion& conversion, const GridGeometry& model, Grid grid,
                           bool codes)
{
    GifGridReader reader(name, data, size);
    ReadGif(log, reader, name, source, conversion, model, grid, codes);
}
