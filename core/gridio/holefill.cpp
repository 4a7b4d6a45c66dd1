/*
 * Replaces nodata cells inside the catchment of a grid, working through a second grid so that the
 * search sees only original values. FillNodataHoles first turns the file's nodata into the model's
 * and copies the grid, since the later steps compare with the model's value alone. FindHoles then
 * scans the rows with ForEachRow, reading the grid and writing the copy, and collects the holes
 * per row. ReportHoles goes through them serially, which keeps the messages in row order, and the
 * copy goes back into the grid only when its count is above zero.
 */
#include "core/gridio/holefill.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/memory_handling.h"
#include "core/process/parallel.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace
{
// One nodata cell inside the catchment; its row is the index of the list that holds it.
struct Hole
{
    int column;
    bool filled; // a value was found (or the default used)
    // Counts only when filled is true; after a failed search it still holds the default value.
    double value;
};

struct NotesCloser
{
    // unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
} // namespace

bool NeighbourValue(Grid grid, int nrows, int ncols, int row, int column, double nodata,
                    double& value)
{
    // For a hole at row 5, column 5, ring 1 looks at row 4 column 5, then row 5 columns 4 to 6,
    // then row 6 columns 3 to 7. The hole's own cell is scanned too but holds nodata, so it never
    // matches.
    for (int d = 1; d <= kHoleSearchRings; ++d)
    {
        for (int j = 0; j <= 2 * d; ++j)
        {
            const int r = row - d + j;
            if (r < 1 || r > nrows)
                continue;
            const double* cells = grid[r];
            // The span is cut to the grid: with column 2, j 3 and ncols 4 it runs from 1 to 4
            // instead of -1 to 5.
            const int last = column + j < ncols ? column + j : ncols;
            for (int c = column - j < 1 ? 1 : column - j; c <= last; ++c)
                if (cells[c] != nodata)
                {
                    value = cells[c];
                    return true;
                }
        }
    }
    return false;
}

namespace
{
// Values outside the catchment are dropped and holes filled in the work grid; the search reads
// the grid, so a hole never takes the value of another filled hole. Returns the holes by row.
std::vector<std::vector<Hole>> FindHoles(Grid grid, Grid zone, Grid workRows, int nrows, int ncols,
                                         double modelNodata, const NodataFill& how)
{
    // Any other combination, the initial fillCode 0 included, fills with defaultValue.
    const bool fromNeighbours = how.fillCode == 1 && how.strict;
    // One extra element lets the 1-based row be the index; element 0 stays empty. Each row appends
    // to its own list, so rows need no lock.
    std::vector<std::vector<Hole>> holes(static_cast<std::size_t>(nrows) + 1);
    ForEachRow(1, nrows,
               [&](int r)
               {
                   const double* cells = grid[r];
                   const double* zones = zone[r];
                   double* copy = workRows[r];
                   std::vector<Hole>& rowHoles = holes[static_cast<std::size_t>(r)];
                   for (int c = 1; c <= ncols; ++c)
                   {
                       const bool inside = zones[c] != modelNodata;
                       if (cells[c] != modelNodata)
                       {
                           // Only the copy loses the value; the grid keeps it, so a neighbour
                           // outside the catchment can still fill a hole.
                           if (!inside)
                               copy[c] = modelNodata;
                           continue;
                       }
                       if (!inside)
                           continue;
                       Hole hole{c, true, how.defaultValue};
                       if (fromNeighbours)
                           hole.filled =
                               NeighbourValue(grid, nrows, ncols, r, c, modelNodata, hole.value);
                       if (hole.filled)
                           copy[c] = hole.value;
                       // An unfilled hole is recorded as well, leaving the failure to ReportHoles,
                       // which meets the first one in row order.
                       rowHoles.push_back(hole);
                   }
               });
    return holes;
}

// Reports the holes in row order, columns left to right (fills from the neighbours one by one;
// a hole too big ends the read with code 25). Returns their count.
std::int64_t ReportHoles(DiagnosticsLog* log, std::unique_ptr<std::FILE, NotesCloser>& notes,
                         const std::vector<std::vector<Hole>>& holes, int nrows,
                         const std::string& path, double modelNodata, bool fromNeighbours)
{
    std::int64_t count = 0;
    for (int r = 1; r <= nrows; ++r)
        for (const Hole& hole : holes[static_cast<std::size_t>(r)])
        {
            ++count;
            if (!fromNeighbours)
                continue;
            if (!hole.filled)
            {
                std::fprintf(notes.get(), "In %s is a too big hole at x/y = %d/%d\n!\n",
                             path.c_str(), hole.column, r);
                // Closing the file here writes the buffered note out before Fail ends the read.
                notes.reset();
                Fail(log, errc::NodataHoleTooBig,
                     "In " + path + " is a too big hole at x/y = " + std::to_string(hole.column) +
                         "/" + std::to_string(r) + "!");
            }
            if (log)
                *log << "DEBUG: "
                     << "y: " << r << " x: " << hole.column << "in " << path << ": " << modelNodata
                     << " replaced by " << hole.value << kEndEntry;
            std::fprintf(notes.get(), "y: %d x: %d  in %s %lf replaced by %lf!\n", r, hole.column,
                         path.c_str(), modelNodata, hole.value);
        }
    return count;
}
} // namespace

std::int64_t FillNodataHoles(memory_handling& owner, Grid grid, Grid zone, int nrows, int ncols,
                             double fileNodata, double modelNodata, const NodataFill& how,
                             const std::string& path, const std::string& notesFile)
{
    DiagnosticsLog* log = owner.Log();
    if (how.logFill && log)
        *log << "... " << path << " checking nodata values and replace" << kEndEntry;

    // Opened before the grid is touched, so a failure here leaves its values as they were.
    std::unique_ptr<std::FILE, NotesCloser> notes(std::fopen(notesFile.c_str(), "a"));
    if (!notes)
        Fail(log, errc::NotesFileOpen, "error opening log file " + notesFile);

    OwnedGrid work(owner); // freed on every path
    const Grid workRows = work.Allocate(1, nrows, ncols, nrows);

    // The file's nodata value becomes the model's; the work grid starts as a copy.
    ForEachRow(1, nrows,
               [&](int r)
               {
                   double* cells = grid[r];
                   double* copy = workRows[r];
                   for (int c = 1; c <= ncols; ++c)
                   {
                       // This changes the grid itself, so the conversion stays even when no hole
                       // is found.
                       if (cells[c] == fileNodata)
                           cells[c] = modelNodata;
                       copy[c] = cells[c];
                   }
               });

    const std::vector<std::vector<Hole>> holes =
        FindHoles(grid, zone, workRows, nrows, ncols, modelNodata, how);
    const std::int64_t count =
        ReportHoles(log, notes, holes, nrows, path, modelNodata, how.fillCode == 1 && how.strict);

    if (count > 0)
    {
        if (log)
            *log << "DEBUG: In " << path << ": " << static_cast<long>(count)
                 << " nodata values replaced!" << kEndEntry;
        std::fprintf(notes.get(), "in %s: %ld nodata values replaced!\n\n", path.c_str(),
                     static_cast<long>(count));
        // Brings back the fills and the dropped outside values together; with no hole, values
        // outside the catchment stay in the grid.
        ForEachRow(1, nrows,
                   [&](int r)
                   {
                       double* cells = grid[r];
                       const double* copy = workRows[r];
                       for (int c = 1; c <= ncols; ++c)
                           cells[c] = copy[c];
                   });
    }
    return count;
}
