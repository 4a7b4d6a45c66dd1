/*
 * Lets the sub-model be constructed only while it is switched off.
 */
#include "soil/gwflow.h"

#include "core/errors.h"

gwflowclass::gwflowclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                         IrrigationEntry* /*irrigationTable*/, int subSteps)
    : teilmodellklasse(log, settings, subSteps, true)
{
    // The base constructor runs first, so the switch is already read here.
    if (IsActive() > 0)
        Fatal(errc::GroundwaterFlowNotBuilt,
              "the sub-model " + Name() +
                  " (gwflow) is switched on, but it is not available in this build");
}
