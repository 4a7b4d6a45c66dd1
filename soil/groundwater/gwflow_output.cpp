// Groundwater flow model outputs: the step start and end, flushing, the control-point flux file,
// the check of the lake section.

#include "soil/groundwater/gwflow.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/appendfile.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"

#include <algorithm>
#include <cstdio>

void gwflowclass::StepStart(const ModelDate& date)
{
    if (flowControl_ == 0)
        return;
    WriteTimeStamp(date.minute, date.hour, date.day, date.month, date.year, nullptr, nullptr);
}

void gwflowclass::StepEnd(const ModelDate& date)
{
    if (flowControl_ == 0)
        return;
    current_ = date;
    // "baseflow" is the soil model's grid, written (and summed into its period grids) by the
    // soil model's step end: a second output here would count every step twice in the sums and
    // means, and at a period's end write the period file again from the last step alone.
    // The layers' grids are final here: their companions are taken in one loop over the rows.
    int entries[kMostTogether];
    int count = 0;
    for (int l = 1; l <= layerCount_; ++l)
    {
        const AquiferLayer& a = Layer(l);
        for (int e : {a.eHead, a.eHeadOld, a.eFx, a.eFy, a.eBalance, a.eStorage})
            if (count < kMostTogether)
                entries[count++] = e;
    }
    TakeCompanionsTogether(entries, count);
    for (int l = 1; l <= layerCount_; ++l)
    {
        const AquiferLayer& a = Layer(l);
        for (int e : {a.eHead, a.eHeadOld, a.eFx, a.eFy, a.eBalance})
            OutputGrid(e, true, false);
        if (a.eStorage > 0)
            OutputGrid(a.eStorage, true, false);
        StoreTracerStatistics(l);
    }
}

void gwflowclass::FlushOutput()
{
    if (flowControl_ == 0)
        return;
    for (std::size_t t = 1; t < gwTracers_.size(); ++t)
        for (std::size_t l = 1; l < gwTracers_[t].layers.size(); ++l)
            if (gwTracers_[t].layers[l].statistic)
                gwTracers_[t].layers[l].statistic->FlushLines();
    if (controlRow_ > 0 && !controlRecords_.empty())
        AppendControlPointFluxes(controlPointFile_, controlFill_, controlRecords_);
}

void gwflowclass::KeepCompleteRows()
{
    if (flowControl_ == 0 || controlRow_ <= 0 || controlRecords_.empty())
        return;
    if (controlComplete_ >= 0)
        controlFill_ = std::min(controlFill_, controlComplete_);
    AppendControlPointFluxes(controlPointFile_, controlFill_, controlRecords_);
}

// Header of the control-point file (the file is created anew).
void gwflowclass::WriteControlHeader()
{
    std::FILE* f = std::fopen(controlPointFile_.c_str(), "wt");
    if (!f)
        Fatal(errc::GroundwaterPointFileCreate,
              "error opening file for gw-fluxes (single point) \n-> check disk space or user "
              "rights\n");
    std::fprintf(f, "YY\tMM\tDD\tHH\tcontrol_point_fluxes[%d][%d]", controlRow_, controlCol_);
    for (int l = 1; l <= layerCount_; ++l)
        std::fprintf(
            f, "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t",
            l, l, l, l, l, l);
    std::fprintf(f, "\n");
    if (std::fclose(f) != 0)
        Fatal(errc::GroundwaterPointFileCreate,
              "error opening file for gw-fluxes (single point) \n-> check disk space or user "
              "rights\n");
}

// The record of this sub-step: per layer the heads of the cell and its four neighbours (-8888
// beyond the grid edge) and the baseflow of the cell to the west.
void gwflowclass::RecordControlPoint()
{
    if (controlRecords_.empty())
        return;
    const int r = controlRow_, c = controlCol_;
    ++controlFill_;
    ControlRecord& rec = controlRecords_[static_cast<std::size_t>(controlFill_)];
    rec.year = current_.year;
    rec.month = current_.month;
    rec.day = current_.day;
    rec.hour = current_.hour;
    rec.minute = current_.minute;
    for (int l = 1; l <= layerCount_; ++l)
    {
        const Grid h = Layer(l).head;
        double* v = rec.values.data() + 6 * (l - 1);
        v[1] = h[r][c];
        v[2] = r > 1 ? h[r - 1][c] : kNoNeighbour;
        v[3] = c < domain_.ncols ? h[r][c + 1] : kNoNeighbour;
        v[4] = r < domain_.nrows ? h[r + 1][c] : kNoNeighbour;
        v[5] = c > 1 ? h[r][c - 1] : kNoNeighbour;
        // Column 0 holds no cell.
        v[6] = c > 1 ? baseflow_[r][c - 1] : kNoNeighbour;
    }
    if (controlFill_ < controlCapacity_)
        return;
    // Once the driver marks complete steps, a full buffer writes the records of complete steps
    // only and keeps the others, of the step in progress, at its front; it grows when it holds
    // no complete one.
    const int complete =
        controlComplete_ < 0 ? controlFill_ : std::min(controlComplete_, controlFill_);
    if (complete > 0)
    {
        const int rest = controlFill_ - complete;
        int count = complete;
        AppendControlPointFluxes(controlPointFile_, count, controlRecords_);
        // The records keep their storage: they trade places.
        for (int i = 1; i <= rest; ++i)
            std::swap(controlRecords_[static_cast<std::size_t>(i)],
                      controlRecords_[static_cast<std::size_t>(complete + i)]);
        controlFill_ = rest;
    }
    if (static_cast<std::size_t>(controlFill_) + 1 >= controlRecords_.size())
        controlRecords_.push_back(controlRecords_.back());
}

