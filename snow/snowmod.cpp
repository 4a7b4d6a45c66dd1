// Construction of the snow model: the parameters of "[snow_model]" and the small accessors.

#include "snow/snowmod.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "tables/parameter_range.h"

#include <array>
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

// The numbers at the start of a line, at most 12 (a word that is no number ends them).
int ScanNumbers(const std::string& line, double* values)
{
    const char* p = line.c_str();
    int n = 0;
    while (n < 12)
    {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        values[n++] = v;
        p = end;
    }
    return n;
}
} // namespace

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
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
        ReleaseSnowResources();
    }
}

void schneemodellklasse::Construct(const SubmodelSettings& s)
{
    snowFirstRow_ = domain_.firstRow;
    snowLastRow_ = domain_.lastRow;
    spinUp_ = s.spinUp;
    hruList_ = s.hruList;
    registry_ = s.registry;
    if (routingOnly_)
    {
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
    CheckMeltFactorRanges();
    if (IsSlide(method_) && processNumber_ == 0)
    {
        wholeGridOnRank0_ = true;
        snowFirstRow_ = 1;
        snowLastRow_ = domain_.nrows;
    }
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
    rmfMean_ = RMFMIN_ + (RMFMAX_ - RMFMIN_) / 2;
    rmfAmplitude_ = (RMFMAX_ - RMFMIN_) / 2;
    RequireInputGrids();
    SetUpGrids();
    SetUpGlacierGrids();
    SetUpPermafrost();
    CheckThresholds();
    finalOutput_ = 0;
    cellLog_ = log_;
    if (spinUp_)
    {
        hruGrid_ = RequireRows("HydrologicResponseUnits");
        masterHruGrid_ = RequireRows("MasterHydrologicResponseUnits");
    }
}

void schneemodellklasse::CloseSection()
{
    if (!controlFile_)
        return;
    const int failed = std::fclose(controlFile_);
    controlFile_ = nullptr;
    if (failed != 0)
        Fatal(errc::ControlFileClose, "cannot close " + controlFileName_);
}

void schneemodellklasse::ReadMonthlyTable(std::array<double, 14>& table, const std::string& name)
{
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    double v[12];
    const int n = ScanNumbers(line, v);
    // A line without any number would leave the table undefined (an all-zero degree-day
    // table never melts): it is an error of the control file.
    if (n == 0)
        ReportControlFileError("monthly table " + name + " for " + name_, name_);
    if (n < 12)
        table.fill(v[0]);
    else
    {
        for (int m = 1; m <= 12; ++m)
            table[static_cast<std::size_t>(m)] = v[m - 1];
        table[0] = table[12];
        table[13] = table[1];
    }
}

void schneemodellklasse::ReadMainParameters()
{
    std::FILE* f = controlFile_;
    std::string& b = lineBuffer_;
    const std::string n = name_;
    auto value = [&](const char* format, ControlTarget t, const std::string& prompt)
    { ReadControlValue(f, format, t, prompt + n, b); };
    auto pair = [&](SnowStatistic& st, const std::string& prompt)
    { ReadControlValuePair(f, "%s%d", &st.fileName, &st.code, prompt + n, b); };
    auto grid = [&](GridId id, const std::string& namePrompt, const std::string& codePrompt)
    {
        value("%s", &grids_[id].fileName, namePrompt);
        value("%d", &grids_[id].writeCode, codePrompt);
    };
    value("%d", &method_, "method for ");
    value("%lf", &transzone_, "transzone for ");
    value("%lf", &T0R_, "T0R for ");
    value("%lf", &T0_, "T0 for ");
    value("%lf", &CWH_, "CWH for ");
    value("%lf", &CRFR_, "CRFR for ");
    ReadMonthlyTable(monthlyDDF_, "DDF");
    ReadMonthlyTable(monthlyMeltC0_, "meltC0");
    ReadMonthlyTable(monthlyMeltC1_, "meltC1");
    value("%lf", &z0_, "z0 for ");
    value("%lf", &RMFMIN_, "RMFMIN for ");
    value("%lf", &RMFMAX_, "RMFMAX for ");
    value("%lf", &ALBsnow_min_, "ALBsnow_min for ");
    value("%lf", &ALBsnow_max_, "ALBsnow_max for ");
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
    value("%d", &readStorageGrids_, "readgrid forr storage grids for ");
}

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
    };
    auto grid = [&](GridId id, const std::string& namePrompt, const std::string& codePrompt)
    {
        value("%s", &grids_[id].fileName, namePrompt);
        value("%d", &grids_[id].writeCode, codePrompt);
    };
    // The line after "readgrid forr storage grids for " whole: fewer than 3 characters with its
    // line break (or the end of the file) means the block is missing; so does a line that opens
    // the next section.
    std::string line;
    ControlFileScanner::SkipRestOfLine(f, line);
    const std::size_t first = line.find_first_not_of(" \t");
    const bool nextSection = first != std::string::npos && line[first] == '[';
    if (line.size() + 1 < 3 || nextSection)
    {
        std::string text =
            "cannot read additional parameters for snow model methods 5 to 11 from " +
            controlFileName_ + ": the section [" + n + "] ends before them";
        if (nextSection)
            text += " (the next section \"" +
                    line.substr(first, line.find_last_not_of("\r\n") + 1 - first) + "\" follows)";
        Fatal(errc::SnowAdditionalParameters,
              text + "; " + who + " needs the additional lines in [" + n + "]");
    }
    std::istringstream words(line);
    words >> grids_[kSnowTemp].fileName;
    value("%d", &grids_[kSnowTemp].writeCode, "Writegrid of the snow pack temperature grid for ");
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
    value("%lf", &maxDepositionSlope_, "maximum slope for deposition for ");
    value("%lf", &maxDepositionFactor_, "maximum deposition factor for ");
    value("%lf", &minSlideSlope_, "minimum slope for slides for ");
    value("%lf", &slideMassFrac_, "slide mass fraction for ");
    value("%lf", &params_.LWINcorr, "incoming long wave radiation correction factor for ");
    value("%lf", &params_.LWOUTcorr, "outgoing long wave radiation correction factor for ");
    CheckAdditionalBounds();
    ReadEnBalScaling();
}

