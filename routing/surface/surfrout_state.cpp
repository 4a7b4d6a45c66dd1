// The surface routing's section "[SurfaceRoutingModel]" of the state file: per tracer and
// sub-basin the flow travel-time zone records (zones 1..maxzeit, direct runoff and interflow)
// and the outflows of the two linear storages, QDd and QIi; then the land block: a line
// "land <count>" and per own cell that holds water or velocities its row, column, water on the
// land (mm), velocities of the eight directions (m/s, the start of the next sub-step's
// iteration) and the tracers' concentrations in that water. Text, one record per line, values
// first and a label after them; numbers with 17 significant digits, so that a restart continues
// the unbroken run. A value that is not finite ends the restart with the file and the line. A
// section of an older version without the land block is read with a WARNING (a dry land).
//
// The file itself (name per process, directories, read modes, the assembly at model end with
// its temporary file and rename) is soil/frame/statefile.h's; this unit writes into the open file
// and reads its own section.

#include "routing/surface/surfrout.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/frame/statefile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace
{
constexpr const char* kSectionName = "SurfaceRoutingModel";
constexpr const char* kNoZonesSentence =
    ". This means that the actual model run will not initialize the flow travel time zones for "
    "direct runoff and interflow, as it was before version 9.08.06.";
constexpr std::size_t kLineLength = 2401; // 2400 characters and the terminator

// One line of the section: false at the end of the file.
bool NextLine(std::FILE* file, char (&line)[kLineLength])
{
    if (!std::fgets(line, static_cast<int>(kLineLength), file))
        return false;
    // A longer line: the rest is skipped.
    const std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] != '\n')
        for (int ch = std::fgetc(file); ch != EOF && ch != '\n'; ch = std::fgetc(file))
        {
        }
    return true;
}
} // namespace

