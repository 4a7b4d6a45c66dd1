// SP_class: the description entry and the rule section with their failures, the operating rule
// through the step (rows worked by hand), the hydraulic connection, the water balance of every
// stored row over a synthetic year (and of its tracer), the reservoir file and the lake operations on fixture grids.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/memory_handling.h"
#include "core/process/transport.h"
#include "routing/reservoirs/reservoir.h"
#include "routing/reservoirs/rule_section.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <sys/stat.h>

namespace
{
// ModelDate is filled from the minute up to the year, the reverse of the order in which the tests
// write dates.
ModelDate Date(int y, int m, int d, int h, int mi = 0)
{
    return ModelDate{mi, h, d, m, y};
}

// The two-season rule: summer column on weekdays 6 to 18 h, both capped at 25 m3/s.
const char* kTwoSeasons = "3 1 182   rows, then the start day of each column\n"
                          "0 0 0\n"
                          "5e6 2 4   volume m3, outflow m3/s per season\n"
                          "1e7 20 30\n"
                          "TargetCap = 25 25\n"
                          "WeekDays = 1234567 12345\n"
                          "start_hour = 0 6\n"
                          "stop_hour = 23 18\n"
                          "\n";

// A reservoir read from a description and a control file in a scratch folder.
class ReservoirFixture
{
  public:
    // The context points into the log and the tracer table of this object, so a test declares the
    // fixture before its reservoirs, which are then destroyed first.
    explicit ReservoirFixture(double dtMinutes = 60, int tracers = 0)
    {
        // Tracers count from 1 and element 0 stays blank. The table is not resized again, which
        // keeps the pointer taken from data() valid.
        tracerTable_.resize(3);
        tracerTable_[1].shortName = "no3";
        tracerTable_[2].shortName = "cl_";
        tracerTable_[2].maxConc = 100; // no3 has no upper limit (max_conc 0)
        context_.log = &log_.Log();
        context_.tracers = tracerTable_.data();
        // May be smaller than the table: with 0 the two named tracers are present but unused.
        context_.tracerCount = tracers;
        // The connection test finds its flag under this key.
        context_.tgCode = 3;
        context_.cellsize = 100;
        context_.dtMinutes = dtMinutes;
        // Ends in a slash because the file name of the entry is appended directly.
        context_.outputDirectory = dir_.Path() + "/";
    }
    // Sets up sp from the description entry and reads its rule section from control (when given).
    void Make(SP_class& sp, const std::string& entry, const std::string& control = "")
    {
        // Comes first: reading the entry needs the tracer limits and the output directory of the
        // context.
        sp.SetElementData(context_);
        // An entry starts with "SP ", so the code begins at position 3 and the next blank ends it:
        // in "SP 7 file" the reading goes on at position 4.
        const std::size_t behindCode = entry.find(' ', 3);
        int code = std::atoi(entry.c_str() + 3);
        sp.ReadReservoirParams(code, entry, behindCode);
        // Creates the reservoir file with its header lines before any rule is read, so a test
        // without a rule section can already check it.
        sp.WriteReservoirHeader();
        if (control.empty())
            return;
        WriteFile(dir_.File("control.txt"), control);
        std::FILE* f = std::fopen(dir_.File("control.txt").c_str(), "r");
        // A failed assertion leaves Make alone, not the calling test.
        ASSERT_NE(f, nullptr);
        // A refused section arrives as an exception. The file is closed first and the exception
        // passed on unchanged, so the caller can check its code.
        try
        {
            sp.ReadReservoirRules(f);
        }
        catch (...)
        {
            std::fclose(f);
            throw;
        }
        std::fclose(f);
    }
    std::string Console() const { return log_.Console(); }
    std::string File(const std::string& name) const { return ReadFile(dir_.File(name)); }
    const std::string& Dir() const { return dir_.Path(); }
    // Lets a test change the context before Make hands it to a reservoir.
    ReservoirContext& Context() { return context_; }

