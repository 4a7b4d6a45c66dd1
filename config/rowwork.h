#pragma once
// The soil work of every grid row, counted by one run and read by the next to cut the process
// bands by the work they carry instead of by their cells.
//
// The soil column step takes very different work per cell: a cell of arable land on loam in a
// wet valley may iterate three times as often as a forest cell, and nothing known at the set-up
// tells which. The counts are the solver's own (cells computed, water and heat sub-steps, Picard
// iterations), not timings, so they are the same at every thread and process count and cut; a
// run writes them at its end into "MpiRowWork.dat" in the working directory, beside
// "MpiSpeedFactor.dat", and the next run of the distributed programs cuts by them when the file
// fits its domain (the same rows, the same valid cells in every row).
//
// Text, one header line and one line per row, every number a whole number:
//   rows <nrows>
//   <row> <valid cells> <cell sub-steps> <water sub-steps> <iterations> <heat sub-steps>
// (cell sub-steps: valid cells times the soil model's sub-steps; the others over the cells the
// column step computes, not those all glacier)
// The work of a row is RowWorkUnits of its counts; a cell of a row carries the row's work over
// its valid cells.

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* kRowWorkFile = "MpiRowWork.dat";

// Counts per row, index 1..nrows (index 0 unused).
struct RowWorkCounts
{
    std::vector<double> validCells;
    std::vector<double> cellSubSteps;  // valid cells times the soil model's sub-steps
    std::vector<double> waterSubSteps; // water sub-steps of the computed columns
    std::vector<double> iterations;    // their Picard iterations
    std::vector<double> heatSubSteps;  // their heat sub-steps
    int Rows() const { return validCells.empty() ? 0 : static_cast<int>(validCells.size()) - 1; }
    void Resize(int nrows);
    // The five arrays one after the other (for a sum over processes) and back.
    std::vector<double> Flatten() const;
    void Unflatten(const std::vector<double>& values, int nrows);
};

// The work of one row in instructions of the example's program: a linear model of its cell
// sub-steps and iterations, fitted to the per-process instruction counts of two cuts of a
// 250 x 250 version of the example basin over a January day (bench/speed_counts.sh --what basin
// counts them).
double RowWorkUnits(const RowWorkCounts& counts, int row);

// The first process's work of its own (it reads the grids of the set-up whole and the station
// files for every process, gathers and writes the outputs), as a share of the rows' work: the
// same fit, less what the processes now share of the state file's open sums.
inline constexpr double kFirstProcessExtraWork = 0.021;

// Writes counts to path (the text above). Empty on success, else the reason.
std::string WriteRowWork(const std::string& path, const RowWorkCounts& counts);

// Reads path. Empty on success (counts filled), else why the file cannot serve ("cannot be
// opened" when it does not exist or cannot be read, or the first malformed line).
std::string ReadRowWork(const std::string& path, RowWorkCounts& counts);

// The cut by work: the valid cells each process takes (process 0 first) so that
// the cells of the scan order (row by row, the highest process first, as the partition scans)
// carry the share given by speedWeights (over their sum) of the total work, the rows' work
// times (1 + firstExtra), of which firstExtra times the rows' work is process 0's own. A cell's
// work is its row's work over the row's cells; each cut lies at the nearest cell. rowWork and
// rowCells: index 1..nrows. Empty when a process would keep no cell or there is no work to share
// (the caller cuts by cells then).
std::vector<std::int64_t> WorkCutCells(const std::vector<double>& rowWork,
                                       const std::vector<std::int64_t>& rowCells,
                                       const std::vector<double>& speedWeights, double firstExtra);
