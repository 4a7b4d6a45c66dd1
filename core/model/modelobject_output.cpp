// The periodic output of registered grids and stacks (modelobject::OutputGrid, OutputStack).
//
// The owner of a registered grid calls OutputGrid for its pool entry once per step, after the
// grid's cells are computed. The entry's WriteCode digits say what happens:
//   digit 1  the grid itself: 1 every call, 2 every call date-stamped, 3 at run end, 4 every day
//            end, 5 every day end date-stamped, 6 every month end and 7 every year end
//            date-stamped, 8 every call as "<output name>.filled"; 2 and 5..8 once more under
//            the output name at run end; 0 and 9 never.
//   digit 2  accumulated grid: sum (1..4) or mean (5..8) over the run (1, 5), each year (2, 6),
//            each month (3, 7) or each day (4, 8), written at the end of its period.
//   digit 3  run minimum (1), maximum (2) or both (3), written at run end.
//   digit 4  vegetation-period sum (mean for 2), written when the configuration raises the
//            entry's vegetation write flag.
// Only valid cells take part: cells inside their row's extent whose zone grid value (pool entry
// 1) is above the nodata value and which, for a distributed call, this process owns
// ("MPIRegions"; every cell counts as owned while that grid is not registered). A valid cell
// holding the nodata value at a step adds nothing to sums, means or extremes; a cell that had no
// value within a period is written as nodata. A mean divides each cell's sum by the number of
// values that cell received.
//
// Month ends follow the Gregorian calendar of the current year (February 29 in leap years).
//
// Both operations are collective when the call is distributed and more than one process runs:
// all processes call them for the same entry in the same step, since grids are gathered to the
// first process, which alone writes grid files.

