// AL_class: the modes by hand values (fixed parameters, file, rules over discharge and over a
// reservoir's volume with week days), the abstraction file, the description failures; and in the
// routing: the pairing of internal abstractions with internal inflows (codes 300-303), a
// reservoir at an outlet with an abstraction drawing from it, balance closed.

#include "config/tracer.h"
#include "core/errors.h"
#include "routing/reservoirs/abstraction.h"
#include "routing/reservoirs/reservoir.h"
#include "tests/routing/channel/routing_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Takes the parts year first so that the calls read like a date; ModelDate itself is initialised
// from the minute upwards, so the order is turned round here. Date(2001, 4, 1, 10) becomes {0, 10,
// 1, 4, 2001}.
ModelDate Date(int y, int m, int d, int h, int mi = 0)
{
    return ModelDate{mi, h, d, m, y};
}

// An abstraction of an element of 100 km2 (second TG value 1) read from entry in a scratch folder
// that is the working directory.
class AbstractionFixture
{
  public:
    // The step length is the one setting the tests vary: 60 minutes suits the hand values of Mm,
    // 1440 the daily rules, and 15 the file header with a column below the hour.
    explicit AbstractionFixture(double dtMinutes = 60)
    {
        // Tracers are counted from 1, so slot 0 stays a default entry and the name goes to slot 1.
        // The resize must come before data() is taken below, and the vector must not grow
        // afterwards, or the context would hold a dangling pointer.
        tracers_.resize(2);
        tracers_[1].shortName = "no3";
        context_.log = &log_.Log();
        context_.tracers = tracers_.data();
        context_.tgCode = 2;
        context_.area = 100;
        context_.dtMinutes = dtMinutes;
        context_.outputDirectory = dir_.Path() + "/";
    }
    // Brings an abstraction up in the order SetBasics, description, rules. Errors from either
    // reading step pass through to the caller, which is how the failure tests see their codes. The
    // default start, 2 January 2001 at 1 h, is the first record of the input table in the FromFile
    // test.
    void Make(AL_class& a, const std::string& entry, int tracers = 0,
              const std::string& control = "", const ModelDate& start = Date(2001, 1, 2, 1))
    {
        // Set before SetBasics because the context is handed over there; one fixture can so serve
        // entries with and without tracers.
        context_.tracerCount = tracers;
        a.SetBasics(context_);
        std::size_t pos = 0;
        a.ReadAbstractionParams(entry, pos, start);
        // Modes without a rule section are complete after the description.
        if (control.empty())
            return;
        WriteFile(dir_.File("control.txt"), control);
        std::FILE* f = std::fopen(dir_.File("control.txt").c_str(), "r");
        // The FILE handle has no owner, so a throwing rule reader must have it closed here before
        // the error travels on to the test.
        try
        {
            a.ReadAbstractionRules(f);
        }
        catch (...)
        {
            std::fclose(f);
            throw;
        }
        std::fclose(f);
    }
    std::string Path(const std::string& name) const { return dir_.File(name); }
    std::string Console() const { return log_.Console(); }

  private:
    TempDir dir_;
    CapturedLog log_;
    std::vector<TracerEntry> tracers_;
    // Holds pointers to log_ and into tracers_, so these members have to stay together in one
    // object for as long as the context is used.
    AbstractionContext context_;
};

// mm per step over 100 km2 at dt 60 min of x m3/s: x * 0.06 * 60 / 100.
double Mm(double x)
{
    // 1 m3/s over an hour is 3600 m3, on 1e8 m2 that is 0.036 mm. The factor holds for 60-minute
    // steps and 100 km2 only; the tests with other step lengths compare in m3/s or m3 instead.
    return x * 0.036;
}
} // namespace

