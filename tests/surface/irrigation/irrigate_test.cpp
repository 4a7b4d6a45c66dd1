// Irrigation: the cell rules by method and origin, the sub-basin balance against reservoirs and
// rivers with hand-worked values, the water added to the precipitation, tracers, failures.

#include "core/errors.h"
#include "core/process/transport.h"
#include "submodel/river_exchange.h"
#include "surface/irrigation/irrigate.h"
#include "surface/irrigation/irrigate_physics.h"
#include "tables/irrigation.h"
#include "tests/support/control_file.h"
#include "tests/surface/surface_fixture.h"

#include "config/tracer.h"

#include <array>
#include <cmath>
#include <memory>

namespace
{
IrrigationEntry Entry(int code, int method, int origin, double minRatio = 0)
{
    IrrigationEntry e;
    e.code = code;
    e.method = method;
    e.origin = origin;
    e.minRatioETRtoETP = minRatio;
    return e;
}

TEST(IrrigationRules, CellAmounts)
{
    IrrigationEntry schedule = Entry(1, 1, 1);
    schedule.tabcnt = 2;
    schedule.month = {0, 6, 7};
    schedule.day = {0, 1, 15};
    schedule.amount = {0, 5.5, 24};
    EXPECT_DOUBLE_EQ(irrigation::ScheduleAmount(schedule, 7, 15, 60), 1.0);
    EXPECT_DOUBLE_EQ(irrigation::ScheduleAmount(schedule, 7, 15, 1440), 24.0);
    EXPECT_EQ(irrigation::ScheduleAmount(schedule, 7, 16, 60), 0.0);
    EXPECT_EQ(irrigation::ScheduleAmount(schedule, 6, 15, 60), 0.0);

    // SB_1 0.2, SBHIGH 0.35, root depth 0.5 m: (0.35 - 0.2) x 0.5 x 1000 = 75 mm per day.
    struct Case
    {
        const char* name;
        bool below;
        double current, sb1, dt, expected;
    };
    const Case cases[] = {
        {"daily, below, no amount: filled", true, 0, 0.2, 1440, 75},
        {"daily, below, an amount stays", true, 3, 0.2, 1440, 3},
        {"daily, not below", false, 3, 0.2, 1440, 0},
        {"hourly, below: a 24th", true, 0, 0.2, 60, 75.0 / 24},
        {"hourly, not below, under SBHIGH: kept", false, 3, 0.3, 60, 3},
        {"hourly, not below, at SBHIGH: ends", false, 3, 0.35, 60, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(irrigation::ThresholdAmount(c.below, c.current, c.sb1, 0.35, 0.5, c.dt),
                    c.expected, 1e-12);
    }
    // Restricted: demand 2 mm, reservoirs 0.5, the river half of the remaining 1.5: the cell
    // gets (0.5 + 0.75) / 2 of its 4 mm; without reservoirs half; no demand leaves it.
    EXPECT_DOUBLE_EQ(irrigation::SuppliedAmount(4, 2, 0.5, 0.5), 2.5);
    EXPECT_DOUBLE_EQ(irrigation::SuppliedAmount(4, 2, 0, 0.5), 2.0);
    EXPECT_DOUBLE_EQ(irrigation::SuppliedAmount(4, 0, 0, 0.5), 4.0);
}

// Sub-basins 1 and 2 drain into 3, 3 is the outlet; each has 4 km2 (share 1/3 of 12 km2).
irrigation::SubbasinBalance Chain(double d1, double d2, double d3)
{
    irrigation::SubbasinBalance b;
    b.n = 3;
    b.demand = {0, d1, d2, d3};
    b.demandPositive = {0, d1 > 0, d2 > 0, d3 > 0};
    b.share = {0, 1.0 / 3, 1.0 / 3, 1.0 / 3};
    b.area = {0, 4, 4, 4};
    b.downstream = {0, 3, 3, 0};
    return b;
}

TEST(IrrigationRules, SubbasinBalanceByHand)
{
    // Sub-basin 3 demands 2 mm, its reservoirs offer none, its river 5 mm: it is the target of
    // both 1 and 2, so it is processed twice, each time withdrawing W = min(5, 2) = 2 mm:
    // 2 mm over 4 km2 in an hour is 2.222 m3/s.
    irrigation::SubbasinBalance b = Chain(0, 0, 2);
    double maxirrig[4] = {0, 1, 1, 5};
    double reservoirs[4] = {0, 0, 0, 0};
    RiverExchangeRecord records[4];
    records[3].element = 1;
    records[3].discharge = 10;
    records[3].area = 12;
    irrigation::BalanceSubbasins(b, maxirrig, reservoirs, records, 60);
    const double q = 2.0 * 4 / (0.06 * 60);
    EXPECT_NEAR(q, 2.2222222222, 1e-9);
    EXPECT_NEAR(records[3].discharge, 10 - 2 * q, 1e-12);
    EXPECT_NEAR(records[3].flow[0], (10 - 2 * q) / 12 * 60 * 0.06, 1e-12);
    // Demand met: fractions 1; the step is restricted only because the reservoirs offered less
    // than the demand.
    EXPECT_EQ(maxirrig[3], 1.0);
    EXPECT_TRUE(b.restricted);

    // Sub-basin 1 demands 3 mm; its reservoirs offer 1 (R = 1), the target 3 of sub-basin 1 is
    // processed: E_3 = 0 - 0, nothing withdrawn. Sub-basin 1 is nobody's target: its river is
    // not touched, its fraction is maxirrig / (D - R) = 1 / 2.
    b = Chain(3, 0, 0);
    double maxirrig2[4] = {0, 1, 1, 5};
    double reservoirs2[4] = {0, 1, 0, 0};
    irrigation::BalanceSubbasins(b, maxirrig2, reservoirs2, nullptr, 60);
    EXPECT_EQ(b.reservoir[1], 1.0);
    EXPECT_EQ(b.offered[1], 1.0);
    EXPECT_DOUBLE_EQ(maxirrig2[1], 0.5);
    EXPECT_EQ(reservoirs2[1], 1.0);
    EXPECT_TRUE(b.restricted);

    // Demand fully met by reservoirs: W = 0, fraction 1, unrestricted; no demand alike.
    b = Chain(0, 0, 2);
    double maxirrig3[4] = {0, 0, 0, 0};
    double reservoirs3[4] = {0, 0, 0, 4};
    RiverExchangeRecord untouched[4];
    untouched[3].element = 1;
    untouched[3].discharge = 1;
    untouched[3].area = 12;
    irrigation::BalanceSubbasins(b, maxirrig3, reservoirs3, untouched, 60);
    EXPECT_EQ(reservoirs3[3], 2.0);
    EXPECT_EQ(maxirrig3[3], 1.0);
    EXPECT_EQ(untouched[3].discharge, 1.0);
    EXPECT_FALSE(b.restricted);

    // A chain 1 -> 2 -> 3: the withdrawal W = 3 mm of target 2 (of the 4 it demands) lowers the
    // availability of 3 by W x share(2) / share(3) and its discharge by W over the area of 2,
    // not by the demand; a discharge that would fall below 0 becomes 0 with its water value.
    b = Chain(0, 4, 0);
    b.downstream = {0, 2, 3, 0};
    double maxirrig4[4] = {0, 0, 3, 5};
    double reservoirs4[4] = {0, 0, 0, 0};
    RiverExchangeRecord chain[4];
    chain[2] = RiverExchangeRecord{};
    chain[2].element = 1;
    chain[2].discharge = 1;
    chain[2].area = 4;
    chain[3].element = 2;
    chain[3].discharge = 20;
    chain[3].area = 12;
    irrigation::BalanceSubbasins(b, maxirrig4, reservoirs4, chain, 60);
    EXPECT_EQ(chain[2].discharge, 0.0); // 1 - 3 x 4 / 3.6 < 0
    EXPECT_EQ(chain[2].flow[0], 0.0);
    EXPECT_NEAR(chain[3].discharge, 20 - 3.0 * 4 / 3.6, 1e-12);
    EXPECT_DOUBLE_EQ(maxirrig4[2], 0.75); // 3 of the remaining 4
    EXPECT_DOUBLE_EQ(maxirrig4[3], 1.0);  // 5 - 3 x 1 = 2 mm left, no demand: fraction 1
}

// A basin of 3 rows x 4 cells of 1 km2: row l is sub-basin l. Tables: 1 schedule (24 mm on 1 July,
// groundwater), 2 soil moisture (surface water), 3 ratio (groundwater), 4 of method 0.
class IrrigationBasin
{
  public:
    explicit IrrigationBasin(DiagnosticsLog& log, bool withPumping = true)
        : log_(&log), domain_(log, 3, 4, 1000)
    {
        Grid zones = domain_.Pool()[1].grid;
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                zones[r][c] = r;
        precipitation = domain_.Add("p.asc", "precipitation", 1);
        codes = domain_.Add("codes.asc", "irrigation_codes", 1);
        if (withPumping)
            pumping = domain_.Add("pump.asc", "Max_Pumping", 100);
        amounts = domain_.Add("irr.asc", "irrigation_amounts", 0);
        sb1 = domain_.Add("sb1.asc", "SB_1_grid", 0.2);
        domain_.Add("sbl.asc", "SBLOW_grid", 0.25);
        domain_.Add("sbh.asc", "SBHIGH_grid", 0.35);
        ratio = domain_.Add("ratio.asc", "ETR2ETP", 0.9);
        domain_.Add("root.asc", "root_depth1", 0.5);
        table_.resize(5);
        table_[0].code = 4;
        table_[1] = Entry(1, 1, 1);
        table_[1].tabcnt = 1;
        table_[1].month = {0, 7};
        table_[1].day = {0, 1};
        table_[1].amount = {0, 24};
        table_[2] = Entry(2, 3, 2);
        table_[3] = Entry(3, 4, 1, 0.8);
        table_[4] = Entry(4, 0, 1);
        rank_ = {0, 1, 2, 3};
        records_ = {ZoneRecord{0, 0, 1, 12, 0}, ZoneRecord{0, 0, 1, 1.0 / 3, 0},
                    ZoneRecord{0, 0, 2, 1.0 / 3, 0}, ZoneRecord{0, 0, 3, 1.0 / 3, 0}};
        maxirrigRow_ = {0, 0, 0, 0};
        reservoirRow_ = {0, 0, 0, 0};
        downstream_ = {0, 3, 3, 0};
    }

    std::unique_ptr<irrigationclass> Build(int surfaceCode = 1001, int spinUp = 0)
    {
        ControlFileBuilder b;
        b.Section("[irrigation]").Line("1 on").Line("60 minutes");
        b.Line("irr_gw.stat 1001").Line("irr_sw.stat " + std::to_string(surfaceCode));
        file_ = b.WriteTo(dir_.File("control.txt"));
        SubmodelSettings s = domain_.Settings("irrigation", file_, dir_.Path() + "/");
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.zoneCount = 3;
        s.maxZoneCode = 3;
        s.spinUp = spinUp;
        return std::make_unique<irrigationclass>(log_, s, table_.data());
    }
    void Link(irrigationclass& m, RiverExchangeRecord* records = nullptr)
    {
        maxirrig_[0] = maxirrigRow_.data();
        reservoirs_[0] = reservoirRow_.data();
        targets_[1] = downstream_.data();
        m.SetRiverExchangeRecords(records);
        m.SetMaxIrrigation(maxirrig_, reservoirs_);
        m.SetRoutingTargets(targets_);
        m.SetAbfrel(abfrel_);
    }

    Grid precipitation = nullptr, codes = nullptr, pumping = nullptr, amounts = nullptr;
    Grid sb1 = nullptr, ratio = nullptr;
    std::vector<double> maxirrigRow_, reservoirRow_;
    std::vector<int> downstream_;

    Grid Add(const std::string& id, double value) { return domain_.Add(id + ".asc", id, value); }
    StatisticRegistry& Registry() { return registry_; }

  private:
    DiagnosticsLog* log_;
    SurfaceDomain domain_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
    TempDir dir_;
    std::string file_;
    std::vector<IrrigationEntry> table_;
    std::array<int, 4> rank_{};
    std::array<ZoneRecord, 4> records_{};
    double* maxirrig_[1] = {nullptr};
    double* reservoirs_[1] = {nullptr};
    int* targets_[3] = {nullptr, nullptr, nullptr};
    double abfrelRow_[4] = {};
    double* abfrel_[2] = {abfrelRow_, abfrelRow_};
};

const ModelDate kJuly1{0, 10, 1, 7, 2001};

// Irrigation runs with one process: at more, every process fails alike before any link.
bool OneProcess(IrrigationBasin& basin)
{
    if (transport::Size() == 1)
        return true;
    EXPECT_CODE(errc::IrrigationNeedsRouting, basin.Build());
    return false;
}

// Row 1: schedule from groundwater (1 mm this hour; (1, 3) capped at 0.4 mm, (1, 4) without a
// valid code); row 2: soil moisture from surface water ((2, 2) keeps its current 2 mm, (2, 3)
// above SBLOW); row 3: ratio from groundwater ((3, 1) below the minimum ratio, (3, 2) method 0).
void Scene(IrrigationBasin& b)
{
    b.pumping[1][3] = 0.4;
    b.codes[1][4] = 7;
    for (int c = 1; c <= 4; ++c)
    {
        b.codes[2][c] = 2;
        b.codes[3][c] = 3;
    }
    b.amounts[2][2] = 2;
    b.sb1[2][3] = 0.3;
    b.ratio[3][1] = 0.5;
    b.codes[3][2] = 4;
}

const double kFill = (0.35 - 0.2) * 0.5 * 1000 / 24; // 3.125 mm in an hour
const double kAmounts[3][4] = {{1, 1, 0.4, 0}, {kFill, 2, 0, kFill}, {kFill, 0, 0, 0}};
} // namespace

TEST(Irrigation, CellAmountsStatisticsAndPrecipitation)
{
    CapturedLog log;
    IrrigationBasin b(log.Log());
    if (!OneProcess(b))
        return;
    Scene(b);
    auto m = b.Build();
    b.maxirrigRow_ = {0, 0, 5, 0}; // the river of sub-basin 2 offers 5 mm
    b.Link(*m);
    m->RunStep(kJuly1);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            EXPECT_NEAR(b.amounts[r][c], kAmounts[r - 1][c - 1], 1e-12);
            EXPECT_NEAR(b.precipitation[r][c], 1 + kAmounts[r - 1][c - 1], 1e-12);
        }
    // Groundwater: rows 1 and 3, every cell counted (0 for those without water).
    const auto& gw = m->GroundwaterRecords();
    EXPECT_NEAR(gw[1].valueSum, 2.4, 1e-12);
    EXPECT_EQ(gw[1].weightSum, 4);
    EXPECT_NEAR(gw[3].valueSum, kFill, 1e-12);
    // Demand of sub-basin 2: 8.25 mm over 4 cells; its river covers it (fraction 1), but its
    // reservoirs offered nothing, so the step is restricted and the records are summed again
    // from the surface-water amounts (groundwater cells count with 0), as the routing reads
    // them.
    const auto& demand = m->DemandRecords();
    EXPECT_NEAR(demand[2].valueSum, 2 * kFill + 2, 1e-12);
    EXPECT_EQ(demand[2].secondWeightSum, 4);
    EXPECT_EQ(demand[1].valueSum, 0.0);
    EXPECT_EQ(demand[1].secondWeightSum, 4);
    EXPECT_EQ(b.maxirrigRow_[2], 1.0);
    EXPECT_EQ(b.reservoirRow_[2], 0.0);
}

