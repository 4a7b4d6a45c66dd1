// The dynamic glacier grids read from files ("read grid parameter for glacier model" 1): the
// firn stack, the two mass-balance grids and the snow storages (and temperatures) on the glacier
// part of a cell, instead of their start values.

#include "core/errors.h"
#include "snow/snow_physics.h"
#include "snow/snowmod.h"

// The stack's level count replaces the firn levels of "[ice_firn]". The sum grid takes level 0
// of every cell the process holds (the whole grid on the first process, so that the glacier
// list built there sees the firn of every cell).
void schneemodellklasse::ReadFirnStack()
{
    SnowGrid& g = grids_[kFirnWE];
    const int sf = snowFirstRow_, sl = snowLastRow_;
    Stack stack = nullptr;
    const int levels = ReadStack(g.fileName, stack, wholeGridOnRank0_);
    firnStack_ = stack;
    firnLevels_ = levels;
    g.rows = matrix(sf, sl, domain_.ncols, domain_.nrows);
    g.owned = true;
    g.firstRow = sf;
    g.lastRow = sl;
    for (int r = sf; r <= sl; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            g.rows[r][c] = firnStack_[r][c][0];
    g.entry = NextFreeEntry();
    RegisterGrid(g.entry, g.fileName, g.rows, firnStack_, firnLevels_, "firn_WE_stack", g.writeCode,
                 sf, sl);
}

// Storages and mass balances: holes of the zone grid filled from their neighbours (a hole too
// large is fatal), over the snow rows. Temperatures over the band, as written: nodata where the
// glacier surface holds no snow (the step starts them from the air then, as in the unbroken run).
void schneemodellklasse::ReadGlacierGrid(GridId id, const std::string& identifier, bool kelvin,
                                         bool listGrid)
{
    SnowGrid& g = grids_[id];
    GridReadOptions o;
    o.fillCode = kelvin ? 0 : 1;
    o.strict = !kelvin;
    o.wholeOnFirst = !kelvin && (listGrid ? wholeGridOnRank0_ : packWholeOnFirst_);
    ReadGrid(g.fileName, g.rows, o);
    g.owned = true;
    g.firstRow = !o.wholeOnFirst ? domain_.firstRow : listGrid ? snowFirstRow_ : packFirstRow_;
    g.lastRow = !o.wholeOnFirst ? domain_.lastRow : listGrid ? snowLastRow_ : packLastRow_;
    g.entry = NextFreeEntry();
    RegisterGrid(g.entry, g.fileName, g.rows, nullptr, 1, identifier, g.writeCode, g.firstRow,
                 g.lastRow);
}

// A cell without a value in one mass-balance grid takes the other's (both directions), so that
// both grids describe the same cells.
void schneemodellklasse::CrossFillMassBalance()
{
    Grid now = grids_[kMassBalance].rows;
    Grid old = grids_[kOldMassBalance].rows;
    const double nodata = domain_.nodata;
    for (int r = snowFirstRow_; r <= snowLastRow_; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            if (now[r][c] == nodata && old[r][c] != nodata)
                now[r][c] = old[r][c];
            else if (old[r][c] == nodata && now[r][c] != nodata)
                old[r][c] = now[r][c];
        }
}
