// Groundwater flow model set-up: the grids it binds, the layer grids it registers and their
// start values, the control point, and the cell helpers every loop uses.

#include "soil/groundwater/gwflow.h"

#include "core/errors.h"
#include "core/gridio/netcdf_writer.h"
#include "core/gridio/statelist.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/transport.h"
#include "soil/groundwater/gwflow_physics.h"
#include "tables/parameter_range.h"
#include "tables/soil.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

namespace
{
std::string Numbered(const char* prefix, int l)
{
    return prefix + std::to_string(l);
}

// Every range-checked aquifer parameter (per cell of every layer): conductivities (m/s) and
// storage coefficients (1) >= 0; where the head moves (no fixed head, no glacier) the storage
// coefficient > 0, since the head change of a cell is its net inflow divided by it.
const ParameterRange kConductivity{"conductivity", 0, true, kNoUpperBound, false};
const ParameterRange kStorage{"storage coefficient", 0, true, kNoUpperBound, false};
const ParameterRange kMovingStorage{"storage coefficient", 0, false, kNoUpperBound, false};
} // namespace

void gwflowclass::CheckAquiferRanges()
{
    // Each process looks at its own cells; the first failing cell in row order over all
    // processes (a minimum reduction, collective) is reported alike at every process count.
    const double none = std::numeric_limits<double>::infinity();
    const double nodata = domain_.nodata;
    for (int l = 1; l <= layerCount_; ++l)
    {
        const AquiferLayer& a = Layer(l);
        struct Checked
        {
            const char* identifier;
            Grid grid;
            bool moving; // the storage coefficient: > 0 where the head moves
        };
        const Checked checked[] = {{"gw_k_x_", a.kx, false},
                                   {"gw_k_y_", a.ky, false},
                                   {"gw_kolmation_", a.kolmation, false},
                                   {"gw_storage_coeff_", a.storage, true}};
        for (const Checked& k : checked)
        {
            if (!k.grid)
                continue;
            double first[2] = {none, none}; // cell index (r * (ncols + 1) + c), its value
            for (int r = domain_.firstRow; r <= domain_.lastRow && first[0] == none; ++r)
                for (int c = 1; c <= domain_.ncols; ++c)
                {
                    const double v = k.grid[r][c];
                    // Nodata keeps its meaning (no aquifer at the cell).
                    if (!IsOwn(r, c) || v == nodata)
                        continue;
                    const bool moves = a.fixedHead[r][c] == nodata && Glacier(r, c) < 1.0;
                    const ParameterRange& range =
                        k.moving ? (moves ? kMovingStorage : kStorage) : kConductivity;
                    if (!range.Holds(v))
                    {
                        first[0] = static_cast<double>(r) * (domain_.ncols + 1) + c;
                        break;
                    }
                }
            transport::AllReduceMin(first, 1);
            if (first[0] == none)
                continue;
            const long index = static_cast<long>(first[0]);
            const int r = static_cast<int>(index / (domain_.ncols + 1));
            const int c = static_cast<int>(index % (domain_.ncols + 1));
            const bool here = r >= domain_.firstRow && r <= domain_.lastRow && IsOwn(r, c);
            first[1] = here ? k.grid[r][c] : none;
            transport::AllReduceMin(first + 1, 1);
            const std::string id = Numbered(k.identifier, l);
            // A storage coefficient below 0 breaks [0, inf); one of 0 where the head moves.
            ParameterRange range =
                k.moving ? (first[1] < 0 ? kStorage : kMovingStorage) : kConductivity;
            range.name = id.c_str();
            FailParameterRange(log_,
                               "[" + name_ + "], grid " + id + " (" +
                                   *(*pool_)[FindGrid(id, false)].fileName + "), row " +
                                   std::to_string(r) + ", column " + std::to_string(c),
                               range, first[1]);
        }
    }
}

void gwflowclass::BindInputGrids()
{
    GridPool& pool = *pool_;
    auto require = [&](const std::string& id) { return pool[RequireGrid(id)].grid; };
    elevation_ = require("[elevation_model]");
    recharge_ = require("groundwater_recharge");
    distanceEntry_ = RequireGrid("groundwater_distance");
    distance_ = pool[distanceEntry_].grid;
    soilTypes_ = require("soil_types");
    baseflowEntry_ = RequireGrid("baseflow");
    baseflow_ = pool[baseflowEntry_].grid;
    if (relCellArea_)
    {
        cellX_ = require("CellSizeX");
        cellY_ = require("CellSizeY");
    }
    int glacier = FindGrid("GlacierizedCells", false);
    if (glacier <= 0)
        glacier = FindGrid("ice_firn", false);
    glacier_ = glacier > 0 ? pool[glacier].grid : nullptr;
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        a.thickness = require(Numbered("aquifer_thickness_", l));
        a.kx = require(Numbered("gw_k_x_", l));
        a.ky = require(Numbered("gw_k_y_", l));
        a.storage = require(Numbered("gw_storage_coeff_", l));
        a.fixedHead = require(Numbered("gw_boundary_fix_h_", l));
        a.fixedInflow = require(Numbered("gw_boundary_fix_q_", l));
        if (l < layerCount_)
            a.kolmation = require(Numbered("gw_kolmation_", l));
    }
    zoneIndex_.assign(static_cast<std::size_t>(std::max(maxZoneCode_, 0)) + 1, 0);
    for (int z = 1; z <= zoneCount_ && zoneRecords_; ++z)
    {
        const int code = static_cast<int>(zoneRecords_[z].code);
        if (code >= 0 && code <= maxZoneCode_)
            zoneIndex_[static_cast<std::size_t>(code)] = z;
    }
}