#include "core/errors.h"
#include "core/log/textutil.h"
#include "core/model/gridoutputnames.h"
#include "core/model/modelobject.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace
{
// Sets the entry being written for the lifetime of the scope and restores it after.
class EntryScope
{
  public:
    EntryScope(int& entry, int value) : entry_(entry), old_(entry) { entry_ = value; }
    ~EntryScope() { entry_ = old_; }
    EntryScope(const EntryScope&) = delete;
    EntryScope& operator=(const EntryScope&) = delete;

  private:
    int& entry_;
    int old_;
};

// Sets a flag for the lifetime of the scope and restores it after.
class FlagScope
{
  public:
    FlagScope(bool& flag, bool value) : flag_(flag), old_(flag) { flag_ = value; }
    ~FlagScope() { flag_ = old_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

  private:
    bool& flag_;
    bool old_;
};

// The columns of one row of an entry's band that take part in accumulations.
struct ValidRow
{
    int first = 1; // columns first..last: the row's extent (empty when first > last)
    int last = 0;
    const double* zone = nullptr;  // null: no zone grid, every cell of the extent counts
    const double* owner = nullptr; // null: every cell counts as owned
    double nodata = 0;
    double process = 0;

    bool Valid(int c) const
    {
        return (!zone || zone[c] > nodata) && (!owner || owner[c] == process);
    }
};

// Which cells are valid for this process: the zone grid of pool entry 1, the row extents and,
// for distributed calls, the owner grid.
class ValidCells
{
  public:
    ValidCells(const modelobject& object, bool distributed)
        : zone_(object.Pool() ? (*object.Pool())[1].grid : nullptr),
          owner_(distributed ? object.OwnerGrid() : nullptr), extents_(object.RowExtents()),
          ncols_(object.Domain().ncols), nodata_(object.Domain().nodata),
          process_(object.ProcessNumber())
    {
    }

    // Row r's extent and mask rows. A row whose zone or owner row this process does not hold
    // has no valid cell.
    ValidRow Row(int r) const
    {
        ValidRow v;
        v.nodata = nodata_;
        v.process = process_;
        v.first = extents_ ? std::max(extents_[r].first, 1) : 1;
        v.last = extents_ ? std::min(extents_[r].last, ncols_) : ncols_;
        if (zone_)
            v.zone = zone_[r];
        if (owner_)
            v.owner = owner_[r];
        if ((zone_ && !v.zone) || (owner_ && !v.owner))
            v.last = 0;
        return v;
    }

  private:
    Grid zone_;
    Grid owner_;
    const RowExtent* extents_;
    int ncols_;
    double nodata_;
    double process_;
};

// The owner and strip-list grids of the partition, looked up once per object when the
// configuration has not handed them over.
void FindPartitionGrids(modelobject& object)
{
    if (!object.Pool())
        return;
    if (!object.OwnerGrid())
        if (int p = object.FindGrid("MPIRegions", false))
            object.SetOwnerGrid((*object.Pool())[p].grid);
    if (!object.StripListGrid())
        if (int p = object.FindGrid("MPIHelper", false))
            object.SetStripListGrid((*object.Pool())[p].grid);
}

// Frees a gathered or scratch copy when it goes out of scope (also when a writer throws).
class ScopedGrid
{
  public:
    ScopedGrid(memory_handling& owner, Grid grid, int nrows, int ncols)
        : owner_(owner), grid_(grid), nrows_(nrows), ncols_(ncols)
    {
    }
    ~ScopedGrid() { owner_.FreeMatrix(grid_, 1, nrows_, ncols_); }
    ScopedGrid(const ScopedGrid&) = delete;
    ScopedGrid& operator=(const ScopedGrid&) = delete;
    Grid get() const { return grid_; }

  private:
    memory_handling& owner_;
    Grid grid_;
    int nrows_;
    int ncols_;
};

class ScopedStack
{
  public:
    ScopedStack(memory_handling& owner, Stack stack, int nrows)
        : owner_(owner), stack_(stack), nrows_(nrows)
    {
    }
    ~ScopedStack() { owner_.FreeMatrix3D(stack_, 1, nrows_); }
    ScopedStack(const ScopedStack&) = delete;
    ScopedStack& operator=(const ScopedStack&) = delete;
    Stack get() const { return stack_; }

  private:
    memory_handling& owner_;
    Stack stack_;
    int nrows_;
};

// Whether digit 1 writes the grid itself at this step.
bool GridDue(int digit1, const OutputMoments& m)
{
    switch (digit1)
    {
    case 1:
    case 2:
    case 8:
        return true;
    case 3:
        return m.runEnd;
    case 4:
    case 5:
        return m.dayEnd;
    case 6:
        return m.monthEnd;
    case 7:
        return m.yearEnd;
    default:
        return false;
    }
}
} // namespace

void modelobject::WriteGathered(int entry, const std::string& name, Grid grid, bool distributed,
                                bool masked, const std::string* again)
{
    const GridWriteOptions forms = OutputForms();
    if (distributed && processCount_ > 1 && forms.text && !forms.netcdf)
    {
        // Every process writes the text of its own cells: no gathered copy, and the formatting
        // shared out.
        FindPartitionGrids(*this);
        bool written = true;
        for (const std::string* n : {&name, again})
            if (n && !(written = WriteTextByProcesses(*n, grid, nullptr, 0, masked)))
                break;
        if (written)
            return;
    }
    Grid copy = nullptr;
    if (distributed && processCount_ > 1)
        copy = MPIGatherGridCopy(*this, entry, grid);
    const ScopedGrid gathered(*this, copy, domain_.nrows, domain_.ncols);
    if (processNumber_ != 0)
        return;
    for (const std::string* n : {&name, again})
    {
        if (!n)
            continue;
        // A gathered copy holds every row; the process's own grid is written as a direct
        // caller hands it.
        if (copy)
            WriteGridForm(*n, copy, forms, masked);
        else if (masked)
            WriteMaskedGrid(*n, grid, forms.text, forms.doubleValues, forms.netcdf);
        else
            WriteGrid(*n, grid, forms.text, forms.doubleValues, forms.netcdf);
    }
}

void modelobject::WriteSum(int entry, const std::string& name, bool mean, bool distributed)
{
    GridPoolEntry& e = (*pool_)[entry];
    const ValidCells cells(*this, distributed);
    const double nodata = domain_.nodata;
    Grid sum = e.sumGrid;
    Grid count = e.sumCount;
    // A cell without any value in the period is nodata; a mean divides by the cell's count.
    ForEachRow(static_cast<int>(e.firstRow), static_cast<int>(e.lastRow),
               [&](int r)
               {
                   const ValidRow v = cells.Row(r);
                   for (int c = v.first; c <= v.last; ++c)
                       if (v.Valid(c))
                       {
                           if (count[r][c] == 0)
                               sum[r][c] = nodata;
                           else if (mean)
                               sum[r][c] /= count[r][c];
                       }
               });
    WriteGathered(entry, name, sum, distributed, true);
    e.stepCounter = 0;
    ForEachRow(static_cast<int>(e.firstRow), static_cast<int>(e.lastRow),
               [&](int r)
               {
                   const ValidRow v = cells.Row(r);
                   for (int c = v.first; c <= v.last; ++c)
                       if (v.Valid(c))
                       {
                           sum[r][c] = 0;
                           count[r][c] = 0;
                       }
               });
}

void modelobject::FindVegetationGrids(GridPoolEntry& e)
{
    // The start, stop and duration grids of the entry's land-use layer: "<word><layer>", the
    // layer being the text after "_Layer_" in the output name up to the next "." (1 without).
    if (!e.vegetationStart || !e.vegetationStop || !e.vegetationDuration)
    {
        const std::string& outputName = *e.outputName;
        std::string layer = "1";
        const int at = FindSubstring(outputName, "_Layer_");
        if (at > 0)
        {
            const std::size_t from = static_cast<std::size_t>(at) + 7;
            const std::size_t dot = outputName.find('.', from);
            layer = outputName.substr(from, dot == std::string::npos ? dot : dot - from);
        }
        const std::pair<const char*, Grid*> lookups[] = {
            {"VegetationStart", &e.vegetationStart},
            {"VegetationStop", &e.vegetationStop},
            {"VegetationDuration", &e.vegetationDuration}};
        for (const auto& [word, target] : lookups)
            if (!*target)
                *target = (*pool_)[RequireGrid(word + layer)].grid;
    }
}

void modelobject::WriteVegetationPeriod(int entry, bool distributed)
{
    GridPoolEntry& e = (*pool_)[entry];
    const ValidCells cells(*this, distributed);
    const double nodata = domain_.nodata;
    const int first = static_cast<int>(e.firstRow);
    const int last = static_cast<int>(e.lastRow);
    Grid veg = e.vegetationGrid;
    Grid duration = e.vegetationDuration;
    const bool mean = e.digit4 == 2;
    const std::string name =
        GridOutputNames::VegetationPeriod(e.vegetationName, current_.year, mean);
    if (!mean)
    {
        WriteGathered(entry, name, veg, distributed, true);
    }
    else
    {
        // The mean goes to a copy: the accumulation itself stays a sum until its reset. A
        // cell without a vegetation period (duration 0) has no mean.
        const ScopedGrid meanGrid(*this, matrix(first, last, domain_.ncols, domain_.nrows),
                                  domain_.nrows, domain_.ncols);
        Grid out = meanGrid.get();
        ForEachRow(first, last,
                   [&](int r)
                   {
                       const ValidRow v = cells.Row(r);
                       for (int c = 1; c <= domain_.ncols; ++c)
                           out[r][c] = veg[r][c];
                       for (int c = v.first; c <= v.last; ++c)
                           if (v.Valid(c))
                           {
                               const double days = duration[r] ? duration[r][c] : 0;
                               out[r][c] = days > 0 ? veg[r][c] / days : nodata;
                           }
                   });
        WriteGathered(entry, name, out, distributed, true);
    }
}

void modelobject::AddWithinStep(int entry, const std::function<double(int r, int c)>& extra)
{
    if (!pool_ || entry < GridPool::kFirstEntry || entry > GridPool::kFullPosition)
        return;
    GridPoolEntry& e = (*pool_)[entry];
    Grid sum = e.digit2 != 0 ? e.sumGrid : nullptr;
    Grid veg = e.digit4 != 0 ? e.vegetationGrid : nullptr;
    if (!e.grid || !e.outputName || (!sum && !veg))
        return;
    if (veg)
        FindVegetationGrids(e);
    const double nodata = domain_.nodata;
    Grid grid = e.grid;
    Grid start = e.vegetationStart;
    Grid stop = e.vegetationStop;
    ForEachRow(static_cast<int>(e.firstRow), static_cast<int>(e.lastRow),
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!(grid[r][c] > nodata))
                           continue;
                       const double x = extra(r, c);
                       if (x == 0)
                           continue;
                       if (sum && sum[r][c] != nodata)
                           sum[r][c] += x;
                       if (veg && veg[r][c] != nodata && start[r] && stop[r] && start[r][c] >= 0 &&
                           stop[r][c] <= 0)
                           veg[r][c] += x;
                   }
               });
}

