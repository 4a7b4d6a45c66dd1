// modelobject::ReadGrid: one grid file, in any of its five forms (text, binary double, binary
// single, netCDF, GIF), into a grid of the model domain.
//
// The first process opens the file, recognises its form from the first bytes, reads the header
// and decides whether the file matches the model domain; it tells every other process the path,
// the form, the header and the way of reading. A regular binary grid without nodata treatment is
// then read by every process for its own band of rows through parallel file input; every other
// grid is read whole by the first process (resampled when its geometry differs, holes filled
// when asked) and scattered to the owners of its cells. Every failure of the first process, and
// of a parallel read on any process, is agreed among all processes before the scatter, so that
// all of them throw the code together.

#include "core/errors.h"
#include "core/gridio/gifgrid.h"
#include "core/gridio/gridread.h"
#include "core/gridio/holefill.h"
#include "core/gridio/netcdf_reader.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/interrupt.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// What the first process tells every other process before the read; broadcast as bytes.
struct GridReadPlan
{
    // The completed path, followed by its "<variable>step" part for netCDF: two name buffers.
    char path[2 * (kMaxCompletedPathLength + 1)];
    int status;   // 0, or the code the first process failed with (it has logged it)
    int form;     // GridFileForm
    int regular;  // the file matches the model domain
    int parallel; // every process reads its own rows
    double header[6];
};

void FillGrid(Grid grid, int first, int last, int ncols, double value)
{
    ForEachRow(first, last,
               [&](int r)
               {
                   double* cells = grid[r];
                   for (int c = 1; c <= ncols; ++c)
                       cells[c] = value;
               });
}

// Cells equal to from become to (a file's nodata value becomes the model's).
void ReplaceValue(Grid grid, int first, int last, int ncols, double from, double to)
{
    if (from == to)
        return;
    ForEachRow(first, last,
               [&](int r)
               {
                   double* cells = grid[r];
                   for (int c = 1; c <= ncols; ++c)
                       if (cells[c] == from)
                           cells[c] = to;
               });
}

// Reads rows 1..nrows, columns 1..ncols of a text grid, row by row (line breaks do not matter).
// Returns 0, or the position (row * (ncols + 1) + column) of the first value that does not
// convert.
long ReadTextCells(TextNumberReader& text, Grid grid, int nrows, int ncols)
{
    for (int r = 1; r <= nrows; ++r)
    {
        double* cells = grid[r];
        for (int c = 1; c <= ncols; ++c)
            if (!text.NextNumber(cells[c]))
                return static_cast<long>(r) * (ncols + 1) + c;
    }
    return 0;
}

// Reads rows first..last of ncols values each from the current position of a binary grid file
// (single: 4-byte floats widened to doubles). Returns false on a short row.
bool ReadBinaryRows(std::FILE* file, Grid grid, int first, int last, int ncols, bool single)
{
    const std::size_t count = static_cast<std::size_t>(ncols);
    std::vector<float> floats(single ? count : 0);
    for (int r = first; r <= last; ++r)
    {
        double* cells = grid[r] + 1;
        if (!single)
        {
            if (std::fread(cells, sizeof(double), count, file) != count)
                return false;
            continue;
        }
        if (std::fread(floats.data(), sizeof(float), count, file) != count)
            return false;
        for (std::size_t c = 0; c < count; ++c)
            cells[c] = floats[c];
    }
    return true;
}

// What the whole-grid read of the first process needs of its model object.
struct WholeReadContext
{
    memory_handling& owner; // allocates the source grids
    DiagnosticsLog* log;
    const ModelDomain& domain;
    const ReadHeader& header; // values 1..6 of the file, corners floored
    // The object's source geometry (9999: not set) and resampling grid; GIF input stores the
    // defaults it uses in place of unset values.
    double& sourceX;
    double& sourceY;
    double& sourceCellSize;
    Grid sourceMask;
    double gifF1, gifX1, gifF2, gifX2; // GIF conversion coefficients
    int gifThreshold;
    GridPool* pool;
    NetcdfReaderCache* netcdf;
};

void Resample(Grid source, int sourceCols, int sourceRows, double x, double y, double cellSize,
              const WholeReadContext& ctx, Grid target)
{
    ResampleBilinear(source, 1, sourceCols, 1, sourceRows, x, y, cellSize, ctx.domain.xllcorner,
                     ctx.domain.yllcorner, ctx.domain.cellsize, target, 1, ctx.domain.ncols, 1,
                     ctx.domain.nrows, ctx.sourceMask);
}

