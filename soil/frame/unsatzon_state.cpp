// The soil model's section "[unsatzon_model_v2]" of the state file: the flow-travel-time zones
// and the linear-storage outflows per tracer and sub-basin, with the sub-basin parameters as
// checks. A section of another time step is merged into longer zones or spread over shorter
// ones. The older form "[unsatzon_model]" has no time-step line.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "soil/frame/statefile.h"
#include "soil/frame/unsatzon.h"
#include "soil/frame/unsatzon_rowsums.h"

#include <cmath>
#include <cstdio>

namespace
{
// Skips the rest of the current line.
void SkipLine(std::FILE* f)
{
    int c = 0;
    while ((c = std::fgetc(f)) != EOF && c != '\n')
    {
    }
}

std::string Number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Writes one value line: format per sub-basin 1..n, then the label.
void ValueLine(std::FILE* f, const char* format, const std::vector<double>& values, std::size_t n,
               const char* label)
{
    for (std::size_t i = 1; i <= n; ++i)
        std::fprintf(f, format, values[i]);
    std::fputs(label, f);
}

void ZoneLine(std::FILE* f, const FlowTimeZoneRecord& z, const char* array, bool tracer)
{
    // Full precision (17 significant digits): a restart continues the stored runoff exactly.
    // A tracer's sums are kept in two parts each (unsatzon_rowsums.h), whose total a double does
    // not always hold: the line gives each total and then the fine parts, from which a reader
    // takes the parts back exactly (a reader of the five values alone gets the totals).
    std::fprintf(f, "%.17g %.17g %.17g %.17g %.17g ", z.n, z.sx + z.sxFine, z.zonenwert, z.rel,
                 z.RelCellSum + z.RelCellSumFine);
    if (tracer)
        std::fprintf(f,
                     "%.17g %.17g (%s.n/.sx/.zonenwert/.rel/.RelCellSum/.sxFine/.RelCellSumFine)\n",
                     z.sxFine, z.RelCellSumFine, array);
    else
        std::fprintf(f, "(%s.n/.sx/.zonenwert/.rel/.RelCellSum)\n", array);
}
} // namespace

void unsatzonmodellklasse::WriteStorageContent(std::FILE* f)
{
    const std::size_t n = static_cast<std::size_t>(soilZoneCount_);
    const SubBasinTable& sb = subBasins_;
    std::fprintf(f, "%s\n", kSoilStateSection);
    // Before the second set-up step there are no zones and storages to keep (a reader finds
    // the section incomplete, code 71).
    if (!qdd_.Data() || maxzeit_.empty())
        return;
    std::fprintf(f, "%d (number of subasins)\n", soilZoneCount_);
    std::fprintf(f, "%.17g (timestep in minutes)\n", timeStep_);
    ValueLine(f, "%.0f\t", sb.codes, n, "(code)\n");
    ValueLine(f, "%.17g ", sb.kelsqd, n, "(kelsqd in min)\n");
    ValueLine(f, "%.17g ", sb.kelsqi, n, "(kelsqi in min)\n");
    ValueLine(f, "%.17g ", sb.flussdichte, n, "(drainage density)\n");
    ValueLine(f, "%.17g ", sb.kelsqlat, n,
              "(inverse recession constant for baseflow [needed when using no groundwater "
              "model])\n");
    ValueLine(f, "%.17g ", sb.maxBaseflow, n,
              "(max. baseflow [needed when using no groundwater model])\n");
    ValueLine(f, "%.17g ", sb.SR_Anteil, n, "(surface runoff fraction of snowmelt)\n");
    std::fprintf(f, "%d (number of tracers)\n", tracerCount_);
    double** qdd = qdd_.Data();
    double** qii = qii_.Data();
    for (int t = 0; t <= tracerCount_; ++t)
    {
        std::fprintf(f, "%d (0=runoff, 1...9 = tracers)\n", t);
        for (int j = 1; j <= soilZoneCount_; ++j)
        {
            const int m = static_cast<int>(maxzeit_[static_cast<std::size_t>(j)]);
            std::fprintf(f, "%d %d (zone %d and maxzeit)\n", j, m, j);
            for (int z = 1; z <= m; ++z)
            {
                ZoneLine(f, FlowTimeZones(false, t, j)[static_cast<std::size_t>(z)], "zoneFZT_QD",
                         t > 0);
                ZoneLine(f, FlowTimeZones(true, t, j)[static_cast<std::size_t>(z)], "zoneFZT_QI",
                         t > 0);
            }
            std::fprintf(f, "%.17g (QDd[%d][%d])\n", qdd[t][j], t, j);
            std::fprintf(f, "%.17g (QIi[%d][%d])\n", qii[t][j], t, j);
        }
    }
    std::fputs("\n", f);
}

