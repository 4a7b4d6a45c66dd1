// Fuzz target of the GIF grid input: every input is written to a scratch file and read through
// the grid reader's GIF path onto a small model grid. A damaged file must end with code 22 (or
// the header check), never with a crash, a hang or a value that is not finite.

#include "core/errors.h"
#include "core/gridio/gifgrid.h"
#include "core/log/diaglog.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
// A file in memory where the system offers it (/dev/shm), else in the temporary folder.
std::string ScratchPath()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (tmp && *tmp ? tmp : "/tmp");
    return dir + "/talvo-gifgrid-fuzz-" + std::to_string(getpid()) + ".gif";
}

DiagnosticsLog& QuietLog()
{
    static std::ostream nowhere(nullptr);
    static DiagnosticsLog log("/dev/null", 0, &nowhere);
    return log;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string path = ScratchPath();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);

    // The reader bounds the image by what the file can encode; the harness keeps every run small
    // as well, so that the fuzzer spends its time on the decoder.
    int width = 0, height = 0;
    try
    {
        GifGridReader probe(path);
        probe.ReadSize(width, height);
    }
    catch (const GifError&)
    {
    }
    if (static_cast<long>(width) * height > (1L << 14))
        return 0;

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
        ReadGifGrid(QuietLog(), path, source, GifConversion(), model, rows.data());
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
