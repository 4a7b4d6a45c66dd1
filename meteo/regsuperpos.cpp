#include "meteo/regsuperpos.h"

#include "core/errors.h"

RegionalSuperposition::RegionalSuperposition(DiagnosticsLog* log, const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::RegionalSuperpositionNotBuilt,
              "the sub-model " + Name() +
                  " (regsuperpos) is switched on, but it is not available in this build");
}
