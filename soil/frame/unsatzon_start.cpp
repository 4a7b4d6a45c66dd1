// The soil model's state grids and their start values: read from files (read modes 1 and 3),
// partly read (mode 2: groundwater distance and ponding storage), or computed as a hydrostatic
// profile above a groundwater layer.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/process/parallel.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "tables/soil.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// Positions of the state outputs in SoilModelSettings::gridOutputs.
constexpr std::size_t kThetaOut = 3, kHH = 4, kHgeo = 5, kGWSTAND = 7, kGWtheta = 8, kGWLEVEL = 10,
                      kDELTAGW = 16, kPOND = 19;
} // namespace

// Fills the start state of every soil column, either from files or by calculation, as the read
// mode decides. On the reading path each stack or grid is loaded, registered and, for water
// contents, temperatures and ponding, checked against a physical range before the next one is
// read. On the computing path the grids are created first, then ComputeGeodeticHeads derives layer
// boundaries from elevation and soil thickness, and ComputeColumns builds water contents,
// hydraulic heads and the groundwater table on them. Both paths share the entries in grids_, so a
// grid must be made or read there before a later step fetches its pointer.
void unsatzonmodellklasse::CreateStateGrids()
{
    if (readMode_ == 1 || readMode_ == 3)
        ReadState();
    else
        ComputeState();
}

// Compares the level count of a stack file with the model's layer count, because the loops over a
// stack run to layers_ and would index past the data of a shorter one.
void unsatzonmodellklasse::CheckStackLevels(int levels, const std::string& name)
{
    if (levels != layers_)
        Fatal(errc::SoilStackLevels, "wrong number of levels in stack " + name + " (there are " +
                                         std::to_string(levels) + " level, it must be " +
                                         std::to_string(layers_));
}

// Loads a stack file into the entry for g, gives the entry a companion grid over the held rows and
// registers both. The returned reference points into grids_, so the caller works on the stored
// entry itself.
SoilGridEntry& unsatzonmodellklasse::ReadStackFile(SoilGrid g, const std::string& identifier,
                                                   const SoilOutputSetting& setting)
{
    SoilGridEntry& e = grids_[static_cast<std::size_t>(g)];
    Stack stack = nullptr;
    const int levels = ReadStack(setting.name, stack, false);
    e.stack = stack;
    e.owned = true;
    RowRange(Rows::Held, e.firstRow, e.lastRow);
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    // Checked before the entry is registered with layers_ levels, since the registration states
    // that count and not the one found in the file.
    CheckStackLevels(levels, setting.name);
    Grid grid = e.grid;
    const double nodata = domain_.nodata;
    // The companion grid does not come from the file: it starts at 0 in this process's own cells
    // and at nodata elsewhere.
    ForEachRow(e.firstRow, e.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       grid[r][c] = IsOwnCell(r, c) ? 0.0 : nodata;
               });
    RegisterEntry(e, identifier, setting.name, setting.code, layers_);
    return e;
}

// Reads a single-layer grid into the entry for g. The rows argument sets both what the reader
// loads and the row range the entry records, so the two must stay in step. With one of the lake
// variants the caller still has to pass the entry to HoldBandAndLakeCells afterwards.
SoilGridEntry& unsatzonmodellklasse::ReadGridFile(SoilGrid g, const std::string& identifier,
                                                  const SoilOutputSetting& setting, Rows rows)
{
    SoilGridEntry& e = grids_[static_cast<std::size_t>(g)];
    Grid grid = nullptr;
    GridReadOptions o;
    // The lakes' grids are read over all rows on the first process, whose lake cells in other
    // bands take the file's values (HoldBandAndLakeCells lets the other rows go after).
    o.wholeOnFirst = rows == Rows::HeldAndLakeCells || rows == Rows::HeldHaloAndLakeCells;
    o.halo = rows == Rows::HeldHaloAndLakeCells || rows == Rows::HeldHalo;
    ReadGrid(setting.name, grid, o);
    e.grid = grid;
    e.owned = true;
    RowRange(rows, e.firstRow, e.lastRow);
    RegisterEntry(e, identifier, setting.name, setting.code, 1);
    return e;
}

