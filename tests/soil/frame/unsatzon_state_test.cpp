// The soil model's state section "[unsatzon_model_v2]": written, read back and written again
// byte for byte; the older form; the value checks (code 71); restarts into another time step
// (zones spread or merged, storages scaled); a section that ends early. Each process writes and
// reads its own file. Fixture of runoff_fixture.h.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "soil/frame/unsatzon_rowsums.h"
#include "tests/soil/frame/runoff_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace
{
const CellValues kFlowTimes = {3600, 7200, -5, -9999, 7201, 0, 10800, 3600};

void SetOwn(Grid g, const CellValues& v)
{
    for (int r = 1; r <= SoilDomain::kRows; ++r)
        for (int c = 1; c <= SoilDomain::kCols; ++c)
            if (OwnColumn(c))
                g[r][c] = v[static_cast<std::size_t>((r - 1) * SoilDomain::kCols + c - 1)];
}

// A model of the fixture at a time step (minutes) with its flow times and section.
struct Run
{
    CapturedLog log;
    SoilDomain domain{log.Log()};
    std::vector<TracerEntry> tracers; // entry 0 unused; empty: no tracers
    RunoffModel m;
    unsatzonmodellklasse& Model() { return *m.model; }
    std::string StatePath() const
    {
        return m.out.File("state_" + std::to_string(transport::Rank()));
    }
};

std::unique_ptr<Run> MakeRun(const CellValues& flowTimes, const std::string& step = "60",
                             SoilSection section = TwoSubBasinSection(), int tracerCount = 0)
{
    auto run = std::make_unique<Run>();
    TwoSubBasins(run->domain);
    if (tracerCount > 0)
        run->tracers.resize(static_cast<std::size_t>(tracerCount) + 1);
    for (int t = 1; t <= tracerCount; ++t)
    {
        TracerEntry& e = run->tracers[static_cast<std::size_t>(t)];
        e.shortName = "tr" + std::to_string(t);
        e.path = run->m.out.Path() + "/";
        e.statExt = "sta";
        e.gridExt = "asc";
        run->domain.Add("concflux_tracer_" + std::to_string(t) + "_input", 0);
    }
    SetCells(run->domain.Add("flow_times", 0), flowTimes);
    RunoffModel& m = run->m;
    std::string text = SectionText(section, {});
    text.replace(text.find("\n60   # time step"), 17, "\n" + step + "   # time step");
    const std::string path = m.out.File("control.txt");
    WriteFile(path, text);
    SubmodelSettings s = run->domain.Settings(path, m.out.Path() + "/", m.out.Path() + "/");
    s.registry = m.registry.get();
    m.model =
        std::make_unique<unsatzonmodellklasse>(m.error, &run->log.Log(), s, nullptr, nullptr, 1);
    if (m.error == 0)
        m.model->InitTracerGrids(m.error, tracerCount,
                                 tracerCount > 0 ? run->tracers.data() : nullptr, *m.registry,
                                 kStatisticRegistryCapacity);
    return run;
}

// Three steps of runoff, so that zones and storages hold water.
void RunSteps(unsatzonmodellklasse& s)
{
    for (int step = 1; step <= 3; ++step)
    {
        s.AdvanceFlowTimeZones();
        s.ResetStepStatistics();
        SetOwn(s.GridOf(SoilGrid::Directflow).grid, {1.5 * step, 2, 3, 4, 5, 6, 7, 8});
        SetOwn(s.GridOf(SoilGrid::Interflow).grid,
               {0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2.0 * step});
        s.AccumulateSubStep();
        s.StepEnd(ModelDate{0, step, 1, 6, 2001});
    }
}

std::string Written(unsatzonmodellklasse& s, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    s.WriteStorageContent(f);
    std::fclose(f);
    return ReadFile(path);
}

int ReadCode(unsatzonmodellklasse& s)
{
    try
    {
        s.ReadStorageContent();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}

// Values pass the section with 17 significant digits; the merged and spread zones of another time
// step are sums and shares of them: equal within rounding.
#define EXPECT_STORED(a, b) EXPECT_NEAR(a, b, 1e-5 * std::fabs(b) + 1e-12)

// Calls check(record of a, record of b, zone) for every zone 1.. of both zone arrays of the two
// sub-basins of the runs a and b.
template <class Check>
void ForEachZone(unsatzonmodellklasse& a, unsatzonmodellklasse& b, Check check)
{
    for (int i = 1; i <= 2; ++i)
        for (bool interflow : {false, true})
        {
            const auto& za = a.FlowTimeZones(interflow, 0, i);
            const auto& zb = b.FlowTimeZones(interflow, 0, i);
            ASSERT_EQ(za.size(), zb.size());
            for (std::size_t z = 1; z < za.size(); ++z)
            {
                SCOPED_TRACE("sub-basin " + std::to_string(i) + ", zone " + std::to_string(z));
                check(za[z], zb[z], z);
            }
        }
}

double SumSx(unsatzonmodellklasse& s, bool interflow, int i)
{
    double sum = 0;
    for (const FlowTimeZoneRecord& z : s.FlowTimeZones(interflow, 0, i))
        sum += z.sx;
    return sum;
}

} // namespace

TEST(SoilState, WriteReadWriteIdentical)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    auto b = MakeRun(kFlowTimes);
    ASSERT_EQ(b->m.error, 0);
    const std::string text = Written(a->Model(), b->StatePath());
    EXPECT_EQ(text.rfind("[unsatzon_model_v2]\n2 (number of subasins)\n60 (timestep in "
                         "minutes)\n1\t2\t(code)\n120 180 (kelsqd in min)\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
    EXPECT_EQ(Written(b->Model(), b->m.out.File("again")), text);
    if (FirstProcess())
    {
        EXPECT_GT(b->Model().GetQDd()[0][1], 0);
    }
    // The linear storages and the zones' runoff come back to the last bit, so that a restart
    // continues the runoff of the unbroken run.
    for (int i = 1; i <= 2; ++i)
    {
        EXPECT_EQ(b->Model().GetQDd()[0][i], a->Model().GetQDd()[0][i]);
        EXPECT_EQ(b->Model().GetQIi()[0][i], a->Model().GetQIi()[0][i]);
    }
    ForEachZone(a->Model(), b->Model(),
                [](const FlowTimeZoneRecord& za, const FlowTimeZoneRecord& zb, std::size_t)
                { EXPECT_EQ(zb.sx, za.sx); });
}

// A tracer's zone sums are kept in two parts (a coarse one on the grid of exact sums and a fine
// rest, unsatzon_rowsums.h) whose total a double does not always hold: their exact total comes
// back, so that the restart adds the next steps' runoff to the same sums as the unbroken run.
// A line of the five totals alone (an older file) is read as its totals.
TEST(SoilState, TracerZoneSumsComeBackInTheirExactParts)
{
    auto a = MakeRun(kFlowTimes, "60", TwoSubBasinSection(), 1);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    // (coarse total, fine part): a fine part below the total's last digit, one above 2^-31 (many
    // cells' rests), a total a double holds, a sum below 0 (a tracer below 0).
    const struct
    {
        double coarse, fine;
    } parts[] = {{OnSumGrid(-0.17673893565939736), std::ldexp(-9182736455, -60)},
                 {OnSumGrid(0.035347802231011055), std::ldexp(12345678901234, -60)},
                 {OnSumGrid(3.5), std::ldexp(1, -40)},
                 {OnSumGrid(-1234.5678), std::ldexp(-7, -60)}};
    std::size_t k = 0;
    for (int i = 1; i <= 2; ++i)
        for (bool interflow : {false, true})
            for (FlowTimeZoneRecord& z : a->Model().FlowTimeZones(interflow, 1, i))
            {
                const auto& p = parts[k++ % std::size(parts)];
                const auto& q = parts[k % std::size(parts)];
                z.sx = p.coarse;
                z.sxFine = p.fine;
                z.RelCellSum = std::fabs(q.coarse);
                z.RelCellSumFine = std::fabs(q.fine);
            }
    auto b = MakeRun(kFlowTimes, "60", TwoSubBasinSection(), 1);
    ASSERT_EQ(b->m.error, 0);
    const std::string text = Written(a->Model(), b->StatePath());
    ASSERT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
    EXPECT_EQ(Written(b->Model(), b->m.out.File("again")), text);
    for (int i = 1; i <= 2; ++i)
        for (bool interflow : {false, true})
        {
            const auto& za = a->Model().FlowTimeZones(interflow, 1, i);
            const auto& zb = b->Model().FlowTimeZones(interflow, 1, i);
            ASSERT_EQ(za.size(), zb.size());
            for (std::size_t z = 1; z < za.size(); ++z)
            {
                SCOPED_TRACE("sub-basin " + std::to_string(i) + ", zone " + std::to_string(z));
                // The parts' differences are exact (each part on its grid): the totals agree to
                // the last bit of the finer grid.
                EXPECT_EQ(zb[z].sx - za[z].sx, za[z].sxFine - zb[z].sxFine);
                EXPECT_EQ(zb[z].RelCellSum - za[z].RelCellSum,
                          za[z].RelCellSumFine - zb[z].RelCellSumFine);
            }
        }
    // The older line: the five values and the label.
    std::string older;
    for (std::size_t at = 0, end = 0; at < text.size(); at = end + 1)
    {
        end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        const std::size_t label = line.find(" (zoneFZT_");
        if (label != std::string::npos && line.find(".sxFine") != std::string::npos)
        {
            std::size_t cut = line.rfind(' ', line.rfind(' ', label - 1) - 1);
            line = line.substr(0, cut) + " (zoneFZT_" + line.substr(label + 10, 2) +
                   ".n/.sx/.zonenwert/.rel/.RelCellSum)";
        }
        older += line + "\n";
    }
    ASSERT_NE(older, text);
    WriteFile(b->StatePath(), older);
    ASSERT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
    for (int i = 1; i <= 2; ++i)
        for (bool interflow : {false, true})
        {
            const auto& za = a->Model().FlowTimeZones(interflow, 1, i);
            const auto& zb = b->Model().FlowTimeZones(interflow, 1, i);
            for (std::size_t z = 1; z < za.size(); ++z)
                EXPECT_EQ(zb[z].sx + zb[z].sxFine, za[z].sx + za[z].sxFine);
        }
}

TEST(SoilState, OlderFormAndBothForms)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    auto b = MakeRun(kFlowTimes);
    const std::string v2 = Written(a->Model(), b->StatePath());
    std::string old = v2;
    old.replace(0, std::string("[unsatzon_model_v2]").size(), "[unsatzon_model]");
    old.erase(old.find("60 (timestep"), std::string("60 (timestep in minutes)\n").size());
    {
        SCOPED_TRACE("older form only");
        WriteFile(b->StatePath(), "[routing_model_v2]\n1\n" + old);
        EXPECT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
        EXPECT_TRUE(Logged(b->log, "couldn't find section [unsatzon_model_v2], looking now for "
                                   "[unsatzon_model] in " +
                                       b->StatePath()));
        EXPECT_EQ(Written(b->Model(), b->m.out.File("again")), v2);
    }
    {
        SCOPED_TRACE("both forms: the v2 section is read");
        std::string other = old;
        const std::size_t at = other.find(" (QDd[0][1])");
        const std::size_t start = other.rfind('\n', at) + 1;
        other.replace(start, at - start, "123");
        WriteFile(b->StatePath(), other + v2);
        EXPECT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
        EXPECT_NE(b->Model().GetQDd()[0][1], 123);
    }
}

TEST(SoilState, Mismatches)
{
    struct Case
    {
        const char* name;
        std::string storedSR; // the run's first SR_Anteil
        std::string fileSR;   // the value the file holds in its place
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"stored 0 against 0", "0", "0", 0, ""},
        {"stored 0 against 1e-9", "1e-9", "0", errc::StateContentMismatch,
         ":\nvalue in actual control is:   1e-09\nbut value in storage file is: 0\nTalvo "
         "throws..."},
        {"within 1e-5", "0.5", "0.500004", 0, ""},
        {"beyond 1e-5", "0.5", "0.50001", errc::StateContentMismatch,
         ":\nvalue in actual control is:   0.5\n"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SoilSection section = TwoSubBasinSection();
        section.rows[5] = c.storedSR + " 0.2";
        auto b = MakeRun(kFlowTimes, "60", section);
        ASSERT_EQ(b->m.error, 0) << b->log.Console();
        Written(b->Model(), b->StatePath());
        std::string t = ReadFile(b->StatePath());
        const std::size_t line = t.find("(max. baseflow");
        const std::size_t sr = t.find('\n', line) + 1;
        t.replace(sr, t.find(' ', sr) - sr, c.fileSR);
        WriteFile(b->StatePath(), t);
        EXPECT_EQ(ReadCode(b->Model()), c.code);
        if (c.code != 0)
        {
            // The value's line (the sixth of the section's check lines) and the file.
            const long lineOfValue =
                std::count(t.begin(), t.begin() + static_cast<long>(sr), '\n') + 1;
            EXPECT_TRUE(
                Logged(b->log, "error in storage file content reading SR_Anteil of sub-basin 1 "
                               "in [unsatzon_model] (changed since the state was "
                               "written?) in line " +
                                   std::to_string(lineOfValue) + " of the storage content file " +
                                   b->StatePath() + c.text))
                << b->log.Console();
        }
    }
}

TEST(SoilState, ChangedFlowTimesAndTruncatedSection)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    {
        SCOPED_TRACE("one zone fewer in both sub-basins");
        auto b = MakeRun({3600, 7200, 3600, 3600, 7200, 0, 3600, 3600});
        Written(a->Model(), b->StatePath());
        EXPECT_EQ(ReadCode(b->Model()), errc::StateContentMismatch);
        EXPECT_TRUE(Logged(b->log, "error in storage file content reading maxzeit of actual "
                                   "subbasin in line "))
            << b->log.Console();
        EXPECT_TRUE(Logged(b->log, " of the storage content file " + b->StatePath() +
                                       ":\nvalue in actual control is:   2\nbut value in "
                                       "storage file is: 3\nTalvo throws..."))
            << b->log.Console();
    }
    {
        SCOPED_TRACE("truncated");
        auto b = MakeRun(kFlowTimes);
        const std::string text = Written(a->Model(), b->StatePath());
        WriteFile(b->StatePath(), text.substr(0, text.rfind('\n', text.find("(QIi[0][2])")) + 1));
        EXPECT_EQ(ReadCode(b->Model()), errc::StateContentMismatch);
        EXPECT_TRUE(Logged(b->log, "QIi (the section ends before it)")) << b->log.Console();
    }
}

