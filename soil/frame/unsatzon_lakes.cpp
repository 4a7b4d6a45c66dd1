// Lakes as ponds: at the end of the soil model's construction, lake cells ("lake_codes" 0 or
// above) get saturated soil and groundwater at the surface; with the second method the terrain
// of every lake cell is lowered by its largest pond depth as well. In the column step a lake
// keeps the water out of the macropores and its cells take no river exchange, and every cell
// sums the water its column gives the ponding water over the time step into "q_downext", the
// groundwater term of the lake's balance in the channel routing.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/frame/unsatzon.h"
#include "tables/soil.h"
#include "tables/value_ranges.h"

#include <algorithm>

namespace
{
constexpr const char* kRule = "\n\n=======================================\n";
} // namespace

void unsatzonmodellklasse::InitLakes(const std::string& section)
{
    if (FindGrid("lake_codes", false) <= 0)
    {
        if (log_)
            *log_ << "INFO: no LAKE-grid was found in " << Name() << "\n"
                  << "Lake modelling is switched off for " << Name() << "." << kEndEntry;
        return;
    }
    if (controlFile_)
        CloseControl();
    ReopenControl();
    // The control file is closed on every way out.
    struct Close
    {
        std::FILE*& file;
        ~Close()
        {
            if (file)
                std::fclose(file);
            file = nullptr;
        }
    } close{controlFile_};
    FindSection(section, true);
    Value("%d", &lakeModelActive_, "flow control parameter for ");
    // A switch below 0 would count as on here and as off in the routing.
    CheckValue(log_, section + ", line 1", ValueRangeOf("[lake_model]", "line 1"),
               lakeModelActive_);
    if (spinUp_)
        lakeModelActive_ = 0;
    if (lakeModelActive_ == 0)
        return;
    if (settings_.pond == 0)
    {
        if (log_)
            *log_ << "ERROR:" << kRule << "!!!! ERROR !!!! \n\n"
                  << "Error in initialization method for " << section << ".\n"
                  << "pond_use must be set in " << Name() << "\n"
                  << "for using the " << section << kRule << kEndEntry;
        throw errc::SoilLakeSetUp;
    }
    Value("%d", &lakeInitMethod_, "initialization method for ");
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_ +
                                          "after reading initialization method for " + section);
    lakeCodes_ = (*pool_)[RequireGrid("lake_codes")].grid;
    const ValueRange& method = ValueRangeOf("[lake_model]", "line 2");
    if (!method.range.Holds(lakeInitMethod_))
        Fatal(errc::SoilLakeSetUp,
              std::string(kRule) + "!!!! ERROR !!!! \n\n " + "Error in initialization method for " +
                  section + ".\n" + section + ", line 2: " + method.range.name + " = " +
                  std::to_string(lakeInitMethod_) + " is outside its range " + method.range.Text() +
                  ".\n" +
                  "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n" +
                  "In either case, theta_soil will be set to saturation,\n" +
                  "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n" +
                  "will be set to 0." + kRule);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            if (IsOwnCell(r, c) && lakeCodes_[r][c] >= 0 && lakeCodes_[r][c] != domain_.nodata)
                LakeCell(r, c, lakeInitMethod_);
    if (lakeInitMethod_ == 2)
        MPIGatherGrid(*this, 2);
}

