// The soil model's control sections: "[unsatzon_model]" after the switch and time step, then
// "[heat_transfer]", "[unsatzon_tuning]" and "[permafrost]".

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "tables/parameter_range.h"
#include "tables/value_check.h"
#include "tables/value_ranges.h"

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

// The index is the order of the reads: ReadControlCell puts entry i into pointFiles[i], and the
// same text also opens the message for a path that is too long.
constexpr const char* kPointFileTexts[SoilModelSettings::kPointFiles] = {
    "Name of the Qbottom-file in ",    "Name of the Theta-file in ",
    "Name of the hhyd-file in ",       "Name of the Otherdata file in ",
    "Name of the etr-detail file in ", "Name of the interflow file in "};

// The heat-transfer constants in the order of the section, from its line 5 on (their ranges:
// tables/value_ranges_soil.cpp).
double HeatTransferConstants::*const kHeatConstants[] = {
    &HeatTransferConstants::dTModLowBoundBase,  &HeatTransferConstants::dTModLapseRate,
    &HeatTransferConstants::dTModCDrySoil,      &HeatTransferConstants::dTModRhoDrySoil,
    &HeatTransferConstants::dTModLamDrySoil,    &HeatTransferConstants::dTModKmin,
    &HeatTransferConstants::dTModLamWat,        &HeatTransferConstants::dTModLamIce,
    &HeatTransferConstants::dTModCWater,        &HeatTransferConstants::dTModCIce20,
    &HeatTransferConstants::dTModCIce0,         &HeatTransferConstants::dTModLatHeat,
    &HeatTransferConstants::dTModRhoWater,      &HeatTransferConstants::dTModFactor,
    &HeatTransferConstants::dTModSEForStat,     &HeatTransferConstants::dTModShortestStep,
    &HeatTransferConstants::dTModLongestStep,   &HeatTransferConstants::dTModNFactorFreezing,
    &HeatTransferConstants::dTModNFactorThawing};
constexpr int kFirstHeatConstantLine = 5;

// The section name has two uses: it is the key for ValueRangeOf and the section given in the place
// text of a message.
constexpr const char* kModel = "[unsatzon_model]";
constexpr const char* kHeat = "[heat_transfer]";
// The statistic and write codes' lines of the sections.
constexpr const char* kModelStatisticCodes = "lines 10 to 25 and 91, word 2";
// One key stands for many lines, so all write codes of the section share one range. The text is a
// lookup key for ValueRangeOf, not just a remark, and must agree with the table's wording.
constexpr const char* kModelWriteCodes = "every second line from 27 to 73, line 93";
constexpr const char* kHeatWriteCodes = "every second line from 27 to 31";
// The value lines of "[unsatzon_model]" from the method on, as the table names them.
constexpr const char* kMethodLine = "line 3";
constexpr const char* kControlRowLine = "line 74";
// Row and column stand on the same line, so the column needs its own key with the word number.
constexpr const char* kControlColumnLine = "line 74, word 2";
} // namespace

// The place is built from the open control file, so callers ask for it directly after the read it
// describes, before the next value is taken.
std::string unsatzonmodellklasse::PlaceRead(const std::string& section)
{
    return ControlValuePlace(controlFileName_, controlFile_, section);
}

// Looks up the range by section and line name and checks the value just read against it. The line
// name is fixed text, not counted from the file, so a read inserted into a section means adapting
// the names after it.
void unsatzonmodellklasse::CheckRead(const std::string& section, const std::string& where,
                                     double value)
{
    CheckValue(log_, PlaceRead(section), ValueRangeOf(section, where), value);
}

// The format has to fit the type behind the target: "%d" for an int, "%lf" for a double, "%s" for
// a std::string. Each call takes the next value of the file, so the order of calls is the layout
// of the section.
void unsatzonmodellklasse::Value(const char* format, ControlTarget target,
                                 const std::string& description)
{
    ReadControlValue(controlFile_, format, target, description, lineBuffer_);
}

