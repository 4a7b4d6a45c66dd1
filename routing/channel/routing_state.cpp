// The channel routing's state section "[routing_model_v2]" of the state file
// (soil/frame/statefile.h): what a run leaves in its channels, exchange records and reservoirs, and
// how a later run starts from it. The section is plain text; the water of the channels and
// reservoirs is written with 17 significant digits, so that a restart continues the unbroken run.
// Its layout:
//
//   [routing_model_v2]
//   <time step, minutes> (timestep in minutes)
//   per routing element:
//     <TG code> (routing subbasin with tributaries <source code of each tributary channel>)
//     only while the outlet owes irrigation water: the water owed, mm over the outlet's
//     catchment (tagged "irrigationdebt["; a file without the line owes nothing, and a file
//     that owes nothing is written as before);
//     per tributary and combined tributary channel, a block for each member of a combined
//     channel's list and then one for its source, each with
//       per tracer: a header "t x s maxdelta m (...)", one line of the s values leaving the
//       translation buffer, one line of s + maxdelta values per sub-channel;
//       per sub-channel its s outflows of the last step and its flood-plain share;
//       the last filled position of each sub-channel (tagged "lastfilled["; older files lack
//       the line, and the position is then inferred from the buffer, RestoreLastFilled);
//       with tracers, the concentrations of the retention storages, per tracer, sub-channel and
//       sub-interval (tagged "retentionconc["; older files lack the line, and the storages then
//       take the concentrations that left the buffer windows last);
//       with exchange records bound: the record's flows (tagged "(riverflow_table["), its
//       discharge and velocity;
//     per inflow channel the same blocks (headers without a line end, no records);
//     the reservoir count; per reservoir its volume and concentrations, its running-average
//     window (h) and, when that is above 0, its history of start volumes, oldest first; only
//     while the reservoir owes irrigation water: the water owed, m3 (tagged
//     "reservoirirrigationowed["; a file without the line owes nothing).
//   while irrigation is linked, after the elements: per tracer (0 the water) the offers of the
//   rivers to irrigation for the next step, sub-basins 1..n (tagged "irrigationoffer[<t>]"),
//   then those of the reservoirs ("reservoiroffer[<t>]"); a file without them offers nothing.
//
// The older section "[routing_model]" has headers of two integers (tracer, flow index) and no
// time-step line; it is read with the current layout and time step. A channel stored with other
// sub-interval, delay or sub-channel counts is converted coarsely (ReadTranslationBuffer), and so
// is every later channel of that element.