// Reads a text or binary grid of the file's own size (header values 1 and 2) and resamples it
// onto target from the file's corner and cell size.
void ReadIrregular(std::FILE* file, TextNumberReader* text, GridFileForm form,
                   const std::string& path, const WholeReadContext& ctx, Grid target)
{
    const int cols = static_cast<int>(std::floor(ctx.header[1]));
    const int rows = static_cast<int>(std::floor(ctx.header[2]));
    OwnedGrid source(ctx.owner);
    source.Allocate(1, rows, cols, rows);
    if (form == GridFileForm::Text)
    {
        if (long bad = ReadTextCells(*text, source.Get(), rows, cols))
            Fail(ctx.log, errc::GridFileFormat,
                 "error reading ascii grid " + path + " in ASCII-Format in row " +
                     std::to_string(bad / (cols + 1)) + ", col " +
                     std::to_string(bad % (cols + 1)));
    }
    else if (!ReadBinaryRows(file, source.Get(), 1, rows, cols, form == GridFileForm::BinarySingle))
        Fail(ctx.log, errc::GridFileFormat, "error reading (irregular) float  grid " + path);
    ReplaceValue(source.Get(), 1, rows, cols, ctx.header[6], ctx.domain.nodata);
    Resample(source.Get(), cols, rows, ctx.header[3], ctx.header[4], ctx.header[5], ctx, target);
}

void ReadNetcdf(const std::string& path, const WholeReadContext& ctx, Grid target)
{
    const ModelDomain& d = ctx.domain;
    std::string ncName = path; // the reader cuts it to its file part
    const NetcdfGrid g = ctx.netcdf->ReadNetcdfGrid(ncName, 0);
    const double nodata = d.nodata;
    auto value = [&](int r, int c)
    {
        const double v = g.values[static_cast<std::size_t>(c - 1) * g.rows + (r - 1)];
        return g.hasMissingValue && v == g.missingValue ? nodata : v;
    };
    const bool geometrySet = ctx.sourceX != modelobject::kGeometryNotSet ||
                             ctx.sourceY != modelobject::kGeometryNotSet ||
                             ctx.sourceCellSize != modelobject::kGeometryNotSet;
    const bool sameSize = g.rows == d.nrows && g.columns == d.ncols;
    if (!sameSize && (!geometrySet || g.rows < 1 || g.columns < 1))
        Fail(ctx.log, errc::GridFileFormat,
             "error assigning cell values from a netCDF file to Talvo grids from file " + path +
                 ". number of columns (" + std::to_string(g.columns) + ") and/or rows (" +
                 std::to_string(g.rows) + ") in nc-file not matching those in Talvo (" +
                 std::to_string(d.ncols) + " and " + std::to_string(d.nrows) +
                 " resp.).\n If the error occurs in interpolation method 9, please define "
                 "xllcorner, yllcorner and cellsize in the x-, y- and z header rows of the "
                 "input file for interpolation");
    if (geometrySet)
    {
        // The set x and y are the centre of the source's lower left cell.
        OwnedGrid source(ctx.owner);
        Grid rows = source.Allocate(1, g.rows, g.columns, g.rows);
        ForEachRow(1, g.rows,
                   [&](int r)
                   {
                       for (int c = 1; c <= g.columns; ++c)
                           rows[r][c] = value(r, c);
                   });
        const double half = ctx.sourceCellSize / 2;
        Resample(rows, g.columns, g.rows, ctx.sourceX - half, ctx.sourceY - half,
                 ctx.sourceCellSize, ctx, target);
        return;
    }
    // Same size: copied, blanked where the resampling grid, else the zone grid, holds nodata.
    Grid mask = ctx.sourceMask ? ctx.sourceMask : (ctx.pool ? (*ctx.pool)[1].grid : nullptr);
    ForEachRow(1, d.nrows,
               [&](int r)
               {
                   const double* m = mask ? mask[r] : nullptr;
                   for (int c = 1; c <= d.ncols; ++c)
                       target[r][c] = m && m[c] == nodata ? nodata : value(r, c);
               });
}