// Checks that each own cell's water content lies between 0 and the saturation value of its soil
// layer. The parallel loop only notes the first bad column and layer of each row; the serial loop
// afterwards reports them from the lowest row on, so the first message does not depend on thread
// timing.
void unsatzonmodellklasse::CheckStateWaterContents(const std::string& name)
{
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    const int first = domain_.firstRow, last = domain_.lastRow;
    const int L = layers_;
    // Per row the first column and layer outside the soil's range (column 0: none).
    std::vector<std::pair<int, int>> found(static_cast<std::size_t>(std::max(0, last - first + 1)),
                                           {0, 0});
    // Each row writes only its own element of found, at index r - first, so the threads need no
    // lock. With first = 11, row 13 uses element 2.
    ForEachRow(first, last,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsOwnCell(r, c))
                           continue;
                       const SoilEntry& soil = SoilOf(r, c);
                       for (int k = 1; k <= L; ++k)
                       {
                           const std::size_t l = static_cast<std::size_t>(k);
                           if (!WithinStateRange(theta[r][c][k], 0.0, soil.theta_sat[l]))
                           {
                               found[static_cast<std::size_t>(r - first)] = {c, k};
                               // Leaves the work for this row only; the other rows are still
                               // searched.
                               return;
                           }
                       }
                   }
               });
    for (int r = first; r <= last; ++r)
    {
        const auto [c, k] = found[static_cast<std::size_t>(r - first)];
        // Column numbers start at 1, so 0 can mark a row without a finding.
        if (c == 0)
            continue;
        const SoilEntry& soil = SoilOf(r, c);
        const std::size_t l = static_cast<std::size_t>(k);
        FailStateRange(log_,
                       "row " + std::to_string(r) + ", column " + std::to_string(c) + ", layer " +
                           std::to_string(k) + " of the state stack " + name,
                       "the water content theta", theta[r][c][k], 0.0, soil.theta_sat[l]);
    }
}

// Derives the layer boundaries from the surface downwards: h[0] is the cell's elevation and h[k]
// the lower edge of layer k. An elevation of 100 with thicknesses 0.1 and 0.2 gives 100, 99.9 and
// 99.7. With allColumns the full row width is covered and HasZone selects the cells; otherwise
// only the row extents are covered and IsOwnCell selects. The stack must already exist in its
// entry. Cells not selected get nodata in layers 1 to L, while their level 0 is left as it was.
void unsatzonmodellklasse::ComputeGeodeticHeads(bool allColumns)
{
    SoilGridEntry& e = grids_[static_cast<std::size_t>(SoilGrid::GeodeticHeads)];
    Stack hgeo = e.stack;
    Grid elevation = (*pool_)[2].grid;
    const int L = layers_;
    const double nodata = domain_.nodata;
    ForEachRow(e.firstRow, e.lastRow,
               [&](int r)
               {
                   const int first = allColumns ? 1 : std::max(1, rowExtents_[r].first);
                   const int last = allColumns ? domain_.ncols : rowExtents_[r].last;
                   for (int c = first; c <= last; ++c)
                   {
                       double* h = hgeo[r][c];
                       if (allColumns ? HasZone(r, c) : IsOwnCell(r, c))
                       {
                           const SoilEntry& soil = SoilOf(r, c);
                           h[0] = elevation[r][c];
                           for (int k = 1; k <= L; ++k)
                               h[k] = h[k - 1] - soil.thickness[static_cast<std::size_t>(k)];
                       }
                       else
                           for (int k = 1; k <= L; ++k)
                               h[k] = nodata;
                   }
               });
}

void unsatzonmodellklasse::ReadState()
{
    const auto& out = settings_.gridOutputs;
    ReadStackFile(SoilGrid::Theta, "theta", out[kThetaOut]);
    CheckStateWaterContents(out[kThetaOut].name);
    ReadStackFile(SoilGrid::GeodeticHeads, "geodetic_heads", out[kHgeo]);
    // Replaces the heads just read in layers 1 to L with values from the current elevation and
    // soil thicknesses, so the file supplies the stack but not its final layer values. It has to
    // follow the read, which provides the memory it writes to.
    ComputeGeodeticHeads(true);
    ReadStackFile(SoilGrid::HydraulicHeads, "hydraulic_heads", out[kHH]);
    if (heat_.active > 0)
    {
        // An index of 0 is taken to mean that the boundary grid has not been made yet, so an
        // existing one is kept.
        if (grids_[static_cast<std::size_t>(SoilGrid::TLowerBoundary)].index == 0)
            MakeLowerTemperatureBoundary();
        const SoilGridEntry& T = ReadStackFile(SoilGrid::SoilTemperature, "Soil_Temperature_Stack",
                                               heat_.temperatureStack);
        // Soil temperatures (degC) lie between the coldest air ever measured (-89 degC) and the
        // boiling point: a value outside is no state a run wrote.
        CheckStateStack(log_, heat_.temperatureStack.name, "the soil temperature", T.stack,
                        T.firstRow, T.lastRow, domain_.ncols, 1, layers_, domain_.nodata,
                        kStateSoilTemperatureLowest, kStateSoilTemperatureHighest);
    }
    ReadGridFile(SoilGrid::GroundwaterDistance, "groundwater_distance", out[kGWSTAND],
                 Rows::HeldHalo);
    ReadGridFile(SoilGrid::GroundwaterLevel, "groundwater_level", out[kGWLEVEL], Rows::Held);
    ReadGridFile(SoilGrid::ThetaInGwLevel, "Theta_in_GWLEVEL", out[kGWtheta], Rows::Held);
    // The read must come first: on the first process it covers more rows than the band, and
    // HoldBandAndLakeCells then reduces the entry to what is needed.
    HoldBandAndLakeCells(
        ReadGridFile(SoilGrid::Baseflow, "baseflow", out[kDELTAGW], Rows::HeldAndLakeCells),
        Rows::HeldAndLakeCells);
    if (inputs_.maxPonding)
    {
        SoilGridEntry& pond = ReadGridFile(SoilGrid::PondingStorage, "ponding_storage", out[kPOND],
                                           Rows::HeldHaloAndLakeCells);
        // Every row read is checked, all of them on the first process, before it lets go of
        // those outside its band.
        const bool whole = processNumber_ == 0;
        CheckStateGrid(log_, out[kPOND].name, "the ponding water (mm)", pond.grid,
                       whole ? 1 : pond.firstRow, whole ? domain_.nrows : pond.lastRow,
                       domain_.ncols, domain_.nodata, 0.0, kStateWaterLimitMm);
        HoldBandAndLakeCells(pond, Rows::HeldHaloAndLakeCells);
    }
}

