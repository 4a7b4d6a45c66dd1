// Glacier model of the snow model: "[ice_firn]", the glacier grids and statistics, the glacier
// shares of the sub-basins, the snow step of a glacier cell, and at step end the per-cell
// glacier statistics and the three linear storages per sub-basin that turn the melt into
// glacier runoff.
//
// The static glacier methods 1 and 2 work on "ice_firn" (class 1 ice, 2 firn); the dynamic
// methods 11 to 13 ("GlacierizedCells", "GlacierCodes") add the firn levels, the mass balance
// and the yearly area change (glacier_dynamic.cpp, glacier_annual.cpp).

#include "snow/snowmod.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/exactsum.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace
{
constexpr const char* kIceFirn = "[ice_firn]";
constexpr const char* kGlacierMethodMessage =
    "\n-----------Fatal Error:----------\nMethod for glacier melt must be 1(resp 11 for dynamic "
    "model; t-index)\n or 2 (resp. 12 for dynamic model; t-index with correction by radiation) or "
    "13 (dynamic glaciers with T-Index for ice and firn and the melt method used for snow as in "
    "the snow model)";

// Values per sub-basin in glacierSums_.
enum GlacierSum
{
    kSumIce,
    kSumFirn,
    kSumSnow,
    kSumCells,
    kSumArea,
    kSumCount
};

// The glacier statistics kept per sub-basin, in their order in the rows' sums: the static
// methods' first three, the dynamic methods' all six.
constexpr schneemodellklasse::StatId kGlacierStatIds[] = {
    schneemodellklasse::kStatFirnMelt,
    schneemodellklasse::kStatIceMelt,
    schneemodellklasse::kStatSnowMeltOnIce,
    schneemodellklasse::kStatFirnWE,
    schneemodellklasse::kStatMassBalanceSubbasin,
    schneemodellklasse::kStatMassBalanceGlacierPart};
constexpr int kGlacierStatCount = 6;
constexpr int kGlacierStaticStatCount = 3;
} // namespace

// --- set-up --------------------------------------------------------------------------------------

void schneemodellklasse::SetUpGlacier()
{
    if (FindGrid("ice_firn", false) <= 0 && FindGrid("GlacierizedCells", false) <= 0)
        return;
    ReadIceFirnSection();
    CloseSection();
    asnowMean_ = Asnow_min_ + (Asnow_max_ - Asnow_min_) / 2;
    asnowAmplitude_ = (Asnow_max_ - Asnow_min_) / 2;
    aiceMean_ = Aice_min_ + (Aice_max_ - Aice_min_) / 2;
    aiceAmplitude_ = (Aice_max_ - Aice_min_) / 2;
    if (glacierMethod_ == 2 || glacierMethod_ == 12 || glacierMethod_ == 13)
        glacierRadiation_ =
            (*pool_)[RequireOneOf3Grids("global_radiation", "Ieff_max", "Ieff_max")].grid;
    for (StatId id : {kStatFirnMelt, kStatIceMelt, kStatSnowMeltOnIce, kStatGlacierMelt})
        CreateStatistic(id, true);
    if (glacierMethod_ > 10)
        CreateStatistic(kStatSnowWithoutGlaciers);
    ComputeGlacierShares();
    if (glacierMethod_ > 10)
    {
        // The glaciers' volumes: the name of the first mass balance statistic with "_ice"
        // before its last "." (gmb.stat: gmb_ice.stat), and its code; taken before that
        // statistic completes its name with the output folder.
        // The same for the glaciers that vanish: "_vanished" (the mass balance they take out of
        // the first statistic, their ice at 0) and "_beyond_ice" (water no store held: what the
        // ground they left takes that neither their last ice nor the glacier runoff storages
        // paid; 0 but where those storages held less).
        const std::string& name = stats_[kStatMassBalanceSubbasin].fileName;
        const std::size_t dot = name.rfind('.');
        auto derived = [&](StatId id, const char* tag)
        {
            SnowStatistic& s = stats_[id];
            s.fileName = dot == std::string::npos ? name + tag
                                                  : name.substr(0, dot) + tag + name.substr(dot);
            s.code = stats_[kStatMassBalanceSubbasin].code;
        };
        derived(kStatIceVolume, "_ice");
        derived(kStatVanishedBalance, "_vanished");
        derived(kStatBeyondIce, "_beyond_ice");
        for (StatId id : {kStatFirnWE, kStatMassBalanceSubbasin, kStatMassBalanceGlacierPart,
                          kStatIceVolume, kStatVanishedBalance, kStatBeyondIce})
            CreateStatistic(id, true);
    }
    const std::size_t n = static_cast<std::size_t>(subbasinCount_) + 1;
    glacierRunoff_.assign(n, 0.0);
    glacierSums_.assign(n * kSumCount, 0.0);
}

