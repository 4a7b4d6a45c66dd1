// Construction of the snow model: the parameters of "[snow_model]" and the small accessors.

#include "snow/snowmod.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <variant>

namespace
{
// Default stream formatting, six significant digits: 0.123456789 becomes "0.123457". Meant for
// message text, not for values that are read back.
std::string Number(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Serves both as the key into the table of value ranges and as the section name in messages.
constexpr const char* kSection = "[snow_model]";
} // namespace

// Lets no failure of Construct escape as an exception: an int thrown there becomes the error code,
// anything else ConstructionFailed. The object therefore exists even after a failure, and the
// caller has to look at error before using it. The base class constructor runs outside the try
// block, so its exceptions are not converted.
schneemodellklasse::schneemodellklasse(int& error, DiagnosticsLog* log,
                                       const SubmodelSettings& settings)
    : teilmodellklasse(log, settings, 1, true)
{
    error = 0;
    tracerStorageAmounts_ = true;
    try
    {
        Construct(settings);
    }
    catch (int code)
    {
        error = code;
    }
    catch (...)
    {
        error = errc::ConstructionFailed;
    }
    if (error != 0)
    {
        // Construct may have failed before or after closing the section; the pointer is null in
        // the second case, so the file is not closed twice.
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
        ReleaseSnowResources();
    }
}

// Runs the set-up in a fixed order: the main parameters give method_, which decides on the
// whole-grid rows, the additional lines and the extra statistics. All reading must be done before
// CloseSection, and the statistics are created after it because their file names and codes come
// from the section.
void schneemodellklasse::Construct(const SubmodelSettings& s)
{
    snowFirstRow_ = domain_.firstRow;
    snowLastRow_ = domain_.lastRow;
    spinUp_ = s.spinUp;
    hruList_ = s.hruList;
    registry_ = s.registry;
    if (routingOnly_)
    {
        // With flowControl_ at 0 the accessors behave as for a model that is switched off:
        // GetMethod gives 0, GetSolidSnowStorage null, and the setters ignore their argument.
        flowControl_ = 0;
        CloseSection();
        return;
    }
    if (flowControl_ <= 0)
        return;
    if (log_)
        *log_ << "file snowmod, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    elevation_ = (*pool_)[2].grid;
    RankSoilModelZones(subbasinGrid_, subbasinRecords_, subbasinIndex_, subbasinCount_,
                       subbasinMaxCode_);
    BindPartitionGrids();
    ReadMainParameters();
    // A slide pass works on gathered whole grids on the first process, so that process widens its
    // snow rows to the full grid while the others keep their own block.
    if (IsSlide(method_) && processNumber_ == 0)
    {
        wholeGridOnRank0_ = true;
        snowFirstRow_ = 1;
        snowLastRow_ = domain_.nrows;
    }
    // Before the glacier set-up widens the snow rows for its list.
    packFirstRow_ = snowFirstRow_;
    packLastRow_ = snowLastRow_;
    packWholeOnFirst_ = wholeGridOnRank0_;
    // Methods 1 to 4 stop after the main block and leave the corrections in params_ at their
    // defaults of 1.
    if (method_ > 4)
        ReadAdditionalParameters();
    CloseSection();
    CreateStatistics(kStatOutflow, kStatAlbedo);
    if (IsEnergyBalance(method_))
    {
        CreateStatistics(kStatSnowTemp, kStatSurfTemp);
        // A zone without snow has no snow temperature: its lines hold the missing value.
        for (StatId id : {kStatSnowTemp, kStatSurfTemp})
            if (stats_[id].stat)
                stats_[id].stat->SetEmptyValue(domain_.nodata);
    }
    if (IsSlide(method_))
        CreateStatistics(kStatInputMass, kStatDeposition);
    // Centre and half range of the yearly sine in SeasonalRMF. RMFMIN 1 and RMFMAX 3 give mean 2
    // and amplitude 1, so the sine swings exactly between the two parameters.
    rmfMean_ = RMFMIN_ + (RMFMAX_ - RMFMIN_) / 2;
    rmfAmplitude_ = (RMFMAX_ - RMFMIN_) / 2;
    RequireInputGrids();
    SetUpGrids();
    SetUpGlacierGrids();
    SetUpPermafrost();
    CheckThresholds();
    // Stays 0 until SetQg supplies its grid.
    finalOutput_ = 0;
    cellLog_ = log_;
    if (spinUp_)
    {
        hruGrid_ = RequireRows("HydrologicResponseUnits");
        masterHruGrid_ = RequireRows("MasterHydrologicResponseUnits");
    }
}

// May be called again after the file is closed; it then does nothing.
void schneemodellklasse::CloseSection()
{
    if (!controlFile_)
        return;
    const int failed = std::fclose(controlFile_);
    // Cleared before the failure is reported: a stream must not be used after fclose, even a
    // failed one, and the constructor would otherwise close it again.
    controlFile_ = nullptr;
    if (failed != 0)
        Fatal(errc::ControlFileClose, "cannot close " + controlFileName_);
}

// Names the line just read, so it has to be called before the next read moves the file position.
std::string schneemodellklasse::PlaceRead(const std::string& section) const
{
    // After a read the position may already be the first byte of the next line, so one byte is
    // taken off: if a line break sits at byte 340, ftell gives 341 and byte 340 still belongs to
    // the line wanted. The maximum with 0 covers the start of the file and an ftell that fails
    // with -1.
    const long end = std::ftell(controlFile_);
    const long line = ControlFileScanner::PlaceOf(controlFile_, std::max(0L, end - 1)).line;
    return controlFileName_ + ", line " + std::to_string(line) + ", " + section;
}

// A nonzero code makes the range a hard limit, and a value outside it ends the set-up with that
// code. With code 0 the value goes straight to CheckValue, which deals with it by the rules of the
// range table.
void schneemodellklasse::CheckRead(const std::string& place, const ValueRange& entry, double value,
                                   int code) const
{
    if (code != 0 && !entry.range.Holds(value))
        Fatal(code, place + ": " + entry.range.name + " = " + Number(value) +
                        " is outside its range " + entry.range.Text() +
                        (*entry.unit ? std::string(" (") + entry.unit + ")" : ""));
    CheckValue(log_, place, entry, value);
}

// Takes one line and fills all 14 entries that snow::MonthlyValue expects. A single number is
// copied to each month; twelve numbers go to entries 1 to 12 in order.
void schneemodellklasse::ReadMonthlyTable(std::array<double, 14>& table, const std::string& name,
                                          const char* where)
{
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    const std::string place = PlaceRead(kSection);
    // One value for every month or twelve, January to December, each a whole word; the first
    // word that does not begin like a number starts the comment.
    double v[12];
    int n = 0;
    std::size_t at = 0;
    // The test for an empty word is needed because strchr also finds the terminating zero and
    // would accept the end of the line as a number. Words after the twelfth are not looked at. A
    // comment that opens with a sign or a point is taken for a number and rejected below.
    for (std::string word = NextWord(line, at);
         n < 12 && !word.empty() && std::strchr("0123456789+-.", word[0]);
         word = NextWord(line, at))
    {
        if (!ParseWholeNumber(word, v[n]))
            Fatal(errc::ControlFileEntry,
                  "error in control file, " + place + ": the word \"" + word +
                      "\" of the monthly table " + name + " is not a number" +
                      (word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                           : " (write the number alone)"));
        ++n;
    }
    // A line without any number would leave the table undefined (an all-zero degree-day
    // table never melts), and one of two to eleven numbers would give every month the first.
    if (n == 0)
        ReportControlFileError("monthly table " + name + " for " + name_, name_);
    if (n != 1 && n != 12)
        Fatal(errc::ControlFileEntry, "error in control file, " + place + ": the monthly table " +
                                          name + " holds " + std::to_string(n) +
                                          " numbers: one for every month, or twelve (January to "
                                          "December)");
    const ValueRange& range = ValueRangeOf(kSection, where);
    // A single number is checked once, at m = 1, and reported without a month; twelve are checked
    // one by one with their month named. The line "2.5" gives 2.5 in every entry after one check.
    for (int m = 1; m <= 12; ++m)
    {
        const double x = v[n == 1 ? 0 : m - 1];
        if (n == 12 || m == 1)
            CheckRead(place + (n == 12 ? ", " + name + " of month " + std::to_string(m) : ""),
                      range, x);
        table[static_cast<std::size_t>(m)] = x;
    }
    // The outer entries repeat December and January, so the interpolation between mid-month points
    // also works in early January and late December.
    table[0] = table[12];
    table[13] = table[1];
}

// Reads strictly in the order of the section, so a read that is added, dropped or moved shifts
// everything after it. The "line N" strings are keys into the range table that count lines within
// the section; the real line number in messages comes from PlaceRead. A grid takes two lines and a
// statistic one, which is how the count gets from 16, ALBsnow_max, to 43, the read flag.
void schneemodellklasse::ReadMainParameters()
{
    std::FILE* f = controlFile_;
    std::string& b = lineBuffer_;
    const std::string n = name_;
    auto value = [&](const char* format, ControlTarget t, const std::string& prompt)
    { ReadControlValue(f, format, t, prompt + n, b); };
    // A statistic is one line with two words, file name and code; only the code has a range.
    auto pair = [&](SnowStatistic& st, const std::string& prompt)
    {
        ReadControlValuePair(f, "%s%d", &st.fileName, &st.code, prompt + n, b);
        CheckRead(PlaceRead(kSection), ValueRangeOf(kSection, "statistic lines, word 2"), st.code);
    };
    // A number in its range of the table of value ranges (tables/value_ranges_snow.cpp), named
    // by the file, its line and the section.
    auto ranged =
        [&](const char* format, ControlTarget t, const std::string& prompt, const char* where)
    {
        value(format, t, prompt);
        // Reads the value back through the same target, an int widened to double. Only int and
        // double targets fit here: a text target would make std::get throw, so file names go
        // through value instead.
        const double v =
            std::holds_alternative<int*>(t) ? *std::get<int*>(t) : *std::get<double*>(t);
        CheckRead(PlaceRead(kSection), ValueRangeOf(kSection, where), v);
    };
    // The file name and the write code stand on two separate lines, unlike in a statistic line.
    auto grid = [&](GridId id, const std::string& namePrompt, const std::string& codePrompt)
    {
        value("%s", &grids_[id].fileName, namePrompt);
        ranged("%d", &grids_[id].writeCode, codePrompt, "write code lines");
    };
    ranged("%d", &method_, "method for ", "line 3");
    ranged("%lf", &transzone_, "transzone for ", "line 4");
    ranged("%lf", &T0R_, "T0R for ", "line 5");
    ranged("%lf", &T0_, "T0 for ", "line 6");
    ranged("%lf", &CWH_, "CWH for ", "line 7");
    ranged("%lf", &CRFR_, "CRFR for ", "line 8");
    ReadMonthlyTable(monthlyDDF_, "DDF", "line 9, each word");
    ReadMonthlyTable(monthlyMeltC0_, "meltC0", "line 10, each word");
    ReadMonthlyTable(monthlyMeltC1_, "meltC1", "line 11, each word");
    ranged("%lf", &z0_, "z0 for ", "line 12");
    ranged("%lf", &RMFMIN_, "RMFMIN for ", "line 13");
    ranged("%lf", &RMFMAX_, "RMFMAX for ", "line 14");
    ranged("%lf", &ALBsnow_min_, "ALBsnow_min for ", "line 15");
    ranged("%lf", &ALBsnow_max_, "ALBsnow_max for ", "line 16");
    // The fresh snow's albedo not below the old snow's: its range narrowed to ALBsnow_min.
    const ValueRange& albMax = ValueRangeOf(kSection, "line 16");
    // Needs ALBsnow_min_ from the line before. With a minimum of 0.4, a maximum of 0.3 passes the
    // general 0 to 1 idea of an albedo but falls outside 0.4 to 1 here.
    CheckParameterRange(
        log_, FormatText("%s (ALBsnow_min %g)", PlaceRead(kSection).c_str(), ALBsnow_min_),
        {albMax.range.name, ALBsnow_min_, true, 1, true}, ALBsnow_max_);
    grid(kRainFraction, "Name of the rain-grid for ", "Writegrid of rain-grid for ");
    pair(stats_[kStatRain], "Name of the rain statistics for ");
    grid(kSnowFraction, "Name of the snow grid for ", "Writegrid of the snow grid for ");
    pair(stats_[kStatSnow], "Name of the snow statistics for ");
    grid(kDaysSnow, "Name of the snowdays grid for ", "Writegrid of the snowdays grid for ");
    pair(stats_[kStatSnowDays], "Name of the snowdays statistics for ");
    grid(kSnowAge, "Name of the snow age grid for ", "Writegrid of the snow age grid for ");
    pair(stats_[kStatSnowAge], "Name of the snow age statistics for ");
    pair(stats_[kStatAlbedo], "name of the albedo statistics for ");
    grid(kOutflow, "Name of the snow outflow grid for ", "Writegrid of the snow outflow grid for ");
    pair(stats_[kStatOutflow], "Name of the snow outflow statistics for ");
    grid(kMeltOutflow, "Name of the snow melt only outflow grid for ",
         "Writegrid of the snow melt only outflow grid for ");
    pair(stats_[kStatMeltOnly], "Name of the snow melt only outflow statistics for ");
    grid(kSolid, "Name of the snow storage grids for ", "Writegrid of the snow storage grids for ");
    grid(kLiquid, "Name of the liquid storage grids for ",
         "Writegrid of the liquid storage grids for ");
    pair(stats_[kStatStorage], "Name of the total snow storage statistics for ");
    grid(kTotal, "name of the total snow storage grid for ",
         "Writegrid of the total snow storage grid for ");
    // Last line of the main block: ReadAdditionalParameters continues from the file position left
    // here.
    ranged("%d", &readStorageGrids_, "readgrid forr storage grids for ", "line 43");
}

// Reads the block that follows the main one, in file order and whole, whatever the method: slide
// parameters must be present even for a method without slides. Before each value the helpers ask
// for a line within the section, so a short block is reported under SnowAdditionalParameters and
// not as a bad value.
void schneemodellklasse::ReadAdditionalParameters()
{
    std::FILE* f = controlFile_;
    std::string& b = lineBuffer_;
    const std::string n = name_;
    // A block that ends early names [snow_model], not a line of the section after it.
    const std::string who = "snow model method " + std::to_string(method_);
    auto value = [&](const char* format, ControlTarget t, const std::string& prompt)
    {
        RequireSectionLine(errc::SnowAdditionalParameters, who, prompt + n);
        ReadControlValue(f, format, t, prompt + n, b);
    };
    auto pair = [&](SnowStatistic& st, const std::string& prompt)
    {
        RequireSectionLine(errc::SnowAdditionalParameters, who, prompt + n);
        ReadControlValuePair(f, "%s%d", &st.fileName, &st.code, prompt + n, b);
        CheckRead(PlaceRead(kSection), ValueRangeOf(kSection, "statistic lines, word 2"), st.code);
    };
    // A number in its range of the table; code: the reader's own code for a value outside it.
    auto ranged = [&](const char* format, ControlTarget t, const std::string& prompt,
                      const char* where, int code)
    {
        value(format, t, prompt);
        const double v =
            std::holds_alternative<int*>(t) ? *std::get<int*>(t) : *std::get<double*>(t);
        CheckRead(PlaceRead(kSection), ValueRangeOf(kSection, where), v, code);
    };
    auto grid = [&](GridId id, const std::string& namePrompt, const std::string& codePrompt)
    {
        value("%s", &grids_[id].fileName, namePrompt);
        ranged("%d", &grids_[id].writeCode, codePrompt, "write code lines", 0);
    };
    // The line after "readgrid forr storage grids for " whole: fewer than 3 characters with its
    // line break (or the end of the file) means the block is missing; so does a line that opens
    // the next section.
    std::string line;
    // The first line is fetched by hand because the test for a missing block needs its raw text.
    // That is why the pack temperature grid does not go through the grid helper like the others.
    ControlFileScanner::SkipRestOfLine(f, line);
    const std::size_t first = line.find_first_not_of(" \t");
    const bool nextSection = first != std::string::npos && line[first] == '[';
    // Adding 1 counts the line break that is no longer in the string. An empty line or a single
    // character counts as missing, so a file name needs at least two characters.
    if (line.size() + 1 < 3 || nextSection)
    {
        std::string text =
            "cannot read additional parameters for snow model methods 5 to 11 from " +
            controlFileName_ + ": the section [" + n + "] ends before them";
        // Quotes the header from its bracket on and cuts a trailing carriage return, which would
        // otherwise garble the message.
        if (nextSection)
            text += " (the next section \"" +
                    line.substr(first, line.find_last_not_of("\r\n") + 1 - first) + "\" follows)";
        Fatal(errc::SnowAdditionalParameters,
              text + "; " + who + " needs the additional lines in [" + n + "]");
    }
    // Only the first word is the file name; the rest of the line is comment. The write code
    // follows on its own line.
    std::istringstream words(line);
    words >> grids_[kSnowTemp].fileName;
    ranged("%d", &grids_[kSnowTemp].writeCode, "Writegrid of the snow pack temperature grid for ",
           "write code lines", 0);
    pair(stats_[kStatSnowTemp], "Name of the snow pack temperature statistics for ");
    grid(kSurfTemp, "Name of the snow surface temperature grid for ",
         "Writegrid of the snow surface temperature grid for ");
    pair(stats_[kStatSurfTemp], "Name of the snow surface temperature statistics for ");
    grid(kInputMass, "Name of the input mass grid for ", "Writegrid of the input mass grid for ");
    pair(stats_[kStatInputMass], "Name of the input mass statistics for ");
    grid(kMobileMass, "Name of the mobile mass grid for ",
         "Writegrid of the mobile mass grid for ");
    pair(stats_[kStatMobileMass], "Name of the mobile mass statistics for ");
    grid(kDeposition, "Name of the deposition grid for ", "Writegrid of the deposition grid for ");
    pair(stats_[kStatDeposition], "Name of the deposition statistics for ");
    // The slides' and the long-wave corrections' ranges keep their own codes (405 to 408).
    ranged("%lf", &maxDepositionSlope_, "maximum slope for deposition for ", "line 59",
           errc::SnowMaxDepositionSlope);
    ranged("%lf", &maxDepositionFactor_, "maximum deposition factor for ", "line 60",
           errc::SnowMaxDepositionFactor);
    ranged("%lf", &minSlideSlope_, "minimum slope for slides for ", "line 61",
           errc::SnowMinSlideSlope);
    ranged("%lf", &slideMassFrac_, "slide mass fraction for ", "line 62",
           errc::SnowParameterBounds);
    ranged("%lf", &params_.LWINcorr, "incoming long wave radiation correction factor for ",
           "line 63", errc::SnowParameterBounds);
    ranged("%lf", &params_.LWOUTcorr, "outgoing long wave radiation correction factor for ",
           "line 64", errc::SnowParameterBounds);
    // Has to stay last, since the line is optional and nothing after it could tell whether it was
    // there.
    ReadEnBalScaling();
}

// Uses up one line even when the value is absent, and that line may be the header of the next
// section. This works because Construct closes the file straight afterwards. "0.9 scaling" sets
// 0.9, while "[next]" or an empty line gives 1.0 and a warning.
void schneemodellklasse::ReadEnBalScaling()
{
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    std::istringstream words(line);
    std::string word;
    words >> word;
    // The line is optional: a word that does not begin like a number is the next section or
    // none; one that does must be a whole number ("1,2" is no 1).
    if (!word.empty() && std::strchr("0123456789+-.", word[0]))
    {
        const std::string place = PlaceRead(kSection);
        double v = 0;
        if (!ParseWholeNumber(word, v))
            Fatal(errc::ControlFileEntry,
                  "error in control file, " + place + ": the word \"" + word +
                      "\" for EnBalScaling is not a number" +
                      (word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                           : " (write the number alone)"));
        CheckRead(place, ValueRangeOf(kSection, "line 65"), v);
        // Stored directly in params_, as are the two long-wave corrections, so CheckThresholds
        // must fill params_ field by field and not replace it.
        params_.EnBalScaling = v;
        return;
    }
    params_.EnBalScaling = 1.0;
    if (log_)
        *log_ << "WARNING: \n------------- warning: -------------\n"
              << "Could not read the optional parameter EnBalScaling (double),\n"
              << "for snow melt methods with energy baöance that will be used for scaling the "
                 "energy balance (i.e. affect melt rates)\n"
              << "Setting default values of 1.0" << kEndEntry;
}

// Settles the thresholds first and copies afterwards, so that T0R_ and params_.T0R agree.
// Contradicting values do not stop the run: T0R 0 with T0 1 is logged and goes on with T0R 1.
void schneemodellklasse::CheckThresholds()
{
    if (T0_ > T0R_)
    {
        if (log_)
            *log_ << "ERROR: \n-----------------------------------------------------------------"
                     "------\n"
                  << "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow "
                     "melt)  \n"
                  << "   because these thresholds are contradicting each other, T0R was set to "
                     "T0!                    \n"
                  << "-----------------------------------------------------------------------"
                  << kEndEntry;
        T0R_ = T0_;
    }
    // Only values that stay constant are copied. DDF, meltC0, meltC1 and RMF change with the date
    // and are not set here, so later changes to the fields below need a new copy to take effect.
    params_.method = method_;
    params_.T0R = T0R_;
    params_.transzone = transzone_;
    params_.T0 = T0_;
    params_.CRFR = CRFR_;
    params_.dt = timeStep_;
    params_.spd = stepsPerDay_;
    params_.nodata = domain_.nodata;
}

// --- accessors ----------------------------------------------------------------------------------

Grid schneemodellklasse::GetSolidSnowStorage()
{
    // Gives null when the model is switched off, including a routing-only run, so callers have to
    // test the result.
    return flowControl_ != 0 ? grids_[kSolid].rows : nullptr;
}

void schneemodellklasse::SetRadiationCorrection(Grid grid)
{
    if (flowControl_ > 0)
        radiationCorrection_ = grid;
}

// Keeps the caller's pointer without copying the values, so the rows must stay alive as long as
// the model may use them. The call also turns finalOutput_ on; a model that is off ignores it.
void schneemodellklasse::SetQg(double** qg)
{
    if (flowControl_ <= 0)
        return;
    qg_ = qg;
    finalOutput_ = 1;
}

int schneemodellklasse::GetMethod()
{
    // 0 is no valid method, which run from 1 to 14, so callers can read it as "no snow model".
    return flowControl_ > 0 ? method_ : 0;
}

// Month runs from 1 to 12 and also picks the month length for the seasonal day number. On 21 June
// the number is 21 + 5 x 30 = 171, the sine is almost 1 and the result is close to RMFMAX; on 21
// December, number 362, it is close to RMFMIN.
double schneemodellklasse::SeasonalRMF(int day, int month)
{
    return snow::SeasonalValue(rmfMean_, rmfAmplitude_,
                               snow::SeasonalDayNumber(day, month, monthDays_[month]));
}

// Follows the same sine and day number as SeasonalRMF, so the ice coefficient stays in phase with
// the radiation melt factor.
double schneemodellklasse::SeasonalAice(int day, int month)
{
    return snow::SeasonalValue(aiceMean_, aiceAmplitude_,
                               snow::SeasonalDayNumber(day, month, monthDays_[month]));
}

double schneemodellklasse::SeasonalAsnow(int day, int month)
{
    return snow::SeasonalValue(asnowMean_, asnowAmplitude_,
                               snow::SeasonalDayNumber(day, month, monthDays_[month]));
}

double schneemodellklasse::MagnusIce(double t)
{
    // The snow:: prefix is essential: without it the name would find this method itself and
    // recurse without end.
    return snow::MagnusIce(t);
}
