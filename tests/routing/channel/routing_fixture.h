#pragma once
// A basin of three sub-basins for the channel routing's tests: codes 1, 2 and 3 with 45.2, 37.5
// and 67.3 km2 (150 km2 in all), a zone grid of 3 x 4 cells in pool entry 1, a statistic
// registry, and the control file of a routing section written into a scratch folder that is
// also the working directory while the fixture lives (the routing writes its tables there).
//
//   RoutingBasin basin;
//   basin.Write(RoutingSection().Line("TG 3 = 112.5 = 1.0").Text());
//   auto routing = basin.Make(status);

#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/zonalstat.h"
#include "core/process/transport.h"
#include "routing/channel/abfluss.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"

#include <array>
#include <memory>
#include <string>
#include <unistd.h>

// The sample channel of the routing descriptions: sub-basin 1 to the outlet of 3.
inline const char* kSampleOutlet = "TG 3 = 112.5 = 1.0";
inline const char* kSampleChannel =
    "OL 1 = 0.1 = 0.4 = 10.5 = 20 = 1.2 = 25 = 15 = 0.005 = 900 = 45.2";
// Ten channel values of a plain channel (for descriptions whose tables do not matter).
inline const char* kPlainValues = " = 1 = 1 = 5 = 10 = 1 = 25 = 15 = 0.01 = 1000 = 10";

// The lines of a "[routing_model]" section: switch, time step, line 3 and the rest as given.
class RoutingSection
{
  public:
    RoutingSection& Switch(const std::string& s)
    {
        switch_ = s;
        return *this;
    }
    RoutingSection& Step(const std::string& s)
    {
        step_ = s;
        return *this;
    }
    RoutingSection& Table(const std::string& s)
    {
        table_ = s;
        return *this;
    }
    RoutingSection& Statistic(const std::string& s)
    {
        statistic_ = s;
        return *this;
    }
    RoutingSection& Observed(const std::string& s)
    {
        observed_ = s;
        return *this;
    }
    // Descriptor count and pairs, as the lines 6 .. 6+k read.
    RoutingSection& Descriptors(const std::string& s)
    {
        descriptors_ = s;
        return *this;
    }
    // Steps before the efficiency sums start.
    RoutingSection& Offset(int steps)
    {
        offset_ = std::to_string(steps);
        return *this;
    }
    RoutingSection& Line(const std::string& s)
    {
        lines_ += s + "\n";
        return *this;
    }
    // The section, an "[output_interval]" with measure, and a closing section.
    std::string Text(int measure = 0) const
    {
        return "[output_interval]\n24   hours\n1    warn\n" + std::to_string(measure) +
               "    measure of routed discharge\n0    min_to_int_end\n[routing_model]\n" + switch_ +
               "   switch\n" + step_ + "   time step\n" + table_ +
               "   qmin qmax intervals sub-intervals\n" + statistic_ + "   statistic\n" +
               observed_ + "   observed\n" + descriptors_ + "\n" + offset_ +
               "   r-square offset\n" + lines_ + "[special_output]\n0\n60\n";
    }

  private:
    std::string switch_ = "1";
    std::string step_ = "60";
    std::string table_ = "1 1000 30 4";
    std::string statistic_ = "routed.stat 2001";
    std::string observed_ = "observed.txt";
    std::string descriptors_ = "0";
    std::string offset_ = "0";
    std::string lines_;
};

class RoutingBasin
{
  public:
    static constexpr int kRows = 3;
    static constexpr int kCols = 4;

    RoutingBasin() : registry_(CreateStatisticRegistry())
    {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd))
            previous_ = cwd;
        if (chdir(dir_.Path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << dir_.Path();
        zone_ = owner_.matrix(1, kRows, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
        {
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
            for (int c = 1; c <= kCols; ++c)
                zone_[r][c] = c <= 2 ? 1 : (c == 3 ? 2 : 3);
        }
        pool_[1].grid = zone_;
        pool_[1].fileName = "zones.asc";
        pool_[1].identifier = "zonegrid_soilmodel";
        pool_[1].firstRow = 1;
        pool_[1].lastRow = kRows;
        records_[0] = ZoneRecord{0, 0, 1, 150.0, 0};
        records_[1] = ZoneRecord{0, 0, 1, 45.2 / 150.0, 0};
        records_[2] = ZoneRecord{0, 0, 2, 37.5 / 150.0, 0};
        records_[3] = ZoneRecord{0, 0, 3, 67.3 / 150.0, 0};
    }
    ~RoutingBasin()
    {
        owner_.FreeMatrix(zone_, 1, kRows, kCols);
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            ADD_FAILURE() << "cannot return to " << previous_;
    }

    CapturedLog& Captured() { return log_; }
    // The console text without the process mark of distributed runs.
    std::string Console() const
    {
        std::string text = log_.Console();
        const std::string mark = "(mpi-rank  0) ";
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at))
            text.erase(at, mark.size());
        return text;
    }
    std::string File(const std::string& name) const { return dir_.File(name); }
    GridPool& Pool() { return pool_; }
    StatisticRegistry& Registry() { return registry_; }

    void Write(const std::string& text) { WriteFile(dir_.File("control.txt"), text); }

    SubmodelSettings Settings()
    {
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "routing_model";
        s.cellsize = 100;
        s.nodata = -9999;
        s.controlFileName = dir_.File("control.txt");
        s.reportInterval = 24;
        s.outputCodes = {};
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 3;
        s.maxZoneCode = 3;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = 1;
        s.lastRow = kRows;
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.outputDirectory = dir_.Path() + "/";
        return s;
    }

    // The routing of the control file written last; start: the model's first date; readMode:
    // the state-file read mode.
    std::unique_ptr<abflussmodellklasse> Make(int& status, const ModelDate& start = kStart,
                                              int tracerCount = 0, TracerEntry* tracers = nullptr,
                                              SubmodelSettings* settings = nullptr,
                                              int readMode = 0)
    {
        const SubmodelSettings s = settings ? *settings : Settings();
        return std::make_unique<abflussmodellklasse>(status, &log_.Log(), s, start, tracerCount,
                                                     tracers, readMode);
    }

    static constexpr ModelDate kStart{0, 1, 2, 1, 2001}; // 2 January 2001, 1 h

  private:
    TempDir dir_;
    std::string previous_;
    CapturedLog log_;
    memory_handling owner_;
    Grid zone_ = nullptr;
    GridPool pool_;
    StatisticRegistry registry_;
    std::array<int, 4> rank_ = {0, 1, 2, 3};
    std::array<ZoneRecord, 4> records_{};
    std::array<RowExtent, kRows + 1> extents_{};
};

inline bool FirstProcess()
{
    return transport::Rank() == 0;
}

inline bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