void modelobject::OutputVegetationPeriod(int entry, bool distributed)
{
    GridPoolEntry& e = (*pool_)[entry];
    FindVegetationGrids(e);

    const ValidCells cells(*this, distributed);
    const double nodata = domain_.nodata;
    const int first = static_cast<int>(e.firstRow);
    const int last = static_cast<int>(e.lastRow);
    Grid grid = e.grid;
    Grid veg = e.vegetationGrid;
    Grid start = e.vegetationStart;
    Grid stop = e.vegetationStop;

    // Cells inside the vegetation period (start >= 0, stop <= 0) add their value; the other
    // cells of the extent hold nodata from the first call on, as in the sum grid, so that the
    // written grid does not depend on the number of processes.
    ForEachRow(first, last,
               [&](int r)
               {
                   const ValidRow v = cells.Row(r);
                   for (int c = v.first; c <= v.last; ++c)
                   {
                       if (!v.Valid(c))
                           veg[r][c] = nodata;
                       else if (start[r] && stop[r] && start[r][c] >= 0 && stop[r][c] <= 0 &&
                                grid[r][c] != nodata)
                           veg[r][c] += grid[r][c];
                   }
               });

    if (e.vegetationWriteFlag == 1)
    {
        e.vegetationWriteFlag = 0;
        WriteVegetationPeriod(entry, distributed);
    }

    if (e.vegetationResetFlag == 1)
    {
        ForEachRow(first, last,
                   [&](int r)
                   {
                       const ValidRow v = cells.Row(r);
                       for (int c = v.first; c <= v.last; ++c)
                           veg[r][c] = v.Valid(c) ? 0 : nodata;
                   });
        e.vegetationResetFlag = 0;
    }
}