// Step of the first process: the whole grid (rows 1..nrows) from the open file.
void ReadWholeGrid(std::FILE* file, TextNumberReader* text, GridFileForm form, bool regular,
                   const std::string& path, WholeReadContext& ctx, Grid target)
{
    const ModelDomain& d = ctx.domain;
    switch (form)
    {
    case GridFileForm::Text:
    case GridFileForm::BinaryDouble:
    case GridFileForm::BinarySingle:
        if (!regular)
        {
            ReadIrregular(file, text, form, path, ctx, target);
            return;
        }
        if (form == GridFileForm::Text)
        {
            if (long bad = ReadTextCells(*text, target, d.nrows, d.ncols))
                Fail(ctx.log, errc::GridFileFormat,
                     "error reading ascii grid " + path + " in ASCII-Format in row " +
                         std::to_string(bad / (d.ncols + 1)) + ", col " +
                         std::to_string(bad % (d.ncols + 1)));
        }
        else if (!ReadBinaryRows(file, target, 1, d.nrows, d.ncols,
                                 form == GridFileForm::BinarySingle))
            Fail(ctx.log, errc::GridFileFormat, "error reading double grid " + path);
        ReplaceValue(target, 1, d.nrows, d.ncols, ctx.header[6], d.nodata);
        return;
    case GridFileForm::Gif:
    {
        if (!ctx.log)
            throw errc::GridFileFormat;
        SourceGeometry source{ctx.sourceX, ctx.sourceY, ctx.sourceCellSize, ctx.sourceMask};
        const GifConversion conversion{ctx.gifF1, ctx.gifX1, ctx.gifThreshold, ctx.gifF2,
                                       ctx.gifX2};
        const GridGeometry model{d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize};
        ReadGifGrid(*ctx.log, path, source, conversion, model, target);
        // The defaults used for an unset geometry are kept for later reads.
        ctx.sourceX = source.xOrigin;
        ctx.sourceY = source.yOrigin;
        ctx.sourceCellSize = source.cellSize;
        return;
    }
    case GridFileForm::Netcdf:
        ReadNetcdf(path, ctx, target);
        return;
    default:
        Fail(ctx.log, errc::GridFileFormat, "could not recognise file format for " + path);
    }
}

// The grid pool's zone grid (entry 1) when it covers rows 1..nrows, else null.
Grid WholeZoneGrid(GridPool* pool, int nrows)
{
    if (!pool)
        return nullptr;
    const GridPoolEntry& entry = (*pool)[1];
    if (!entry.grid || entry.firstRow > 1 || entry.lastRow < nrows)
        return nullptr;
    for (int r = 1; r <= nrows; ++r)
        if (!entry.grid[r])
            return nullptr;
    return entry.grid;
}
} // namespace

std::string modelobject::InputPath(const std::string& path, const char* what) const
{
    std::string completed = path;
    if (!MakeAbsolutePath(inputDirectory_, completed))
        Fatal(errc::NameTooLong, std::string(what) + " path longer than " +
                                     std::to_string(kMaxCompletedPathLength) +
                                     " characters: " + completed.substr(0, 100) + "...");
    return completed;
}

