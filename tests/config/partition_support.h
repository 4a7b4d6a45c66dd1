#pragma once
// Helpers of the partition tests: grids drawn as text, a working directory of this process for
// the speed file, and the partition lines of the log.

#include "core/grid.h"
#include "core/memory_handling.h"
#include "tests/support/test_support.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

// A grid over rows 1..nrows of a layout (row 1 first): 'x' (or any other character) a valid
// cell of value 1, '.' the nodata value.
inline Grid LayoutGrid(memory_handling& owner, const std::vector<std::string>& layout)
{
    const int nrows = static_cast<int>(layout.size());
    const int ncols = static_cast<int>(layout[0].size());
    Grid g = owner.matrix(1, nrows, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            g[r][c] =
                layout[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] == '.'
                    ? kNodata
                    : 1.0;
    return g;
}

// The owners of a layout of digits ('.' none) as "MPIRegions" values.
inline double OwnerOf(const std::vector<std::string>& owners, int r, int c)
{
    const char ch = owners[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    return ch == '.' ? kNodata : ch - '0';
}

// Runs the process in folder until the end of the scope (each process reads its own
// "MpiSpeedFactor.dat" from its working directory).
class InFolder
{
  public:
    explicit InFolder(const std::string& folder)
    {
        char buffer[4096];
        if (getcwd(buffer, sizeof buffer))
            previous_ = buffer;
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~InFolder()
    {
        if (!previous_.empty())
            (void)chdir(previous_.c_str());
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    std::string previous_;
};

// The lines of a console text that hold one of the given texts, in order.
inline std::vector<std::string> LinesWith(const std::string& text,
                                          const std::vector<std::string>& marks)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        for (const std::string& m : marks)
            if (line.find(m) != std::string::npos)
            {
                lines.push_back(line);
                break;
            }
    return lines;
}

// Per row 0..nrows the first and last valid column of a layout ((0, -1) for a row without valid
// cells and for rows outside first..last), as the zone ranking gives them.
inline std::vector<RowExtent> RowExtentsOf(const std::vector<std::string>& layout, int first,
                                           int last)
{
    std::vector<RowExtent> extents(layout.size() + 1, RowExtent{0, -1});
    for (int r = std::max(first, 1); r <= last && r <= static_cast<int>(layout.size()); ++r)
    {
        const std::string& row = layout[static_cast<std::size_t>(r - 1)];
        for (int c = 1; c <= static_cast<int>(row.size()); ++c)
            if (row[static_cast<std::size_t>(c - 1)] != '.')
            {
                RowExtent& e = extents[static_cast<std::size_t>(r)];
                if (e.first == 0)
                    e.first = c;
                e.last = c;
            }
    }
    return extents;
}
