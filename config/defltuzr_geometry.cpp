// Cell geometry of the model grid: the true cell sizes and relative cell areas ("CellSizeX",
// "CellSizeY", "RelCellArea"), the cell coordinates ("CoordX", "CoordY"), the maximum of a pool
// grid over the domain, and the check for the glacier grid.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// A cell-size failure found inside the cell loop; reported after it, on the main thread.
struct CellSizeFailure
{
    std::string message;
};

std::string Number(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// What the cell loop of MakeCellSizeGrids works on: the three grids, which of them were read,
// the nominal cell size and the files named in the failures.
struct CellSizeGrids
{
    Grid X, Y, A;
    bool xRead, yRead, aRead;
    double cs;
    std::string fileX, fileY, fileA;
};

// Completes the sizes and the relative area of the valid cell (r, c) from those that were read;
// a zero size, or a read area that the read sizes contradict, throws CellSizeFailure.
void CompleteCellGeometry(const CellSizeGrids& g, int r, int c)
{
    Grid X = g.X, Y = g.Y, A = g.A;
    const double cs = g.cs;
    auto where = [&] { return std::to_string(r) + ", column " + std::to_string(c); };
    if (g.xRead && X[r][c] == 0)
        throw CellSizeFailure{"cell size in x direction is zero at row " + where() +
                              ",\nread from file " + g.fileX + "\n"};
    if (g.yRead && Y[r][c] == 0)
        throw CellSizeFailure{"cell size in y direction is zero at row " + where() +
                              ",\nread from file " + g.fileY + "\n"};
    if (g.xRead && g.yRead)
    {
        const double area = X[r][c] * Y[r][c] / (cs * cs);
        if (!g.aRead)
            A[r][c] = area;
        else if (std::fabs(A[r][c] - area) > 1e-5)
            throw CellSizeFailure{
                "Cell size Y (" + Number(Y[r][c]) + ", from " + g.fileY + ") times\ncell size X (" +
                Number(X[r][c]) + ", from " + g.fileX + ") \ndivided by the mean cell area is " +
                Number(area) + " and differs from \nthe relative grid cell size " +
                Number(A[r][c]) + " (from " + g.fileA + ") by more than 0.001%%\n"};
    }
    else if (g.xRead)
    {
        // Without a supplied relative area the cell is taken as cs high, so that the area
        // X x cs is the cell's true area.
        if (!g.aRead)
        {
            Y[r][c] = cs;
            A[r][c] = X[r][c] * cs / (cs * cs);
        }
        else
            Y[r][c] = cs * A[r][c] * cs / X[r][c];
    }
    else if (g.yRead)
    {
        if (!g.aRead)
        {
            X[r][c] = cs;
            A[r][c] = Y[r][c] * cs / (cs * cs);
        }
        else
            X[r][c] = cs * A[r][c] * cs / Y[r][c];
    }
    else
    {
        X[r][c] = std::sqrt(cs * cs * A[r][c]);
        Y[r][c] = X[r][c];
    }
}
} // namespace

void defaultini::MakeCellSizeGrids()
{
    RegisterCellSizeGrids();
    if (log_)
        *log_ << "Checking cell sizes for variable Cells..." << kEndEntry;
    CompleteCellSizes();
    if (!cellSizeXRead_)
        WriteOnce(cellSizeXPosition_);
    if (!cellSizeYRead_)
        WriteOnce(cellSizeYPosition_);
    if (!relativeAreaRead_)
        WriteOnce(relativeAreaPosition_);
    relCellArea_ = relativeArea_;
}