// 60 -> 30 minutes: each stored zone spread over two zones by their interflow weights, the
// storages halved; 30 -> 60: two stored zones merged into one, the storages doubled.
TEST(SoilState, OtherTimeStep)
{
    auto a60 = MakeRun(kFlowTimes, "60");
    auto a30 = MakeRun(kFlowTimes, "30");
    ASSERT_EQ(a60->m.error, 0) << a60->log.Console();
    ASSERT_EQ(a30->m.error, 0) << a30->log.Console();
    RunSteps(a60->Model());
    RunSteps(a30->Model());
    {
        SCOPED_TRACE("60 into 30");
        auto b = MakeRun(kFlowTimes, "30");
        Written(a60->Model(), b->StatePath());
        ASSERT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
        unsatzonmodellklasse& s = b->Model();
        for (int i = 1; i <= 2; ++i)
        {
            EXPECT_STORED(SumSx(s, false, i), SumSx(a60->Model(), false, i));
            EXPECT_STORED(SumSx(s, true, i), SumSx(a60->Model(), true, i));
            EXPECT_STORED(s.GetQDd()[0][i], a60->Model().GetQDd()[0][i] / 2);
            EXPECT_STORED(s.GetQIi()[0][i], a60->Model().GetQIi()[0][i] / 2);
        }
        const auto& qi = s.FlowTimeZones(true, 0, 1);
        const double W = qi[1].n + qi[2].n;
        if (W > 0)
        {
            EXPECT_STORED(qi[1].sx, qi[1].n / W * a60->Model().FlowTimeZones(true, 0, 1)[1].sx);
        }
    }
    {
        SCOPED_TRACE("30 into 60");
        auto b = MakeRun(kFlowTimes, "60");
        Written(a30->Model(), b->StatePath());
        ASSERT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
        unsatzonmodellklasse& s = b->Model();
        const auto& from = a30->Model().FlowTimeZones(false, 0, 1);
        const auto& to = s.FlowTimeZones(false, 0, 1);
        // Stored zones 2z - 1 and 2z go into zone z; a stored zone past the last holds nothing.
        auto stored = [&](int k)
        { return k < static_cast<int>(from.size()) ? from[static_cast<std::size_t>(k)].sx : 0.0; };
        for (int z = 1; z <= 3; ++z)
            EXPECT_STORED(to[static_cast<std::size_t>(z)].sx, stored(2 * z - 1) + stored(2 * z))
                << "zone " << z;
        EXPECT_STORED(s.GetQDd()[0][2], 2 * a30->Model().GetQDd()[0][2]);
    }
    {
        SCOPED_TRACE("five zones of 45 minutes into three of 60: the last folds into zone 3");
        auto a45 = MakeRun({3600, 7200, -5, -9999, 13000, 0, 10800, 3600}, "45");
        RunSteps(a45->Model());
        ASSERT_EQ(a45->Model().MaxZeit()[1], 5);
        auto b = MakeRun(kFlowTimes, "60");
        Written(a45->Model(), b->StatePath());
        ASSERT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
        const auto& from = a45->Model().FlowTimeZones(true, 0, 1);
        EXPECT_STORED(b->Model().FlowTimeZones(true, 0, 1)[3].sx,
                      from[3].sx + from[4].sx + from[5].sx);
        // The next sub-basin was read in step: its storages are the stored ones, scaled.
        EXPECT_STORED(b->Model().GetQIi()[0][2], a45->Model().GetQIi()[0][2] / 0.75);
    }
}

