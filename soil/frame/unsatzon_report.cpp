// The soil model's statistics files, the single-point files of its control cell, its options
// text, the glacier flags of its zones and the start report of the soil water stored at start.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/model/zonalstat.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "soil/frame/unsatzon_notes.h"
#include "tables/soil.h"

#include <algorithm>
#include <cstdio>

namespace
{
// Positions of the statistics files in SoilModelSettings::statistics.
enum StatSetting : std::size_t
{
    // The order is the contract: an enumerator's value is its index in the settings array, counted
    // from 0, so inserting or moving one redirects every later file to another setting. kGWIN
    // comes out as 12 and kGWEX as 13, the same positions that unsatzon_runoff.cpp spells out as
    // kGWINStat and kGWEXStat.
    kQDRAIN,
    kGWSTAND,
    kGWN,
    kSB1,
    kSB2,
    kROOT,
    kINFEX,
    kPOND,
    kQD,
    kQI,
    kQB,
    kQg,
    kGWIN,
    kGWEX,
    kMACRO,
    kINFILT
};

// Joins two separate numberings: id picks the slot in statistics_, setting picks the file name and
// write code in the settings. The two enumerations need not agree in order, so neither may be
// derived from the other.
struct StatDescription
{
    SoilStat id;
    StatSetting setting;
    const char* title;
    int decimals;
};

// Files 1 to 12, which every active soil model writes.
constexpr StatDescription kAlwaysStatistics[] = {
    {SoilStat::GWSTAND, kGWSTAND, "groundwater level [m below surface] (GWSTAND)", 5},
    {SoilStat::GWN, kGWN, "groundwater recharge per zone [mm] (GWN)", 5},
    {SoilStat::SB1, kSB1, "rel. soil moisture 0..root depth per zone ", 5},
    {SoilStat::SB2, kSB2, "abs. soil moisture 0..profile depth per zone ", 5},
    {SoilStat::ROOT, kROOT, "root depth [mm per zone] ", 5},
    {SoilStat::INFEX, kINFEX, "Infiltration excess [mm per zone]  ", 5},
    {SoilStat::QD, kQD, "direct discharge [mm per Zone] (QD)", 6},
    {SoilStat::QI, kQI, "Interflow [mm per zone]", 6},
    {SoilStat::QB, kQB, "base flow [mm per Zone]", 6},
    {SoilStat::Qg, kQg, "total runoff [mm per zone] (sum of QB, QI und QD)", 6},
    {SoilStat::MACRO, kMACRO, "macropore_infiltration_per_zone_[mm] ", 6},
    {SoilStat::INFILT, kINFILT, "total_infiltration_per_zone_[mm] ", 6}};

constexpr const char* kFlowTimesInfo =
    "\n------------------------------------------------------------------------\n\nWarning! "
    "There was no flow travel time grid for surface runoff read in\nAll surface runoof will be "
    "routed immediately to the outlet of the sub-basin\n(except the effects of a linear "
    "reservoir).\nA flow travel time grid may be created by KOLDRIM, writing the\nflow travel "
    "times for each grid cell to the sub basins outlet in secounds\nwhich are reclassified into "
    "model time steps in Talvo.\n\n------------------------------------------------------------"
    "------------\n";

// The format must consume exactly two ints. Output beyond 127 characters would be cut off without
// an error; the header texts passed here stay well below that even with the longest ints.
std::string Formatted(const char* format, int a, int b)
{
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// "[k]\t" for k = first..last.
std::string LayerColumns(int first, int last)
{
    // Both ends are included, so 0 and 2 give three columns, [0], [1] and [2]. With first above
    // last the loop does not run and the result is empty.
    std::string s;
    for (int k = first; k <= last; ++k)
        s += "[" + std::to_string(k) + "]\t";
    return s;
}

// The name of the statistics file 4 with "_immo" before its last "."; empty without one.
std::string ImmobilisedName(const std::string& name)
{
    // Searching from the end keeps earlier dots in the name: "sb.2.stat" becomes "sb.2_immo.stat".
    // The empty result is the signal on which SetUpGlaciers stops the run.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    return name.substr(0, dot) + "_immo" + name.substr(dot);
}
} // namespace

// --- statistics files ------------------------------------------------------------------------

void unsatzonmodellklasse::CreateStatistic(SoilStat id, const SoilOutputSetting& setting,
                                           const char* title, int decimals)
{
    SoilStatistic& st = statistics_[static_cast<std::size_t>(id)];
    // Zones are addressed from 1 with an extra record 0, hence the size of one more than the
    // count. The vector gets its final size before its data() pointer goes to the writer below;
    // resizing it later could move the records away from that address.
    st.zones.assign(static_cast<std::size_t>(soilZoneCount_) + 1, ZoneRecord{});
    for (int z = 0; z <= soilZoneCount_; ++z)
    {
        st.zones[static_cast<std::size_t>(z)].code = soilZoneRecords_[z].code;
        st.zones[static_cast<std::size_t>(z)].areaShare = soilZoneRecords_[z].areaShare;
    }
    st.fileName = setting.name;
    // Only records whether the code asks for output. The writer is constructed either way, so the
    // slot is filled even for a file that is switched off.
    st.written = DecodeStatisticCode(setting.code).mode > 0;
    std::uint32_t status = 0;
    const int listed = outputList_.empty() ? 0 : outputList_[0];
    st.writer = std::make_unique<zonalstatistic>(
        status, *log_, relCellArea_, domain_.nrows, domain_.ncols, st.zones.data(), soilZoneCount_,
        setting.code, decimals, st.fileName, outputDirectory_, listed,
        outputList_.empty() ? nullptr : outputList_.data(), timeStep_ < 60);
    // The constructor reports failure through status, which is turned into a thrown int.
    // InitTracerGrids catches an int as its error code, which covers the river statistics that
    // SetUpGroundwaterFlow creates through this method.
    if (status != 0)
        throw static_cast<int>(status);
    if (registry_)
        st.writer->WriteHeader(title, Name(), *registry_, kStatisticRegistryCapacity);
}

// Files 1 to 14, between the input look-ups and the first grid of the model.
void unsatzonmodellklasse::CreateStatistics()
{
    if (!inputs_.flowTimes && log_)
        *log_ << "INFO: " << kFlowTimesInfo << kEndEntry;
    for (const StatDescription& d : kAlwaysStatistics)
        CreateStatistic(d.id, settings_.statistics[d.setting], d.title, d.decimals);
    // The slots for sub-steps and thaw depth stay without a writer unless the method is at least 3
    // or the heat model is active, so code using them has to allow for that.
    if (settings_.method >= 3)
        CreateStatistic(SoilStat::SUBSTEPS, settings_.substepsStatistic,
                        "Number_of_Substeps_per_Time_Step[-] ", 6);
    if (heat_.active > 0)
        CreateStatistic(SoilStat::THAW, heat_.statistic, "soil thaw depth [m] ", 5);
}

// Files 15 and 16, after the drainage grids.
void unsatzonmodellklasse::CreateConditionalStatistics()
{
    if (inputs_.drainageDepth)
        CreateStatistic(SoilStat::QDRAIN, settings_.statistics[kQDRAIN],
                        "drainage discharge [mm per zone] (QDRAIN)", 5);
    if (inputs_.maxPonding)
        CreateStatistic(SoilStat::POND, settings_.statistics[kPOND],
                        "ponding water storage content [mm per zone]  ", 5);
}

// --- point files of the control cell -----------------------------------------------------------

bool unsatzonmodellklasse::OwnsControlCell() const
{
    // The row is tested against this process's band before ownerGrid_ is indexed with it. A
    // missing owner grid, or a missing row in it, leaves the decision to the band alone. A control
    // row or column below 1 means no process owns a control cell.
    const int r = settings_.controlRow;
    const int c = settings_.controlColumn;
    if (r < 1 || c < 1 || r < domain_.firstRow || r > domain_.lastRow)
        return false;
    return !ownerGrid_ || !ownerGrid_[r] || static_cast<int>(ownerGrid_[r][c]) == processNumber_;
}

void unsatzonmodellklasse::CreatePointFile(const std::string& name, const std::string& header,
                                           int values, const std::string& fatalText)
{
    std::FILE* f = std::fopen(name.c_str(), "wt");
    // Writes are buffered, so a full disk may show up only when the file is closed; both results
    // are therefore kept and tested. The tests on f also keep a failed open from reaching fputs or
    // fclose.
    const bool written = f && std::fputs(header.c_str(), f) >= 0;
    const bool closed = f && std::fclose(f) == 0;
    if (!written || !closed)
        Fatal(errc::SoilPointFileOpen,
              "error opening file for " + fatalText + " \n-> check disk space or user rights");
    SoilPointFile& p = pointFiles_.emplace_back();
    p.name = name;
    p.valuesPerRow = values;
    // Sizes the buffer to roughly 2 MiB, counting 8 bytes per value and 32 per row. With 11 values
    // a row counts 120 bytes, which gives 2097152 / 120 = 17476 rows. At least one row is kept
    // however wide it is.
    p.rowCapacity = std::max(1, 2097152 / (8 * values + 32));
    p.completeRows = -1; // no step marked yet: a full buffer writes every row
    // Rows are used from 1, so one extra is allocated and row 0 keeps an empty value list.
    p.rows.resize(static_cast<std::size_t>(p.rowCapacity) + 1);
    for (std::size_t i = 1; i < p.rows.size(); ++i)
        p.rows[i].values.assign(static_cast<std::size_t>(values), 0.0);
}

void unsatzonmodellklasse::ClaimPointFiles()
{
    // Claimed by every process, whichever writes them: the first process holds the claims of
    // the inputs and statistics, and all agree before the owner of the cell writes a header.
    if (settings_.controlRow < 1 || settings_.controlColumn < 1)
        return;
    std::string clash;
    int code = 0;
    auto claim = [&](const std::string& name, const char* what)
    {
        // After the first clash the remaining names are no longer claimed, so the message and the
        // code both belong to the first conflict found on this process.
        if (!clash.empty())
            return;
        clash = fileuse::ClaimOutput(name, "the " + std::string(what) + " of " + Name(), &name);
        // A name that already has a registered input reader counts as writing over an input; any
        // other clash is two outputs sharing one file.
        if (!clash.empty())
            code =
                fileuse::InputReader(name).empty() ? errc::OutputSameFile : errc::OutputOverInput;
    };
    // Listed in the order of settings_.pointFiles, the same positions CreatePointFiles uses for
    // names[0] to names[5]. Changing one order without the other would put the wrong description
    // in a clash message.
    static const char* const kWhat[] = {"bottom-flux point file",    "theta point file",
                                        "hydraulic-head point file", "other-data point file",
                                        "transpiration point file",  "interflow point file"};
    for (int i = 0; i < SoilModelSettings::kPointFiles; ++i)
        claim(settings_.pointFiles[static_cast<std::size_t>(i)], kWhat[i]);
    if (heat_.active > 0)
        claim(heat_.temperatureFile, "soil-temperature point file");
    // The largest code is shared so that all processes stop together, even those that saw no
    // clash. The text itself is not exchanged, which is why a process without its own clash falls
    // back to the general message.
    code = transport::MaxReduceBroadcast(code);
    if (code != 0)
        Fatal(code, clash.empty() ? "an output would be written over an input or another output "
                                    "(see the first process)"
                                  : clash);
}

void unsatzonmodellklasse::CreatePointFiles()
{
    // Has to come before the ownership test: the claim ends in a reduction over all processes, and
    // returning first on those without the cell would leave the owner waiting in it.
    ClaimPointFiles();
    if (!OwnsControlCell())
        return;
    const int r = settings_.controlRow;
    const int c = settings_.controlColumn;
    const int L = layers_;
    const int n = vegetationLayers_;
    const auto& names = settings_.pointFiles; // Qbottom, Theta, hhyd, Otherdata, etr, interflow
    const std::string date = "YY\tMM\tDD\tHH\t";
    // Room for the six fixed files and the optional soil-temperature file.
    pointFiles_.reserve(7);
    // Rows hold L + 1 values because the layers are numbered from 1 and index 0 is kept as well.
    // Of the per-layer files, only the transpiration header names a column for index 0.
    CreatePointFile(names[2], date + Formatted("hhyd[%d][%d]", r, c) + LayerColumns(1, L) + "\n",
                    L + 1, "hydraulic head (single point)");
    // The fixed part names 18 columns, and index 0 brings the row to 19 values. Each vegetation
    // layer adds six, so n = 2 gives 19 + 12 = 31. A column added here needs the count passed to
    // CreatePointFile raised too.
    std::string other = date + Formatted("otherdata[%d][%d]", r, c) +
                        "QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
                        "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE";
    for (int k = 1; k <= n; ++k)
        for (const char* v : {"LAI", "VCF", "RSC", "RSI", "ROOT", "Z0"})
            other += "\t" + std::string(v) + "_" + std::to_string(k);
    CreatePointFile(names[3], other + "\n", 19 + 6 * n, "other detail data (single point)");
    CreatePointFile(names[1], date + Formatted("theta[%d][%d]", r, c) + LayerColumns(1, L) + "\n",
                    L + 1, "soil theta (single point)");
    CreatePointFile(names[0],
                    date + Formatted("q_bottom[%d][%d]", r, c) + LayerColumns(1, L) + "\n", L + 1,
                    "bottom flux (single point)");
    CreatePointFile(names[4],
                    date + Formatted("etr[%d][%d](etr[0] is evaporation from first layer)", r, c) +
                        LayerColumns(0, L) + "\n",
                    L + 1, "transpiration/evaporation per layer (single point)");
    CreatePointFile(
        names[5], date + Formatted("interflow_per_layer[%d][%d]", r, c) + LayerColumns(1, L) + "\n",
        L + 1, "interflow (single point)");
    if (heat_.active > 0)
        CreatePointFile(heat_.temperatureFile,
                        date + Formatted("temper[%d][%d]", r, c) + LayerColumns(1, L) + "\n", L + 1,
                        "soil temperatures (single point details)");
}

// --- options text --------------------------------------------------------------------------------

void unsatzonmodellklasse::BuildConfigTag()
{
    std::string t;
    if (inputs_.flowTimes)
        t += "+ft,";
    if (irrigation_)
        t += "+ir,";
    if (settings_.surfaceWaterInteraction == 1)
        t += "+srf1";
    else if (settings_.surfaceWaterInteraction >= 2)
        t += "+srf2,";
    if (inputs_.drainageDepth)
        t += "+dr,";
    if (inputs_.clayDepth)
        t += "+cl,";
    if (inputs_.maxPonding)
        t += "+po,";
    // Limits the tag to 29 characters. The longest combination built above, with "+srf2,", has 26,
    // so nothing is cut at present; a further option of four characters would lose its end.
    configTag_ = t.substr(0, 29);
}

// --- glacier flags -------------------------------------------------------------------------------

void unsatzonmodellklasse::SetUpGlaciers()
{
    const bool iceFirn = FindGrid("ice_firn", false) > 0;
    const bool massBalance = FindGrid("GlacierMassBalance", false) > 0;
    if (!iceFirn && !massBalance)
        return;
    // The glacierized cell fractions are used only when the mass balance grid is there too;
    // otherwise ice_firn becomes mandatory, even if it was the mass balance grid that led here.
    if (massBalance && FindGrid("GlacierizedCells", false) > 0)
    {
        glacierGrid_ = (*pool_)[RequireGrid("GlacierizedCells")].grid;
        // A copy, so the new name does not touch the setting of the SB2 file, while its write code
        // is carried over.
        SoilOutputSetting immo = settings_.statistics[kSB2];
        immo.name = ImmobilisedName(immo.name);
        if (immo.name.empty())
            Fatal(errc::ConstructionFailed,
                  "the statistics file name " + settings_.statistics[kSB2].name +
                      " has no \".\" before which \"_immo\" could be inserted for the "
                      "immobilised soil water of resized glaciers");
        CreateStatistic(SoilStat::IMMO, immo,
                        "immobilised or mobilised soil water by glacier resizing 0..profile depth "
                        "per zone ",
                        5);
    }
    else
        glacierGrid_ = (*pool_)[RequireGrid("ice_firn")].grid;
    // Every process flags the zones of its own cells and the flags are merged, so that a zone
    // whose glacier cells lie in another process's band is flagged on all processes alike.
    std::vector<double> flags(static_cast<std::size_t>(soilZoneCount_) + 1, 0.0);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            if (IsOwnCell(r, c) && glacierGrid_[r][c] > 0)
            {
                // The code is checked against the table's range before it is used as an index.
                // Zones without a positive index are skipped, so flags[0] stays 0.
                const int code = static_cast<int>(soilZoneGrid_[r][c]);
                if (code >= 0 && code <= soilMaxZoneCode_ && soilZoneIndex_[code] > 0)
                    flags[static_cast<std::size_t>(soilZoneIndex_[code])] = 1;
            }
    // Collective, so each process must get here, including those without a glacier cell. With
    // flags of 0 and 1 the maximum acts as a logical or.
    transport::AllReduceMax(flags.data(), flags.size());
    glacierZones_.assign(flags.size(), GlacierZoneRecord{});
    for (std::size_t z = 0; z < flags.size(); ++z)
        glacierZones_[z].glacier = flags[z] > 0 ? 1 : 0;
}

// --- start report --------------------------------------------------------------------------------

std::string unsatzonmodellklasse::ModelLogName(int process) const
{
    return "modell_" + std::to_string(process) + ".log";
}

void unsatzonmodellklasse::WriteStartReport()
{
    const SoilGridEntry& theta = GridOf(SoilGrid::Theta);
    if (OwnsControlCell())
    {
        const int r = settings_.controlRow;
        const int c = settings_.controlColumn;
        const SoilEntry& soil = SoilOf(r, c);
        double w = 0;
        // Water content times thickness in metres times 1000 gives millimetres: 0.3 in a layer of
        // 0.1 m adds 30 mm. The loop also stops at the soil's own layer count, which may be below
        // the model's.
        for (int k = 1; k <= layers_ && k <= soil.LayerCount; ++k)
            w += 1000 * theta.stack[r][c][k] * soil.thickness[static_cast<std::size_t>(k)];
        char text[256];
        std::snprintf(text, sizeof text,
                      "soil water content (for control point r=%d c=%d) at model-start: %lf mm\n",
                      r, c, w);
        AppendNotes(log_, ModelLogName(processNumber_), text, "WARNING: log-file ",
                    " could not be opened");
    }
    // A, B, NA, NB: the unglacierized and the glacierized water (m) with their weights.
    double sums[4] = {0, 0, 0, 0};
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            if (!IsOwnCell(r, c) || soilZoneGrid_[r][c] <= 0)
                continue;
            const SoilEntry& soil = SoilOf(r, c);
            // Without a glacier grid every cell counts as ice-free. Clamping keeps both shares, x
            // and 1 - x, within 0 and 1, so no weight can turn negative.
            const double x = glacierGrid_ ? std::clamp(glacierGrid_[r][c], 0.0, 1.0) : 0.0;
            const double u = 1 - x;
            const double a = relCellArea_ ? relCellArea_[r][c] : 1.0;
            double water = 0, saturated = 0;
            for (int k = 1; k <= layers_ && k <= soil.LayerCount; ++k)
            {
                const double dz = soil.thickness[static_cast<std::size_t>(k)];
                water += theta.stack[r][c][k] * dz;
                saturated += soil.theta_sat[static_cast<std::size_t>(k)] * dz;
            }
            // The ice-covered share is counted as saturated, whatever theta holds there. With x =
            // 0.25, a = 1, water 0.4 m and saturated 0.5 m the sums grow by 0.3, 0.125, 0.75 and
            // 0.25; for that cell alone the means are 0.425 overall, 0.4 ice-free and 0.5
            // glacierized.
            sums[0] += u * a * water;
            sums[1] += x * a * saturated;
            sums[2] += u * a;
            sums[3] += x * a;
        }
    // Stands before the test for process 0 because all processes must contribute their sums.
    transport::ReduceSum(sums, 4, 0);
    // A zero weight, such as the glacierized one in a model without ice, yields 0 instead of a
    // division by zero.
    const auto ratio = [](double v, double w) { return w > 0 ? v / w : 0.0; };
    startReport_.all = ratio(sums[0] + sums[1], sums[2] + sums[3]);
    startReport_.unglacierized = ratio(sums[0], sums[2]);
    startReport_.glacierized = ratio(sums[1], sums[3]);
    if (processNumber_ != 0)
        return;
    AppendNotes(
        log_, ModelLogName(0),
        NotesLine("mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  startReport_.all) +
            NotesLine("mean soil water content for unglacierized or only partly unglacierized "
                      "cells at model-start: %lf m^3/m^2\n",
                      startReport_.unglacierized) +
            NotesLine("mean soil water content for partly or completely glacierized cells at "
                      "model-start: %lf m^3/m^2\n",
                      startReport_.glacierized),
        "WARNING: log-file ", " could not be opened");
}

// --- hydrologic response units -------------------------------------------------------------------

void unsatzonmodellklasse::BindHydrologicResponseUnits()
{
    // Does nothing outside a spin-up or once both grids are bound, so repeated calls are cheap. If
    // only one pointer is set, both are looked up again.
    if (!spinUp_ || (hruGrid_ && masterHruGrid_))
        return;
    hruGrid_ = (*pool_)[RequireGrid("HydrologicResponseUnits")].grid;
    masterHruGrid_ = (*pool_)[RequireGrid("MasterHydrologicResponseUnits")].grid;
}