// --- reading -------------------------------------------------------------------------------------

void unsatzonmodellklasse::StorageValueMismatch(const std::string& check, double current,
                                                double stored)
{
    // While the section is read: the line (the one just read) and the file.
    std::string where;
    if (stateFile_)
    {
        long line = StateFileLine(stateFile_);
        const long at = std::ftell(stateFile_);
        if (at > 0 && std::fseek(stateFile_, at - 1, SEEK_SET) == 0 &&
            std::fgetc(stateFile_) == '\n')
            --line;
        where =
            " in line " + std::to_string(line) + " of the storage content file " + stateFilePath_;
    }
    Fatal(errc::StateContentMismatch, "error in storage file content reading " + check + where +
                                          ":\nvalue in actual control is:   " + Number(current) +
                                          "\nbut value in storage file is: " + Number(stored) +
                                          "\nTalvo throws...");
}

namespace
{
// A section that ends before the value of check.
[[noreturn]] void EndedEarly(unsatzonmodellklasse& m, const std::string& check, double current)
{
    m.StorageValueMismatch(check + " (the section ends before it)", current, NAN);
}
} // namespace

bool unsatzonmodellklasse::ReadStateNumber(double& v, const std::string& what)
{
    if (std::fscanf(stateFile_, "%lf", &v) != 1)
        return false;
    if (!std::isfinite(v))
        FailNonFiniteState(log_, stateFilePath_, stateFile_,
                           std::string("the ") + what + " of section " + kSoilStateSection);
    return true;
}

void unsatzonmodellklasse::CheckStorageValue(double current, const std::string& check)
{
    double v = 0;
    if (!ReadStateNumber(v, check))
        EndedEarly(*this, check, current);
    if (v != 0 || std::isnan(v))
    {
        const double q = (v - current) / v;
        if (std::fabs(q) > 0.00001)
            StorageValueMismatch(check, current, v);
    }
    else if (current != 0)
        StorageValueMismatch(check, current, v);
}

