/*
 * Sets up the base class from the settings, then raises a fatal error if the sub-model is active.
 */
#include "routing/surfrout.h"

#include "core/errors.h"

surfaceroutingclass::surfaceroutingclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                                         int subSteps)
    : teilmodellklasse(log, settings, subSteps, true)
{
    if (IsActive() > 0)
        Fatal(errc::SurfaceRoutingNotBuilt,
              "the sub-model " + Name() +
                  " (surfrout) is switched on, but it is not available in this build");
}