// For outputs whose name and code stand together as two words of one line. GridOutput is the
// counterpart for outputs that spread them over two lines.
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
    // Checked before anything else is read, because the method decides at the end whether the
    // lines for the dynamic time step are read.
    CheckMethod();
    Value("%d", &s.surfaceWaterInteraction, " surface water interaction parameter of ");
    CheckRead(kModel, "line 4", s.surfaceWaterInteraction);
    Value("%d", &s.pond, " pond parameter of ");
    CheckRead(kModel, "line 5", s.pond);
    Value("%d", &s.drainage, " drainage parameter of ");
    CheckRead(kModel, "line 6", s.drainage);
    Value("%d", &s.clay, " clay parameter ");
    CheckRead(kModel, "line 7", s.clay);
    Value("%lf", &s.kSatClay, " k_sat. for clay  ");
    CheckRead(kModel, "line 8", s.kSatClay);
    // With a clay layer its conductivity scales the flux through it: 0 stops it.
    if (s.clay == 1)
    {
        // A copy, so that excluding the low end holds for this check only and the table's entry
        // stays as it is for the plain check above.
        ValueRange clay = ValueRangeOf(kModel, "line 8");
        clay.range.lowIncluded = false;
        CheckValue(log_, PlaceRead(kModel) + " (with a clay layer)", clay, s.kSatClay);
    }
    Value("%lf", &s.iniGwLevel, " ini_gw_level  ");
    CheckRead(kModel, "line 9", s.iniGwLevel);
    ReadOutputSettings();
    ReadControlCell();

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
    {
        SoilOutputSetting& statistic = settings_.statistics[static_cast<std::size_t>(i)];
        Pair(statistic, kStatisticTexts[i]);
        CheckRead(kModel, kModelStatisticCodes, statistic.code);
    }
    for (int i = 0; i < SoilModelSettings::kGridOutputs; ++i)
    {
        SoilOutputSetting& grid = settings_.gridOutputs[static_cast<std::size_t>(i)];
        GridOutput(grid, kGridTexts[i][0], kGridTexts[i][1]);
        CheckRead(kModel, kModelWriteCodes, grid.code);
    }
}

void unsatzonmodellklasse::ReadControlCell()
{
    ReadControlValuePair(controlFile_, "%d%d", &settings_.controlRow, &settings_.controlColumn,
                         "control_row/column for control point in ", lineBuffer_);
    CheckControlCell();
    for (int i = 0; i < SoilModelSettings::kPointFiles; ++i)
    {
        // A reference into the settings, so that the path completed with the output directory is
        // what the settings keep.
        std::string& name = settings_.pointFiles[static_cast<std::size_t>(i)];
        Value("%s", &name, kPointFileTexts[i]);
        if (!MakeAbsolutePath(outputDirectory_, name))
            Fatal(errc::NameTooLong, std::string(kPointFileTexts[i]) + Name() + ": " + name +
                                         " with its directory is longer than " +
                                         std::to_string(kMaxCompletedPathLength) + " characters");
    }
}

// Uses domain_, so the grid's size must be known before the control section is read. Row and
// column are tested separately, each with its own error code.
void unsatzonmodellklasse::CheckControlCell()
{
    const SoilModelSettings& s = settings_;
    const std::string head = "in modul " + Name() + ":\n";
    // The table's range, narrowed to the grid: the row and column of a cell, "0 0" none.
    const std::string place = PlaceRead(kModel);
    // Returns an empty text for an accepted value, otherwise the reason, which is appended to the
    // message. With 50 rows, a row of 51 gives a reason and 50 does not.
    auto outside = [&](const char* where, int value, int last)
    { return ControlCellOutside(place, kModel, where, value, last); };
    const std::string row = outside(kControlRowLine, s.controlRow, domain_.nrows);
    if (!row.empty())
        Fatal(errc::SoilControlRow, head + "row index (" + std::to_string(s.controlRow) +
                                        ") for output-cell must be between 1 and " +
                                        std::to_string(domain_.nrows) +
                                        " (Input as row col) or 0 0 " + row);
    const std::string column = outside(kControlColumnLine, s.controlColumn, domain_.ncols);
    if (!column.empty())
        Fatal(errc::SoilControlColumn, head + "column index (" + std::to_string(s.controlColumn) +
                                           ") for output-cell must be between 1 and " +
                                           std::to_string(domain_.ncols) + " (Input as row col) " +
                                           column);
}

