// expokorrklasse: construction, section, grids, links and release. The step is in
// expokorr_step.cpp.

#include "surface/radiation/expokorr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "tables/value_check.h"

#include <cstdio>

// Sets the sub-model up and releases it again. Construct binds the grids, reads the section when
// the sub-model is switched on, looks up inputs in the pool and registers the outputs there. That
// order matters, because the method, names, write codes and temperature found earlier decide which
// outputs exist and over which rows. Output grids are owned here, input grids are only borrowed
// from the pool. The destructor, DeleteModule and a failed construction all release through
// FreeGrids, which passes over grids that are null.
expokorrklasse::expokorrklasse(DiagnosticsLog* log, const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    try
    {
        Construct(settings);
    }
    catch (int)
    {
        // C++ does not run this class's destructor when its constructor throws, so the grids
        // registered so far have to be released here. The int then travels on unchanged.
        FreeGrids();
        throw;
    }
    catch (...)
    {
        // Exceptions of another type, such as std::bad_alloc, are reported as ConstructionFailed,
        // after the same release.
        FreeGrids();
        Fatal(errc::ConstructionFailed, "set-up of " + Name() + " failed");
    }
}

expokorrklasse::~expokorrklasse()
{
    FreeGrids();
}

void expokorrklasse::Construct(const SubmodelSettings& settings)
{
    if (!pool_ || !settings.zoneRank)
        return; // no zone tables: off without reading
    BindPartitionGrids();
    spinUp_ = settings.spinUp;
    if (SwitchedOnOutsideRoutingOnly())
    {
        if (log_)
            *log_ << "file expokorr, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
        ReadSection();
        // The first process traces every shadow. With other processes to serve it traces into
        // one byte per cell and holds "Shadow" over its band only, as they do.
        const bool shades = ProcessNumber() == 0 && (method_ == 1 || method_ == 2);
        shadowInBytes_ = shades && ownerGrid_ && ProcessCount() > 1;
        shadowWhole_ = shades && !shadowInBytes_;
        // With 500 rows, a lone process 0 using method 1 holds rows 1 to 500; under method 3 it
        // holds firstRow to lastRow. RegisterOutputs allocates "Shadow" over this range.
        shadowFirst_ = shadowWhole_ ? 1 : domain_.firstRow;
        shadowLast_ = shadowWhole_ ? domain_.nrows : domain_.lastRow;
        // The stream is unusable after fclose even when closing fails, so the member is cleared
        // first and cannot be closed a second time.
        std::FILE* file = controlFile_;
        controlFile_ = nullptr;
        if (std::fclose(file) != 0)
            Fatal(errc::ControlFileClose, "error closing control file " + controlFileName_);
        elevation_ = (*pool_)[RequireGrid("[elevation_model]")].grid;
        aspect_ = (*pool_)[RequireGrid("slope_aspect")].grid;
        slope_ = (*pool_)[RequireGrid("slope_angle")].grid;
        // Reads slope_, so it has to follow the lookup above.
        TakeSlopeTilts();
        if (spinUp_)
        {
            hruGrid_ = (*pool_)[RequireGrid("HydrologicResponseUnits")].grid;
            masterGrid_ = (*pool_)[RequireGrid("MasterHydrologicResponseUnits")].grid;
        }
        // Sunshine duration is optional: a position of 0 or below means not found and leaves the
        // pointer null.
        const int sunshine = FindGrid("sunshine_duration", false);
        sunshine_ = sunshine > 0 ? (*pool_)[sunshine].grid : nullptr;
    }
    if (spinUp_ && !masterGrid_)
    {
        // Switched off, the night temperature is still copied to the master cells only.
        const int hru = FindGrid("HydrologicResponseUnits", false);
        const int master = FindGrid("MasterHydrologicResponseUnits", false);
        hruGrid_ = hru > 0 ? (*pool_)[hru].grid : nullptr;
        masterGrid_ = master > 0 ? (*pool_)[master].grid : nullptr;
    }
    // Has to precede RegisterOutputs, which creates the two temperature outputs only if
    // temperature_ is set.
    FindInputs(settings);
    RegisterOutputs();
    counter_ = interval_; // the first call computes
}