TEST(Irrigation, RestrictedStepScalesTheAmounts)
{
    CapturedLog log;
    IrrigationBasin b(log.Log());
    if (!OneProcess(b))
        return;
    Scene(b);
    auto m = b.Build();
    b.maxirrigRow_ = {0, 0, 1, 0}; // 1 mm of the 8.25 / 4 mm demanded
    b.Link(*m);
    m->RunStep(kJuly1);
    const double f = 1 / ((2 * kFill + 2) / 4);
    EXPECT_NEAR(b.maxirrigRow_[2], f, 1e-12);
    for (int c = 1; c <= 4; ++c)
    {
        EXPECT_NEAR(b.amounts[2][c], f * kAmounts[1][c - 1], 1e-12);
        EXPECT_NEAR(b.precipitation[2][c], 1 + f * kAmounts[1][c - 1], 1e-12);
    }
    EXPECT_NEAR(m->DemandRecords()[2].valueSum, f * (2 * kFill + 2), 1e-12);
}

// A restricted step hands the surface-water cells of a sub-basin exactly what its sources gave:
// sub-basin 2 demands D = (3.125 + 2) / 4 mm (cells (2, 1) and (2, 2); (2, 4) pumps 1 mm of
// groundwater), its reservoirs offer 0.3 mm and its river 0.5 mm: the surface cells together get
// 0.3 + 0.5 = 0.8 mm over the sub-basin, the groundwater cell keeps its 1 mm, and the demand
// records ask the rivers for what they gave (0.8 - 0.3 taken from the reservoirs). A surface
// statistic switched off (code 1000) changes none of it.
TEST(Irrigation, RestrictedStepGivesWhatTheSourcesSupplied)
{
    for (int code : {1001, 1000})
    {
        SCOPED_TRACE(code);
        CapturedLog log;
        IrrigationBasin b(log.Log());
        if (!OneProcess(b))
            return;
        Scene(b);
        b.codes[2][4] = 1; // the schedule, from groundwater: 1 mm this hour
        auto m = b.Build(code);
        b.maxirrigRow_ = {0, 0, 0.5, 0};
        b.reservoirRow_ = {0, 0, 0.3, 0};
        b.Link(*m);
        m->RunStep(kJuly1);
        const double D = (kFill + 2) / 4;
        EXPECT_NEAR(b.maxirrigRow_[2], 0.5 / (D - 0.3), 1e-12); // the river's fraction
        EXPECT_EQ(b.reservoirRow_[2], 0.3);
        double surface = 0;
        for (int c = 1; c <= 3; ++c)
            surface += b.amounts[2][c];
        EXPECT_NEAR(surface / 4, 0.3 + 0.5, 1e-12);
        EXPECT_NEAR(b.amounts[2][1] / b.amounts[2][2], kFill / 2, 1e-12);
        EXPECT_EQ(b.amounts[2][4], 1.0);
        EXPECT_NEAR(b.precipitation[2][4], 2.0, 1e-12);
        const auto& demand = m->DemandRecords();
        EXPECT_NEAR(demand[2].valueSum / demand[2].secondWeightSum, 0.8, 1e-12);
        EXPECT_EQ(demand[2].weightSum, 4);
        EXPECT_EQ(demand[1].valueSum, 0.0); // groundwater only
        EXPECT_EQ(m->GetIrrigationDemand(), &demand[0].weightSum);
        // The statistic holds the same amounts when it writes, nothing when it is off.
        EXPECT_NEAR(m->SurfaceRecords()[2].valueSum, code > 1000 ? 3.2 : 0.0, 1e-12);
    }
}