namespace
{
// Reads "%d" and the rest of the line; it must equal expected.
void ExactInt(unsatzonmodellklasse& m, std::FILE* f, int expected, const std::string& check)
{
    int v = 0;
    if (std::fscanf(f, "%d", &v) != 1)
        EndedEarly(m, check, expected);
    SkipLine(f);
    if (v != expected)
        m.StorageValueMismatch(check, expected, v);
}

// Reads one zone line of five values and the rest of the line (path: the file's, for a value
// that is not finite).
// The zone record of the next line. water names the zone (zone z of a sub-basin) when the
// section's block is the water's (t = 0), else it is empty: the water in transit is not negative
// and its depth (sx per RelCellSum, mm) stays within kStateWaterLimitMm; a tracer's sums may be
// negative (a tracer whose values lie below 0).
FlowTimeZoneRecord ZoneValues(unsatzonmodellklasse& m, std::FILE* f, bool interflow,
                              DiagnosticsLog* log, const std::string& path,
                              const std::string& water)
{
    FlowTimeZoneRecord z;
    const int got =
        std::fscanf(f, "%lf %lf %lf %lf %lf", &z.n, &z.sx, &z.zonenwert, &z.rel, &z.RelCellSum);
    const std::string array = interflow ? "zoneFZT_QI" : "zoneFZT_QD";
    if (got == 5)
        for (double v : {z.n, z.sx, z.zonenwert, z.rel, z.RelCellSum})
            if (!std::isfinite(v))
                FailNonFiniteState(
                    log, path, f, "a zone record of " + array + " in section " + kSoilStateSection);
    if (got == 5 && !water.empty())
    {
        const std::string what = "the " + std::string(interflow ? "interflow" : "direct runoff") +
                                 " in transit (" + array + ") of " + water;
        CheckStateRange(log, path, f, what + ", its cell weights RelCellSum", z.RelCellSum, 0.0,
                        HUGE_VAL);
        CheckStateRange(log, path, f, what, z.sx, 0.0,
                        kStateWaterLimitMm * std::max(1.0, z.RelCellSum));
    }
    // A tracer's fine parts of sx and RelCellSum, where the line gives them (ZoneLine).
    std::string rest;
    for (int c = 0; (c = std::fgetc(f)) != EOF && c != '\n';)
        rest += static_cast<char>(c);
    double fineParts[2] = {0, 0};
    const bool exactParts =
        got == 5 && std::sscanf(rest.c_str(), "%lf %lf", &fineParts[0], &fineParts[1]) == 2;
    if (exactParts)
        for (double v : fineParts)
            if (!std::isfinite(v))
                FailNonFiniteState(
                    log, path, f, "a zone record of " + array + " in section " + kSoilStateSection);
    if (got != 5)
        m.StorageValueMismatch(std::string("number of fields for zonal statistics ") +
                                   (interflow ? "QI" : "QD"),
                               5, got < 0 ? 0 : got);
    // The sums in their exact parts, as the sub-steps add to them (the water's fine parts are 0).
    // The part on the grid is the total less the fine part, rounded to the grid: the total is
    // within rounding of both parts' sum. Without the fine parts (an older file) the total is
    // split as one value.
    int k = 0;
    for (auto [coarse, fine] :
         {std::pair{&z.sx, &z.sxFine}, std::pair{&z.RelCellSum, &z.RelCellSumFine}})
    {
        if (exactParts)
        {
            *fine = fineParts[k];
            *coarse = OnSumGrid(*coarse - *fine);
        }
        else
        {
            double parts[2] = {0, 0};
            AddOnSumGrids(parts, *coarse);
            *coarse = parts[0];
            *fine = parts[1];
        }
        ++k;
    }
    return z;
}
// What ZoneValues checks the zone records of: zone z of the sub-basin of code, for the water
// (t = 0) only.
std::string ZoneName(int t, double code, int z)
{
    if (t > 0)
        return std::string();
    return "zone " + std::to_string(z) + " of sub-basin " +
           std::to_string(static_cast<long long>(code));
}
} // namespace

const StateFileSet& unsatzonmodellklasse::StateFiles()
{
    if (!stateFiles_)
        stateFiles_ = std::make_unique<StateFileSet>(
            FindStateFileSet(log_, inputDirectory_, settings_.stateName, processCount_));
    return *stateFiles_;
}

