// verdunstungsmodellklasse: the items of "[evapotranspiration]" after the switch and the time
// step, and the checks of the parameters.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "surface/evapotranspiration/etpetr.h"
#include "tables/value_check.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <sstream>

namespace
{
std::string Number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// The next word of stream (line ends skipped) as a whole number. A word that begins like a
// number but is none ("0,75", "2000m") ends the set-up with code 17 naming the section, the line
// and the word; false for no word or a word that does not begin like a number, which the
// caller reports as before.
bool ReadWholeNumber(DiagnosticsLog* log, std::FILE* stream, double& value,
                     const std::string& section)
{
    std::string word;
    if (ReadNumberWord(stream, value, word))
        return true;
    if (!word.empty() && std::strchr("0123456789+-.", word[0]))
        Fail(log, errc::ControlFileEntry,
             "error in control file, " + section + ": a number expected" +
                 ControlFileScanner::BadNumberAt(stream, word, false));
    return false;
}

const char* kRule = "\n-----------------------------------------------------------------------\n";
} // namespace

void verdunstungsmodellklasse::ReadMethod()
{
    ReadControlValue(controlFile_, "%d", &method_, "Methode fuer " + name_, lineBuffer_);
    // 1 Penman-Monteith, 2 Hamon, 3 Wendling, 4 Haude; another ends with the method's own code.
    CheckValueWithCode(log_, errc::EvapotranspirationInput,
                       ControlValuePlace(controlFileName_, controlFile_, "[" + name_ + "]"),
                       ValueRangeOf("[evapotranspiration]", "line 3"), method_);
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
            if (!ReadWholeNumber(log_, controlFile_, t.table->v[m], "[" + name_ + "]"))
                Fatal(errc::EvapotranspirationMonthValues,
                      "\n---------------------- error in evapotranspiration model "
                      "------------------- \nthere have to be 12 (monthly) values for the " +
                          std::string(t.what) + "-evaporation in the control file.\n" + kRule);
        t.table->Wrap();
        const std::string where =
            t.table == &pec_ ? "line 4, words 1 to 12" : "line 5, words 1 to 12";
        const std::string place =
            ControlValuePlace(controlFileName_, controlFile_, "[" + name_ + "]");
        for (int m = 1; m <= 12; ++m)
            CheckValue(log_, place + ", month " + std::to_string(m),
                       ValueRangeOf("[evapotranspiration]", where), t.table->v[m]);
    }
}