// The numbers in an entry are the amount that must stay, the share taken of the rest, the maximum
// and the unit. The result is (K - T - minimum) x share, not below 0 and not above the maximum,
// where K is the water present and T what was taken before.
TEST(Abstraction, FixedParameters)
{
    if (!FirstProcess())
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    struct Case
    {
        const char* name;
        std::string entry;
        // The last case gives its limits in m3/s while K and the result are in mm: of 300 m3/s 100
        // stay, half of the other 200 is 100, and the maximum cuts it to 50 m3/s, which is 1.8 mm.
        double K, T0, expected;
    } cases[] = {
        {"(10 - 4) x 0.5 = 3", "AL 1 = extern a.txt 4 0.5 5 mm", 10, 0, 3},
        {"maximum 2", "AL 1 = extern a.txt 4 0.5 2 mm", 10, 0, 2},
        {"Q 3 below the minimum", "AL 1 = extern a.txt 4 0.5 5 mm", 3, 0, 0},
        {"a second sees the remainder: 7 left, 4 stay", "AL 1 = intern) 4 1 9 mm", 10, 3, 3},
        {"values in m3/s", "AL 1 = extern a.txt 100 0.5 50 m3/s", Mm(300), 0, Mm(50)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AbstractionFixture fx;
        AL_class a;
        fx.Make(a, c.entry);
        // T goes in as the sum taken by earlier abstractions and comes back raised by this one, so
        // a chain of abstractions shares the same water. In the fourth case it rises from 3 to 6.
        double T = c.T0;
        const double u = a.ComputeAbstraction(nullptr, T, c.K, Date(2001, 1, 2, 2));
        EXPECT_NEAR(u, c.expected, 1e-12);
        EXPECT_NEAR(T, c.T0 + c.expected, 1e-12);
    }
    AbstractionFixture fx;
    AL_class bad;
    // The mode word is matched with its case: "extern" is accepted above, "Extern" is refused
    // while the description is read.
    EXPECT_CODE(errc::AbstractionMode, fx.Make(bad, "AL 3 = Extern a.txt 1 1 1 mm"));
    EXPECT_TRUE(Contains(fx.Console(), "the modus \"Extern\" is not supported for abstraction 3"));
}

TEST(Abstraction, FromFile)
{
    if (!FirstProcess())
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // Two heading lines come before the records. The column number of an entry counts from 0 after
    // HH, so 0 is A, 1 is B and 2 lies outside. Hour 4 is left out on purpose of the later date
    // check, and hour 2 carries the missing value.
    const std::string table = "abstraction input\nYY MM DD HH A B\n2001 1 2 1 2.5 1\n"
                              "2001 1 2 2 -9999 1\n2001 1 2 3 1.0 1\n2001 1 2 5 1.0 1\n";
    {
        SCOPED_TRACE("records by step, -9999 is nothing, limited to the water left");
        AbstractionFixture fx;
        // The input has to exist before Make, because reading the description already opens it and
        // searches for the start date.
        WriteFile(fx.Path("in.txt"), table);
        AL_class a;
        fx.Make(a, "AL 2 = from_file input_file = " + fx.Path("in.txt") + " = 0 = out.txt");
        double T = 0;
        // The undated initialisation reads the start record without moving on.
        EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, 10, ModelDate{}), Mm(2.5), 1e-12);
        // T is reset before each call; otherwise the amount of the previous step would count as
        // water already taken.
        T = 0;
        EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, 10, Date(2001, 1, 2, 1)), Mm(2.5), 1e-12);
        T = 0;
        EXPECT_DOUBLE_EQ(a.ComputeAbstraction(nullptr, T, 10, Date(2001, 1, 2, 2)), 0.0);
        T = 0;
        // The record asks for 1 m3/s, 0.036 mm, but only 0.01 mm is there, so all of it is taken
        // and no more.
        EXPECT_DOUBLE_EQ(a.ComputeAbstraction(nullptr, T, 0.01, Date(2001, 1, 2, 3)), 0.01);
        T = 0;
        // The next record is for hour 5. A gap in the dates ends in an error that names the record
        // read, rather than in the record being used an hour early.
        EXPECT_CODE(errc::InflowFileDate,
                    a.ComputeAbstraction(nullptr, T, 10, Date(2001, 1, 2, 4)));
        EXPECT_TRUE(Contains(fx.Console(), "for abstraction 2:\n     read: 2001.1.2, 5:0 h"));
    }
    {
        SCOPED_TRACE("no record left: 39");
        AbstractionFixture fx;
        WriteFile(fx.Path("in.txt"), "x\nYY MM DD HH A\n2001 1 2 1 1\n");
        AL_class a;
        fx.Make(a, "AL 2 = from_file input_file = " + fx.Path("in.txt") + " = 0 = out.txt");
        double T = 0;
        // Uses up the single record, so the following step meets the end of the file.
        a.ComputeAbstraction(nullptr, T, 10, Date(2001, 1, 2, 1));
        EXPECT_CODE(errc::InflowFileEnd, a.ComputeAbstraction(nullptr, T, 10, Date(2001, 1, 2, 2)));
        EXPECT_TRUE(Contains(fx.Console(), "for abstraction 2\nreached end of file!"));
    }
    struct Case
    {
        const char* name;
        std::string entry;
        int code;
        const char* text;
    } cases[] = {
        {"column outside the table", "AL 2 = from_file input_file = in.txt = 2 = out.txt",
         errc::AbstractionStartDate, "column 2 of in.txt for abstraction 2 is not in the file"},
        {"start date missing", "AL 2 = from_file input_file = in.txt = 0 = out.txt",
         errc::AbstractionStartDate, "starting date 3.1.2001, 1. h in in.txt not found."},
        {"input missing", "AL 2 = from_file input_file = none.txt = 0 = out.txt",
         errc::AbstractionFileOpen, "error opening none.txt for abstraction 2"},
        {"output not creatable", "AL 2 = extern /nonexistent-dir/o.txt 1 1 1 mm",
         errc::AbstractionFileOpen, "error opening /nonexistent-dir/o.txt for abstraction 2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin working; // the scratch folder is the working directory: "in.txt" is there
        AbstractionFixture fx;
        WriteFile("in.txt", table);
        AL_class a;
        // The case is picked by its name, so renaming it means changing this comparison too. 3
        // January has no record in the table, while the other cases start on a date that is there.
        const ModelDate start =
            std::string(c.name) == "start date missing" ? Date(2001, 1, 3, 1) : Date(2001, 1, 2, 1);
        EXPECT_CODE(c.code, fx.Make(a, c.entry, 0, "", start));
        EXPECT_TRUE(Contains(fx.Console(), c.text)) << fx.Console();
    }
}