// The top layer reaches from the surface through the whole soil profile.
void gwflowclass::ReplaceTopThickness()
{
    Grid k = Layer(1).thickness;
    const double nodata = domain_.nodata;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            if (!IsOwn(r, c))
                continue;
            if (!(k[r][c] > nodata) || !(soilTypes_[r][c] > nodata) || !soilTable_)
                k[r][c] = nodata;
            else
                k[r][c] = soilTable_[static_cast<int>(soilTypes_[r][c])].TotalThickness;
        }
    MPIExchangeGrid(*this, RequireGrid("aquifer_thickness_1"));
}

void gwflowclass::ChooseThawGrids()
{
    GridPool& pool = *pool_;
    if (FindGrid("PermafrostThawDepth", false) > 0 && FindGrid("SnowFreeDaysGrid", false) > 0 &&
        FindGrid("ThawCoeffPermaFrost", false) > 0)
        thawEntry_ = FindGrid("PermafrostThawDepth", false);
    else if (FindGrid("ThawDepthTMod", false) > 0)
    {
        thawEntry_ = FindGrid("ThawDepthTMod", false);
        frozenEntry_ = RequireGrid("frozenSoilInGroundwater");
        frozen_ = pool[frozenEntry_].grid;
    }
    if (FindGrid("SurfStorSiltingUp", false) > 0 && FindGrid("DirectRunoffSiltingUp", false) <= 0)
        surfaceStorage_ = pool[FindGrid("SurfStorSiltingUp", false)].grid;
}

Grid gwflowclass::NewGrid(bool halo)
{
    return halo ? matrix(haloFirst_, haloLast_, domain_.ncols, domain_.nrows)
                : matrix(domain_.firstRow, domain_.lastRow, domain_.ncols, domain_.nrows);
}

// Pool entries one at a time: the first free one.
int gwflowclass::RegisterOwned(Grid grid, bool halo, const std::string& fileName,
                               const std::string& identifier, int writeCode)
{
    const int entry = pool_->FirstFreeEntry();
    if (entry >= GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid (gridmaxanzahl must be larger than 1000)!\n");
    RegisterGrid(entry, fileName, grid, nullptr, 1, identifier, writeCode,
                 halo ? haloFirst_ : domain_.firstRow, halo ? haloLast_ : domain_.lastRow);
    return entry;
}

void gwflowclass::RegisterLayerGrids()
{
    // The grids are made first so that a failing registration leaves none of them unowned.
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        a.head = NewGrid(true);
        a.headOld = NewGrid(true);
        a.headOldOld = NewGrid(true);
        a.headIter = NewGrid(false);
        a.tx = NewGrid(true);
        a.ty = NewGrid(true);
        a.fx = NewGrid(true);
        a.fy = NewGrid(true);
        a.balance = NewGrid(false);
        a.leakage = NewGrid(false);
        a.top = NewGrid(true);
    }
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        a.eHead = RegisterOwned(a.head, true, a.headName, Numbered("gw_head_", l), a.headCode);
        a.eHeadOld =
            RegisterOwned(a.headOld, true, a.oldName, Numbered("gw_head_old_", l), a.headCode);
    }
    // The top layer's storage coefficient is the soil model's drainable porosity at the table of
    // the last step (the soil overwrites the input grid at every cell's end): it is state, written
    // beside the heads, and a restart continues from it.
    AquiferLayer& layer1 = Layer(1);
    layer1.eStorage = RegisterOwned(layer1.storage, false, layer1.storageName,
                                    "gw_storage_coeff_1_state", layer1.headCode);
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        const std::string oldOld = Numbered("gw_head_old_old_", l);
        a.eHeadOldOld = RegisterOwned(a.headOldOld, true, oldOld, oldOld, 0);
        a.eIter = RegisterOwned(a.headIter, false, oldOld, oldOld, 0);
        const std::string tx = Numbered("gw_transmissivity_x_", l);
        const std::string ty = Numbered("gw_transmissivity_y_", l);
        a.eTx = RegisterOwned(a.tx, true, tx, tx, 0);
        a.eTy = RegisterOwned(a.ty, true, ty, ty, 0);
        a.eFx = RegisterOwned(a.fx, true, a.fxName, Numbered("gw_flow_x_", l), a.fxCode);
        a.eFy = RegisterOwned(a.fy, true, a.fyName, Numbered("gw_flow_y_", l), a.fyCode);
        a.eBalance = RegisterOwned(a.balance, false, a.balanceName, Numbered("gw_balance", l),
                                   a.balanceCode);
        const std::string leak = Numbered("gw_leakage_", l);
        a.eLeakage = RegisterOwned(a.leakage, false, leak, leak, 0);
        const std::string top = Numbered("aquifer_upper_limit", l);
        a.eTop = RegisterOwned(a.top, true, top, top, 0);
    }
}

