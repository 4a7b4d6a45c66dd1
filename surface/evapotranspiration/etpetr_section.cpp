// verdunstungsmodellklasse: the items of "[evapotranspiration]" after the switch and the time
// step, and the checks of the parameters.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "surface/evapotranspiration/etpetr.h"
#include "tables/parameter_range.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{
std::string Number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

const char* kRule = "\n-----------------------------------------------------------------------\n";
} // namespace

void verdunstungsmodellklasse::ReadMethod()
{
    ReadControlValue(controlFile_, "%d", &method_, "Methode fuer " + name_, lineBuffer_);
    if (method_ < 1 || method_ > 4)
        Fatal(errc::EvapotranspirationInput,
              "evapotranspiration method " + std::to_string(method_) + " of " + name_ +
                  " is unknown: 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude");
    if (method_ == 1)
        return;
    if (layers_ > 1)
        Fatal(errc::EvapotranspirationLayers,
              "\n---------------------- error in evapotranspiration model ------------------- "
              "\n\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only "
              "possible\nfor unlayered Vegetation. Actual parameters: method: " +
                  std::to_string(method_) + ", number of layers: " + std::to_string(layers_) +
                  "\n" + kRule);
    if (timeStep_ < 1440 && log_)
        *log_ << "WARNING: \n---------------------- error in evapotranspiration model "
                 "------------------- \n\nModelling evapotranspiration after HAMON, WENDLING or "
                 "HAUDE should only be used\nfor daily time steps or larger. The actual time "
                 "step is less than 1440 min.\nactual parameters: method: "
              << method_ << ", timestep: " << Number(timeStep_) << " minutes\n"
              << kRule << kEndEntry;
}

void verdunstungsmodellklasse::ReadMonthTables()
{
    // Twelve numbers each, separated by any white space including line ends.
    struct Table
    {
        etp::MonthTable* table;
        const char* what;
    };
    for (const Table t :
         {Table{&pec_, "PEC-parameter for \nHAMON"}, Table{&fh_, "fh-parameter for \nHAUDE"}})
    {
        for (int m = 1; m <= 12; ++m)
            if (std::fscanf(controlFile_, "%lf", &t.table->v[m]) != 1)
                Fatal(errc::EvapotranspirationMonthValues,
                      "\n---------------------- error in evapotranspiration model "
                      "------------------- \nthere have to be 12 (monthly) values for the " +
                          std::string(t.what) + "-evaporation in the control file.\n" + kRule);
        t.table->Wrap();
    }
}

void verdunstungsmodellklasse::ReadNamesAndCodes()
{
    const std::string& s = name_;
    std::string& line = lineBuffer_;
    LayerNames& n = layer_[0].names;
    Layer& L0 = layer_[0];
    ReadControlValue(controlFile_, "%lf", &fk_, "fk - Coastfactor (WENDLING) for" + s, line);
    ReadControlValue(controlFile_, "%s", &n.potName, "Name of the ETP-Grids for " + s, line);
    ReadControlValue(controlFile_, "%d", &potWriteCode_, "Writegrid ETP for " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &n.potStat, &L0.potStat.code,
                         "Name of ETP-stat.file for " + s, line);
    ReadControlValue(controlFile_, "%s", &n.realName, "Name of the ETR-Grids for " + s, line);
    ReadControlValue(controlFile_, "%d", &realWriteCode_, "Writegrid ETR for    " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &n.realStat, &L0.realStat.code,
                         "Name of the ETR-stat.file for " + s, line);
    ReadControlValue(controlFile_, "%s", &potEvapName_,
                     "Name of the evaporation_potential-grid for " + s, line);
    ReadControlValue(controlFile_, "%d", &potEvapWriteCode_, "Writegrid EVAP for    " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &potEvapStat_.fileName, &potEvapStat_.code,
                         "Name of the evaporation_potential-stat.files for " + s, line);
    ReadControlValue(controlFile_, "%s", &realEvapName_,
                     "Name of the evaporation_real grid for " + s, line);
    ReadControlValue(controlFile_, "%d", &realEvapWriteCode_,
                     "Writegrid evaporation real for    " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &realEvapStat_.fileName, &realEvapStat_.code,
                         "Name of the evaporation_real-stat.files for " + s, line);
    ReadControlValue(controlFile_, "%s", &snowEvapName_,
                     "Name of the snow evaporation grid for " + s, line);
    ReadControlValue(controlFile_, "%d", &snowEvapWriteCode_,
                     "Writegrid snow evaporation for    " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &snowEvapStat_.fileName, &snowEvapStat_.code,
                         "Name of the evaporation_real-stat.files for " + s, line);
    ReadControlValue(controlFile_, "%s", &n.interceptName, "Name of the EIP-Grids for " + s, line);
    ReadControlValue(controlFile_, "%d", &interceptWriteCode_, "Writegrid ETP for " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &n.interceptStat, &L0.interceptStat.code,
                         "Name of EIP-stat.file for " + s, line);
    ReadControlValuePair(controlFile_, "%s%d", &radiationStat_.fileName, &radiationStat_.code,
                         "Name of the RGEX-stat.file for " + s, line);
}