TEST(Abstraction, RulesOverDischargeAndVolume)
{
    if (!FirstProcess())
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // Periods starting on days 1 and 182; discharge points 0, 10, 20 m3/s.
    const std::string rule = "[abstraction_rule_abstraction_4]\n3 1 182  points, periods\n"
                             "0 0 0\n10 1 2\n20 3 6\n";
    {
        SCOPED_TRACE("mode 7 at D 91: g = 90/181");
        // 1 April is day 31 + 28 + 31 + 1 = 91, which lies (91 - 1) / (182 - 1) of the way from
        // the first period's start to the second's.
        AbstractionFixture fx;
        AL_class a;
        fx.Make(a, "AL 4 = extern_with_rule r.txt", 0, rule);
        // Q 15 m3/s: period 1 gives 2, period 2 gives 4.
        const double g = 90.0 / 181.0;
        // Interpolated twice: over discharge within each period, (1 + 3) / 2 = 2 and (2 + 6) / 2 =
        // 4, then over the date between the periods, giving about 2.994 m3/s.
        const double h = g * 4 + (1 - g) * 2;
        EXPECT_NEAR(a.RuleAmount(nullptr, Date(2001, 4, 1, 10), 15), Mm(h), 1e-12);
        // Above the points: the last value of period i alone.
        EXPECT_NEAR(a.RuleAmount(nullptr, Date(2001, 4, 1, 10), 25), Mm(6), 1e-12);
        EXPECT_DOUBLE_EQ(a.RuleAmount(nullptr, Date(2001, 4, 1, 10), 0), 0.0);
        double T = 0;
        // ComputeAbstraction limits the rule to the water left: K = Mm(15) gives h.
        // (MmToM3s and M3sToMm round trip within 1e-8: the conversion uses 16.6666667.)
        EXPECT_NEAR(a.ComputeAbstraction(nullptr, T, Mm(15), Date(2001, 4, 1, 10)), Mm(h), 1e-8);
    }
    {
        SCOPED_TRACE("TargetCap with a paired inflow: cap minus the source's discharge");
        AbstractionFixture fx;
        AL_class a;
        fx.Make(a, "AL 4 = intern_with_rule", 0, rule + "TargetCap = 5 5\n");
        // The routing's InitRouting makes this pairing in a run; here it is set by hand. The area
        // is the one over which the source's mm are turned back into m3/s, and it differs from the
        // fixture's 100 km2 so that a mix-up of the two would show.
        AbstractionPairing p;
        p.zone = 3;
        p.firstSource = 1;
        p.area = 50;
        a.ConnectInternalInflow(p);
        // The source carries 3.5 m3/s (in mm over 50 km2); 6 + 3.5 > 5: 1.5 are taken.
        double water[4] = {0, 3.5 * 0.06 * 60 / 50, 0, 0};
        // Row 0 holds the discharges, indexed by zone from 1; firstSource = 1 therefore picks the
        // 3.5 m3/s. 1 July is day 182, the start of the second period.
        double* working[1] = {water};
        EXPECT_NEAR(a.RuleAmount(working, Date(2001, 7, 1, 10), 25), Mm(1.5), 1e-8);
    }
    {
        SCOPED_TRACE("mode 8: volumes, week days of the rule time");
        // The heading gives 2 points and no starting days, so one period covers the year. Half of
        // 1e6 m3 gives half of 2 m3/s, the 1.0 expected below.
        const std::string volume = "[abstraction_rule_abstraction_4]\n2\n0 0\n1e6 2\n"
                                   "WeekDays = 2\nstart_hour = 0\nstop_hour = 23\n";
        AbstractionFixture daily(1440);
        AL_class a;
        daily.Make(a, "AL 4 = intern_with_rule_from_reservoir", 0, volume);
        // 1 January 2025 00:00 at dt 24 h is the rule time of Tuesday 31 December 2024.
        EXPECT_DOUBLE_EQ(a.EvaluateAbstractionRule(nullptr, Date(2025, 1, 1, 0), 5e5), 1.0);
        // A day later the rule time falls on Wednesday, which WeekDays = 2 leaves out. The undated
        // call after it also gives 0, although the volume alone would give 1.
        EXPECT_DOUBLE_EQ(a.EvaluateAbstractionRule(nullptr, Date(2025, 1, 2, 0), 5e5), 0.0);
        EXPECT_DOUBLE_EQ(a.EvaluateAbstractionRule(nullptr, ModelDate{}, 5e5), 0.0);
        AL_class always;
        AbstractionFixture fx;
        fx.Make(always, "AL 4 = intern_with_rule_from_reservoir", 0,
                "[abstraction_rule_abstraction_4]\n2\n0 0\n1e6 2\n");
        // Without WeekDays every day and hour (as the reservoir rule).
        EXPECT_DOUBLE_EQ(always.EvaluateAbstractionRule(nullptr, Date(2024, 7, 6, 3), 1e6), 2.0);
    }
}