  private:
    TempDir dir_;
    CapturedLog log_;
    std::vector<TracerEntry> tracerTable_;
    ReservoirContext context_;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

// Each case gets a fresh reservoir, so no volume or running average carries over. The rule hour
// lies one step back: 20:00 is judged as 19:00, past the 6 to 18 window. In July the summer column
// stands alone, so a closed column means no outflow at all.
TEST(Reservoir, OperatingRuleWeek)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // One element, no channel, dt 60 min, dTmin 3600 s: one sub-step per step.
    struct Case
    {
        const char* name;
        ModelDate date;
        // A V0 below 0 stands for an empty reservoir, since the volume is clamped to 0 before it
        // is set.
        double V0, Q;
    } cases[] = {
        {"Monday 1 July 2024 10:00", Date(2024, 7, 1, 10), 7.5e6, 17.0},
        {"Monday 20:00, after the window", Date(2024, 7, 1, 20), 7.5e6, 0.0},
        {"Saturday 6 July 10:00", Date(2024, 7, 6, 10), 7.5e6, 0.0},
        {"1e7 m3 capped at 25", Date(2024, 7, 1, 10), 1e7, 25.0},
        {"1 April 2024 10:00 blends w = 90/181", Date(2024, 4, 1, 10), 7.5e6,
         11.0 + 6.0 * 90.0 / 181.0},
        {"below the table", Date(2024, 7, 1, 10), -1.0, 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReservoirFixture fx;
        SP_class sp;
        // The nine start concentrations exceed what a run without tracers needs; surplus values
        // are accepted.
        fx.Make(sp, "SP 7 file = res7.txt V0 = 7.5e6 C0 = 0 0 0 0 0 0 0 0 0 dTmin = 3600",
                std::string("[abstraction_rule_reservoir_7]\n") + kTwoSeasons);
        sp.SetVolume(std::max(c.V0, 0.0));
        if (c.V0 < 0)
            sp.SetVolume(0);
        // Arguments are the inflow in m3/s, its concentrations (null without tracers), the step in
        // minutes, irrigation and abstraction in m3, and the date.
        sp.RunStep(0.0, nullptr, 60, 0, 0, c.date);
        EXPECT_NEAR(sp.Outflow(), c.Q, 1e-12);
        // One sub-step of 3600 s removes Q * 3600: at the cap of 25 m3/s that is 90000 m3.
        EXPECT_NEAR(sp.Volume(), std::max(c.V0, 0.0) - c.Q * 3600, 1e-6);
    }
    {
        SCOPED_TRACE("hand value of the Monday row: 7 438 800 m3 left");
        ReservoirFixture fx;
        SP_class sp;
        fx.Make(sp, "SP 7 file = res7.txt V0 = 7.5e6 C0 = 0 dTmin = 3600",
                std::string("[abstraction_rule_reservoir_7]\n") + kTwoSeasons);
        sp.RunStep(0.0, nullptr, 60, 0, 0, Date(2024, 7, 1, 10));
        // 7.5e6 - 17 * 3600 = 7438800.
        EXPECT_DOUBLE_EQ(sp.Volume(), 7438800.0);
    }
}

TEST(Reservoir, FlowIndexRunningAverageAndLongSubStep)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    {
        SCOPED_TRACE("flow-indexed table: 15 m3/s at 7.5e6 m3");
        ReservoirFixture fx;
        SP_class sp;
        // The count line gives no start days, so there is one column for the whole year. With
        // TableIndex = Flow the first number of a row is the flow and the second the volume.
        fx.Make(sp, "SP 2 file = r.txt V0 = 7.5e6 C0 = 0 dTmin = 3600",
                "[abstraction_rule_reservoir_2]\n3\n0 0\n10 5e6\n20 1e7\nTableIndex = Flow\n");
        EXPECT_TRUE(sp.Rules().flowIndex);
        // Halfway between the rows 10 and 20 m3/s.
        EXPECT_DOUBLE_EQ(sp.ReservoirTimeStep(Date(2024, 3, 5, 12), 0, 60), 15.0);
    }
    {
        SCOPED_TRACE("UseRunningAvg 3: mean of the last three start volumes");
        ReservoirFixture fx;
        SP_class sp;
        fx.Make(sp, "SP 2 file = r.txt V0 = 6e6 C0 = 0 dTmin = 3600 UseRunningAvg = 3",
                std::string("[abstraction_rule_reservoir_2]\n") + kTwoSeasons);
        double q = 0;
        // Four volumes against a window of three hourly values: the 5e6 has to drop out. Were it
        // kept, the mean of 6.5e6 would give 11.8 instead of 14.4.
        for (double V : {5e6, 6e6, 7e6, 8e6})
        {
            sp.SetVolume(V);
            q = sp.ReservoirTimeStep(Date(2024, 7, 1, 10), 0, 60);
        }
        // Mean of 6e6, 7e6, 8e6 = 7e6 in the summer column: 4 + 26 / 5e6 * 2e6.
        EXPECT_DOUBLE_EQ(q, 14.4);
    }
    {
        SCOPED_TRACE("dTmin longer than the step: no sub-step, no outflow");
        ReservoirFixture fx;
        SP_class sp;
        // A step of 3600 s holds no whole sub-step of 7200 s, so the rule is never evaluated.
        fx.Make(sp, "SP 2 file = r.txt V0 = 7.5e6 C0 = 0 dTmin = 7200",
                std::string("[abstraction_rule_reservoir_2]\n") + kTwoSeasons);
        sp.RunStep(3.0, nullptr, 60, 0, 0, Date(2024, 7, 1, 10));
        EXPECT_DOUBLE_EQ(sp.Outflow(), 0.0);
        // The inflow is still booked: 3 m3/s over one hour adds 10800 m3.
        EXPECT_DOUBLE_EQ(sp.Volume(), 7.5e6 + 3.0 * 3600);
    }
    {
        SCOPED_TRACE("above the table a plain reservoir passes its inflow, capped");
        ReservoirFixture fx;
        SP_class sp;
        fx.Make(sp, "SP 2 file = r.txt V0 = 2e7 C0 = 0 dTmin = 3600",
                std::string("[abstraction_rule_reservoir_2]\n") + kTwoSeasons);
        // The table ends at 1e7 m3 and 2e7 are stored. Saturday at 3:00 is outside the summer
        // window, yet the inflow of 12 passes, so the window does not hold back the overflow.
        EXPECT_DOUBLE_EQ(sp.ReservoirTimeStep(Date(2024, 7, 6, 3), 12.0, 60), 12.0);
        // The cap does apply here: of 40 m3/s inflow, 25 leave.
        EXPECT_DOUBLE_EQ(sp.ReservoirTimeStep(Date(2024, 7, 6, 3), 40.0, 60), 25.0);
    }
}

TEST(Reservoir, HydraulicConnection)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    ReservoirFixture fx;
    SP_class upper, lower;
    // One text serves both reservoirs, and each finds its section by its code. A row count of 0
    // replaces the table by the connection; the second section has a single row of zeros and thus
    // no outflow.
    const std::string rules = "[abstraction_rule_reservoir_1]\n0\nHydraulicConnection {\n"
                              " TargetReservoir = 2; ChannelWidth = 20;\n ChannelBottom = 401.5; "
                              "ChannelLength = 800; RoughnessCoeff = 30; }\n"
                              "[abstraction_rule_reservoir_2]\n1\n0 0\n";
    // A dTmin of 60 s divides the hourly step into 60 sub-steps.
    fx.Make(upper, "SP 1 file = up.txt V0 = 1e9 C0 = 0 dTmin = 60", rules);
    fx.Make(lower, "SP 2 file = lo.txt V0 = 1e9 C0 = 0", rules);
    ReservoirDirectory directory;
    ConnectionFlags flags;
    // Both reservoirs must be registered before the target is checked, because the check looks up
    // code 2 in this directory.
    upper.RegisterReservoir(&directory);
    lower.RegisterReservoir(&directory);
    upper.RegisterConnection(&flags);
    EXPECT_EQ(flags.at(3), 1);
    EXPECT_TRUE(upper.HasConnection());
    // Returns quietly when the target exists; the block with the lone reservoir shows the failure.
    upper.CheckConnectionTarget();
    // A plain reservoir has no area: its level stays as set, 60 equal sub-steps.
    struct Case
    {
        double h, wt, q;
    } cases[] = {{403, 402, 37.98625346327795}, {402, 403, -37.98625346327795}};
    for (const Case& c : cases)
    {
        upper.SetLevel(c.h);
        lower.SetLevel(c.wt);
        // With fixed levels each sub-step gives the same flow, so their mean equals the value for
        // one. The sign follows the levels: with the target higher, water flows back.
        EXPECT_NEAR(upper.ReservoirTimeStep(Date(2024, 7, 1, 10), 0, 60), c.q, 1e-9);
    }
    // The levels of the last case, 402 against 403, still hold, so the flow is negative and this
    // reservoir gains about 136750 m3 in the hour.
    upper.RunStep(0.0, nullptr, 60, 0, 0, Date(2024, 7, 1, 10));
    EXPECT_NEAR(upper.Volume(), 1e9 + 37.98625346327795 * 3600, 1e-3);
    {
        SCOPED_TRACE("a target that names no reservoir");
        ReservoirDirectory alone;
        SP_class lone;
        // Its section names reservoir 2 as the target, but the new directory knows code 1 alone.
        fx.Make(lone, "SP 1 file = one.txt V0 = 1 C0 = 0", rules);
        lone.RegisterReservoir(&alone);
        EXPECT_CODE(errc::ReservoirRuleSection, lone.CheckConnectionTarget());
        EXPECT_TRUE(Contains(fx.Console(), "TargetReservoir 2 names no reservoir"));
    }
    {
        SCOPED_TRACE("two reservoirs of one code: the directory keeps the first");
        SP_class again;
        fx.Make(again, "SP 2 file = again.txt V0 = 1 C0 = 0", rules);
        // Code 2 is taken already; registering it again leaves the entry as it was.
        again.RegisterReservoir(&directory);
        lower.SetLevel(405);
        again.SetLevel(1);
        // The directory holds a pointer to the level, not a copy: a level set after the
        // registration is seen through it, and it is that of the first reservoir.
        EXPECT_DOUBLE_EQ(*directory.at(2).level, 405.0);
    }
}

