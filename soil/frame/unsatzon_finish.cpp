// The soil model's end of run: the buffered writer of the control cell's point files, the flush
// of all buffered output, the end-of-run notes and the release at model end.

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "soil/frame/unsatzon_notes.h"
#include "tables/soil.h"

#include <algorithm>
#include <cstdio>

namespace
{
constexpr long kPointBufferBytes = 2097152;

// Positions in the point files of the control cell, in the order of their creation.
enum PointFile : std::size_t
{
    kHhyd,
    kOtherdata,
    kTheta,
    kQbottom,
    kEtr,
    kInterflow,
    kTemperature
};
} // namespace

void unsatzonmodellklasse::WriteBufferToFile(const std::string& name, int& count,
                                             std::vector<SoilPointFile::Row>& rows, int first,
                                             int last)
{
    InterruptScope quiet(&ArmInterruptHandler);
    if (log_)
        *log_ << "write " << name << kEndEntry;
    // The rows go to the file whole or not at all: a write that fails (a full disk) leaves the
    // file at the last row of the flush before.
    LineAppend file(name);
    std::FILE* f = file.File();
    if (!f)
        Fatal(errc::SoilPointFileWrite, "\nerror opening file " + name);
    const int to = last == 0 ? layers_ : last;
    for (int i = 1; i <= count; ++i)
    {
        const SoilPointFile::Row& row = rows[static_cast<std::size_t>(i)];
        std::fputs(
            calendar::DateColumns({0, row.date[3], row.date[2], row.date[1], row.date[0]}, 1, false)
                .c_str(),
            f);
        for (int k = first; k <= to; ++k)
            std::fprintf(f, "\t%g",
                         k >= 0 && static_cast<std::size_t>(k) < row.values.size()
                             ? row.values[static_cast<std::size_t>(k)]
                             : 0.0);
        std::fputs("\n", f);
    }
    if (!file.Close())
    {
        const long* d = rows[1].date; // year, month, day, hour
        Fatal(errc::SoilPointFileWrite,
              file.FailureText("the control cell's point file",
                               "the step of " + calendar::DateText({0, d[3], d[2], d[1], d[0]})));
    }
    if (log_)
        *log_ << "(" << std::to_string(static_cast<long>(layers_ + 4) * count * 8) << " of "
              << std::to_string(kPointBufferBytes) << " buffer-bytes)" << kEndEntry;
    count = 0;
}

void unsatzonmodellklasse::WriteStatisticBuffer(SoilPointFile& p, int first, int last)
{
    if (p.rowsUsed > 0)
        WriteBufferToFile(p.name, p.rowsUsed, p.rows, first, last);
    if (p.completeRows > 0)
        p.completeRows = 0;
}

namespace
{
// The six point files in the order they are written, with their first and last value.
struct PointOrder
{
    std::size_t file;
    int first, last;
};
} // namespace

void unsatzonmodellklasse::FlushPointFiles()
{
    if (!OwnsControlCell() || pointFiles_.size() < kTemperature)
        return;
    // A file that cannot be written (a full disk) keeps the others from none of their rows:
    // each is written, then the first failure (its FATAL entry made) ends the run.
    int failure = 0;
    const auto write = [&](SoilPointFile& p, int first, int last)
    {
        try
        {
            WriteStatisticBuffer(p, first, last);
        }
        catch (int code)
        {
            if (failure == 0)
                failure = code;
        }
    };
    const PointOrder order[] = {{kQbottom, 1, 0}, {kTheta, 1, 0},
                                {kHhyd, 1, 0},    {kOtherdata, 1, 6 * vegetationLayers_ + 18},
                                {kEtr, 0, 0},     {kInterflow, 1, 0}};
    for (const PointOrder& o : order)
        write(pointFiles_[o.file], o.first, o.last);
    if (heat_.active > 0 && pointFiles_.size() > kTemperature)
        write(pointFiles_[kTemperature], 1, 0);
    for (int t = 1; t <= tracerCount_; ++t)
        if (soilTracers_[static_cast<std::size_t>(t)].point)
            write(*soilTracers_[static_cast<std::size_t>(t)].point, 1, 0);
    if (failure != 0)
        throw failure;
}

template <class F> void unsatzonmodellklasse::ForEachPointFile(F&& f)
{
    for (SoilPointFile& p : pointFiles_)
        f(p);
    for (int t = 1; t <= tracerCount_; ++t)
        if (soilTracers_[static_cast<std::size_t>(t)].point)
            f(*soilTracers_[static_cast<std::size_t>(t)].point);
}

void unsatzonmodellklasse::MarkStepComplete()
{
    if (IsActive() > 0 && OwnsControlCell())
        ForEachPointFile([](SoilPointFile& p) { p.completeRows = p.rowsUsed; });
}

void unsatzonmodellklasse::KeepCompleteRows()
{
    if (IsActive() <= 0 || !OwnsControlCell())
        return;
    ForEachPointFile(
        [](SoilPointFile& p)
        {
            if (p.completeRows >= 0)
                p.rowsUsed = std::min(p.rowsUsed, p.completeRows);
        });
    FlushPointFiles();
}

