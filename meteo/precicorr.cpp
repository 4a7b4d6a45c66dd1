/*
 * Corrects precipitation in place, either at the stations before interpolation or cell by cell on
 * the finished grid. The constructor reads the control section and, when switched on, looks up the
 * inputs and grids; what it finds decides gridCorrectionOnly, which turns the station path off.
 * Both paths take their factor from precicorr::CorrectionFactor, and the station path can also
 * have regression zone 1 refitted. Values are multiplied where they lie, so running both paths, or
 * one path twice, on the same values would apply the factor twice.
 */
#include "meteo/precicorr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"
#include "meteo/meteoint.h"
#include "tables/value_check.h"

#include <algorithm>
#include <cstdio>

precicorrclass::precicorrclass(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                               const std::vector<meteointerpol*>& inputs)
    : modelobject(log, settings.controlFileName, settings.writeAsciiGrids,
                  settings.writeDoubleGrids, settings.writeNetcdfGrids, settings.inputDirectory,
                  settings.outputDirectory, settings.cellCounts, settings.sendStrips,
                  settings.receiveStrips, settings.spinUp, nullptr)
{
    status = 0;
    SetName("precipitation_correction");
    pool_ = settings.pool;
    domain_ = settings.Domain();
    rowExtents_ = settings.rowExtents;
    inputs_ = inputs;
    try
    {
        ReadSection();
        // Overrides the switch after reading, so the section must be present and valid even in
        // routing-only mode.
        if (settings.routingOnly)
            doIt_ = 0;
        // Skipped when switched off, so an inactive correction does not require the precipitation
        // grid.
        if (doIt_ != 0)
            FindLinks();
    }
    catch (int code)
    {
        status = code;
        throw;
    }
    catch (...)
    {
        status = errc::ConstructionFailed;
        throw errc::ConstructionFailed;
    }
}

precicorrclass::~precicorrclass()
{
    if (controlFile_)
        std::fclose(controlFile_);
}

void precicorrclass::ReadSection()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    FindSection("[" + Name() + "]", true);
    // Each value in its range of the table of value ranges; the catch factor a u + b raises
    // the measured precipitation at every wind speed u >= 0, so neither part may be below 0
    // (checked when switched on).
    const std::string section = "[" + Name() + "]";
    const std::string labels[6] = {
        "do_it fuer ",         "Grenztemperatur fuer ",  "Konstante Regen fuer ",
        "Anstieg Regen fuer ", "Konstante Schnee fuer ", "Anstieg Schnee fuer "};
    double* const values[5] = {&k_.thresholdTemperature, &k_.rainConstant, &k_.rainSlope,
                               &k_.snowConstant, &k_.snowSlope};
    ReadControlValue(controlFile_, "%d", &doIt_, labels[0] + Name(), lineBuffer_);
    CheckControlValue(log_, controlFileName_, controlFile_, section, "line 1", doIt_);
    for (int k = 0; k < 5; ++k)
    {
        ReadControlValue(controlFile_, "%lf", values[k], labels[k + 1] + Name(), lineBuffer_);
        if (k == 0 || doIt_ != 0)
            CheckControlValue(log_, controlFileName_, controlFile_, section,
                              "line " + std::to_string(k + 2), *values[k]);
    }
    const int closed = std::fclose(controlFile_);
    // Cleared before the result is tested: after fclose the stream may not be used again, even if
    // closing failed, and the destructor closes whatever is not null.
    controlFile_ = nullptr;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing" + controlFileName_);
}

meteointerpol* precicorrclass::FindInput(const std::string& name) const
{
    for (std::size_t i = 1; i < inputs_.size(); ++i)
        if (inputs_[i] && inputs_[i]->Name() == name)
            return inputs_[i];
    return nullptr;
}

Grid precicorrclass::FindPoolGrid(const std::string& name)
{
    const int i = FindGrid(name, false);
    return i > 0 ? (*pool_)[i].grid : nullptr;
}

void precicorrclass::FindLinks()
{
    precipitation_ = FindInput("precipitation");
    if (!precipitation_)
    {
        // Without a precipitation input there are no station values to change, so only the grid
        // path is left. It still needs a nodata value, which stays at its default if there is no
        // last input.
        gridCorrectionOnly = true;
        // The last input's nodata value decides which grid values are valid.
        if (inputs_.size() > 1 && inputs_.back())
            precipitationNodata_ = inputs_.back()->StationNodata();
    }
    else
        precipitationNodata_ = precipitation_->StationNodata();
    // Looked up even when the stations can be corrected, since the driver may choose the grid path
    // in any step.
    precipitationGrid_ = (*pool_)[RequireGrid("precipitation")].grid;

    temperature_ = FindInput("temperature");
    temperatureGrid_ = FindPoolGrid("temperature");
    // A temperature that exists only as a grid cannot be asked for a value at a station point, so
    // the grid path has to do the work. The same holds for wind below.
    if (!temperature_ && temperatureGrid_)
        gridCorrectionOnly = true;
    noTemperature_ = !temperature_ && !temperatureGrid_;

    wind_ = FindInput("wind_speed");
    windGrid_ = FindPoolGrid("wind_speed");
    if (!wind_ && windGrid_)
        gridCorrectionOnly = true;
    noWind_ = !wind_ && !windGrid_;

    if ((wind_ && wind_->Method() == 9) || (temperature_ && temperature_->Method() == 9))
        gridCorrectionOnly = true;
    // Past this point precipitation_ is not null, because a missing input has already set the
    // flag.
    if (gridCorrectionOnly)
        return;
    const int method = precipitation_->Method();
    if (method == 9)
        gridCorrectionOnly = true;
    else if (method == 2 || method == 10)
        stationCount_ = 1;
    else
        stationCount_ = precipitation_->Station(0).StationCount();
}