namespace
{
// The rows of one entry's grid and companions that a row's accumulation touches; null where the
// entry keeps no such companion.
struct CompanionRow
{
    double* grid = nullptr;
    double* const* levels = nullptr; // the stack's cells (mirror: level 1 into the grid)
    double* sum = nullptr;
    double* count = nullptr;
    double* minimum = nullptr;
    double* maximum = nullptr;
    bool started = false; // the extremes hold values already
    double nodata = 0;
};

// One pass over the valid cells of a row: the stack mirror, the sum and the extremes, cell by
// cell in this order. The kinds the entry has are template arguments, so that each
// combination's loop carries no test of the others.
template <bool Mirror, bool Sum, bool Extremes>
void AccumulateCompanionCells(const ValidRow& v, const CompanionRow& k)
{
    for (int c = v.first; c <= v.last; ++c)
    {
        const bool valid = v.Valid(c);
        if constexpr (Mirror)
        {
            if (valid)
                k.grid[c] = k.levels[c][1];
        }
        const double value = valid ? k.grid[c] : k.nodata;
        if constexpr (Sum)
        {
            if (!valid)
                k.sum[c] = k.nodata;
            else if (value != k.nodata)
            {
                k.sum[c] += value;
                k.count[c] += 1;
            }
        }
        if constexpr (Extremes)
        {
            if (!k.started)
            {
                if (k.minimum)
                    k.minimum[c] = value;
                if (k.maximum)
                    k.maximum[c] = value;
            }
            else if (valid && value != k.nodata)
            {
                // A cell that held only nodata so far takes its first value.
                if (k.minimum && (k.minimum[c] == k.nodata || value < k.minimum[c]))
                    k.minimum[c] = value;
                if (k.maximum && (k.maximum[c] == k.nodata || value > k.maximum[c]))
                    k.maximum[c] = value;
            }
        }
    }
}

// Two doubles side by side in one register (the vector extension of GCC and Clang), and the
// mask a comparison of two pairs gives (all bits of a lane set where it holds).
using Pair = double __attribute__((vector_size(16)));
using PairMask = std::int64_t __attribute__((vector_size(16)));

inline Pair LoadPair(const double* p)
{
    Pair x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
inline void StorePair(double* p, Pair x)
{
    std::memcpy(p, &x, sizeof x);
}

// The sum alone, the usual companion: the same sums and counts as AccumulateCompanionCells<false,
// true, false>, two cells at a time. Every cell of the extent reads its grid value, sum and count
// and writes back what that loop leaves there: the nodata value in an invalid cell's sum, the
// sum plus the value and the count plus 1 where a valid cell holds a value, else both as they
// were. Each lane's additions and comparisons are those of one cell in the loop (a comparison
// with NaN fails in both, and NaN differs from nodata in both). The masks the row has are template
// arguments.
template <bool Zone, bool Owner> void AddCompanionSums(const ValidRow& v, const CompanionRow& k)
{
    const double* zone = v.zone;
    const double* owner = v.owner;
    const double* grid = k.grid;
    double* sum = k.sum;
    double* count = k.count;
    const double nodata = v.nodata;
    const double process = v.process;
    const Pair nodatas = {nodata, nodata};
    const Pair processes = {process, process};
    const Pair ones = {1.0, 1.0};
    constexpr PairMask all = {-1, -1};
    int c = v.first;
    for (; c < v.last; c += 2)
    {
        PairMask valid = all;
        if constexpr (Zone)
            valid &= LoadPair(zone + c) > nodatas;
        if constexpr (Owner)
            valid &= LoadPair(owner + c) == processes;
        const Pair value = LoadPair(grid + c);
        const PairMask add = valid & (value != nodatas);
        const Pair s = LoadPair(sum + c);
        const Pair n = LoadPair(count + c);
        const Pair added = s + value;
        const Pair counted = n + ones;
        StorePair(sum + c, valid ? (add ? added : s) : nodatas);
        StorePair(count + c, add ? counted : n);
    }
    for (; c <= v.last; ++c)
    {
        const bool valid = (!Zone || zone[c] > nodata) && (!Owner || owner[c] == process);
        const double value = grid[c];
        if (!valid)
            sum[c] = nodata;
        else if (value != nodata)
        {
            sum[c] += value;
            count[c] += 1;
        }
    }
}

using CompanionCells = void (*)(const ValidRow&, const CompanionRow&);
// Indexed by 4 mirror + 2 sum + extremes.
constexpr CompanionCells kCompanionCells[8] = {
    AccumulateCompanionCells<false, false, false>, AccumulateCompanionCells<false, false, true>,
    AccumulateCompanionCells<false, true, false>,  AccumulateCompanionCells<false, true, true>,
    AccumulateCompanionCells<true, false, false>,  AccumulateCompanionCells<true, false, true>,
    AccumulateCompanionCells<true, true, false>,   AccumulateCompanionCells<true, true, true>};
} // namespace

// The companions of one row of the entry's band.
void modelobject::AccumulateCompanionsRow(const GridPoolEntry& e, int r, bool distributed) const
{
    const ValidCells cells(*this, distributed);

    // One pass over the row: the stack mirror (a grid registered with a stack takes the stack's
    // level 1 for its companions), the sum and the extremes.
    Stack stack = e.stack && e.stackMirrorOff == 0 && e.levelCount >= 1 &&
                          (e.digit2 > 0 || e.minimumFlag > 0 || e.maximumFlag > 0)
                      ? e.stack
                      : nullptr;
    Grid sum = e.digit2 != 0 ? e.sumGrid : nullptr;
    Grid minimum = e.minimumFlag == 1 ? e.minimumGrid : nullptr;
    Grid maximum = e.maximumFlag == 1 ? e.maximumGrid : nullptr;
    if (!stack && !sum && !minimum && !maximum)
        return;
    const ValidRow v = cells.Row(r);
    if (v.first > v.last)
        return;
    CompanionRow k;
    k.grid = e.grid ? e.grid[r] : nullptr;
    k.levels = stack ? stack[r] : nullptr;
    k.sum = sum ? sum[r] : nullptr;
    k.count = sum ? e.sumCount[r] : nullptr;
    k.minimum = minimum ? minimum[r] : nullptr;
    k.maximum = maximum ? maximum[r] : nullptr;
    k.started = e.extremesStarted != 0;
    k.nodata = domain_.nodata;
    if (!stack && sum && !minimum && !maximum && k.grid)
    {
        if (v.zone && v.owner)
            AddCompanionSums<true, true>(v, k);
        else if (v.zone)
            AddCompanionSums<true, false>(v, k);
        else if (v.owner)
            AddCompanionSums<false, true>(v, k);
        else
            AddCompanionSums<false, false>(v, k);
        return;
    }
    kCompanionCells[(stack ? 4 : 0) + (sum ? 2 : 0) + (minimum || maximum ? 1 : 0)](v, k);
}

void modelobject::AccumulateCompanions(GridPoolEntry& e, bool distributed)
{
    const bool any = (e.stack && e.stackMirrorOff == 0 && e.levelCount >= 1 &&
                      (e.digit2 > 0 || e.minimumFlag > 0 || e.maximumFlag > 0)) ||
                     e.digit2 != 0 || e.minimumFlag == 1 || e.maximumFlag == 1;
    if (!any)
        return;
    ForEachRow(static_cast<int>(e.firstRow), static_cast<int>(e.lastRow),
               [&](int r) { AccumulateCompanionsRow(e, r, distributed); });
}

bool modelobject::TakeCompanionsInRows(int entry, int first, int last)
{
    if (!pool_ || entry < GridPool::kFirstEntry || entry > GridPool::kFullPosition)
        return false;
    GridPoolEntry& e = (*pool_)[entry];
    if (e.digit1 == 0 && e.digit2 == 0 && e.digit4 == 0 && e.minimumFlag == 0 && e.maximumFlag == 0)
        return false;
    if (!e.grid || !e.outputName || e.firstRow != first || e.lastRow != last)
        return false;
    FindPartitionGrids(*this);
    e.companionsTaken = 1;
    return true;
}

void modelobject::CompanionsRow(int entry, int r) const
{
    AccumulateCompanionsRow((*pool_)[entry], r, true);
}

void modelobject::TakeCompanionsTogether(const int* entries, int count)
{
    int taken[kMostTogether];
    int n = 0;
    for (int k = 0; k < count && n < kMostTogether; ++k)
    {
        const int entry = entries[k];
        // An entry listed twice takes its companions once.
        if (entry > 0 && std::find(taken, taken + n, entry) == taken + n &&
            TakeCompanionsInRows(entry, domain_.firstRow, domain_.lastRow))
            taken[n++] = entry;
    }
    if (n == 0)
        return;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int k = 0; k < n; ++k)
                       CompanionsRow(taken[k], r);
               });
}

