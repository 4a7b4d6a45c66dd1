/*
 * Answers for the routing sub-model in a build without its channel computation: construction goes
 * through only while the sub-model is switched off, and otherwise ends in Fatal.
 */
#include "routing/abfluss.h"

#include "core/errors.h"

abflussmodellklasse::abflussmodellklasse(DiagnosticsLog* log, const SubmodelSettings& settings,
                                         const ModelDate& /*start*/, int /*tracerCount*/,
                                         TracerEntry* /*tracerTable*/, int /*readMode*/)
    : teilmodellklasse(log, settings, 1, true)
{
    if (IsActive() > 0)
        Fatal(errc::ChannelRoutingNotBuilt,
              "the sub-model " + Name() +
                  " (abfluss) is switched on, but it is not available in this build");
}
