#include "core/memory_handling.h"

#include "core/errors.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace
{
// Longest row accepted by matrix(): (ncols + 1) x 8 bytes plus 24 bytes of allocator overhead
// must stay within this many bytes.
constexpr std::int64_t kMaxRowBytes = 2147480000;

constexpr std::uint64_t kGridTag = 0x7461'6c76'6f47'7264;  // written in front of every grid
constexpr std::uint64_t kStackTag = 0x7461'6c76'6f53'746b; // written in front of every stack

// What lies in front of the row-pointer array of a grid or stack.
struct MatrixHeader
{
    std::uint64_t tag;
    void* values;  // the one block of doubles of the band
    void* columns; // stacks: the one block of column pointers; grids: null
    // The rows whose pointers point into values (first > last: none). Other entries of the row
    // array are null or set by the grid's users (a scratch row 0, say) and left to them.
    std::int64_t firstRow;
    std::int64_t lastRow;
    std::int64_t rowCount;       // entries of the row array
    std::size_t valueBytes = 0;  // the size of values (see OwnBlock)
    std::size_t columnBytes = 0; // the size of columns
};
static_assert(sizeof(MatrixHeader) % alignof(double*) == 0, "row array must stay aligned");

// A zero-filled block of count doubles (OwnBlock). A block of megabytes (a grid or stack of
// a large domain) asks the kernel for 2 MiB pages before it is touched: filling such a block with
// 4 KiB pages costs one page fault per 4 KiB (512 per 2 MiB), which was a fifth of the set-up's
// time on a 1000 x 1000 domain, and the larger pages also save translation misses in the steps.
// The advice covers doubles adviseBegin..adviseEnd - 1 of the block only, the rows a process
// computes on; the rest of the block is told to stay on 4 KiB pages. Rows held only to be
// gathered or handed out fill much faster so on a machine that hands free 2 MiB blocks back to
// its host. Both kinds of rows are advised explicitly, since a block may reuse memory freed by an
// earlier one, which keeps the advice it had. The values are the same either way.
// Blocks of kOwnMapping bytes and more get a memory mapping of their own, given back whole when
// freed: their pages take memory only once written. From the heap, a block made after the first
// large frees would reuse memory already in use, which the zero fill writes and so keeps
// resident, rows a process never uses included. Smaller blocks come from the heap.
constexpr std::size_t kOwnMapping = std::size_t{1} << 20;

// A block of bytes (zero-filled when zeroed; an own mapping always is), or null.
void* OwnBlock(std::size_t bytes, bool zeroed)
{
#if defined(__linux__)
    if (bytes >= kOwnMapping)
    {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : p;
    }
#endif
    return zeroed ? std::calloc(bytes > 0 ? bytes : 1, 1) : std::malloc(bytes > 0 ? bytes : 1);
}

// Frees a block of OwnBlock(bytes, ...); null is ignored.
void FreeOwnBlock(void* block, std::size_t bytes)
{
    if (!block)
        return;
#if defined(__linux__)
    if (bytes >= kOwnMapping)
    {
        munmap(block, bytes);
        return;
    }
#endif
    std::free(block);
}

double* ZeroedDoubles(std::size_t count, std::size_t adviseBegin, std::size_t adviseEnd)
{
    if (count > SIZE_MAX / sizeof(double))
        return nullptr;
    auto* block = static_cast<double*>(OwnBlock(count * sizeof(double), true));
#if defined(__linux__) && defined(MADV_HUGEPAGE) && defined(MADV_NOHUGEPAGE)
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    if (!block || count < kHugePage / sizeof(double))
        return block;
    auto up = [](const double* p)
    { return (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1); };
    auto down = [](const double* p)
    { return reinterpret_cast<std::uintptr_t>(p) & ~(kHugePage - 1); };
    // Advice only; a kernel without it leaves the block as it is.
    auto advise = [](std::uintptr_t first, std::uintptr_t last, int advice)
    {
        if (last > first)
            madvise(reinterpret_cast<void*>(first), last - first, advice);
    };
    const std::uintptr_t first = up(block);
    const std::uintptr_t last = std::max(first, down(block + count));
    adviseEnd = std::min(adviseEnd, count);
    adviseBegin = std::min(adviseBegin, adviseEnd);
    const std::uintptr_t largeFirst = std::clamp(up(block + adviseBegin), first, last);
    const std::uintptr_t largeLast = std::clamp(down(block + adviseEnd), largeFirst, last);
    advise(first, largeFirst, MADV_NOHUGEPAGE);
    advise(largeFirst, largeLast, MADV_HUGEPAGE);
    advise(largeLast, last, MADV_NOHUGEPAGE);
#else
    (void)adviseBegin;
    (void)adviseEnd;
#endif
    return block;
}

// a * b, or false when it does not fit into a size_t.
bool Multiply(std::size_t a, std::size_t b, std::size_t& out)
{
    return !__builtin_mul_overflow(a, b, &out);
}

// Allocates the header and a zero-filled array of count row pointers after it.
void* AllocRowArray(std::size_t count, std::uint64_t tag, void*& rowsOut)
{
    std::size_t bytes;
    if (!Multiply(count, sizeof(void*), bytes) || bytes > SIZE_MAX - sizeof(MatrixHeader))
        return nullptr;
    void* raw = std::calloc(1, sizeof(MatrixHeader) + bytes);
    if (!raw)
        return nullptr;
    new (raw) MatrixHeader{tag, nullptr, nullptr, 1, 0, static_cast<std::int64_t>(count)};
    rowsOut = static_cast<unsigned char*>(raw) + sizeof(MatrixHeader);
    return raw;
}

MatrixHeader* HeaderOf(void* rows)
{
    return reinterpret_cast<MatrixHeader*>(static_cast<unsigned char*>(rows) -
                                           sizeof(MatrixHeader));
}

// Entries of the row array: nrows + 1, or lastRow + 1 when nrows <= 0; never fewer than
// lastRow + 1, so that every held row has its pointer.
std::size_t RowArrayCount(std::int64_t lastRow, std::int64_t nrows)
{
    std::int64_t top = nrows > 0 ? nrows : lastRow;
    if (lastRow > top)
        top = lastRow;
    return static_cast<std::size_t>(top < 0 ? 0 : top) + 1;
}

// The doubles of the rows of firstRow..lastRow (rowLength doubles each) that lie in
// window first..last, as begin and end offsets into the block; begin == end when none does.
void WindowOffsets(std::int64_t firstRow, std::int64_t lastRow, std::size_t rowLength,
                   std::int64_t first, std::int64_t last, std::size_t& begin, std::size_t& end)
{
    first = std::max(first, firstRow);
    last = std::min(last, lastRow);
    begin = end = 0;
    if (last < first)
        return;
    begin = static_cast<std::size_t>(first - firstRow) * rowLength;
    end = static_cast<std::size_t>(last - firstRow + 1) * rowLength;
}
} // namespace

