#pragma once
// precicorrclass: correction of measured precipitation for the catch losses of rain gauges
// (wind and temperature dependent factors for rain and snow).
//
// Section "[precipitation_correction]": six values, the first the switch doIt (0 off). This build
// has the class and its interface, not its computation: switched off (or in routing-only mode) its
// operations do nothing; switched on, the constructor fails with a FATAL entry and
// errc::PrecipitationCorrectionNotBuilt. A model object, not a sub-model: no time step.

#include "core/model/modelobject.h"

class precicorrclass : public modelobject
{
  public:
    // Reads doIt from the section (codes 28, 17, 11 of the control file); throws
    // errc::PrecipitationCorrectionNotBuilt when the correction is switched on.
    precicorrclass(DiagnosticsLog* log, const std::string& controlFileName, int routingOnly);
    ~precicorrclass() override;

    int IsActive() const { return doIt_ > 0 ? doIt_ : 0; }
    void SetMaxElevation(double metres) { maxElevation_ = metres; }
    void CorrectStationPrecipitation() {}
    void CorrectPrecipitationGrid() {}
    // Set when the station values cannot be corrected; the driver then corrects the grid.
    bool gridCorrectionOnly = false;

  private:
    int doIt_ = 0;
    double maxElevation_ = 0; // highest elevation of the model domain, m
};