TEST(Abstraction, ReservoirRuleWithTheNinetyPercentLimit)
{
    if (!FirstProcess())
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    // A reservoir of 1e5 m3 without inflow or rule outflow, dt 2 min: two sub-steps of 60 s.
    // The abstraction's rule asks for 1000 m3/s, 6e4 m3 a sub-step. Sub-step 1: V 4e4 < 0.9 x
    // 1e5, so 6e4 - 5e4 = 1e4 are taken (V stays 4e4); sub-step 2: y = 4e4, V -2e4 < 3.6e4, so
    // 6e4 - 5.6e4 = 4e3. In all 1.4e4 m3 over 120 s.
    AbstractionFixture fx;
    // The reservoir takes the list with its count of 1 and reads from index 1, so slot 0 is a
    // filler.
    std::vector<AL_class> list(2);
    // Both points carry 1000 m3/s, so the demand is the same at whatever volume the sub-steps
    // reach and the limit alone shapes the result.
    fx.Make(list[1], "AL 1 = intern_with_rule_from_reservoir", 0,
            "[abstraction_rule_abstraction_1]\n2\n0 1000\n1e9 1000\n");
    CapturedLog log;
    ReservoirContext context;
    context.log = &log.Log();
    context.dtMinutes = 2;
    context.outputDirectory = fx.Path("");
    SP_class sp;
    sp.SetElementData(context);
    // The last argument is the position in the entry just after the code, the blank behind "SP 1".
    sp.ReadReservoirParams(1, "SP 1 file = r.txt V0 = 1e5 C0 = 0", 4);
    // A rule that lets nothing out.
    WriteFile(fx.Path("rule.txt"), "[abstraction_rule_reservoir_1]\n1\n0 0\n");
    std::FILE* f = std::fopen(fx.Path("rule.txt").c_str(), "r");
    sp.ReadReservoirRules(f);
    std::fclose(f);
    const ReservoirAbstractions from{list.data(), 1, nullptr};
    sp.RunStep(0, nullptr, 2, 0, 0, Date(2024, 7, 1, 10), from);
    // The amount is the mean over the whole step: 1.4e4 m3 in 120 s, about 116.7 m3/s.
    EXPECT_NEAR(list[1].ReservoirAmount(), 1.4e4 / 120, 1e-9);
    // The volume at the step's end follows from the step's total terms, 1e5 - 1.4e4 = 8.6e4 m3,
    // and not from the 4e4 m3 that the sub-steps work with.
    EXPECT_NEAR(sp.Volume(), 1e5 - 1.4e4, 1e-6);
    EXPECT_NEAR(sp.Abstr().m3, 1.4e4, 1e-6);
    EXPECT_NEAR(sp.Volume() - 1e5, sp.Qin().m3 - sp.Qout().m3 - sp.Irrig().m3 - sp.Abstr().m3,
                1e-9 * 1e5);
}

