/*
 * Lets a run proceed only with the soil model switched off: once the base class is set up, the
 * constructor ends an active one with a fatal error.
 */
#include "soil/unsatzon.h"

#include "core/errors.h"

unsatzonmodellklasse::unsatzonmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings,
                                           IrrigationEntry* /*irrigationTable*/,
                                           const void* /*riverLinks*/, int subSteps)
    : teilmodellklasse(log, settings, subSteps, true)
{
    // Tested in the body because the base class must be constructed first; a switch of 0 or below
    // passes and construction completes.
    if (IsActive() > 0)
        Fatal(errc::SoilModelNotBuilt,
              "the sub-model " + Name() +
                  " (unsatzon) is switched on, but it is not available in this build");
}