// One lake cell: saturated and with its groundwater at the surface when it is acted on (a cold
// start, or a stored pond above the method's threshold read with the groundwater distance
// alone); with method 2 its terrain lowered and made flat and undrained. A run that continues
// from the whole soil state (read modes 1 and 3) keeps the lake cells' stored water contents and
// groundwater: they are where the earlier run left them, and saturating them again would not
// continue that run. The terrain changes are the same for every lake cell at every start, as
// they were in the run that wrote the state.
void unsatzonmodellklasse::LakeCell(int r, int c, int method)
{
    const bool stateRead = readMode_ >= 1 && readMode_ <= 3;
    const bool wholeState = readMode_ == 1 || readMode_ == 3;
    const Grid pond = GridOf(SoilGrid::PondingStorage).grid;
    const double threshold = method == 1 ? 1.0 : 0.3;
    const bool acted = !stateRead || (pond && pond[r][c] > threshold);
    if (acted && !wholeState)
    {
        GridOf(SoilGrid::GroundwaterDistance).grid[r][c] = 0;
        GridOf(SoilGrid::GroundwaterLevel).grid[r][c] = 1;
        const SoilEntry& soil = SoilOf(r, c);
        const Stack theta = GridOf(SoilGrid::Theta).stack;
        for (int k = 1; k <= layers_ - 1; ++k)
            theta[r][c][k] = soil.theta_sat[static_cast<std::size_t>(k)];
    }
    if (method != 2)
        return;
    if (inputs_.drainageDepth && GridOf(SoilGrid::DrainageLevel).grid)
        GridOf(SoilGrid::DrainageLevel).grid[r][c] = -1;
    if (inputs_.slopeAngle)
        inputs_.slopeAngle[r][c] = 0;
    if (GridOf(SoilGrid::IrrigationAmounts).grid)
        GridOf(SoilGrid::IrrigationAmounts).grid[r][c] = 0;
    if (inputs_.maxPonding)
        (*pool_)[2].grid[r][c] -= inputs_.maxPonding[r][c] / 1000.0;
}

bool unsatzonmodellklasse::IsLakeCell(int r, int c) const
{
    return lakeCodes_ && lakeCodes_[r][c] != domain_.nodata;
}

void unsatzonmodellklasse::SetRoutedLakeCodes(const std::vector<int>& codes)
{
    routedLake_.clear();
    for (int code : codes)
    {
        if (code < 0)
            continue;
        if (static_cast<std::size_t>(code) >= routedLake_.size())
            routedLake_.resize(static_cast<std::size_t>(code) + 1, 0);
        routedLake_[static_cast<std::size_t>(code)] = 1;
    }
}

bool unsatzonmodellklasse::IsRoutedLakeCell(int r, int c) const
{
    if (routedLake_.empty() || !IsLakeCell(r, c))
        return false;
    const double code = lakeCodes_[r][c];
    return code >= 0 && code < static_cast<double>(routedLake_.size()) &&
           routedLake_[static_cast<std::size_t>(code)] != 0;
}

// The first value of the lake section: 1 closes the macropores of a lake cell holding at least
// 1 mm of offered water, 2 and above those of every cell.
bool unsatzonmodellklasse::LakeClosesMacropores(int r, int c, double pond) const
{
    if (lakeModelActive_ >= 2)
        return true;
    return lakeModelActive_ == 1 && IsLakeCell(r, c) && pond >= 1.0;
}

// The rows of the band: the lake cells of the other bands that the first process holds take
// their owners' values with the lakes' gather before the lakes read them.
void unsatzonmodellklasse::ClearSurfaceExchange()
{
    const SoilGridEntry& ext = GridOf(SoilGrid::QDownExt);
    if (!ext.grid)
        return;
    for (int r = std::max(ext.firstRow, 1); r <= ext.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            ext.grid[r][c] = 0;
}

// "q_downext": the step's mean rate (m/s, upward positive) at which the column gave water to the
// surface store, summed over the sub-steps of the time step; a lake counts it as its exchange
// with the groundwater. On a ponding lake cell the water of the surface storage grid (the
// surface routing's water left on the cell, or the silting-up model's) joins the pond as well
// (OfferSurfaceWater): it is counted here too, so that the lake books all the water its cells
// received besides their water input.
void unsatzonmodellklasse::AddSurfaceExchange(int r, int c, double exchangeMm)
{
    if (inputs_.siltingUp && IsLakeCell(r, c) && inputs_.maxPonding && inputs_.maxPonding[r][c] > 0)
        exchangeMm += inputs_.siltingUp[r][c];
    // The partner row (the row above the band, mapped onto the row 0 that the partner exchange
    // gives every grid travelling with a cell) holds the river-link cells computed for their
    // owners.
    const SoilGridEntry& ext = GridOf(SoilGrid::QDownExt);
    if (ext.grid && (r == partnerRow_ || (r >= ext.firstRow && r <= ext.lastRow)))
        ext.grid[r][c] += exchangeMm / (TimeStepMinutes() * 60000.0);
}