// Two tracers: the flux leaving carries P c_in + A c_irr, the irrigation water having the soil's
// storage concentration (groundwater) or the routing's of the sub-basin (surface water).
TEST(Irrigation, TracersMixWithTheIrrigationWater)
{
    CapturedLog log;
    IrrigationBasin b(log.Log());
    if (!OneProcess(b))
        return;
    Scene(b);
    Grid in[3] = {nullptr, b.Add("concflux_tracer_1_input", 2),
                  b.Add("concflux_tracer_2_input", 4)};
    Grid stored[3] = {nullptr, b.Add("concstor_tracer_1_unsatzon_model", 10),
                      b.Add("concstor_tracer_2_unsatzon_model", 20)};
    (void)in;
    auto m = b.Build();
    TempDir out;
    std::vector<TracerEntry> table(3);
    for (int i = 1; i <= 2; ++i)
    {
        table[static_cast<std::size_t>(i)].shortName = i == 1 ? "chl" : "no3";
        table[static_cast<std::size_t>(i)].path = out.Path() + "/";
        table[static_cast<std::size_t>(i)].statExt = "txt";
        table[static_cast<std::size_t>(i)].gridExt = "asc";
    }
    int error = -1;
    m->InitTracerGrids(error, 2, table.data(), b.Registry(), kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0);
    std::vector<double> tracer1 = {0, 0, 7, 0}, tracer2 = {0, 0, 9, 0};
    b.maxirrigRow_ = {0, 0, 5, 0};
    b.Link(*m);
    double* rows[3] = {b.maxirrigRow_.data(), tracer1.data(), tracer2.data()};
    double none[4] = {};
    double* offers[3] = {none, none, none};
    m->SetMaxIrrigation(rows, offers); // the rivers' water and tracers; no reservoir
    m->LinkTracerStorage();
    m->RunStep(kJuly1);
    const double own[3] = {0, 2, 4}, soil[3] = {0, 10, 20}, river[3] = {0, 7, 9};
    for (int i = 1; i <= 2; ++i)
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                SCOPED_TRACE(std::to_string(i) + ": " + std::to_string(r) + "," +
                             std::to_string(c));
                const double a = b.amounts[r][c];
                const double irrigated = r == 2 ? river[i] : soil[i];
                const double expected = a > 0 ? (own[i] * 1 + irrigated * a) / (1 + a) : own[i];
                EXPECT_NEAR(m->Tracer(i).flux[r][c], expected, 1e-12);
            }
    (void)stored;
}

