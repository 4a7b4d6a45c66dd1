#pragma once
// precicorrclass: correction of measured precipitation for the catch losses of rain gauges,
// P' = (a u + b) P with the wind speed u (m/s) and (a, b) for rain when the air temperature is
// above the threshold T0, for snow otherwise.
//
// Section "[precipitation_correction]": six values (doIt, T0 in degrees Celsius, rain constant
// b_r, rain slope a_r, snow constant b_s, snow slope a_s). doIt 0 (and routing-only mode) makes
// every operation do nothing. A model object, not a sub-model: no time step, no outputs.
//
// The correction works in one of two places, chosen by the driver each step:
// - CorrectStationPrecipitation: on the current station values of the input "precipitation"
//   before it interpolates (temperature and wind taken from the inputs "temperature" and
//   "wind_speed" at each station), with a refit of regression zone 1 for the regression
//   methods 2, 3, 10 and 11;
// - CorrectPrecipitationGrid: on the grid "precipitation" after every input and the regional
//   superposition (grids "temperature" and "wind_speed"), when the superposition is active or
//   the station correction is not possible (gridCorrectionOnly).
// Grids read: "precipitation" (mm per step, required, changed in place), "temperature" (degrees
// Celsius) and "wind_speed" (m/s) when present, "MPIRegions". The meteorological inputs are
// borrowed from the driver, which owns them.

#include "core/model/modelobject.h"
#include "meteo/precicorr_physics.h"
#include "submodel/teilmod.h" // SubmodelSettings

#include <string>
#include <vector>

class meteointerpol;

class precicorrclass : public modelobject
{
  public:
    // settings: the driver's common block (its section name is not used); inputs: the
    // meteorological inputs 1..n (entry 0 unused). status is 0, or the code that is also thrown
    // (103 for a failure that is no integer code). Codes: 28, 11 and 17 of the control file, 33
    // without a grid "precipitation".
    precicorrclass(int& status, DiagnosticsLog* log, const SubmodelSettings& settings,
                   const std::vector<meteointerpol*>& inputs);
    ~precicorrclass() override;

    int IsActive() const { return doIt_ > 0 ? doIt_ : 0; }
    // Corrects the current station values of the precipitation input and refits its
    // regression zone 1 (calling thread; before the inputs interpolate). Collective: the
    // temperature and wind at a station may come from the process that owns its cell.
    virtual void CorrectStationPrecipitation();
    // Corrects the own cells of the grid "precipitation" (threads over rows).
    virtual void CorrectPrecipitationGrid();
    // The highest elevation of the model domain, m (the top of the refit's section 3).
    virtual void SetMaxElevation(double metres) { maxElevation_ = metres; }
    void DeleteModule() override;

    // Set when the station values cannot be corrected; the driver then corrects the grid.
    bool gridCorrectionOnly = false;

    const precicorr::Coefficients& Coefficients() const { return k_; }
    bool NoTemperature() const { return noTemperature_; }
    bool NoWind() const { return noWind_; }

  private:
    void ReadSection();
    void FindLinks();
    // The input named name (exact), or nullptr.
    meteointerpol* FindInput(const std::string& name) const;
    // The pool grid named name, or nullptr.
    Grid FindPoolGrid(const std::string& name);
    // Temperature and wind at a point (x, y may be the model's nodata value), replaced by rain
    // and calm where missing.
    double TemperatureAt(double* w, double x, double y, double z) const;
    double WindAt(double* w, double x, double y, double z) const;
    void CorrectStations(double* w);
    void RefitRegression(double* w);

    int doIt_ = 1;
    precicorr::Coefficients k_;
    double maxElevation_ = 0;            // highest elevation of the model domain, m
    std::vector<meteointerpol*> inputs_; // borrowed, 1..n
    meteointerpol* precipitation_ = nullptr;
    meteointerpol* temperature_ = nullptr;
    meteointerpol* wind_ = nullptr;
    double precipitationNodata_ = 9999; // stationNodata of the precipitation input
    Grid precipitationGrid_ = nullptr;  // borrowed from the pool
    Grid temperatureGrid_ = nullptr;
    Grid windGrid_ = nullptr;
    Grid mpiRegions_ = nullptr;
    bool noTemperature_ = false;
    bool noWind_ = false;
    int stationCount_ = 0;
};