void unsatzonmodellklasse::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    FlushPointFiles();
    for (SoilStat s :
         {SoilStat::QD, SoilStat::QI, SoilStat::QB, SoilStat::GWIN, SoilStat::GWEX, SoilStat::Qg,
          SoilStat::SB1, SoilStat::SB2, SoilStat::IMMO, SoilStat::ROOT, SoilStat::GWSTAND,
          SoilStat::GWN, SoilStat::INFILT, SoilStat::MACRO, SoilStat::SUBSTEPS, SoilStat::INFEX,
          SoilStat::POND, SoilStat::QDRAIN, SoilStat::THAW})
        if (zonalstatistic* w = Statistic(s))
            w->FlushLines();
    for (int t = 1; t <= tracerCount_; ++t)
        if (soilTracers_[static_cast<std::size_t>(t)].statistic)
            soilTracers_[static_cast<std::size_t>(t)].statistic->FlushLines();
}

// --- end of run ----------------------------------------------------------------------------------

// The soil water at model end: the control cell's in mm, and the means of the whole basin, its
// unglacierized and its glacierized parts in m3/m2 (weights as in the start report: u a and g a).
// Collective (one reduction of four sums).
void unsatzonmodellklasse::WriteEndReport()
{
    const Stack theta = GridOf(SoilGrid::Theta).stack;
    if (OwnsControlCell())
    {
        const int r = settings_.controlRow, c = settings_.controlColumn;
        const SoilEntry& soil = SoilOf(r, c);
        double w = 0;
        for (int k = 1; k <= layers_ && k <= soil.LayerCount; ++k)
            w += theta[r][c][k] * soil.thickness[static_cast<std::size_t>(k)];
        char text[256];
        std::snprintf(text, sizeof text,
                      "(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: "
                      "%lf mm\n",
                      processNumber_, r, c, 1000 * w);
        AppendNotes(log_, ModelLogName(processNumber_), text, "WARNING: log-file ",
                    " could not be opened");
    }
    double sums[4] = {0, 0, 0, 0}; // S, G, W1, W2
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            if (!IsOwnCell(r, c) || soilZoneGrid_[r][c] <= 0)
                continue;
            const SoilEntry& soil = SoilOf(r, c);
            const double g = glacierGrid_ ? std::clamp(glacierGrid_[r][c], 0.0, 1.0) : 0.0;
            const double u = 1 - g;
            const double a = relCellArea_ ? relCellArea_[r][c] : 1.0;
            double water = 0, saturated = 0;
            for (int k = 1; k <= layers_ && k <= soil.LayerCount; ++k)
            {
                const double dz = soil.thickness[static_cast<std::size_t>(k)];
                water += theta[r][c][k] * dz;
                saturated += soil.theta_sat[static_cast<std::size_t>(k)] * dz;
            }
            sums[0] += u * a * water;
            sums[1] += g * a * saturated;
            sums[2] += u * a;
            sums[3] += g * a;
        }
    transport::ReduceSum(sums, 4, 0);
    if (processNumber_ != 0)
        return;
    const auto ratio = [](double v, double w) { return w > 0 ? v / w : 0.0; };
    AppendNotes(
        log_, ModelLogName(0),
        NotesLine("mean soil water content for all cells at model-end: %lf m^3/m^2\n",
                  ratio(sums[0] + sums[1], sums[2] + sums[3])) +
            NotesLine(
                "mean soil water content for unglacierized or only partly unglacierized cells "
                "at model-end: %lf m^3/m^2\n",
                ratio(sums[0], sums[2])) +
            NotesLine("mean soil water content for partly or completely glacierized cells at "
                      "model-end: %lf m^3/m^2\n",
                      ratio(sums[1], sums[3])),
        "WARNING: log-file ", " could not be opened");
}

// Finishes and deletes the statistics in their order at model end.
void unsatzonmodellklasse::FinishStatistics()
{
    for (SoilStat s :
         {SoilStat::INFEX, SoilStat::QD, SoilStat::QI, SoilStat::QB, SoilStat::GWIN, SoilStat::GWEX,
          SoilStat::Qg, SoilStat::SB1, SoilStat::SB2, SoilStat::IMMO, SoilStat::ROOT,
          SoilStat::GWSTAND, SoilStat::GWN, SoilStat::INFILT, SoilStat::MACRO, SoilStat::SUBSTEPS,
          SoilStat::QDRAIN, SoilStat::POND, SoilStat::THAW})
    {
        SoilStatistic& st = statistics_[static_cast<std::size_t>(s)];
        if (st.writer)
            st.writer->Finish();
        st.writer.reset();
    }
}

void unsatzonmodellklasse::FinishModel()
{
    if (IsActive() <= 0)
    {
        DeleteModule();
        return;
    }
    const bool final = FinalOutput() == 1;
    if (final)
        WriteEndReport();
    glacierZones_.clear();
    ReleaseTracerGrids();
    if (OwnsControlCell())
    {
        if (final)
        {
            const PointOrder order[] = {
                {kQbottom, 1, 0},    {kTheta, 1, 0},
                {kHhyd, 1, 0},       {kOtherdata, 1, 6 * vegetationLayers_ + 18},
                {kEtr, 0, 0},        {kInterflow, 1, 0},
                {kTemperature, 1, 0}};
            for (const PointOrder& o : order)
                if (o.file < pointFiles_.size() &&
                    (o.file != kTemperature || (heat_.active > 0 && heat_.method > 0)))
                    WriteStatisticBuffer(pointFiles_[o.file], o.first, o.last);
        }
        pointFiles_.clear();
    }
    FinishStatistics();
    ReleaseGrids();
    maxzeit_.clear();
    zoneQD_.clear();
    zoneQI_.clear();
    baseflowZones_.clear();
    statSlots_.clear();
    DeleteModule();
}
