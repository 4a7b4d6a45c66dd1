// The temperature pre-spin-up: the temperature input alone steps through the period so that the
// soil model can derive its initial soil temperatures.

#include "app/modapuzr.h"
#include "config/defltuzr.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"
#include "meteo/meteoint.h"
#include "soil/frame/unsatzon.h"

#include <iomanip>

// Steps the temperature interpolation alone through its whole input and hands each step's date to
// the soil model, so that start temperatures exist before the real run. The day-end test serves
// only the progress line in the log. After the last record the input is rewound and endFlag_
// cleared, which leaves the application ready to step through the same period again.
bool IsLastStepOfDay(std::int64_t minute, std::int64_t hour, double minToIntEnd)
{
    return (static_cast<double>(minute) + minToIntEnd) / 60.0 + static_cast<double>(hour) == 24.0;
}

void ModellApplication::RunTemperaturePreSpinUp()
{
    if (meteo_.size() < 2 || meteo_[1]->Name() != "temperature")
        Fail(log_, errc::PreSpinUpTemperature,
             "temperature interpolation not found. This is required for pre-SpinUp! (no regions "
             "should be used for pre-SpinUp)");
    meteointerpol& temperature = *meteo_[1];
    // Without settings_ the offset is 0. With an offset of 60, a step stamped 23:00 ends the day,
    // since (0 + 60) / 60 + 23 = 24.
    const double minToIntEnd = settings_ ? settings_->min_to_int_end : 0;
    while (endFlag_ == 0)
    {
        SetControlState(AgreeControlState(ControlState(), *log_, *console_));
        // Data assimilation is neither ended nor flushed here: it has not run yet.
        ActOnControlState(false);
        temperature.GetCurrentDate(date_.minute, date_.hour, date_.day, date_.month, date_.year);
        if (temperature.Method() == 10 || temperature.Method() == 11)
            temperature.CalcStationRegression(0);
        if (IsLastStepOfDay(date_.minute, date_.hour, minToIntEnd))
            *log_ << std::setw(20) << "temperature pre-SpinUp "
                  << calendar::DottedHourText(date_, true) << " " << kEndEntry;
        temperature.RunStep(date_.minute, date_.hour, date_.day, date_.month, date_.year);
        temperature.WriteStepOutput();
        // The temperature step runs first because the soil step belongs to the same date_.
        soil_->PreSpinUpStep(date_);
        temperature.AdvanceRecord();
        if (temperature.IsAtEnd())
            endFlag_ = 1;
    }
    *log_ << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to "
             "be set now."
          << kEndEntry;
    soil_->PreSpinUpFinish();
    endFlag_ = 0;
    // The loop reads the date before it advances, so the first record has to be loaded again after
    // the rewind.
    temperature.RewindInput();
    temperature.AdvanceRecord();
}
