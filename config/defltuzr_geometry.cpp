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
#include <memory>
#include <utility>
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

// Tag of the y values of a band's lowest row, sent by process 0 to the band's process.
constexpr int kCoordinateTag = 0;

} // namespace

// The x and y of the cells of one row (columns 1..ncols, index 0 unused) while the coordinate
// grids are filled row by row from the lowest row up.
class CoordinateRows
{
  public:
    CoordinateRows(const ModelDomain& d, Grid sizeX, Grid sizeY, Grid zones, Grid coordX,
                   Grid coordY)
        : d_(d), sizeX_(sizeX), sizeY_(sizeY), zones_(zones), coordX_(coordX), coordY_(coordY),
          x_(static_cast<std::size_t>(d.ncols) + 1), y_(x_.size())
    {
    }
    // The y values of the current row, and their size in bytes (what goes between processes).
    double* Y() { return y_.data(); }
    std::size_t Bytes() const { return y_.size() * sizeof(double); }

    // y of row r from y of row r + 1 (or the corner for the lowest row); column 1 keeps the
    // nominal value.
    void YAbove(int r)
    {
        if (r == d_.nrows)
        {
            std::fill(y_.begin() + 1, y_.end(), d_.yllcorner);
            return;
        }
        y_[1] = d_.yllcorner + (d_.nrows - r) * d_.cellsize;
        const double* below = sizeY_[r + 1];
        for (int c = 2; c <= d_.ncols; ++c)
            y_[static_cast<std::size_t>(c)] += Size(below[c]);
    }
    // x of row r from column 1 to the right, then both into the grids for the zone's cells.
    void FillRow(int r)
    {
        x_[1] = d_.xllcorner;
        for (int c = 2; c <= d_.ncols; ++c)
            x_[static_cast<std::size_t>(c)] =
                x_[static_cast<std::size_t>(c - 1)] + Size(sizeX_[r][c - 1]);
        for (int c = 1; c <= d_.ncols; ++c)
        {
            const bool valid = zones_[r][c] != d_.nodata;
            coordX_[r][c] = valid ? x_[static_cast<std::size_t>(c)] : d_.nodata;
            coordY_[r][c] = valid ? y_[static_cast<std::size_t>(c)] : d_.nodata;
        }
    }

  private:
    double Size(double v) const { return v > d_.nodata ? v : d_.cellsize; }

    const ModelDomain& d_;
    Grid sizeX_, sizeY_, zones_, coordX_, coordY_;
    std::vector<double> x_, y_;
};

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
    KeepCellAreaRuns();
}

void defaultini::KeepCellAreaRuns()
{
    if (processNumber_ != 0 || processCount_ < 2 || !partition_ || !pool_ ||
        relativeAreaPosition_ <= 0)
        return;
    const GridPoolEntry& entry = (*pool_)[relativeAreaPosition_];
    if (entry.grid != relativeArea_ || entry.standard.periodCount > 0 || entry.firstRow != 1 ||
        entry.lastRow != domain_.nrows)
        return;
    const std::size_t cells =
        static_cast<std::size_t>(domain_.nrows) * static_cast<std::size_t>(domain_.ncols);
    auto runs = std::make_unique<const CellWeightRuns>(relativeArea_, 1, domain_.nrows,
                                                       domain_.ncols, cells / 4);
    if (!runs->Empty())
        pool_->SetCellAreaRuns(std::move(runs));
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
        *g.rows = ComputedHeldGrid(); // every held cell set by CompleteCellSizes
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
    relativeArea_ = ComputedHeldGrid(); // every held cell set below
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
    // The lower-left corner of every cell, accumulated over the true cell sizes from the lowest
    // row of the domain upwards and from column 1 to the right (cells outside the zone grid
    // count with the nominal size). x needs only the cell's own row. y needs every row below,
    // which only process 0 holds: it sums the heights from the lowest row up (a sequential pass:
    // each row adds to the one below) and hands every other process the y values of its band's
    // lowest row as soon as it passes it; each process then goes on upwards through its own rows
    // with the same additions in the same order, so the values do not depend on the number of
    // processes.
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    CoordinateRows rows{domain_, cellSizeX_, cellSizeY_, (*pool_)[1].grid, coordX_, coordY_};
    // The lowest row of every process's band (0: none).
    std::vector<double> lowest(static_cast<std::size_t>(processCount_), 0.0);
    lowest[static_cast<std::size_t>(processNumber_)] = first <= last ? last : 0;
    if (processCount_ > 1)
        transport::AllReduceMax(lowest.data(), lowest.size());
    if (processNumber_ == 0)
        SumCoordinatesUpwards(rows, lowest);
    else if (first <= last)
    {
        transport::RequestList requests;
        transport::Irecv(rows.Y(), rows.Bytes(), 0, kCoordinateTag, requests);
        transport::WaitAll(requests);
        for (int r = last; r >= first; --r)
        {
            if (r != last)
                rows.YAbove(r);
            rows.FillRow(r);
        }
    }
}

void defaultini::SumCoordinatesUpwards(CoordinateRows& rows, const std::vector<double>& lowest)
{
    const int nrows = domain_.nrows;
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    // Process 0 goes up to the highest row that it or another process needs: its own first
    // row, the lowest rows of the others.
    std::vector<std::vector<int>> receiversAt(static_cast<std::size_t>(nrows) + 1);
    int top = first <= last ? first : nrows + 1;
    for (int q = 1; q < processCount_; ++q)
        if (const int row = static_cast<int>(lowest[static_cast<std::size_t>(q)]); row >= 1)
        {
            receiversAt[static_cast<std::size_t>(row)].push_back(q);
            top = std::min(top, row);
        }
    // One copy of y per receiving process, each sent when its row is reached (reserved, so the
    // copies stay where they are until the wait).
    std::vector<std::vector<double>> sent;
    sent.reserve(static_cast<std::size_t>(processCount_));
    transport::RequestList requests;
    for (int r = nrows; r >= top; --r)
    {
        rows.YAbove(r);
        for (int q : receiversAt[static_cast<std::size_t>(r)])
        {
            sent.emplace_back(rows.Y(), rows.Y() + rows.Bytes() / sizeof(double));
            transport::Isend(sent.back().data(), rows.Bytes(), q, kCoordinateTag, requests);
        }
        if (r >= first && r <= last)
            rows.FillRow(r);
    }
    transport::WaitAll(requests);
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
        // The glacier share grid of the glacier models ("GlacierizedCells") is there: the
        // model takes it before "ice_firn", so nothing is missing.
        if (entry.identifier &&
            (*entry.identifier == "ice_firn" || *entry.identifier == "GlacierizedCells"))
            return;
    }
    if (log_)
        *log_ << "INFO: ice-grid not found in memory (at position " << position << ")" << kEndEntry;
}
