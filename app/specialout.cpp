#include "app/specialout.h"

#include "core/errors.h"

SpecialOutputClass::SpecialOutputClass(DiagnosticsLog* log, const SubmodelSettings& settings,
                                       int subSteps)
    : teilmodellklasse(log, settings, subSteps, false)
{
    if (IsActive() > 0)
        Fatal(errc::SpecialOutputNotBuilt,
              "the sub-model " + Name() +
                  " (specialout) is switched on, but it is not available in this build");
}
