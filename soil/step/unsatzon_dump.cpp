// Dump files of the soil model: in dump mode ("-dumpmode") the column step keeps a snapshot of
// every column from the start of each water sub-step and checks the column after the iteration
// (baseflow, water contents, empty snow levels under filled ones, temperatures). A failed check
// builds the file contents from the snapshot while it lives and, with "-repairAfterDump", pulls
// the values back into range; the event is recorded in its row's list. After the cell loop the
// events are handled in row and column order (the count, the files, the log entries,
// "-closeAfterDump"), so files and entries do not depend on the number of threads and the run
// ends outside the parallel region.

#include "soil/step/unsatzon_dump.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "soil/step/unsatzon_cell.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>

namespace
{
constexpr double kNoValue = -9998.9; // at or below: a level without value

// Little-endian bytes of plain numbers.
class LittleEndianImage
{
  public:
    void Double(double v) { Bytes(std::bit_cast<std::uint64_t>(v), 8); }
    void Int32(std::int64_t v) { Bytes(static_cast<std::uint32_t>(v), 4); }
    void Doubles(const double* v, int n)
    {
        for (int i = 0; i < n; ++i)
            Double(v[i]);
    }
    std::string Take() { return std::move(bytes_); }

  private:
    void Bytes(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    std::string bytes_;
};

// One row of the readable file: the label, then every value followed by a tab.
void TextRow(std::string& out, const char* label, const double* v, int first, int last)
{
    out += label;
    char number[40];
    for (int i = first; i <= last; ++i)
    {
        std::snprintf(number, sizeof number, "%g\t", v[i]);
        out += number;
    }
    out += '\n';
}

} // namespace

SoilDumpSnapshot::SoilDumpSnapshot(int layers, int snowLayers, int landuseLayers, bool withHeat,
                                   bool withSnow)
    : N(layers), nsnow(snowLayers), M(layers + snowLayers + 1), L(landuseLayers), heat(withHeat),
      snow(withSnow)
{
    realT.assign(static_cast<std::size_t>(L + 1), 0.0);
    column.assign(static_cast<std::size_t>(kColumnArrays * M), 0.0);
    if (heat)
        heatArr.assign(static_cast<std::size_t>(kHeatArrays * M), 0.0);
    if (snow)
        snowLevels.assign(static_cast<std::size_t>(4 * (nsnow + 1)), 0.0);
    landuse.assign(static_cast<std::size_t>(std::max(L, 0)), 0.0);
}

bool FirstWaterContentOutOfRange(const double* theta, const double* thetaSat, int nsnow, int N,
                                 int& level)
{
    for (int l = 1 - nsnow; l <= N; ++l)
        if ((theta[l] > kNoValue && theta[l] < 0) || theta[l] > thetaSat[l] + 0.001)
        {
            level = l;
            return true;
        }
    return false;
}

bool FirstEmptySnowLevel(const double* theta, int nsnow, int& level)
{
    if (nsnow < 2)
        return false;
    for (int i = 2 - nsnow; i <= 0; ++i)
        if (theta[i - 1] > 0 && theta[i] <= kNoValue)
        {
            level = i;
            return true;
        }
    return false;
}

// --- inside the cell loop ------------------------------------------------------------------------

void unsatzonmodellklasse::DumpSnapshot(CellContext& cx)
{
    if (!dumpMode_ || !cx.dump)
        return;
    SoilDumpSnapshot& s = *cx.dump;
    const ColumnWork& w = *cx.w;
    const int r = cx.r, c = cx.c;
    // In a cell's first water sub-step the values "left by the previous water sub-step" are
    // those of the cell computed before it in the row, which depends on the partition and is
    // not read before the sub-step sets it anew: the snapshot holds a fresh row's values instead.
    const bool first = cx.waterStep <= 1;
    s.startLayer = first ? 1 : cx.startLayer;
    s.meanSuction = first ? 0.0 : cx.meanSuction;
    s.Qin = cx.sw.Qin;
    s.baseflow = cx.gc.baseflow;
    for (int l = 0; l <= s.L; ++l)
    {
        const Grid t = inputs_.realTranspiration[static_cast<std::size_t>(l)];
        s.realT[static_cast<std::size_t>(l)] = t ? t[r][c] : domain_.nodata;
    }
    const double* arrays[SoilDumpSnapshot::kColumnArrays] = {
        w.Src, w.Snk, w.psiStart, w.thetaStart, w.thetaIt,  w.head,     w.Hb,
        w.q,   w.Lat, w.thetaSat, w.dz,         w.thetaNew, w.thetaRes, w.theta};
    // Src, Snk, psiStart, thetaStart, thetaIt, Lat and thetaNew are set by the sub-step itself.
    constexpr bool setBySubStep[SoilDumpSnapshot::kColumnArrays] = {
        true, true, true, true, true, false, false, false, true, false, false, true, false, false};
    for (int a = 0; a < SoilDumpSnapshot::kColumnArrays; ++a)
        if (first && setBySubStep[a])
            std::fill(s.Column(a) - s.nsnow, s.Column(a) + s.N + 1, 0.0);
        else
            std::copy(arrays[a] - s.nsnow, arrays[a] + s.N + 1, s.Column(a) - s.nsnow);
    if (s.heat && cx.heat)
    {
        const HeatColumnWork& h = *cx.heat;
        const double* heatArrays[SoilDumpSnapshot::kHeatArrays] = {w.SE, h.T, h.lambda, h.dSEdT,
                                                                   h.Cv, h.F, h.Told};
        for (int a = 0; a < SoilDumpSnapshot::kHeatArrays; ++a)
            if (heatArrays[a])
                std::copy(heatArrays[a] - s.nsnow, heatArrays[a] + s.N + 1, s.Heat(a) - s.nsnow);
        s.dth = cx.dtW / std::max(1, cx.hpw);
        s.nHeat = cx.nHeat;
        s.hpw = cx.hpw;
        s.Tair = h.Tair;
        s.Ts = h.Ts;
    }
    if (s.snow)
    {
        const SnowStack stacks[4] = {SnowStack::Solid, SnowStack::Liquid, SnowStack::Density,
                                     SnowStack::Thickness};
        for (int a = 0; a < 4; ++a)
        {
            const Stack st = snowStacks_[static_cast<std::size_t>(stacks[a])].stack;
            for (int k = 0; k <= s.nsnow; ++k)
                s.snowLevels[static_cast<std::size_t>(a * (s.nsnow + 1) + k)] =
                    st ? st[r][c][k] : domain_.nodata;
        }
        const Grid grids[4] = {snowStacks_[static_cast<std::size_t>(SnowStack::UpperIndex)].grid,
                               snowModelGrids_.solid, snowModelGrids_.liquid,
                               snowModelGrids_.total};
        for (int a = 0; a < 4; ++a)
            s.snowGrids[a] = grids[a] ? grids[a][r][c] : domain_.nodata;
    }
    s.soilIndex = static_cast<int>(inputs_.soilTypes[r][c]);
    for (int l = 1; l <= s.L; ++l)
    {
        const Grid lu = inputs_.landuse[static_cast<std::size_t>(l)];
        s.landuse[static_cast<std::size_t>(l - 1)] = lu ? lu[r][c] : domain_.nodata;
    }
    const ModelDate& d = CurrentDate();
    s.hour = static_cast<int>(d.hour);
    s.day = static_cast<int>(d.day);
    s.month = static_cast<int>(d.month);
    s.year = static_cast<int>(d.year);
    s.nWater = cx.nWater;
    s.dtW = cx.dtW;
    s.top = cx.top;
}

void unsatzonmodellklasse::DumpChecks(CellContext& cx)
{
    if (!dumpMode_ || !cx.dump)
        return;
    const ColumnWork& w = *cx.w;
    SoilDumpSnapshot& s = *cx.dump;
    // The surface temperature follows every heat sub-step while the snapshot lives.
    if (s.heat && cx.heat)
        s.Ts = cx.heat->Ts;
    SoilDumpEvent e;
    e.dgw = cx.gc.baseflow < -10 || cx.gc.baseflow > 10;
    e.theta = FirstWaterContentOutOfRange(w.theta, w.thetaSat, s.nsnow, s.N, e.thetaLayer);
    e.snow = FirstEmptySnowLevel(w.theta, s.nsnow, e.snowLevel);
    if (s.heat && cx.heat)
        for (int l = cx.top + 1; l <= s.N && !e.heat; ++l)
            if (HeatOutOfRange(cx, l, false))
            {
                e.heat = true;
                e.heatLayer = l;
            }
    if (!e.dgw && !e.theta && !e.snow && !e.heat)
        return;
    GridPosition(cx.r, cx.c, e.row, e.col);
    e.waterStep = cx.waterStep;
    e.bytes = SoilDumpBytes(s);
    if (s.heat || s.snow)
        e.text = SoilDumpText(cx);
    if (repairAfterDump_ && !closeAfterDump_)
        RepairColumn(cx, e);
    // Slot 0: the partner row above the band.
    soilDumpEvents_[static_cast<std::size_t>(cx.r - domain_.firstRow + 1)].push_back(std::move(e));
}

// The heat check of level l (repair false) or whether level l needs the temperature repair: the
// range -70..70 degC and the neighbour set of the snapshot's temperatures S and the current ones
// (the last layer has no layer below; in the repair layer 1 takes the air temperature).
bool unsatzonmodellklasse::HeatOutOfRange(const CellContext& cx, int l, bool repair) const
{
    const double* T = cx.heat->T;
    if (!(T[l] > kNoValue))
        return false;
    if (T[l] < -70 || T[l] > 70)
        return true;
    const double lo = NeighbourBound(cx, l, repair, -1), hi = NeighbourBound(cx, l, repair, 1);
    return T[l] > hi + 0.001 || T[l] < lo - 0.001;
}

// The largest (sign 1) or smallest (sign -1) value of level l's neighbour set.
double unsatzonmodellklasse::NeighbourBound(const CellContext& cx, int l, bool repair,
                                            int sign) const
{
    const HeatColumnWork& h = *cx.heat;
    const double* T = h.T;
    const double* S = cx.dump->Heat(1);
    const int N = cx.dump->N;
    double set[5];
    int n = 0;
    set[n++] = S[l];
    if (repair && l == 1)
        set[n++] = h.nf * h.Tair;
    else if (!repair && l == cx.top + 1)
        set[n++] = h.nf * h.Ts;
    else
    {
        set[n++] = S[l - 1];
        set[n++] = T[l - 1];
    }
    if (l < N)
    {
        set[n++] = S[l + 1];
        set[n++] = T[l + 1];
    }
    double b = set[0];
    for (int i = 1; i < n; ++i)
        b = sign > 0 ? std::max(b, set[i]) : std::min(b, set[i]);
    return b;
}

void unsatzonmodellklasse::RepairColumn(CellContext& cx, const SoilDumpEvent& e)
{
    ColumnWork& w = *cx.w;
    const int N = cx.dump->N;
    // The rate's repair moves no water: this water sub-step has drawn the rate already, and the
    // next ones draw (and book) the repaired rate.
    if (e.dgw)
        cx.gc.baseflow = std::clamp(cx.gc.baseflow, -10.0, 10.0);
    if (e.theta)
        for (int l = 1; l <= N; ++l)
        {
            const double was = w.theta[l];
            if (w.theta[l] < 0)
                w.theta[l] = 0;
            else if (w.theta[l] > w.thetaSat[l] + 0.001)
                w.theta[l] = w.thetaSat[l];
            // The water taken out (or put in) leaves (or enters) as direct runoff, mm.
            cx.keptMm += (was - w.theta[l]) * w.dz[l] * 1000;
        }
    if (e.heat)
    {
        double* T = cx.heat->T;
        for (int l = 1; l <= N; ++l)
        {
            if (T[l] < -70 || T[l] > 70)
                T[l] = std::clamp(T[l], -70.0, 70.0);
            else if (T[l] > NeighbourBound(cx, l, true, 1) + 0.001)
                T[l] = NeighbourBound(cx, l, true, 1);
            else if (T[l] < NeighbourBound(cx, l, true, -1) - 0.001)
                T[l] = NeighbourBound(cx, l, true, -1);
        }
    }
}

std::string SoilDumpBytes(const SoilDumpSnapshot& s)
{
    LittleEndianImage out;
    out.Int32(s.startLayer);
    for (double v : {s.meanSuction, s.Qin, s.baseflow})
        out.Double(v);
    out.Doubles(s.realT.data(), s.L + 1);
    out.Doubles(s.column.data(), static_cast<int>(s.column.size()));
    if (s.heat)
    {
        out.Doubles(s.heatArr.data(), static_cast<int>(s.heatArr.size()));
        out.Double(s.dth);
    }
    if (s.snow)
    {
        out.Doubles(s.snowLevels.data(), static_cast<int>(s.snowLevels.size()));
        out.Doubles(s.snowGrids, 4);
    }
    out.Int32(s.soilIndex);
    out.Doubles(s.landuse.data(), s.L);
    for (int v : {s.hour, s.day, s.month, s.year})
        out.Int32(v);
    out.Double(s.nWater);
    out.Double(s.dtW);
    out.Int32(s.top);
    if (s.heat)
    {
        out.Double(s.nHeat);
        out.Int32(s.hpw);
        out.Double(s.Tair);
        out.Double(s.Ts);
    }
    return out.Take();
}

// The readable companion: the current values beside the snapshot's.
std::string unsatzonmodellklasse::SoilDumpText(const CellContext& cx) const
{
    const SoilDumpSnapshot& s = *cx.dump;
    const ColumnWork& w = *cx.w;
    std::string out = "this file contains some values in human readabel format for layered snow "
                      "model and heat transfer model\n";
    if (s.snow)
    {
        const SnowStack stacks[4] = {SnowStack::Solid, SnowStack::Liquid, SnowStack::Thickness,
                                     SnowStack::Density};
        const int saved[4] = {0, 1, 3, 2}; // snapshot order: solid, liquid, density, thickness
        const char* labels[8] = {"     swes ",     "dump.swes ",      "     swel ",
                                 "dump.swel ",     "     thickSnow ", "dump.thickSnow ",
                                 "     densSnow ", "dump.densSnow "};
        for (int a = 0; a < 4; ++a)
        {
            const Stack st = snowStacks_[static_cast<std::size_t>(stacks[a])].stack;
            const double* now = st ? st[cx.r][cx.c] : nullptr;
            const double* then = s.snowLevels.data() + saved[a] * (s.nsnow + 1);
            if (now)
                TextRow(out, labels[2 * a], now, 1, s.nsnow);
            else
                out += std::string(labels[2 * a]) + "\n";
            TextRow(out, labels[2 * a + 1], then, 1, s.nsnow);
        }
    }
    if (s.heat && cx.heat)
    {
        const HeatColumnWork& h = *cx.heat;
        const double* now[6] = {w.theta, w.SE, h.T, h.lambda, h.dSEdT, h.Cv};
        const double* then[6] = {s.Column(13), s.Heat(0), s.Heat(1),
                                 s.Heat(2),    s.Heat(3), s.Heat(4)};
        const char* labels[12] = {"     theta_sl ",    "dump.theta_sl ",   "     SE_sl ",
                                  "dump.SE_sl ",       "     temper_sl ",  "dump.temper_sl ",
                                  "     lambda_sl ",   "dump.lambda_sl ",  "     dEOverdT_sl ",
                                  "dump.dEOverdT_sl ", "     heatcap_sl ", "dump.heatcap_sl "};
        for (int a = 0; a < 6; ++a)
        {
            TextRow(out, labels[2 * a], now[a], 1 - s.nsnow, s.N);
            TextRow(out, labels[2 * a + 1], then[a], 1 - s.nsnow, s.N);
        }
        TextRow(out, "    Tsurf ", &h.Ts, 0, 0);
        TextRow(out, "dump.Tsurf ", &h.Ts, 0, 0);
    }
    return out;
}

// --- after the cell loop -------------------------------------------------------------------------

void unsatzonmodellklasse::PrepareSoilDumpEvents()
{
    if (!dumpMode_)
        return;
    const int rows = std::max(0, domain_.lastRow - domain_.firstRow + 1);
    soilDumpEvents_.resize(static_cast<std::size_t>(rows) + 1);
}

void unsatzonmodellklasse::HandleSoilDumpEvents(const ModelDate& d)
{
    for (std::vector<SoilDumpEvent>& row : soilDumpEvents_)
    {
        for (const SoilDumpEvent& e : row)
            HandleSoilDumpEvent(e, d);
        row.clear();
    }
}

void unsatzonmodellklasse::HandleSoilDumpEvent(const SoilDumpEvent& e, const ModelDate& d)
{
    if (maxDumpFiles_ == 0 || dumpFileCount_ < maxDumpFiles_)
    {
        const std::string name = SoilDumpFileName(processNumber_, e, d);
        WriteSoilDumpFile(name + ".dmp", e.bytes, "wb");
        if (!e.text.empty())
            WriteSoilDumpFile(name + ".dmp_asc", e.text, "w");
    }
    ++dumpFileCount_;
    if (closeAfterDump_)
        Fail(
            log_, errc::CloseAfterDump,
            "\n\n -------- command line option -closeAfterDump active! "
            "---------------------------------------------\n\n a dumpfile has been written and "
            "Talvo aborts now.\n-------------------------------------------------------------\n\n");
    if (!repairAfterDump_ || !log_ || maxDumpFiles_ == 0 || dumpFileCount_ > maxDumpFiles_)
        return;
    *log_ << "DEBUG: \n ---- command line option -repairAfterDump active! --------\n"
          << "setting the misbehaving parameter back to what is expected of it :-)";
    if (dumpFileCount_ == maxDumpFiles_)
        *log_ << "\n continuing from now on without that message...";
    *log_ << kEndEntry;
}

std::string unsatzonmodellklasse::SoilDumpFileName(int p, const SoilDumpEvent& e,
                                                   const ModelDate& d)
{
    std::string name = "MPI_" + std::to_string(p) + "_";
    if (e.heat)
        name += "heat(" + std::to_string(e.heatLayer) + ")_";
    if (e.theta)
        name += "theta(" + std::to_string(e.thetaLayer) + ")_";
    if (e.dgw)
        name += "dgw_";
    if (e.snow)
        name += "thetasnow(" + std::to_string(e.snowLevel) + ")_";
    return name + "dump_row_" + std::to_string(e.row) + "_col_" + std::to_string(e.col) +
           "_substep_" + std::to_string(e.waterStep) + "_" + calendar::HourStamp(d);
}

void unsatzonmodellklasse::WriteSoilDumpFile(const std::string& name, const std::string& bytes,
                                             const char* mode)
{
    // Never over a file the run reads, nor another output.
    fileuse::ClaimOutputOrFail(log_, name, "a soil dump file", this);
    std::FILE* f = std::fopen(name.c_str(), mode);
    bool ok = f != nullptr;
    if (f)
    {
        ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        ok = std::fclose(f) == 0 && ok;
    }
    // A user who asked for dumps must learn that none came: one entry per process.
    if (!ok && !dumpWriteWarned_ && log_)
    {
        dumpWriteWarned_ = true;
        *log_ << "WARNING: the soil dump file " << name
              << " could not be written; further soil dump files of this process that fail are "
                 "not reported"
              << kEndEntry;
    }
}
