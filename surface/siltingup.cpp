/*
 * Lets the base class take the settings first, then stops construction with a fatal error if the
 * switch is on.
 */
#include "surface/siltingup.h"

#include "core/errors.h"

siltingupclass::siltingupclass(DiagnosticsLog* log, const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::SiltingUpNotBuilt,
              "the sub-model " + Name() +
                  " (siltingup) is switched on, but it is not available in this build");
}