// Does the check without CheckRead so that the error has its own code and lists the possible
// methods. The decision still comes from the table's range, so a new method needs both the table
// and this text changed.
void unsatzonmodellklasse::CheckMethod()
{
    const SoilModelSettings& s = settings_;
    const ParameterRange& range = ValueRangeOf(kModel, kMethodLine).range;
    if (!range.Holds(s.method))
        Fatal(errc::SoilMethod,
              "in modul " + Name() + ":\ninvalid method (" + std::to_string(s.method) +
                  ")\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
                  "Finite Differences with dynamically calculated timestep\n" +
                  PlaceRead(kModel) + ": " + range.name + " = " + std::to_string(s.method) +
                  " is outside its range " + range.Text());
}

void unsatzonmodellklasse::ReadStorageSettings()
{
    Value("%d", &readMode_, "read control parameter for storage grids for ");
    CheckRead(kModel, "line 88", readMode_);
    Value("%s", &settings_.stateName, "name of the storage content file ");
    // The process number goes into the file name, so the name checked below is the one derived
    // from the setting, not the setting itself.
    stateFileName_ = StateFileName(settings_.stateName, processNumber_);
    // The name must fit with either directory it is completed with.
    StateFilePath(log_, inputDirectory_, stateFileName_);
    // The returned path is not used in either call; they are made only for the length check.
    StateFilePath(log_, outputDirectory_, stateFileName_);
}

void unsatzonmodellklasse::ReadDynamicStepSettings()
{
    SoilModelSettings& s = settings_;
    Value("%lf", &s.dParameterMinStep, "minimum dynamic time step in secounds ");
    CheckRead(kModel, "line 90", s.dParameterMinStep);
    Pair(s.substepsStatistic, "name of the SUBSTEPSstatfiles in ");
    CheckRead(kModel, kModelStatisticCodes, s.substepsStatistic.code);
    GridOutput(s.substepsGrid, "name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
    CheckRead(kModel, kModelWriteCodes, s.substepsGrid.code);
}

// May be called with no file open, in which case it does nothing. The member is cleared before
// fclose because the stream must not be used again even when closing fails.
void unsatzonmodellklasse::CloseControl()
{
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (file && std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "control file \"" + controlFileName_ + "\" cannot be closed");
}

// Puts reading back to the start of the file. It overwrites the handle without closing it, so
// CloseControl has to come first.
void unsatzonmodellklasse::ReopenControl()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
}

// Each section is searched from the start of the file, so their order in it does not matter.
// ReadPermafrost must come after ReadHeatTransfer because it depends on heat_.active.
void unsatzonmodellklasse::ReadOptionalSections()
{
    CloseControl();
    ReopenControl();
    ReadHeatTransfer();
    CloseControl();
    ReopenControl();
    // The false marks the section as optional: when it is not found, tuning_ stays as it was.
    if (FindSection("[unsatzon_tuning]", false))
    {
        // The key lines' values in their ranges (ReadSolverTuning checks them).
        ReadSolverTuning(controlFile_, log_, tuning_, controlFileName_);
    }
    // ReadPermafrost opens the file itself, and only if it needs it, so the file must be closed
    // here.
    CloseControl();
    ReadPermafrost();
}

