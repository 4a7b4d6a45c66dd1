#include "core/gridio/gridwrite.h"

#include "core/gridio/netcdf_reader.h"
#include "core/gridio/netcdf_writer.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
// Binary values are written in blocks of about this many bytes: large enough that the disk, not
// the number of write calls, sets the pace; small enough to stay far below the 2 GiB limit of
// one parallel write and to keep the staging buffer modest.
constexpr std::size_t kBlockBytes = std::size_t(8) << 20;
// Binary grids of at least this many cells take their statistics on a second thread while the
// cells are written; for smaller ones starting the thread costs more than it saves.
constexpr std::uint64_t kSideBySideCells = std::uint64_t(1) << 20;
// Text rows are formatted in blocks of about this many characters before they are written.
constexpr std::size_t kTextBlockBytes = std::size_t(4) << 20;
// Room for one value printed with "%.17g" and its separator: "-1.2345678901234567e-308" has 24
// characters.
constexpr std::size_t kMaxValueChars = 26;

// Writes value as printf's "%.<digits>g" does in the C locale (six significant digits: "%g") at
// p; returns the end of the text. p must have kMaxValueChars characters of room; digits 1..17.
char* PutG(char* p, double value, int digits = kTextDigits)
{
    // A whole number of fewer than seven digits prints as its digits (six significant digits
    // hold it exactly): codes, counts and process numbers take the integer conversion, which is
    // several times faster. -0 keeps its sign through the general one.
    if (value > -1e6 && value < 1e6 && value == static_cast<double>(static_cast<int>(value)) &&
        !(value == 0 && std::signbit(value)))
        return std::to_chars(p, p + kMaxValueChars, static_cast<int>(value)).ptr;
    return std::to_chars(p, p + kMaxValueChars, value, std::chars_format::general, digits).ptr;
}

// PutG with the text of the nodata value printed once per file and copied after that: the cells
// outside the basin are often near half of a grid, and a band that holds the empty rows at the
// top or the bottom of a round basin would otherwise print far more values than the others.
// A value takes the copy only when its bits are the nodata value's (0 and -0 compare equal but
// print differently).
class ValuePrinter
{
  public:
    explicit ValuePrinter(double nodata, int digits) : digits_(digits)
    {
        std::memcpy(&nodataBits_, &nodata, sizeof nodataBits_);
        length_ = static_cast<std::size_t>(PutG(nodataText_, nodata, digits_) - nodataText_);
    }
    // As PutG: p must have kMaxValueChars characters of room.
    char* Put(char* p, double value) const
    {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        if (bits != nodataBits_)
            return PutG(p, value, digits_);
        std::memcpy(p, nodataText_, kMaxValueChars);
        return p + length_;
    }

  private:
    int digits_ = kTextDigits;
    std::uint64_t nodataBits_ = 0;
    char nodataText_[kMaxValueChars] = {};
    std::size_t length_ = 0;
};