void memory_handling::Fatal(int code, const std::string& message) const
{
    Fail(log_, code, message);
}

void memory_handling::SetLargePageRows(std::int64_t first, std::int64_t last)
{
    largePageFirst_ = first;
    largePageLast_ = last;
}

void memory_handling::SetName(const std::string& name)
{
    if (name.size() > kMaxNameLength)
        Fatal(errc::NameTooLong, "object name longer than " + std::to_string(kMaxNameLength) +
                                     " characters: " + name.substr(0, kMaxNameLength) + "...");
    name_ = name;
}

Grid memory_handling::matrix(std::int64_t firstRow, std::int64_t lastRow, std::int64_t ncols,
                             std::int64_t nrows)
{
    if (ncols > kMaxRowBytes || (ncols + 1) * 8 + 24 > kMaxRowBytes)
        Fatal(errc::Memory, "too long matrix rows");
    if (firstRow < 0 || ncols < 0)
        Fatal(errc::Memory, "invalid matrix shape: rows " + std::to_string(firstRow) + " to " +
                                std::to_string(lastRow) + ", " + std::to_string(ncols) +
                                " columns");

    void* rowsRaw = nullptr;
    void* raw = AllocRowArray(RowArrayCount(lastRow, nrows), kGridTag, rowsRaw);
    if (!raw)
        Fatal(errc::Memory, "memory allocation error 1 in matrix()");
    Grid rows = static_cast<Grid>(rowsRaw);

    if (lastRow >= firstRow)
    {
        const std::size_t rowCount = static_cast<std::size_t>(lastRow - firstRow + 1);
        const std::size_t rowLength = static_cast<std::size_t>(ncols + 1);
        std::size_t cells;
        double* block = nullptr;
        if (Multiply(rowCount, rowLength, cells))
        {
            std::size_t begin, end;
            WindowOffsets(firstRow, lastRow, rowLength, largePageFirst_, largePageLast_, begin,
                          end);
            block = ZeroedDoubles(cells, begin, end);
        }
        if (!block)
        {
            std::free(raw);
            Fatal(errc::Memory, "memory allocation error 2 in matrix()");
        }
        HeaderOf(rows)->values = block;
        HeaderOf(rows)->valueBytes = cells * sizeof(double);
        HeaderOf(rows)->firstRow = firstRow;
        HeaderOf(rows)->lastRow = lastRow;
        for (std::size_t i = 0; i < rowCount; ++i)
            rows[firstRow + static_cast<std::int64_t>(i)] = block + i * rowLength;
    }
    return rows;
}