void schneemodellklasse::ReadIceFirnSection()
{
    controlFile_ = std::fopen(controlFileName_.c_str(), "r");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    FindSection("[ice_firn]", true);
    std::FILE* f = controlFile_;
    std::string& b = lineBuffer_;
    const std::string n = name_;
    auto value = [&](const char* format, ControlTarget t, const std::string& prompt)
    { ReadControlValue(f, format, t, prompt + n, b); };
    // A number in its range of the table of value ranges (tables/value_ranges_snow.cpp), named
    // by the file, its line and the section; code: the reader's own code outside the range.
    auto ranged = [&](double* target, const std::string& prompt, const char* where, int code = 0)
    {
        value("%lf", target, prompt);
        CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, where), *target, code);
    };
    value("%d", &glacierMethod_, "Glacier-Method for ");
    CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, "line 1"), glacierMethod_,
              errc::GlacierSetUp);
    const int m = glacierMethod_;
    if (m != 1 && m != 2 && m != 11 && m != 12 && m != 13)
        Fatal(errc::GlacierSetUp, kGlacierMethodMessage);
    debris_ = OptionalRows("debris_on_glaciers");
    if (m >= 11)
        SetUpDynamicGlacier();
    else
        glacierFraction_ = RequireRows("ice_firn");
    const std::size_t count = static_cast<std::size_t>(subbasinCount_) + 1;
    for (std::vector<double>* a :
         {&Qice_els_, &Qfirn_els_, &Qsnow_els_, &firnInflow_, &snowInflow_, &iceInflow_})
        a->assign(count, 0.0);
    glacier::FirnIceParameters& p = glacierParams_.melt;
    p.method = m;
    // The degree-day factors of ice, firn and snow on the glacier and the melt factor
    // (mm / (K d)): a negative one would freeze water onto the glacier above the melt threshold.
    ranged(&p.DDFice, "DDFice  for ", "line 2");
    ranged(&p.DDFfirn, "DDFfirn for ", "line 3");
    ranged(&glacierParams_.DDFsnow, "DDFsnow for ", "line 4");
    ranged(&p.MF, "MF  for ", "line 5");
    ranged(&Aice_min_, "Aice_min for ", "line 6");
    ranged(&Aice_max_, "Aice_max for ", "line 7");
    ranged(&Asnow_min_, "Asnow_min for ", "line 8");
    ranged(&Asnow_max_, "Asnow_max for ", "line 9");
    // The recession constants of the three linear storages (h): 0 passes the melt on within the
    // step, a constant below 0 would make a storage grow on its own.
    ranged(&kice_els_, "kice_els for ", "line 10");
    ranged(&kfirn_els_, "kfirn_els ", "line 11");
    ranged(&ksnow_els_, "ksnow_els for ", "line 12");
    double initial[3] = {0, 0, 0};
    ranged(&initial[0], "initial Qice_els for ", "line 13");
    ranged(&initial[1], "initial Qfirn_els ", "line 14");
    ranged(&initial[2], "initial Qsnow_els for ", "line 15");
    // Entry 0 belongs to no sub-basin; without sub-basins the values have nowhere to go.
    for (std::size_t k = 1; k < count; ++k)
    {
        Qice_els_[k] = initial[0];
        Qfirn_els_[k] = initial[1];
        Qsnow_els_[k] = initial[2];
    }
    ReadGlacierStatisticNames();
}

