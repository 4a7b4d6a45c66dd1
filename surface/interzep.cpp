/*
 * Turns a switched-on section into a fatal stop at construction; the test follows the base
 * constructor, which reads the switch IsActive() reports.
 */
#include "surface/interzep.h"

#include "core/errors.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(DiagnosticsLog* log,
                                                     const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::InterceptionNotBuilt,
              "the sub-model " + Name() +
                  " (interzep) is switched on, but it is not available in this build");
}