bool PutText(std::FILE* file, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

// Closes file and tells how the write ended, given whether every write succeeded.
FileWriteStatus Finish(std::FILE* file, bool written)
{
    const bool closed = std::fclose(file) == 0;
    if (!written)
        return FileWriteStatus::WriteFailed;
    return closed ? FileWriteStatus::Ok : FileWriteStatus::CloseFailed;
}

// Writes rows first..last as text in blocks: format(r, p) prints row r at p (at most
// rowCapacity characters) and returns the end of its text. The rows of a block are formatted
// on the threads, then written in order.
template <class FormatRow>
bool WriteTextRows(std::FILE* file, int first, int last, std::size_t rowCapacity,
                   FormatRow&& format)
{
    if (first > last)
        return true;
    const int blockRows = static_cast<int>(
        std::clamp<std::size_t>(kTextBlockBytes / rowCapacity, 1, std::size_t(last - first + 1)));
    std::vector<char> text(static_cast<std::size_t>(blockRows) * rowCapacity);
    std::vector<std::size_t> lengths(static_cast<std::size_t>(blockRows));
    for (int blockFirst = first; blockFirst <= last; blockFirst += blockRows)
    {
        const int blockLast = std::min(last, blockFirst + blockRows - 1);
        ForEachRow(blockFirst, blockLast,
                   [&](int r)
                   {
                       const std::size_t slot = static_cast<std::size_t>(r - blockFirst);
                       char* start = text.data() + slot * rowCapacity;
                       lengths[slot] = static_cast<std::size_t>(format(r, start) - start);
                   });
        // Close the gaps between the rows' slots, then write the block in one call.
        std::size_t end = lengths[0];
        for (std::size_t slot = 1; slot <= static_cast<std::size_t>(blockLast - blockFirst); ++slot)
        {
            std::memmove(text.data() + end, text.data() + slot * rowCapacity, lengths[slot]);
            end += lengths[slot];
        }
        if (std::fwrite(text.data(), 1, end, file) != end)
            return false;
    }
    return true;
}

// A text buffer of a distributed write: taken from fresh zeroed pages (calloc), and a large one
// asks for 2 MiB pages, so that filling it costs few page faults; only the pages written are
// ever touched.
struct FreeText
{
    void operator()(char* p) const { std::free(p); }
};
using TextBuffer = std::unique_ptr<char, FreeText>;

TextBuffer NewTextBuffer(std::size_t bytes)
{
    char* p = static_cast<char*>(std::calloc(std::max<std::size_t>(bytes, 1), 1));
    if (!p)
        throw std::bad_alloc();
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
    return TextBuffer(p);
}

// The two text buffers of distributed writes (a process's stretch, a block of rows) are kept
// from one write to the next and grow when a write needs more: a model writes its grids again
// and again, and fresh pages for every write cost more than formatting the text into them
// (a page fault per page, and on a virtual machine the host's own fault behind it). One pair
// per thread, as the writes are collective calls of one thread.
enum class KeptText
{
    stretch,
    block
};

struct KeptBuffer
{
    TextBuffer data;
    std::size_t capacity = 0;
};

KeptBuffer* KeptTextBuffers()
{
    thread_local KeptBuffer kept[2];
    return kept;
}

char* KeptTextBuffer(KeptText which, std::size_t bytes)
{
    KeptBuffer& k = KeptTextBuffers()[which == KeptText::stretch ? 0 : 1];
    if (bytes > k.capacity)
    {
        k.data.reset(); // the old one goes first: the new one may take its place
        k.capacity = 0;
        k.data = NewTextBuffer(bytes);
        k.capacity = bytes;
    }
    return k.data.get();
}

// Formats the cells [begin, end) (in row order, ncols per row) as text in blocks of rows
// formatted on the threads: format(r, c1, c2, p) prints columns c1..c2 of row r at p (at most
// cellChars characters per cell) and returns the end of its text. Each block's text goes in row
// order to emit(data, bytes), which returns false to stop (a failed write); returns whether
// every block was taken.
template <class FormatCells, class Emit>
bool FormatCellText(std::uint64_t begin, std::uint64_t end, int ncols, std::size_t cellChars,
                    FormatCells&& format, Emit&& emit)
{
    if (begin >= end || ncols <= 0)
        return true;
    const std::uint64_t columns = static_cast<std::uint64_t>(ncols);
    const int firstRow = static_cast<int>(begin / columns) + 1;
    const int lastRow = static_cast<int>((end - 1) / columns) + 1;
    const std::size_t rowCapacity = static_cast<std::size_t>(ncols) * cellChars;
    const int blockRows = static_cast<int>(std::clamp<std::size_t>(
        kTextBlockBytes / rowCapacity, 1, static_cast<std::size_t>(lastRow - firstRow + 1)));
    // The block's rows are printed in slots of the widest row each, then moved together (the
    // buffer is not cleared first: only what is printed is read).
    char* const block =
        KeptTextBuffer(KeptText::block, static_cast<std::size_t>(blockRows) * rowCapacity);
    std::vector<std::size_t> lengths(static_cast<std::size_t>(blockRows));
    for (int blockFirst = firstRow; blockFirst <= lastRow; blockFirst += blockRows)
    {
        const int blockLast = std::min(lastRow, blockFirst + blockRows - 1);
        ForEachRow(blockFirst, blockLast,
                   [&](int r)
                   {
                       const std::uint64_t rowStart = static_cast<std::uint64_t>(r - 1) * columns;
                       const int c1 = static_cast<int>(std::max(begin, rowStart) - rowStart) + 1;
                       const int c2 =
                           static_cast<int>(std::min(end, rowStart + columns) - rowStart);
                       const std::size_t slot = static_cast<std::size_t>(r - blockFirst);
                       char* start = block + slot * rowCapacity;
                       lengths[slot] = static_cast<std::size_t>(format(r, c1, c2, start) - start);
                   });
        std::size_t size = lengths[0];
        for (std::size_t slot = 1; slot <= static_cast<std::size_t>(blockLast - blockFirst); ++slot)
        {
            std::memmove(block + size, block + slot * rowCapacity, lengths[slot]);
            size += lengths[slot];
        }
        if (!emit(static_cast<const char*>(block), size))
            return false;
    }
    return true;
}

// Writes bytes of data at offset of fd, going on after short writes; false on failure.
bool WriteAllAt(int fd, const char* data, std::size_t bytes, std::uint64_t offset)
{
    while (bytes > 0)
    {
        const ssize_t n = ::pwrite(fd, data, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Collective: the text file at path is header followed by the text of every process's stretch
// [stretch.begin, stretch.end) of cells in row order, which formatText(emit) formats block by
// block with FormatCellText. The first process creates the file (emptying an older one) and
// writes the header before the lengths are exchanged, so that no process writes into a file
// that is still to be emptied.
// Every process but the first formats its stretch into the kept buffer, side by side with the
// others, and writes it at its place once the lengths of the stretches before it are known.
// The first process holds one block of rows, not its stretch (which spans the empty rows above
// or below the basin too, and a stack's levels): where its stretch opens the file, its text
// follows the header, a place known at once, and each block is written there as soon as it is
// formatted; elsewhere it formats its stretch twice, once to count the text's length for the
// exchange and once, with its place known, to write it. Sending the text to one writer instead
// costs a copy through the transport on top of the same writes (the kernel takes one file's
// writes one after the other either way). Every process returns the same status: OpenFailed on
// all when the first process cannot create the file, else the largest of the processes'
// statuses.
template <class FormatText>
FileWriteStatus WriteTextParts(const std::string& path, const std::string& header,
                               const StackFile::Stretch& stretch, std::size_t cellChars,
                               FormatText&& formatText)
{
    const int size = transport::Size();
    const int rank = transport::Rank();
    int fd = -1;
    bool written = true;
    const bool any = stretch.end > stretch.begin;
    const bool streamed = rank == 0 && any && stretch.begin == 0;
    const bool counted = rank == 0 && any && stretch.begin > 0;
    std::uint64_t textSize = 0;
    char* text = nullptr;
    // Writes the blocks one after the other from offset on.
    auto writeFrom = [&](std::uint64_t offset)
    {
        std::uint64_t at = offset;
        return formatText(
            [&](const char* data, std::size_t bytes)
            {
                const bool ok = WriteAllAt(fd, data, bytes, at);
                at += bytes;
                return ok;
            });
    };
    if (rank == 0)
    {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        written = fd >= 0 && WriteAllAt(fd, header.data(), header.size(), 0);
    }
    if (streamed && written)
        written = formatText(
            [&](const char* data, std::size_t bytes)
            {
                const bool ok = WriteAllAt(fd, data, bytes, header.size() + textSize);
                textSize += bytes;
                return ok;
            });
    else if (counted && written)
        formatText(
            [&](const char*, std::size_t bytes)
            {
                textSize += bytes;
                return true;
            });
    else if (rank != 0 && any)
    {
        text = KeptTextBuffer(KeptText::stretch,
                              static_cast<std::size_t>((stretch.end - stretch.begin) * cellChars));
        formatText(
            [&](const char* data, std::size_t bytes)
            {
                std::memcpy(text + textSize, data, bytes);
                textSize += bytes;
                return true;
            });
    }
    // The stretches' first cells and text lengths of all processes (exact in doubles far beyond
    // any file size), and whether the first process created the file.
    std::vector<double> parts(2 * static_cast<std::size_t>(size) + 1, -1.0);
    if (textSize > 0)
    {
        parts[2 * rank] = static_cast<double>(stretch.begin);
        parts[2 * rank + 1] = static_cast<double>(textSize);
    }
    if (rank == 0)
        parts.back() = fd >= 0 ? 1.0 : 0.0;
    transport::AllReduceMax(parts.data(), parts.size());
    if (parts.back() < 1.0)
        return FileWriteStatus::OpenFailed; // the same on every process

    FileWriteStatus status = FileWriteStatus::Ok;
    if (textSize > 0 && !streamed)
    {
        // The text before this process's: the header and every stretch that begins earlier.
        std::uint64_t offset = header.size();
        for (int p = 0; p < size; ++p)
            if (parts[2 * p + 1] > 0 && parts[2 * p] < parts[2 * rank])
                offset += static_cast<std::uint64_t>(parts[2 * p + 1]);
        if (rank != 0)
            fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            status = FileWriteStatus::OpenFailed;
        else if (counted)
            written = writeFrom(offset) && written;
        else
            written = WriteAllAt(fd, text, static_cast<std::size_t>(textSize), offset) && written;
    }
    if (fd >= 0)
    {
        const bool closed = ::close(fd) == 0;
        status = !written ? FileWriteStatus::WriteFailed
                 : closed ? FileWriteStatus::Ok
                          : FileWriteStatus::CloseFailed;
    }
    return static_cast<FileWriteStatus>(transport::MaxReduceBroadcast(static_cast<int>(status)));
}

// Whether process rank owns cell (r, c) by the owner grid (rows outside what it holds are null).
bool Owns(Grid owners, double rank, int r, int c)
{
    const double* row = owners ? owners[r] : nullptr;
    return row && row[c] == rank;
}

// Writes the cells [begin, end) (in row order, ncols per row) with valuesPerCell values each,
// in blocks: copy(r, c1, c2, dest) puts the doubles of columns c1..c2 of row r at dest; the
// block is converted to floats (rounded to nearest) unless doubleValues; sink(data, bytes)
// writes one block and returns false on failure.
template <class Copy, class Sink>
bool WriteCellBlocks(std::uint64_t begin, std::uint64_t end, int ncols, std::size_t valuesPerCell,
                     bool doubleValues, Copy&& copy, Sink&& sink)
{
    if (begin >= end || valuesPerCell == 0)
        return true;
    const std::uint64_t blockCells =
        std::max<std::uint64_t>(1, kBlockBytes / (valuesPerCell * sizeof(double)));
    const std::size_t bufferValues =
        static_cast<std::size_t>(std::min(blockCells, end - begin)) * valuesPerCell;
    std::vector<double> doubles(bufferValues);
    std::vector<float> floats(doubleValues ? 0 : bufferValues);
    const std::uint64_t columns = static_cast<std::uint64_t>(ncols);
    for (std::uint64_t b = begin; b < end; b += blockCells)
    {
        const std::uint64_t e = std::min(end, b + blockCells);
        const int firstRow = static_cast<int>(b / columns) + 1;
        const int lastRow = static_cast<int>((e - 1) / columns) + 1;
        // A plain loop, not ForEachRow: the copy is bound by memory bandwidth, and OpenMP
        // threads left spinning after a parallel region slow the write call that follows it
        // (measured with the grid-file benchmark on 8 threads: 2000 x 2000 doubles written in
        // 80 ms after a threaded copy, in about 35 ms after this one).
        for (int r = firstRow; r <= lastRow; ++r)
        {
            const std::uint64_t rowStart = static_cast<std::uint64_t>(r - 1) * columns;
            const std::uint64_t from = std::max(b, rowStart);
            const std::uint64_t to = std::min(e, rowStart + columns);
            const std::size_t offset = static_cast<std::size_t>(from - b) * valuesPerCell;
            copy(r, static_cast<int>(from - rowStart) + 1, static_cast<int>(to - rowStart),
                 doubles.data() + offset);
            if (!doubleValues)
            {
                const std::size_t count = static_cast<std::size_t>(to - from) * valuesPerCell;
                for (std::size_t i = offset; i < offset + count; ++i)
                    floats[i] = static_cast<float>(doubles[i]);
            }
        }
        const std::size_t count = static_cast<std::size_t>(e - b) * valuesPerCell;
        const bool written = doubleValues ? sink(doubles.data(), count * sizeof(double))
                                          : sink(floats.data(), count * sizeof(float));
        if (!written)
            return false;
    }
    return true;
}

// The 12 header values of the binary forms: the six of the geometry, then values 7..12.
GridHeader HeaderValues(const GridGeometry& g, const std::array<double, 6>& rest)
{
    return {static_cast<double>(g.ncols),
            static_cast<double>(g.nrows),
            g.xllcorner,
            g.yllcorner,
            g.cellsize,
            g.nodata,
            rest[0],
            rest[1],
            rest[2],
            rest[3],
            rest[4],
            rest[5]};
}

// The 12 header values as they go to the file: doubles, or floats rounded to nearest.
std::vector<unsigned char> HeaderBytes(const GridHeader& header, bool doubleValues)
{
    std::vector<unsigned char> bytes;
    if (doubleValues)
    {
        bytes.resize(sizeof header);
        std::memcpy(bytes.data(), header.data(), sizeof header);
    }
    else
    {
        std::array<float, kGridHeaderValues> singles;
        for (int i = 0; i < kGridHeaderValues; ++i)
            singles[i] = static_cast<float>(header[i]);
        bytes.resize(sizeof singles);
        std::memcpy(bytes.data(), singles.data(), sizeof singles);
    }
    return bytes;
}

// Values per cell of a stack with levels 0..levels (none for a negative level index).
std::size_t ValuesPerCell(int levels)
{
    return levels >= 0 ? static_cast<std::size_t>(levels) + 1 : 0;
}

// Copies columns c1..c2 of grid row r into dest; a missing row gives nodata.
void CopyGridRow(Grid grid, double nodata, int r, int c1, int c2, double* dest)
{
    const double* row = grid[r];
    if (row)
        std::copy(row + c1, row + c2 + 1, dest);
    else
        std::fill(dest, dest + (c2 - c1 + 1), nodata);
}

// Copies the levels 0..valuesPerCell-1 of columns c1..c2 of stack row r into dest; a missing
// row gives nodata.
void CopyStackRow(Stack stack, std::size_t valuesPerCell, double nodata, int r, int c1, int c2,
                  double* dest)
{
    double* const* row = stack[r];
    const std::size_t count = static_cast<std::size_t>(c2 - c1 + 1) * valuesPerCell;
    if (!row)
    {
        std::fill(dest, dest + count, nodata);
        return;
    }
    for (int c = c1; c <= c2; ++c)
        std::memcpy(dest + static_cast<std::size_t>(c - c1) * valuesPerCell, row[c],
                    valuesPerCell * sizeof(double));
}

// Writes the pieces at offset of fd with one system call per up to kMaxPieces pieces, going on
// after short writes; false on failure. The pieces are changed.
bool WritePiecesAt(int fd, std::vector<iovec>& pieces, std::uint64_t offset)
{
    constexpr std::size_t kMaxPieces = 1024; // IOV_MAX on Linux
    std::size_t next = 0;
    while (next < pieces.size())
    {
        const int count = static_cast<int>(std::min(kMaxPieces, pieces.size() - next));
        const ssize_t n = ::pwritev(fd, pieces.data() + next, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        offset += static_cast<std::uint64_t>(n);
        // Skip what was written; a piece written in part starts later.
        std::size_t done = static_cast<std::size_t>(n);
        while (next < pieces.size() && done >= pieces[next].iov_len)
            done -= pieces[next++].iov_len;
        if (done > 0)
        {
            pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + done;
            pieces[next].iov_len -= done;
        }
    }
    return true;
}

// Writes the cells of a binary grid (rows 1..nrows, a missing row as nodata) to file, which
// holds offset bytes so far. Doubles of a grid larger than a few stdio buffers go to the file
// straight from the rows, in runs of rows of about kBlockBytes per system call; smaller grids
// and floats (converted with rounding to nearest into block buffers) go through stdio.
bool WriteGridCells(std::FILE* file, std::uint64_t offset, const GridGeometry& g, Grid grid,
                    bool doubleValues)
{
    if (g.ncols <= 0 || g.nrows <= 0)
        return true;
    const std::size_t ncols = static_cast<std::size_t>(g.ncols);
    const std::size_t rowBytes = ncols * sizeof(double);
    const std::uint64_t cells =
        static_cast<std::uint64_t>(ncols) * static_cast<std::uint64_t>(g.nrows);
    constexpr std::uint64_t kDirectBytes = 64 << 10;
    if (!doubleValues || cells * sizeof(double) < kDirectBytes)
        return WriteCellBlocks(
            0, cells, g.ncols, 1, doubleValues,
            [&](int r, int c1, int c2, double* dest)
            { CopyGridRow(grid, g.nodata, r, c1, c2, dest); },
            [&](const void* data, std::size_t bytes)
            { return std::fwrite(data, 1, bytes, file) == bytes; });

    // What stdio holds goes first; then the rows at their offsets.
    if (std::fflush(file) != 0)
        return false;
    const int fd = fileno(file);
    const std::vector<double> nodataRow(ncols, g.nodata);
    const int blockRows = static_cast<int>(std::max<std::size_t>(1, kBlockBytes / rowBytes));
    std::vector<iovec> pieces;
    for (int first = 1; first <= g.nrows; first += blockRows)
    {
        const int last = std::min(g.nrows, first + blockRows - 1);
        pieces.clear();
        for (int r = first; r <= last; ++r)
        {
            const double* row = grid[r] ? grid[r] + 1 : nodataRow.data();
            pieces.push_back({const_cast<double*>(row), rowBytes});
        }
        if (!WritePiecesAt(fd, pieces, offset))
            return false;
        offset += static_cast<std::uint64_t>(last - first + 1) * rowBytes;
    }
    return true;
}
} // namespace

// ---------------------------------------------------------------------------------------------
// Text grid

std::string AsciiGridFile::Header(const GridGeometry& g)
{
    return FormatText("ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\n"
                      "nodata_value\t%lf\n",
                      g.ncols, g.nrows, g.xllcorner, g.yllcorner, g.cellsize, g.nodata);
}

FileWriteStatus AsciiGridFile::Write(const std::string& path, const GridGeometry& g, Grid grid,
                                     int digits)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return FileWriteStatus::OpenFailed;
    bool written = PutText(file, Header(g));
    const std::size_t rowCapacity = static_cast<std::size_t>(std::max(g.ncols, 1)) * kMaxValueChars;
    const ValuePrinter printer(g.nodata, digits);
    written = written && WriteTextRows(file, 1, g.nrows, rowCapacity,
                                       [&](int r, char* p)
                                       {
                                           const double* row = grid[r];
                                           for (int c = 1; c <= g.ncols; ++c)
                                           {
                                               if (c > 1)
                                                   *p++ = '\t';
                                               p = printer.Put(p, row ? row[c] : g.nodata);
                                           }
                                           *p++ = '\n';
                                           return p;
                                       });
    return Finish(file, written);
}

FileWriteStatus AsciiGridFile::WriteDistributed(const std::string& path, const GridGeometry& g,
                                                Grid grid, const StackPartition& partition,
                                                const RowExtent* extents, int digits)
{
    const StackFile::Stretch stretch = StackFile::ProcessStretch(g, partition);
    if (!stretch.contiguous)
        return FileWriteStatus::PartitionNotContiguous; // the same on every process
    const double rank = transport::Rank();
    const ValuePrinter printer(g.nodata, digits);
    const auto format = [&](int r, int c1, int c2, char* p)
    {
        const double* row = grid[r];
        const RowExtent* e = extents ? &extents[r] : nullptr;
        for (int c = c1; c <= c2; ++c)
        {
            const bool valid = Owns(partition.owners, rank, r, c) && row &&
                               (!e || (e->last >= 1 && c >= e->first && c <= e->last));
            p = printer.Put(p, valid ? row[c] : g.nodata);
            *p++ = c < g.ncols ? '\t' : '\n';
        }
        return p;
    };
    return WriteTextParts(path, Header(g), stretch, kMaxValueChars,
                          [&](auto&& emit) {
                              return FormatCellText(stretch.begin, stretch.end, g.ncols,
                                                    kMaxValueChars, format, emit);
                          });
}

// ---------------------------------------------------------------------------------------------
// Binary grid

GridHeader BinaryGridFile::Header(const GridGeometry& g, const GridStatistics& s)
{
    return HeaderValues(g, {s.count, s.minimum, s.maximum, s.sum, s.mean, s.deviation});
}

FileWriteStatus BinaryGridFile::Write(const std::string& path, const GridGeometry& g, Grid grid,
                                      bool doubleValues, const GridStatistics& statistics)
{
    return WriteTakingStatistics(path, g, grid, doubleValues, [&] { return statistics; });
}

FileWriteStatus
BinaryGridFile::WriteTakingStatistics(const std::string& path, const GridGeometry& g, Grid grid,
                                      bool doubleValues,
                                      const std::function<GridStatistics()>& statistics)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return FileWriteStatus::OpenFailed;
    // Room for the header first; the header itself follows the cells, so that the statistics
    // of a large grid can be taken while its cells are written.
    const std::vector<unsigned char> room(
        kGridHeaderValues * (doubleValues ? sizeof(double) : sizeof(float)), 0);
    bool written = std::fwrite(room.data(), 1, room.size(), file) == room.size();
    GridStatistics taken;
    const std::uint64_t cells = static_cast<std::uint64_t>(std::max(g.ncols, 0)) *
                                static_cast<std::uint64_t>(std::max(g.nrows, 0));
    if (written && cells >= kSideBySideCells)
    {
        // One thread of its own for the statistics, not the OpenMP team: a sequential pass
        // beside the writes, and no idle team threads spinning beside the write calls.
        std::exception_ptr failure;
        std::thread side(
            [&]
            {
                try
                {
                    taken = statistics();
                }
                catch (...)
                {
                    failure = std::current_exception();
                }
            });
        std::exception_ptr writeFailure; // the side thread is joined before anything leaves
        try
        {
            written = WriteGridCells(file, room.size(), g, grid, doubleValues);
        }
        catch (...)
        {
            writeFailure = std::current_exception();
        }
        side.join();
        if (failure || writeFailure)
        {
            std::fclose(file);
            std::rethrow_exception(failure ? failure : writeFailure);
        }
    }
    else if (written)
    {
        taken = statistics();
        written = WriteGridCells(file, room.size(), g, grid, doubleValues);
    }
    if (!written)
    {
        std::fclose(file);
        return FileWriteStatus::WriteFailed;
    }
    // Going back flushes what stdio holds of a small grid: a failure there is the failed flush
    // that closing the file would report.
    if (std::fseek(file, 0, SEEK_SET) != 0)
    {
        std::fclose(file);
        return FileWriteStatus::CloseFailed;
    }
    const std::vector<unsigned char> header = HeaderBytes(Header(g, taken), doubleValues);
    written = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    return Finish(file, written);
}

// ---------------------------------------------------------------------------------------------
// Stack files

std::string StackFile::TextHeader(const GridGeometry& g, int levels)
{
    return FormatText("stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\n"
                      "cnt\t%lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
                      static_cast<double>(g.ncols), static_cast<double>(g.nrows), g.xllcorner,
                      g.yllcorner, g.cellsize, g.nodata, 0.0, 0.0, 0.0, 0.0, 0.0,
                      static_cast<double>(levels));
}

FileWriteStatus StackFile::WriteText(const std::string& path, const GridGeometry& g, Stack stack,
                                     int levels, int digits)
{
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file)
        return FileWriteStatus::OpenFailed;
    bool written = PutText(file, TextHeader(g, levels));
    const std::size_t valuesPerCell = ValuesPerCell(levels);
    const std::size_t rowCapacity = static_cast<std::size_t>(std::max(g.ncols, 1)) *
                                    std::max<std::size_t>(valuesPerCell, 1) * kMaxValueChars;
    const ValuePrinter printer(g.nodata, digits);
    written = written && WriteTextRows(file, 1, g.nrows, rowCapacity,
                                       [&](int r, char* p)
                                       {
                                           double* const* row = stack[r];
                                           for (int c = 1; c <= g.ncols; ++c)
                                               for (std::size_t l = 0; l < valuesPerCell; ++l)
                                               {
                                                   p = printer.Put(p, row ? row[c][l] : g.nodata);
                                                   *p++ = '\n';
                                               }
                                           return p;
                                       });
    return Finish(file, written);
}

FileWriteStatus StackFile::WriteTextDistributed(const std::string& path, const GridGeometry& g,
                                                Stack stack, int levels,
                                                const StackPartition& partition, int digits)
{
    const Stretch stretch = ProcessStretch(g, partition);
    if (!stretch.contiguous)
        return FileWriteStatus::PartitionNotContiguous; // the same on every process
    const double rank = transport::Rank();
    const std::size_t valuesPerCell = ValuesPerCell(levels);
    const ValuePrinter printer(g.nodata, digits);
    const std::size_t cellChars = std::max<std::size_t>(valuesPerCell, 1) * kMaxValueChars;
    const auto format = [&](int r, int c1, int c2, char* p)
    {
        double* const* row = stack[r];
        for (int c = c1; c <= c2; ++c)
        {
            const double* cell = row && Owns(partition.owners, rank, r, c) ? row[c] : nullptr;
            for (std::size_t l = 0; l < valuesPerCell; ++l)
            {
                p = printer.Put(p, cell ? cell[l] : g.nodata);
                *p++ = '\n';
            }
        }
        return p;
    };
    return WriteTextParts(
        path, TextHeader(g, levels), stretch, cellChars,
        [&](auto&& emit)
        { return FormatCellText(stretch.begin, stretch.end, g.ncols, cellChars, format, emit); });
}

GridHeader StackFile::BinaryHeader(const GridGeometry& g, int levels)
{
    // The five statistics of a stack are always 0.
    return HeaderValues(g, {0.0, 0.0, 0.0, 0.0, 0.0, static_cast<double>(levels)});
}

namespace
{
// Row-order indices (from 0) of the first and the last cell that process rank owns in its band,
// -1 for none.
struct OwnedEnds
{
    double first = -1;
    double last = -1;
};

// The first owned cell from the band's start forwards, the last from its end backwards: a
// band's ends lie in its first and last rows, so the search reads a few rows, not the band.
OwnedEnds FindOwnedEnds(const GridGeometry& g, const StackPartition& partition, int rank)
{
    OwnedEnds ends;
    if (!partition.owners || partition.firstRow < 1)
        return ends;
    const std::uint64_t columns = static_cast<std::uint64_t>(g.ncols);
    const double me = rank;
    const int firstRow = partition.firstRow;
    const int lastRow = std::min(partition.lastRow, g.nrows);
    auto index = [&](int r, int c) { return static_cast<double>((r - 1) * columns + (c - 1)); };
    int foundRow = 0;
    for (int r = firstRow; r <= lastRow && foundRow == 0; ++r)
        if (const double* owner = partition.owners[r])
            for (int c = 1; c <= g.ncols; ++c)
                if (owner[c] == me)
                {
                    ends.first = index(r, c);
                    foundRow = r;
                    break;
                }
    if (foundRow == 0)
        return ends;
    for (int r = lastRow; r >= foundRow && ends.last < 0; --r)
        if (const double* owner = partition.owners[r])
            for (int c = g.ncols; c >= 1; --c)
                if (owner[c] == me)
                {
                    ends.last = index(r, c);
                    break;
                }
    return ends;
}
} // namespace

StackFile::Stretch StackFile::ProcessStretch(const GridGeometry& g, const StackPartition& partition)
{
    const std::uint64_t columns = static_cast<std::uint64_t>(g.ncols);
    const std::uint64_t total = columns * static_cast<std::uint64_t>(g.nrows);
    const int size = transport::Size();
    const int rank = transport::Rank();
    if (size == 1)
        return {0, total, true};

    // First and last owned cell (row-order index) of every process, -1 for none: each process
    // looks for them in its band of the owner grid, then all take the maximum of the slots.
    const OwnedEnds ends = FindOwnedEnds(g, partition, rank);
    const double firstOwned = ends.first;
    const double lastOwned = ends.last;
    std::vector<double> bounds(2 * static_cast<std::size_t>(size), -1.0);
    bounds[2 * rank] = firstOwned;
    bounds[2 * rank + 1] = lastOwned;
    transport::AllReduceMax(bounds.data(), bounds.size());

    // The owning processes in the row order of their first cells.
    std::vector<int> order;
    for (int p = 0; p < size; ++p)
        if (bounds[2 * p] >= 0)
            order.push_back(p);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return bounds[2 * a] < bounds[2 * b]; });
    if (order.empty())
        // No cell is owned at all: the highest process writes the whole file.
        return rank == size - 1 ? Stretch{0, total, true} : Stretch{0, 0, true};

    // Where each owning process begins: the first at the start of the file; every other one at
    // its first cell when the process before it ends in the same row (that process holds the
    // row and writes the ownerless cells between the two runs), else at the start of its first
    // cell's row (the rows in between, which nobody holds, go to the process before it).
    std::vector<std::uint64_t> begins(order.size(), 0);
    bool contiguous = true;
    for (std::size_t i = 1; i < order.size(); ++i)
    {
        const auto first = static_cast<std::uint64_t>(bounds[2 * order[i]]);
        const auto previousLast = static_cast<std::uint64_t>(bounds[2 * order[i - 1] + 1]);
        if (previousLast >= first)
            contiguous = false;
        begins[i] = previousLast / columns == first / columns ? first : first / columns * columns;
    }
    Stretch stretch{0, 0, contiguous};
    for (std::size_t i = 0; i < order.size(); ++i)
        if (order[i] == rank)
        {
            stretch.begin = begins[i];
            stretch.end = i + 1 < order.size() ? begins[i + 1] : total;
        }
    return stretch;
}