void defaultini::RegisterCellSizeGrids()
{
    const std::string fullMessage = "no free grid found in memory (at position " +
                                    std::to_string(GridPool::kFullPosition) + ")";
    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    const std::string& zoneName = *(*pool_)[1].fileName;
    struct SizeGrid
    {
        const char* identifier;
        const char* ending;
        Grid* rows;
        int* position;
        bool* read;
    } grids[] = {{"CellSizeX", ".intern.csx", &cellSizeX_, &cellSizeXPosition_, &cellSizeXRead_},
                 {"CellSizeY", ".intern.csy", &cellSizeY_, &cellSizeYPosition_, &cellSizeYRead_}};
    for (SizeGrid& g : grids)
    {
        const int found = FindGrid(g.identifier, false);
        *g.read = found > 0;
        if (found > 0)
        {
            *g.position = found;
            *g.rows = (*pool_)[found].grid;
            continue;
        }
        *g.position = TakeFreeEntry(fullMessage);
        *g.rows = OwnedGrid(first, last, false); // every held cell set by CompleteCellSizes
        RegisterGrid(*g.position, DerivedName(zoneName, g.ending), *g.rows, nullptr, 1,
                     g.identifier, 0, first, last);
    }
    relativeAreaRead_ = relCellArea_ != nullptr;
    if (relativeAreaRead_)
    {
        relativeArea_ = relCellArea_;
        relativeAreaPosition_ = FindGrid("RelCellArea", false);
        return;
    }
    relativeAreaPosition_ = TakeFreeEntry(fullMessage);
    relativeArea_ = OwnedGrid(first, last, false); // every held cell set below
    RegisterGrid(relativeAreaPosition_, DerivedName(zoneName, ".intern.rca"), relativeArea_,
                 nullptr, 1, "RelCellArea", 0, first, last);
    // Nominal cells unless the sizes say otherwise (CompleteCellSizes).
    const Grid zones = (*pool_)[1].grid;
    const double nodata = domain_.nodata;
    Grid area = relativeArea_;
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       area[r][c] = zones[r][c] != nodata ? 1.0 : nodata;
               });
}

void defaultini::CompleteCellSizes()
{
    const CellSizeGrids g{cellSizeX_,
                          cellSizeY_,
                          relativeArea_,
                          cellSizeXRead_,
                          cellSizeYRead_,
                          relativeAreaRead_,
                          domain_.cellsize,
                          *(*pool_)[cellSizeXPosition_].fileName,
                          *(*pool_)[cellSizeYPosition_].fileName,
                          *(*pool_)[relativeAreaPosition_].fileName};
    const Grid zones = (*pool_)[1].grid;
    const double nodata = domain_.nodata;
    std::string failed;
    try
    {
        ForEachRow(HeldFirstRow(), HeldLastRow(),
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           if (zones[r][c] != nodata)
                           {
                               CompleteCellGeometry(g, r, c);
                               continue;
                           }
                           g.X[r][c] = nodata;
                           g.Y[r][c] = nodata;
                           g.A[r][c] = nodata;
                       }
                   });
    }
    catch (const CellSizeFailure& failure)
    {
        failed = failure.message;
    }
    // Process 0 holds every row and finds every fault; the others learn of it here instead of
    // waiting in the writes that follow.
    const int anyFailed =
        processCount_ > 1 ? transport::MaxReduceBroadcast(failed.empty() ? 0 : 1) : !failed.empty();
    if (!failed.empty())
        Fatal(errc::CellSize, failed);
    if (anyFailed)
        Fatal(errc::CellSize, "cell sizes rejected on another process");
}

void defaultini::MakeCoordinateGrids()
{
    const std::string fullMessage = "no free grid found in memory (at position " +
                                    std::to_string(GridPool::kFullPosition) + ")";
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    const std::string& zoneName = *(*pool_)[1].fileName;

    coordXPosition_ = TakeFreeEntry(fullMessage);
    // Every held cell is set by FillCoordinateGrids.
    coordX_ = OwnedGrid(first, last, false);
    RegisterGrid(coordXPosition_, DerivedName(zoneName, ".intern.cx"), coordX_, nullptr, 1,
                 "CoordX", 0, first, last);
    coordYPosition_ = TakeFreeEntry(fullMessage);
    coordY_ = OwnedGrid(first, last, false);
    RegisterGrid(coordYPosition_, DerivedName(zoneName, ".intern.cy"), coordY_, nullptr, 1,
                 "CoordY", 0, first, last);
    FillCoordinateGrids();
    WriteOnce(coordXPosition_);
    WriteOnce(coordYPosition_);
}