TEST(Irrigation, Failures)
{
    CapturedLog log;
    {
        SCOPED_TRACE("Max_Pumping missing");
        IrrigationBasin b(log.Log(), false);
        EXPECT_CODE(transport::Size() == 1 ? errc::RequiredGridMissing
                                           : errc::IrrigationNeedsRouting,
                    b.Build());
        if (transport::Size() > 1)
        {
            EXPECT_TRUE(Logged(log, "irrigation runs with one process only"));
        }
        else
        {
            EXPECT_TRUE(Logged(log, "Max_Pumping"));
        }
    }
    IrrigationBasin b(log.Log());
    if (!OneProcess(b))
        return;
    auto m = b.Build();
    double row[4] = {};
    double* arrays[1] = {row};
    EXPECT_CODE(errc::IrrigationNeedsRouting, m->SetMaxIrrigation(nullptr, arrays));
    EXPECT_TRUE(Logged(log, "if irrigation is modelled, also routing has to be modelled!\n"
                            "(Adress of array maxirrig[] is NULL\n"));
    EXPECT_CODE(errc::IrrigationNeedsRouting, m->SetMaxIrrigation(arrays, nullptr));
    EXPECT_TRUE(Logged(log, "(Adress of array maxirrigFromReservoirs[] is NULL\n"));
    EXPECT_CODE(errc::IrrigationNeedsRouting, m->SetRoutingTargets(nullptr));
    EXPECT_TRUE(Logged(log, "if irrigation is modelled, also routing has to be modelled! \n"
                            "(Adress of array routing-target is NULL)\n"));
    EXPECT_CODE(errc::IrrigationNeedsRouting, m->SetAbfrel(nullptr));
    EXPECT_TRUE(Logged(log, "if irrigation is modelled, also routing has to be modelled! \n"
                            "(Adress of array abfrel is NULL)\n"));
}

// Under the response-unit spin-up irrigation reads nothing beyond its switch and does nothing.
TEST(Irrigation, SpinUpDoesNothing)
{
    CapturedLog log;
    IrrigationBasin b(log.Log());
    Scene(b);
    auto m = b.Build(1001, 1);
    EXPECT_EQ(m->GetIrrigationDemand(), nullptr);
    b.Link(*m);
    m->RunStep(kJuly1);
    EXPECT_EQ(b.amounts[1][1], 0.0);
    EXPECT_EQ(b.precipitation[1][1], 1.0);
}