void schneemodellklasse::CheckAdditionalBounds()
{
    if (maxDepositionSlope_ < 0 || maxDepositionSlope_ > 90)
        Fatal(errc::SnowMaxDepositionSlope,
              "maxDepositionSlope not within parameter bounds of [0...90] Here: " +
                  Number(maxDepositionSlope_));
    if (maxDepositionFactor_ <= 0)
        Fatal(errc::SnowMaxDepositionFactor,
              "maxDepositionFactor not within parameter bounds of (0...inf). Here: " +
                  Number(maxDepositionFactor_));
    if (minSlideSlope_ <= 0 || minSlideSlope_ > 90)
        Fatal(errc::SnowMinSlideSlope,
              "minSlideSlope not within parameter bounds of [0...90]. Here: " +
                  Number(minSlideSlope_));
    if (slideMassFrac_ <= 0 || slideMassFrac_ > 1)
        Fatal(errc::SnowParameterBounds,
              "slideMassFrac not within parameter bounds of (0...1.0]. Here: " +
                  Number(slideMassFrac_));
    if (params_.LWINcorr <= 0 || params_.LWINcorr > 3)
        Fatal(errc::SnowParameterBounds, "incoming long wave radiation correction factor "
                                         "LWINcorr not within parameter bounds of (0...3.0]. "
                                         "Here: " +
                                             Number(params_.LWINcorr));
    if (params_.LWOUTcorr <= 0 || params_.LWOUTcorr > 3)
        Fatal(errc::SnowParameterBounds, "outgoing long wave radiation correction factor "
                                         "LWOUTcorr not within parameter bounds of (0...3.0]. "
                                         "Here: " +
                                             Number(params_.LWOUTcorr));
}

void schneemodellklasse::ReadEnBalScaling()
{
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    std::istringstream words(line);
    std::string word;
    words >> word;
    char* end = nullptr;
    const double v = std::strtod(word.c_str(), &end);
    if (!word.empty() && end != word.c_str())
    {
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

void schneemodellklasse::CheckMeltFactorRanges()
{
    // Every range-checked parameter of "[snow_model]": a negative degree-day or melt factor
    // would freeze water into the pack above the melt threshold.
    static const ParameterRange kDDF{"DDF", 0, true, kNoUpperBound, false};
    static const ParameterRange kMeltC0{"meltC0", 0, true, kNoUpperBound, false};
    static const ParameterRange kMeltC1{"meltC1", 0, true, kNoUpperBound, false};
    static const ParameterRange kRmfMin{"RMFMIN", 0, true, kNoUpperBound, false};
    static const ParameterRange kRmfMax{"RMFMAX", 0, true, kNoUpperBound, false};
    const std::string where = "[snow_model] in " + controlFileName_;
    const std::pair<const ParameterRange*, const std::array<double, 14>*> monthly[] = {
        {&kDDF, &monthlyDDF_}, {&kMeltC0, &monthlyMeltC0_}, {&kMeltC1, &monthlyMeltC1_}};
    for (const auto& [range, table] : monthly)
        for (int m = 1; m <= 12; ++m)
            CheckParameterRange(
                log_, where + ", monthly table " + range->name + ", month " + std::to_string(m),
                *range, (*table)[static_cast<std::size_t>(m)]);
    CheckParameterRange(log_, where, kRmfMin, RMFMIN_);
    CheckParameterRange(log_, where, kRmfMax, RMFMAX_);
    // The rain/snow transition's half width (K) and the refreezing coefficient are not below 0;
    // the liquid water the pack holds is a share of its solid storage; the albedos of old and
    // fresh snow are shares of the radiation, the fresh snow's not below the old snow's.
    CheckParameterRange(log_, where, {"transzone", 0, true, kNoUpperBound, false}, transzone_);
    CheckParameterRange(log_, where, {"CWH", 0, true, 1, true}, CWH_);
    CheckParameterRange(log_, where, {"CRFR", 0, true, kNoUpperBound, false}, CRFR_);
    CheckParameterRange(log_, where, {"ALBsnow_min", 0, true, 1, true}, ALBsnow_min_);
    CheckParameterRange(log_, FormatText("%s (ALBsnow_min %g)", where.c_str(), ALBsnow_min_),
                        {"ALBsnow_max", ALBsnow_min_, true, 1, true}, ALBsnow_max_);
}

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
    return flowControl_ != 0 ? grids_[kSolid].rows : nullptr;
}

void schneemodellklasse::SetRadiationCorrection(Grid grid)
{
    if (flowControl_ > 0)
        radiationCorrection_ = grid;
}

void schneemodellklasse::SetQg(double** qg)
{
    if (flowControl_ <= 0)
        return;
    qg_ = qg;
    finalOutput_ = 1;
}

int schneemodellklasse::GetMethod()
{
    return flowControl_ > 0 ? method_ : 0;
}

double schneemodellklasse::SeasonalRMF(int day, int month)
{
    return snow::SeasonalValue(rmfMean_, rmfAmplitude_,
                               snow::SeasonalDayNumber(day, month, monthDays_[month]));
}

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
    return snow::MagnusIce(t);
}