// Runs one reservoir through 365 dated steps and checks two balances after each: tracer mass from
// the accessors, water from the stored row. Comparing with the previous step finds an error on the
// day it arises.
TEST(Reservoir, BalanceOfEveryRowOverASyntheticYear)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // Daily steps with an inflow season, irrigation and abstraction volumes that sometimes exceed
    // what is stored: every row closes V_k - V_(k-1) = Qin - Qout - Irrig - Abstr.
    ReservoirFixture fx(1440, 1);
    SP_class sp;
    // A dTmin of 600 s gives 144 sub-steps a day, and 48 hours of averaging cover two daily steps.
    fx.Make(sp, "SP 5 file = year.txt V0 = 4e6 C0 = 2.5 dTmin = 600 UseRunningAvg = 48",
            std::string("[abstraction_rule_reservoir_5]\n") + kTwoSeasons);
    double previous = sp.Volume();
    // Concentrations count from tracer 1, so element 0 is a filler.
    double conc[2] = {0, 1.0};
    // The tracer: V c changes by what the inflow brings less what the outflow, irrigation and
    // abstraction carry away (m3 x concentration).
    double previousTracer = sp.Volume() * sp.Concentration(1);
    int year = 2023, month = 1, day = 1;
    // 2023 has no leap day; element 0 is a filler so that the month is the index.
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int k = 1; k <= 365; ++k)
    {
        // Swings between 5 and 75 m3/s, so there are days below and days far above the outflow cap
        // of 25.
        const double inflow = 40.0 + 35.0 * std::sin(k / 365.0 * 6.283185307179586);
        const double irrigation = (k % 7 == 0) ? 2e5 : 0.0;
        // Every 50th day asks for 9e6 m3 at once to provoke a shortage; the other days ask for 0,
        // 10000 or 20000 m3.
        const double abstraction = (k % 50 == 0) ? 9e6 : 1e4 * (k % 3);
        conc[1] = 1.0 + 0.8 * std::cos(k / 9.0);
        sp.RunStep(inflow, conc, 1440, irrigation, abstraction, Date(year, month, day, 0));
        const double tracer = sp.Volume() * sp.Concentration(1);
        // The outflow is charged with the concentration after the step, because it leaves with the
        // mixed water. What irrigation and abstraction carried off comes separately as a mass from
        // TakenTracer.
        const double tracerChange =
            86400.0 * (inflow * conc[1] - sp.Outflow() * sp.Concentration(1)) - sp.TakenTracer(1);
        // The tolerance grows with the stored mass; the floor of 1.0 keeps it above 0 when the
        // reservoir runs empty.
        EXPECT_NEAR(tracer - previousTracer, tracerChange,
                    1e-9 * std::max({tracer, previousTracer, 1.0}));
        previousTracer = tracer;
        sp.StoreReservoirRow(year, month, day, 0, 0);
        // Buffered rows count from 1, so the count is also the index of the newest row. A year of
        // rows fits into the buffer without being flushed.
        const std::vector<double>& row = sp.BufferedRow(sp.BufferedRows());
        // Row: date 0..4, W 5, A 6, V 7, Qin 8.., Qout 11.., Irrig 14.., Abstr 29..
        const double V = row[7];
        // Each flow fills three columns, m3, mm and m3/s, and the balance takes the first of each
        // group.
        const double change = row[8] - row[11] - row[14] - row[29];
        SCOPED_TRACE(k);
        EXPECT_NEAR(V - previous, change,
                    1e-9 * std::max({std::fabs(V), std::fabs(previous), 1.0}));
        EXPECT_GE(V, 0.0);
        EXPECT_GE(row[35], 0.0); // tracer concentration mixed, never negative
        previous = V;
        // After 31 December the month becomes 13, but the loop ends there and days[13] is not
        // read.
        if (++day > days[month])
        {
            day = 1;
            ++month;
        }
    }
}

