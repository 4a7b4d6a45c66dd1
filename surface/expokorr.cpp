/*
 * Turns an active switch into a fatal error during construction, after the base class has taken in
 * the settings.
 */
#include "surface/expokorr.h"

#include "core/errors.h"

expokorrklasse::expokorrklasse(DiagnosticsLog* log, const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::RadiationCorrectionNotBuilt,
              "the sub-model " + Name() +
                  " (expokorr) is switched on, but it is not available in this build");
}