void schneemodellklasse::ReadGlacierStatisticNames()
{
    std::FILE* f = controlFile_;
    std::string& b = lineBuffer_;
    const std::string n = name_;
    auto value = [&](const char* format, ControlTarget t, const std::string& prompt)
    { ReadControlValue(f, format, t, prompt + n, b); };
    auto pair = [&](SnowStatistic& st, const std::string& prompt)
    {
        ReadControlValuePair(f, "%s%d", &st.fileName, &st.code, prompt + n, b);
        CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, "statistic lines, word 2"), st.code);
    };
    value("%s", &grids_[kMeltFirn].fileName, "name of the firn grid for ");
    value("%d", &grids_[kMeltFirn].writeCode, "write code for firn grid for ");
    CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, "write code lines"),
              grids_[kMeltFirn].writeCode);
    pair(stats_[kStatFirnMelt], "name of the qfirn-statistic-file for ");
    value("%s", &grids_[kMeltIce].fileName, "name of the ice grid for ");
    value("%d", &grids_[kMeltIce].writeCode, "write code for ice grid for ");
    CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, "write code lines"),
              grids_[kMeltIce].writeCode);
    pair(stats_[kStatIceMelt], "name of the qice-statistic-file for ");
    pair(stats_[kStatGlacierMelt], "name of the qglac-statistic-file for ");
    if (glacierMethod_ > 10)
    {
        ReadDynamicGlacierSection();
        if (processNumber_ == 0)
            CheckGlacierCodes();
        return;
    }
    // The static methods name the snow-on-ice statistic after the "qglac" one: qglac.txt gives
    // qglac_qsgl_.txt.
    const std::string& qglac = stats_[kStatGlacierMelt].fileName;
    const std::size_t dot = qglac.rfind('.');
    if (dot == std::string::npos)
        Fatal(errc::GlacierStatisticName,
              "the name of the qglac-statistic-file for " + n + " (" + qglac +
                  ") has no \".\"; the name of the snow-on-ice statistic is built from it");
    stats_[kStatSnowMeltOnIce].fileName = qglac.substr(0, dot) + "_qsgl_" + qglac.substr(dot);
    stats_[kStatSnowMeltOnIce].code = stats_[kStatGlacierMelt].code;
}

// The glacierized and unglacierized area of every sub-basin (sums of cell fractions), on the
// first process over all rows, then handed to every process.
void schneemodellklasse::ComputeGlacierShares()
{
    const std::size_t count = static_cast<std::size_t>(subbasinCount_) + 1;
    glacierShares_.assign(count, GlacierShare{});
    if (processNumber_ == 0)
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
            {
                const double code = subbasinGrid_[r][c];
                if (!(code > domain_.nodata) || code < 0 || code > subbasinMaxCode_)
                    continue;
                const int k = subbasinIndex_[static_cast<std::size_t>(code)];
                if (k < 1 || k > subbasinCount_)
                    continue;
                GlacierShare& s = glacierShares_[static_cast<std::size_t>(k)];
                const double f = glacierFraction_[r][c];
                if (f > 1)
                {
                    s.glacierizedArea += 1;
                    s.hasGlacier = true;
                }
                else if (f < 0)
                    s.unglacierizedArea += 1;
                else
                {
                    s.glacierizedArea += f;
                    s.unglacierizedArea += 1 - f;
                    s.hasGlacier = s.hasGlacier || f > 0;
                }
            }
    transport::Barrier();
    transport::Broadcast(glacierShares_.data(), count * sizeof(GlacierShare), 0);
}

void schneemodellklasse::SetUpGlacierGrids()
{
    if (!glacierFraction_)
        return;
    const int bf = domain_.firstRow, bl = domain_.lastRow;
    CreateGrid(kMeltFirn, "melt_from_firn", bf, bl, 0.0);
    CreateGrid(kMeltIce, "melt_from_ice", bf, bl, 0.0);
    if (glacierMethod_ > 10)
        SetUpDynamicGlacierGrids();
}

// --- the snow step of a glacier cell -------------------------------------------------------------

// Index rules on the cell's snow (the snow of the glacier for the static methods), then the melt
// of firn or ice once that snow is gone. The index rules sublimate nothing.
void schneemodellklasse::GlacierCell(int r, int c, double T, double P, double canopySnow)
{
    Grid solid = grids_[kSolid].rows, liquid = grids_[kLiquid].rows;
    glacier::GlacierIndexParameters p = glacierParams_;
    p.melt.Asnow = Asnow_;
    p.melt.Aice = Aice_;
    p.melt.T0 = T0_;
    p.melt.spd = 1440.0 / timeStep_;
    p.T0R = T0R_;
    p.transzone = transzone_;
    p.CWH = CWH_;
    p.nodata = domain_.nodata;
    glacier::GlacierCellState s;
    s.solid = solid[r][c];
    s.liquid = liquid[r][c];
    s.total = grids_[kTotal].rows[r][c];
    s.surfaceClass = glacierFraction_[r][c];
    const double I = glacierRadiation_ ? glacierRadiation_[r][c] : 0.0;
    const double d =
        glacier::DebrisFactor(debris_ != nullptr, debris_ ? debris_[r][c] : 0.0, domain_.nodata);
    const glacier::GlacierCellResult res = glacier::IndexRuleCell(p, T, P, I, d, s, canopySnow);
    if (IsEnergyBalance(method_))
        WriteSnowEvaporation(r, c, 0.0);
    // The glacier's own snow of the static methods brings no tracer.
    if (layeredSnowActive_ && res.snow > 0)
        UpdateSnowStack(r, c, false, 1.0, res.snow, T, snow::StackWater::Plain);
    StackMelt(r, c, res.taken, T);
    solid[r][c] = s.solid;
    liquid[r][c] = s.liquid;
    grids_[kSnowFraction].rows[r][c] = res.snow;
    grids_[kRainFraction].rows[r][c] = res.rain;
    grids_[kOutflow].rows[r][c] = res.outflow;
    grids_[kMeltOutflow].rows[r][c] = res.meltOutflow;
    grids_[kMeltFirn].rows[r][c] = res.firn;
    grids_[kMeltIce].rows[r][c] = res.ice;
}