TEST(AbstractionFile, HeaderRowsAndFlush)
{
    if (!FirstProcess())
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    AbstractionFixture fx;
    AL_class a;
    fx.Make(a, "AL 6 = extern ab6.txt 0 1 100 mm", 1);
    const std::string head = "YY\tMM\tDD\tHH\tm^3/s\tno3";
    // Right after the description is read the file holds three lines: the headings, the name of
    // the abstraction and the headings again. The row count below starts from these three.
    EXPECT_EQ(ReadFile(a.FileName()), head + "\nabstraction_6\n" + head + "\n");
    const double values[2] = {1.5, 0.25};
    const std::size_t R = a.BufferCapacity();
    // Two values of 8 bytes plus 40 make 56 bytes a row, and the whole-number division gives 37449
    // rows.
    EXPECT_EQ(R, 2097152u / (2 * 8 + 40));
    // Runs to R inclusive, one row more than the buffer holds. The full buffer goes to the file
    // and the extra row stays behind, hence one buffered row and R rows plus three heading lines
    // on disk.
    for (std::size_t k = 0; k <= R; ++k)
        a.StoreAbstractionRow(Date(2001, 1, 2, 3), values);
    EXPECT_EQ(a.BufferedRows(), 1u);
    const std::string text = ReadFile(a.FileName());
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), R + 3);
    EXPECT_TRUE(Contains(text, "\n2001\t 1\t 2\t 3\t1.5\t0.25\n"));
    AbstractionFixture quarter(15);
    AL_class q;
    quarter.Make(q, "AL 6 = extern ab6.txt 0 1 100 mm", 0);
    // Steps shorter than an hour put a further column "mm" between HH and the discharge; the
    // hourly headings above have none.
    EXPECT_EQ(ReadFile(q.FileName()).substr(0, 18), "YY\tMM\tDD\tHH\tmm\tm^3");
}