// The tracers' storage outflows are concentrations: a restart into another time step scales the
// water's (per step) and keeps the tracer's.
TEST(SoilState, OtherTimeStepKeepsTheTracersConcentrations)
{
    auto a60 = MakeRun(kFlowTimes, "60", TwoSubBasinSection(), 1);
    ASSERT_EQ(a60->m.error, 0) << a60->log.Console();
    RunSteps(a60->Model());
    unsatzonmodellklasse& w = a60->Model();
    for (int i = 1; i <= 2; ++i)
    {
        w.GetQDd()[1][i] = 2.5 + i;
        w.GetQIi()[1][i] = 1.25 * i;
        // The tracer's zone sums (zones 1..), each in its two parts (unsatzon_rowsums.h).
        for (bool interflow : {false, true})
        {
            auto& zones = w.FlowTimeZones(interflow, 1, i);
            for (std::size_t z = 1; z < zones.size(); ++z)
            {
                zones[z].sx = OnSumGrid(-0.75 * i);
                zones[z].sxFine = std::ldexp(-3e9, -60);
            }
        }
    }
    // A tracer's amount in transit over the zones 1.. of a sub-basin.
    const auto transit = [](unsatzonmodellklasse& m, bool interflow, int i)
    {
        const auto& zones = m.FlowTimeZones(interflow, 1, i);
        double sum = 0;
        for (std::size_t z = 1; z < zones.size(); ++z)
            sum += zones[z].sx + zones[z].sxFine;
        return sum;
    };
    const struct
    {
        const char* step;
        double ratio; // the file's step over the run's
    } cases[] = {{"30", 2}, {"60", 1}, {"120", 0.5}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(std::string("60 into ") + k.step);
        auto b = MakeRun(kFlowTimes, k.step, TwoSubBasinSection(), 1);
        ASSERT_EQ(b->m.error, 0) << b->log.Console();
        Written(w, b->StatePath());
        ASSERT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
        unsatzonmodellklasse& s = b->Model();
        for (int i = 1; i <= 2; ++i)
        {
            EXPECT_STORED(s.GetQDd()[0][i], w.GetQDd()[0][i] / k.ratio);
            EXPECT_STORED(s.GetQIi()[0][i], w.GetQIi()[0][i] / k.ratio);
            EXPECT_STORED(s.GetQDd()[1][i], 2.5 + i);
            EXPECT_STORED(s.GetQIi()[1][i], 1.25 * i);
            // The zones merged or spread hold the tracer they held, fine parts too.
            for (bool interflow : {false, true})
                EXPECT_NEAR(transit(s, interflow, i), transit(w, interflow, i), 1e-14);
        }
    }
}