// --- step end ------------------------------------------------------------------------------------

// The rows' sums were taken in the step end's loop over the rows (GlacierStatisticsRow).
void schneemodellklasse::GlacierStepEnd(const ModelDate& d)
{
    if (!glacierFraction_)
        return;
    MergeGlacierRows();
    for (StatId id : {kStatFirnMelt, kStatIceMelt, kStatSnowMeltOnIce})
        stats_[id].stat->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
    // The water of the ground the glaciers that vanished at the last evaluation left which
    // their ice lacked, from the storages' meltwater before they step.
    PayLackingGroundFromRunoff();
    GlacierStoragesAndRunoff();
    if (glacierMethod_ > 10)
    {
        for (StatId id : {kStatSnowWithoutGlaciers, kStatFirnWE, kStatMassBalanceSubbasin,
                          kStatMassBalanceGlacierPart})
            stats_[id].stat->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 1);
        SetVanishedRecords();
        if (IsEvaluationStep(d))
        {
            AnnualGlacierEvaluation();
            ReportVanishedGlaciers();
        }
        SetIceVolumeRecords();
        for (StatId id : {kStatIceVolume, kStatVanishedBalance, kStatBeyondIce})
            stats_[id].stat->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 0);
    }
    // Its records are set on the first process only, after the evaluation: a sub-basin whose
    // glaciers are all gone hands the water of its storages on in this step.
    stats_[kStatGlacierMelt].stat->StoreStep(d.year, d.month, d.day, d.hour, d.minute, 0);
}

bool schneemodellklasse::GlacierGridsChangeAtStepEnd(const ModelDate& d) const
{
    return glacierFraction_ && glacierMethod_ > 10 && IsEvaluationStep(d);
}

// The melt of the step per cell into the statistics and into the sub-basin sums of the
// storages (kept apart from the statistics, which add nothing when they write no file). The rows
// run on the threads (GlacierStatisticsRow, in the step end's loop): the statistics' sums per
// row go to the zone records in row order (the same at every thread count), and the melt sums,
// which make the glacier runoff, are exact sums of the cells (the same at every thread count and
// every cut into processes).
void schneemodellklasse::PrepareGlacierRows()
{
    const int first = domain_.firstRow, last = domain_.lastRow;
    glacierStatSums_.Prepare(first, last, 3 * kGlacierStatCount);
    glacierZoneSums_.Prepare(first, last, 3);
    const std::size_t rows = last >= first ? static_cast<std::size_t>(last - first + 1) : 0;
    if (glacierMeltRows_.size() != rows)
        glacierMeltRows_.assign(rows, GlacierMeltRow{});
}

void schneemodellklasse::MergeGlacierRows()
{
    const int statistics = glacierMethod_ > 10 ? kGlacierStatCount : kGlacierStaticStatCount;
    glacierStatSums_.Merge(
        [&](int z, const double* sums)
        {
            for (int k = 0; k < statistics; ++k)
                stats_[kGlacierStatIds[k]].stat->AddZoneSums(z, sums + 3 * k);
        });
    if (glacierMethod_ > 10)
        glacierZoneSums_.Merge([&](int zone, const double* sums)
                               { stats_[kStatSnowWithoutGlaciers].stat->AddZoneSums(zone, sums); });

    if (glacierCellSums_.empty())
        SumGlacierCellAreas();
    // Exact sums: a glacier that the partition cuts into two processes' parts gives the bits of
    // one sum over its cells (plain partial sums of the processes rounded differently).
    std::vector<ExactSum> sums(glacierSums_.size());
    for (std::size_t z = 0; z * 2 < glacierCellSums_.size(); ++z)
    {
        sums[z * kSumCount + kSumCells] = glacierCellSums_[2 * z];
        sums[z * kSumCount + kSumArea] = glacierCellSums_[2 * z + 1];
    }
    for (const GlacierMeltRow& row : glacierMeltRows_)
        for (const GlacierMeltTerms& t : row.cells)
        {
            ExactSum* sum = &sums[static_cast<std::size_t>(t.subbasin) * kSumCount];
            sum[kSumIce] += t.ice;
            sum[kSumFirn] += t.firn;
            sum[kSumSnow] += t.snow;
        }
    ExactSum::AllReduce(sums.data(), sums.size());
    for (std::size_t i = 0; i < sums.size(); ++i)
        glacierSums_[i] = sums[i].Value();
}