void modelobject::WriteGridByDigit1(int entry, bool distributed, const OutputMoments& moments)
{
    GridPoolEntry& e = (*pool_)[entry];
    Grid grid = e.grid;
    // The grid itself. Digits 2 and 5..8 write it once more under the plain output name at run
    // end, also when their own period does not end with the run (the run's last state).
    const std::string& outputName = *e.outputName;
    const bool due = GridDue(e.digit1, moments);
    const bool finalCopy = (e.digit1 == 2 || (e.digit1 >= 5 && e.digit1 <= 8)) && moments.runEnd;
    // The run end's grid is the state a later run continues from: every digit.
    const FlagScope exact(exactWrite_, (due && e.digit1 == 3) || finalCopy);
    const EntryScope named(stateEntry_, due && e.digit1 == 3 ? entry : 0);
    if (due)
    {
        std::string name;
        switch (e.digit1)
        {
        case 2:
        case 5:
        case 6:
        case 7:
            name = GridOutputNames::Stamped(outputName, current_,
                                            AdvanceStamp(e.stampCounter, e.lastStamp, current_));
            break;
        case 8:
            name = GridOutputNames::Filled(outputName);
            break;
        default:
            name = outputName;
        }
        WriteGathered(entry, name, grid, distributed, false, finalCopy ? &outputName : nullptr);
    }
    else if (finalCopy)
    {
        WriteGathered(entry, outputName, grid, distributed, false);
    }
}