// A state of another process count: the zone records of every file are sums over that process's
// cells, so the first process takes their sums (zone 1, replaced at the next step, and the linear
// storages from the first file) and the others empty records; the restart then routes the same
// runoff. Here files of the same section (each process its own, in its own folder) for one
// process more than the run has.
TEST(SoilState, StateOfAnotherProcessCountIsSummedOnTheFirstProcess)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    auto b = MakeRun(kFlowTimes);
    ASSERT_EQ(b->m.error, 0);
    auto c = MakeRun(kFlowTimes, "30");
    ASSERT_EQ(c->m.error, 0);
    const int n = transport::Size() + 1; // a state of one process more than this run has
    const std::string section = Written(a->Model(), b->m.out.File("section"));
    for (::Run* run : {b.get(), c.get()})
        for (int p = 0; p < n; ++p)
        {
            std::FILE* f = std::fopen(run->m.out.File("state_" + std::to_string(p)).c_str(), "w");
            ASSERT_TRUE(f);
            std::fputs(section.c_str(), f);
            std::fprintf(f, "[state_file]\n%d (processes)\n%d (process)\n2001 6 1 3 0 (date)\n", n,
                         p);
            std::fclose(f);
        }
    EXPECT_EQ(ReadCode(b->Model()), 0) << b->log.Console();
    EXPECT_EQ(b->Model().StateFiles().writtenBy, n);
    for (int i = 1; i <= 2; ++i)
    {
        EXPECT_EQ(b->Model().GetQDd()[0][i], a->Model().GetQDd()[0][i]);
        EXPECT_EQ(b->Model().GetQIi()[0][i], a->Model().GetQIi()[0][i]);
    }
    ForEachZone(a->Model(), b->Model(),
                [&](const FlowTimeZoneRecord& za, const FlowTimeZoneRecord& zb, std::size_t z)
                {
                    // Sums of values on the grid of exact sums: exact.
                    const double times = !FirstProcess() ? 0 : z == 1 ? 1 : n;
                    EXPECT_EQ(zb.sx + zb.sxFine, times * (za.sx + za.sxFine));
                    EXPECT_EQ(zb.n, times * za.n);
                    EXPECT_EQ(zb.zonenwert, za.zonenwert);
                });
    // A state of another process count at another time step cannot be spread per process.
    EXPECT_EQ(ReadCode(c->Model()), errc::StateProcessCount);
    EXPECT_TRUE(Logged(c->log, "process(es) continues the state of another process count only "
                               "at its time step"))
        << c->log.Console();
}

