// Snow dump files: in dump mode ("-dumpmode") every computed cell's layered snow stack is checked
// for a filled layer above an empty one and for liquid water in a layer without snow. The cell
// loop only records such an event in its row's list; after the loop the events are handled in
// row and column order (the count, the file, the log entries, -closeAfterDump), so the files and
// entries do not depend on the number of threads and the run ends outside the parallel region.

#include "snow/snowmod.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "snow/snowstack_physics.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{
// Little-endian bytes of plain numbers, appended to a file image.
class LittleEndianImage
{
  public:
    void Double(double v) { Bytes(std::bit_cast<std::uint64_t>(v), 8); }
    void Int32(std::int64_t v) { Bytes(static_cast<std::uint32_t>(v), 4); }
    std::string Take() { return std::move(bytes_); }

  private:
    void Bytes(std::uint64_t v, int n)
    {
        for (int i = 0; i < n; ++i)
            bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    }
    std::string bytes_;
};
} // namespace

void schneemodellklasse::SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump,
                                        long maxDumpFiles)
{
    dumpMode_ = dumpMode;
    closeAfterDump_ = closeAfterDump;
    repairAfterDump_ = repairAfterDump;
    maxDumpFiles_ = maxDumpFiles;
}

// Inside the cell loop: only the cell's own row list is written (a row is one thread's), and its
// capacity was reserved when the stacks were bound, so nothing is allocated here.
void schneemodellklasse::CheckSnowDump(int r, int c)
{
    if (!dumpMode_ || !layeredSnowActive_ || snowLayers_ <= 1)
        return;
    SnowDumpEvent e;
    e.solidLayer = snow::FilledAboveEmptyLayer(stackSolid_[r][c], snowLayers_);
    e.liquidLayer =
        snow::LiquidWithoutSnowLayer(stackSolid_[r][c], stackLiquid_[r][c], snowLayers_);
    if (e.solidLayer == 0 && e.liquidLayer == 0)
        return;
    e.row = r;
    e.col = c;
    dumpEvents_[static_cast<std::size_t>(r)].push_back(e);
}

void schneemodellklasse::HandleSnowDumpEvents(const ModelDate& d)
{
    if (dumpEvents_.empty())
        return;
    std::vector<SnowDumpEvent> events;
    for (std::vector<SnowDumpEvent>& row : dumpEvents_)
    {
        events.insert(events.end(), row.begin(), row.end());
        row.clear();
    }
    for (const SnowDumpEvent& e : events)
        HandleSnowDumpEvent(e, d);
}

void schneemodellklasse::HandleSnowDumpEvent(const SnowDumpEvent& e, const ModelDate& d)
{
    if (maxDumpFiles_ == 0 || dumpFileCount_ < maxDumpFiles_)
        WriteSnowDumpFile(e, d);
    ++dumpFileCount_;
    if (closeAfterDump_)
        Fail(
            log_, errc::CloseAfterDump,
            "\n\n -------- Snowm odel: command line option -closeAfterDump active! "
            "---------------------------------------------\n\n a dumpfile has been written and "
            "Talvo aborts now.\n-------------------------------------------------------------\n\n");
    if (!log_)
        return;
    if (dumpFileCount_ < maxDumpFiles_ && repairAfterDump_)
        *log_ << "DEBUG: \n ---- Snow model: command line option -repairAfterDump active! "
                 "--------\n"
              << "nothing to here" << kEndEntry;
    else if (dumpFileCount_ == maxDumpFiles_)
        *log_ << "DEBUG: \n ---- Snow model: command line option -dumpmode:<maxDumpFiles> with "
                 "maxDumpFiles="
              << maxDumpFiles_ << " active! --------\n"
              << "\n " << maxDumpFiles_
              << " has now be written. Continuing from now on without writing dump files for "
                 "this instance and MPI-rank..."
              << kEndEntry;
}

std::string schneemodellklasse::SnowDumpFileName(const SnowDumpEvent& e, const ModelDate& d) const
{
    std::string name = "MPI_" + std::to_string(processNumber_) + "_";
    if (e.solidLayer > 0)
        name += "swes(" + std::to_string(e.solidLayer) + ")_";
    if (e.liquidLayer > 0)
        name += "swel(" + std::to_string(e.liquidLayer) + ")_";
    return name + "dump_row_" + std::to_string(e.row) + "_col_" + std::to_string(e.col) + "_" +
           calendar::HourStamp(d) + ".dmp";
}

void schneemodellklasse::WriteSnowDumpFile(const SnowDumpEvent& e, const ModelDate& d)
{
    const std::string name = SnowDumpFileName(e, d);
    // Never over a file the run reads, nor another output.
    fileuse::ClaimOutputOrFail(log_, name, "a snow dump file", this);
    const std::string bytes = SnowDumpBytes(e.row, e.col, d);
    std::FILE* f = std::fopen(name.c_str(), "wb");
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
        *log_ << "WARNING: the snow dump file " << name
              << " could not be written; further snow dump files of this process that fail are "
                 "not reported"
              << kEndEntry;
    }
}

std::string schneemodellklasse::SnowDumpBytes(int r, int c, const ModelDate& d) const
{
    LittleEndianImage out;
    // A grid the configuration lacks is written as the nodata value.
    auto value = [&](Grid g) { out.Double(g ? g[r][c] : domain_.nodata); };
    auto grid = [&](GridId id) { value(grids_[id].rows); };
    const int n = snowLayers_;
    for (Stack s : {stackSolid_, stackLiquid_, stackThickness_, stackDensity_})
        for (int k = 0; k <= n; ++k)
            out.Double(s[r][c][k]);
    value(upperIndexSnow_);
    value(snowEvaporation_);
    for (GridId id : {kSolid, kLiquid, kTotal})
        grid(id);
    value(temperature_);
    value(albedo_);
    for (int l = 1; l <= vegetationLayers_; ++l)
        value(landuseLayers_[static_cast<std::size_t>(l)]);
    value(elevation_);
    value(waterInput_);
    const bool energy = IsEnergyBalance(method_);
    if (glacierFraction_)
        value(glacierFraction_);
    if (grids_[kSolidOnGlacier].rows)
    {
        for (GridId id : {kSolidOnGlacier, kLiquidOnGlacier, kSnowEvaporationOnGlacier})
            grid(id);
        if (energy)
            for (GridId id : {kSnowTempOnGlacier, kSurfTempOnGlacier, kEnergyBalanceOnGlacier})
                grid(id);
    }
    if (energy)
    {
        for (GridId id : {kSnowTemp, kSurfTemp, kEnergyBalance})
            grid(id);
        for (Grid g : {humidity_, cloudiness_, radiation_})
            value(g);
    }
    if (glacierFraction_ && glacierMethod_ > 10 && firnStack_)
        for (int k = 0; k <= firnLevels_; ++k)
            out.Double(firnStack_[r][c][k]);
    if (lakeFlowControl_ != 0)
    {
        value(lakeCodes_);
        value(pondingStorage_);
    }
    if (method_ != 1 && method_ != 8 && method_ != 9 && method_ != 10)
        value(wind_);
    if (radiationCorrection_)
        value(radiationCorrection_);
    for (std::int64_t v : {d.minute, d.hour, d.day, d.month, d.year})
        out.Int32(v);
    return out.Take();
}