// The pairing in the routing of 1 -> 2 -> 3 with texts of the failures.
TEST(AbstractionPairing, InternalInflowsAndAbstractions)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    const std::string zl = std::string("ZL 1 = intern") + kPlainValues;
    const std::string head = "\n ---> Error in connecting internal abstractions with internal "
                             "inflows:\n";
    // An abstraction and an inflow belong together by their number, AL 1 with ZL 1, and must sit
    // in different sub-basins. Code 0 marks the case that succeeds; the others give the error code
    // and the exact text.
    struct Case
    {
        const char* name;
        std::vector<std::string> lines;
        int code;
        std::string text;
    } cases[] = {
        {"paired",
         {"TG 2 = 82.7 = 1.0", "OL 1" + std::string(kPlainValues), "AL 1 = intern 0 0.5 100 mm",
          "TG 3 = 150 = 1.0", "OL 2" + std::string(kPlainValues), zl},
         0,
         ""},
        {"two abstractions for one inflow",
         {"TG 1 = 45.2 = 1.0", "AL 1 = intern 0 0.5 100 mm", "TG 2 = 82.7 = 1.0",
          "OL 1" + std::string(kPlainValues), "AL 1 = intern 0 0.5 100 mm", "TG 3 = 150 = 1.0",
          "OL 2" + std::string(kPlainValues), zl},
         errc::InternalInflowTwice,
         head + "in routing description 2 for TG 2:\nInflow 1 is already connected to an "
                "internal abstraction.\nEach abstaction (AL-element) must be conencted to exactly "
                "one internal inflow(ZL-element)\n"},
        {"same sub-basin",
         {"TG 2 = 82.7 = 1.0", "OL 1" + std::string(kPlainValues), zl,
          "AL 1 = intern 0 0.5 100 mm"},
         errc::InternalInflowSameBasin,
         head + "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined "
                "for the same routing-subbasin TG 2.\nthis is not allowed\n"},
        {"abstraction without inflow",
         {"TG 2 = 82.7 = 1.0", "OL 1" + std::string(kPlainValues),
          "AL 1 = intern_with_rule_from_reservoir"},
         errc::InternalAbstractionUnpaired,
         head + "in routing description 1 for TG 2:\nInternal abstraction AL 1 is not connected "
                "to any internal inflow.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RoutingBasin basin;
        RoutingSection section;
        for (const std::string& l : c.lines)
            section.Line(l);
        std::string text = section.Text();
        // Appended to all cases for simplicity; the last one needs it, since its mode reads a rule
        // section.
        text += "[abstraction_rule_abstraction_1]\n1\n0 0\n";
        basin.Write(text);
        int status = -1;
        auto r = basin.Make(status);
        // The faulty descriptions pass this stage as well. The pairing is checked across the
        // elements in InitRouting, after they have all been read.
        ASSERT_EQ(status, 0) << basin.Console();
        double water[4] = {0, 1, 1, 1};
        double* qg[1] = {water};
        // Has to come before InitRouting. The arrays are indexed by zone from 1, so slot 0 is
        // padding.
        r->ConnectDischarges(qg);
        if (c.code == 0)
        {
            r->InitRouting();
            const AL_class& a = r->Element(1).Abstraction(1);
            // The abstraction in TG 2 points at the element of its inflow: TG 3, fed from 2, with
            // the area 150 from the TG line.
            EXPECT_EQ(a.Pairing().zone, 3);
            EXPECT_EQ(a.Pairing().firstSource, 2);
            EXPECT_DOUBLE_EQ(a.Pairing().area, 150.0);
            continue;
        }
        EXPECT_CODE(c.code, r->InitRouting());
        EXPECT_TRUE(Contains(basin.Console(), c.text)) << basin.Console();
    }
}

// A reservoir at the outlet of 2 with an "extern" abstraction: the element's water runs through
// the reservoir, every row of the reservoir file closes, the abstraction file has a row per step.
TEST(ReservoirInTheRouting, OutletStepsAndFiles)
{
    if (!FirstProcess())
        GTEST_SKIP() << "the routing runs on the first process";
    RoutingBasin basin;
    basin.Write(RoutingSection()
                    .Line("TG 2 = 82.7 = 1.0")
                    .Line(std::string("OL 1") + kPlainValues)
                    .Line("AL 1 = extern abs.txt 0 0.1 100 mm")
                    .Line("SP 5 file = res5.txt V0 = 2e6 C0 = 0 dTmin = 600")
                    .Text() +
                "[abstraction_rule_reservoir_5]\n2\n0 0\n4e6 20\n");
    int status = -1;
    auto r = basin.Make(status);
    ASSERT_EQ(status, 0) << basin.Console();
    double water[4] = {0, 2, 1.5, 1};
    double* qg[1] = {water};
    r->ConnectDischarges(qg);
    r->InitRouting();
    SP_class& sp = r->Element(1).Reservoir(1);
    double previous = sp.Volume();
    // Starts at hour 2 and makes 29 steps; hour 24 becomes hour 0 of 3 January through the
    // remainder and the quotient.
    for (int h = 2; h <= 30; ++h)
    {
        SCOPED_TRACE(h);
        const ModelDate d{0, h % 24, 2 + h / 24, 1, 2001};
        r->RunStep(d);
        // Rows are counted from 1, so the number of buffered rows is also the index of the newest
        // one.
        const std::vector<double>& row = sp.BufferedRow(sp.BufferedRows());
        // Column 7 is the volume at the step's end; columns 8, 11, 14 and 29 are the step's
        // inflow, outflow, irrigation and abstraction in m3. The tolerance grows with the volume
        // because the rounding does.
        EXPECT_NEAR(row[7] - previous, row[8] - row[11] - row[14] - row[29],
                    1e-9 * std::max(row[7], 1.0));
        EXPECT_GT(row[29], 0.0); // the abstraction draws from the reservoir
        previous = row[7];
        // The outlet carries the reservoir's outflow.
        EXPECT_NEAR(r->Working(0, 2), sp.Outflow() * 0.06 * 60 / 82.7, 1e-12);
    }
    // Rows wait in memory until the flush, so the files can be counted only after it: three
    // heading lines and the 29 steps.
    r->FlushOutput();
    const std::string file = ReadFile(basin.File("res5.txt"));
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 3 + 29);
    const std::string abstraction = ReadFile(basin.File("abs.txt"));
    EXPECT_EQ(std::count(abstraction.begin(), abstraction.end(), '\n'), 3 + 29);
    std::vector<SP_class*> list;
    r->CollectReservoirs(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->Code(), 5);
}