void surfaceroutingclass::ReadStorageContent(const char* fileName, int readMode,
                                             const std::vector<std::string>& setPaths)
{
    if (!fileName)
        return;
    stateFileName_ = std::string(fileName).substr(0, 2400);
    if (IsActive() <= 0 || !StateReadPlanFor(readMode).surfaceRoutingReadsSection)
        return;
    const std::string path = StateFilePath(log_, inputDirectory_, stateFileName_);
    std::FILE* file = std::fopen(path.c_str(), "rt");
    if (!file)
    {
        if (log_)
            *log_ << "WARNING: error opening storage content file " << path << kNoZonesSentence
                  << kEndEntry;
        return;
    }
    if (!FindStateSection(file, std::string("[") + kSectionName + "]"))
    {
        std::fclose(file);
        RequireStateSection(log_, path, std::string("[") + kSectionName + "]",
                            "the surface routing");
        if (log_)
            *log_ << "WARNING: error locking for the section [" << kSectionName << "] in " << path
                  << kNoZonesSentence << kEndEntry;
        return;
    }
    try
    {
        ReadStorageSection(file, path);
    }
    catch (...)
    {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    exactZonesReady_ = false; // the exact sums start from the records read
    // The land blocks of the other processes' files: the run that wrote them may have cut its
    // bands at other rows than this run (each file holds the cells of its writer's band).
    for (std::size_t p = 0; p < setPaths.size(); ++p)
    {
        if (static_cast<int>(p) == processNumber_)
            continue;
        const std::string& other = setPaths[p];
        StateFileHandle handle(std::fopen(other.c_str(), "rt"));
        if (!handle || !FindStateSection(handle.get(), std::string("[") + kSectionName + "]"))
        {
            // Every file of a set of this version holds the section.
            RequireStateSection(log_, other, std::string("[") + kSectionName + "]",
                                "the surface routing");
            continue;
        }
        ReadLandBlock(handle.get(), other, false);
    }
}

void surfaceroutingclass::ReadStorageSection(std::FILE* file, const std::string& path)
{
    char line[kLineLength];
    // A value that is not finite, in the line just read.
    const auto NotFinite = [&](const char* what)
    {
        Fail(log_, errc::StateValueNotFinite,
             std::string("a value of ") + what + " in section [" + kSectionName +
                 "] is not a finite number in line " + std::to_string(StateFileLine(file) - 1) +
                 " of the storage content file " + path);
    };
    // One whole number at the start of the next line (-9999 when there is none).
    auto readInt = [&]()
    {
        int v = -9999;
        if (NextLine(file, line))
            std::sscanf(line, "%d", &v);
        return v;
    };
    const int n = readInt();
    if (n != zoneCount_)
        StorageValueMismatch("number of subbasins", zoneCount_, n);
    const int nt = readInt();
    if (nt != tracerCount_)
        StorageValueMismatch("number of tracers", tracerCount_, nt);
    for (int t = 0; t <= tracerCount_; ++t)
    {
        const auto tt = static_cast<std::size_t>(t);
        const int tf = readInt();
        if (tf != t)
            StorageValueMismatch("actual tracers(0=runoff)", t, tf);
        for (int j = 1; j <= zoneCount_; ++j)
        {
            const auto jj = static_cast<std::size_t>(j);
            int zone = -9999, m = -9999;
            if (NextLine(file, line))
                std::sscanf(line, "%d%d", &zone, &m);
            if (zone != j)
                StorageValueMismatch("actual zone", j, zone);
            const int own = static_cast<int>(maxzeit_[jj]);
            if (m != own)
                StorageValueMismatch("maxzeit of actual subbasin", own, m);
            for (int k = 1; k <= own; ++k)
            {
                const auto kk = static_cast<std::size_t>(k);
                for (auto* set : {&zoneFZT_QD_, &zoneFZT_QI_})
                {
                    TravelTimeRecord& r = (*set)[tt][jj][kk];
                    double v[5] = {0, 0, 0, 0, 0};
                    int read = 0;
                    if (NextLine(file, line))
                        read = std::sscanf(line, "%lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                                           &v[4]);
                    if (read < 5)
                        StorageValueMismatch(set == &zoneFZT_QD_
                                                 ? "number of fields for zonal statistics QD"
                                                 : "number of fields for zonal statistics QI",
                                             5, read < 0 ? 0 : read);
                    for (double x : v)
                        if (!std::isfinite(x))
                            NotFinite(set == &zoneFZT_QD_ ? "zoneFZT_QD" : "zoneFZT_QI");
                    r = TravelTimeRecord{v[0], v[1], v[2], v[3], v[4]};
                }
            }
            for (auto* target : {&QDd_, &QIi_})
            {
                double v = 0;
                const int read = NextLine(file, line) ? std::sscanf(line, "%lf", &v) : 0;
                if (read != 1)
                    StorageValueMismatch(target == &QDd_ ? "number of fields for QDd"
                                                         : "number of fields for QIi",
                                         1, 0);
                if (!std::isfinite(v))
                    NotFinite(target == &QDd_ ? "QDd" : "QIi");
                (*target)[tt][jj] = v;
            }
        }
    }
    ReadLandBlock(file, path);
}

bool surfaceroutingclass::WritesStorageContent()
{
    return IsActive() > 0 && FinalOutput() == 1 && !stateFileName_.empty();
}

void surfaceroutingclass::WriteStorageContent(std::FILE* f)
{
    if (exactZonesReady_)
        SyncZoneRecords(0, static_cast<int>(1e9));
    std::fprintf(f, "[%s]\n", kSectionName);
    std::fprintf(f, "%d (number of subasins)\n", zoneCount_);
    std::fprintf(f, "%d (number of tracers)\n", tracerCount_);
    for (int t = 0; t <= tracerCount_; ++t)
    {
        const auto tt = static_cast<std::size_t>(t);
        std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int j = 1; j <= zoneCount_; ++j)
        {
            const auto jj = static_cast<std::size_t>(j);
            const int m = static_cast<int>(maxzeit_[jj]);
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, m, j);
            for (int k = 1; k <= m; ++k)
            {
                const auto kk = static_cast<std::size_t>(k);
                const TravelTimeRecord& d = zoneFZT_QD_[tt][jj][kk];
                const TravelTimeRecord& i = zoneFZT_QI_[tt][jj][kk];
                std::fprintf(f,
                             "%.17g %.17g %.17g %.17g %.17g "
                             "(zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                             d.n, d.sx, d.zonenwert, d.rel, d.RelCellSum);
                std::fprintf(f,
                             "%.17g %.17g %.17g %.17g %.17g "
                             "(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                             i.n, i.sx, i.zonenwert, i.rel, i.RelCellSum);
            }
            std::fprintf(f, "%.17g (QDd[%d][%d])\n", QDd_[tt][jj], t, j);
            std::fprintf(f, "%.17g (QIi[%d][%d])\n", QIi_[tt][jj], t, j);
        }
    }
    WriteLandBlock(f);
    std::fprintf(f, "\n");
}

void surfaceroutingclass::WriteLandBlock(std::FILE* f)
{
    // Cells without water and velocities are left out: they start the next run as they are set
    // up (0).
    const Stack velocity = stacks_[kVelocity];
    const auto holds = [&](int r, int c)
    {
        if (surfaceStorage_[r][c] != 0)
            return true;
        for (int x = 1; x <= 8; ++x)
            if (velocity[r][c][x] != 0)
                return true;
        return false;
    };
    long count = 0;
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
            if (ValidOwnCell(r, c) && holds(r, c))
                ++count;
    std::fprintf(f,
                 "land %ld (cells of this process: row, column, water on the land in mm, "
                 "velocities 1..8 in m/s, concentrations of tracers 1..%d)\n",
                 count, tracerCount_);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = rowExtents_[r].first; c <= rowExtents_[r].last; ++c)
        {
            if (!ValidOwnCell(r, c) || !holds(r, c))
                continue;
            std::fprintf(f, "%d %d %.17g", r, c, surfaceStorage_[r][c]);
            for (int x = 1; x <= 8; ++x)
                std::fprintf(f, " %.17g", velocity[r][c][x]);
            for (int t = 1; t <= tracerCount_; ++t)
                std::fprintf(f, " %.17g", concStorage_[static_cast<std::size_t>(t)][r][c]);
            std::fprintf(f, "\n");
        }
}

void surfaceroutingclass::ReadLandBlock(std::FILE* file, const std::string& path, bool ownFile)
{
    char line[kLineLength];
    long count = -1;
    bool haveLine = NextLine(file, line);
    // Another process's file: its zone records are passed over up to the block (or the end of
    // the section, in a file of an older version).
    if (!ownFile)
        while (haveLine && line[0] != '[' && std::strncmp(line, "land ", 5) != 0)
            haveLine = NextLine(file, line);
    if (!haveLine || std::sscanf(line, "land %ld", &count) != 1)
    {
        // A file of this version (its record "[state_file]") always holds the land block: a
        // header that does not read is damage, not an older version.
        if (StateFileRecordLine(path) > 0)
            Fail(log_, errc::StateContentMismatch,
                 "the land block of section [" + std::string(kSectionName) + "] in line " +
                     std::to_string(StateFileLine(file) - (haveLine ? 1 : 0)) +
                     " of the storage content file " + path + ": \"" +
                     std::string(haveLine ? line : "").substr(0, 60) +
                     "\" where \"land <cells> ...\" belongs (the file is of this version: its "
                     "record " +
                     kStateFileRecordSection + " is there)");
        // A state file of an older version holds the zones alone (said once, for the own file).
        if (log_ && ownFile)
            *log_ << "WARNING: the section [" << kSectionName << "] of " << path
                  << " holds no water on the land (a state file of an older version): the "
                     "surface routing starts with a dry land"
                  << kEndEntry;
        return;
    }
    const Stack velocity = stacks_[kVelocity];
    const std::size_t values = 3 + 8 + static_cast<std::size_t>(tracerCount_);
    std::vector<double> v(values);
    const auto Refuse = [&](const std::string& what) { RefuseLandValue(file, path, what); };
    if (count < 0)
        Refuse("a negative count of cells (" + std::to_string(count) + ")");
    for (long k = 0; k < count; ++k)
    {
        if (!NextLine(file, line))
            StorageValueMismatch("number of cells of the land block", static_cast<double>(count),
                                 static_cast<double>(k));
        std::size_t read = 0;
        const char* p = line;
        for (; read < values; ++read)
        {
            char* end = nullptr;
            v[read] = std::strtod(p, &end);
            if (end == p)
                break;
            p = end;
        }
        if (read < values)
            StorageValueMismatch("number of values in a line of the land block",
                                 static_cast<double>(values), static_cast<double>(read));
        for (double x : v)
            if (!std::isfinite(x))
                Refuse("not a finite number");
        // Row and column are checked as read, whole numbers within the grid, before they become
        // indices. A cell of another process (beyond this band's rows, or in a row the bands
        // share) is its owner's to take; one of this band must be a cell of the basin.
        std::ostringstream cell;
        cell << "row " << v[0] << ", column " << v[1];
        const bool inGrid = v[0] == std::floor(v[0]) && v[1] == std::floor(v[1]) && v[0] >= 1 &&
                            v[0] <= domain_.nrows && v[1] >= 1 && v[1] <= domain_.ncols;
        if (!inGrid)
            Refuse(cell.str() + " is no cell of the grid");
        const int r = static_cast<int>(v[0]), c = static_cast<int>(v[1]);
        if (r < domain_.firstRow || r > domain_.lastRow)
            continue;
        if (zoneGrid_[r][c] == domain_.nodata)
            Refuse(cell.str() + " is no cell of the basin");
        if (!ValidOwnCell(r, c))
            continue;
        CheckLandCellValues(file, path, cell.str(), v);
        surfaceStorage_[r][c] = v[2];
        for (int x = 1; x <= 8; ++x)
            velocity[r][c][x] = v[2 + static_cast<std::size_t>(x)];
        for (int t = 1; t <= tracerCount_; ++t)
            concStorage_[static_cast<std::size_t>(t)][r][c] = v[10 + static_cast<std::size_t>(t)];
    }
}

void surfaceroutingclass::RefuseLandValue(std::FILE* file, const std::string& path,
                                          const std::string& what)
{
    Fail(log_,
         what.find("not a finite") == 0 ? errc::StateValueNotFinite : errc::StateValueOutOfRange,
         "the land block of section [" + std::string(kSectionName) + "]: " + what + " in line " +
             std::to_string(StateFileLine(file) - 1) + " of the storage content file " + path);
}

void surfaceroutingclass::CheckLandCellValues(std::FILE* file, const std::string& path,
                                              const std::string& cell, const std::vector<double>& v)
{
    if (!WithinStateRange(v[2], 0, kStateWaterLimitMm))
    {
        std::ostringstream text;
        text << "the water on the land of " << cell << " is " << v[2] << " mm, ";
        if (v[2] < 0)
            text << "below 0";
        else
            text << "above " << kStateWaterLimitMm << " (no state a run writes)";
        RefuseLandValue(file, path, text.str());
    }
    for (int t = 1; t <= tracerCount_ && tracerTable_; ++t)
    {
        const double low = TracerStateFloor(tracerTable_[t].minConc);
        const double conc = v[10 + static_cast<std::size_t>(t)];
        if (!WithinStateRange(conc, low, std::numeric_limits<double>::max()))
        {
            std::ostringstream text;
            text << "the concentration of tracer " << t << " in the water on the land of " << cell
                 << " is " << conc << ", below " << low << " (the tracer's min_conc, or 0)";
            RefuseLandValue(file, path, text.str());
        }
    }
}

void surfaceroutingclass::CheckStorageValue(std::FILE* file, double control,
                                            const std::string& description)
{
    double stored = 0;
    if (std::fscanf(file, "%lf", &stored) != 1)
        stored = 0;
    const bool mismatch =
        stored != 0 ? std::fabs((stored - control) / stored) > 1e-5 : control != 0;
    if (mismatch)
        StorageValueMismatch(description, control, stored);
}

void surfaceroutingclass::StorageValueMismatch(const std::string& description, double control,
                                               double stored)
{
    std::ostringstream text;
    text << "error in storage file content reading " << description
         << ":\nvalue in actual control is:   " << control
         << "\nbut value in storage file is: " << stored << "\nTalvo throws...";
    Fail(log_, errc::SurfaceRoutingStateMismatch, text.str());
}
