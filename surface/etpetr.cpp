/*
 * Constructs the evapotranspiration sub-model in a build that lacks its computation: the base
 * class reads the settings, and a switched-on sub-model ends in Fatal.
 */
#include "surface/etpetr.h"

#include "core/errors.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog* log,
                                                   const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::EvapotranspirationNotBuilt,
              "the sub-model " + Name() +
                  " (etpetr) is switched on, but it is not available in this build");
}