// Five steps run on one reservoir, so the debt and the volume carry over from row to row. The
// abstraction has no such debt: what it cannot get is dropped.
TEST(Reservoir, IrrigationItCannotGiveIsOwed)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // Irrigation spreads its water on the fields before the routing; a reservoir that then holds
    // less gives what it holds and owes the rest, which it gives with the next steps' irrigation
    // as soon as it holds water: over the steps it gives all the water the fields received.
    // Hourly steps, no outflow rule; the inflow arrives after the withdrawal.
    ReservoirFixture fx;
    SP_class sp;
    // Without a control text no rule section is read, so water leaves through irrigation and
    // abstraction alone.
    fx.Make(sp, "SP 7 file = owed.txt V0 = 1000 C0 = 0");
    struct Step
    {
        double inflow, irrigation, abstraction; // m3/s, m3, m3
        double given, owed, volume;             // m3 after the step (worked by hand)
    };
    // Step 4 asks for 2000 + 2000 m3 with 3000 held, so each gets three quarters: 1500 given and
    // 500 owed for the irrigation.
    const Step steps[] = {
        {0.0, 1500, 0, 1000, 500, 0},    // the volume gives 1000, 500 owed
        {1.0, 0, 0, 0, 500, 3600},       // empty at the withdrawal; 3600 m3 flow in
        {0.0, 100, 0, 600, 0, 3000},     // 100 and the 500 owed
        {0.0, 2000, 2000, 1500, 500, 0}, // irrigation and abstraction share the 3000 m3
        {0.0, 0, 0, 0, 500, 0},          // nothing held, nothing given, still owed
    };
    double asked = 0, given = 0;
    int k = 0;
    for (const Step& s : steps)
    {
        SCOPED_TRACE(++k);
        // The withdrawal comes before the inflow, which is why the 3600 m3 of step 2 can serve the
        // debt no earlier than step 3.
        sp.RunStep(s.inflow, nullptr, 60, s.irrigation, s.abstraction, Date(2023, 7, 1, k));
        EXPECT_DOUBLE_EQ(sp.Irrig().m3, s.given);
        EXPECT_DOUBLE_EQ(sp.IrrigationOwed(), s.owed);
        EXPECT_DOUBLE_EQ(sp.Volume(), s.volume);
        asked += s.irrigation;
        // Irrig().m3 is the amount of this step and not a running total, so it is added up here.
        given += sp.Irrig().m3;
    }
    // Given and still owed: all the fields received.
    EXPECT_DOUBLE_EQ(given + sp.IrrigationOwed(), asked);
    // The undated start-up step takes nothing and leaves the debt.
    sp.RunStep(0.0, nullptr, 60, 0, 0, Date(0, 0, 0, 0));
    // A date of zeros marks a step that serves no irrigation. The debt must survive it, or the
    // water already on the fields would never be taken from storage.
    EXPECT_DOUBLE_EQ(sp.IrrigationOwed(), 500);
}