void modelobject::WriteAccumulated(int entry, bool distributed, const OutputMoments& moments)
{
    GridPoolEntry& e = (*pool_)[entry];
    const bool mean = e.digit2 >= 5;
    const ModelDate& d = current_;
    switch (e.digit2 & ~4)
    {
    case 1:
        if (moments.runEnd)
            WriteSum(entry, GridOutputNames::RunSum(e.sumName, mean), mean, distributed);
        break;
    case 2:
        if (moments.yearEnd)
            WriteSum(entry, GridOutputNames::YearSum(e.sumName, d.year, mean), mean, distributed);
        break;
    case 3:
        if (moments.monthEnd)
            WriteSum(entry, GridOutputNames::MonthSum(e.sumName, d.year, d.month, mean), mean,
                     distributed);
        break;
    default:
        if ((e.digit2 == 4 || e.digit2 == 8) && moments.dayEnd)
            WriteSum(entry, GridOutputNames::DaySum(e.sumName, d.year, d.month, d.day, mean), mean,
                     distributed);
    }
}

void modelobject::OutputGrid(int entry, bool distributed, bool holdBack)
{
    if (!pool_ || entry < GridPool::kFirstEntry || entry > GridPool::kFullPosition)
        return;
    GridPoolEntry& e = (*pool_)[entry];
    if (e.digit1 == 0 && e.digit2 == 0 && e.digit4 == 0 && e.minimumFlag == 0 && e.maximumFlag == 0)
        return;
    if (!e.grid || !e.outputName)
        return;
    FindPartitionGrids(*this);
    e.stepCounter += 1;
    e.outputDistributed = distributed;

    if (e.companionsTaken != 0)
        e.companionsTaken = 0;
    else
        AccumulateCompanions(e, distributed);
    e.extremesStarted = 1;

    if (e.digit4 != 0)
        OutputVegetationPeriod(entry, distributed);

    const OutputMoments moments = OutputMomentsAt(current_, endIndex_, GetTimeStepHours());
    WriteGridByDigit1(entry, distributed, moments);

    if (holdBack)
        return;
    if (e.minimumFlag == 1 && moments.runEnd)
        WriteGathered(entry, GridOutputNames::Minimum(e.minimumName), e.minimumGrid, distributed,
                      true);
    if (e.maximumFlag == 1 && moments.runEnd)
        WriteGathered(entry, GridOutputNames::Maximum(e.maximumName), e.maximumGrid, distributed,
                      true);

    if (e.digit2 != 0)
        WriteAccumulated(entry, distributed, moments);
}