// Sets the lower temperature boundary as a linear function of elevation, slope times elevation
// plus a base value, in own cells only. The grid is also written out under a name containing the
// process number, so that processes do not overwrite each other's file.
void unsatzonmodellklasse::MakeLowerTemperatureBoundary()
{
    SoilGridEntry& e = MakeGrid(SoilGrid::TLowerBoundary, "T_Lower_Boundary_Condition",
                                "T_Lower_Boundary_Condition", 0, Rows::Held, true);
    Grid elevation = (*pool_)[2].grid;
    const HeatTransferConstants& k = heat_.constants;
    ForEachRow(e.firstRow, e.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                       if (IsOwnCell(r, c))
                           e.grid[r][c] = k.dTModLapseRate * elevation[r][c] + k.dTModLowBoundBase;
               });
    WriteGrid(FormatText("%s_%.03d", "T_Lower_Boundary_Condition", processNumber_), e.grid,
              OutputForms());
}

// Creates or reads the grids first and fills them through ComputeColumns afterwards, because that
// method takes their pointers from grids_ at its start. In mode 2 the groundwater distance read
// here steers the water profile of each column.
void unsatzonmodellklasse::ComputeState()
{
    const auto& out = settings_.gridOutputs;
    const bool mode2 = readMode_ == 2;
    if (mode2)
        ReadGridFile(SoilGrid::GroundwaterDistance, "groundwater_distance", out[kGWSTAND],
                     Rows::HeldHalo);
    else
        MakeGrid(SoilGrid::GroundwaterDistance, "groundwater_distance", out[kGWSTAND].name,
                 out[kGWSTAND].code, Rows::HeldHalo, false);
    if (inputs_.maxPonding)
    {
        if (mode2)
            HoldBandAndLakeCells(ReadGridFile(SoilGrid::PondingStorage, "ponding_storage",
                                              out[kPOND], Rows::HeldHaloAndLakeCells),
                                 Rows::HeldHaloAndLakeCells);
        else
            MakeGrid(SoilGrid::PondingStorage, "ponding_storage", out[kPOND].name, out[kPOND].code,
                     Rows::HeldHaloAndLakeCells, true);
    }
    MakeStack(SoilGrid::GeodeticHeads, "geodetic_heads", out[kHgeo].name, out[kHgeo].code, false);
    MakeStack(SoilGrid::Theta, "theta", out[kThetaOut].name, out[kThetaOut].code, false);
    MakeStack(SoilGrid::HydraulicHeads, "hydraulic_heads", out[kHH].name, out[kHH].code, false);
    if (heat_.active > 0)
    {
        if (grids_[static_cast<std::size_t>(SoilGrid::TLowerBoundary)].index == 0)
            MakeLowerTemperatureBoundary();
        MakeStack(SoilGrid::SoilTemperature, "Soil_Temperature_Stack", heat_.temperatureStack.name,
                  heat_.temperatureStack.code, false);
        // Set only when the temperature stack is newly made; ReadState, which takes temperatures
        // from a file, does not touch the flag.
        setStartTemperatures_ = true;
    }
    MakeGrid(SoilGrid::Baseflow, "baseflow", out[kDELTAGW].name, out[kDELTAGW].code,
             Rows::HeldAndLakeCells, true);
    MakeGrid(SoilGrid::GroundwaterLevel, "groundwater_level", out[kGWLEVEL].name,
             out[kGWLEVEL].code, Rows::Held, false);
    MakeGrid(SoilGrid::ThetaInGwLevel, "Theta_in_GWLEVEL", out[kGWtheta].name, out[kGWtheta].code,
             Rows::Held, false);
    ComputeColumns(mode2);
    // Cells outside the basin hold nodata, as the grids gathered from several processes do
    // (the column loop covers the row extents only).
    const double nodata = domain_.nodata;
    const Grid zones = soilZoneGrid_;
    for (SoilGrid g :
         {SoilGrid::GroundwaterDistance, SoilGrid::GroundwaterLevel, SoilGrid::ThetaInGwLevel})
    {
        const SoilGridEntry& e = grids_[static_cast<std::size_t>(g)];
        ForEachRow(e.firstRow, e.lastRow,
                   [&](int r)
                   {
                       // Without a zone grid, or without a row in it, the loop does not run and
                       // the row keeps its values.
                       for (int c = 1; zones && zones[r] && c <= domain_.ncols; ++c)
                           if (zones[r][c] == nodata)
                               e.grid[r][c] = nodata;
                   });
    }
}