// Start head of the top layer: the soil model's water table, raised by the pond (or the surface
// storage of silting-up) where the table reaches the surface (m).
double gwflowclass::StartHeadOfTop(int r, int c) const
{
    double h = elevation_[r][c] + distance_[r][c];
    const bool atSurface = std::fabs(distance_[r][c]) < 0.001;
    if (pondGrid_ && atSurface)
        h += pondGrid_[r][c] / 1000;
    else if (surfaceStorage_ && surfaceStorage_[r][c] > 0 && atSurface)
        h += surfaceStorage_[r][c] / 1000;
    return h;
}

void gwflowclass::FillStartGrids()
{
    const double nodata = domain_.nodata;
    for (int l = 1; l <= layerCount_; ++l)
    {
        AquiferLayer& a = Layer(l);
        if (gridRead_ == 1)
        {
            ReadGrid(a.headName, a.head, GridReadOptions{.allocate = false, .halo = true});
            ReadGrid(a.oldName, a.headOld, GridReadOptions{.allocate = false, .halo = true});
            // States written before the storage coefficient was kept go on from the input grid.
            std::string stored = a.storageName;
            const bool named = l == 1 && MakeAbsolutePath(inputDirectory_, stored);
            if (named)
                statelist::Expect(a.storageName, stored,
                                  "the top layer's storage coefficient starts from the input "
                                  "grid");
            if (named && GridFileExists(stored))
                ReadGrid(a.storageName, a.storage, GridReadOptions{.allocate = false});
        }
        for (int r = haloFirst_; r <= haloLast_; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const bool own = r >= domain_.firstRow && r <= domain_.lastRow && IsOwn(r, c);
                if (gridRead_ != 1)
                {
                    a.head[r][c] = own ? StartHeadOfTop(r, c) : nodata;
                    a.headOld[r][c] = a.head[r][c];
                }
                a.headOldOld[r][c] = own ? a.head[r][c] : nodata;
                if (r >= domain_.firstRow && r <= domain_.lastRow)
                {
                    a.headIter[r][c] = a.headOldOld[r][c];
                    a.balance[r][c] = own ? 0.0 : nodata;
                    a.leakage[r][c] = own ? 0.0 : nodata;
                }
                // A cell outside the basin has no interface, on the halo rows too: the sweep
                // reads the one above a band's first row there, and no halo strip brings it.
                const double none = InDomain(r, c) ? nodata : 0.0;
                a.tx[r][c] = own ? (a.thickness[r][c] + distance_[r][c]) * a.kx[r][c] : none;
                a.ty[r][c] = own ? (a.thickness[r][c] + distance_[r][c]) * a.ky[r][c] : none;
                a.fx[r][c] = own ? 0.0 : nodata;
                a.fy[r][c] = own ? 0.0 : nodata;
                if (!own)
                    a.top[r][c] = nodata;
                else
                    a.top[r][c] = l == 1 ? elevation_[r][c]
                                         : Layer(l - 1).top[r][c] - Layer(l - 1).thickness[r][c];
            }
        if (gridRead_ != 1)
        {
            MPIExchangeGrid(*this, a.eHead);
            MPIExchangeGrid(*this, a.eHeadOld);
        }
        for (int e : {a.eHeadOldOld, a.eTx, a.eTy, a.eFx, a.eFy, a.eTop})
            MPIExchangeGrid(*this, e);
    }
}

void gwflowclass::SetUpControlPoint()
{
    if (controlRow_ < 1 || controlCol_ < 1)
        return;
    ClaimOutputOnEveryProcess(controlPointFile_, "the control-point file of " + name_, this);
    if (controlRow_ < domain_.firstRow || controlRow_ > domain_.lastRow)
        return;
    if (ownerGrid_ && ownerGrid_[controlRow_][controlCol_] != processNumber_)
        return;
    const int n = layerCount_;
    controlCapacity_ = gwflow::ControlPointCapacity(controlBufferBytes_, n);
    controlRecords_.assign(static_cast<std::size_t>(controlCapacity_) + 1, ControlRecord{});
    for (ControlRecord& rec : controlRecords_)
        rec.values.assign(static_cast<std::size_t>(6 * n + 1), 0.0);
    controlFill_ = 0;
    controlComplete_ = -1; // no step marked yet: a full buffer writes every record
    WriteControlHeader();
}

// --- cell helpers ---------------------------------------------------------------------------------

int gwflowclass::ZoneIndex(int r, int c) const
{
    const int code = static_cast<int>(zoneGrid_[r][c]);
    if (code < 0 || code >= static_cast<int>(zoneIndex_.size()))
        return 0;
    return zoneIndex_[static_cast<std::size_t>(code)];
}
