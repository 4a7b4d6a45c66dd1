#include "snow/snowmod.h"

#include "core/errors.h"

schneemodellklasse::schneemodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::SnowModelNotBuilt,
              "the sub-model " + Name() +
                  " (snowmod) is switched on, but it is not available in this build");
}