void verdunstungsmodellklasse::ReadNamesAndCodes()
{
    const std::string& s = name_;
    std::string& line = lineBuffer_;
    LayerNames& n = layer_[0].names;
    Layer& L0 = layer_[0];
    const std::string section = "[" + s + "]";
    auto check = [&](const char* where, double v)
    { CheckControlValue(log_, controlFileName_, controlFile_, section, where, v); };
    ReadControlValue(controlFile_, "%lf", &fk_, "fk - Coastfactor (WENDLING) for" + s, line);
    check("line 6", fk_);
    ReadControlValue(controlFile_, "%s", &n.potName, "Name of the ETP-Grids for " + s, line);
    ReadControlValue(controlFile_, "%d", &potWriteCode_, "Writegrid ETP for " + s, line);
    check("lines 8, 11, 14, 17, 20, 23", potWriteCode_);
    ReadControlValuePair(controlFile_, "%s%d", &n.potStat, &L0.potStat.code,
                         "Name of ETP-stat.file for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", L0.potStat.code);
    ReadControlValue(controlFile_, "%s", &n.realName, "Name of the ETR-Grids for " + s, line);
    ReadControlValue(controlFile_, "%d", &realWriteCode_, "Writegrid ETR for    " + s, line);
    check("lines 8, 11, 14, 17, 20, 23", realWriteCode_);
    ReadControlValuePair(controlFile_, "%s%d", &n.realStat, &L0.realStat.code,
                         "Name of the ETR-stat.file for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", L0.realStat.code);
    ReadControlValue(controlFile_, "%s", &potEvapName_,
                     "Name of the evaporation_potential-grid for " + s, line);
    ReadControlValue(controlFile_, "%d", &potEvapWriteCode_, "Writegrid EVAP for    " + s, line);
    check("lines 8, 11, 14, 17, 20, 23", potEvapWriteCode_);
    ReadControlValuePair(controlFile_, "%s%d", &potEvapStat_.fileName, &potEvapStat_.code,
                         "Name of the evaporation_potential-stat.files for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", potEvapStat_.code);
    ReadControlValue(controlFile_, "%s", &realEvapName_,
                     "Name of the evaporation_real grid for " + s, line);
    ReadControlValue(controlFile_, "%d", &realEvapWriteCode_,
                     "Writegrid evaporation real for    " + s, line);
    check("lines 8, 11, 14, 17, 20, 23", realEvapWriteCode_);
    ReadControlValuePair(controlFile_, "%s%d", &realEvapStat_.fileName, &realEvapStat_.code,
                         "Name of the evaporation_real-stat.files for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", realEvapStat_.code);
    ReadControlValue(controlFile_, "%s", &snowEvapName_,
                     "Name of the snow evaporation grid for " + s, line);
    ReadControlValue(controlFile_, "%d", &snowEvapWriteCode_,
                     "Writegrid snow evaporation for    " + s, line);
    check("lines 8, 11, 14, 17, 20, 23", snowEvapWriteCode_);
    ReadControlValuePair(controlFile_, "%s%d", &snowEvapStat_.fileName, &snowEvapStat_.code,
                         "Name of the evaporation_real-stat.files for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", snowEvapStat_.code);
    ReadControlValue(controlFile_, "%s", &n.interceptName, "Name of the EIP-Grids for " + s, line);
    ReadControlValue(controlFile_, "%d", &interceptWriteCode_, "Writegrid ETP for " + s, line);
    check("lines 8, 11, 14, 17, 20, 23", interceptWriteCode_);
    ReadControlValuePair(controlFile_, "%s%d", &n.interceptStat, &L0.interceptStat.code,
                         "Name of EIP-stat.file for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", L0.interceptStat.code);
    ReadControlValuePair(controlFile_, "%s%d", &radiationStat_.fileName, &radiationStat_.code,
                         "Name of the RGEX-stat.file for " + s, line);
    check("lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", radiationStat_.code);
}

