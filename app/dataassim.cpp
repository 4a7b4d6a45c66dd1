#include "app/dataassim.h"

#include "core/errors.h"

data_assimilation::data_assimilation(DiagnosticsLog* log, const SubmodelSettings& settings,
                                     const ModelDate& /*start*/,
                                     std::vector<SP_class*>* /*reservoirs*/,
                                     const std::int64_t* /*lakeCells*/, int subSteps)
    : teilmodellklasse(log, settings, subSteps, false)
{
    if (IsActive() > 0)
        Fatal(errc::DataAssimilationNotBuilt,
              "the sub-model " + Name() +
                  " (dataassim) is switched on, but it is not available in this build");
}
