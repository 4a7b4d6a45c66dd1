// Fuzz target of the GIF grid input: every input is read from memory through the grid reader's
// GIF path onto a small model grid. A damaged file must end with code 22, never with a crash, a
// hang, memory beyond the fuzzer's limits or a value that is not finite. Images of any declared
// size are read: the reader holds only the image rows the model grid samples.

#include "core/errors.h"
#include "core/gridio/gifgrid.h"
#include "core/log/diaglog.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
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
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // A model grid of 7 x 5 cells of 700 m over the image's default corner: sample points fall
    // between source centres and beyond the image's edges.
    const GridGeometry model{7, 5, 254800.0, -160300.0, 700.0};
    std::vector<double> cells(8 * 6, -1.0);
    std::vector<double*> rows(6, nullptr);
    for (int r = 1; r <= 5; ++r)
        rows[r] = cells.data() + (r - 1) * 8;
    SourceGeometry source;
    try
    {
        ReadGifGridFromMemory(QuietLog(), "fuzz input", data, size, source, GifConversion(), model,
                              rows.data());
    }
    catch (int code)
    {
        if (code != errc::GridFileFormat)
            std::abort();
        return 0;
    }
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 7; ++c)
            if (!std::isfinite(rows[r][c]) || (rows[r][c] < 0.0 && rows[r][c] != -9999.0))
                std::abort();
    return 0;
}