void verdunstungsmodellklasse::ReadRadiationParameters()
{
    // Read without a count test: a value that does not convert keeps its 0 (the checks reject
    // a0 = 0 and an all-zero CS set). Every number is a whole word.
    std::FILE* f = controlFile_;
    std::string& line = lineBuffer_;
    const std::string section = "[" + name_ + "]";
    // Reads values one after the other up to the first that is missing; the rest of the line
    // is skipped. The line (from 1) of the last value read goes to at.
    auto readLine = [&](std::initializer_list<double*> values, const char* what, long* at)
    {
        for (double* v : values)
            if (!ReadWholeNumber(log_, f, *v, section))
            {
                if (std::feof(f))
                    Fatal(errc::ConstructionFailed,
                          "end of the control file where " + name_ + " expects " + what);
                break;
            }
        if (at)
            *at = ControlFileScanner::PlaceOf(f, std::max(0L, std::ftell(f) - 1)).line;
        ControlFileScanner::SkipRestOfLine(f, line);
    };
    readLine({&a_[0], &a_[1], &a_[2], &a_[3]}, "a0 a1 a2 a3", &a0Line_);
    readLine({&cs_[0], &cs_[1], &cs_[2], &cs_[3]}, "CS0 CS1 CS2 CS3", nullptr);
    readLine({&tauA_, &tauB_}, "tauA tauB", &tauLine_);
    readLine({&h0_}, "H0", &h0Line_);
    std::initializer_list<double*> months = {
        &amplitude_.v[1], &amplitude_.v[2],  &amplitude_.v[3],  &amplitude_.v[4],
        &amplitude_.v[5], &amplitude_.v[6],  &amplitude_.v[7],  &amplitude_.v[8],
        &amplitude_.v[9], &amplitude_.v[10], &amplitude_.v[11], &amplitude_.v[12]};
    readLine(months, "the twelve daily temperature amplitudes", &amplitudeLine_);
    amplitude_.Wrap();
    if (!ReadWholeNumber(log_, f, fDay_, section) ||
        !ReadWholeNumber(log_, f, fDayVariability_, section))
        Fatal(errc::EvapotranspirationParameter,
              "error reading fraction for temperature amplitude for day/night\nor the annual "
              "variability\n");
    dayShareLine_ = ControlFileScanner::PlaceOf(f, std::max(0L, std::ftell(f) - 1)).line;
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
        // The code is a whole word: "0,5" or "0mm" would be read as 0.
        std::size_t p = 0;
        const std::string line = text;
        NextWord(line, p);
        const std::string codeWord = NextWord(line, p);
        if (!codeWord.empty() && std::strchr("0123456789+-.", codeWord[0]) &&
            !ParseWholeNumber(codeWord, code))
            Fatal(errc::ControlFileEntry,
                  "error in control file, [" + name_ + "]: the statistic code of the cloudiness" +
                      ControlFileScanner::BadNumberAt(controlFile_, codeWord));
        if (std::sscanf(text, "%2400s%d", name, &code) == 2)
        {
            cloudStat_.fileName = name;
            cloudStat_.code = code;
            CheckControlValue(log_, controlFileName_, controlFile_, "[" + name_ + "]",
                              "lines 9, 12, 15, 18, 21, 24, 25, 32, word 2", code);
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
    // Each value in its range of the table of value ranges, the message naming the file, the
    // line and the section.
    const std::string section = "[" + name_ + "]";
    auto place = [&](long line)
    { return controlFileName_ + ", line " + std::to_string(line) + ", " + section; };
    auto entry = [&](const char* where) -> const ValueRange&
    { return ValueRangeOf("[evapotranspiration]", where); };
    // The share of the amplitude by day keeps its own code.
    CheckValueWithCode(log_, errc::EvapotranspirationParameter, place(dayShareLine_),
                       entry("line 31, word 1"), fDay_);
    fNight_ = 1.0 - fDay_;
    // The day's clear-sky transmissivity tauA + tauB cos(day) is a share of the radiation at
    // the top of the atmosphere: tauA in [0, 1], and tauB no larger than keeps it there.
    CheckValue(log_, place(tauLine_), entry("line 28, word 1"), tauA_);
    ValueRange tauB = entry("line 28, word 2");
    const double swing = std::min(tauA_, 1 - tauA_);
    tauB.range.low = -swing;
    tauB.range.high = swing;
    CheckValue(log_, place(tauLine_) + " (tauA " + Number(tauA_) + ")", tauB, tauB_);
    // The daily temperature amplitude (K) falls with altitude as exp(-z / H0): H0 is a height
    // above 0, each month's amplitude a range of temperatures, not below 0.
    CheckValue(log_, place(h0Line_), entry("line 29"), h0_);
    for (int m = 1; m <= 12; ++m)
        CheckValue(log_, place(amplitudeLine_) + ", month " + std::to_string(m),
                   entry("line 30, words 1 to 12"), amplitude_.v[m]);
    // The day share's annual swing keeps fDay + v cos(day) within [0, 1].
    ValueRange variability = entry("line 31, word 2");
    const double room = std::min(fDay_, 1 - fDay_);
    variability.range.low = -room;
    variability.range.high = room;
    CheckValue(log_, place(dayShareLine_) + " (fDay " + Number(fDay_) + ")", variability,
               fDayVariability_);
    // The diffuse share a0 keeps its own code.
    CheckValueWithCode(log_, errc::EvapotranspirationParameter, place(a0Line_),
                       entry("line 26, word 1"), a_[0]);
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
