// modelobject::ReadStack: one stack file (text, binary double, binary single or netCDF) into a
// Stack of the model domain, each process left with the rows it needs.
//
// The first process opens the file, recognises its form, checks the header against the model
// domain and tells the other processes the path, the form, the header and the highest level
// index. A binary stack is then read by every process for its own band through parallel file
// input; text and netCDF stacks (and every stack whose first process keeps it whole) are read by
// the first process and sent in strips to the owners of the cells. Failures are agreed among all
// processes before the distribution, so that all of them throw the code together.

#include "core/errors.h"
#include "core/gridio/gridread.h"
#include "core/gridio/netcdf_reader.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/interrupt.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// What the first process tells every other process before the read; broadcast as bytes.
struct StackReadPlan
{
    char path[kMaxCompletedPathLength + 1];
    int status; // 0, or the code the first process failed with (it has logged it)
    int form;   // GridFileForm: binary single 0, text 1, binary double 2, netCDF 10
    int levels; // highest level index n; -1 for netCDF until its time steps are counted
    double header[6];
};

// What the first process tells every other process after its read.
struct StackReadResult
{
    int status;
    int levels;
};

const char* FormWord(GridFileForm form)
{
    return form == GridFileForm::BinarySingle ? "float" : "double";
}

// Reads a netCDF stack on the first process: time step j of the file is level j. The grid of
// time step 0 must match the model domain. Returns the highest level index.
int ReadNetcdfStack(DiagnosticsLog* log, NetcdfReaderCache* cache, const ModelDomain& d,
                    const std::string& objectName, const std::string& path,
                    const std::string& zoneFile, OwnedStack& result)
{
    std::string ncName = path;
    NetcdfGrid g = cache->ReadNetcdfGrid(ncName, 0);
    if (!(g.columns == d.ncols && g.rows == d.nrows &&
          std::floor(d.xllcorner) == std::floor(g.xOrigin) &&
          std::floor(d.yllcorner) == std::floor(g.yOrigin) && d.cellsize == g.cellSize))
    {
        if (log)
            *log << "FATAL: \nError: " << path << " has not the specified stack measures (in "
                 << objectName << ")\n"
                 << LastCharacters(zoneFile, 125) << " <--vs.--> " << LastCharacters(path, 125)
                 << "\n expected ncols: " << d.ncols << " <-> read from stack: " << g.columns
                 << "\n expected nrows: " << d.nrows << " <-> read from stack: " << g.rows
                 << "\n expected xll:   " << d.xllcorner << " <-> read from stack: " << g.xOrigin
                 << "\n expected yll:   " << d.yllcorner << " <-> read from stack: " << g.yOrigin
                 << "\n expected cs:" << d.cellsize << " <-> read from stack: " << g.cellSize
                 << "\n expected levels:" << -1 << " <-> read from stack: " << g.timeSteps
                 << "\n\n netCDF stacks that are not meteorologic input data must still match "
                    "the model domain structure as given by the first grid and the soil table"
                 << "[end-entry]";
        throw errc::StackGeometry;
    }
    const int levels = g.timeSteps - 1;
    if (levels < 0)
        Fail(log, errc::GridFileFormat, "error reading from " + path);
    Stack rows = result.Allocate(1, d.nrows, d.ncols, levels, d.nrows);
    for (int j = 0; j <= levels; ++j)
    {
        if (j > 0)
            g = cache->ReadNetcdfGrid(ncName, j);
        if (g.rows != d.nrows || g.columns != d.ncols)
            Fail(log, errc::GridFileFormat, "error reading from " + path);
        // Column order (all rows of column 1 first); the missing value becomes nodata.
        ForEachRow(1, d.nrows,
                   [&](int r)
                   {
                       for (int c = 1; c <= d.ncols; ++c)
                       {
                           const double v =
                               g.values[static_cast<std::size_t>(c - 1) * d.nrows + (r - 1)];
                           rows[r][c][j] = g.hasMissingValue && v == g.missingValue ? d.nodata : v;
                       }
                   });
    }
    return levels;
}
} // namespace