void memory_handling::FreeMatrix(Grid grid, std::int64_t, std::int64_t, std::int64_t)
{
    if (!grid)
        return;
    MatrixHeader* header = HeaderOf(grid);
    if (header->tag != kGridTag)
        Fatal(errc::Memory, "FreeMatrix() was given rows that matrix() did not allocate");
    header->tag = 0;
    FreeOwnBlock(header->values, header->valueBytes);
    std::free(header);
}

void memory_handling::KeepRows(Grid grid, std::int64_t first, std::int64_t last, std::int64_t ncols)
{
    if (!grid)
        return;
    MatrixHeader* header = HeaderOf(grid);
    if (header->tag != kGridTag)
        Fatal(errc::Memory, "KeepRows() was given rows that matrix() did not allocate");
    if (last >= first && (first < header->firstRow || last > header->lastRow))
        Fatal(errc::Memory, "KeepRows(): rows " + std::to_string(first) + " to " +
                                std::to_string(last) + " are not all held (rows " +
                                std::to_string(header->firstRow) + " to " +
                                std::to_string(header->lastRow) + ")");
    double* block = nullptr;
    std::size_t blockBytes = 0;
    const std::size_t rowLength = static_cast<std::size_t>(ncols + 1);
    if (last >= first)
    {
        std::size_t cells = 0;
        if (Multiply(static_cast<std::size_t>(last - first + 1), rowLength, cells) &&
            cells <= SIZE_MAX / sizeof(double))
        {
            blockBytes = cells * sizeof(double);
            block = static_cast<double*>(OwnBlock(blockBytes, false));
        }
        if (!block)
            Fatal(errc::Memory, "memory allocation error in KeepRows()");
        for (std::int64_t r = first; r <= last; ++r)
            std::copy(grid[r], grid[r] + rowLength,
                      block + static_cast<std::size_t>(r - first) * rowLength);
    }
    for (std::int64_t r = header->firstRow; r <= header->lastRow; ++r)
        grid[r] = r >= first && r <= last ? block + static_cast<std::size_t>(r - first) * rowLength
                                          : nullptr;
    FreeOwnBlock(header->values, header->valueBytes);
    header->values = block;
    header->valueBytes = blockBytes;
    header->firstRow = last >= first ? first : 1;
    header->lastRow = last >= first ? last : 0;
}

void memory_handling::WidenRows(Grid grid, std::int64_t first, std::int64_t last,
                                std::int64_t ncols)
{
    if (!grid)
        return;
    MatrixHeader* header = HeaderOf(grid);
    if (header->tag != kGridTag)
        Fatal(errc::Memory, "WidenRows() was given rows that matrix() did not allocate");
    const bool holds = header->lastRow >= header->firstRow;
    if (last < first || first < 0 || last >= header->rowCount ||
        (holds && (first > header->firstRow || last < header->lastRow)))
        Fatal(errc::Memory, "WidenRows(): rows " + std::to_string(first) + " to " +
                                std::to_string(last) + " do not hold the rows held (" +
                                std::to_string(header->firstRow) + " to " +
                                std::to_string(header->lastRow) + ") within the row array");
    const std::size_t rowLength = static_cast<std::size_t>(ncols + 1);
    std::size_t cells = 0;
    double* block = nullptr;
    if (Multiply(static_cast<std::size_t>(last - first + 1), rowLength, cells) &&
        cells <= SIZE_MAX / sizeof(double))
        block = static_cast<double*>(OwnBlock(cells * sizeof(double), true));
    if (!block)
        Fatal(errc::Memory, "memory allocation error in WidenRows()");
    for (std::int64_t r = first; r <= last; ++r)
    {
        double* row = block + static_cast<std::size_t>(r - first) * rowLength;
        if (holds && r >= header->firstRow && r <= header->lastRow)
            std::copy(grid[r], grid[r] + rowLength, row);
        grid[r] = row;
    }
    FreeOwnBlock(header->values, header->valueBytes);
    header->values = block;
    header->valueBytes = cells * sizeof(double);
    header->firstRow = first;
    header->lastRow = last;
}

