// Fuzz target of the text and binary grid and stack headers: every input is opened from memory
// (fmemopen, no scratch file), recognised, and its header read and checked as the grid reader
// does it for a 4 x 3 model grid, then as the stack reader does it. When a grid header is taken,
// the cells it announces are read as well (text numbers, binary rows) and checked for values
// that are not finite. A damaged input must end with code 22, never with a crash, a hang, or an
// allocation larger than the input can fill.

#include "core/errors.h"
#include "core/gridio/gridread.h"
#include "core/gridio/gridreader.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <vector>

namespace
{
DiagnosticsLog& QuietLog()
{
    static std::ostream nowhere(nullptr);
    static DiagnosticsLog log("/dev/null", 0, &nowhere);
    return log;
}

ModelDomain SmallDomain()
{
    ModelDomain d;
    d.ncols = 4;
    d.nrows = 3;
    d.firstRow = 1;
    d.lastRow = 3;
    d.xllcorner = 1000;
    d.yllcorner = 2000;
    d.cellsize = 100;
    d.nodata = -9999;
    return d;
}

struct MemoryFile
{
    explicit MemoryFile(std::vector<char>& bytes) : file(fmemopen(bytes.data(), bytes.size(), "rb"))
    {
    }
    ~MemoryFile()
    {
        if (file)
            std::fclose(file);
    }
    std::FILE* file;
};

// The cells a checked grid header announces, read as the reader reads them.
void ReadCells(std::FILE* file, GridFileForm form, const ReadHeader& header, TextNumberReader* text,
               const ModelDomain& d)
{
    const std::size_t cols = static_cast<std::size_t>(std::floor(header[1]));
    const int rows = static_cast<int>(std::floor(header[2]));
    // The header check bounds the cells by the bytes of the file (binary) or by half of them
    // (text), so this allocation follows the input's size.
    std::vector<double> cells(cols * static_cast<std::size_t>(rows));
    std::vector<double*> starts(static_cast<std::size_t>(rows) + 1, nullptr);
    for (int r = 1; r <= rows; ++r)
        starts[static_cast<std::size_t>(r)] =
            cells.data() + (static_cast<std::size_t>(r) - 1) * cols;
    CellPosition bad;
    if (form == GridFileForm::Text)
    {
        for (double& v : cells)
            if (!text->NextNumber(v))
                return;
        bad = ReplaceAndFindNonFinite(starts, 1, rows, cols, header[6], d.nodata);
    }
    else
    {
        const std::uint64_t offset = form == GridFileForm::BinarySingle ? 48 : 96;
        const BinaryRowsRead read =
            ReadBinaryRows(file, offset, starts, 1, rows, cols, form == GridFileForm::BinarySingle,
                           header[6], d.nodata);
        if (read.shortRow != 0)
            return;
        bad = read.nonFinite;
    }
    if (bad.row == 0)
        for (double v : cells)
            if (!std::isfinite(v))
                std::abort(); // a value the check let through
}

void AppendGridHeader(std::vector<char>& bytes, const ModelDomain& d)
{
    MemoryFile in(bytes);
    if (!in.file)
        return;
    const GridFileForm form = RecogniseGridFile(in.file);
    if (form != GridFileForm::Text && form != GridFileForm::BinaryDouble &&
        form != GridFileForm::BinarySingle)
        return;
    ReadHeader header = {};
    std::unique_ptr<TextNumberReader> text;
    try
    {
        ReadGridFileHeader(&QuietLog(), in.file, form, "fuzz", d, header, text);
    }
    catch (int code)
    {
        if (code != errc::GridFileFormat)
            std::abort();
        return;
    }
    // What a taken header promises: a finite grid of at least one cell.
    if (!(header[1] >= 1 && header[2] >= 1 && std::isnormal(header[5]) && header[5] > 0 &&
          std::isfinite(header[3]) && std::isfinite(header[4]) && std::isfinite(header[6])))
        std::abort();
    ReadCells(in.file, form, header, text.get(), d);
}

void StackHeader(std::vector<char>& bytes, const ModelDomain& d)
{
    MemoryFile in(bytes);
    if (!in.file)
        return;
    ReadHeader header = {};
    std::unique_ptr<TextNumberReader> text;
    try
    {
        ReadStackFileHeader(&QuietLog(), in.file, "fuzz", d, header, text);
    }
    catch (int code)
    {
        if (code != errc::GridFileFormat)
            std::abort();
        return;
    }
    (void)CheckHeaderGeometry(header);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::vector<char> bytes(data, data + size);
    const ModelDomain d = SmallDomain();
    AppendGridHeader(bytes, d);
    StackHeader(bytes, d);
    return 0;
}