int modelobject::ReadStack(const std::string& name, Stack& stack, bool wholeOnFirst)
{
    IgnoreInterrupt();
    const bool distributed = transport::IsDistributed();
    const bool reader = processNumber_ == 0;
    const int ncols = domain_.ncols;
    const int nrows = domain_.nrows;
    const std::string zoneFile =
        pool_ && (*pool_)[1].fileName ? *(*pool_)[1].fileName : std::string();

    // --- the first process: open, recognise, check the header -------------------------------
    StackReadPlan plan;
    std::memset(&plan, 0, sizeof plan);
    FileHandle file;
    std::unique_ptr<TextNumberReader> text;
    if (reader)
    {
        try
        {
            CheckLength(name, kMaxPathLength, "stack name");
            const std::string path = InputPath(name, "stack");
            std::memcpy(plan.path, path.data(), path.size());
            file.reset(std::fopen(path.c_str(), "rb"));
            if (!file)
                Fatal(errc::GridFileOpen, "error opening " + path);
            if (log_)
                *log_ << "reading " << path << " for " << name_ << "..."
                      << "[end-entry]";

            char first[6] = {};
            if (std::fread(first, 1, 5, file.get()) < 5)
            {
                // A shorter file fails every test below but the netCDF one.
            }
            GridFileForm form = GridFileForm::Unknown;
            int levels = -1;
            if (HasNetcdfSignature(first))
            {
                form = GridFileForm::Netcdf;
                file.reset();
                header_[1] = ncols;
                header_[2] = nrows;
                header_[3] = domain_.xllcorner;
                header_[4] = domain_.yllcorner;
                header_[5] = domain_.cellsize;
                header_[6] = domain_.nodata;
            }
            else
            {
                std::rewind(file.get());
                if (std::memcmp(first, "stack", 5) == 0)
                {
                    form = GridFileForm::Text;
                    text = std::make_unique<TextNumberReader>(file.get());
                    for (int i = 1; i <= 12; ++i)
                        if (!text->SkipWord() ||
                            !text->NextNumber(header_[static_cast<std::size_t>(i)]))
                            Fatal(errc::GridFileFormat, "error reading from " + path);
                }
                else
                {
                    double doubles[12];
                    const std::size_t gotDoubles =
                        std::fread(doubles, sizeof(double), 12, file.get());
                    if (gotDoubles == 12 && doubles[5] == -9999.0)
                    {
                        form = GridFileForm::BinaryDouble;
                        std::copy(doubles, doubles + 12, header_.begin() + 1);
                    }
                    else
                    {
                        // A single stack of fewer than 12 cell values is shorter than 12
                        // doubles: the float test is made all the same.
                        float floats[12];
                        std::rewind(file.get());
                        const std::size_t gotFloats =
                            std::fread(floats, sizeof(float), 12, file.get());
                        if (gotFloats == 12 && floats[5] == -9999.0f)
                        {
                            form = GridFileForm::BinarySingle;
                            std::copy(floats, floats + 12, header_.begin() + 1);
                        }
                        else if (gotDoubles < 12)
                            Fatal(errc::GridFileFormat, "error reading from " + path);
                        else
                            Fatal(errc::GridFileFormat,
                                  "Error: could not recognize file format (ascii, single float or "
                                  "double float) for stack " +
                                      path);
                    }
                }
                const double n = std::floor(header_[12]);

                // The header must describe the model domain.
                if (!(std::floor(header_[1]) == ncols && std::floor(header_[2]) == nrows &&
                      std::floor(domain_.xllcorner) == std::floor(header_[3]) &&
                      std::floor(domain_.yllcorner) == std::floor(header_[4]) &&
                      domain_.cellsize == header_[5] && domain_.nodata == header_[6]))
                {
                    if (log_)
                        *log_ << "FATAL: " << path << " has not the specified grid measures (in "
                              << name_ << ")\n"
                              << LastCharacters(zoneFile, 35) << " " << LastCharacters(path, 35)
                              << "\n"
                              << ncols << " " << header_[1] << "\n"
                              << nrows << " " << header_[2] << "\n"
                              << domain_.xllcorner << " " << header_[3] << "\n"
                              << domain_.yllcorner << " " << header_[4] << "\n"
                              << domain_.cellsize << " " << header_[5] << "\n"
                              << domain_.nodata << " " << header_[6] << "[end-entry]";
                    text.reset();
                    if (std::fclose(file.release()) != 0)
                        Fatal(errc::GridReadClose, "error closing stack (1) " + path);
                    throw errc::StackGeometry;
                }
                // A damaged level count must neither allocate nor read more than the file holds.
                if (!(n >= 0 && n < INT_MAX))
                    Fatal(errc::GridFileFormat, "error reading from " + path);
                levels = static_cast<int>(n);
                const long double rowValues = static_cast<long double>(ncols) * (levels + 1.0L);
                if (form == GridFileForm::Text)
                {
                    // Every value takes at least one character and one separator. A file too
                    // short for its header is refused before the stack is allocated, at the
                    // first value that is missing.
                    if (rowValues * nrows > (text->RemainingBytes() + 1) / 2)
                    {
                        long long k = 0;
                        double ignored;
                        while (text->NextNumber(ignored))
                            ++k;
                        const long long perRow = static_cast<long long>(rowValues);
                        Fatal(errc::GridFileFormat,
                              "error reading ascii stack " + path + "at row " +
                                  std::to_string(k / perRow + 1) + ", column " +
                                  std::to_string(k % perRow / (levels + 1) + 1) + ", level " +
                                  std::to_string(k % perRow % (levels + 1)));
                    }
                }
                else
                {
                    const std::uint64_t element = form == GridFileForm::BinarySingle ? 4 : 8;
                    const std::uint64_t size = FileSize(file.get());
                    const std::uint64_t headerBytes = 12 * element;
                    const std::uint64_t available = size > headerBytes ? size - headerBytes : 0;
                    if (!ValuesFit(available, rowValues * nrows, element))
                    {
                        const long double whole = std::floor(available / (rowValues * element));
                        Fatal(errc::GridFileFormat,
                              std::string("error reading ") + FormWord(form) + " stack " + path +
                                  "at row " + std::to_string(static_cast<long long>(whole) + 1));
                    }
                }
            }
            plan.form = static_cast<int>(form);
            plan.levels = levels;
            for (int i = 0; i < 6; ++i)
                plan.header[i] = header_[static_cast<std::size_t>(i + 1)];
            const bool binary =
                form == GridFileForm::BinaryDouble || form == GridFileForm::BinarySingle;
            if (distributed && binary && !wholeOnFirst && std::fclose(file.release()) != 0)
                Fatal(errc::GridReadClose, "error closing grid " + path);
        }
        catch (int code)
        {
            plan.status = code;
        }
    }
    if (distributed)
        transport::Broadcast(&plan, sizeof plan, 0);
    if (plan.status != 0)
        throw plan.status;

    const std::string path(plan.path);
    const GridFileForm form = static_cast<GridFileForm>(plan.form);
    int levels = plan.levels;
    for (int i = 0; i < 6; ++i)
        header_[static_cast<std::size_t>(i + 1)] = plan.header[i];
    const bool binary = form == GridFileForm::BinaryDouble || form == GridFileForm::BinarySingle;
    const bool parallel = distributed && binary && !wholeOnFirst;

    // --- the rows: the band, or all rows on the first process -------------------------------
    int first = domain_.firstRow;
    int last = domain_.lastRow;
    if (reader && !parallel)
    {
        first = 1;
        last = nrows;
    }
    if (distributed)
        transport::Barrier();

    OwnedStack result(*this);
    if (parallel)
    {
        // Every process its own rows; the open and close are collective.
        result.Allocate(first, last, ncols, levels, nrows);
        const bool single = form == GridFileForm::BinarySingle;
        const std::uint64_t element = single ? 4 : 8;
        const std::size_t rowValues =
            static_cast<std::size_t>(ncols) * static_cast<std::size_t>(levels + 1);
        std::vector<float> floats(single ? rowValues : 0);
        transport::ParallelFile input;
        bool ok = input.OpenRead(path);
        int failedRow = ok ? 0 : first;
        for (int r = first; ok && r <= last; ++r)
        {
            const std::uint64_t offset =
                (12 + static_cast<std::uint64_t>(r - 1) * rowValues) * element;
            double* values = result.Get()[r][1];
            if (!single)
                ok = input.ReadAt(offset, values, rowValues * element);
            else
            {
                ok = input.ReadAt(offset, floats.data(), rowValues * element);
                for (std::size_t i = 0; ok && i < rowValues; ++i)
                    values[i] = floats[i];
            }
            if (!ok)
                failedRow = r;
        }
        input.Close();
        // The first failed row of all processes.
        const int agreed = transport::MaxReduceBroadcast(failedRow > 0 ? INT_MAX - failedRow : 0);
        if (agreed != 0)
            Fatal(errc::GridFileFormat, std::string("error reading ") + FormWord(form) + " stack " +
                                            path + "at row " + std::to_string(INT_MAX - agreed));
        stack = result.Release();
        DisarmInterruptHandler();
        return levels;
    }

    // --- the first process reads the whole stack --------------------------------------------
    StackReadResult outcome{0, levels};
    if (reader)
    {
        try
        {
            if (form == GridFileForm::Netcdf)
                levels = ReadNetcdfStack(log_, netcdfReaderCache_, domain_, name_, path, zoneFile,
                                         result);
            else
            {
                Stack rows = result.Allocate(1, nrows, ncols, levels, nrows);
                const std::size_t rowValues =
                    static_cast<std::size_t>(ncols) * static_cast<std::size_t>(levels + 1);
                if (form == GridFileForm::Text)
                {
                    for (int r = 1; r <= nrows; ++r)
                        for (int c = 1; c <= ncols; ++c)
                            for (int l = 0; l <= levels; ++l)
                                if (!text->NextNumber(rows[r][c][l]))
                                    Fatal(errc::GridFileFormat,
                                          "error reading ascii stack " + path + "at row " +
                                              std::to_string(r) + ", column " + std::to_string(c) +
                                              ", level " + std::to_string(l));
                }
                else
                {
                    const bool single = form == GridFileForm::BinarySingle;
                    std::vector<float> floats(single ? rowValues : 0);
                    for (int r = 1; r <= nrows; ++r)
                    {
                        double* values = rows[r][1];
                        const bool ok = single ? std::fread(floats.data(), sizeof(float), rowValues,
                                                            file.get()) == rowValues
                                               : std::fread(values, sizeof(double), rowValues,
                                                            file.get()) == rowValues;
                        if (!ok)
                            Fatal(errc::GridFileFormat, std::string("error reading ") +
                                                            FormWord(form) + " stack " + path +
                                                            "at row " + std::to_string(r));
                        for (std::size_t i = 0; single && i < rowValues; ++i)
                            values[i] = floats[i];
                    }
                }
                text.reset();
                if (std::fclose(file.release()) != 0)
                    Fatal(errc::GridReadClose,
                          (distributed ? "error closing stack (2) " : "error closing stack (3) ") +
                              path);
            }
        }
        catch (int code)
        {
            outcome.status = code;
        }
        outcome.levels = levels;
    }
    if (distributed)
        transport::Broadcast(&outcome, sizeof outcome, 0);
    if (outcome.status != 0)
        throw outcome.status;
    levels = outcome.levels;

    if (distributed)
    {
        // Text, netCDF, or kept whole on the first process: sent in strips to the owners.
        OwnedStack band(*this);
        if (!reader)
            band.Allocate(first, last, ncols, levels, nrows);
        Stack source = reader ? result.Get() : band.Get();
        if (levels > 0)
            MPIScatterStack(*this, 0, source, levels);
        else
        {
            // A stack of one level lies in memory as a grid does (the value of column c at
            // index c of its row), and a scatter without a level count is refused: it is sent
            // as a grid.
            std::vector<double*> rows(static_cast<std::size_t>(nrows) + 1, nullptr);
            for (int r = first; r <= last; ++r)
                rows[static_cast<std::size_t>(r)] = source[r][0];
            MPIScatterGrid(*this, 0, rows.data());
        }
        if (!reader)
        {
            // Cells of the band that belong to another process keep only their level 0.
            if (ownerGrid_)
                ForEachRow(first, last,
                           [&](int r)
                           {
                               for (int c = 1; c <= ncols; ++c)
                                   if (ownerGrid_[r][c] != processNumber_)
                                       for (int l = 1; l <= levels; ++l)
                                           source[r][c][l] = domain_.nodata;
                           });
            stack = band.Release();
            DisarmInterruptHandler();
            return levels;
        }
        if (!wholeOnFirst)
        {
            // The first process keeps its band only.
            band.Allocate(domain_.firstRow, domain_.lastRow, ncols, levels, nrows);
            Stack whole = result.Get();
            const std::size_t rowBytes = sizeof(double) * static_cast<std::size_t>(ncols + 1) *
                                         static_cast<std::size_t>(levels + 1);
            ForEachRow(domain_.firstRow, domain_.lastRow,
                       [&](int r) { std::memcpy(band.Get()[r][0], whole[r][0], rowBytes); });
            stack = band.Release();
            DisarmInterruptHandler();
            return levels;
        }
    }
    stack = result.Release();
    DisarmInterruptHandler();
    return levels;
}