FileWriteStatus StackFile::WriteBinary(const std::string& path, const GridGeometry& g, Stack stack,
                                       int levels, bool doubleValues,
                                       const StackPartition& partition)
{
    const Stretch stretch = ProcessStretch(g, partition);
    if (!stretch.contiguous)
        return FileWriteStatus::PartitionNotContiguous; // the same on every process

    // Every step below ends with all processes agreeing on its success, so that a failure on
    // one process never leaves the others waiting in a collective call.
    auto anyFailed = [](bool ok) { return transport::MaxReduceBroadcast(ok ? 0 : 1) != 0; };

    transport::ParallelFile file;
    if (anyFailed(file.OpenWrite(path)))
        return FileWriteStatus::OpenFailed;

    const std::size_t valuesPerCell = ValuesPerCell(levels);
    const std::uint64_t width = doubleValues ? sizeof(double) : sizeof(float);
    const std::uint64_t cells =
        static_cast<std::uint64_t>(g.ncols) * static_cast<std::uint64_t>(g.nrows);
    const std::uint64_t fileBytes = (kGridHeaderValues + cells * valuesPerCell) * width;
    if (anyFailed(file.SetSize(fileBytes)))
    {
        file.Close();
        return FileWriteStatus::WriteFailed;
    }

    bool written = true;
    if (transport::Rank() == 0)
    {
        const std::vector<unsigned char> header =
            HeaderBytes(BinaryHeader(g, levels), doubleValues);
        written = file.WriteAt(0, header.data(), header.size());
    }
    std::uint64_t offset = (kGridHeaderValues + stretch.begin * valuesPerCell) * width;
    written = written && WriteCellBlocks(
                             stretch.begin, stretch.end, g.ncols, valuesPerCell, doubleValues,
                             [&](int r, int c1, int c2, double* dest)
                             { CopyStackRow(stack, valuesPerCell, g.nodata, r, c1, c2, dest); },
                             [&](const void* data, std::size_t bytes)
                             {
                                 const bool ok = file.WriteAt(offset, data, bytes);
                                 offset += bytes;
                                 return ok;
                             });
    if (anyFailed(written))
    {
        file.Close();
        return FileWriteStatus::WriteFailed;
    }
    if (anyFailed(file.Close()))
        return FileWriteStatus::CloseFailed;
    return FileWriteStatus::Ok;
}