TEST(ReservoirFile, HeadersRowsAndFlush)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // Three state columns and nine flows in three units each make 30 columns, each with a leading
    // tab so that the date columns can be put in front.
    const std::string columns =
        "\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]"
        "\tIrrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]"
        "\tPREC[mm]\tPREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]"
        "\tErr[mm]\tErr[m3s]";
    {
        SCOPED_TRACE("two tracers, hourly: no minute column");
        ReservoirFixture fx(60, 2);
        SP_class sp;
        // Value k belongs to tracer k, so the third one has no tracer and is ignored.
        fx.Make(sp, "SP 4 file = r4.txt V0 = 100 C0 = 1 2 3");
        const std::string head = "YY\tMM\tDD\tHH" + columns + "\tno3\tcl_";
        // The column names stand both above and below the reservoir's name, which makes three
        // header lines before the first row.
        EXPECT_EQ(fx.File("r4.txt"), head + "\nreservoir_4\n" + head + "\n");
        EXPECT_EQ(sp.FileName(), fx.Dir() + "/r4.txt");
        EXPECT_DOUBLE_EQ(sp.Concentration(2), 2.0);
    }
    {
        SCOPED_TRACE("no tracer, 30 min: minute column and 30 values");
        ReservoirFixture fx(30, 0);
        SP_class sp;
        fx.Make(sp, "SP 4 file = r4.txt V0 = 100 C0 = 0");
        sp.RunStep(1.0, nullptr, 30, 0, 0, Date(2024, 7, 1, 10, 30));
        sp.StoreReservoirRow(2024, 7, 1, 10, 30);
        // Forces the single buffered row to disk; until then the file holds the header alone.
        sp.FlushBuffer(1);
        std::istringstream in(fx.File("r4.txt"));
        std::string line;
        // Skips the three header lines and stops at the first data row.
        for (int k = 0; k < 4; ++k)
            std::getline(in, line);
        // Five date fields need four tabs between them, and each of the 30 values brings its own.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 4 + 30);
        // Month, day, hour and minute are padded to two characters with a blank, not with a zero.
        EXPECT_EQ(line.substr(0, 16), "2024\t 7\t 1\t10\t30");
        EXPECT_TRUE(
            Contains(fx.Console(), "flushing to disk: " + sp.FileName() + " (2097152 buffersize)"));
    }
    {
        SCOPED_TRACE("the (R+1)-th row writes the R buffered ones first");
        ReservoirFixture fx(60, 0);
        SP_class sp;
        fx.Make(sp, "SP 4 file = r4.txt V0 = 100 C0 = 0");
        const std::size_t R = sp.BufferCapacity();
        // A row is held as 35 doubles of 8 bytes, five for the date and 30 values. The minute has
        // its place even when the file leaves it out. 2097152 / 280 rounds down to 7489 rows.
        EXPECT_EQ(R, 2097152u / (35 * 8));
        for (std::size_t k = 0; k <= R; ++k)
            sp.StoreReservoirRow(2024, 1, 1, 0, 0);
        // The extra row found the buffer full, so the 7489 before it were written and it now waits
        // alone.
        EXPECT_EQ(sp.BufferedRows(), 1u);
        const std::string text = fx.File("r4.txt");
        // R data rows and the three header lines.
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), R + 3);
    }
}