void expokorrklasse::ReadSection()
{
    std::string& line = lineBuffer_;
    const std::string& s = name_;
    const std::string section = "[" + s + "]";
    auto check = [&](const char* where, double v)
    { CheckControlValue(log_, controlFileName_, controlFile_, section, where, v); };
    ReadControlValue(controlFile_, "%d", &method_, "methode of correction for " + s, line);
    check("line 3", method_);
    ReadControlValue(controlFile_, "%s", &temperatureName_, "name of the TKORR-Grid for" + s, line);
    ReadControlValue(controlFile_, "%d", &temperatureWriteCode_, "Writegrid EXKORR for " + s, line);
    check("line 5", temperatureWriteCode_);
    // T + H s ln(f): the temperature of a sunlit slope (f above 1) rises, of a shaded one falls;
    // H below 0 would turn this round.
    ReadControlValue(controlFile_, "%lf", &scaleH_, "scaling factor for Tkorr for " + s, line);
    check("line 6", scaleH_);
    ReadControlValue(controlFile_, "%s", &correctionName_, "name of the EXKORR-Grids for" + s,
                     line);
    ReadControlValue(controlFile_, "%d", &correctionWriteCode_, "Writegrid EXKORR for " + s, line);
    check("line 8", correctionWriteCode_);
    ReadControlValue(controlFile_, "%s", &shadowName_, "name of the SHAPE-Grid for" + s, line);
    ReadControlValue(controlFile_, "%d", &shadowWriteCode_, "Writegrid SHAPE for " + s, line);
    check("line 10", shadowWriteCode_);
    ReadControlValue(controlFile_, "%d", &interval_, "number if timesteps for " + s, line);
    check("line 11", interval_);
    ReadControlValue(controlFile_, "%d", &splits_, "number of splittings for " + s, line);
    // S = 0 would run no sub-interval and a negative S never reaches the end of the window
    // (the code of this check is older than the table).
    CheckValueWithCode(log_, errc::ControlFileEntry,
                       ControlValuePlace(controlFileName_, controlFile_, section),
                       ValueRangeOf(section, "line 12"), splits_);
}

void expokorrklasse::FindInputs(const SubmodelSettings&)
{
    // The identifiers must match exactly: "temperature" first, else "temperature_14".
    int entry = FindGrid("temperature", false);
    if (entry <= 0)
        entry = FindGrid("temperature_14", false);
    // Null is allowed here; the correction factor is still registered, but no temperature output
    // is.
    temperature_ = entry > 0 ? (*pool_)[entry].grid : nullptr;
}

int expokorrklasse::RegisterOwned(Grid& grid, const std::string& fileName,
                                  const std::string& identifier, int writeCode, int first, int last)
{
    const int entry = pool_->FirstFreeEntry();
    if (entry == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no free grid left" + std::to_string(GridPool::kFullPosition));
    OwnedGrid holder(*this);
    Grid g = holder.Allocate(first, last, domain_.ncols, domain_.nrows);
    // Pool position 1 supplies the zone grid that decides which cells lie inside.
    const Grid zone = (*pool_)[1].grid;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            g[r][c] = zone[r][c] == domain_.nodata ? domain_.nodata : 0.0;
    RegisterGrid(entry, fileName, g, nullptr, 1, identifier, writeCode, first, last);
    // The caller's pointer is set only once registration has succeeded, so FreeGrids cannot
    // release an entry that was never registered.
    grid = holder.Release();
    return entry;
}

void expokorrklasse::RegisterOutputs()
{
    const int first = domain_.firstRow;
    const int last = domain_.lastRow;
    if (flowControl_ > 0)
    {
        correctionEntry_ = RegisterOwned(correction_, correctionName_, "radiation_correction",
                                         correctionWriteCode_, first, last);
        shadowEntry_ = RegisterOwned(shadow_, shadowName_, "Shadow", shadowWriteCode_, shadowFirst_,
                                     shadowLast_);
        // The new grid does not count as cleared yet, so the first reset is not skipped.
        shadowClear_ = false;
        ieffEntry_ = RegisterOwned(ieff_, "Ieff_max", "Ieff_max", 0, first, last);
        if ((method_ == 2 || method_ == 4) && temperature_)
            correctedTemperatureEntry_ =
                RegisterOwned(correctedTemperature_, temperatureName_, "corr_temperature",
                              temperatureWriteCode_, first, last);
    }
    // Independent of the flow control. A daily step of 1440 minutes gets this grid, one of exactly
    // 720 does not.
    if (timeStep_ > 720 && temperature_)
        temperatureNightEntry_ = RegisterOwned(temperatureNight_, "$$temperature_night$$",
                                               "temperature_night", 0, first, last);
}

Grid expokorrklasse::GetRadiationCorrection()
{
    // A flow control of 2 still allocates the grid, yet callers get null.
    return flowControl_ == 1 ? correction_ : nullptr;
}

void expokorrklasse::FreeOwned(Grid& grid, int entry)
{
    // A grid never allocated still has entry 0, which must not be released.
    if (!grid)
        return;
    FreeMatrix(grid, 0, 0, 0);
    grid = nullptr;
    ReleaseGrid(entry);
}

void expokorrklasse::FreeGrids()
{
    // Withdrawn first, because a shading trace offered as idle work uses this object's members.
    WithdrawShading();
    FreeOwned(temperatureNight_, temperatureNightEntry_);
    FreeOwned(correctedTemperature_, correctedTemperatureEntry_);
    FreeOwned(shadow_, shadowEntry_);
    FreeOwned(correction_, correctionEntry_);
    FreeOwned(ieff_, ieffEntry_);
}

void expokorrklasse::DeleteModule()
{
    // Leaves the owned pointers null, so the destructor's later call frees nothing twice.
    FreeGrids();
    modelobject::DeleteModule();
}