double precicorrclass::TemperatureAt(double* w, double x, double y, double z) const
{
    // One degree above the threshold always selects the rain coefficients: T0 = 0.5 gives 1.5.
    // Past this test temperature_ must not be null; FindLinks ensures that by setting
    // gridCorrectionOnly when only the grid exists.
    if (noTemperature_)
        return k_.thresholdTemperature + 1;
    const double t = temperature_->ValueAtPoint(w, x, y, z);
    return t < -temperature_->StationNodata() ? k_.thresholdTemperature + 1 : t;
}

double precicorrclass::WindAt(double* w, double x, double y, double z) const
{
    // With zero wind the slope term vanishes and the factor is just the rain or snow constant.
    if (noWind_)
        return 0;
    const double u = wind_->ValueAtPoint(w, x, y, z);
    return u < -wind_->StationNodata() ? 0 : u;
}

void precicorrclass::CorrectStationPrecipitation()
{
    if (doIt_ == 0 || gridCorrectionOnly)
        return;
    // One work array serves the temperature and wind queries, so it is sized for the largest
    // station table involved, plus one because stations count from 1.
    int largest = precipitation_->Station(0).StationCount();
    for (const meteointerpol* in : {temperature_, wind_})
        if (in && in->IsStationMethod())
            largest = std::max(largest, in->Station(0).StationCount());
    std::vector<double> w(static_cast<std::size_t>(std::max(largest, stationCount_)) + 1, 0.0);
    const int method = precipitation_->Method();
    if (method != 2 && method != 10)
        CorrectStations(w.data());
    // Methods 3 and 11 pass through both steps, 2 and 10 only through this one, and other methods
    // only through the station correction.
    if (method == 2 || method == 3 || method == 10 || method == 11)
        RefitRegression(w.data());
}

void precicorrclass::CorrectStations(double* w)
{
    StationTable& table = precipitation_->Station(0);
    std::vector<double>& p = table.Values();
    // Guards against a table that now holds fewer stations than when FindLinks counted them.
    const int n = std::min(stationCount_, table.StationCount());
    for (int i = 1; i <= n; ++i)
    {
        const std::size_t k = static_cast<std::size_t>(i);
        if (p[k] < -precipitationNodata_)
            continue; // a missing value stays missing
        const double x = table.X()[k], y = table.Y()[k], z = table.Altitude()[k];
        const double t = TemperatureAt(w, x, y, z);
        const double u = WindAt(w, x, y, z);
        // With rain constant 1.1, rain slope 0.02 and wind 5 m/s the factor is 0.02 * 5 + 1.1 =
        // 1.2, so 10 mm becomes 12 mm.
        p[k] *= precicorr::CorrectionFactor(k_, t, u, noTemperature_);
    }
    // Equal raw values corrected by different factors are no longer equal.
    table.RefreshUniformRecord();
}

void precicorrclass::RefitRegression(double* w)
{
    precicorr::RegressionSections g;
    precipitation_->GetRegressionParameters(1, g.lower, g.upper, g.s, g.r);
    if (g.s[1] < -precipitationNodata_)
        return; // no valid regression: zone 1 stays as it is
    // A regression value belongs to an elevation and not to a place, so temperature and wind are
    // queried with nodata for x and y.
    const double none = domain_.nodata;
    precicorr::RefitRegression(g, maxElevation_,
                               [&](double z, double p)
                               {
                                   const double t = TemperatureAt(w, none, none, z);
                                   const double u = WindAt(w, none, none, z);
                                   return precicorr::CorrectionFactor(k_, t, u, noTemperature_) * p;
                               });
    // The lower break is not handed back because the refit leaves it unchanged, while the upper
    // one may have moved.
    precipitation_->SetRegressionParameters(1, g.s, g.r, g.upper);
}

void precicorrclass::CorrectPrecipitationGrid()
{
    if (doIt_ == 0)
        return;
    // Looked up on first use and, while it is absent, again on each call. Without this grid every
    // valid cell in the row extents is corrected.
    if (!mpiRegions_)
        mpiRegions_ = FindPoolGrid("MPIRegions");
    const double valid = -precipitationNodata_;
    const double me = processNumber_;
    // Each call writes only to cells of its own row and otherwise reads shared data, so the rows
    // need no locking.
    ForEachRow(
        domain_.firstRow, domain_.lastRow,
        [&](int r)
        {
            const RowExtent& e = rowExtents_[r];
            for (int c = std::max(e.first, 1); c <= e.last; ++c)
            {
                if ((mpiRegions_ && mpiRegions_[r][c] != me) || precipitationGrid_[r][c] < valid)
                    continue;
                const double t = temperatureGrid_ ? temperatureGrid_[r][c] : 0;
                const double u = windGrid_ ? windGrid_[r][c] : 0;
                precipitationGrid_[r][c] *= precicorr::CorrectionFactor(k_, t, u, noTemperature_);
            }
        });
}

void precicorrclass::DeleteModule()
{
    inputs_.clear();
    modelobject::DeleteModule();
}