void gwflowclass::AppendControlPointFluxes(const std::string& fileName, int& count,
                                           std::vector<ControlRecord>& records)
{
    if (count == 0)
        return;
    InterruptScope quiet(ArmInterruptHandler);
    // The rows go to the file whole or not at all: a write that fails (a full disk) leaves the
    // file at the last row of the flush before.
    LineAppend file(fileName);
    std::FILE* f = file.File();
    if (!f)
        Fatal(errc::GroundwaterPointFileAppend, "error opening file " + fileName);
    if (log_)
        *log_ << "write " << fileName;
    for (int i = 1; i <= count; ++i)
    {
        const ControlRecord& rec = records[static_cast<std::size_t>(i)];
        std::fputs(
            calendar::DateColumns({0, rec.hour, rec.day, rec.month, rec.year}, 1, false).c_str(),
            f);
        for (int k = 1; k <= 6 * layerCount_; ++k)
            std::fprintf(f, "\t%g", rec.values[static_cast<std::size_t>(k)]);
        std::fprintf(f, "\n");
    }
    if (!file.Close())
    {
        if (log_)
            *log_ << kEndEntry; // the entry of the write ends before the failure's
        const ControlRecord& rec = records[1];
        Fatal(errc::GroundwaterPointFileAppend,
              file.FailureText("the control-point file",
                               "the step of " + calendar::DateText({rec.minute, rec.hour, rec.day,
                                                                    rec.month, rec.year})));
    }
    if (log_)
        *log_ << "(" << static_cast<long>((6 * layerCount_ + 5) * count * 8) << " of "
              << controlBufferBytes_ << " buffer-bytes)" << kEndEntry;
    count = 0;
    if (controlComplete_ > 0)
        controlComplete_ = 0;
}

void gwflowclass::InitLakes(const std::string& section)
{
    if (FindGrid("lake_codes", false) <= 0)
    {
        if (log_)
            *log_ << "INFO: no LAKE-grid was found in " << name_ << "\n"
                  << "Lake modelling is switched off for " << name_ << ".\n"
                  << kEndEntry;
        return;
    }
    // The file is closed once on every path: by the holder unless closed below.
    struct Holder
    {
        std::FILE* f = nullptr;
        ~Holder()
        {
            if (f)
                std::fclose(f);
        }
    } file;
    file.f = std::fopen(controlFileName_.c_str(), "r");
    if (!file.f)
        Fatal(errc::ControlFileOpen, "error opening " + controlFileName_);
    std::swap(controlFile_, file.f);
    const bool found = FindSection(section, false);
    std::swap(controlFile_, file.f);
    if (!found)
        ReportControlFileError(section, "(EOF)");
    ReadControlValue(file.f, "%d", &lakeFlowControl_, "flow control parameter for " + section,
                     lineBuffer_);
    if (lakeFlowControl_ == 0)
        return;
    const std::string banner = "\n=======================================\n";
    if (pondFlag_ != 1)
        Fatal(errc::GroundwaterLakeSetUp,
              banner + "!!!! ERROR !!!! \n\nError in initialization method for " + section +
                  ".\npond_use must be set in " + name_ + "\nfor using the " + section + "\n" +
                  banner);
    ReadControlValue(file.f, "%d", &lakeMethod_, "initialization method for " + section,
                     lineBuffer_);
    std::FILE* f = file.f;
    file.f = nullptr;
    if (std::fclose(f) != 0)
        Fatal(errc::ControlFileClose, "error closing " + controlFileName_ +
                                          "after reading initialization method for " + section);
    lakeCodes_ = (*pool_)[FindGrid("lake_codes", false)].grid;
    const int pond = FindGrid("ponding_storage", false);
    if (pond <= 0)
        Fatal(errc::LakePondMissing,
              banner +
                  "!!!! ERROR !!!! \n\n\nLAKE-grid was found, but no "
                  "POND-Grid. For using lakes,\nboth grids must be present." +
                  "\n" + banner);
    if (lakeMethod_ != 1 && lakeMethod_ != 2)
        Fatal(errc::GroundwaterLakeSetUp,
              banner + "!!!! ERROR !!!! \n\n Error in initialization method for " + section +
                  ".\nLake initialization method (" + std::to_string(lakeMethod_) +
                  ") not valid.\nAllowed values are 1 (no change of grids) or 2 (adjust DEM, "
                  "SLOPE, DRAIN).\nIn either case, theta_soil will be set to saturation,\nif the "
                  "cell is marked as lake and POND is > 0. Also, the groudwater level\nwill be set "
                  "to 0.\n" +
                  banner);
}