#include "routing/channel/abfluss.h"
#include "routing/channel/routelem.h"

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/column/river_exchange.h"
#include "soil/frame/statefile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace
{
constexpr const char* kOlderSection = "[routing_model]";
// The tag of the exchange-record lines: written only while records are bound.
constexpr const char* kRecordTag = "(riverflow_table[";
constexpr const char* kRunningAverageTag = "useRunningAvg";
constexpr const char* kLastFilledTag = "lastfilled[";
constexpr const char* kIrrigationDebtTag = "irrigationdebt[";
constexpr const char* kReservoirOwedTag = "reservoirirrigationowed[";
constexpr const char* kRetentionConcTag = "retentionconc[";
constexpr const char* kIrrigationOfferTag = "irrigationoffer[";
constexpr const char* kReservoirOfferTag = "reservoiroffer[";

// Skips the rest of the current line, its line feed included; false at the end of the file.
bool SkipRestOfLine(std::FILE* f)
{
    int c = 0;
    while ((c = std::fgetc(f)) != EOF)
        if (c == '\n')
            return true;
    return false;
}

// Reads the next line (without its line feed); false at the end of the file.
bool ReadLine(std::FILE* f, std::string& line)
{
    line.clear();
    int c = 0;
    while ((c = std::fgetc(f)) != EOF)
    {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

bool Blank(const std::string& line)
{
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// Whether the next line that is not blank contains tag; the file position stays.
bool NextLineHas(std::FILE* f, const char* tag)
{
    const long at = std::ftell(f);
    std::string line;
    bool found = false;
    while (ReadLine(f, line))
        if (!Blank(line))
        {
            found = line.find(tag) != std::string::npos;
            break;
        }
    std::fseek(f, at, SEEK_SET);
    return found;
}

// Skips the blank lines: the position then stands at the start of the next other line.
void SkipBlankLines(std::FILE* f)
{
    std::string line;
    for (;;)
    {
        const long at = std::ftell(f);
        if (!ReadLine(f, line))
            return;
        if (!Blank(line))
        {
            std::fseek(f, at, SEEK_SET);
            return;
        }
    }
}

// Skips the blank lines and then one line.
void SkipLineAfterBlanks(std::FILE* f)
{
    std::string line;
    while (ReadLine(f, line) && Blank(line))
    {
    }
}

// The numbers of the next line, up to the first item that is no number.
std::vector<double> LineNumbers(std::FILE* f)
{
    std::string line;
    ReadLine(f, line);
    std::vector<double> values;
    const char* p = line.c_str();
    for (;;)
    {
        char* end = nullptr;
        const double v = std::strtod(p, &end);
        if (end == p)
            break;
        values.push_back(v);
        p = end;
    }
    return values;
}

bool ReadInt(std::FILE* f, int& v)
{
    return std::fscanf(f, "%d", &v) == 1;
}

bool ReadDouble(std::FILE* f, double& v)
{
    return std::fscanf(f, "%lf", &v) == 1;
}

// A block header's comment: skipped up to its closing parenthesis, and the rest of the line
// when it is blank. The header of an inflow block is followed on its line by the first values.
void SkipHeaderComment(std::FILE* f)
{
    int c = 0;
    while ((c = std::fgetc(f)) != EOF && c != ')' && c != '\n')
    {
    }
    if (c != ')')
        return;
    const long at = std::ftell(f);
    std::string rest;
    ReadLine(f, rest);
    if (!Blank(rest))
        std::fseek(f, at, SEEK_SET);
}
} // namespace

// --- the sub-model ------------------------------------------------------------------------------

void abflussmodellklasse::WriteStorageContent(std::FILE* file)
{
    if (IsActive() <= 0)
        return;
    std::fprintf(file, "%s\n", kRoutingStateSection);
    std::fprintf(file, "%.17g (timestep in minutes)\n", timeStep_);
    for (std::size_t e = 1; e < elements_.size(); ++e)
        elements_[e]->WriteElementStorage(file);
    WriteIrrigationOffers(file);
    std::fprintf(file, "\n");
}

void abflussmodellklasse::WriteIrrigationOffers(std::FILE* file) const
{
    // Irrigation takes in a step what the routing offered at the end of the one before: without
    // the offers a restart's first step would irrigate nothing from the rivers.
    if (!irrigationDemand_)
        return;
    const int n = zones_.count;
    const std::pair<const std::vector<std::vector<double>>*, const char*> offers[] = {
        {&maxIrrig_, kIrrigationOfferTag}, {&maxIrrigFromReservoirs_, kReservoirOfferTag}};
    for (const auto& [values, tag] : offers)
        for (int t = 0; t <= tracerCount_; ++t)
        {
            const std::vector<double>& v = (*values)[static_cast<std::size_t>(t)];
            for (int i = 1; i <= n; ++i)
                std::fprintf(file, "%.17g ", v[static_cast<std::size_t>(i)]);
            std::fprintf(file, "(%s%d][1..%d] offered to irrigation for the next step)\n", tag, t,
                         n);
        }
}

void abflussmodellklasse::ReadIrrigationOffers(std::FILE* file, const std::string& path)
{
    const int n = zones_.count;
    const std::pair<std::vector<std::vector<double>>*, const char*> offers[] = {
        {&maxIrrig_, kIrrigationOfferTag}, {&maxIrrigFromReservoirs_, kReservoirOfferTag}};
    for (const auto& [values, tag] : offers)
    {
        // A state written without irrigation, or by an older version, offers nothing.
        if (!irrigationDemand_ || !NextLineHas(file, tag))
            return;
        for (int t = 0; t <= tracerCount_; ++t)
        {
            SkipBlankLines(file);
            const long at = std::ftell(file);
            std::string line;
            ReadLine(file, line);
            std::fseek(file, at, SEEK_SET);
            const std::string expected = tag + std::to_string(t) + "]";
            const std::vector<double> v = LineNumbers(file);
            if (line.find(expected) == std::string::npos || static_cast<int>(v.size()) != n)
            {
                std::fseek(file, at, SEEK_SET);
                FailMalformedStateSection(log_, path, file, kRoutingStateSection,
                                          "the line " + expected + "1.." + std::to_string(n) + "]");
            }
            std::vector<double>& to = (*values)[static_cast<std::size_t>(t)];
            for (int i = 1; i <= n; ++i)
            {
                const double x = v[static_cast<std::size_t>(i) - 1];
                if (!std::isfinite(x))
                {
                    std::fseek(file, at, SEEK_SET);
                    FailNonFiniteState(log_, path, file,
                                       "a value of " + expected + " in section " +
                                           kRoutingStateSection);
                }
                to[static_cast<std::size_t>(i)] = x;
            }
        }
    }
}

void abflussmodellklasse::ReadStorageContent(const char* fileName, int readMode)
{
    if (!fileName)
        return;
    stateFileName_ = std::string(fileName).substr(0, 2400);
    if (IsActive() <= 0 || !StateReadPlanFor(readMode).routingReadsSection)
        return;
    const std::string path = StateFilePath(log_, inputDirectory_, stateFileName_);
    StateFileHandle file(std::fopen(path.c_str(), "rt"));
    if (!file)
        Fatal(errc::StateFileOpen, "error opening storage content file " + path);
    int version = 2;
    double storedDt = timeStep_;
    if (FindStateSection(file.get(), kRoutingStateSection))
    {
        if (!ReadDouble(file.get(), storedDt) || !(storedDt > 0) || !std::isfinite(storedDt))
            Fatal(errc::RoutingStateContent, "error reading the time step of section " +
                                                 std::string(kRoutingStateSection) + " in file " +
                                                 path);
        SkipRestOfLine(file.get());
    }
    else
    {
        if (log_)
            *log_ << "INFORMATION: couldn't find section " << kRoutingStateSection
                  << ", looking now for " << kOlderSection << " in " << path << kEndEntry;
        std::rewind(file.get());
        if (!FindStateSection(file.get(), kOlderSection))
            Fatal(errc::StateSectionMissing, std::string("error locking for the section ") +
                                                 kRoutingStateSection + " or " + kOlderSection +
                                                 " in " + path);
        version = 1;
    }
    bool recordsMissing = false;
    for (std::size_t e = 1; e < elements_.size(); ++e)
    {
        elements_[e]->ReadElementStorage(file.get(), path, version, storedDt);
        recordsMissing = recordsMissing || elements_[e]->StateRecordsMissing();
    }
    ReadIrrigationOffers(file.get(), path);
    if (recordsMissing && log_)
        *log_ << "INFO: " << path << " holds no river exchange records; the channels' records "
              << "start from the routing's initial state" << kEndEntry;
}

void abflussmodellklasse::ShareRestoredLakes(int readMode)
{
    if (LakeExchangeOn() && StateReadPlanFor(readMode).routingReadsSection)
        ScatterLakeWater(true);
}

void abflussmodellklasse::StorageValueMismatch(const std::string& what, const std::string& control,
                                               const std::string& stored)
{
    Fatal(errc::StorageValueMismatch,
          "error in storage file content reading " + what + ":\nvalue in actual control is:   " +
              control + "\nbut value in storage file is: " + stored + "\nTalvo throws...");
}

// --- the element: writing ---------------------------------------------------------------------

void routingclass::WriteElementStorage(std::FILE* f)
{
    std::fprintf(f, "%d (routing subbasin with tributaries", tgCode_);
    for (int i = 1; i <= ol_; ++i)
        std::fprintf(f, " %d", channels_[static_cast<std::size_t>(i)].source);
    std::fprintf(f, ")\n");
    // Right behind the outlet's line, so that a reader that does not know the line stops with an
    // error instead of forgiving the debt (the line's number is no tracer block header).
    if (irrigationDebt_ > 0)
        std::fprintf(f, "%.17g (%s%d] of the outlet, mm over its catchment)\n", irrigationDebt_,
                     kIrrigationDebtTag, tgCode_);
    for (int i = 1; i <= ol_ + sumtrib_; ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const int count = c.members.empty() ? 0 : c.members[0];
        for (int m = 1; m <= count; ++m)
            WriteFlowBlock(f, i, ZoneIndex(c.members[static_cast<std::size_t>(m)]),
                           StateBlock::Member);
        WriteFlowBlock(f, i, FlowIndex(i), StateBlock::Own);
    }
    for (int i = ol_ + sumtrib_ + 1; i <= ChannelCount(); ++i)
        WriteFlowBlock(f, i, FlowIndex(i), StateBlock::Inflow);
    WriteReservoirStorage(f);
    std::fprintf(f, "\n\n");
}

void routingclass::WriteFlowBlock(std::FILE* f, int i, int x, StateBlock kind) const
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int s = subIntervals_;
    const int maxDelta = c.table.rows[1].delay;
    const int m = c.table.subChannels;
    const int positions = s + c.table.storageElements;
    const char* format = kind == StateBlock::Own ? "%.17g\t" : "%.17g ";
    const std::vector<std::vector<double>>& buffer = buffers_.at(x);
    for (int t = 0; t <= tracerCount_; ++t)
    {
        if (kind == StateBlock::Inflow)
            std::fprintf(f,
                         "\n%d %d %d %d %.0lf (tracer/flow index and external inflow, subint, "
                         "maxdelta, num-subchannels)",
                         t, x, s, maxDelta, static_cast<double>(m));
        else
            std::fprintf(f,
                         "\n%d %d %d %d %.0lf (tracer/flow index and tributary subbasin, subint, "
                         "maxdelta, num-subchannels)\n",
                         t, x, s, maxDelta, static_cast<double>(m));
        const std::vector<double>& b = buffer[static_cast<std::size_t>(t)];
        for (int p = 1; p <= positions; ++p)
        {
            std::fprintf(f, format, b[static_cast<std::size_t>(p)]);
            if (p == s || (p > s && (p - s) % (s + maxDelta) == 0))
                std::fputc('\n', f);
        }
        if (kind != StateBlock::Inflow)
            std::fputc('\n', f);
    }
    if (kind == StateBlock::Inflow)
        std::fputc('\n', f);
    for (int k = 1; k <= m; ++k)
    {
        const std::vector<double>& out = c.outflow[static_cast<std::size_t>(k)];
        for (int q = 1; q <= s; ++q)
            std::fprintf(f, "%.17g ", out[static_cast<std::size_t>(q)]);
        std::fprintf(f, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", i, k, s);
        std::fprintf(f, "%.17g (wqtab[local tributary %d].qvzuq[subchannel %d])\n",
                     c.qvzuq[static_cast<std::size_t>(k)], i, k);
    }
    for (int k = 1; k <= m; ++k)
        std::fprintf(f, "%d ", c.lastFilled[static_cast<std::size_t>(k)]);
    std::fprintf(f, "(wqtab[local tributary %d].%s1..%d])\n", i, kLastFilledTag, m);
    if (tracerCount_ > 0)
    {
        for (int t = 1; t <= tracerCount_; ++t)
            for (int k = 1; k <= m; ++k)
                for (int q = 1; q <= s; ++q)
                    std::fprintf(f, "%.17g ",
                                 c.retentionConc[static_cast<std::size_t>(
                                     t)][static_cast<std::size_t>(k)][static_cast<std::size_t>(q)]);
        std::fprintf(f, "(wqtab[local tributary %d].%s1..%d][1..%d][1..%d])\n", i,
                     kRetentionConcTag, tracerCount_, m, s);
    }
    if (!records_ || kind == StateBlock::Inflow)
        return;
    const RiverExchangeRecord& r = records_[x];
    for (int t = 0; t <= tracerCount_; ++t)
        std::fprintf(f, "%.17g ", r.flow[t]);
    std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", x, tracerCount_ + 1);
    std::fprintf(f, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", r.discharge, r.velocity, x);
}

void routingclass::WriteReservoirStorage(std::FILE* f)
{
    std::fprintf(f, "%d (number of reservoirs)\n", sp_);
    for (int j = 1; j <= sp_; ++j)
    {
        const SP_class& r = reservoirs_[static_cast<std::size_t>(j)];
        for (int k = 0; k <= tracerCount_; ++k)
            std::fprintf(f, "%.17g ", r.Storage()[static_cast<std::size_t>(k)]);
        std::fprintf(f, " (reservoir %d)\n", j);
        std::fprintf(f, "%d (useRunningAvg reservoir %d)\n", r.RunningAverageHours(), j);
        if (r.RunningAverageHours() > 0)
        {
            for (double v : r.RunningAverageHistory())
                std::fprintf(f, "%.17g ", v);
            std::fputc('\n', f);
        }
        if (r.IrrigationOwed() > 0)
            std::fprintf(f, "%.17g (%s%d] irrigation water owed, m3)\n", r.IrrigationOwed(),
                         kReservoirOwedTag, j);
    }
}

// --- the element: reading ---------------------------------------------------------------------

void routingclass::FailState(const std::string& message) const
{
    Fatal(errc::RoutingStateContent, message + (statePath_ ? *statePath_ : std::string()) +
                                         " (position " + std::to_string(stateLines_) + ")");
}

bool routingclass::ReadStateDouble(std::FILE* f, double& v) const
{
    if (!ReadDouble(f, v))
        return false;
    if (!std::isfinite(v))
        FailNonFiniteState(log_, statePath_ ? *statePath_ : std::string(), f,
                           "a value of routing subbasin " + std::to_string(tgCode_) +
                               " in section " + kRoutingStateSection);
    return true;
}

void routingclass::CheckChannelValue(std::FILE* f, int t, int x, double v,
                                     const std::string& what) const
{
    // The water of a channel (mm per step over its catchment) is not negative and stays within
    // kStateWaterLimitMm; a tracer's
    // concentration lies below 0 only for a tracer whose table allows it (min_conc below 0).
    const double lowest = t == 0 || !tracers_ ? 0.0 : TracerStateFloor(tracers_[t].minConc);
    const long at = std::ftell(f);
    // The line of the value: the file's position may already stand at the next line.
    if (at > 0)
        std::fseek(f, at - 1, SEEK_SET);
    CheckStateRange(
        log_, statePath_ ? *statePath_ : std::string(), f,
        (t > 0 ? "the concentration of tracer " + std::to_string(t) + " in " : std::string()) +
            what + " of routing channel " + std::to_string(x) + " of routing subbasin " +
            std::to_string(tgCode_),
        v, lowest, t == 0 ? kStateWaterLimitMm : HUGE_VAL);
    std::fseek(f, at, SEEK_SET);
}

std::vector<double> routingclass::StateLineNumbers(std::FILE* f) const
{
    const long at = std::ftell(f);
    std::vector<double> values = LineNumbers(f);
    for (double v : values)
        if (!std::isfinite(v))
        {
            std::fseek(f, at, SEEK_SET);
            FailNonFiniteState(log_, statePath_ ? *statePath_ : std::string(), f,
                               "a value of routing subbasin " + std::to_string(tgCode_) +
                                   " in section " + kRoutingStateSection);
        }
    return values;
}

void routingclass::ReadElementStorage(std::FILE* f, const std::string& path, int version,
                                      double storedDt)
{
    statePath_ = &path;
    stateVersion_ = version;
    stateDt_ = version == 1 ? dtMinutes_ : storedDt;
    stateLines_ = 0;
    stateConverting_ = false;
    stateRecordsMissing_ = false;
    int code = 0;
    if (!ReadInt(f, code) || code != tgCode_)
        FailState("error reading subbasin code in file ");
    SkipRestOfLine(f);
    ++stateLines_;
    ReadIrrigationDebt(f);
    for (int i = 1; i <= ol_ + sumtrib_; ++i)
    {
        const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
        const int count = c.members.empty() ? 0 : c.members[0];
        for (int m = 1; m <= count; ++m)
            ReadFlowBlock(f, i, ZoneIndex(c.members[static_cast<std::size_t>(m)]), false);
        ReadFlowBlock(f, i, FlowIndex(i), false);
    }
    for (int i = ol_ + sumtrib_ + 1; i <= ChannelCount(); ++i)
        ReadFlowBlock(f, i, FlowIndex(i), true);
    ReadReservoirStorage(f);
    statePath_ = nullptr;
}

void routingclass::ReadIrrigationDebt(std::FILE* f)
{
    // An amount of water (mm over the outlet's catchment, paid with the next step's flow), so it
    // is not scaled by a change of the time step.
    irrigationDebt_ = 0;
    if (!NextLineHas(f, kIrrigationDebtTag))
        return;
    const std::vector<double> values = StateLineNumbers(f);
    if (values.size() != 1 || !std::isfinite(values[0]) || values[0] < 0)
        FailState("error reading the irrigation debt of routing subbasin " +
                  std::to_string(tgCode_) + " in file ");
    irrigationDebt_ = values[0];
    ++stateLines_;
}

void routingclass::ReadFlowBlock(std::FILE* f, int i, int x, bool inflow)
{
    for (int t = 0; t <= tracerCount_; ++t)
        ReadTracerBlock(f, t, i, x);
    ReadSubChannels(f, i, x);
    if (!ReadLastFilled(f, i, x))
        RestoreLastFilled(i);
    ReadRetentionConcentrations(f, i, x);
    if (!inflow)
        ReadExchangeRecord(f, x);
}

bool routingclass::ReadLastFilled(std::FILE* f, int i, int x)
{
    if (!NextLineHas(f, kLastFilledTag))
        return false;
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int m = c.table.subChannels;
    const std::vector<double> values = StateLineNumbers(f);
    ++stateLines_;
    // A channel stored with other counts has other positions: they are inferred.
    if (stateConverting_)
        return false;
    if (static_cast<int>(values.size()) != m)
        FailState("error reading the last filled positions of routing channel " +
                  std::to_string(x) + " in file ");
    const int s = subIntervals_;
    const int window = s + c.table.rows[1].delay;
    for (int j = 1; j <= m; ++j)
    {
        // Water waits at positions base + s + 1 .. Z of the sub-channel's window.
        const int base = window * (j - 1);
        const double z = values[static_cast<std::size_t>(j) - 1];
        if (!(z >= base + s && z <= base + window) || z != std::floor(z))
            FailState("error reading the last filled position of sub-channel " + std::to_string(j) +
                      " of routing channel " + std::to_string(x) + " in file ");
        c.lastFilled[static_cast<std::size_t>(j)] = static_cast<int>(z);
    }
    return true;
}

void routingclass::ReadRetentionConcentrations(std::FILE* f, int i, int x)
{
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int m = c.table.subChannels;
    const int s = subIntervals_;
    std::vector<double> values;
    if (NextLineHas(f, kRetentionConcTag))
    {
        values = StateLineNumbers(f);
        ++stateLines_;
    }
    const bool stored = !stateConverting_ && !values.empty();
    if (stored && values.size() != static_cast<std::size_t>(tracerCount_ * m * s))
        FailState("error reading the retention concentrations of routing channel " +
                  std::to_string(x) + " in file ");
    const int window = s + c.table.rows[1].delay;
    std::size_t at = 0;
    for (int t = 1; t <= tracerCount_; ++t)
        for (int k = 1; k <= m; ++k)
            for (int q = 1; q <= s; ++q)
                c.retentionConc[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)]
                               [static_cast<std::size_t>(q)] =
                    stored ? values[at++]
                           : buffers_.at(x)[static_cast<std::size_t>(t)]
                                           [static_cast<std::size_t>(window * (k - 1) + q)];
}

void routingclass::ReadTracerBlock(std::FILE* f, int t, int i, int x)
{
    const RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int s = subIntervals_;
    const int maxDelta = c.table.rows[1].delay;
    const int m = c.table.subChannels;
    int value = -1;
    if (!ReadInt(f, value) || value != t)
        FailState("error reading tracer code (expected " + std::to_string(t) + ", read " +
                  std::to_string(value) + ") in file ");
    value = -1;
    if (!ReadInt(f, value) || value != x)
        FailState("error reading tributary index (expected " + std::to_string(x) + ", read " +
                  std::to_string(value) + ") in file ");
    int storedS = s, storedDelta = maxDelta, storedM = m;
    if (stateVersion_ == 2 &&
        (!ReadInt(f, storedS) || !ReadInt(f, storedDelta) || !ReadInt(f, storedM)))
        FailState("error reading routing_model_v2 extensions src_subint, src_maxdelta and "
                  "src_numchannels for routing channel " +
                  std::to_string(x) + " in file ");
    SkipHeaderComment(f);
    ++stateLines_;
    if (storedS != s || storedDelta != maxDelta || storedM != m)
        stateConverting_ = true;
    storedSubChannels_ = storedM;
    if (stateConverting_)
    {
        ReadTranslationBuffer(f, t, i, x, stateDt_, storedM, 1);
        return;
    }
    // The water of a step scales with the step's length; concentrations do not.
    const double factor = t == 0 ? static_cast<int>(dtMinutes_) / stateDt_ : 1.0;
    std::vector<double>& b = buffers_.at(x)[static_cast<std::size_t>(t)];
    const int positions = s + c.table.storageElements;
    for (int p = 1; p <= positions; ++p)
    {
        double v = 0;
        if (!ReadStateDouble(f, v))
            FailState("error reading the translation buffer of routing channel " +
                      std::to_string(x) + " in file ");
        CheckChannelValue(f, t, x, v, "the translation buffer");
        b[static_cast<std::size_t>(p)] = factor * v;
    }
    stateLines_ += 1 + m;
}

void routingclass::ReadSubChannels(std::FILE* f, int i, int x)
{
    if (stateConverting_)
    {
        ReadTranslationBuffer(f, 0, i, x, stateDt_, storedSubChannels_, 2);
        return;
    }
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const double factor = static_cast<int>(dtMinutes_) / stateDt_;
    for (int k = 1; k <= c.table.subChannels; ++k)
    {
        std::vector<double>& out = c.outflow[static_cast<std::size_t>(k)];
        for (int q = 1; q <= subIntervals_; ++q)
        {
            double v = 0;
            if (!ReadStateDouble(f, v))
                FailState("error reading the sub-channel outflows of routing channel " +
                          std::to_string(x) + " in file ");
            CheckChannelValue(f, 0, x, v, "the outflow of sub-channel " + std::to_string(k));
            out[static_cast<std::size_t>(q)] = factor * v;
        }
        SkipRestOfLine(f);
        double share = 0;
        if (!ReadStateDouble(f, share))
            FailState("error reading the flood-plain share of routing channel " +
                      std::to_string(x) + " in file ");
        c.qvzuq[static_cast<std::size_t>(k)] = share;
        SkipRestOfLine(f);
        stateLines_ += 2;
    }
}

void routingclass::ReadExchangeRecord(std::FILE* f, int x)
{
    // Lines known by their tag, so that a file written with records is read without them and
    // the reverse; without them the bound records stay as they are.
    if (!NextLineHas(f, kRecordTag))
    {
        if (records_)
            stateRecordsMissing_ = true;
        return;
    }
    if (!records_)
    {
        SkipLineAfterBlanks(f);
        SkipLineAfterBlanks(f);
        stateLines_ += 2;
        return;
    }
    RiverExchangeRecord& r = records_[x];
    for (int t = 0; t <= std::min(tracerCount_, 9); ++t)
        if (!ReadStateDouble(f, r.flow[t]))
            FailState("error reading the exchange record of routing channel " + std::to_string(x) +
                      " in file ");
    SkipRestOfLine(f);
    if (!ReadStateDouble(f, r.discharge) || !ReadStateDouble(f, r.velocity))
        FailState("error reading the exchange record of routing channel " + std::to_string(x) +
                  " in file ");
    SkipRestOfLine(f);
    stateLines_ += 2;
}

void routingclass::ReadReservoirStorage(std::FILE* f)
{
    int count = -1;
    if (!ReadInt(f, count) || count != sp_)
        FailState("error reading reservoir code in file ");
    SkipRestOfLine(f);
    ++stateLines_;
    for (int j = 1; j <= sp_; ++j)
    {
        SP_class& r = reservoirs_[static_cast<std::size_t>(j)];
        const std::string path = statePath_ ? *statePath_ : std::string();
        for (int k = 0; k <= tracerCount_; ++k)
        {
            double v = 0;
            if (!ReadStateDouble(f, v))
                FailState("error reading the storage of reservoir " + std::to_string(j) +
                          " in file ");
            // The volume (m3) is not negative, and a lake's level lies within its level-volume
            // table (up to the flood above its top); a tracer's concentration lies below 0
            // only for a tracer whose table allows it (min_conc below 0).
            const double floor = k == 0 || !tracers_ ? 0.0 : TracerStateFloor(tracers_[k].minConc);
            CheckStateRange(log_, path, f,
                            k == 0 ? "the volume of reservoir " + std::to_string(j)
                                   : "the concentration of tracer " + std::to_string(k) +
                                         " in reservoir " + std::to_string(j),
                            v, floor, k == 0 ? r.MaxStateVolume() : HUGE_VAL);
            r.RestoreStorage(k, v);
        }
        // A volume line that is missing: the window line stands in its place.
        std::string rest;
        ReadLine(f, rest);
        if (rest.find(kRunningAverageTag) != std::string::npos)
            FailState("the volume line of reservoir " + std::to_string(j) +
                      " is missing (its window line stands in its place) in file ");
        r.SpreadRestoredStorage();
        ++stateLines_;
        // The older layout has no window line: what follows belongs to the next entry.
        if (!NextLineHas(f, kRunningAverageTag))
            continue;
        int hours = 0;
        if (!ReadInt(f, hours))
            FailState("error reading the running-average window of reservoir " + std::to_string(j) +
                      " in file ");
        SkipRestOfLine(f);
        ++stateLines_;
        if (hours > 0)
        {
            r.RestoreRunningAverageHistory(StateLineNumbers(f));
            ++stateLines_;
        }
        // Irrigation water the reservoir owes (m3); a file without the line owes nothing.
        r.RestoreIrrigationOwed(0);
        if (!NextLineHas(f, kReservoirOwedTag))
            continue;
        const std::vector<double> owed = StateLineNumbers(f);
        if (owed.size() != 1 || !std::isfinite(owed[0]) || owed[0] < 0)
            FailState("error reading the irrigation water owed by reservoir " + std::to_string(j) +
                      " in file ");
        r.RestoreIrrigationOwed(owed[0]);
        ++stateLines_;
    }
}

void routingclass::ReadTranslationBuffer(std::FILE* file, int t, int i, int x, double storedDt,
                                         int storedCount, int mode)
{
    if (mode != 1 && mode != 2)
        return;
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int s = subIntervals_;
    // Water per step scales with the step; concentrations do not.
    const double factor =
        (mode == 2 || t == 0) && storedDt > 0 ? static_cast<int>(dtMinutes_) / storedDt : 1.0;
    const double ratio =
        storedCount > 0 ? static_cast<double>(c.table.subChannels) / storedCount : 0.0;
    if (mode == 1)
    {
        // The line of the s values that left the channel with the last step.
        SkipRestOfLine(file);
        ++stateLines_;
    }
    const int window = s + c.table.rows[1].delay;
    const int last = s + c.table.storageElements;
    double sum = 0;
    int items = 0;
    for (int j = 1; j <= storedCount; ++j)
    {
        double v = 0, unused = 0;
        if (!ReadStateDouble(file, v) || !SkipRestOfLine(file) ||
            (mode == 2 && (!ReadStateDouble(file, unused) || !SkipRestOfLine(file))))
            FailState("error reading the stored state of routing channel " + std::to_string(x) +
                      " in file ");
        CheckChannelValue(file, mode == 2 ? 0 : t, x, v,
                          mode == 2 ? "the sub-channel outflows" : "the translation buffer");
        stateLines_ += mode;
        sum += v;
        ++items;
        const int from = static_cast<int>(std::floor((j - 1) * ratio)) + 1;
        const int to = static_cast<int>(std::floor(j * ratio));
        if (from > to)
            continue;
        const double value = factor * sum / items;
        for (int k = from; k <= to; ++k)
        {
            if (mode == 2)
            {
                std::vector<double>& out = c.outflow[static_cast<std::size_t>(k)];
                std::fill(out.begin() + 1, out.begin() + 1 + s, value);
                continue;
            }
            std::vector<double>& b = buffers_.at(x)[static_cast<std::size_t>(t)];
            for (int p = s + window * (k - 1) + 1; p <= std::min(s + window * k, last); ++p)
                b[static_cast<std::size_t>(p)] = value;
        }
        sum = 0;
        items = 0;
    }
}

void routingclass::RestoreLastFilled(int i)
{
    // The last filled position of a sub-channel is not saved: the step left it at s + the delay
    // of the table row of the sub-channel's input behind the start of its window. The input of
    // sub-channel j < m was the outflow of sub-channel j + 1 (saved); the channel's own input
    // now waits at the window positions delay + 1 .. delay + s. Water waiting there from an
    // earlier step was placed with a longer delay than its place now shows, and the places
    // beyond the last filled one hold what earlier, longer delays left: the smallest delay whose
    // row the values at its place select is taken. Left as set up when no delay fits.
    RoutingChannel& c = channels_[static_cast<std::size_t>(i)];
    const int s = subIntervals_;
    const int window = s + c.table.rows[1].delay;
    const int m = c.table.subChannels;
    const int last = s + c.table.storageElements;
    const std::vector<double>& water = buffers_.at(FlowIndex(i))[0];
    for (int j = 1; j <= m; ++j)
    {
        const int base = window * (j - 1);
        int delay = -1;
        if (j < m)
        {
            const double largest =
                MaxSubIntervalValue(c.outflow[static_cast<std::size_t>(j) + 1].data());
            delay = c.table.rows[static_cast<std::size_t>(WQTableIndex(i, largest))].delay;
        }
        for (int v = 0; j == m && v <= c.table.rows[1].delay; ++v)
        {
            if (base + v + s > last)
                continue;
            const double largest = MaxSubIntervalValue(water.data() + base + v);
            if (c.table.rows[static_cast<std::size_t>(WQTableIndex(i, largest))].delay == v)
            {
                delay = v;
                break;
            }
        }
        if (delay >= 0)
            c.lastFilled[static_cast<std::size_t>(j)] = s + base + delay;
    }
}

void SP_class::RestoreRunningAverageHistory(const std::vector<double>& values)
{
    const auto R = static_cast<std::size_t>(
        std::max(1, static_cast<int>(useRunningAvg_ * 60.0 / ctx_.dtMinutes)));
    history_.clear();
    const std::size_t first = values.size() > R ? values.size() - R : 0;
    history_.assign(values.begin() + static_cast<std::ptrdiff_t>(first), values.end());
}