Stack memory_handling::AllocMatrix3D(std::int64_t firstRow, std::int64_t lastRow,
                                     std::int64_t firstColumn, std::int64_t lastColumn,
                                     std::int64_t levels, std::int64_t nrows)
{
    if (firstRow < 0 || firstColumn < 0 || lastColumn < 0 || levels < 0)
        Fatal(errc::Memory, "invalid stack shape: rows " + std::to_string(firstRow) + " to " +
                                std::to_string(lastRow) + ", columns " +
                                std::to_string(firstColumn) + " to " + std::to_string(lastColumn) +
                                ", levels 0 to " + std::to_string(levels));

    void* rowsRaw = nullptr;
    void* raw = AllocRowArray(RowArrayCount(lastRow, nrows), kStackTag, rowsRaw);
    if (!raw)
        Fatal(errc::Memory, "memory allocation error (1) in 3_d_matrix()");
    Stack rows = static_cast<Stack>(rowsRaw);
    if (lastRow < firstRow)
        return rows;

    const std::size_t rowCount = static_cast<std::size_t>(lastRow - firstRow + 1);
    const std::size_t columnCount = static_cast<std::size_t>(lastColumn + 1);
    const std::size_t cellLength = static_cast<std::size_t>(levels + 1);
    std::size_t pointers;
    double** columns = nullptr;
    if (Multiply(rowCount, columnCount, pointers) && pointers <= SIZE_MAX / sizeof(double*))
        columns = static_cast<double**>(OwnBlock(pointers * sizeof(double*), true));
    if (!columns)
    {
        std::free(raw);
        Fatal(errc::Memory, "memory allocation error (2) in 3_d_matrix()");
    }
    std::size_t rowLength, values;
    double* block = nullptr;
    if (Multiply(columnCount, cellLength, rowLength) && Multiply(rowCount, rowLength, values))
    {
        std::size_t begin, end;
        WindowOffsets(firstRow, lastRow, rowLength, largePageFirst_, largePageLast_, begin, end);
        block = ZeroedDoubles(values, begin, end);
    }
    if (!block)
    {
        FreeOwnBlock(columns, pointers * sizeof(double*));
        std::free(raw);
        Fatal(errc::Memory, "memory allocation error (3) in 3_d_matrix()");
    }
    HeaderOf(rows)->values = block;
    HeaderOf(rows)->valueBytes = values * sizeof(double);
    HeaderOf(rows)->columns = columns;
    HeaderOf(rows)->columnBytes = pointers * sizeof(double*);
    for (std::size_t i = 0; i < rowCount; ++i)
    {
        double** rowColumns = columns + i * columnCount;
        double* rowValues = block + i * rowLength;
        rows[firstRow + static_cast<std::int64_t>(i)] = rowColumns;
        rowColumns[0] = rowValues;
        for (std::size_t c = static_cast<std::size_t>(firstColumn); c < columnCount; ++c)
            rowColumns[c] = rowValues + c * cellLength;
    }
    return rows;
}

void memory_handling::FreeMatrix3D(Stack stack, std::int64_t, std::int64_t)
{
    if (!stack)
        return;
    MatrixHeader* header = HeaderOf(stack);
    if (header->tag != kStackTag)
        Fatal(errc::Memory, "FreeMatrix3D() was given rows that AllocMatrix3D() did not allocate");
    header->tag = 0;
    FreeOwnBlock(header->values, header->valueBytes);
    FreeOwnBlock(header->columns, header->columnBytes);
    std::free(header);
}

void* memory_handling::AllocBuffer(int size, int number)
{
    if (size < 0)
        ReportMemoryError(number);
    void* buffer = std::calloc(size > 0 ? static_cast<std::size_t>(size) : 1, 1);
    if (!buffer)
        ReportMemoryError(number);
    return buffer;
}

void memory_handling::ReportMemoryError(int number)
{
    // The text has no closing parenthesis; readers of old diagnostics files expect it so.
    Fatal(errc::NamedObjectMemory,
          "memory allocation error in " + name_ + " (" + std::to_string(number));
}

int memory_handling::CeilLog2(double x)
{
    if (!(x > 1))
        return 0;
    if (std::isinf(x))
        return 1024; // 2^1024 is the first power of two that overflows to infinity
    int exponent;
    const double mantissa =
        std::frexp(x, &exponent); // x = mantissa * 2^exponent, mantissa in [0.5, 1)
    return mantissa == 0.5 ? exponent - 1 : exponent;
}
