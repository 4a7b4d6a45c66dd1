// The grid-pool operations of modelobject: thin forwarders to the pool's own look-up,
// registration and release (core/model/gridpool.h), with this object's log, name and
// allocator. Look-ups scan from entry 1 and stop at the first free entry, so a grid registered
// behind a gap is invisible; every process registers in the same order, so positions agree
// everywhere.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"

int modelobject::FindGrid(const std::string& identifier, bool includeEmpty)
{
    return pool_ ? pool_->Find(identifier, includeEmpty) : 0;
}

int modelobject::RequireGrid(const std::string& identifier)
{
    return RequireFromPool({identifier});
}

int modelobject::RequireOneOf3Grids(const std::string& first, const std::string& second,
                                    const std::string& third)
{
    return RequireFromPool({first, second, third});
}

int modelobject::RequireOneOf4Grids(const std::string& first, const std::string& second,
                                    const std::string& third, const std::string& fourth)
{
    return RequireFromPool({first, second, third, fourth});
}

int modelobject::RequireFromPool(const std::vector<std::string>& alternatives) const
{
    // Without a pool nothing is found: the same failure as in an empty pool.
    if (!pool_)
        GridPool::FailRequired(alternatives, log_, name_);
    return pool_->Require(alternatives, log_, name_);
}

void modelobject::RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack,
                               int levelCount, const std::string& identifier, int writeCode,
                               int firstRow, int lastRow)
{
    GridRegistration r;
    r.index = index;
    r.fileName = fileName;
    r.grid = grid;
    r.stack = stack;
    r.levelCount = levelCount;
    r.identifier = identifier;
    r.writeCode = writeCode;
    r.firstRow = firstRow;
    r.lastRow = lastRow;
    RegisterInPool(r);
}

void modelobject::RegisterGrid(const GridRegistration& registration)
{
    // Through the virtual operation, so that its slot stays the one way in.
    RegisterGrid(registration.index, registration.fileName, registration.grid, registration.stack,
                 registration.levelCount, registration.identifier, registration.writeCode,
                 registration.firstRow, registration.lastRow);
}

void modelobject::RegisterInPool(const GridRegistration& registration)
{
    if (!pool_)
        Fatal(errc::NoFreeGrid,
              registration.index == GridPool::kFullPosition
                  ? "no free grid in memory,(max. " + std::to_string(GridPool::kFullPosition) + ")!"
                  : "no grid pool given to " + name_);
    pool_->Register(registration, *this, domain_.ncols, domain_.nrows, log_, name_);
    // Digit 1 = 8: the grid is written at once under its output name followed by ".filled".
    if ((*pool_)[registration.index].digit1 == 8)
        OutputGrid(registration.index, true, false);
}

void modelobject::BindPartitionGrids()
{
    if (!pool_)
        return;
    if (!ownerGrid_)
        if (const int regions = FindGrid("MPIRegions", false); regions > 0)
            ownerGrid_ = (*pool_)[regions].grid;
    if (!stripListGrid_)
        if (const int helper = FindGrid("MPIHelper", false); helper > 0)
            stripListGrid_ = (*pool_)[helper].grid;
}

void modelobject::ReleaseGrid(int index)
{
    if (pool_)
        pool_->Release(index, *this, domain_.ncols);
}