std::vector<std::string> modelobject::UndatedOutputPaths(int entry) const
{
    std::vector<std::string> names;
    if (!pool_ || entry < GridPool::kFirstEntry || entry > GridPool::kFullPosition)
        return names;
    const GridPoolEntry& e = (*pool_)[entry];
    if (e.grid && e.outputName)
    {
        if (e.digit1 >= 1 && e.digit1 <= 8)
            names.push_back(*e.outputName);
        if (e.digit1 == 8)
            names.push_back(GridOutputNames::Filled(*e.outputName));
        if ((e.digit2 & ~4) == 1)
            names.push_back(GridOutputNames::RunSum(e.sumName, e.digit2 >= 5));
        if (e.minimumFlag == 1)
            names.push_back(GridOutputNames::Minimum(e.minimumName));
        if (e.maximumFlag == 1)
            names.push_back(GridOutputNames::Maximum(e.maximumName));
    }
    if (e.stack && e.fileName && e.digit1 >= 1 && e.digit1 <= 5)
        names.push_back(*e.fileName);
    for (std::string& name : names)
        name = OutputPath(name);
    return names;
}

void modelobject::OutputStack(int entry, bool, bool)
{
    if (!pool_ || entry < GridPool::kFirstEntry || entry > GridPool::kFullPosition)
        return;
    GridPoolEntry& e = (*pool_)[entry];
    if (e.digit1 == 0 && e.digit2 == 0)
        return;
    if (!e.stack || !e.fileName)
        return;
    const OutputMoments moments = OutputMomentsAt(current_, endIndex_, GetTimeStepHours());
    bool due = false;
    switch (e.digit1)
    {
    case 1:
    case 2:
        due = true;
        break;
    case 3:
        due = moments.runEnd;
        break;
    case 4:
    case 5:
        due = moments.dayEnd;
        break;
    default:
        due = false;
    }
    // Digits 2 and 5 write the stack once more under its file name at run end, also when the
    // day does not end with the run.
    const bool stamped = e.digit1 == 2 || e.digit1 == 5;
    const bool finalCopy = stamped && moments.runEnd;
    if (!due && !finalCopy)
        return;
    // The run end's stack is the state a later run continues from: every digit.
    const FlagScope exact(exactWrite_, (due && e.digit1 == 3) || finalCopy);
    const EntryScope named(stateEntry_, due && e.digit1 == 3 ? entry : 0);
    FindPartitionGrids(*this);

    const std::string& fileName = *e.fileName;
    const std::string name =
        !due      ? fileName
        : stamped ? GridOutputNames::StackStamped(
                        fileName, current_, AdvanceStamp(e.stampCounter, e.lastStamp, current_))
                  : fileName;

    // Text stacks are written by every process from its own cells, netCDF stacks by the first
    // process from a gathered copy, binary stacks by every process from its own rows.
    if (processCount_ > 1 && writeAsciiGrids_ && !writeNetcdfGrids_ &&
        WriteTextByProcesses(name, nullptr, e.stack, e.levelCount, false))
    {
        if (due && finalCopy)
            WriteTextByProcesses(fileName, nullptr, e.stack, e.levelCount, false);
        return;
    }
    Stack copy = nullptr;
    if (processCount_ > 1 && (writeAsciiGrids_ || writeNetcdfGrids_))
        copy = MPIGatherStackCopy(*this, entry, e.stack);
    const ScopedStack gathered(*this, copy, domain_.nrows);
    Stack out = copy ? copy : e.stack;
    WriteStack(name, out, e.levelCount, writeAsciiGrids_, writeDoubleGrids_, writeNetcdfGrids_);
    if (due && finalCopy)
        WriteStack(fileName, out, e.levelCount, writeAsciiGrids_, writeDoubleGrids_,
                   writeNetcdfGrids_);
}