void defaultini::FillCoordinateGrids()
{
    const int ncols = domain_.ncols;
    const int nrows = domain_.nrows;
    const double cs = domain_.cellsize;
    const double nodata = domain_.nodata;
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    // The lower-left corner of every cell, accumulated over the true cell sizes from the lowest
    // row of the domain upwards and from column 1 to the right (cells outside the zone grid
    // count with the nominal size). The y accumulation needs every row below a cell, which only
    // process 0 holds: it computes the whole domain and hands every process the same values,
    // so the result does not depend on the number of processes. It goes from the lowest row up,
    // one row at a time carrying the y values of the row below (a sequential pass: each row
    // needs the one below it), and writes its own rows straight into the grids. With several
    // processes it gathers the rows in blocks, each sent to every process as soon as it is
    // done, so that no process holds more than one block besides its own grids.
    const std::size_t width = static_cast<std::size_t>(ncols);
    const bool shared = processCount_ > 1;
    const int blockRows = static_cast<int>(std::clamp<std::size_t>(
        coordinateBlockValues_ / width, 1, static_cast<std::size_t>(nrows)));
    std::vector<double> xs(shared ? static_cast<std::size_t>(blockRows) * width : 0);
    std::vector<double> ys(xs.size());
    std::vector<double> x(processNumber_ == 0 ? width + 1 : 0); // columns 1..ncols
    std::vector<double> y(x.size());                            // of the row being done
    auto size = [&](Grid g, int r, int c) { return g[r][c] > nodata ? g[r][c] : cs; };
    Grid zones = (*pool_)[1].grid;
    auto valid = [&](int r, int c) { return zones[r][c] != nodata; };
    for (int top = std::max(1, nrows - blockRows + 1), bottom = nrows; bottom >= 1;
         bottom = top - 1, top = std::max(1, top - blockRows))
    {
        // Column 1 of row r of a block: row r - top of xs and ys.
        auto in = [&](std::vector<double>& block, int r)
        { return block.data() + static_cast<std::size_t>(r - top) * width; };
        if (processNumber_ == 0)
            for (int r = bottom; r >= top; --r)
            {
                x[1] = domain_.xllcorner;
                for (int c = 2; c <= ncols; ++c)
                    x[static_cast<std::size_t>(c)] =
                        x[static_cast<std::size_t>(c - 1)] + size(cellSizeX_, r, c - 1);
                // Column 1 keeps the nominal value, the others accumulate from the row below.
                if (r == nrows)
                    std::fill(y.begin() + 1, y.end(), domain_.yllcorner);
                else
                {
                    y[1] = domain_.yllcorner + (nrows - r) * cs;
                    for (int c = 2; c <= ncols; ++c)
                        y[static_cast<std::size_t>(c)] += size(cellSizeY_, r + 1, c);
                }
                if (r >= first && r <= last)
                    for (int c = 1; c <= ncols; ++c)
                    {
                        coordX_[r][c] = valid(r, c) ? x[static_cast<std::size_t>(c)] : nodata;
                        coordY_[r][c] = valid(r, c) ? y[static_cast<std::size_t>(c)] : nodata;
                    }
                if (shared)
                {
                    std::copy(x.begin() + 1, x.end(), in(xs, r));
                    std::copy(y.begin() + 1, y.end(), in(ys, r));
                }
            }
        if (!shared)
            continue;
        const std::size_t bytes =
            static_cast<std::size_t>(bottom - top + 1) * width * sizeof(double);
        transport::Broadcast(xs.data(), bytes, 0);
        transport::Broadcast(ys.data(), bytes, 0);
        if (processNumber_ != 0)
            ForEachRow(std::max(first, top), std::min(last, bottom),
                       [&](int r)
                       {
                           const double* rowX = in(xs, r);
                           const double* rowY = in(ys, r);
                           for (int c = 1; c <= ncols; ++c)
                           {
                               coordX_[r][c] = valid(r, c) ? rowX[c - 1] : nodata;
                               coordY_[r][c] = valid(r, c) ? rowY[c - 1] : nodata;
                           }
                       });
    }
}

double defaultini::GetGridMaximum(int position)
{
    double maximum = domain_.nodata;
    Grid grid = position > 0 ? (*pool_)[position].grid : nullptr;
    if (grid && rowExtents_)
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
                if (c >= 1 && grid[r][c] > maximum)
                    maximum = grid[r][c];
    if (processCount_ > 1)
        transport::AllReduceMax(&maximum, 1);
    return maximum;
}

void defaultini::check_ice_firn_grid()
{
    int position = GridPool::kFirstEntry;
    for (; position <= GridPool::kLastEntry; ++position)
    {
        const GridPoolEntry& entry = (*pool_)[position];
        if (!entry.fileName)
            break;
        if (entry.identifier && *entry.identifier == "ice_firn")
            return;
    }
    if (log_)
        *log_ << "INFO: ice-grid not found in memory (at position " << position << ")" << kEndEntry;
}