void schneemodellklasse::SumGlacierCellAreas()
{
    glacierCellSums_.assign(2 * (static_cast<std::size_t>(subbasinCount_) + 1), ExactSum());
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
        {
            if (!OwnCell(r, c))
                continue;
            const int z = GlacierSubbasin(r, c);
            if (z < 1)
                continue;
            ExactSum* sum = &glacierCellSums_[2 * static_cast<std::size_t>(z)];
            sum[0] += 1;
            sum[1] += relCellArea_ ? relCellArea_[r][c] : 1.0;
        }
}

void schneemodellklasse::GlacierStatisticsRow(int r)
{
    std::vector<GlacierMeltTerms>& terms =
        glacierMeltRows_[static_cast<std::size_t>(r - domain_.firstRow)].cells;
    terms.clear();
    const bool dynamic = glacierMethod_ > 10;
    // Neighbouring cells mostly share their zone and sub-basin: the sums of each are looked up
    // when it changes.
    int lastZone = -1, lastSubbasin = -1;
    double* zoneSums = nullptr;
    double* sums = nullptr;
    for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
    {
        if (!OwnCell(r, c))
            continue;
        const int z = GlacierSubbasin(r, c);
        if (z < 1)
            continue;
        const double f = std::clamp(glacierFraction_[r][c], 0.0, 1.0);
        if (dynamic)
        {
            const int zone = static_cast<int>(zoneGrid_[r][c]);
            const double snow = grids_[kSolid].rows[r][c] + grids_[kLiquid].rows[r][c];
            if (zone >= 0 && zone <= maxZoneCode_)
            {
                if (zone != lastZone)
                {
                    zoneSums = glacierZoneSums_.At(r, zoneRank_[zone]);
                    lastZone = zone;
                }
                const zonalstatistic& st = *stats_[kStatSnowWithoutGlaciers].stat;
                st.AddCellToSums(zoneSums, r, c, snow, 1 - f);
                st.AddCellToSums(zoneSums, r, c, 0.0, f);
            }
        }
        if (z != lastSubbasin)
        {
            sums = glacierStatSums_.At(r, z);
            lastSubbasin = z;
        }
        auto add = [&](int k, double v, double w)
        { stats_[kGlacierStatIds[k]].stat->AddCellToSums(sums + 3 * k, r, c, v, w); };
        // The melt of snow on the glacier part counts as firn melt where firn lies. The
        // static methods have no snow cover of their own on the glacier part.
        const double M = dynamic ? grids_[kSnowMeltOnGlacier].rows[r][c] : 0.0;
        const double p = dynamic && grids_[kFirnWE].rows[r][c] > 0 ? 1.0 : 0.0;
        const double firn = f > 0 ? grids_[kMeltFirn].rows[r][c] + p * M : 0.0;
        const double ice = f > 0 ? grids_[kMeltIce].rows[r][c] : 0.0;
        const double snowOnIce = f > 0 ? (1 - p) * M : 0.0;
        if (f > 0)
        {
            add(0, firn, f);
            add(1, ice, f);
            add(2, snowOnIce, f);
        }
        for (int k = 0; k < kGlacierStaticStatCount; ++k)
            add(k, 0.0, 1 - f);
        if (dynamic)
            AddMassBalance(r, c, f, sums + 3 * kGlacierStaticStatCount);
        const double a = relCellArea_ ? relCellArea_[r][c] : 1.0;
        const GlacierMeltTerms t{z, f * ice * a, f * firn * a, f * snowOnIce * a};
        if (!(t.ice == 0 && t.firn == 0 && t.snow == 0))
            terms.push_back(t);
    }
}

// The sub-basin position (1..subbasinCount) of cell (r, c), 0 for a cell of none.
int schneemodellklasse::GlacierSubbasin(int r, int c) const
{
    const double code = subbasinGrid_[r][c];
    if (!(code > domain_.nodata) || code < 0 || code > subbasinMaxCode_)
        return 0;
    const int z = subbasinIndex_[static_cast<std::size_t>(code)];
    return z < 1 || z > subbasinCount_ ? 0 : z;
}

