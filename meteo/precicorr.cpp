#include "meteo/precicorr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <cstdio>

precicorrclass::precicorrclass(DiagnosticsLog* log, const std::string& controlFileName,
                               int routingOnly)
    : modelobject(log, controlFileName, GridWriteOptions{}, "", "", nullptr, nullptr, nullptr)
{
    SetName("precipitation_correction");
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    FindSection("[" + Name() + "]", true);
    ReadControlValue(controlFile_, "%d", &doIt_, "do_it fuer " + Name(), lineBuffer_);
    const int closed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (closed != 0)
        Fatal(errc::ControlFileClose, "error closing" + controlFileName_);
    if (routingOnly)
        doIt_ = 0;
    if (doIt_ > 0)
        Fatal(errc::PrecipitationCorrectionNotBuilt,
              "the precipitation correction (precicorr) is switched on, but it is not available "
              "in this build");
}

precicorrclass::~precicorrclass()
{
    if (controlFile_)
        std::fclose(controlFile_);
}