void verdunstungsmodellklasse::ReadRadiationParameters()
{
    // Read without a count test: a value that does not convert keeps its 0 (the checks reject
    // a0 = 0 and an all-zero CS set).
    std::FILE* f = controlFile_;
    std::string& line = lineBuffer_;
    auto atEnd = [&](int scanned, const char* what)
    {
        if (scanned < 0)
            Fatal(errc::ConstructionFailed,
                  "end of the control file where " + name_ + " expects " + what);
        ControlFileScanner::SkipRestOfLine(f, line);
    };
    atEnd(std::fscanf(f, "%lf %lf %lf %lf", &a_[0], &a_[1], &a_[2], &a_[3]), "a0 a1 a2 a3");
    atEnd(std::fscanf(f, "%lf %lf %lf %lf", &cs_[0], &cs_[1], &cs_[2], &cs_[3]), "CS0 CS1 CS2 CS3");
    atEnd(std::fscanf(f, "%lf %lf", &tauA_, &tauB_), "tauA tauB");
    atEnd(std::fscanf(f, "%lf", &h0_), "H0");
    for (int m = 1; m <= 12; ++m)
        if (std::fscanf(f, "%lf", &amplitude_.v[m]) != 1)
            break;
    amplitude_.Wrap();
    ControlFileScanner::SkipRestOfLine(f, line);
    if (std::fscanf(f, "%lf %lf", &fDay_, &fDayVariability_) != 2)
        Fatal(errc::EvapotranspirationParameter,
              "error reading fraction for temperature amplitude for day/night\nor the annual "
              "variability\n");
    ControlFileScanner::SkipRestOfLine(f, line);
}

void verdunstungsmodellklasse::ReadClosingLines()
{
    char text[modelobject::kMaxLineLength + 2] = {};
    // Item 30: the cloudiness statistics; a (nearly) empty line means "cloudiness" without one.
    const bool have = std::fgets(text, sizeof text, controlFile_) != nullptr;
    cloudStat_.fileName = "cloudiness";
    cloudStat_.code = 0;
    if (have && std::string(text).size() >= 3)
    {
        char name[modelobject::kMaxLineLength + 1] = {};
        int code = 0;
        if (std::sscanf(text, "%2400s%d", name, &code) == 2)
        {
            cloudStat_.fileName = name;
            cloudStat_.code = code;
        }
        else
            ReportControlFileError("Name of the cloudiness-stat.file for " + name_, text);
    }
    // Item 31, optional (also at the end of the file): HamonCorrectionOpenWater = <factor>.
    if (std::fgets(text, sizeof text, controlFile_))
    {
        std::string l = text;
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        const std::size_t eq = l.find('=');
        const std::size_t first = l.find_first_not_of(" \t");
        const std::string where = "error in control file " + controlFileName_ + ", [" + name_ +
                                  "], the line \"" + l + "\" after the cloudiness statistics: ";
        if (l.find("HamonCorrectionOpenWater") != std::string::npos && eq != std::string::npos)
        {
            char* end = nullptr;
            hamonOpenWater_ = std::strtod(l.c_str() + eq + 1, &end);
            // A value that is no number would be read as 0.
            if (end == l.c_str() + eq + 1)
                Fatal(errc::ControlFileEntry,
                      where + "the value of HamonCorrectionOpenWater is no number");
        }
        else if (eq != std::string::npos && first < eq && l[first] != '#' && l[first] != '[' &&
                 l[first] != '$')
            // A misspelt key would leave the factor at 1 without a word.
            Fatal(errc::UnknownKey, where + "no key of the section (its key there: "
                                            "HamonCorrectionOpenWater)");
        else if (first == std::string::npos)
        {
            // The key line is the one right after the statistics: below an empty line it
            // would be ignored.
            const ControlFileScanner::Place stray =
                ControlFileScanner::KeyLineAfterEnd(controlFile_);
            if (stray.line > 0)
                Fatal(
                    errc::UnknownKey,
                    ControlFileScanner::KeyLineAfterEndText(
                        "error in control file " + controlFileName_ + ", [" + name_ + "]", stray));
        }
    }
}