// Three linear storages per sub-basin (ice, firn, snow on ice) on the first process; their
// summed outflow over the glacierized share is the sub-basin's glacier runoff.
void schneemodellklasse::GlacierStoragesAndRunoff()
{
    if (processNumber_ != 0)
        return;
    const double h = timeStep_ / 60.0;
    std::vector<ZoneRecord>& total = stats_[kStatGlacierMelt].zones;
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        const double* sum = &glacierSums_[i * kSumCount];
        total[i].weightSum = sum[kSumCells];
        total[i].secondWeightSum = sum[kSumArea];
        total[i].valueSum = 0;
        glacierRunoff_[i] = 0;
        const GlacierShare& g = glacierShares_[i];
        if (!g.hasGlacier)
            continue;
        const double area = sum[kSumArea];
        iceInflow_[i] = area > 0 ? sum[kSumIce] / area : 0.0;
        firnInflow_[i] = area > 0 ? sum[kSumFirn] / area : 0.0;
        snowInflow_[i] = area > 0 ? sum[kSumSnow] / area : 0.0;
        const double S = g.Share();
        if (S > 0)
        {
            Qice_els_[i] = glacier::LinearStorageStep(Qice_els_[i], h, kice_els_, iceInflow_[i], S);
            Qfirn_els_[i] =
                glacier::LinearStorageStep(Qfirn_els_[i], h, kfirn_els_, firnInflow_[i], S);
            Qsnow_els_[i] =
                glacier::LinearStorageStep(Qsnow_els_[i], h, ksnow_els_, snowInflow_[i], S);
        }
        else
            Qice_els_[i] = Qfirn_els_[i] = Qsnow_els_[i] = 0;
        const double Q = (Qice_els_[i] + Qfirn_els_[i] + Qsnow_els_[i]) * S * sum[kSumCells];
        total[i].valueSum = Q;
        glacierRunoff_[i] = area > 0 ? Q / area : 0.0;
        HandGlacierRunoffToQg(k, glacierRunoff_[i]);
    }
}

// The water the three storages of sub-basin k hold after the step's outflow at glacierized share
// S: with no inflow they would release X e, X e^2, ... (e = exp(-step / recession constant)),
// S X e / (1 - e) over the sub-basin in all. It joins the step's glacier runoff, from which what
// the sub-basin's vanished glaciers lacked for the ground they left is paid first (beyondIce_, as
// far as the runoff reaches); first process, which holds the storages and the step's sums. The
// storages are emptied on every process.
void schneemodellklasse::DrainGlacierStorages(int k, double S)
{
    const std::size_t i = static_cast<std::size_t>(k);
    if (processNumber_ == 0)
    {
        const double h = timeStep_ / 60.0;
        const auto held = [&](double X, double kX)
        {
            const double e = kX > 0 ? std::exp(-h / kX) : 0.0;
            return e / (1 - e) * X;
        };
        const double water = S * (held(Qice_els_[i], kice_els_) + held(Qfirn_els_[i], kfirn_els_) +
                                  held(Qsnow_els_[i], ksnow_els_));
        const double* sum = &glacierSums_[i * kSumCount];
        const double area = sum[kSumArea];
        double Q = water * sum[kSumCells];
        ZoneRecord& total = stats_[kStatGlacierMelt].zones[i];
        // The water of the ground its vanished glaciers left that their last ice lacked
        // (SumVanishedGlaciers) is paid first, out of all the storages held at the step's start
        // (the step's outflow and what they drain): they will hold nothing in the next step.
        bool none = false;
        if (i < beyondIce_.size() && beyondIce_[i] > 0)
        {
            const double step = total.valueSum + Q;
            const double paid = std::min(beyondIce_[i], step);
            beyondIce_[i] -= paid;
            Q -= paid;
            none = paid >= step;
        }
        if (none)
            total.valueSum = glacierRunoff_[i] = 0;
        else
        {
            total.valueSum += Q;
            if (area > 0)
                glacierRunoff_[i] += Q / area;
        }
        if (area > 0)
            HandGlacierRunoffToQg(k, glacierRunoff_[i]);
    }
    Qice_els_[i] = Qfirn_els_[i] = Qsnow_els_[i] = 0;
}

