// The evapotranspiration's section "[evapotranspiration_model]" of the state file: the night-time
// relative sunshine "SSDTemp" (the mean of the last daylight period, or the running sum of the
// current one) with the daylight flag and the count of daylight steps behind it. Without it a
// restart would begin its first night at 0.5 where the unbroken run holds the last day's mean.
//
// Layout: the section line, one line "<flag> <count> (daylight flag and daylight steps)", one
// line "<rows> (rows of SSDTemp)", then per own row "<row> <first> <last> v_first .. v_last"
// (full precision, nodata where a cell is not the process's own). Every process writes its own
// file and reads the files of every process of the earlier run (whose partition may differ),
// taking its own cells' values; nothing here is collective.

#include "core/log/diaglog.h"
#include "surface/etpetr.h"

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
    // The section is the last one the run writes; an older file without it keeps the start
    // values (0.5 and no daylight period begun).
    char line[256];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, f))
        found = std::string(line).find(kEvapotranspirationStateSection) != std::string::npos;
    if (!found)
        return false;
    int flag = 0, count = 0, rows = 0;
    if (std::fscanf(f, "%d %d%*[^\n]", &flag, &count) != 2 ||
        std::fscanf(f, "%d%*[^\n]", &rows) != 1 || rows < 0 || rows > domain_.nrows)
        return false;
    // Everything is read before anything is set, so that an incomplete section changes nothing.
    struct Row
    {
        int r = 0, first = 0;
        std::vector<double> values;
    };
    std::vector<Row> read(static_cast<std::size_t>(rows));
    for (Row& row : read)
    {
        int last = 0;
        if (std::fscanf(f, "%d %d %d", &row.r, &row.first, &last) != 3 || row.first < 1 ||
            last < row.first || last > domain_.ncols)
            return false;
        row.values.resize(static_cast<std::size_t>(last - row.first + 1));
        for (double& v : row.values)
            if (std::fscanf(f, "%lf", &v) != 1)
                return false;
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