void verdunstungsmodellklasse::CheckParameters()
{
    if (fDay_ < 0 || fDay_ > 1)
        Fatal(errc::EvapotranspirationParameter,
              "\n---------------------------- error in control file --------------------\n\nThe "
              "splitting of the temperature amplitude between day and night\nhas to be done in "
              "a way that the fraction for the bright day is between 0..1\nread: "
              "amplitude_fraction_day: " +
                  Number(fDay_) + "\n" + kRule);
    fNight_ = 1.0 - fDay_;
    // The day's clear-sky transmissivity tauA + tauB cos(day) is a share of the radiation at
    // the top of the atmosphere: tauA in [0, 1], and tauB no larger than keeps it there.
    const std::string where = "[" + name_ + "]";
    CheckParameterRange(log_, where, {"clear-sky transmissivity tauA", 0, true, 1, true}, tauA_);
    const double swing = std::min(tauA_, 1 - tauA_);
    CheckParameterRange(log_, where + " (tauA " + Number(tauA_) + ")",
                        {"clear-sky transmissivity tauB", -swing, true, swing, true}, tauB_);
    // The daily temperature amplitude (K) falls with altitude as exp(-z / H0): H0 is a height
    // above 0, each month's amplitude a range of temperatures, not below 0.
    CheckParameterRange(
        log_, where,
        {"altitude scale of the temperature amplitude H0 (m)", 0, false, kNoUpperBound, false},
        h0_);
    for (int m = 1; m <= 12; ++m)
        CheckParameterRange(log_, where + ", month " + std::to_string(m),
                            {"daily temperature amplitude (K)", 0, true, kNoUpperBound, false},
                            amplitude_.v[m]);
    if (a_[0] < 0.05)
        Fatal(errc::EvapotranspirationParameter, "fraction of diffuse radiation is too small: " +
                                                     Number(a_[0]) + " (should be 0.05 ... 0.5)\n");
    if (a_[0] > 0.5)
        Fatal(errc::EvapotranspirationParameter, "fraction of diffuse radiation is too large: " +
                                                     Number(a_[0]) + " (should be 0.05 ... 0.5)\n");
    const double sum = a_[0] + a_[1] + a_[2] + a_[3];
    if (std::fabs(sum - 1.0) > 0.01)
        Fatal(errc::EvapotranspirationParameter,
              "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer "
              "Summe 1 ergeben\n derzeitige Summe: " +
                  Number(a_[0]) + " + " + Number(a_[1]) + " + " + Number(a_[2]) + " + " +
                  Number(a_[3]) + " = " + Number(sum));
    const std::string coefficients = "CS[0]=" + Number(cs_[0]) + ", CS[1]=" + Number(cs_[1]) +
                                     ", CS[2]=" + Number(cs_[2]) + ", CS[3]=" + Number(cs_[3]);
    const int status = etp::SunshineThreshold(cs_, x0_);
    if (status == 1)
        Fatal(errc::EvapotranspirationParameter,
              "The coefficients for sunshine duration modelling are wrong!\nThere must be at "
              "minimum a linear relationship\nbetween radiation and sunshine duration\n" +
                  coefficients + "\n\n");
    if (status == 2)
        Fatal(errc::EvapotranspirationParameter,
              "\n----------------------------!! Error !! -----------------------\nThe "
              "coefficients for sunshine duration modelling are wrong!\nNo null point (root) "
              "was found between 0 and 1!\n" +
                  coefficients +
                  "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
                  "----------------------------------------------------------------");
    std::FILE* file = controlFile_;
    controlFile_ = nullptr;
    if (std::fclose(file) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_);
}