// ---------------------------------------------------------------------------------------------
// Masking and netCDF hand-over

void MaskOutsideRowExtents(Grid grid, const GridGeometry& g, const RowExtent* extents)
{
    ForEachRow(1, g.nrows,
               [&](int r)
               {
                   double* row = grid[r];
                   if (!row)
                       return;
                   const RowExtent& e = extents[r];
                   for (int c = 1; c <= g.ncols; ++c)
                       if (e.last < 1 || c < e.first || c > e.last)
                           row[c] = g.nodata;
               });
}

std::vector<double> GridInColumnOrder(const GridGeometry& g, Grid grid)
{
    const std::size_t nrows = static_cast<std::size_t>(g.nrows);
    std::vector<double> values(static_cast<std::size_t>(g.ncols) * nrows);
    ForEachRow(
        1, g.nrows,
        [&](int r)
        {
            const double* row = grid[r];
            for (int c = 1; c <= g.ncols; ++c)
                values[static_cast<std::size_t>(c - 1) * nrows + static_cast<std::size_t>(r - 1)] =
                    row ? row[c] : g.nodata;
        });
    return values;
}

std::vector<double> StackLevelInColumnOrder(const GridGeometry& g, Stack stack, int level)
{
    const std::size_t nrows = static_cast<std::size_t>(g.nrows);
    std::vector<double> values(static_cast<std::size_t>(g.ncols) * nrows);
    ForEachRow(
        1, g.nrows,
        [&](int r)
        {
            double* const* row = stack[r];
            for (int c = 1; c <= g.ncols; ++c)
                values[static_cast<std::size_t>(c - 1) * nrows + static_cast<std::size_t>(r - 1)] =
                    row ? row[c][level] : g.nodata;
        });
    return values;
}