void unsatzonmodellklasse::ReadStorageContent()
{
    const StateFileSet& set = StateFiles();
    if (set.writtenBy == processCount_)
    {
        // Every process continues from its own file.
        ReadStorageFile(set.paths[static_cast<std::size_t>(processNumber_)], false);
        return;
    }
    // A state of another process count. A process's zone records hold the sums over its own
    // cells; only their sums over the processes reach the runoff (zone 1 is summed on the first
    // process in every step, and the sums are exact in any order, unsatzon_rowsums.h). So the
    // first process takes the sums of every file's records and the others start with empty
    // ones. Zone 1, replaced at the next step's start, and the linear storages' outflows QDd,
    // QIi, which the first process computes, come from the first process's file.
    const auto initialQD = zoneQD_;
    const auto initialQI = zoneQI_;
    auto sumQD = zoneQD_;
    auto sumQI = zoneQI_;
    RunoffArray* const storages[2] = {&qdd_, &qii_};
    std::vector<double> firstStorages;
    for (std::size_t p = 0; p < set.paths.size(); ++p)
    {
        zoneQD_ = initialQD;
        zoneQI_ = initialQI;
        ReadStorageFile(set.paths[p], true);
        for (auto [sum, read] : {std::pair{&sumQD, &zoneQD_}, std::pair{&sumQI, &zoneQI_}})
            for (std::size_t t = 0; t < read->size(); ++t)
                for (std::size_t i = 1; i < (*read)[t].size(); ++i)
                    for (std::size_t z = 1; z < (*read)[t][i].size(); ++z)
                    {
                        const FlowTimeZoneRecord& r = (*read)[t][i][z];
                        FlowTimeZoneRecord& to = (*sum)[t][i][z];
                        if (p == 0)
                        {
                            to = r;
                            if (processNumber_ != 0)
                                to.n = to.sx = to.sxFine = to.RelCellSum = to.RelCellSumFine = 0;
                            continue;
                        }
                        if (processNumber_ != 0 || z == 1)
                            continue;
                        to.n += r.n;
                        to.sx += r.sx;
                        to.sxFine += r.sxFine;
                        to.RelCellSum += r.RelCellSum;
                        to.RelCellSumFine += r.RelCellSumFine;
                    }
        if (p == 0)
            for (RunoffArray* a : storages)
                for (int t = 0; t <= tracerCount_; ++t)
                    for (int j = 1; j <= soilZoneCount_; ++j)
                        firstStorages.push_back(a->Data()[t][j]);
    }
    zoneQD_ = std::move(sumQD);
    zoneQI_ = std::move(sumQI);
    std::size_t k = 0;
    for (RunoffArray* a : storages)
        for (int t = 0; t <= tracerCount_; ++t)
            for (int j = 1; j <= soilZoneCount_; ++j)
                a->Data()[t][j] = firstStorages[k++];
}

void unsatzonmodellklasse::ReadStorageFile(const std::string& path, bool sameStep)
{
    stateFilePath_ = path;
    SoilStateSection section = OpenSoilStateSection(log_, stateFilePath_);
    std::FILE* f = section.file.get();
    stateFile_ = f;
    // The file closes with the section's handle on every path; the pointer is cleared here.
    struct Clear
    {
        std::FILE*& file;
        ~Clear() { file = nullptr; }
    } clear{stateFile_};
    ExactInt(*this, f, soilZoneCount_, "number of subbasins");
    double fileStep = timeStep_;
    if (!section.olderForm)
    {
        if (!ReadStateNumber(fileStep, "timestep in minutes"))
            EndedEarly(*this, "timestep in minutes", timeStep_);
        SkipLine(f);
    }
    const double ratio = fileStep / timeStep_;
    const bool equalSteps = fileStep == timeStep_;
    if (sameStep && !equalSteps)
        Fatal(errc::StateProcessCount,
              "the state of " + std::to_string(StateFiles().writtenBy) + " process(es) in " + path +
                  " has a time step of " + Number(fileStep) + " minutes, this run " +
                  Number(timeStep_) + " minutes: a run of " + std::to_string(processCount_) +
                  " process(es) continues the state of another process count only at its time "
                  "step (the flow-travel-time zones of " +
                  kSoilStateSection + " are spread over the steps per process)");
    const std::size_t n = static_cast<std::size_t>(soilZoneCount_);
    for (std::size_t i = 1; i <= n; ++i)
    {
        int code = 0;
        if (std::fscanf(f, "%d", &code) != 1)
            EndedEarly(*this, "subbasin code", subBasins_.codes[i]);
        if (code != subBasins_.codes[i])
            StorageValueMismatch("subbasin code", subBasins_.codes[i], code);
    }
    SkipLine(f);
    const SubBasinTable& sb = subBasins_;
    // The sub-basin parameters of [unsatzon_model] the state was written with: named with their
    // sub-basin, and in the unit the state keeps them (the recession constants in minutes).
    for (const auto& [values, check] :
         {std::pair{&sb.kelsqd, "kelsqd (in minutes: its hours x 60)"},
          std::pair{&sb.kelsqi, "kelsqi (in minutes: its hours x 60)"},
          std::pair{&sb.flussdichte, "the drainage density"},
          std::pair{&sb.kelsqlat, "kelsqlat (its inverse, 1/m)"},
          std::pair{&sb.maxBaseflow, "the maximum baseflow"},
          std::pair{&sb.SR_Anteil, "SR_Anteil"}})
    {
        for (std::size_t i = 1; i <= n; ++i)
            CheckStorageValue((*values)[i], std::string(check) + " of sub-basin " +
                                                Number(subBasins_.codes[i]) + " in [" + Name() +
                                                "] (changed since the state was written?)");
        SkipLine(f);
    }
    ExactInt(*this, f, tracerCount_, "number of tracers");
    for (int t = 0; t <= tracerCount_; ++t)
        ReadStateTracer(f, t, ratio, equalSteps);
}

