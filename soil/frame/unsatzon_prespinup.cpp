// The temperature pre-spin-up of the soil model: degree days and the mean annual air
// temperature over the whole input period, then an initial soil temperature profile per cell
// (TTOP estimate and geothermal gradient, soil/heat/heat_physics.h).

#include "core/errors.h"
#include "core/memory_handling.h"
#include "core/process/parallel.h"
#include "soil/frame/unsatzon.h"
#include "soil/heat/heat_physics.h"
#include "tables/landuse.h"
#include "tables/soil.h"

#include <algorithm>
#include <vector>

namespace
{
// The pre-spin-up grids in the order of their pool entries.
enum PreSpinUpGridId : std::size_t
{
    kFreezing,
    kThawing,
    kDaily,
    kAnnual
};
constexpr const char* kPreSpinUpNames[] = {"FreezingDegreeDays", "thawingDegreeDays",
                                           "DailyTemperature", "AnnualTemperature"};
// Minutes of a mean year (365.25 days).
constexpr double kMinutesPerYear = 525960.0;
// Geothermal heat flux without the heat-flux boundary, W/m2.
constexpr double kGeothermalFlux = 0.06;
} // namespace

void unsatzonmodellklasse::PreSpinUpStep(const ModelDate& date)
{
    // A soil model that is off takes no part (the driver calls it in every pre-spin-up).
    if (IsActive() <= 0)
        return;
    if (!inputs_.temperature || heat_.active <= 0)
        Fatal(errc::PreSpinUpWithoutHeat,
              "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
    if (!preSpinUpStarted_)
    {
        PreSpinUpTakeGrids();
        preSpinUpStarted_ = true;
    }
    ++preSpinUpStepsInDay_;
    ++preSpinUpSteps_;
    // The day ends with the step whose interval end is midnight.
    const bool endOfDay =
        date.hour * 60 +
            static_cast<std::int64_t>(static_cast<double>(date.minute) + min_to_int_end_) ==
        1440;
    PreSpinUpStepBody(endOfDay);
    if (endOfDay)
        preSpinUpStepsInDay_ = 0;
}

void unsatzonmodellklasse::PreSpinUpTakeGrids()
{
    // Each grid is looked up by name: an existing one is used (the run's own), a missing one is
    // made over the band and entered at the first free pool entry, one at a time.
    for (std::size_t g = 0; g < preSpinUp_.size(); ++g)
    {
        PreSpinUpGrid& p = preSpinUp_[g];
        const int found = FindGrid(kPreSpinUpNames[g], false);
        if (found > 0)
        {
            p.grid = (*pool_)[found].grid;
            p.index = found;
            p.created = false;
            continue;
        }
        const int index = pool_->FirstFreeEntry();
        if (index == GridPool::kFullPosition)
            Fatal(errc::NoFreeGrid, "no more free grids in memory, (max. " +
                                        std::to_string(GridPool::kFullPosition) + ")!");
        p.grid = matrix(domain_.firstRow, domain_.lastRow, domain_.ncols, domain_.nrows);
        p.index = index;
        p.created = true;
        RegisterGrid(index, kPreSpinUpNames[g], p.grid, nullptr, 1, kPreSpinUpNames[g], 0,
                     domain_.firstRow, domain_.lastRow);
    }
    // Own cells start at 0; the other cells of a grid made here hold nodata, as in every grid
    // the soil model writes (the written file then marks the cells outside the basin, at any
    // number of processes).
    const double nodata = domain_.nodata;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       const bool own = IsOwnCell(r, c);
                       for (PreSpinUpGrid& p : preSpinUp_)
                           if (own)
                               p.grid[r][c] = 0.0;
                           else if (p.created)
                               p.grid[r][c] = nodata;
                   }
               });
}

void unsatzonmodellklasse::PreSpinUpStepBody(bool endOfDay)
{
    Grid air = inputs_.temperature;
    Grid freezing = preSpinUp_[kFreezing].grid, thawing = preSpinUp_[kThawing].grid;
    Grid daily = preSpinUp_[kDaily].grid, annual = preSpinUp_[kAnnual].grid;
    const long stepsInDay = preSpinUpStepsInDay_;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       if (!IsOwnCell(r, c))
                           continue;
                       daily[r][c] += air[r][c];
                       annual[r][c] += air[r][c];
                       if (endOfDay)
                           CloseDegreeDay(daily[r][c], stepsInDay, freezing[r][c], thawing[r][c]);
                   }
               });
}

