#pragma once
// The shapes every subsystem shares.
//
// Grid: an array of row pointers indexed from 1 (rows 1..nrows, columns 1..ncols; index 0 of a
// row is not used). Only the rows of this process's band point at data; the others are null.
// The rows of a band are one contiguous block with the row pointers into it.
// Stack: several values per cell, indexed [row][column][level], levels from 0; the levels of one
// cell and the cells of one row lie next to each other.

using Grid = double**;
using Stack = double***;

// The nodata value of the model's grids and the "no value" answer of statistics and look-ups.
// Binary grid files are recognised only by this value in their sixth header value.
inline constexpr double kNodata = -9999.0;
// The mark of a setting or geometry value that nobody has set yet.
inline constexpr double kUnset = 9999.0;

// The geometry of a grid: size, lower left corner and cell size in model units (m), and the
// nodata value.
struct GridGeometry
{
    int ncols = 0;
    int nrows = 0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = kNodata;
};

// The model domain: the geometry of every grid of the run plus the band of rows this process
// holds cells in (firstRow..lastRow; 1..nrows with one process).
struct ModelDomain : GridGeometry
{
    int firstRow = 0;
    int lastRow = 0;
};

// Per grid row the first and last column that hold valid cells of the zone grid.
struct RowExtent
{
    int first;
    int last;
};

// One halo strip exchanged between two processes.
struct ExchangeStrip
{
    int row;
    int firstColumn;
    int columnCount;
    int partner; // process number of the other side
};