void unsatzonmodellklasse::ReadStateTracer(std::FILE* f, int t, double ratio, bool equalSteps)
{
    ExactInt(*this, f, t, "actual tracers(0=runoff)");
    double** qdd = qdd_.Data();
    double** qii = qii_.Data();
    for (int i = 1; i <= soilZoneCount_; ++i)
    {
        ReadStateZones(f, t, i, ratio, equalSteps);
        for (double** storage : {qdd, qii})
        {
            double v = 0;
            if (!ReadStateNumber(v, storage == qdd ? "QDd" : "QIi"))
                EndedEarly(*this, storage == qdd ? "QDd" : "QIi", storage[t][i]);
            // The linear storages of direct runoff and interflow hold water (t = 0, mm, not
            // negative and within kStateWaterLimitMm) or a tracer's concentration, which lies
            // below 0 only for a tracer whose table allows it (min_conc below 0).
            CheckStateRange(log_, stateFilePath_, f,
                            (t > 0 ? "the concentration of tracer " + std::to_string(t) + " in "
                                   : std::string()) +
                                (storage == qdd ? "the direct-runoff storage QDd"
                                                : "the interflow storage QIi") +
                                " of sub-basin " +
                                std::to_string(static_cast<long long>(subBasins_.codes[i])),
                            v, t > 0 ? TracerStateFloor(tracerTable_[t].minConc) : 0.0,
                            t > 0 ? HUGE_VAL : kStateWaterLimitMm);
            SkipLine(f);
            // Water (t = 0) is an amount per step and scales with the step's length; the
            // tracers' values are concentrations and do not.
            storage[t][i] = equalSteps || t > 0 ? v : v / ratio;
        }
    }
}

void unsatzonmodellklasse::ReadStateZones(std::FILE* f, int t, int i, double ratio, bool equalSteps)
{
    int zone = 0, stored = 0;
    if (std::fscanf(f, "%d%d", &zone, &stored) != 2)
        EndedEarly(*this, "actual zone", i);
    SkipLine(f);
    if (zone != i)
        StorageValueMismatch("actual zone", i, zone);
    const int M = static_cast<int>(maxzeit_[static_cast<std::size_t>(i)]);
    const int N = stored;
    std::vector<FlowTimeZoneRecord>& qd = FlowTimeZones(false, t, i);
    std::vector<FlowTimeZoneRecord>& qi = FlowTimeZones(true, t, i);
    if (equalSteps)
    {
        if (N != M)
            StorageValueMismatch("maxzeit of actual subbasin", M, N);
        for (int z = 1; z <= M; ++z)
        {
            const std::string water = ZoneName(t, subBasins_.codes[static_cast<std::size_t>(i)], z);
            qd[static_cast<std::size_t>(z)] =
                ZoneValues(*this, f, false, log_, stateFilePath_, water);
            qi[static_cast<std::size_t>(z)] =
                ZoneValues(*this, f, true, log_, stateFilePath_, water);
        }
        return;
    }
    if (M < N)
        MergeStateZones(f, t, i, N, ratio);
    else
        SpreadStateZones(f, t, i, N, ratio);
}

