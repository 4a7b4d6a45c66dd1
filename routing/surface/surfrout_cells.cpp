// The per-cell operations of the surface routing on its grids and stacks: they gather a cell's
// 3 x 3 window and land-use parameters and call the free functions of surfrout_physics.h. Each
// call writes only its own cell, so calls for different cells may run at the same time.

#include "routing/surface/surfrout.h"

#include "tables/landuse.h"

namespace
{
// True for methods 3 to 5, the ones that route on the water level; for the others Window takes
// every head as zero, so the terrain alone sets the levels.
bool HeadsCount(int method)
{
    return method >= 3 && method <= 5;
}
} // namespace

// Collects what the free functions need to know of a cell and its eight neighbours, so that they
// never touch the grids themselves. It only reads, and each call returns a fresh window with the
// heads as they stand at that moment.
surfrout::CellWindow surfaceroutingclass::Window(int row, int column) const
{
    surfrout::CellWindow w;
    const int nrows = domain_.nrows;
    const int ncols = domain_.ncols;
    const double nodata = domain_.nodata;
    const bool heads = HeadsCount(method_);
    Grid head = grids_[kHead];
    w.z = elevation_[row][column];
    w.level = w.z + (heads ? head[row][column] : 0.0);
    w.interior = row > 1 && row < nrows && column > 1 && column < ncols;
    w.river = riverWidth_[row][column] > 0 && riverDepth_[row][column] > 0;
    // Slots 1 to 8 are the neighbours in the order of kRowOffset and kColumnOffset; weights,
    // velocities and fluxes use the same numbering. A neighbour beyond the grid's edge is skipped
    // before any grid is read there, so its slot stays as the window was set up.
    for (std::size_t x = 1; x <= 8; ++x)
    {
        const int r = row + surfrout::kRowOffset[x];
        const int c = column + surfrout::kColumnOffset[x];
        if (r < 1 || r > nrows || c < 1 || c > ncols)
            continue;
        const double zone = zoneGrid_[r][c];
        w.inDomain[x] = true;
        // The two flags differ for a zone code of 0: with a nodata value of -9999, code 0 is valid
        // but not positive, and -9999 is neither.
        w.zonePositive[x] = zone > 0;
        w.zoneValid[x] = zone != nodata;
        w.zn[x] = elevation_[r][c];
        // The head is read only where the neighbour lies in a positive zone; elsewhere it counts
        // as 0.
        w.hn[x] = heads && w.zonePositive[x] ? head[r][c] : 0.0;
    }
    return w;
}

void surfaceroutingclass::ComputeFlowDirection(int row, int column, double& slope, double& azimuth,
                                               int& cellClass)
{
    const surfrout::FlowDirection d =
        surfrout::ComputeDirection(Window(row, column), domain_.cellsize);
    slope = d.slope;
    azimuth = d.azimuth;
    cellClass = d.cellClass;
}

// Renews the cell's weights and the direction code that ComputeCellOutflow later reads, so it has
// to run before it. River cells return at once and keep what their stacks hold. cellClass is a
// reference and is handed on to ComputeWeights.
void surfaceroutingclass::ComputeFlowWeights(int row, int column, int& cellClass, int innerStep,
                                             double slope, double azimuth)
{
    if (cellClass == surfrout::kRiverCell)
        return;
    double* weights = stacks_[kWeights][row][column];
    double* velocity = stacks_[kVelocity][row][column];
    surfrout::Neighbours oldWeights{};
    // The old weights are copied before the stack is overwritten, because the comparison at the
    // end needs both sets.
    surfrout::Neighbours newWeights{};
    for (std::size_t x = 1; x <= 8; ++x)
        oldWeights[x] = weights[x];
    const int code =
        surfrout::ComputeWeights(Window(row, column), method_, grids_[kPlanCurvature][row][column],
                                 cellClass, slope, azimuth, newWeights);
    for (std::size_t x = 1; x <= 8; ++x)
        weights[x] = newWeights[x];
    velocity[0] = code;
    grids_[kVelocity][row][column] = code;
    // Slot 9 keeps the water level: the storage in mm is divided by 1000 to match the elevation,
    // so 5 mm on ground at 120 m gives 120.005.
    velocity[9] = surfaceStorage_[row][column] / 1000 + elevation_[row][column];
    // Slot 0 tells ComputeCellOutflow whether its last fluxes can be used again. The first inner
    // step has no earlier weights to compare with, so it stores 0, which forces a new computation.
    weights[0] = innerStep > 0 ? surfrout::UnchangedWeights(oldWeights, newWeights) : 0;
}

