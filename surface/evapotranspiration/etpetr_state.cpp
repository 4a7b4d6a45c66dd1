// The evapotranspiration's section "[evapotranspiration_model]" of the state file: the night-time
// relative sunshine "SSDTemp" (the mean of the last daylight period, or the running sum of the
// current one) with the daylight flag and the count of daylight steps behind it. Without it a
// restart would begin its first night at 0.5 where the unbroken run holds the last day's mean.
//
// Layout: the section line, one line "<flag> <count> (daylight flag and daylight steps)", one
// line "<rows> (rows of SSDTemp)", then per own row "<row> <first> <last> v_first .. v_last"
// (full precision, nodata where a cell is not the process's own). Every process writes its own
// file and reads the files of every process of the earlier run (whose partition and process
// count may differ), taking its own cells' values; nothing here is collective. A section that
// cannot be read, or a value that is not finite, ends the run naming the file and the line.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/frame/statefile.h"
#include "surface/evapotranspiration/etpetr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

void verdunstungsmodellklasse::WriteStateSection(std::FILE* f) const
{
    std::fprintf(f, "%s\n", kEvapotranspirationStateSection);
    if (!ssdTemp_ || !rowExtents_)
    {
        std::fprintf(f, "%d %d (daylight flag and daylight steps)\n0 (rows of SSDTemp)\n",
                     daylightFlag_, daylightCounter_);
        return;
    }
    std::fprintf(f, "%d %d (daylight flag and daylight steps)\n", daylightFlag_, daylightCounter_);
    std::fprintf(f, "%d (rows of SSDTemp)\n",
                 CountStateCellRows(rowExtents_, domain_.firstRow, domain_.lastRow));
    WriteStateCellRows(
        f, rowExtents_, domain_.firstRow, domain_.lastRow, 1, domain_.nodata,
        [this](int r, int c)
        {
            return zoneGrid_[r][c] != domain_.nodata &&
                   !(ownerGrid_ && ownerGrid_[r][c] != processNumber_);
        },
        [this](int r, int c, int) { return ssdTemp_[r][c]; });
}

bool verdunstungsmodellklasse::ReadStateSection(const std::string& path)
{
    if (!ssdTemp_ || !zoneGrid_)
        return false;
    const StateFileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file)
        return false;
    std::FILE* f = file.get();
    // An older file without the section keeps the start values (0.5 and no daylight period
    // begun).
    if (!FindStateSection(f, kEvapotranspirationStateSection))
        return false;
    // A section that cannot be read ends the run: the line of the failure and the file.
    const std::string section = kEvapotranspirationStateSection;
    int flag = 0, count = 0, rows = 0;
    if (std::fscanf(f, "%d %d%*[^\n]", &flag, &count) != 2)
        FailMalformedStateSection(log_, path, f, section, "the daylight flag and count");
    if (std::fscanf(f, "%d%*[^\n]", &rows) != 1 || rows < 0 || rows > domain_.nrows)
        FailMalformedStateSection(log_, path, f, section, "the number of rows of SSDTemp");
    // A relative sunshine lies within 0..1: with steps shorter than 720 minutes the memory holds
    // the last daylight period's mean, or while the day lasts the sum of its count steps. Longer
    // steps have no daylight periods: the memory only adds each step's relative sunshine to its
    // start value 0.5, a sum that grows with every step.
    const double highest = timeStep_ >= 720 ? HUGE_VAL
                           : flag           ? std::max(1.0, static_cast<double>(count))
                                            : 1.0;
    // Everything is read before anything is set, so that an incomplete section changes nothing.
    const std::vector<StateCellRow> read = ReadStateCellRows(
        log_, path, f, section, rows, 1, domain_.nrows, domain_.ncols, "a value of SSDTemp",
        [&](int r, int c, double v)
        {
            if (v != domain_.nodata)
                CheckStateRange(log_, path, f,
                                "the sunshine memory SSDTemp of row " + std::to_string(r) +
                                    ", column " + std::to_string(c) + " in section " + section,
                                v, 0.0, highest);
        });
    const double nodata = domain_.nodata;
    for (const StateCellRow& row : read)
    {
        if (row.r < domain_.firstRow || row.r > domain_.lastRow)
            continue;
        const int last = row.first + static_cast<int>(row.values.size()) - 1;
        for (int c = row.first; c <= last; ++c)
        {
            const double v = row.values[static_cast<std::size_t>(c - row.first)];
            if (v != nodata && zoneGrid_[row.r][c] != nodata &&
                !(ownerGrid_ && ownerGrid_[row.r][c] != processNumber_))
                ssdTemp_[row.r][c] = v;
        }
    }
    daylightFlag_ = flag;
    daylightCounter_ = count;
    return true;
}
