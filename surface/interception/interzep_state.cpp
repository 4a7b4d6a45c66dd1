// The canopy snow model's section "[interception_model]" of the state file: the air temperatures
// of the last day's steps (oldest first), whose mean sets the canopy's temperature offset of the
// next step. Without them a restart would begin that mean afresh from its first step's
// temperature, where the unbroken run holds the whole day's.
//
// Layout: the section line, one line "<count> (air temperatures of the last steps, degC)", one
// line "<rows> (rows)", then per own row "<row> <first> <last>" and for every cell first..last
// its count temperatures (full precision, nodata where a cell is not the process's own). Every
// process writes its own file and reads the files of every process of the earlier run (whose
// partition and process count may differ), taking its own cells' values; nothing here is
// collective. A section that cannot be read, or a value that is not finite, ends the run naming
// the file and the line.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/frame/statefile.h"
#include "surface/interception/interzep.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr const char* kSection = "[interception_model]";
}

void interzeptionsmodellklasse::WriteStateSection(std::FILE* f) const
{
    std::fprintf(f, "%s\n", kSection);
    const int count = stack_ && rowExtents_ ? stack_->Count() : 0;
    std::fprintf(f, "%d (air temperatures of the last steps, degC)\n", count);
    const int rows =
        count > 0 ? CountStateCellRows(rowExtents_, domain_.firstRow, domain_.lastRow) : 0;
    std::fprintf(f, "%d (rows)\n", rows);
    if (rows == 0)
        return;
    WriteStateCellRows(
        f, rowExtents_, domain_.firstRow, domain_.lastRow, count, domain_.nodata,
        [this](int r, int c)
        {
            return zoneGrid_[r][c] != domain_.nodata &&
                   !(ownerGrid_ && ownerGrid_[r][c] != processNumber_);
        },
        [this](int r, int c, int k) { return stack_->At(k)[r][c]; });
}

bool interzeptionsmodellklasse::ReadStateSection(const std::string& path)
{
    if (!stack_ || !zoneGrid_)
        return false;
    const StateFileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file)
        return false;
    std::FILE* f = file.get();
    if (!FindStateSection(f, kSection))
        return false;
    int count = 0, rows = 0;
    if (std::fscanf(f, "%d%*[^\n]", &count) != 1 || count < 0 || count > 100000)
        FailMalformedStateSection(log_, path, f, kSection, "the number of air temperatures");
    // The stack holds the air temperatures of one day of this run's steps: more in the state
    // are the day of a shorter step, whose last values would make no day here.
    if (count > stack_->Depth())
        FailMalformedStateSection(log_, path, f, kSection,
                                  "the number of air temperatures: " + std::to_string(count) +
                                      " values of the last day, where a day of this run's step "
                                      "has " +
                                      std::to_string(stack_->Depth()) +
                                      " (a state written with another time step)");
    if (std::fscanf(f, "%d%*[^\n]", &rows) != 1 || rows < 0 || rows > domain_.nrows)
        FailMalformedStateSection(log_, path, f, kSection, "the number of rows");
    // Everything is read before anything is set, so that an incomplete section changes nothing.
    const std::vector<StateCellRow> read = ReadStateCellRows(
        log_, path, f, kSection, rows, count, domain_.nrows, domain_.ncols, "an air temperature");
    // The last day of this run's step: a state of a shorter step holds more.
    const int taken = std::min(count, stack_->Depth());
    std::vector<Grid> grids;
    for (int k = 0; k < taken; ++k)
    {
        Grid g = stack_->NewGrid();
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                g[r][c] = domain_.nodata;
        grids.push_back(g);
    }
    const double nodata = domain_.nodata;
    bool any = false;
    for (const StateCellRow& row : read)
    {
        if (row.r < domain_.firstRow || row.r > domain_.lastRow)
            continue;
        const int cells = count > 0 ? static_cast<int>(row.values.size()) / count : 0;
        for (int i = 0; i < cells; ++i)
        {
            const int c = row.first + i;
            if (zoneGrid_[row.r][c] == nodata ||
                (ownerGrid_ && ownerGrid_[row.r][c] != processNumber_))
                continue;
            const double* v = row.values.data() + static_cast<std::size_t>(i) * count;
            if (v[0] == nodata)
                continue;
            for (int k = 0; k < taken; ++k)
                grids[static_cast<std::size_t>(k)][row.r][c] = v[count - taken + k];
            any = true;
        }
    }
    // Another process's file holds none of this process's cells: nothing is taken from it.
    if (!any)
    {
        for (Grid g : grids)
            FreeMatrix(g, domain_.firstRow, domain_.lastRow, domain_.ncols);
        return true;
    }
    // The cells of this process found in this file replace those of an earlier file.
    if (stack_->Count() == taken)
    {
        for (int k = 0; k < taken; ++k)
        {
            Grid held = stack_->At(k);
            for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                    if (grids[static_cast<std::size_t>(k)][r][c] != nodata)
                        held[r][c] = grids[static_cast<std::size_t>(k)][r][c];
            FreeMatrix(grids[static_cast<std::size_t>(k)], domain_.firstRow, domain_.lastRow,
                       domain_.ncols);
        }
        return true;
    }
    for (Grid g : grids)
        stack_->Push(g);
    return true;
}
