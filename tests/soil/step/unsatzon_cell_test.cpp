// The pieces of a soil column's water sub-step on plain numbers: the surface water offered and
// its accounting, baseflow and the groundwater layer, the table height, the river booking, and
// the adaptation of a column to an external groundwater table.

#include "core/errors.h"
#include "core/process/transport.h"
#include "soil/column/unsatzon_physics.h"
#include "soil/step/unsatzon_cell.h"
#include "tests/soil/column/column_fixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
int CodeOf(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (int code)
    {
        return code;
    }
    return 0;
}
} // namespace

// --- surface input -----------------------------------------------------------------------------

TEST(SoilSurfaceInput, SnowRunoffShareOnlyAboveTenMillimetres)
{
    struct Case
    {
        const char* name;
        double snow;
        double input;
        double part;
    };
    const Case cases[] = {{"no snow grid", -1, 10, 0},
                          {"exactly 10 mm", 10.0, 10, 0},
                          {"50 mm, 30 % share", 50.0, 10, 3},
                          {"50 mm, no input", 50.0, 0, 0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SurfaceWater s;
        s.input = k.input;
        SplitSnowRunoff(s, k.snow, 0.3);
        EXPECT_DOUBLE_EQ(s.part, k.part);
        EXPECT_DOUBLE_EQ(s.input + s.part, k.input);
    }
}

TEST(SoilSurfaceInput, SiltServesTranspirationInLayerOrder)
{
    // 2 mm of silt in surface-storage mode: layer 1 (1.5 mm) is met, layer 2 gets 0.5 mm, and
    // nothing of the silt reaches the soil.
    SurfaceWater s;
    s.input = 0;
    s.silt = 2;
    s.surfaceStorageMode = true;
    bool present[3] = {false, true, true};
    double etpv[3] = {0, 1.5, 1.0};
    double realT[3] = {0, 0, 0};
    OfferSurfaceWater(s, present, 2, etpv, realT, 1000);
    EXPECT_DOUBLE_EQ(realT[1], 1.5);
    EXPECT_DOUBLE_EQ(realT[2], 0.5);
    EXPECT_DOUBLE_EQ(etpv[2], 0.5);
    EXPECT_DOUBLE_EQ(s.input, 0);
    EXPECT_DOUBLE_EQ(s.Qin, 0);
}

TEST(SoilSurfaceInput, PondOffersItsWaterAfterTranspiration)
{
    // A pond of 3 mm, 2 mm of input and 1 mm of potential transpiration: 4 mm are offered.
    SurfaceWater s;
    s.input = 2;
    s.pond = 3;
    s.maxPond = 10;
    bool present[2] = {false, true};
    double etpv[2] = {0, 1.0};
    double realT[2] = {0, 0};
    OfferSurfaceWater(s, present, 1, etpv, realT, 1000);
    EXPECT_DOUBLE_EQ(s.input, 4);
    EXPECT_DOUBLE_EQ(s.pond, 4);
    EXPECT_DOUBLE_EQ(s.Qin, 4.0 / 1000);
    EXPECT_DOUBLE_EQ(realT[1], 1);
}

TEST(SoilSurfaceInput, AccountingClosesTheSurfaceBalance)
{
    // Per case: offered water = infiltration + macropores + runoff + change of the pond.
    struct Case
    {
        const char* name;
        double input, pond, maxPond, q0, macro;
        double runoff, pondAfter, infex, totalInf; // mm
    };
    const double dt = 1000; // ms
    const Case cases[] = {
        // 5 mm offered, 3 mm infiltrate: 2 mm of excess run off.
        {"no pond", 5, 0, 0, -0.003, 0, 2, 0, 2, 3},
        // Water pushed up out of the column (q0 > 0) joins the runoff; nothing infiltrates.
        {"return flow", 0, 0, 0, 0.0004, 0, 0.4, 0, 0.4, 0},
        // A pond of capacity 5: 9 mm offered, 1 mm into macropores, 2 mm infiltrate, 5 stay and
        // 1 mm runs off.
        {"pond overflow", 9, 0, 5, -0.002, 1, 1, 5, 0, 2},
        // 4 mm offered, 3 mm infiltrate: 1 mm stays in the pond.
        {"pond below capacity", 4, 0, 5, -0.003, 0, 0, 1, 0, 3},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        SurfaceWater s;
        s.input = k.input;
        s.pond = k.pond;
        s.maxPond = k.maxPond;
        bool present[1] = {false};
        double etpv[1] = {0}, realT[1] = {0};
        OfferSurfaceWater(s, present, 0, etpv, realT, dt);
        const double offered = s.input;
        s.macro = k.macro;
        s.Qin -= k.macro / dt;
        AccountSurfaceWater(s, k.q0, 0, dt);
        EXPECT_NEAR(s.runoff * dt, k.runoff, 1e-12);
        EXPECT_NEAR(s.pond, k.pondAfter, 1e-12);
        EXPECT_NEAR(s.totalInf, k.totalInf, 1e-12);
        if (!s.Ponding())
        {
            EXPECT_NEAR(s.infex, k.infex, 1e-12);
        }
        EXPECT_NEAR(offered + std::max(0.0, k.q0) * dt,
                    s.totalInf + s.macro + s.runoff * dt + s.pond, 1e-12);
    }
}

// --- groundwater layer -------------------------------------------------------------------------

class GroundwaterLayerTest : public ::testing::Test
{
  protected:
    GroundwaterLayerTest() : col(5, 0.2)
    {
        FieldCapacities(col.soil, 5, fc);
        for (int j = 1; j <= 5; ++j)
            col.SetTheta(j, 0.40);
    }
    ColumnFixture col;
    double fc[6] = {};
};

TEST_F(GroundwaterLayerTest, FieldCapacityMovesTheGroundwaterLayerDown)
{
    // Layer 2 at field capacity gives nothing: layer 3 is drawn and becomes the groundwater
    // layer.
    col.SetTheta(2, fc[2]);
    GroundwaterCell gc;
    gc.level = 2;
    gc.baseflow = 1e-7; // m/s
    const double dt = 3600;
    DrawBaseflow(col.work, fc, gc, dt, false);
    EXPECT_EQ(gc.level, 3);
    EXPECT_DOUBLE_EQ(col.work.theta[2], fc[2]);
    EXPECT_NEAR(col.work.theta[3], 0.40 - 1e-7 * dt / 0.2, 1e-15);
    EXPECT_DOUBLE_EQ(gc.thetaGw, col.work.theta[3]);
    EXPECT_DOUBLE_EQ(col.work.baseLayer[3], 1e-7);
    EXPECT_DOUBLE_EQ(gc.baseflow, 1e-7);
}

TEST_F(GroundwaterLayerTest, RateWithoutDrainableWaterStaysUndrawn)
{
    // Layers 4 and 5 hold 0.01 above field capacity each: a large rate takes that and no more.
    col.SetTheta(4, fc[4] + 0.01);
    col.SetTheta(5, fc[5] + 0.01);
    GroundwaterCell gc;
    gc.level = 4;
    gc.baseflow = 1e-5;
    const double dt = 3600;
    const double before = col.Water();
    DrawBaseflow(col.work, fc, gc, dt, false);
    EXPECT_EQ(gc.level, 5);
    EXPECT_NEAR(gc.baseflow * dt, 2 * 0.01 * 0.2, 1e-15);
    EXPECT_NEAR(before - col.Water(), gc.baseflow * dt, 1e-15);
    EXPECT_DOUBLE_EQ(gc.thetaGw, col.work.theta[5]);
}

// Under the groundwater flow model the aquifer bounds its release by DrainableWater, the
// column's water above field capacity from the groundwater layer (the deepest unsaturated one)
// down. A rate far too large draws that and then the water below field capacity of the same
// layers down to the residual water content, and no more: those layers end at residual, the
// layers above the groundwater layer keep their water.
TEST_F(GroundwaterLayerTest, CoupledDrawEndsAtTheResidualWaterContent)
{
    const double sat = col.work.thetaSat[1], res = col.work.thetaRes[1], dz = 0.2;
    struct Case
    {
        const char* name;
        double theta[6];  // layers 1..5
        int layer;        // the groundwater layer
        double drainable; // m above field capacity
        double held;      // m above the residual water content, from the layer down
    };
    const double f = fc[1]; // the same loam in every layer
    const Case cases[] = {
        // Table in layer 3; layers 1 and 2 above it hold water that baseflow does not reach.
        {"table in layer 3",
         {0, 0.40, 0.40, f + 0.05, sat, sat},
         3,
         (0.05 + 2 * (sat - f)) * dz,
         (f + 0.05 - res + 2 * (sat - res)) * dz},
        {"saturated column",
         {0, sat, sat, sat, sat, sat},
         1,
         5 * (sat - f) * dz,
         5 * (sat - res) * dz},
        {"at field capacity", {0, f, f, f, f, f}, 5, 0, (f - res) * dz},
        // The deepest layer is unsaturated: it is the groundwater layer, the wet ones above
        // are out of reach.
        {"wet over a drained bottom",
         {0, 0.40, 0.40, 0.40, 0.40, f + 0.01},
         5,
         0.01 * dz,
         (f + 0.01 - res) * dz},
        {"bottom below field capacity", {0, 0.40, 0.40, 0.40, 0.40, res + 0.01}, 5, 0, 0.01 * dz},
        {"bottom at residual", {0, 0.40, 0.40, 0.40, 0.40, res}, 5, 0, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        for (int j = 1; j <= 5; ++j)
            col.SetTheta(j, k.theta[j]);
        EXPECT_NEAR(DrainableWater(col.work, fc), k.drainable, 1e-15);
        GroundwaterCell gc;
        gc.baseflow = 1e-3; // m/s: 3.6 m over the hour, more than any column holds
        const double dt = 3600, before = col.Water();
        DrawBaseflow(col.work, fc, gc, dt, true);
        // The rate left is 1e-3 less the undrawn rest: its rounding is 1e-19 m/s.
        EXPECT_NEAR(gc.baseflow * dt, k.held, 1e-14);
        EXPECT_NEAR(before - col.Water(), k.held, 1e-15);
        for (int j = 1; j <= 5; ++j)
            EXPECT_EQ(col.work.theta[j], j < k.layer ? k.theta[j] : std::min(res, k.theta[j]))
                << "layer " << j;
    }
}

// A coupled rate larger than the drainable water but not than the column's water above
// residual: all of it is drawn, first the water above field capacity of the groundwater layer
// and those below it, then the water below field capacity from the groundwater layer down.
TEST_F(GroundwaterLayerTest, CoupledDrawTakesTheRestBelowFieldCapacityFromTheTableDown)
{
    const ColumnWork& w = col.work;
    const double sat = w.thetaSat[1], res = w.thetaRes[1], f = fc[1], dz = 0.2, dt = 3600;
    col.SetTheta(3, f + 0.01);
    col.SetTheta(4, sat);
    col.SetTheta(5, sat);
    const double drainable = (0.01 + 2 * (sat - f)) * dz;
    ASSERT_NEAR(DrainableWater(w, fc), drainable, 1e-15);
    // Layer 3 gives all it holds above residual, layer 4 half of its water between field
    // capacity and residual.
    const double rate = (drainable + 1.5 * (f - res) * dz) / dt;
    GroundwaterCell gc;
    gc.baseflow = rate;
    const double before = col.Water();
    DrawBaseflow(col.work, fc, gc, dt, true);
    EXPECT_EQ(gc.baseflow, rate) << "the whole rate is drawn";
    EXPECT_NEAR(before - col.Water(), rate * dt, 1e-15);
    const double theta[6] = {0, 0.40, 0.40, res, f - 0.5 * (f - res), f};
    const double given[6] = {0, 0, 0, 0.01 + f - res, sat - f + 0.5 * (f - res), sat - f};
    for (int j = 1; j <= 5; ++j)
    {
        SCOPED_TRACE("layer " + std::to_string(j));
        EXPECT_NEAR(w.theta[j], theta[j], 1e-15);
        EXPECT_NEAR(w.baseLayer[j] * dt, given[j] * dz, 1e-15);
    }
}

TEST_F(GroundwaterLayerTest, TableHeight)
{
    const ColumnWork& w = col.work;
    // Groundwater layer 1 above 0.9995 theta_s: the table is at the surface.
    col.SetTheta(1, 0.9996 * w.thetaSat[1]);
    EXPECT_DOUBLE_EQ(GroundwaterTableHeight(w, fc, 1, w.theta[1]) - w.Hb[0], 0.0);
    // Theta halfway between field capacity and saturation: halfway up the layer.
    const double half = (fc[3] + w.thetaSat[3]) / 2;
    EXPECT_NEAR(GroundwaterTableHeight(w, fc, 3, half), w.Hb[3] + 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(GroundwaterTableHeight(w, fc, 3, w.thetaSat[3]), w.Hb[2]);
    EXPECT_DOUBLE_EQ(GroundwaterTableHeight(w, fc, 3, fc[3]), w.Hb[3]);
}

TEST_F(GroundwaterLayerTest, StorageLawDrawsTheMaximumBaseflowDecayedWithDepth)
{
    // Q0 = 2 mm per step, kelsqlat 4 m (inverse 0.25 1/m), table 1 m below the surface: the step
    // draws 2 exp(-0.25) mm, whether in one water sub-step or in four.
    const double inverse = KeptInverseRecession(4);
    ASSERT_DOUBLE_EQ(inverse, 0.25);
    for (int nWater : {1, 4})
    {
        SCOPED_TRACE(nWater);
        const double dtWms = 3.6e6 / nWater;
        const double rate = StorageLawBaseflow(2, inverse, -1, 1, dtWms, nWater);
        EXPECT_NEAR(rate * dtWms * nWater, 2 * std::exp(-0.25), 1e-12);
    }
}

TEST_F(GroundwaterLayerTest, AquiferInflowFillsFromBelowAndOverflowsAtTheSurface)
{
    const double dt = 1000;
    // Saturated column: all inflow leaves at the surface.
    for (int j = 1; j <= 5; ++j)
        col.SetTheta(j, col.work.thetaSat[j]);
    double r = -2e-6;
    TakeAquiferInflow(col.work, r, dt);
    EXPECT_EQ(r, 0);
    EXPECT_DOUBLE_EQ(col.work.gwInLayer[0], 2e-6);
    // Layer 5 saturated, layer 4 with room for more than the inflow: only layer 4 gains.
    ColumnFixture other(5, 0.2);
    for (int j = 1; j <= 5; ++j)
        other.SetTheta(j, j == 5 ? other.work.thetaSat[5] : 0.3);
    r = -1e-5;
    TakeAquiferInflow(other.work, r, dt);
    EXPECT_DOUBLE_EQ(other.work.gwInLayer[4], 1e-5);
    EXPECT_NEAR(other.work.theta[4], 0.3 + 1e-5 * dt / 0.2, 1e-15);
    EXPECT_DOUBLE_EQ(other.work.theta[3], 0.3);
}

TEST(SoilRiverBooking, ValidLinkBooksAndUnknownLinkStopsWith199)
{
    CapturedLog log;
    std::vector<RiverExchangeRecord> records(3);
    const int index[] = {0, 1, 0, 2}; // zone codes 1 and 3 -> sub-basins 1 and 2
    BookRiverWater(&log.Log(), records.data(), index, 3, 3.7, 100, 1e-6);
    EXPECT_DOUBLE_EQ(records[2].taken, 100 * 100 * 1e-6);
    for (double link : {4.0, 2.0})
    {
        SCOPED_TRACE(link);
        EXPECT_EQ(
            CodeOf([&] { BookRiverWater(&log.Log(), records.data(), index, 3, link, 100, 1); }),
            errc::SoilRiverLinkInvalid);
    }
    // Only the first process writes log entries.
    if (transport::Rank() == 0)
    {
        EXPECT_NE(
            log.Console().find("There is a river link \"4\" from the river link grid\nwhich is "
                               "not valid for the current routing structure -> there is no "
                               "routing \ndescription for a river with code 4\nPlease check "
                               "your River link grid if there are cells defined as routing "
                               "link 4 and replace those values by nodata (-9999).\n"),
            std::string::npos)
            << log.Console();
    }
    EXPECT_DOUBLE_EQ(records[2].taken, 0.01);
}

// --- pumping and the external groundwater table -------------------------------------------------

TEST(SoilGroundwaterTable, MaxPumpingSumsTheDrainableWater)
{
    ColumnFixture col(5, 0.2);
    const double drainable = 0.43 - col.soil.WaterContentAtSuction(1, 3.45);
    EXPECT_NEAR(MaxPumpingOfColumn(col.soil, 4), 2 * 1000 * 0.2 * drainable, 1e-9);
    EXPECT_EQ(MaxPumpingOfColumn(col.soil, 6), 0);
}

// Pumping from groundwater: each layer from the groundwater layer down gives in proportion to its
// water above 3.45 m suction, never more; the column loses exactly the water taken. Worked by
// hand: layers 3..5 of 0.2 m, two saturated (0.43) and layer 3 at 0.35.
TEST(SoilGroundwaterTable, PumpingTakesFromTheLayersInProportion)
{
    ColumnFixture col(5, 0.2);
    const double fc = col.soil.WaterContentAtSuction(1, 3.45);
    struct Case
    {
        const char* name;
        double amount; // mm asked
    };
    const Case cases[] = {{"a part", 10.0}, {"all there is", 1e9}, {"nothing", 0.0}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        double theta[6] = {0, 0.3, 0.3, 0.35, 0.43, 0.43};
        const double before[6] = {0, 0.3, 0.3, 0.35, 0.43, 0.43};
        const double parts[6] = {0, 0, 0, 200 * (0.35 - fc), 200 * (0.43 - fc), 200 * (0.43 - fc)};
        const double total = parts[3] + parts[4] + parts[5];
        double given[6] = {};
        EXPECT_NEAR(PumpableWater(col.soil, theta, 3, 5, given), total, 1e-9);
        EXPECT_NEAR(given[4], parts[4], 1e-9);
        double taken[6] = {};
        const double got = TakePumpedWater(col.soil, theta, 3, 5, k.amount, taken);
        const double expect = std::min(k.amount, total);
        EXPECT_NEAR(got, expect, 1e-9);
        double lost = 0;
        for (int j = 1; j <= 5; ++j)
        {
            EXPECT_NEAR(taken[j], expect * parts[j] / total, 1e-9) << "layer " << j;
            EXPECT_NEAR(1000 * 0.2 * (before[j] - theta[j]), taken[j], 1e-9) << "layer " << j;
            EXPECT_GE(theta[j], std::min(before[j], fc) - 1e-12) << "layer " << j;
            lost += 1000 * 0.2 * (before[j] - theta[j]);
        }
        EXPECT_NEAR(lost, expect, 1e-9);
    }
}

TEST(SoilGroundwaterTable, AdaptationBooksTheWaterItAdds)
{
    ColumnFixture col(5, 0.2);
    const double* h = col.work.Hb; // 0, -0.2, ..., -1.0
    struct Case
    {
        const char* name;
        int r;
        double distance; // m
        double table;    // new table height, m
        int level;       // expected groundwater layer
        double tableUsed;
    };
    const Case cases[] = {
        {"fall within the layer", 3, -0.45, -0.55, 3, -0.55},
        {"fall across layers", 2, -0.25, -0.75, 4, -0.75},
        {"fall below the profile", 2, -0.25, -3.0, 5, -1.0},
        {"rise within the layer", 4, -0.75, -0.65, 4, -0.65},
        {"rise across layers", 4, -0.75, -0.30, 2, -0.30},
        {"rise above the surface from layer 3", 3, -0.5, 0.5, 1, 0.5},
        {"rise above the surface in layer 1", 1, -0.1, 0.3, 1, 0.3},
        {"unchanged table", 3, -0.5, -0.5, 3, -0.5},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        double theta[6] = {0, 0.30, 0.32, 0.34, 0.36, 0.38};
        double before = 0;
        for (int j = 1; j <= 5; ++j)
            before += 1000 * theta[j] * 0.2;
        const ColumnAdaptation a =
            AdaptColumnToTable(col.soil, h, theta, 5, k.r, k.distance, k.table);
        double after = 0;
        for (int j = 1; j <= 5; ++j)
        {
            after += 1000 * theta[j] * 0.2;
            EXPECT_LE(theta[j], 0.43 + 1e-12) << j;
        }
        EXPECT_NEAR(a.balance, after - before, 1e-9);
        EXPECT_EQ(a.level, k.level);
        EXPECT_DOUBLE_EQ(a.tableNew, k.tableUsed);
        EXPECT_DOUBLE_EQ(a.distance, k.tableUsed);
        if (std::string(k.name) == "unchanged table")
        {
            EXPECT_EQ(a.balance, 0);
        }
    }
}
