#include "config/rowwork.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace
{
// Instructions per count (see RowWorkUnits): a cell's sub-step of every sub-model but the soil
// iterations, and one Picard iteration of the column. The water and heat sub-steps follow the
// cells closely and add nothing the fit could tell apart.
constexpr double kPerCellSubStep = 33011;
constexpr double kPerIteration = 2417;
} // namespace

void RowWorkCounts::Resize(int nrows)
{
    const auto n = static_cast<std::size_t>(nrows) + 1;
    for (std::vector<double>* v :
         {&validCells, &cellSubSteps, &waterSubSteps, &iterations, &heatSubSteps})
        v->assign(n, 0.0);
}

std::vector<double> RowWorkCounts::Flatten() const
{
    std::vector<double> all;
    for (const std::vector<double>* v :
         {&validCells, &cellSubSteps, &waterSubSteps, &iterations, &heatSubSteps})
        all.insert(all.end(), v->begin(), v->end());
    return all;
}

void RowWorkCounts::Unflatten(const std::vector<double>& values, int nrows)
{
    Resize(nrows);
    std::size_t k = 0;
    for (std::vector<double>* v :
         {&validCells, &cellSubSteps, &waterSubSteps, &iterations, &heatSubSteps})
        for (double& x : *v)
            x = k < values.size() ? values[k++] : 0.0;
}

double RowWorkUnits(const RowWorkCounts& counts, int row)
{
    const auto r = static_cast<std::size_t>(row);
    return kPerCellSubStep * counts.cellSubSteps[r] + kPerIteration * counts.iterations[r];
}

std::string WriteRowWork(const std::string& path, const RowWorkCounts& counts)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return "cannot be opened for writing";
    bool ok = std::fprintf(f, "rows %d\n", counts.Rows()) > 0;
    for (int r = 1; ok && r <= counts.Rows(); ++r)
    {
        const auto i = static_cast<std::size_t>(r);
        ok = std::fprintf(f, "%d %.0f %.0f %.0f %.0f %.0f\n", r, counts.validCells[i],
                          counts.cellSubSteps[i], counts.waterSubSteps[i], counts.iterations[i],
                          counts.heatSubSteps[i]) > 0;
    }
    ok = std::fclose(f) == 0 && ok;
    return ok ? "" : "could not be written completely";
}

std::string ReadRowWork(const std::string& path, RowWorkCounts& counts)
{
    std::ifstream in(path);
    if (!in.is_open())
        return "cannot be opened";
    std::string line, word;
    int nrows = 0;
    if (!std::getline(in, line) || !(std::istringstream(line) >> word >> nrows) || word != "rows" ||
        nrows < 1)
        return "line 1 is not \"rows <number of rows>\"";
    // The arrays grow with the rows read: a header that claims more rows than the file holds
    // (up to 2147483647) must not ask for their memory before the file's end says so.
    counts.Resize(0);
    for (int r = 1; r <= nrows; ++r)
    {
        const std::string where = "line " + std::to_string(r + 1);
        if (!std::getline(in, line))
            return where + ": missing (the file ends before row " + std::to_string(r) + ")";
        std::istringstream fields(line);
        int row = 0;
        double v[5] = {};
        if (!(fields >> row >> v[0] >> v[1] >> v[2] >> v[3] >> v[4]) || row != r)
            return where + " is not \"" + std::to_string(r) +
                   " <valid cells> <cell sub-steps> <water sub-steps> <iterations> <heat "
                   "sub-steps>\"";
        for (double x : v)
            if (!(x >= 0) || x > 9007199254740992.0 || x != std::floor(x))
                return where + ": a count that is not a whole number from 0";
        counts.validCells.push_back(v[0]);
        counts.cellSubSteps.push_back(v[1]);
        counts.waterSubSteps.push_back(v[2]);
        counts.iterations.push_back(v[3]);
        counts.heatSubSteps.push_back(v[4]);
    }
    return "";
}

std::vector<std::int64_t> WorkCutCells(const std::vector<double>& rowWork,
                                       const std::vector<std::int64_t>& rowCells,
                                       const std::vector<double>& speedWeights, double firstExtra)
{
    const int count = static_cast<int>(speedWeights.size());
    const std::size_t rows = std::min(rowWork.size(), rowCells.size());
    double totalWork = 0, speedSum = 0;
    std::int64_t totalCells = 0;
    for (std::size_t r = 1; r < rows; ++r)
        if (rowCells[r] > 0)
        {
            totalWork += rowWork[r];
            totalCells += rowCells[r];
        }
    for (double s : speedWeights)
        speedSum += s;
    if (count < 1 || !(totalWork > 0) || !(speedSum > 0) || totalCells < count ||
        !(firstExtra >= 0))
        return {};
    // Shared: the rows' work and the first process's own.
    const double shared = totalWork * (1 + firstExtra);

    // The scan gives the highest process the first cells: the boundary after process q lies
    // where the work summed in scan order reaches the shares of processes count-1..q. Each
    // boundary is the nearest cell edge, found in the row where the sum crosses its target.
    std::vector<std::int64_t> cells(static_cast<std::size_t>(count), 0);
    std::int64_t before = 0; // cells of the processes already cut
    double share = 0;
    std::size_t r = 1;
    double workBefore = 0;           // work of the rows before r
    std::int64_t cellsBeforeRow = 0; // cells of the rows before r
    for (int q = count - 1; q >= 1; --q)
    {
        share += speedWeights[static_cast<std::size_t>(q)];
        const double target = shared * (share / speedSum);
        while (r < rows && (rowCells[r] <= 0 || workBefore + rowWork[r] < target))
        {
            if (rowCells[r] > 0)
            {
                workBefore += rowWork[r];
                cellsBeforeRow += rowCells[r];
            }
            ++r;
        }
        std::int64_t edge = totalCells;
        if (r < rows)
        {
            const double perCell = rowWork[r] / static_cast<double>(rowCells[r]);
            std::int64_t k =
                perCell > 0
                    ? static_cast<std::int64_t>(std::llround((target - workBefore) / perCell))
                    : 0;
            k = std::max<std::int64_t>(0, std::min(k, rowCells[r]));
            edge = cellsBeforeRow + k;
        }
        cells[static_cast<std::size_t>(q)] = edge - before;
        before = edge;
    }
    cells[0] = totalCells - before;
    for (std::int64_t n : cells)
        if (n < 1)
            return {};
    return cells;
}
