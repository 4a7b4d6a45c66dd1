/*
 * Leaves the irrigation table unnamed and untouched: the switch read by the base constructor alone
 * decides between an inert object and a fatal stop.
 */
#include "surface/irrigate.h"

#include "core/errors.h"

irrigationclass::irrigationclass(DiagnosticsLog* log, const SubmodelSettings& settings,
                                 IrrigationEntry* /*irrigationTable*/)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::IrrigationNotBuilt,
              "the sub-model " + Name() +
                  " (irrigate) is switched on, but it is not available in this build");
}