// The cover and stem values depend on the current date and the cell's elevation, so the result
// holds for this step only. Residual cover is looked up for types 1 and 2, the stem diameter for
// type 2 alone; other types keep the defaults.
surfrout::RoughnessParameters surfaceroutingclass::RoughnessOf(int row, int column, int entry) const
{
    surfrout::RoughnessParameters p;
    p.minDepth = minCropDepth_;
    p.errorA = errorA_;
    p.stepsA = stepsA_;
    if (entry <= 0 || !landuseTable_)
        return p; // no land use: type 3 with the default Strickler coefficient
    const LanduseEntry& e = landuseTable_[entry];
    p.type = e.GetSRCultivation();
    p.kST = e.GetSRKST();
    e.GetSRRoughCoeff1(p.coeff1[0], p.coeff1[1], p.coeff1[2]);
    e.GetSRRoughCoeff2(p.coeff2[0], p.coeff2[1], p.coeff2[2]);
    p.cropDistX = e.GetSRCropDistX();
    p.cropDistY = e.GetSRCropDistY();
    p.cWR = e.GetSRCWR();
    const ModelDate& d = current_;
    const auto day = static_cast<int>(d.day);
    const auto month = static_cast<int>(d.month);
    const auto year = static_cast<int>(d.year);
    const double z = elevation_[row][column];
    if (p.type == 1 || p.type == 2)
        p.residualCover = e.GetSRResidCovrg(*log_, day, month, year, layerCount_, z, row, column);
    if (p.type == 2)
        p.stemDiameter = e.GetSRStemDiameter(*log_, day, month, year, layerCount_, z, row, column);
    return p;
}

// Takes the parameters of the land-use entry but lets the caller's type and residual cover replace
// the entry's own. The stem diameter is still looked up by the entry's own type.
double surfaceroutingclass::ComputeRoughness(int row, int column, int entry, int type, double v,
                                             double d, double residualCover, double rootSlope)
{
    surfrout::RoughnessParameters p = RoughnessOf(row, column, entry);
    p.type = type;
    p.residualCover = residualCover;
    return surfrout::Roughness(p, v, d, rootSlope);
}

void surfaceroutingclass::ComputeCellOutflow(int row, int column, int innerStep, int refreshIndex,
                                             int cellClass)
{
    double* weights = stacks_[kWeights][row][column];
    double* velocity = stacks_[kVelocity][row][column];
    double* fluxes = stacks_[kFluxes][row][column];
    // The fluxes of the last computation are kept only if slot 0 of the weights has reached 8, the
    // step is neither the first nor the refresh step, and the method is not 5.
    const bool recompute =
        weights[0] < 8 || innerStep == 0 || innerStep == refreshIndex || method_ == 5;
    if (recompute)
    {
        surfrout::OutflowSettings s;
        s.method = method_;
        s.cellsize = domain_.cellsize;
        s.maxSubStep = maxSubStep_;
        s.minSubStep = minSubStep_;
        s.velocitySteps = stepsVelocity_;
        s.velocityError = errorVelocity_;
        s.concentrationFactor = concentrationFactor_;
        const surfrout::RoughnessParameters p =
            RoughnessOf(row, column, LanduseEntryOf(row, column));
        // Working on copies of slots 1 to 8 keeps the direction code in slot 0 and the level in
        // slot 9 of the velocity stack out of the computation.
        surfrout::Neighbours w{}, v{}, q{};
        for (std::size_t x = 1; x <= 8; ++x)
        {
            w[x] = weights[x];
            v[x] = velocity[x];
        }
        const double sum =
            surfrout::ComputeOutflow(Window(row, column), grids_[kHead][row][column], cellClass, w,
                                     grids_[kCriticalShear][row][column], s, p, v, q);
        for (std::size_t x = 1; x <= 8; ++x)
        {
            velocity[x] = v[x];
            fluxes[x] = q[x];
        }
        // The report only matters after a floating-point signal; asking for it only then keeps
        // the threads from writing the shared flag for every cell.
        if (FloatingPointErrorState() != 0)
        {
#pragma omp critical(surfrout_floating_point_report)
            for (std::size_t x = 1; x <= 8; ++x)
                ReportFloatingPointError(row, column, 99, static_cast<int>(x), w[x], v[x], q[x], 0,
                                         0);
        }
        fluxes[0] = sum;
        grids_[kFluxes][row][column] = sum;
    }
    // A code from 1 to 8 sends the outflow to that one neighbour, so code 3 takes fluxes[3]; any
    // other code takes the sum in slot 0. The choice is also made when the fluxes were not
    // recomputed.
    const int d = static_cast<int>(velocity[0]);
    const double outflow = d > 0 && d <= 8 ? fluxes[d] : fluxes[0];
    fluxes[0] = outflow;
    grids_[kFluxes][row][column] = outflow;
}