TEST(SoilState, NonFiniteValueEndsTheRestart)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    auto b = MakeRun(kFlowTimes);
    const std::string text = Written(a->Model(), b->StatePath());
    struct Case
    {
        const char* label; // the line's label whose first number becomes "nan" or "inf"
        const char* value;
    };
    const Case cases[] = {{"(QDd[0][2])", "nan"},
                          {"(zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)", "-inf"},
                          {"(kelsqi in min)", "inf"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::string bad = text;
        const std::size_t at = bad.find(c.label);
        const std::size_t start = bad.rfind('\n', at) + 1;
        const std::size_t end = bad.find(' ', start);
        bad.replace(start, end - start, c.value);
        const long line = std::count(bad.begin(), bad.begin() + static_cast<long>(start), '\n') + 1;
        WriteFile(b->StatePath(), bad);
        EXPECT_EQ(ReadCode(b->Model()), errc::StateValueNotFinite);
        EXPECT_TRUE(Logged(b->log, "is not a finite number in line " + std::to_string(line) +
                                       " of the storage content file " + b->StatePath()))
            << b->log.Console();
    }
}

// A linear storage below 0 (beyond rounding) ends the restart naming the sub-basin, the value,
// the line and the file; one that ran empty within rounding is taken.
TEST(SoilState, NegativeStorageEndsTheRestart)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    auto b = MakeRun(kFlowTimes);
    const std::string text = Written(a->Model(), b->StatePath());
    struct Case
    {
        const char* label; // the line's label whose number is replaced
        const char* value;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"(QIi[0][1])", "-3.8", errc::StateValueOutOfRange,
         "the interflow storage QIi of sub-basin 1 = -3.7999999999999998 lies outside 0 .. "
         "1000000"},
        {"(QDd[0][2])", "-0.001", errc::StateValueOutOfRange,
         "the direct-runoff storage QDd of sub-basin 2 = -0.001 lies outside 0 .. 1000000"},
        {"(QIi[0][2])", "-1e-12", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        std::string bad = text;
        const std::size_t at = bad.find(c.label);
        ASSERT_NE(at, std::string::npos);
        const std::size_t start = bad.rfind('\n', at) + 1;
        const std::size_t end = bad.find(' ', start);
        bad.replace(start, end - start, c.value);
        const long line = std::count(bad.begin(), bad.begin() + static_cast<long>(start), '\n') + 1;
        WriteFile(b->StatePath(), bad);
        EXPECT_EQ(ReadCode(b->Model()), c.code);
        if (c.code != 0)
        {
            EXPECT_TRUE(Logged(b->log, std::string(c.message) + " (line " + std::to_string(line) +
                                           " of the storage content file " + b->StatePath() + ")"))
                << b->log.Console();
        }
    }
}