// Each case spoils one thing in an otherwise valid entry or section and expects both the error
// code and a telling part of the message. An empty control text means that the failure must come
// from the entry or the file, before any rule is read.
TEST(ReservoirFile, FailuresOfDescriptionRulesAndFiles)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    struct Case
    {
        const char* name;
        std::string entry, control;
        int code;
        const char* text;
    } cases[] = {
        {"no file", "SP 4 V0 = 1 C0 = 0", "", errc::ReservoirDescription,
         "for reservoir 4: no \"file =\" found!"},
        {"no V0", "SP 4 file = a.txt C0 = 0", "", errc::ReservoirDescription,
         "for reservoir 4: no \"V0 =\" found!"},
        {"no C0", "SP 4 file = a.txt V0 = 1", "", errc::ReservoirDescription,
         "for reservoir 4: no \"C0 =\" found!"},
        {"too few C0", "SP 4 file = a.txt V0 = 1 C0 = 1 dTmin = 60", "", errc::ReservoirDescription,
         "\"C0 =\" gives 1 initial concentration(s)"},
        {"dTmin 0", "SP 4 file = a.txt V0 = 1 C0 = 1 1 dTmin = 0", "", errc::ReservoirDescription,
         "for reservoir 4: \"dTmin\" must be above 0"},
        // Values beyond their ranges, and numbers that are no whole words (read up to the comma
        // or the unit, "1,2e6" started the lake at 1 m3).
        {"V0 below 0", "SP 4 file = a.txt V0 = -1 C0 = 1 1", "", errc::ParameterRange,
         "[routing_model], the entry of reservoir 4 (\"SP 4\"): the start volume V0 = -1 is "
         "outside its range [0, inf) (m3)"},
        {"C0 below 0", "SP 4 file = a.txt V0 = 1 C0 = -5 1", "", errc::ParameterRange,
         "[routing_model], the entry of reservoir 4 (\"SP 4\"), tracer 1 (no3): the initial "
         "concentration C0 = -5 is outside its range [0, inf)"},
        {"C0 above max_conc", "SP 4 file = a.txt V0 = 1 C0 = 1 500", "", errc::ParameterRange,
         "tracer 2 (cl_): the initial concentration C0 = 500 is outside its range [0, 100]"},
        {"V0 with a decimal comma", "SP 4 file = a.txt V0 = 1,2e6 C0 = 1 1", "",
         errc::ControlFileEntry,
         "error in control file, [routing_model], the entry of reservoir 4 (\"SP 4\"): the word "
         "\"1,2e6\" after \"V0 =\" is not a number (the decimal separator is \".\")"},
        {"dTmin with its unit", "SP 4 file = a.txt V0 = 1 C0 = 1 1 dTmin = 600s", "",
         errc::ControlFileEntry, "the word \"600s\" after \"dTmin =\" is not a number"},
        {"no rule section", "SP 4 file = a.txt V0 = 1 C0 = 1 1", "[other]\n1\n",
         errc::RuleSectionMissing,
         "section [abstraction_rule_reservoir_4] not found in control file"},
        {"no row count", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\nrows 3\n", errc::ReservoirRuleSection,
         "no row count on the line after the header"},
        {"short row", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n2 1 182\n0 0 0\n5e6 2 note\n", errc::ReservoirRuleSection,
         "table row 2: 3 numbers expected, 2 found"},
        {"days not increasing", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n2 182 1\n", errc::ReservoirRuleSection,
         "the start days of the day columns must increase"},
        {"n 0 without connection", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n0\n1 2\n", errc::ReservoirRuleSection,
         "a row count below 1 needs a \"HydraulicConnection\" block"},
        {"connection without }", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n0\nHydraulicConnection { TargetReservoir = 2;\n[x]\n",
         errc::ReservoirRuleSection, "block ends without \"}\""},
        {"connection value missing", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n0\nHydraulicConnection { TargetReservoir = 2; "
         "ChannelWidth = 20; ChannelBottom = x; ChannelLength = 1; RoughnessCoeff = 30; }\n",
         errc::ReservoirRuleSection,
         "reading HydraulicConnection parameters for SP 4: some values could not be read"},
        // A misspelt key or a table row beyond the count would be skipped without a word.
        {"misspelt key", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n1 1\n0 0\nTargetCap = 1\nstophour = 20\n",
         errc::UnknownKey,
         "error in control file, [abstraction_rule_reservoir_4]: the line \"stophour = 20\" "
         "holds no key of the section (its keys after the table's rows: TargetCap, WeekDays, "
         "start_hour, stop_hour, TableIndex; the key lines end at an empty line or the next "
         "section)"},
        {"a row beyond the count", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n1 1\n0 0\n5e6 2\n", errc::UnknownKey,
         "the line \"5e6 2\" holds no key of the section"},
        {"a key line after the empty line that ends the keys", "SP 4 file = a.txt V0 = 1 C0 = 1 1",
         "[abstraction_rule_reservoir_4]\n1 1\n0 0\nTargetCap = 1\n\nstop_hour = 20\n",
         errc::UnknownKey,
         "error in control file, [abstraction_rule_reservoir_4], line 6 \"stop_hour = 20\": a "
         "key line after the empty line that ends the section's key lines"},
        // A misspelt optional key of the entry would leave its default (60 s, no average).
        {"misspelt dTmin", "SP 4 file = a.txt V0 = 1 C0 = 1 1 dTmn = 600", "", errc::UnknownKey,
         "error in control file, [routing_model], the entry of reservoir 4: \"dTmn\" is no key "
         "of a reservoir (its keys: file, V0, C0, dTmin, UseRunningAvg)"},
        {"misspelt UseRunningAvg", "SP 4 file = a.txt V0 = 1 C0 = 1 1 UseRunningAverage = 24", "",
         errc::UnknownKey, "reservoir 4: \"UseRunningAverage\" is no key of a reservoir"},
        {"file not creatable", "SP 4 file = /nonexistent-dir/a.txt V0 = 1 C0 = 1 1", "",
         errc::ReservoirFileCreate, "error opening /nonexistent-dir/a.txt for reservoir 4"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // With two tracers an entry needs two start concentrations, so a case with fewer fails on
        // C0 and not on what it means to test.
        ReservoirFixture fx(60, 2);
        SP_class sp;
        // The whole of Make is watched, since a failure may come from the entry, from creating the
        // file or from the rule section.
        EXPECT_CODE(c.code, fx.Make(sp, c.entry, c.control));
        EXPECT_TRUE(Contains(fx.Console(), c.text)) << fx.Console();
    }
    {
        SCOPED_TRACE("the items after the entry in its description are no keys of it");
        ReservoirFixture fx(60, 0);
        SP_class sp;
        // The next item follows without a blank, so "2OL" has to be read as the value 2 and the
        // start of another item. The "=" signs further on must not be taken for unknown keys of
        // this reservoir.
        fx.Make(sp, "SP 4 file = n.txt V0 = 1 C0 = 0 dTmin = 30 UseRunningAvg = 2OL 3 = 0.5 = "
                    "2.0AL 1 = extern x.txt 0.5 0.2 1.5 m3/s");
        EXPECT_DOUBLE_EQ(sp.SubStepSeconds(), 30.0);
        EXPECT_EQ(sp.RunningAverageHours(), 2);
    }
    {
        SCOPED_TRACE("file gone at the flush: 65");
        ReservoirFixture fx(60, 0);
        SP_class sp;
        fx.Make(sp, "SP 4 file = gone.txt V0 = 1 C0 = 0");
        std::remove(sp.FileName().c_str());
        // A directory under the file's name makes the opening fail for every user, whereas missing
        // write permission would not stop root.
        ASSERT_EQ(mkdir(sp.FileName().c_str(), 0700), 0);
        // The row has to be buffered first, or the flush would have nothing to write.
        sp.StoreReservoirRow(2024, 1, 1, 0, 0);
        EXPECT_CODE(errc::ReservoirFileAppend, sp.FlushBuffer(1));
        EXPECT_TRUE(Contains(fx.Console(), "error opening reservoir file " + sp.FileName()));
        rmdir(sp.FileName().c_str());
    }
    {
        SCOPED_TRACE("week days without hours, hours without week days: warnings");
        ReservoirFixture fx(60, 0);
        SP_class sp;
        // Column 1 has days but no hours and would never be active; column 2 has an hour but no
        // days, so its hour would be ignored. Both are reported and reading goes on. The line
        // starting with # is skipped and does not end the key lines.
        fx.Make(sp, "SP 4 file = w.txt V0 = 1 C0 = 0",
                "[abstraction_rule_reservoir_4]\n2 1 182\n0 0 0\n1 1 1\nWeekDays = 12345 -1\n"
                "# a comment\nstart_hour = -1 3\n");
        EXPECT_TRUE(Contains(fx.Console(), "day column 1: \"WeekDays\" without"));
        EXPECT_TRUE(Contains(fx.Console(), "day column 2: \"start_hour\"/\"stop_hour\" without"));
    }
}

TEST(RuleSection, KeysAreWholeWordsBeforeTheEqualsSign)
{
    // A key line counts for the first key, in the order TargetCap, WeekDays, start_hour,
    // stop_hour, TableIndex, that is a whole word before its "=": words around the key are
    // free text, a word that only begins with a key (a misspelling) or a key among the values
    // is none.
    struct Case
    {
        const char* name;
        const char* line;
        double targetCap;      // column 1 after the line (-1: not given)
        std::int64_t weekDays; // column 1 after the line
        int stopHour;          // column 1 after the line
        // A null here also selects the branch below: the line must then be accepted and its values
        // are compared.
        const char* failure;   // the message's start when the line is refused, else null
    } cases[] = {
        {"the key alone", "TargetCap = 6", 6, -1, -1, nullptr},
        {"words around the key", "the TargetCap (m3/s) = 6", 6, -1, -1, nullptr},
        {"blanks and tabs", " \tstop_hour\t= 20", -1, -1, 20, nullptr},
        {"another key among the values", "stop_hour = 20 # not WeekDays", -1, -1, 20, nullptr},
        {"a key with letters behind it", "TargetCapp = 6", -1, -1, -1,
         "error in control file, [abstraction_rule_reservoir_4]: the line \"TargetCapp = 6\" "
         "holds no key of the section (its keys after the table's rows: TargetCap, WeekDays, "
         "start_hour, stop_hour, TableIndex; "},
        {"a key inside a longer word", "my_WeekDays = 12345", -1, -1, -1,
         "the line \"my_WeekDays = 12345\" holds no key of the section"},
        {"a key only among the values", "Cap = 6 TargetCap", -1, -1, -1,
         "the line \"Cap = 6 TargetCap\" holds no key of the section"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        // The reader starts behind the count line, which it receives separately as "2". Hence the
        // text opens with two table rows, then the key line, then the empty line that ends the
        // keys.
        const std::string text = "0 0\n5e6 2\n" + std::string(c.line) + "\n\n";
        std::fputs(text.c_str(), f);
        // The stream was just written, and reading from it needs a repositioning in between.
        std::rewind(f);
        CapturedLog log;
        if (c.failure)
        {
            EXPECT_CODE(errc::UnknownKey,
                        ReadRuleTable(f, "[abstraction_rule_reservoir_4]", "2", 1, &log.Log()));
            // Every process holds the message; only the first one writes it to the console.
            EXPECT_TRUE(Contains(log.Log().LastFatal(), c.failure)) << log.Log().LastFatal();
        }
        else
        {
            const RuleTable t =
                ReadRuleTable(f, "[abstraction_rule_reservoir_4]", "2", 1, &log.Log());
            // All three fields are compared in each accepted case, so a line that also set a
            // second key would show: "stop_hour = 20 # not WeekDays" must leave weekDays at -1.
            EXPECT_DOUBLE_EQ(t.targetCap[1], c.targetCap);
            EXPECT_EQ(t.weekDays[1], c.weekDays);
            EXPECT_EQ(t.stopHour[1], c.stopHour);
        }
        // Closing also deletes the temporary file.
        std::fclose(f);
    }
}

// Takes one lake through the full circle: volume to level to ponding on the cells, then back from
// the cells to a volume. Each check builds on the state the previous calls left in the grids.
TEST(ReservoirLake, LevelVolumeAndCells)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // A lake of code 9 on four cells of a 3 x 3 grid (cells of 100 m), bottoms 400 and 401 m.
    memory_handling m;
    // Rows and columns run from 1 to 3, the same bounds that the lake grids receive below.
    Grid codes = m.matrix(1, 3, 3, 3), ponding = m.matrix(1, 3, 3, 3),
         elevation = m.matrix(1, 3, 3, 3), tracer = m.matrix(1, 3, 3, 3);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            // The lake covers the upper left 2 x 2 cells; the remaining five carry code 0 and must
            // stay as they are.
            codes[r][c] = (r <= 2 && c <= 2) ? 9 : 0;
            elevation[r][c] = c == 1 ? 400 : 401;
            ponding[r][c] = 0;
            tracer[r][c] = 0;
        }
    ReservoirFixture fx(60, 1);
    // Has to be set before Make, which passes the context on.
    fx.Context().lakeFlag = 1;
    SP_class lake;
    fx.Make(lake, "SP 9 file = lake.txt V0 = 0 C0 = 3");
    LakeGrids grids;
    grids.codes = codes;
    grids.ponding = ponding;
    grids.elevation = elevation;
    // Tracer grids count from 1, so the first place is null.
    grids.tracer = {nullptr, tracer};
    grids.firstCol = grids.firstRow = 1;
    grids.lastCol = grids.lastRow = 3;
    lake.SetLakeGrids(grids);
    // The table is set by hand and does not match the cells: at 401.5 m it gives 3e4 m3, while the
    // cells hold 4e4. The two ways of finding a volume can therefore be told apart below.
    lake.SetLevelVolumeTable({402, 401, 400}, {4e4, 2e4, 0});
    EXPECT_DOUBLE_EQ(lake.VolumeToLevel(3e4), 401.5);
    EXPECT_DOUBLE_EQ(lake.LevelToVolume(401.5), 3e4);
    // Level 401.5: column 1 holds 1.5 m, column 2 0.5 m; other codes untouched.
    EXPECT_DOUBLE_EQ(lake.ApplyLakeVolume(3e4), 4.0);
    EXPECT_DOUBLE_EQ(ponding[1][1], 1500.0);
    EXPECT_DOUBLE_EQ(ponding[2][2], 500.0);
    EXPECT_DOUBLE_EQ(ponding[3][3], 0.0);
    // The start concentration C0 = 3 is written to the wetted cells.
    EXPECT_DOUBLE_EQ(tracer[1][2], 3.0);
    // Place 0 takes the volume and the places from 1 the tracers, so one tracer needs two.
    std::vector<double> sums(2, 0.0);
    EXPECT_DOUBLE_EQ(lake.SumLakeCells(sums), 4.0);
    EXPECT_DOUBLE_EQ(sums[0], 2 * (1.5 + 0.5) * 1e4);
    // The tracer comes back as a mean concentration; a plain sum over the four cells would be 12.
    EXPECT_DOUBLE_EQ(sums[1], 3.0);
    // Cleared first, so that the 4e4 can come from nowhere but the ponding grid.
    lake.SetVolume(0);
    lake.VolumeFromPonding();
    EXPECT_DOUBLE_EQ(lake.Volume(), 4e4);
    // ApplyLakeVolume(0) dries every cell and sets the level to the bottom.
    EXPECT_DOUBLE_EQ(lake.ApplyLakeVolume(0), 0.0);
    EXPECT_DOUBLE_EQ(lake.Level(), 400.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c)
        {
            EXPECT_DOUBLE_EQ(ponding[r][c], 0.0);
            EXPECT_DOUBLE_EQ(tracer[r][c], 0.0);
        }
    // The grids belong to the test, not to the lake, and are freed with the lower bounds they were
    // made with, after the lake's last use of them.
    for (Grid g : {codes, ponding, elevation, tracer})
        m.FreeMatrix(g, 1, 3, 3);
}