// A synthetic year of daily steps with an abstraction drawing from the reservoir by its rule
// (mode 8) beside irrigation and other abstractions: every stored row closes
// V_k - V_(k-1) = Qin - Qout - Irrig - Abstr.
TEST(Abstraction, ReservoirYearBalanceWithModeEight)
{
    if (!FirstProcess())
        GTEST_SKIP() << "reservoirs and abstractions live on the first process";
    AbstractionFixture fx(1440);
    std::vector<AL_class> list(2);
    // At the starting volume of 3e6 m3 the rule lies halfway between its upper points and asks for
    // 1.75 m3/s, about 1.5e5 m3 a day.
    fx.Make(list[1], "AL 1 = intern_with_rule_from_reservoir", 0,
            "[abstraction_rule_abstraction_1]\n3\n0 0\n1e6 0.5\n5e6 3\n");
    CapturedLog log;
    ReservoirContext context;
    context.log = &log.Log();
    context.dtMinutes = 1440;
    context.outputDirectory = fx.Path("");
    SP_class sp;
    sp.SetElementData(context);
    // With dTmin = 3600 a daily step is split into 24 sub-steps of an hour.
    sp.ReadReservoirParams(1, "SP 1 file = year.txt V0 = 3e6 C0 = 0 dTmin = 3600", 4);
    // Two periods, with week days and hours given for each: the first half-year is open at all
    // times, the second on days 1 to 5 from 6 to 18 h, so the balance is tried with the outflow
    // both open and shut.
    WriteFile(fx.Path("rule.txt"), "[abstraction_rule_reservoir_1]\n3 1 182\n0 0 0\n2e6 1 2\n"
                                   "6e6 10 15\nWeekDays = 1234567 12345\nstart_hour = 0 6\n"
                                   "stop_hour = 23 18\n");
    std::FILE* f = std::fopen(fx.Path("rule.txt").c_str(), "r");
    sp.ReadReservoirRules(f);
    std::fclose(f);
    const ReservoirAbstractions from{list.data(), 1, nullptr};
    double previous = sp.Volume();
    double taken = 0;
    const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int k = 0;
    for (int month = 1; month <= 12; ++month)
        for (int day = 1; day <= days[month]; ++day)
        {
            ++k;
            // Swings between 2 and 38 m3/s over the year and so stays positive.
            const double inflow = 20.0 + 18.0 * std::sin(k / 365.0 * 6.283185307179586);
            const double irrigation = (k % 5 == 0) ? 3e5 : 0.0;
            // The 5e6 on every 40th day exceeds the starting volume of 3e6, pushing the reservoir
            // towards empty, where a wrong limit would show as a negative volume or an open
            // balance.
            const double other = (k % 40 == 0) ? 5e6 : 2e4;
            sp.RunStep(inflow, nullptr, 1440, irrigation, other, Date(2023, month, day, 0), from);
            // RunStep on the reservoir itself does not give the test its row; it has to be stored
            // before the newest one is read.
            sp.StoreReservoirRow(2023, month, day, 0, 0);
            const std::vector<double>& row = sp.BufferedRow(sp.BufferedRows());
            SCOPED_TRACE(k);
            EXPECT_NEAR(row[7] - previous, row[8] - row[11] - row[14] - row[29],
                        1e-9 * std::max({row[7], previous, 1.0}));
            EXPECT_GE(row[7], 0.0);
            EXPECT_GE(list[1].ReservoirAmount(), 0.0);
            // The amount is a mean in m3/s over the day, so 86400 s turn it into m3.
            taken += list[1].ReservoirAmount() * 86400;
            previous = row[7];
        }
    EXPECT_GT(taken, 0.0); // the rule took water over the year
}