void unsatzonmodellklasse::PreSpinUpFinish()
{
    if (!preSpinUpStarted_)
        return;
    const double years =
        static_cast<double>(preSpinUpSteps_) * GetTimeStepMinutes() / kMinutesPerYear;
    PreSpinUpFinishBody(years);
    PreSpinUpWrite();
    PreSpinUpRelease();
    // The profiles set here stand: the first StepStart does not set start temperatures.
    setStartTemperatures_ = false;
}

void unsatzonmodellklasse::PreSpinUpFinishBody(double years)
{
    Stack T = grids_[static_cast<std::size_t>(SoilGrid::SoilTemperature)].stack;
    Stack theta = grids_[static_cast<std::size_t>(SoilGrid::Theta)].stack;
    Stack hgeo = grids_[static_cast<std::size_t>(SoilGrid::GeodeticHeads)].stack;
    Grid freezing = preSpinUp_[kFreezing].grid, thawing = preSpinUp_[kThawing].grid;
    Grid annual = preSpinUp_[kAnnual].grid;
    Grid landuse = inputs_.landuse.size() > 1 ? inputs_.landuse[1] : nullptr;
    const double steps = static_cast<double>(preSpinUpSteps_);
    const HeatTransferConstants& k = heat_.constants;
    const int landuseCount = landuseTable_ ? landuseTable_[0].GetCode() : 0;
    ForEachRow(domain_.firstRow, domain_.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       // The other cells hold nodata at every level, as the stack written
                       // after a step does (and as a stack gathered from several processes).
                       if (!IsOwnCell(r, c))
                       {
                           for (int level = 0; level <= layers_; ++level)
                               T[r][c][level] = domain_.nodata;
                           continue;
                       }
                       const SoilEntry& soil = SoilOf(r, c);
                       annual[r][c] /= steps;
                       SpinUpColumn col;
                       col.N = std::min(layers_, soil.LayerCount);
                       col.dz = soil.thickness.data();
                       col.thetaSat = soil.theta_sat.data();
                       col.lamDry = soil.DryThermalConduct.data();
                       col.theta = theta[r][c];
                       col.h = hgeo[r][c];
                       col.Tann = annual[r][c];
                       col.freezingDD = freezing[r][c];
                       col.thawingDD = thawing[r][c];
                       col.years = years;
                       double nf = -99999, nt = -99999;
                       const double use = landuse ? landuse[r][c] : 0;
                       if (use >= 1 && use <= landuseCount)
                       {
                           nf = landuseTable_[static_cast<int>(use)].GetNfFreezing();
                           nt = landuseTable_[static_cast<int>(use)].GetNfThawing();
                       }
                       col.nfFreezing = nf < -9999 ? k.dTModNFactorFreezing : nf;
                       col.nfThawing = nt < -9999 ? k.dTModNFactorThawing : nt;
                       col.qg = inputs_.heatFluxBoundary ? inputs_.heatFluxLowerBoundary[r][c]
                                                         : kGeothermalFlux;
                       col.lw = k.dTModLamWat;
                       col.li = k.dTModLamIce;
                       SpinUpProfile(col, T[r][c]);
                   }
               });
}

void unsatzonmodellklasse::PreSpinUpWrite()
{
    const GridWriteOptions forms = OutputForms();
    for (std::size_t g : {kFreezing, kThawing, kAnnual})
    {
        const PreSpinUpGrid& p = preSpinUp_[g];
        Grid copy = processCount_ > 1 ? MPIGatherGridCopy(*this, p.index, p.grid) : nullptr;
        if (processNumber_ == 0)
            WriteGrid(kPreSpinUpNames[g], copy ? copy : p.grid, forms);
        if (copy)
            FreeMatrix(copy, 1, domain_.nrows, domain_.ncols);
    }
    const SoilGridEntry& t = grids_[static_cast<std::size_t>(SoilGrid::SoilTemperature)];
    // Text and netCDF stacks are written by the first process from a gathered copy; binary
    // stacks by every process from its own rows.
    Stack copy = processCount_ > 1 && (forms.text || forms.netcdf)
                     ? MPIGatherStackCopy(*this, std::abs(t.index), t.stack)
                     : nullptr;
    WriteStack("Soil_Temperature_Stack", copy ? copy : t.stack, layers_, forms.text,
               forms.doubleValues, forms.netcdf);
    if (copy)
        FreeMatrix3D(copy, 1, domain_.nrows);
}

void unsatzonmodellklasse::PreSpinUpRelease()
{
    for (PreSpinUpGrid& p : preSpinUp_)
    {
        if (p.created)
        {
            ReleaseGrid(p.index);
            FreeMatrix(p.grid, domain_.firstRow, domain_.lastRow, domain_.ncols);
        }
        p = PreSpinUpGrid();
    }
    preSpinUpStarted_ = false;
    preSpinUpSteps_ = preSpinUpStepsInDay_ = 0;
}