// The stored zones fall into the longer current zones; a last one that rounds to M + 1 is added
// to zone M.
void unsatzonmodellklasse::MergeStateZones(std::FILE* f, int t, int i, int stored, double ratio)
{
    const int M = static_cast<int>(maxzeit_[static_cast<std::size_t>(i)]);
    const int N = stored;
    std::vector<FlowTimeZoneRecord>& qd = FlowTimeZones(false, t, i);
    std::vector<FlowTimeZoneRecord>& qi = FlowTimeZones(true, t, i);
    for (int z = 1; z <= M; ++z)
        for (auto* a : {&qd, &qi})
        {
            FlowTimeZoneRecord& r = (*a)[static_cast<std::size_t>(z)];
            r.n = r.sx = r.sxFine = r.RelCellSum = r.RelCellSumFine = 0;
        }
    double T = 0;
    for (int k = 1; k <= N; ++k)
    {
        const std::string water = ZoneName(t, subBasins_.codes[static_cast<std::size_t>(i)], k);
        const FlowTimeZoneRecord d = ZoneValues(*this, f, false, log_, stateFilePath_, water);
        const FlowTimeZoneRecord q = ZoneValues(*this, f, true, log_, stateFilePath_, water);
        T += ratio;
        const int R = std::min(M, static_cast<int>(std::ceil(T - 0.0001)));
        for (auto [target, from] : {std::pair{&qd, &d}, std::pair{&qi, &q}})
        {
            FlowTimeZoneRecord& r = (*target)[static_cast<std::size_t>(std::max(1, R))];
            if (r.n == 0)
                r.n = from->n;
            r.sx += from->sx;
            r.sxFine += from->sxFine;
            if (r.RelCellSum == 0 && r.RelCellSumFine == 0)
            {
                r.RelCellSum = from->RelCellSum;
                r.RelCellSumFine = from->RelCellSumFine;
            }
        }
    }
}

// Each stored zone's runoff over s current zones by their interflow weights.
void unsatzonmodellklasse::SpreadStateZones(std::FILE* f, int t, int i, int stored, double ratio)
{
    const int M = static_cast<int>(maxzeit_[static_cast<std::size_t>(i)]);
    const int N = stored;
    std::vector<FlowTimeZoneRecord>& qd = FlowTimeZones(false, t, i);
    std::vector<FlowTimeZoneRecord>& qi = FlowTimeZones(true, t, i);
    for (int z = 1; z <= M; ++z)
    {
        const std::size_t u = static_cast<std::size_t>(z);
        qd[u].sx = qd[u].sxFine = 0;
        qd[u].n = qi[u].n;
        qi[u].sx = qi[u].sxFine = 0;
    }
    const int s = static_cast<int>(ratio);
    int S = 1;
    for (int k = 1; k <= N; ++k)
    {
        const std::string water = ZoneName(t, subBasins_.codes[static_cast<std::size_t>(i)], k);
        const FlowTimeZoneRecord d = ZoneValues(*this, f, false, log_, stateFilePath_, water);
        const FlowTimeZoneRecord q = ZoneValues(*this, f, true, log_, stateFilePath_, water);
        const int L = S + s - 1;
        if (S <= M && S <= L)
        {
            const int last = std::min(L, M);
            double W = 0;
            for (int z = S; z <= last; ++z)
                W += qi[static_cast<std::size_t>(z)].n;
            // Zones without weight on this process (its areas may lie on the first process
            // alone) share the stored runoff evenly, so that no water is lost.
            const double even = 1.0 / (last - S + 1);
            for (int z = S; z <= last; ++z)
            {
                const std::size_t u = static_cast<std::size_t>(z);
                const double shareD = W > 0 ? qd[u].n / W : even;
                const double shareI = W > 0 ? qi[u].n / W : even;
                qd[u].sx = shareD * d.sx;
                qd[u].sxFine = shareD * d.sxFine;
                qi[u].sx = shareI * q.sx;
                qi[u].sxFine = shareI * q.sxFine;
            }
        }
        S += s;
    }
}