// The volume-area relation's volumes (million m3 of ice, Bahr et al. 1997) hold the glaciers'
// whole water as of the last yearly evaluation: as water (iceDensity) in mm over the sub-basin
// each glacier lies in. Set per sub-basin like the glacier runoff (first process).
void schneemodellklasse::SetIceVolumeRecords()
{
    if (processNumber_ != 0)
        return;
    std::vector<double> volume(static_cast<std::size_t>(subbasinCount_) + 1, 0.0);
    for (const glacier::GlacierRecord& g : glacierList_.Records())
    {
        const int code = g.subbasinCode;
        if (code < 0 || code > subbasinMaxCode_)
            continue;
        const int k = subbasinIndex_[static_cast<std::size_t>(code)];
        if (k >= 1 && k <= subbasinCount_)
            volume[static_cast<std::size_t>(k)] += g.oldVolume;
    }
    const double cell = domain_.cellsize * domain_.cellsize; // m2
    std::vector<ZoneRecord>& records = stats_[kStatIceVolume].zones;
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        const double* sum = &glacierSums_[i * kSumCount];
        ZoneRecord& z = records[i];
        z.weightSum = sum[kSumCells];
        z.secondWeightSum = sum[kSumArea];
        // million m3 of ice, as water, in mm over the sub-basin's cells.
        const double mm = sum[kSumCells] > 0 ? volume[i] * 1e6 * listParams_.iceDensity /
                                                   (sum[kSumCells] * cell) * 1000
                                             : 0.0;
        z.valueSum = mm * sum[kSumCells];
    }
}

// A glacier that vanished at the evaluation leaves the mass balance statistic with the balance
// its cells held (lostBalance, mm over one cell summed over its cells); its ice at 0, its balance
// is that less the last ice it had, with which it paid the ground it left: "_vanished" books it,
// so that the mass balance statistic with it follows the water of the glaciers. Its melt
// stopped when its ice was gone (LimitIceMelt), which kept back the ground's water; what the
// ground took in after that, its last ice lacks: the meltwater of its sub-basin's glacier runoff
// storages pays it, at once when the sub-basin has no glacier left and they drain
// (DrainGlacierStorages), in the step after otherwise (PayLackingGroundFromRunoff); only what
// they cannot pay is water no store held, "_beyond_ice" (0 otherwise). The sums are in mm over
// one cell summed over the sub-basin's cells. Called after the glaciers took the ground's water
// and before the shares change (first process).
void schneemodellklasse::SumVanishedGlaciers()
{
    if (processNumber_ != 0)
        return;
    const std::size_t n = static_cast<std::size_t>(subbasinCount_) + 1;
    vanishedBalance_.assign(n, 0.0);
    beyondIce_.assign(n, 0.0);
    const double cell = domain_.cellsize * domain_.cellsize; // m2
    const double rho = listParams_.iceDensity;
    // Million m3 of ice as water in mm over one cell.
    const double mm = 1e6 * rho / cell * 1000;
    for (const glacier::GlacierRecord& g : glacierList_.Records())
    {
        if (!g.vanished)
            continue;
        const int k = VanishedGlacierSubbasin(g);
        if (k < 1)
            continue;
        // The ground it left, as ice; its last ice is that less what it lacked.
        const double ground = g.columnWater / 1000 / rho * cell / 1e6;
        const double ice = ground - g.iceDeficit;
        vanishedBalance_[static_cast<std::size_t>(k)] += g.lostBalance - ice * mm;
        beyondIce_[static_cast<std::size_t>(k)] += g.iceDeficit * mm;
    }
}

int schneemodellklasse::VanishedGlacierSubbasin(const glacier::GlacierRecord& g) const
{
    const int code = g.subbasinCode;
    const int k =
        code >= 0 && code <= subbasinMaxCode_ ? subbasinIndex_[static_cast<std::size_t>(code)] : 0;
    return k >= 1 && k <= subbasinCount_ ? k : 0;
}

// A WARNING names each glacier that vanished at this evaluation with the water of the ground it
// left, the part its last ice pays and the rest, and says who pays that rest: the storages of a
// sub-basin that keeps glacier area in the next step, those of a sub-basin without glacier area
// out of the water they handed on in this step (DrainGlacierStorages took it there). What the
// latter could not pay is booked in "_beyond_ice" in the next step, and a WARNING says how much
// (first process, after the evaluation).
void schneemodellklasse::ReportVanishedGlaciers()
{
    if (processNumber_ != 0 || !log_)
        return;
    const double cell = domain_.cellsize * domain_.cellsize; // m2
    const double rho = listParams_.iceDensity;
    const auto kept = [&](int k)
    {
        return k >= 1 && static_cast<std::size_t>(k) < glacierShares_.size() &&
               glacierShares_[static_cast<std::size_t>(k)].Share() > 0;
    };
    for (const glacier::GlacierRecord& g : glacierList_.Records())
    {
        if (!g.vanished)
            continue;
        const int k = VanishedGlacierSubbasin(g);
        const double ground = g.columnWater / 1000 / rho * cell / 1e6;
        const double ice = ground - g.iceDeficit;
        *log_ << "WARNING: glacier " << g.glacierCode << " (sub-basin " << g.subbasinCode
              << ") ran out of ice and vanishes at the yearly evaluation: its cells are given "
                 "up; the ground it left takes "
              << ground * rho * 1e6 << " m3 of water, its last ice pays " << ice * rho * 1e6
              << " m3, and the meltwater of the sub-basin's glacier runoff storages the rest ("
              << g.iceDeficit * rho * 1e6 << " m3) "
              << (kept(k) ? "in the next step"
                          : "out of the water they hand on in this step, the sub-basin having "
                            "no glacier left")
              << kEndEntry;
    }
    for (int k = 1; k <= subbasinCount_ && static_cast<std::size_t>(k) < beyondIce_.size(); ++k)
        if (!kept(k) && beyondIce_[static_cast<std::size_t>(k)] > 0)
            WarnBeyondIce(k);
}