// The ranges of the state come from what a run can write: a tracer's storages and zones lie
// below 0 when its table allows (min_conc below 0) and not below its min_conc; the water is not
// negative and no deeper than 1000 m (1e6 mm), in the linear storages and the zones alike.
TEST(SoilState, RangesAreThoseARunWrites)
{
    auto a = MakeRun(kFlowTimes, "60", TwoSubBasinSection(), 1);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    struct Case
    {
        const char* name;
        const char* label; // the line's label
        int field;         // the number of the line replaced (from 0)
        const char* value;
        double minConc; // the tracer's min_conc in the restart
        int code;
        const char* message; // before " (line n of the storage content file path)"
    };
    const Case cases[] = {
        {"tracer at -5, min_conc -20", "(QDd[1][2])", 0, "-5", -20, 0, ""},
        {"tracer at -25, min_conc -20", "(QDd[1][2])", 0, "-25", -20, errc::StateValueOutOfRange,
         "the concentration of tracer 1 in the direct-runoff storage QDd of sub-basin 2 = -25 is "
         "below -20"},
        {"tracer at -5, min_conc 0", "(QIi[1][1])", 0, "-5", 0, errc::StateValueOutOfRange,
         "the concentration of tracer 1 in the interflow storage QIi of sub-basin 1 = -5 is below "
         "0"},
        {"tracer at -5 in a zone, min_conc -20", "(zoneFZT_QD", 1, "-5", -20, 0, ""},
        {"water at 1e300", "(QIi[0][1])", 0, "1e300", 0, errc::StateValueOutOfRange,
         "the interflow storage QIi of sub-basin 1 = 1.0000000000000001e+300 lies outside 0 .. "
         "1000000"},
        {"zone water at -5", "(zoneFZT_QD", 1, "-5", 0, errc::StateValueOutOfRange,
         "the direct runoff in transit (zoneFZT_QD) of zone 1 of sub-basin 1 = -5 lies outside "
         "0 .. "},
        {"zone water at 1e300", "(zoneFZT_QI", 1, "1e300", 0, errc::StateValueOutOfRange,
         "the interflow in transit (zoneFZT_QI) of zone 1 of sub-basin 1 = "
         "1.0000000000000001e+300 lies outside 0 .. "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto b = MakeRun(kFlowTimes, "60", TwoSubBasinSection(), 1);
        ASSERT_EQ(b->m.error, 0) << b->log.Console();
        b->tracers[1].minConc = c.minConc;
        std::string text = Written(a->Model(), b->StatePath());
        // The tracer's zones follow the water's: its first zone line is the second of the label.
        std::size_t at = text.find(c.label);
        if (std::string(c.name).find("tracer") != std::string::npos &&
            std::string(c.label).find("zone") != std::string::npos)
            at = text.find(c.label, text.find("1 (0=runoff"));
        ASSERT_NE(at, std::string::npos);
        const std::size_t start = text.rfind('\n', at) + 1;
        std::size_t from = start;
        for (int k = 0; k < c.field; ++k)
            from = text.find(' ', from) + 1;
        text.replace(from, text.find(' ', from) - from, c.value);
        const long line =
            std::count(text.begin(), text.begin() + static_cast<long>(start), '\n') + 1;
        WriteFile(b->StatePath(), text);
        EXPECT_EQ(ReadCode(b->Model()), c.code) << b->log.Console();
        if (c.code == 0)
            continue;
        EXPECT_TRUE(Logged(b->log, c.message)) << b->log.Console();
        EXPECT_TRUE(Logged(b->log, " (line " + std::to_string(line) +
                                       " of the storage content file " + b->StatePath() + ")"))
            << b->log.Console();
    }
}

// A line missing from the section: the mismatch it leads to names the file and the line where
// the reader noticed it.
TEST(SoilState, MissingLineNamesTheFileAndTheLine)
{
    auto a = MakeRun(kFlowTimes);
    ASSERT_EQ(a->m.error, 0) << a->log.Console();
    RunSteps(a->Model());
    auto b = MakeRun(kFlowTimes);
    std::string text = Written(a->Model(), b->StatePath());
    const std::size_t at = text.find("(QDd[0][1])");
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = text.rfind('\n', at) + 1;
    text.erase(start, text.find('\n', at) + 1 - start);
    WriteFile(b->StatePath(), text);
    EXPECT_EQ(ReadCode(b->Model()), errc::StateContentMismatch);
    EXPECT_TRUE(Logged(b->log, "error in storage file content reading actual zone in line "))
        << b->log.Console();
    EXPECT_TRUE(Logged(b->log, " of the storage content file " + b->StatePath() +
                                   ":\nvalue in actual control is:   2"))
        << b->log.Console();
}
