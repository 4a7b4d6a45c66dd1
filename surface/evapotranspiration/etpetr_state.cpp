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
    int rows = 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        rows += rowExtents_[r].first <= rowExtents_[r].last ? 1 : 0;
    std::fprintf(f, "%d (rows of SSDTemp)\n", rows);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent e = rowExtents_[r];
        if (e.first > e.last)
            continue;
        std::fprintf(f, "%d %d %d", r, e.first, e.last);
        // Cells of another process or outside the basin: nodata, so that a reader can take
        // every process's file and find each cell's value in its owner's alone.
        for (int c = e.first; c <= e.last; ++c)
            std::fprintf(f, " %.17g",
                         zoneGrid_[r][c] != domain_.nodata &&
                                 !(ownerGrid_ && ownerGrid_[r][c] != processNumber_)
                             ? ssdTemp_[r][c]
                             : domain_.nodata);
        std::fputc('\n', f);
    }
}

bool verdunstungsmodellklasse::ReadStateSection(const std::string& path)
{
    if (!ssdTemp_ || !zoneGrid_)
        return false;
    std::FILE* f = std::fopen(path.c_str(), "rt");
    if (!f)
        return false;
    struct Close
    {
        std::FILE* f;
        ~Close() { std::fclose(f); }
    } close{f};
    // An older file without the section keeps the start values (0.5 and no daylight period
    // begun).
    if (!FindStateSection(f, kEvapotranspirationStateSection))
        return false;
    // A section that cannot be read ends the run: the line of the failure and the file.
    const auto malformed = [&](const std::string& what)
    {
        Fail(log_, errc::StateContentMismatch,
             "error in storage file content reading " + what + " of section " +
                 kEvapotranspirationStateSection + " in line " + std::to_string(StateFileLine(f)) +
                 " of the storage content file " + path);
    };
    int flag = 0, count = 0, rows = 0;
    if (std::fscanf(f, "%d %d%*[^\n]", &flag, &count) != 2)
        malformed("the daylight flag and count");
    if (std::fscanf(f, "%d%*[^\n]", &rows) != 1 || rows < 0 || rows > domain_.nrows)
        malformed("the number of rows of SSDTemp");
    // Everything is read before anything is set, so that an incomplete section changes nothing.
    struct Row
    {
        int r = 0, first = 0;
        std::vector<double> values;
    };
    std::vector<Row> read(static_cast<std::size_t>(rows));
    // A relative sunshine lies within 0..1: the memory holds the last daylight period's mean,
    // or while the day lasts the sum of its count steps.
    const double highest = flag ? std::max(1.0, static_cast<double>(count)) : 1.0;
    for (Row& row : read)
    {
        int last = 0;
        if (std::fscanf(f, "%d %d %d", &row.r, &row.first, &last) != 3 || row.r < 1 ||
            row.r > domain_.nrows || row.first < 1 || last < row.first || last > domain_.ncols)
            malformed("a row's number and columns");
        row.values.resize(static_cast<std::size_t>(last - row.first + 1));
        for (double& v : row.values)
        {
            if (std::fscanf(f, "%lf", &v) != 1)
                malformed("a value of SSDTemp");
            if (!std::isfinite(v))
                FailNonFiniteState(log_, path, f,
                                   std::string("a value of SSDTemp in section ") +
                                       kEvapotranspirationStateSection);
            if (v != domain_.nodata)
                CheckStateRange(
                    log_, path, f,
                    "the sunshine memory SSDTemp of row " + std::to_string(row.r) + ", column " +
                        std::to_string(row.first + static_cast<int>(&v - &row.values[0])) +
                        " in section " + kEvapotranspirationStateSection,
                    v, 0.0, highest);
        }
    }
    const double nodata = domain_.nodata;
    for (const Row& row : read)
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