void schneemodellklasse::WarnBeyondIce(int k)
{
    if (!log_)
        return;
    *log_ << "WARNING: the glacier runoff storages of sub-basin " << k
          << " held too little to pay the water of the ground its vanished glaciers left: "
          << beyondIce_[static_cast<std::size_t>(k)] / 1000 * domain_.cellsize * domain_.cellsize
          << " m3 no store held, booked in " << stats_[kStatBeyondIce].fileName
          << " in the step after the evaluation" << kEndEntry;
}

// The storages hold S e / (1 - e) X over the sub-basin (X their outflow per step over the
// glacierized share S, e = exp(-step / recession constant); DrainGlacierStorages): the water
// taken lowers the three outflows by one factor. A sub-basin without glacier area drained its
// storages at the evaluation and paid there what they held (ReportVanishedGlaciers warned of
// any rest); it is not paid again here.
void schneemodellklasse::PayLackingGroundFromRunoff()
{
    if (processNumber_ != 0 || beyondIce_.empty())
        return;
    const double h = timeStep_ / 60.0;
    const auto held = [&](double X, double k)
    {
        const double e = k > 0 ? std::exp(-h / k) : 0.0;
        return e / (1 - e) * X;
    };
    for (int k = 1; k <= subbasinCount_ && static_cast<std::size_t>(k) < beyondIce_.size(); ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        double& lacking = beyondIce_[i];
        const double S = glacierShares_[i].Share();
        if (!(lacking > 0) || !(S > 0))
            continue;
        const double cells = glacierSums_[i * kSumCount + kSumCells];
        // mm over one cell summed over the sub-basin's cells.
        const double water = S * cells *
                             (held(Qice_els_[i], kice_els_) + held(Qfirn_els_[i], kfirn_els_) +
                              held(Qsnow_els_[i], ksnow_els_));
        if (water > 0 && lacking <= water)
        {
            const double keep = 1 - lacking / water;
            Qice_els_[i] *= keep;
            Qfirn_els_[i] *= keep;
            Qsnow_els_[i] *= keep;
            lacking = 0;
            continue;
        }
        Qice_els_[i] = Qfirn_els_[i] = Qsnow_els_[i] = 0;
        lacking -= std::max(water, 0.0);
        WarnBeyondIce(k);
    }
}

// The sums of the last evaluation into the records of this step, then 0 (first process).
void schneemodellklasse::SetVanishedRecords()
{
    if (processNumber_ != 0)
        return;
    for (int k = 1; k <= subbasinCount_; ++k)
    {
        const std::size_t i = static_cast<std::size_t>(k);
        const double* sum = &glacierSums_[i * kSumCount];
        for (auto [id, from] : {std::pair{kStatVanishedBalance, &vanishedBalance_},
                                std::pair{kStatBeyondIce, &beyondIce_}})
        {
            ZoneRecord& z = stats_[id].zones[i];
            z.weightSum = sum[kSumCells];
            z.secondWeightSum = sum[kSumArea];
            // Summed over the cells: the sub-basin's mean times its cells.
            z.valueSum = i < from->size() ? (*from)[i] : 0.0;
        }
    }
    vanishedBalance_.clear();
    beyondIce_.clear();
}

// The soil model adds its runoff to the glacier runoff of the sub-basins it marks; until a Qg is
// linked the glacier runoff shows in the statistics only.
void schneemodellklasse::HandGlacierRunoffToQg(int subbasin, double runoff)
{
    if (!qg_ || !qg_[0])
        return;
    qg_[0][subbasin] = runoff;
}
