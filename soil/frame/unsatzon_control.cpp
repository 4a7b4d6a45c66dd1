// The soil model's control sections: "[unsatzon_model]" after the switch and time step, then
// "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]".

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "tables/parameter_range.h"

#include <cmath>

namespace
{
// Description texts of the statistics files, in the order of the section.
constexpr const char* kStatisticTexts[SoilModelSettings::kStatistics] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ",
    "name of the GWNstatfiles in ",    "name of the SB_1_statfiles in ",
    "name of the SB_2_statfiles in ",  "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",
    "name of the QDstatfiles in ",     "name of the QIstatfiles in ",
    "name of the QBstatfiles in ",     "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",
    "name of the MACROstatfiles in ",  "name of the INFILTstatfiles in "};

// Description texts of the grid and stack outputs: name, then WriteCode.
constexpr const char* kGridTexts[SoilModelSettings::kGridOutputs][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

constexpr const char* kPointFileTexts[SoilModelSettings::kPointFiles] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in "};

// The heat-transfer constants in the order of the section, with their names and ranges: heat
// capacities, densities, conductivities and the latent heat > 0; the least conductivity of frozen
// soil, the n-factors and the freezing-curve factor >= 0; the unfrozen share counted as frozen a
// share in [0, 1]; the shortest heat step > 0 s (the longest is checked against the shortest);
// the lower-boundary temperature and its lapse rate any number.
struct HeatConstant
{
    double HeatTransferConstants::*value;
    ParameterRange range; // its name is the key
};
constexpr double kAny = kNoUpperBound;
const HeatConstant kHeatConstants[] = {
    {&HeatTransferConstants::dTModLowBoundBase, {"dTModLowBoundBase", -kAny, false, kAny, false}},
    {&HeatTransferConstants::dTModLapseRate, {"dTModLapseRate", -kAny, false, kAny, false}},
    {&HeatTransferConstants::dTModCDrySoil, {"dTModCDrySoil", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModRhoDrySoil, {"dTModRhoDrySoil", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModLamDrySoil, {"dTModLamDrySoil", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModKmin, {"dTModKmin", 0, true, kAny, false}},
    {&HeatTransferConstants::dTModLamWat, {"dTModLamWat", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModLamIce, {"dTModLamIce", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModCWater, {"dTModCWater", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModCIce20, {"dTModCIce20", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModCIce0, {"dTModCIce0", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModLatHeat, {"dTModLatHeat", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModRhoWater, {"dTModRhoWater", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModFactor, {"dTModFactor", 0, true, kAny, false}},
    {&HeatTransferConstants::dTModSEForStat, {"dTModSEForStat", 0, true, 1, true}},
    {&HeatTransferConstants::dTModShortestStep, {"dTModShortestStep", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModLongestStep, {"dTModLongestStep", 0, false, kAny, false}},
    {&HeatTransferConstants::dTModNFactorFreezing, {"dTModNFactorFreezing", 0, true, kAny, false}},
    {&HeatTransferConstants::dTModNFactorThawing, {"dTModNFactorThawing", 0, true, kAny, false}}};

// "[unsatzon_tuning]": the column iteration's tolerance (a change of the water content) not below
// 0 (0: always max_iterations iterations), and at least one iteration.
const ParameterRange kMaxError{"max_error", 0, true, kAny, false};
const ParameterRange kMaxIterations{"max_iterations", 1, true, kAny, false};
// The dynamic step of method 3 divides the time step: its least length must be above 0 s.
const ParameterRange kMinDynamicStep{"minimum dynamic time step", 0, false, kAny, false};
// The saturated conductivity of a clay layer (m/s, with the clay layer on) scales its flux.
const ParameterRange kKSatClay{"k_sat of a clay layer", 0, false, kAny, false};
} // namespace

void unsatzonmodellklasse::Value(const char* format, ControlTarget target,
                                 const std::string& description)
{
    ReadControlValue(controlFile_, format, target, description, lineBuffer_);
}

void unsatzonmodellklasse::Pair(SoilOutputSetting& setting, const std::string& description)
{
    ReadControlValuePair(controlFile_, "%s%d", &setting.name, &setting.code, description,
                         lineBuffer_);
}

void unsatzonmodellklasse::GridOutput(SoilOutputSetting& setting, const std::string& nameText,
                                      const std::string& codeText)
{
    Value("%s", &setting.name, nameText);
    Value("%d", &setting.code, codeText);
}

void unsatzonmodellklasse::ReadModelSection()
{
    SoilModelSettings& s = settings_;
    Value("%d", &s.method, " methode of ");
    Value("%d", &s.surfaceWaterInteraction, " surface water interaction parameter of ");
    Value("%d", &s.pond, " pond parameter of ");
    Value("%d", &s.drainage, " drainage parameter of ");
    Value("%d", &s.clay, " clay parameter ");
    Value("%lf", &s.kSatClay, " k_sat. for clay  ");
    if (s.clay == 1)
        CheckParameterRange(log_, "[" + Name() + "]", kKSatClay, s.kSatClay);
    Value("%lf", &s.iniGwLevel, " ini_gw_level  ");
    ReadOutputSettings();
    ReadControlCell();
    CheckControlCellAndMethod();

    SubBasinContext context;
    context.log = log_;
    context.name = Name();
    context.controlFileName = controlFileName_;
    context.zones = &soilZoneRecords_;
    context.index = &soilZoneIndex_;
    context.zoneCount = soilZoneCount_;
    context.maxZoneCode = soilMaxZoneCode_;
    subBasins_ = ReadSubBasinParameters(controlFile_, context);

    ReadStorageSettings();
    if (s.method == 3)
        ReadDynamicStepSettings();
}

void unsatzonmodellklasse::ReadOutputSettings()
{
    for (int i = 0; i < SoilModelSettings::kStatistics; ++i)
        Pair(settings_.statistics[static_cast<std::size_t>(i)], kStatisticTexts[i]);
    for (int i = 0; i < SoilModelSettings::kGridOutputs; ++i)
        GridOutput(settings_.gridOutputs[static_cast<std::size_t>(i)], kGridTexts[i][0],
                   kGridTexts[i][1]);
}

void unsatzonmodellklasse::ReadControlCell()
{
    ReadControlValuePair(controlFile_, "%d%d", &settings_.controlRow, &settings_.controlColumn,
                         "control_row/column for control point in ", lineBuffer_);
    for (int i = 0; i < SoilModelSettings::kPointFiles; ++i)
    {
        std::string& name = settings_.pointFiles[static_cast<std::size_t>(i)];
        Value("%s", &name, kPointFileTexts[i]);
        if (!MakeAbsolutePath(outputDirectory_, name))
            Fatal(errc::NameTooLong, std::string(kPointFileTexts[i]) + Name() + ": " + name +
                                         " with its directory is longer than " +
                                         std::to_string(kMaxCompletedPathLength) + " characters");
    }
}

void unsatzonmodellklasse::CheckControlCellAndMethod()
{
    const SoilModelSettings& s = settings_;
    const std::string head = "in modul " + Name() + ":\n";
    if (s.controlRow < 0 || s.controlRow > domain_.nrows)
        Fatal(errc::SoilControlRow, head + "row index (" + std::to_string(s.controlRow) +
                                        ") for output-cell must be between 1 and " +
                                        std::to_string(domain_.nrows) +
                                        " (Input as row col) or 0 0 ");
    if (s.controlColumn < 0 || s.controlColumn > domain_.ncols)
        Fatal(errc::SoilControlColumn, head + "column index (" + std::to_string(s.controlColumn) +
                                           ") for output-cell must be between 1 and " +
                                           std::to_string(domain_.ncols) + " (Input as row col) ");
    if (s.method != 2 && s.method != 3)
        Fatal(errc::SoilMethod,
              head + "invalid method (" + std::to_string(s.method) +
                  ")\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
                  "Finite Differences with dynamically calculated timestep\n");
}

void unsatzonmodellklasse::ReadStorageSettings()
{
    Value("%d", &readMode_, "read control parameter for storage grids for ");
    Value("%s", &settings_.stateName, "name of the storage content file ");
    stateFileName_ = StateFileName(settings_.stateName, processNumber_);
    // The name must fit with either directory it is completed with.
    StateFilePath(log_, inputDirectory_, stateFileName_);
    StateFilePath(log_, outputDirectory_, stateFileName_);
}

void unsatzonmodellklasse::ReadDynamicStepSettings()
{
    SoilModelSettings& s = settings_;
    Value("%lf", &s.dParameterMinStep, "minimum dynamic time step in secounds ");
    CheckParameterRange(log_, "[" + Name() + "]", kMinDynamicStep, s.dParameterMinStep);
    Pair(s.substepsStatistic, "name of the SUBSTEPSstatfiles in ");
    GridOutput(s.substepsGrid, "name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
}

void unsatzonmodellklasse::CloseControl()
{
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (file && std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "control file \"" + controlFileName_ + "\" cannot be closed");
}

void unsatzonmodellklasse::ReopenControl()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
}

void unsatzonmodellklasse::ReadOptionalSections()
{
    CloseControl();
    ReopenControl();
    ReadHeatTransfer();
    CloseControl();
    ReopenControl();
    if (FindSection("[unsatzon_tuning]", false))
    {
        ReadSolverTuning(controlFile_, log_, tuning_);
        CheckParameterRange(log_, "[unsatzon_tuning]", kMaxError, tuning_.maxError);
        CheckParameterRange(log_, "[unsatzon_tuning]", kMaxIterations, tuning_.maxIterations);
        // A count: 2.5 would run as 3 iterations without a word.
        if (tuning_.maxIterations != std::floor(tuning_.maxIterations))
            Fatal(errc::ParameterRange,
                  FormatText("[unsatzon_tuning]: max_iterations = %g is no whole number of "
                             "iterations",
                             tuning_.maxIterations));
    }
    CloseControl();
    ReadPermafrost();
}

void unsatzonmodellklasse::ReadHeatTransfer()
{
    HeatTransferSettings& h = heat_;
    if (!FindSection("[heat_transfer]", false))
        return;
    Value("%d", &h.active, "");
    if (h.active <= 0)
        return;
    Value("%d", &h.method, " method of heat transfer modelling ");
    int unused = 0;
    Value("%d", &unused, "");
    Value("%d", &unused, "");
    for (const HeatConstant& c : kHeatConstants)
    {
        Value("%lf", &(h.constants.*c.value), std::string(" ") + c.range.name + " ");
        CheckParameterRange(log_, "[heat_transfer]", c.range, h.constants.*c.value);
    }
    // The heat step count is bounded by both: a longest step shorter than the shortest leaves
    // no count that satisfies them.
    CheckParameterRange(
        log_, FormatText("[heat_transfer] (dTModShortestStep %g)", h.constants.dTModShortestStep),
        {"dTModLongestStep", h.constants.dTModShortestStep, true, kAny, false},
        h.constants.dTModLongestStep);
    Value("%s", &h.temperatureFile,
          "Name of the temperature-file for the control point location in ");
    if (!MakeAbsolutePath(outputDirectory_, h.temperatureFile))
        Fatal(errc::NameTooLong, "temperature file " + h.temperatureFile +
                                     " with its directory is longer than " +
                                     std::to_string(kMaxCompletedPathLength) + " characters");
    Pair(h.statistic, "name of the temperstatfiles in ");
    GridOutput(h.temperatureStack, "name of the temper-stacks in ", "Writecode temper in ");
    GridOutput(h.thawDepthGrid, "name of the thawdepth-grid (heat-tr.mod.) in ",
               "Writecode thawdepth (heat-tr.mod.) in ");
    GridOutput(h.seStack, "name of the SE-stack (heat-tr.mod.) in ",
               "Writecode SE-stack (heat-tr.mod.) in ");
}

void unsatzonmodellklasse::ReadPermafrost()
{
    if (heat_.active != 0 || !pool_)
        return;
    const int thaw = FindGrid("PermafrostThawDepth", false);
    if (thaw <= 0 || FindGrid("SnowFreeDaysGrid", false) <= 0 ||
        FindGrid("ThawCoeffPermaFrost", false) <= 0)
        return;
    permafrostThawDepth_ = (*pool_)[thaw].grid;
    ReopenControl();
    FindSection("[permafrost]", true);
    // The first four values belong to the snow model's use of the section.
    int i = 0;
    double d = 0;
    std::string s;
    Value("%d", &i, "");
    Value("%lf", &d, "");
    Value("%lf", &d, "");
    ReadControlValuePair(controlFile_, "%s%d", &s, &i, "", lineBuffer_);
    Value("%lf", &reducedKsat_, "reduced k_sat (in m/s)");
    CloseControl();
}
