#pragma once
// Nodata treatment of a read grid: cells inside the catchment (the zone grid) that hold no
// value are filled, from the nearest cell with a value or with a default value, before the grid
// is distributed. Every replacement is counted, reported in the diagnostics log and noted in
// the notes file "modell_0.log"; a hole too big to fill from its neighbours ends the run.
//
// Runs on the first process alone, on the whole grid, outside parallel regions (the cell loops
// inside use the OpenMP threads).

#include "core/grid.h"

#include <cstdint>
#include <string>

class memory_handling;

struct NodataFill
{
    // 1: from the neighbours (with strict; without strict like 2), 2: with defaultValue.
    int fillCode = 0;
    double defaultValue = 0;
    bool strict = false;
    bool logFill = false; // log "... <path> checking nodata values and replace" first
};

// Rings of the neighbour search: a hole with no value within this many rings is too big.
inline constexpr int kHoleSearchRings = 10;

// Treats the holes of grid (rows 1..nrows, columns 1..ncols, whole) with the zone grid zone
// (the same rows and columns; a cell belongs to the catchment when its zone value is not
// modelNodata):
// 1. cells equal to fileNodata become modelNodata;
// 2. every hole (modelNodata inside the catchment) is filled: with fill code 1 and strict, by
//    the first value found in the search order of NeighbourValue, logged as a DEBUG entry and
//    noted as "y: %d x: %d  in %s %lf replaced by %lf!\n"; otherwise with the default value,
//    silently;
// 3. when at least one hole was filled, "DEBUG: In <path>: <count> nodata values replaced!" and
//    the note "in %s: %ld nodata values replaced!\n\n" follow, and cells with a value outside
//    the catchment become modelNodata; otherwise the grid keeps its values.
// The notes are appended to notesFile ("modell_0.log" in the working directory); when it cannot
// be opened: "FATAL: error opening log file <notesFile>", code 5. A strict hole with no value
// within kHoleSearchRings rings: "FATAL: In <path> is a too big hole at x/y = <col>/<row>!",
// the note "In %s is a too big hole at x/y = %d/%d\n!\n", code 25. The work grid is allocated
// with owner's matrix(); owner's log takes the entries. Returns the number of filled holes.
std::int64_t FillNodataHoles(memory_handling& owner, Grid grid, Grid zone, int nrows, int ncols,
                             double fileNodata, double modelNodata, const NodataFill& how,
                             const std::string& path, const std::string& notesFile);

// The neighbour search for the hole at (row, column): rings d = 1..kHoleSearchRings; in ring d
// the rows row - d .. row + d, the j-th of them (j = 0..2d) scanned over the columns
// column - j .. column + j from left to right, so the span widens by one cell on each side with
// every row. Cells outside rows 1..nrows or columns 1..ncols are skipped. Returns true and the
// value of the first cell that does not hold nodata; false when no ring has one.
bool NeighbourValue(Grid grid, int nrows, int ncols, int row, int column, double nodata,
                    double& value);