// Computes the start profile of each own cell: find the layer k above the groundwater, set water
// contents, derive heads from them, then search the groundwater table in the result. The steps
// depend on each other in this order. With readDistance k comes from the cell's own distance,
// otherwise from the one start level in the settings.
void unsatzonmodellklasse::ComputeColumns(bool readDistance)
{
    ComputeGeodeticHeads(false);
    const auto at = [&](SoilGrid g) -> SoilGridEntry&
    { return grids_[static_cast<std::size_t>(g)]; };
    Stack hgeo = at(SoilGrid::GeodeticHeads).stack;
    Stack theta = at(SoilGrid::Theta).stack;
    Stack hh = at(SoilGrid::HydraulicHeads).stack;
    Grid distance = at(SoilGrid::GroundwaterDistance).grid;
    Grid level = at(SoilGrid::GroundwaterLevel).grid;
    Grid thetaGw = at(SoilGrid::ThetaInGwLevel).grid;
    const int L = layers_;
    const double g = settings_.iniGwLevel;
    const double nodata = domain_.nodata;
    // Depends only on the layer count and the start level, so one value serves all columns.
    const int fixedLayer = GroundwaterLayer(L, g);
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            for (int c = std::max(1, rowExtents_[r].first); c <= rowExtents_[r].last; ++c)
            {
                if (!IsOwnCell(r, c))
                {
                    for (int l = 1; l <= L; ++l)
                        theta[r][c][l] = hh[r][c][l] = nodata;
                    distance[r][c] = level[r][c] = thetaGw[r][c] = nodata;
                    continue;
                }
                const SoilEntry& soil = SoilOf(r, c);
                const double* h = hgeo[r][c];
                const double* thk = soil.thickness.data();
                double* th = theta[r][c];
                // Layers up to k get a suction equal to their height above the middle of layer k +
                // 1, and deeper ones are saturated. With a surface at 10, layers 0.1 thick and k =
                // 2, the middles of layers 1 to 3 lie at 9.95, 9.85 and 9.75, so layer 1 has
                // suction 0.2 and layer 2 has 0.1.
                const int k =
                    readDistance ? GroundwaterLayerFromDistance(h, L, distance[r][c]) : fixedLayer;
                th[0] = soil.theta_sat[1];
                // Hydrostatic equilibrium above the middle of layer k + 1.
                for (int l = 1; l <= L; ++l)
                    th[l] = l <= k ? soil.WaterContentAtSuction(l, (h[l] + thk[l] / 2) -
                                                                       (h[k + 1] + thk[k + 1] / 2))
                                   : soil.theta_sat[static_cast<std::size_t>(l)];
                // Level 0 takes the surface elevation. Each layer below takes the elevation of its
                // middle minus the suction that belongs to its water content; in the example
                // above, layer 1 gives 9.95 - 0.2 = 9.75, the level the profile is in equilibrium
                // with.
                hh[r][c][0] = h[0];
                for (int l = 1; l <= L; ++l)
                    hh[r][c][l] = (h[l - 1] + h[l]) / 2 - soil.SuctionAtWaterContent(l, th[l]);
                const GroundwaterTable t = SearchGroundwaterTable(th, soil.theta_sat.data(), h, L,
                                                                  readDistance, distance[r][c]);
                level[r][c] = t.level;
                thetaGw[r][c] = t.thetaAbove;
                // Overwrites the distance, in mode 2 also the one read from the file, with the
                // value the search returns. This has to stay after the layer choice and the
                // search, which both use the old value.
                distance[r][c] = t.distance;
            }
        });
}