// A missing section or a switch of 0 ends the reading early and leaves the remaining heat settings
// untouched.
void unsatzonmodellklasse::ReadHeatTransfer()
{
    HeatTransferSettings& h = heat_;
    if (!FindSection("[heat_transfer]", false))
        return;
    Value("%d", &h.active, "");
    CheckRead(kHeat, "line 1", h.active);
    if (h.active <= 0)
        return;
    Value("%d", &h.method, " method of heat transfer modelling ");
    CheckRead(kHeat, "line 2", h.method);
    int unused = 0;
    Value("%d", &unused, "");
    CheckRead(kHeat, "line 3", unused);
    Value("%d", &unused, "");
    CheckRead(kHeat, "line 4", unused);
    int line = kFirstHeatConstantLine;
    for (double HeatTransferConstants::*c : kHeatConstants)
    {
        const std::string where = "line " + std::to_string(line++);
        // The table supplies both the range and the name used as description, so the constants
        // need no text list of their own.
        const ValueRange& entry = ValueRangeOf(kHeat, where);
        Value("%lf", &(h.constants.*c), std::string(" ") + entry.range.name + " ");
        const std::string place = PlaceRead(kHeat);
        CheckValue(log_, place, entry, h.constants.*c);
        // The heat step count is bounded by both: a longest step shorter than the shortest
        // leaves no count that satisfies them.
        if (c == &HeatTransferConstants::dTModLongestStep)
        {
            // Relies on dTModShortestStep standing before dTModLongestStep in kHeatConstants, as
            // its value must already be read. With a shortest step of 10, a longest step of 5 is
            // refused, while 10 passes because the low end is included.
            ValueRange longest = entry;
            longest.range.low = h.constants.dTModShortestStep;
            longest.range.lowIncluded = true;
            CheckValue(log_,
                       place + FormatText(" (dTModShortestStep %g)", h.constants.dTModShortestStep),
                       longest, h.constants.dTModLongestStep);
        }
    }
    Value("%s", &h.temperatureFile,
          "Name of the temperature-file for the control point location in ");
    if (!MakeAbsolutePath(outputDirectory_, h.temperatureFile))
        Fatal(errc::NameTooLong, "temperature file " + h.temperatureFile +
                                     " with its directory is longer than " +
                                     std::to_string(kMaxCompletedPathLength) + " characters");
    Pair(h.statistic, "name of the temperstatfiles in ");
    CheckRead(kHeat, "line 25, word 2", h.statistic.code);
    GridOutput(h.temperatureStack, "name of the temper-stacks in ", "Writecode temper in ");
    CheckRead(kHeat, kHeatWriteCodes, h.temperatureStack.code);
    GridOutput(h.thawDepthGrid, "name of the thawdepth-grid (heat-tr.mod.) in ",
               "Writecode thawdepth (heat-tr.mod.) in ");
    CheckRead(kHeat, kHeatWriteCodes, h.thawDepthGrid.code);
    GridOutput(h.seStack, "name of the SE-stack (heat-tr.mod.) in ",
               "Writecode SE-stack (heat-tr.mod.) in ");
    CheckRead(kHeat, kHeatWriteCodes, h.seStack.code);
}

// Applies only when the heat transfer model is off and a grid pool is set. All three grids must be
// found; if one is missing, neither the thaw depth grid nor the reduced conductivity is set.
void unsatzonmodellklasse::ReadPermafrost()
{
    if (heat_.active != 0 || !pool_)
        return;
    // An index of 0 or less counts as not found, so only a positive one reaches the pool below.
    const int thaw = FindGrid("PermafrostThawDepth", false);
    if (thaw <= 0 || FindGrid("SnowFreeDaysGrid", false) <= 0 ||
        FindGrid("ThawCoeffPermaFrost", false) <= 0)
        return;
    permafrostThawDepth_ = (*pool_)[thaw].grid;
    ReopenControl();
    // Here the section is required, unlike the optional ones above: the grids found show that
    // permafrost is to be modelled.
    FindSection("[permafrost]", true);
    // The first four values belong to the snow model's use of the section.
    int i = 0;
    // Throwaway targets: the four reads only move the file on to the conductivity, and the last of
    // them takes a name and a code together.
    double d = 0;
    std::string s;
    Value("%d", &i, "");
    Value("%lf", &d, "");
    Value("%lf", &d, "");
    ReadControlValuePair(controlFile_, "%s%d", &s, &i, "", lineBuffer_);
    Value("%lf", &reducedKsat_, "reduced k_sat (in m/s)");
    CloseControl();
}