void modelobject::ReadGrid(const std::string& name, Grid& grid, int fillCode, bool allocate,
                           bool logFill, double defaultValue, bool strict, bool wholeOnFirst,
                           bool local, bool halo)
{
    IgnoreInterrupt();
    // With the local flag the calling process reads alone, as the first process does.
    const bool reader = local || processNumber_ == 0;
    const bool collective = !local;
    const int ncols = domain_.ncols;
    const int nrows = domain_.nrows;

    // --- the first process: open, recognise, read the header -------------------------------
    GridReadPlan plan;
    std::memset(&plan, 0, sizeof plan);
    FileHandle file;
    std::unique_ptr<TextNumberReader> text;
    if (reader)
    {
        try
        {
            CheckLength(name, kMaxPathLength, "grid name");
            // A name "file<variable>step" names a netCDF variable and time step: the file is
            // the part before the first "<" (one at the very first position does not count).
            std::string filePath = name;
            std::string netcdfPart;
            const int variableStart = FindSubstring(name, "<");
            if (variableStart > 0)
            {
                netcdfPart = name.substr(static_cast<std::size_t>(variableStart));
                filePath.resize(static_cast<std::size_t>(variableStart));
            }
            filePath = InputPath(filePath, "grid");
            file = OpenGridFileWithRetries(log_, filePath);
            const GridFileForm form = RecogniseGridFile(file.get());
            if (form == GridFileForm::Unknown)
                Fatal(errc::GridFileFormat, "could not recognise file format (neither ascii, nor "
                                            "single, double, or GIF) for " +
                                                filePath);
            std::rewind(file.get());
            if (logFill && log_)
                *log_ << "reading " << filePath << " for " << name_ << "..."
                      << "[end-entry]";

            const bool binary =
                form == GridFileForm::BinaryDouble || form == GridFileForm::BinarySingle;
            switch (form)
            {
            case GridFileForm::Text:
            {
                text = std::make_unique<TextNumberReader>(file.get());
                if (int bad = ReadTextGridHeader(*text, header_))
                    Fatal(errc::GridFileFormat, "error reading ascii value #" +
                                                    std::to_string(bad) + " from " + filePath);
                break;
            }
            case GridFileForm::BinaryDouble:
                if (std::fread(&header_[1], sizeof(double), 12, file.get()) != 12)
                    Fatal(errc::GridFileFormat,
                          "error reading double value from the header of " + filePath);
                break;
            case GridFileForm::BinarySingle:
                for (int i = 1; i <= 12; ++i)
                {
                    float value;
                    if (std::fread(&value, sizeof(float), 1, file.get()) != 1)
                        Fatal(errc::GridFileFormat, "error reading double value #" +
                                                        std::to_string(i) + " from the header of " +
                                                        filePath);
                    header_[static_cast<std::size_t>(i)] = value;
                }
                break;
            default: // netCDF and GIF take the model domain as their header
                header_[1] = ncols;
                header_[2] = nrows;
                header_[3] = domain_.xllcorner;
                header_[4] = domain_.yllcorner;
                header_[5] = domain_.cellsize;
                header_[6] = domain_.nodata;
                break;
            }
            header_[3] = std::floor(header_[3]);
            header_[4] = std::floor(header_[4]);
            const bool regular = IsRegularGrid(header_, domain_);

            if (form == GridFileForm::Text || binary)
            {
                // A damaged header must neither allocate nor read more than the file holds.
                if (int bad = CheckGridHeaderValues(header_))
                    Fatal(errc::GridFileFormat,
                          binary ? "error reading double value #" + std::to_string(bad) +
                                       " from the header of " + filePath
                                 : "error reading ascii value #" + std::to_string(bad) + " from " +
                                       filePath);
                const long double fileCols = std::floor(header_[1]);
                const long double cells = fileCols * std::floor(header_[2]);
                if (binary)
                {
                    const std::uint64_t element = form == GridFileForm::BinarySingle ? 4 : 8;
                    const std::uint64_t size = FileSize(file.get());
                    const std::uint64_t headerBytes = 12 * element;
                    if (!ValuesFit(size > headerBytes ? size - headerBytes : 0, cells, element))
                        Fatal(errc::GridFileFormat,
                              regular ? "error reading double grid " + filePath
                                      : "error reading (irregular) float  grid " + filePath);
                }
                else if (!regular)
                {
                    // Every value takes at least one character and one separator. A file too
                    // short for its header is refused before the source grid is allocated, at
                    // the first value that is missing.
                    if (cells > (text->RemainingBytes() + 1) / 2)
                    {
                        long double found = 0;
                        double ignored;
                        while (text->NextNumber(ignored))
                            ++found;
                        const long double row = std::floor(found / fileCols);
                        Fatal(
                            errc::GridFileFormat,
                            "error reading ascii grid " + filePath + " in ASCII-Format in row " +
                                std::to_string(static_cast<long long>(row) + 1) + ", col " +
                                std::to_string(static_cast<long long>(found - row * fileCols) + 1));
                    }
                }
            }

            const std::string path = filePath + netcdfPart;
            if (path.size() >= sizeof plan.path)
                Fatal(errc::NameTooLong, "grid path too long: " + path.substr(0, 100) + "...");
            std::memcpy(plan.path, path.data(), path.size());
            plan.form = static_cast<int>(form);
            plan.regular = regular;
            plan.parallel = transport::IsDistributed() && collective && binary && regular &&
                            fillCode == 0 && !wholeOnFirst;
            for (int i = 0; i < 6; ++i)
                plan.header[i] = header_[static_cast<std::size_t>(i + 1)];
            if (plan.parallel)
            {
                text.reset();
                if (std::fclose(file.release()) != 0)
                    Fatal(errc::GridReadClose, "error closing grid " + path);
            }
        }
        catch (int code)
        {
            plan.status = code;
        }
    }
    if (collective)
    {
        transport::Broadcast(&plan, sizeof plan, 0);
        transport::Barrier();
    }
    if (plan.status != 0)
        throw plan.status;

    const std::string path(plan.path);
    const GridFileForm form = static_cast<GridFileForm>(plan.form);
    const bool parallel = plan.parallel != 0;
    for (int i = 0; i < 6; ++i)
        header_[static_cast<std::size_t>(i + 1)] = plan.header[i];

    // --- the rows: the band (widened by the halo), or all rows on the first process ----------
    int bandFirst = domain_.firstRow;
    int bandLast = domain_.lastRow;
    if (halo)
    {
        if (bandFirst > 1)
            --bandFirst;
        if (bandLast < nrows)
            ++bandLast;
    }
    const bool keepWhole = reader && (wholeOnFirst || local);
    const int keptFirst = keepWhole ? 1 : bandFirst;
    const int keptLast = keepWhole ? nrows : bandLast;
    if (collective)
        transport::Barrier();

    // --- the read ---------------------------------------------------------------------------
    OwnedGrid allocated(*this);
    OwnedGrid whole(*this); // the first process's whole grid when it keeps only its band
    Grid result = grid;
    int status = 0;
    try
    {
        if (allocate)
        {
            result = allocated.Allocate(keptFirst, keptLast, ncols, nrows);
            FillGrid(result, keptFirst, keptLast, ncols, domain_.nodata);
        }
        else if (!result)
            Fatal(errc::GridFileFormat, "error reading grid " + path +
                                            " no memory allocated (pointer given to function is "
                                            "NULL)");
        if (reader && !parallel)
        {
            Grid target = result;
            if (keptFirst != 1 || keptLast != nrows)
            {
                target = whole.Allocate(1, nrows, ncols, nrows);
                FillGrid(target, 1, nrows, ncols, domain_.nodata);
            }
            WholeReadContext ctx{*this,           log_,        domain_,
                                 header_,         sourceX_,    sourceY_,
                                 sourceCellSize_, sourceGrid_, gifF1_,
                                 gifX1_,          gifF2_,      gifX2_,
                                 gifThreshold_,   pool_,       netcdfReaderCache_};
            ReadWholeGrid(file.get(), text.get(), form, plan.regular != 0, path, ctx, target);
            text.reset();
            if (std::fclose(file.release()) != 0)
                Fatal(errc::GridReadClose, "error closing grid " + path);

            if (fillCode == 1 || fillCode == 2)
            {
                Grid zone = WholeZoneGrid(pool_, nrows);
                if (!zone)
                    Fatal(errc::RequiredGridMissing,
                          "no zone grid in memory to fill the nodata values of " + path +
                              " (the zone grid is read before grids with a fill code)");
                NodataFill how;
                how.fillCode = fillCode;
                how.defaultValue = defaultValue;
                how.strict = strict;
                how.logFill = logFill;
                FillNodataHoles(*this, target, zone, nrows, ncols, header_[6], domain_.nodata, how,
                                path, "modell_" + std::to_string(processNumber_) + ".log");
            }
        }
    }
    catch (int code)
    {
        status = code;
    }

    bool parallelFailed = false;
    if (parallel)
    {
        // Every process its own rows; the open and close are collective.
        transport::ParallelFile input;
        bool ok = input.OpenRead(path);
        const bool single = form == GridFileForm::BinarySingle;
        const std::uint64_t element = single ? 4 : 8;
        std::vector<float> floats(single ? static_cast<std::size_t>(ncols) : 0);
        for (int r = keptFirst; ok && status == 0 && r <= keptLast; ++r)
        {
            const std::uint64_t offset =
                (12 + static_cast<std::uint64_t>(r - 1) * static_cast<std::uint64_t>(ncols)) *
                element;
            double* cells = result[r] + 1;
            if (!single)
                ok = input.ReadAt(offset, cells, static_cast<std::size_t>(ncols) * element);
            else
            {
                ok = input.ReadAt(offset, floats.data(), floats.size() * element);
                for (int c = 0; ok && c < ncols; ++c)
                    cells[c] = floats[static_cast<std::size_t>(c)];
            }
        }
        input.Close();
        parallelFailed = !ok;
        if (ok && status == 0)
            ReplaceValue(result, keptFirst, keptLast, ncols, header_[6], domain_.nodata);
    }

    // All processes agree on failure: a code of the first process (already logged) or of a
    // parallel read (logged here) ends the read everywhere.
    const int mine = status != 0 ? 2 * status : (parallelFailed ? 1 : 0);
    const int agreed = collective ? transport::MaxReduceBroadcast(mine) : mine;
    if (agreed == 1)
        Fatal(errc::GridFileFormat, "error reading double grid " + path);
    if (agreed != 0)
        throw status != 0 ? status : agreed / 2;

    // --- distribution -----------------------------------------------------------------------
    if (collective && !parallel)
    {
        MPIScatterGrid(*this, 0, reader && whole.Get() ? whole.Get() : result);
    }
    if (whole.Get())
    {
        Grid source = whole.Get();
        ForEachRow(keptFirst, keptLast,
                   [&](int r) { std::memcpy(result[r], source[r], sizeof(double) * (ncols + 1)); });
    }
    if (collective && halo)
    {
        MPIExchangeGrid(*this, 0, result);
    }
    allocated.Release();
    grid = result;
    ArmInterruptHandler();
}