namespace
{
// Hands one array of column-order values to the writer, as doubles or as floats.
void HandOver(NetcdfWriter& writer, const std::vector<double>& values, bool doubleValues,
              const std::string& fileName, const std::string& variable, const GridGeometry& g)
{
    if (doubleValues)
    {
        writer.WriteNetcdfGrid(true, values.data(), nullptr, fileName, variable, g.nodata,
                               g.cellsize, g.nrows, g.ncols);
        return;
    }
    const std::vector<float> singles(values.begin(), values.end());
    writer.WriteNetcdfGrid(false, nullptr, singles.data(), fileName, variable, g.nodata, g.cellsize,
                           g.nrows, g.ncols);
}

void PrepareNetcdf(NetcdfWriter& writer, const GridGeometry& g, Grid latitudes, Grid longitudes)
{
    writer.SetGeometry(g.xllcorner, g.yllcorner, g.cellsize);
    if (latitudes)
        writer.SetLatitudes(GridInColumnOrder(g, latitudes));
    if (longitudes)
        writer.SetLongitudes(GridInColumnOrder(g, longitudes));
}
} // namespace

void WriteGridToNetcdf(NetcdfWriter& writer, const std::string& path, const GridGeometry& g,
                       Grid grid, bool doubleValues, Grid latitudes, Grid longitudes,
                       const std::string& fileName)
{
    PrepareNetcdf(writer, g, latitudes, longitudes);
    HandOver(writer, GridInColumnOrder(g, grid), doubleValues,
             fileName.empty() ? AppendNcExtension(path) : fileName,
             StripDirectoryAndExtension(path), g);
}

void WriteStackToNetcdf(NetcdfWriter& writer, const std::string& path, const GridGeometry& g,
                        Stack stack, int levels, bool doubleValues, Grid latitudes, Grid longitudes,
                        const std::string& fileNameGiven)
{
    PrepareNetcdf(writer, g, latitudes, longitudes);
    const std::string fileName = fileNameGiven.empty() ? AppendNcExtension(path) : fileNameGiven;
    const std::string variable = StripDirectoryAndExtension(path);
    for (int level = 0; level <= levels; ++level)
        HandOver(writer, StackLevelInColumnOrder(g, stack, level), doubleValues, fileName, variable,
                 g);
}

void ReleaseKeptTextBuffers()
{
    for (int i = 0; i < 2; ++i)
    {
        KeptBuffer& k = KeptTextBuffers()[i];
        k.data.reset();
        k.capacity = 0;
    }
}
