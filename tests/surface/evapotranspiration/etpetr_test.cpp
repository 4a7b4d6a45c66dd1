#include "config/defltuzr.h" // HruRecord
#include "core/errors.h"
#include "core/process/parallel.h"
#include "surface/evapotranspiration/etpetr.h"
#include "tables/landuse.h"
#include "tables/multilayer.h"
#include "tests/support/control_file.h"
#include "tests/surface/evapotranspiration/etp_june_day_reference.h"
#include "tests/surface/surface_fixture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The items of "[evapotranspiration]"; the defaults make a valid Hamon section.
struct Section
{
    int flow = 1;
    int step = 1440;
    std::string method = "2";
    std::string pec = "1 1 1 1 1 1 1 1 1 1 1 1";
    std::string fh = "0.37 0.37 0.37 0.37 0.37 0.37\n0.37 0.37 0.37 0.37 0.37 0.37";
    double fk = 1;
    int statCode = 0;
    std::string etpWrite = "0"; // write code of the potential evapotranspiration's grid
    std::string a = "0.25 0.5 0.25 0";
    std::string cs = "0.072 -0.808 1.749 -0.239";
    std::string fDay = "0.8 0.1";
    std::string cloud = "cloud.stat 0";
    std::string last = "HamonCorrectionOpenWater = 0.7";
};

std::string WriteControl(const TempDir& dir, const Section& s)
{
    const std::string code = " " + std::to_string(s.statCode);
    ControlFileBuilder b;
    b.Section("[evapotranspiration]")
        .Line(std::to_string(s.flow) + "   flow control")
        .Line(std::to_string(s.step) + "   time step")
        .Line(s.method + "   method")
        .Line(s.pec)
        .Line(s.fh)
        .Line(std::to_string(s.fk) + "   coast factor")
        .Line("etp.asc")
        .Line(s.etpWrite)
        .Line("etp.stat" + code)
        .Line("etr.asc")
        .Line("0")
        .Line("etr.stat" + code)
        .Line("evap.asc")
        .Line("0")
        .Line("evap.stat" + code)
        .Line("evar.asc")
        .Line("0")
        .Line("evar.stat" + code)
        .Line("snowev.asc")
        .Line("0")
        .Line("snowev.stat" + code)
        .Line("eip.asc")
        .Line("0")
        .Line("eip.stat" + code)
        .Line("rgex.stat" + code)
        .Line(s.a + "   a0..a3")
        .Line(s.cs + "   CS0..CS3")
        .Line("0.75 0.05   tau")
        .Line("2000   H0")
        .Line("3 3 3 3 3 3 3 3 3 3 3 3   amplitudes")
        .Line(s.fDay + "   day share")
        .Line(s.cloud);
    if (!s.last.empty())
        b.Line(s.last);
    b.Section("[lake_model]").Line("1   flow").Line("1   method").Line("0.08").Line("0.001");
    return b.WriteTo(dir.File("control.txt"));
}

// A land-use table of one entry (code 10, position 1) whose Hamon factor is h, read from a file
// written in dir.
std::vector<LanduseEntry> HamonTable(CapturedLog& captured, const TempDir& dir, double h)
{
    return ReadLanduseText(captured, dir,
                           "1\n10 meadow method = VariableDayCount {\n"
                           "    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; ETPHamonFactor = " +
                               std::to_string(h) +
                               ";\n    StartVegetationPeriodForBalance = 1; "
                               "StopVegetationPeriodForBalance = 2;\n"
                               "    JDVegetationWriteForBalance = 300;\n" +
                               kLanduseSeasons);
}

// A 3 x 3 domain with the grids of one vegetation layer (land use position 1, cover 0.6),
// albedo 0.2, temperatures of 20 degC and a humidity of 0.5 for Haude.
struct Fixture
{
    CapturedLog captured;
    TempDir dir;
    SurfaceDomain domain{captured.Log(), 3, 3, 100.0};
    Grid temperature = domain.Add("t", "temperature", 20);
    Grid t14 = domain.Add("t14", "temperature_14", 20);
    Grid rh14 = domain.Add("rh", "air_humidity_14", 0.5);
    Grid albedo = domain.Add("alb", "albedo", 0.2);
    Grid landuse = domain.Add("lu", "landuse1", 1);
    Grid vcf = domain.Add("vcf", "vegetation_coverage_degree1", 0.6);
    double latitude = 47;
    std::vector<LanduseEntry> landuseTable;
    std::vector<MultilayerLanduseEntry> multilayer;

    Fixture()
    {
        for (const char* id : {"leaf_area_index1", "root_depth1", "SurfaceCanopyResistance1",
                               "SurfaceIntercepResistance1", "RoughnessLength1"})
            domain.Add(id, id, 1);
    }
    SubmodelSettings Settings(const Section& s, const std::string& out = "")
    {
        SubmodelSettings st = domain.Settings("evapotranspiration", WriteControl(dir, s), out);
        st.latitude = latitude;
        st.landuseTable = landuseTable.empty() ? nullptr : landuseTable.data();
        st.multilayerTable = multilayer.empty() ? nullptr : multilayer.data();
        return st;
    }
    std::unique_ptr<verdunstungsmodellklasse> Make(const Section& s, const std::string& out = "")
    {
        return std::make_unique<verdunstungsmodellklasse>(&captured.Log(), Settings(s, out));
    }
    Grid Get(const std::string& id) { return domain.Grid_(id); }
    // A land-use table of one entry whose Hamon factor is h.
    void HamonFactor(double h) { landuseTable = HamonTable(captured, dir, h); }
};

ModelDate Day(int day, int month, int hour = 24)
{
    return ModelDate{0, hour, day, month, 2001};
}
} // namespace

TEST(Evapotranspiration, HamonDailyAtTheEquator)
{
    // Latitude 0: the day share of a daily step is 0.5. PEC 1, 0 degC: 0.7996 mm (Lu et al.
    // 2005 give 0.79959 with their es constants), a cover of 0.6 leaves 0.4 for the soil.
    Fixture f;
    f.latitude = 0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            f.temperature[r][c] = 0;
    f.domain.SetOutside(3, 3);
    auto m = f.Make(Section{});
    m->CalcPotentialEvapotranspiration(Day(10, 3));
    const double p = 0.79956;
    EXPECT_NEAR(f.Get("pot_transpiration0")[1][1], p, 1e-4);
    EXPECT_NEAR(f.Get("pot_transpiration1")[2][2], p, 1e-4);
    EXPECT_NEAR(f.Get("potential_InterceptionEvap0")[1][2], p, 1e-4);
    EXPECT_NEAR(f.Get("potential_InterceptionEvap1")[1][2], p, 1e-4);
    EXPECT_NEAR(f.Get("potential_evaporation")[2][1], 0.4 * p, 1e-4);
    EXPECT_EQ(f.Get("real_transpiration0")[1][1], 0.0);
    // Every step of Hamon is a night step: no radiation, cloudiness 0.5.
    EXPECT_EQ(f.Get("AspectCorrectedGlobalRadiation")[1][1], 0.0);
    EXPECT_EQ(f.Get("cloudiness")[1][1], 0.5);
    // A cell outside the model.
    EXPECT_EQ(f.Get("pot_transpiration0")[3][3], -9999.0);
    EXPECT_EQ(f.Get("potential_evaporation")[3][3], -9999.0);
    m->DeleteModule();
}

TEST(Evapotranspiration, HamonAndOpenWaterFactors)
{
    const double base = 0.1651 * 2 * 216.7 * 6.1078 * std::exp(17.269 * 20 / 257.3) / 293.3;
    {
        SCOPED_TRACE("land-use factor 0.8");
        Fixture f;
        f.latitude = 0;
        f.HamonFactor(0.8);
        auto m = f.Make(Section{});
        m->CalcPotentialEvapotranspiration(Day(10, 3));
        EXPECT_NEAR(f.Get("pot_transpiration0")[1][1], 0.8 * 0.5 * base, 2e-4);
        m->DeleteModule();
    }
    {
        SCOPED_TRACE("open water: factor 1, a lake cell with more than 5 mm ponding");
        Fixture f;
        f.latitude = 0;
        f.HamonFactor(1.0);
        Grid lake = f.domain.Add("lake", "lake_codes", -9999);
        Grid pond = f.domain.Add("pond", "ponding_storage", 0);
        lake[1][1] = 3;
        pond[1][1] = 6;
        lake[1][2] = 3;
        pond[1][2] = 4; // too little water: land
        auto m = f.Make(Section{});
        EXPECT_DOUBLE_EQ(m->HamonCorrectionOpenWater(), 0.7);
        m->InitLakes("[lake_model]");
        EXPECT_TRUE(m->HasOpenWater());
        m->CalcPotentialEvapotranspiration(Day(10, 3));
        EXPECT_NEAR(f.Get("pot_transpiration0")[1][1], 0.7 * 0.5 * base, 2e-4);
        EXPECT_NEAR(f.Get("pot_transpiration0")[1][2], 0.5 * base, 2e-4);
        m->DeleteModule();
    }
}

TEST(Evapotranspiration, WendlingAndHaudeThroughTheStep)
{
    {
        SCOPED_TRACE("Wendling: G 5000 Wh/m2, albedo 0.2, fk 1, 15 degC");
        Fixture f;
        Grid rg = f.domain.Add("rg", "global_radiation", 5000);
        f.domain.Add("ssd", "sunshine_duration", 0.5);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                f.temperature[r][c] = 15;
        Section s;
        s.method = "3";
        auto m = f.Make(s);
        m->CalcPotentialEvapotranspiration(Day(21, 6));
        EXPECT_NEAR(f.Get("pot_transpiration0")[2][2], 3.0619, 1e-4);
        EXPECT_NEAR(f.Get("potential_evaporation")[2][2], 0.4 * 3.0619, 1e-4);
        EXPECT_EQ(f.Get("AspectCorrectedGlobalRadiation")[2][2], 5000.0);
        EXPECT_EQ(rg[2][2], 5000.0);
        m->DeleteModule();
    }
    {
        SCOPED_TRACE("Haude: 20 degC, RH 0.5, fh 0.37");
        Fixture f;
        Section s;
        s.method = "4";
        auto m = f.Make(s);
        m->CalcPotentialEvapotranspiration(Day(21, 6));
        EXPECT_NEAR(f.Get("pot_transpiration0")[2][2], 4.3139, 1e-4);
        m->DeleteModule();
    }
}

TEST(Evapotranspiration, RadiationLimitAndSunshineMemoryOverADay)
{
    // Wendling on hourly steps with measured global radiation of 2000 Wh/m2 and no sunshine
    // input: the corrected radiation is limited to 1260 Wh/m2 per daylight hour, the radiation
    // input keeps the unlimited value; "SSDTemp" keeps the mean relative sunshine of the day's
    // daylight steps for the night.
    Fixture f;
    Grid rg = f.domain.Add("rg", "global_radiation", 2000);
    Section s;
    s.method = "3";
    s.step = 60;
    auto m = f.Make(s);
    const Grid ssd = f.Get("SSDTemp");
    EXPECT_EQ(ssd[1][1], 0.5);
    m->CalcPotentialEvapotranspiration(Day(21, 6, 13));
    EXPECT_NEAR(f.Get("AspectCorrectedGlobalRadiation")[1][1], 1260.0, 1e-9);
    EXPECT_EQ(rg[1][1], 2000.0);
    // RG above the clear-sky sum: x = 1, s = CS0 + CS1 + CS2 + CS3 = 0.774, cloudiness
    // 0.997 + 0.4473 - 1.4059.
    EXPECT_NEAR(ssd[1][1], 0.774, 1e-12);
    EXPECT_NEAR(f.Get("cloudiness")[1][1], 0.0384, 1e-12);
    for (int hour = 14; hour <= 23; ++hour)
        m->CalcPotentialEvapotranspiration(Day(21, 6, hour));
    // Night (after sunset, about 20:30): the mean of the daylight steps, the night's cloudiness.
    EXPECT_NEAR(ssd[1][1], 0.774, 1e-12);
    EXPECT_EQ(f.Get("cloudiness")[1][1], 0.5);
    EXPECT_EQ(f.Get("AspectCorrectedGlobalRadiation")[1][1], 0.0);
    // With the radiation at the threshold x0 no sunshine is counted.
    m->DeleteModule();
}

TEST(Evapotranspiration, SetUpChecks)
{
    struct Case
    {
        const char* name;
        Section section;
        int code;
        const char* text;
    };
    auto with = [](auto change)
    {
        Section s;
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"CS all 0", with([](Section& s) { s.cs = "0 0 0 0"; }), errc::EvapotranspirationParameter,
         "There must be at minimum a linear relationship"},
        {"CS without root in 0..1", with([](Section& s) { s.cs = "-2 1 0 0"; }),
         errc::EvapotranspirationParameter, "No null point (root) was found between 0 and 1!"},
        {"a0 0.049", with([](Section& s) { s.a = "0.049 0.5 0.451 0"; }),
         errc::EvapotranspirationParameter,
         "[evapotranspiration]: diffuse share of the radiation a0 = 0.049 is outside its range "
         "[0.05, 0.5]"},
        {"a0 0.51", with([](Section& s) { s.a = "0.51 0.49 0 0"; }),
         errc::EvapotranspirationParameter,
         "[evapotranspiration]: diffuse share of the radiation a0 = 0.51 is outside its range "
         "[0.05, 0.5]"},
        {"sum of a 0.9", with([](Section& s) { s.a = "0.25 0.5 0.15 0"; }),
         errc::EvapotranspirationParameter, "derzeitige Summe: 0.25 + 0.5 + 0.15 + 0 = 0.9"},
        {"day share 1.2", with([](Section& s) { s.fDay = "1.2 0.1"; }),
         errc::EvapotranspirationParameter,
         "[evapotranspiration]: share of the amplitude by day = 1.2 is outside its range [0, 1]"},
        {"day share line unreadable", with([](Section& s) { s.fDay = "0.8 x"; }),
         errc::EvapotranspirationParameter, "error reading fraction for temperature amplitude"},
        {"comment after the PEC values",
         with([](Section& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 1   # PEC"; }),
         errc::EvapotranspirationMonthValues, "12 (monthly) values for the fh-parameter"},
        {"eleven PEC values", with([](Section& s) { s.pec = "1 1 1 1 1 1 1 1 1 1 1 x"; }),
         errc::EvapotranspirationMonthValues, "12 (monthly) values for the PEC-parameter"},
        {"method 5", with([](Section& s) { s.method = "5"; }), errc::EvapotranspirationInput,
         "[evapotranspiration]: evapotranspiration method = 5 is outside its range [1, 4]"},
        {"Penman-Monteith without radiation and sunshine", with([](Section& s) { s.method = "1"; }),
         errc::EvapotranspirationInput, "erlative sunshine duration"},
        {"Wendling without radiation and sunshine", with([](Section& s) { s.method = "3"; }),
         errc::EvapotranspirationInput, "erlative sunshine duration"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_CODE(c.code, f.Make(c.section));
        EXPECT_TRUE(Logged(f.captured, c.text)) << f.captured.Console();
    }
}

TEST(Evapotranspiration, SetUpValues)
{
    struct Case
    {
        const char* name;
        Section section;
        double x0;
        double hamonOpenWater;
        std::string cloudName;
    };
    auto with = [](auto change)
    {
        Section s;
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"defaults", Section{}, 0.24310, 0.7, "cloud.stat"},
        {"linear CS", with([](Section& s) { s.cs = "-0.5 1 0 0"; }), 0.5, 0.7, "cloud.stat"},
        {"a0 0.05", with([](Section& s) { s.a = "0.05 0.7 0.25 0"; }), 0.24310, 0.7, "cloud.stat"},
        {"a0 0.5", with([](Section& s) { s.a = "0.5 0.5 0 0"; }), 0.24310, 0.7, "cloud.stat"},
        {"empty cloudiness line", with([](Section& s) { s.cloud = ""; }), 0.24310, 0.7,
         "cloudiness"},
        {"no '=' in the last line",
         with([](Section& s) { s.last = "HamonCorrectionOpenWater 0.7"; }), 0.24310, 1.0,
         "cloud.stat"},
        // Here the line after the cloudiness line is the next section's header.
        {"no HamonCorrectionOpenWater line", with([](Section& s) { s.last = ""; }), 0.24310, 1.0,
         "cloud.stat"},
        {"PEC and fh over several lines",
         with(
             [](Section& s)
             {
                 s.pec = "1 1 1\n1 1 1 1 1 1\n1 1 1";
                 s.fh = "0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3 0.3";
             }),
         0.24310, 0.7, "cloud.stat"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto m = f.Make(c.section);
        EXPECT_NEAR(m->SunshineThresholdX0(), c.x0, 5e-6);
        EXPECT_DOUBLE_EQ(m->HamonCorrectionOpenWater(), c.hamonOpenWater);
        EXPECT_EQ(m->CloudinessStatisticName(), c.cloudName);
        m->DeleteModule();
    }
}

TEST(Evapotranspiration, LayersPoolAndLakes)
{
    {
        SCOPED_TRACE("method 2 with two layers");
        Fixture f;
        f.multilayer.resize(2);
        f.multilayer[0].Code = 1;
        f.multilayer[1].LayerCount = 2;
        EXPECT_CODE(errc::EvapotranspirationLayers, f.Make(Section{}));
        EXPECT_TRUE(Logged(f.captured, "method: 2, number of layers: 2"));
    }
    {
        SCOPED_TRACE("hourly Hamon only warns");
        Fixture f;
        Section s;
        s.step = 60;
        auto m = f.Make(s);
        EXPECT_TRUE(Logged(f.captured, "should only be used\nfor daily time steps"));
        EXPECT_TRUE(Logged(f.captured, "timestep: 60 minutes"));
        m->DeleteModule();
    }
    {
        SCOPED_TRACE("first free entry 998");
        Fixture f;
        while (f.domain.Pool().FirstFreeEntry() < 998)
            f.domain.Add("x", "filler", 0);
        EXPECT_CODE(errc::NoFreeGrid, f.Make(Section{}));
        EXPECT_TRUE(Logged(f.captured, "no free ghrid left of 1000!"));
    }
    {
        SCOPED_TRACE("no lake grid");
        Fixture f;
        auto m = f.Make(Section{});
        m->InitLakes("[lake_model]");
        EXPECT_FALSE(m->HasOpenWater());
        EXPECT_TRUE(Logged(f.captured, "no LAKE-grid was found in evapotranspiration"));
        m->DeleteModule();
    }
    {
        SCOPED_TRACE("lake codes without ponding storage");
        Fixture f;
        f.domain.Add("lake", "lake_codes", 1);
        auto m = f.Make(Section{});
        EXPECT_CODE(errc::LakePondMissing, m->InitLakes("[lake_model]"));
        EXPECT_TRUE(Logged(f.captured, "LAKE-grid was found, but no POND-Grid"));
        m->DeleteModule();
    }
}

TEST(Evapotranspiration, StatisticsDoNotDependOnTheNumberOfThreads)
{
    // Wendling on hourly steps over a larger domain with values that vary from cell to cell;
    // the statistics files written with one and with four threads must be the same bytes.
    auto run = [](int threads)
    {
        CapturedLog captured;
        TempDir dir;
        SurfaceDomain domain(captured.Log(), 37, 23, 100.0);
        Grid t = domain.Add("t", "temperature", 0);
        Grid rg = domain.Add("rg", "global_radiation", 0);
        domain.Add("alb", "albedo", 0.2);
        domain.Add("lu", "landuse1", 1);
        domain.Add("vcf", "vegetation_coverage_degree1", 0.6);
        for (const char* id : {"leaf_area_index1", "root_depth1", "SurfaceCanopyResistance1",
                               "SurfaceIntercepResistance1", "RoughnessLength1"})
            domain.Add(id, id, 1);
        for (int r = 1; r <= 37; ++r)
            for (int c = 1; c <= 23; ++c)
            {
                t[r][c] = 10 + 0.37 * r - 0.21 * c;
                rg[r][c] = 100 + 13.7 * ((r * 7 + c * 3) % 11);
            }
        Section s;
        s.method = "3";
        s.step = 60;
        s.statCode = 2001;
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        {
            verdunstungsmodellklasse m(
                &captured.Log(),
                domain.Settings("evapotranspiration", WriteControl(dir, s), dir.Path() + "/"));
            for (int hour = 6; hour <= 18; ++hour)
                m.CalcPotentialEvapotranspiration(Day(21, 6, hour));
            m.DeleteModule();
        }
        omp_set_num_threads(before);
        return ReadFile(dir.File("etp.stat")) + ReadFile(dir.File("rgex.stat")) +
               ReadFile(dir.File("cloud.stat")) + ReadFile(dir.File("evap.stat"));
    };
    const std::string one = run(1);
    EXPECT_EQ(one, run(4));
}

TEST(Evapotranspiration, ResponseUnitCopiesAndAnUnknownUnit)
{
    // Spin-up with response units: only the master cell (1, 1) of unit 1 is computed; every
    // other cell of the unit takes its values before the statistics. A unit number outside the
    // list ends the step with a FATAL entry naming the cell.
    Fixture f;
    Grid units = f.domain.Add("hru", "HydrologicResponseUnits", 1);
    Grid master = f.domain.Add("mhru", "MasterHydrologicResponseUnits", -9999);
    master[1][1] = 1;
    f.temperature[1][1] = 25;
    std::vector<HruRecord> list(2);
    list[1].row = 1;
    list[1].column = 1;
    SubmodelSettings s = f.Settings(Section{});
    s.spinUp = 1;
    s.hruList = &list;
    verdunstungsmodellklasse m(&f.captured.Log(), s);
    m.CalcPotentialEvapotranspiration(Day(10, 6));
    const Grid pot = f.Get("pot_transpiration0");
    EXPECT_GT(pot[1][1], 0.0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
        {
            EXPECT_EQ(pot[r][c], pot[1][1]) << r << ", " << c;
            EXPECT_EQ(f.Get("potential_evaporation")[r][c], 0.4 * pot[1][1]);
        }
    units[2][3] = 7;
    EXPECT_CODE(errc::EvapotranspirationHruRecord, m.CalcPotentialEvapotranspiration(Day(11, 6)));
    EXPECT_TRUE(Logged(f.captured, "cell (row 2, column 3) is not in the unit list"));
    m.DeleteModule();
}

namespace
{
// FAO-56's reference grass on one layer (r_s 70 s/m day and night, r_a 208 / u2 through z0) on
// the fixture, with the Penman-Monteith inputs as grids.
struct PenmanFixture : Fixture
{
    Grid rh = domain.Add("rh", "air_humidity", 0.5);
    Grid wind = domain.Add("u", "wind_speed", 2);
    Grid rn = domain.Add("rn", "net_radiation", 0);
    Grid rss = domain.Add("rss", "SurfaceEvaporationResistance", 100);
    // "air_pressure" (without it each cell's pressure follows from its elevation).
    Grid pressure = nullptr;

    explicit PenmanFixture(bool airPressure = true)
    {
        if (airPressure)
            pressure = domain.Add("p", "air_pressure", 1013);
        Set("leaf_area_index1", 35.714);
        Set("vegetation_coverage_degree1", 1);
        Set("SurfaceCanopyResistance1", 70);
        Set("SurfaceIntercepResistance1", 70);
    }
    void Set(const std::string& id, double v)
    {
        Grid g = Get(id);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                g[r][c] = v;
    }
    // Temperature, relative humidity, wind, air pressure and Rn - G (MJ/m2 per step).
    void Weather(double T, double humidity, double u, double p, double rnMJ)
    {
        Set("temperature", T);
        Set("air_humidity", humidity);
        Set("wind_speed", u);
        if (pressure)
            Set("air_pressure", p);
        Set("net_radiation", rnMJ * 1e6 / 3600);
        Set("RoughnessLength1", 20.0 * std::exp(-std::sqrt(208.0 / u * (1 + 0.54 * u) / 4.72)));
    }
};
} // namespace

TEST(Evapotranspiration, PenmanMonteithWholeHourlySteps)
{
    // FAO-56 Example 19 (N'Diaye, 16 13' N, 16 15' W, clock of meridian 0, 1 October) as whole
    // hourly steps: the 14-15 h step is all day (only the day part runs), the 02-03 h step all
    // night (only the night part, r_s = 1 / (4e-4 LAI VCF) = 70 s/m).
    PenmanFixture f;
    f.latitude = 16.0 + 13.0 / 60;
    Section s;
    s.method = "1";
    s.step = 60;
    SubmodelSettings st = f.Settings(s);
    st.longitude = -(16.0 + 15.0 / 60);
    st.referenceMeridian = 0;
    verdunstungsmodellklasse m(&f.captured.Log(), st);
    f.Weather(38, 0.52, 3.3, 1012, 1.749 - 0.175);
    m.CalcPotentialEvapotranspiration(Day(1, 10, 15));
    const Grid pot1 = f.Get("pot_transpiration1");
    EXPECT_NEAR(pot1[2][2], 0.63, 0.03 * 0.63);
    EXPECT_NEAR(pot1[2][2], 0.638, 0.001);
    // The cell total holds the layer and the soil evaporation under it.
    EXPECT_DOUBLE_EQ(f.Get("pot_transpiration0")[2][2],
                     pot1[2][2] + f.Get("potential_evaporation")[2][2]);
    f.Weather(28, 0.90, 1.9, 1012, -0.100 + 0.050);
    m.CalcPotentialEvapotranspiration(Day(1, 10, 3));
    EXPECT_NEAR(pot1[2][2], 0.0045, 0.001);
    m.DeleteModule();
}

// Without "air_pressure" each cell's pressure follows from its own elevation and temperature,
// though the model keeps the pressures a row asked last: the cells of row 2 give the same
// evapotranspiration whatever the elevation of the cells before them, by day (radiation and
// layer ask the pressure at one temperature) and at night.
TEST(Evapotranspiration, PenmanPressureOfEachCellsOwnElevation)
{
    std::vector<double> results[2];
    for (int variant = 0; variant < 2; ++variant)
    {
        PenmanFixture f(false);
        Section s;
        s.method = "1";
        s.step = 60;
        f.domain.Add("ssd", "sunshine_duration", 0.5);
        Grid dem = f.Get("[elevation_model]");
        for (int c = 1; c <= 3; ++c)
            dem[2][c] = 500 + 700 * c;
        if (variant == 1)
            dem[2][1] = dem[2][2] = dem[2][3]; // the last cell's elevation before it
        verdunstungsmodellklasse m(&f.captured.Log(), f.Settings(s));
        for (int hour : {13, 3})
        {
            f.Weather(hour == 13 ? 25 : 12, 0.6, 2, 1000, hour == 13 ? 1.5 : -0.05);
            m.CalcPotentialEvapotranspiration(Day(21, 6, hour));
            results[variant].push_back(f.Get("pot_transpiration0")[2][3]);
            results[variant].push_back(f.Get("potential_evaporation")[2][3]);
        }
        m.DeleteModule();
    }
    ASSERT_EQ(results[0].size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
    {
        SCOPED_TRACE(k);
        EXPECT_GT(results[0][k], 0);
        EXPECT_EQ(results[0][k], results[1][k]);
    }
}

TEST(Evapotranspiration, QuarterHoursOfAJuneDayFollowTheSun)
{
    // 21 June 2001 at 47 N, 8 E (clock of 15 E) in 96 steps of 15 minutes, relative sunshine
    // 0.6 and no radiation input: each step's global radiation comes from the clear-sky
    // radiation of its daylight part (its day share and sun positions). The reference
    // (etp_june_day_reference.py) takes the sun from PyEphem, Wendling as a daily formula shared
    // out over the steps, and Penman-Monteith from FAO-56's equations over the reference grass.
    // Tolerances: the model's sun (declination and equation of time of the day) lies within
    // about 1 degree of the ephemeris: 1 Wh/m2 per quarter-hour (0.2 found; noon 136 Wh/m2).
    // Evapotranspiration per step within 3%: Wendling 2.5% found at 19:45, where the little
    // radiation left differs most; Penman-Monteith 1.7% at night from FAO-56's constants
    // (Delta, gamma, lambda, rho_a c_p). The day: radiation within 0.5% (0.09% found),
    // evapotranspiration within 1% (Wendling 0.09%, Penman-Monteith 0.34% found).
    for (const char* method : {"3", "1"})
    {
        SCOPED_TRACE(std::string("method ") + method);
        // FAO-56's reference grass (as PenmanFixture, without a net radiation input): 20 degC,
        // relative humidity 0.5, 2 m/s, 1013 hPa, albedo 0.2.
        Fixture f;
        auto set = [&](const std::string& id, double v)
        {
            Grid g = f.Get(id);
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c)
                    g[r][c] = v;
        };
        f.domain.Add("rh", "air_humidity", 0.5);
        f.domain.Add("u", "wind_speed", 2);
        f.domain.Add("p", "air_pressure", 1013);
        f.domain.Add("rss", "SurfaceEvaporationResistance", 100);
        f.domain.Add("ssd", "sunshine_duration", 0.6);
        set("leaf_area_index1", 35.714);
        set("vegetation_coverage_degree1", 1);
        set("SurfaceCanopyResistance1", 70);
        set("SurfaceIntercepResistance1", 70);
        set("RoughnessLength1", 20.0 * std::exp(-std::sqrt(104.0 * 2.08 / 4.72)));
        Section s;
        s.method = method;
        s.step = 15;
        auto m = f.Make(s);
        // The night before the first sunrise takes the relative sunshine of the day.
        set("SSDTemp", 0.6);
        const Grid G = f.Get("AspectCorrectedGlobalRadiation");
        const Grid pot = f.Get("pot_transpiration1");
        double sumG = 0, sumP = 0, refG = 0, refP = 0;
        for (const JuneDayStep& k : kJuneDay)
        {
            SCOPED_TRACE(std::to_string(k.hour) + ":" + std::to_string(k.minute));
            m->CalcPotentialEvapotranspiration(ModelDate{k.minute, k.hour, 21, 6, 2001});
            const double reference = method[0] == '3' ? k.wendling : k.penman;
            EXPECT_NEAR(G[2][2], k.G, 1.0);
            EXPECT_NEAR(pot[2][2], reference, 0.03 * reference + 0.0002);
            sumG += G[2][2];
            sumP += pot[2][2];
            refG += k.G;
            refP += reference;
        }
        EXPECT_NEAR(sumG, refG, 0.005 * refG);
        EXPECT_NEAR(sumP, refP, 0.01 * refP);
        m->DeleteModule();
    }
}

TEST(Evapotranspiration, PenmanDailyStepSplitsTheTemperature)
{
    // A daily step with relative sunshine 0.5 (x = 0.25 + 0.5 0.5 + 0.25 0.25 = 0.5625) at 0 m,
    // amplitude 3 K: A = 1.6875 K; the day temperature rises by (0.8 + c) A and the night
    // temperature falls by (0.2 - c) A, c = 0.1 cos(2 pi 172 / 365) on 21 June.
    PenmanFixture f;
    Grid night = f.domain.Add("tn", "temperature_night", 20);
    f.domain.Add("ssd", "sunshine_duration", 0.5);
    Section s;
    s.method = "1";
    auto m = f.Make(s);
    m->CalcPotentialEvapotranspiration(Day(21, 6));
    const double A = 0.5625 * 3;
    const double c = 0.1 * std::cos(172.0 / 365 * 2 * 3.14159265359);
    EXPECT_NEAR(f.temperature[2][2], 20 + (0.8 + c) * A, 1e-12);
    EXPECT_NEAR(night[2][2], 20 - (0.2 - c) * A, 1e-12);
    EXPECT_GT(f.Get("pot_transpiration1")[2][2], 0.0);
    m->DeleteModule();
}

TEST(Evapotranspiration, ThreeLayersNameTheirGrids)
{
    PenmanFixture f;
    f.multilayer.resize(2);
    f.multilayer[0].Code = 1;
    f.multilayer[1].LayerCount = 3;
    f.domain.Add("lu", "landuse", 1);
    for (int l = 2; l <= 3; ++l)
        for (const char* base :
             {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
              "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
            f.domain.Add("x", base + std::to_string(l), 1);
    Section s;
    s.method = "1";
    s.step = 60;
    auto m = f.Make(s);
    EXPECT_EQ(m->LayerCount(), 3);
    for (int l = 1; l <= 3; ++l)
        EXPECT_EQ(m->OutputName(l), "etp_Layer_" + std::to_string(l) + ".asc");
    EXPECT_NE(f.Get("potential_InterceptionEvap3"), nullptr);
    f.Weather(15, 0.6, 2, 1000, 1.0);
    m->CalcPotentialEvapotranspiration(Day(21, 6, 13));
    // The cell total is the sum of the layers and the soil evaporation.
    double sum = f.Get("potential_evaporation")[1][1];
    for (int l = 1; l <= 3; ++l)
        sum += f.Get("pot_transpiration" + std::to_string(l))[1][1];
    EXPECT_NEAR(f.Get("pot_transpiration0")[1][1], sum, 1e-12);
    m->DeleteModule();
}

namespace
{
// A Hamon fixture with a snow storage of the snow model and the demand set by hand after the
// potential step: potential transpiration PT of layer 1 and potential soil evaporation E.
struct SnowFixture : Fixture
{
    Grid snow = domain.Add("snow", "SolidSnowStorage", 0);
    std::unique_ptr<verdunstungsmodellklasse> m;

    void Start(int snowMethod, double S, double PT, double E)
    {
        if (!m)
            m = Make(Section{});
        m->SetSolidSnowStorage(snow);
        m->SetSnowMethod(snowMethod);
        m->CalcPotentialEvapotranspiration(Day(10, 3));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                snow[r][c] = S;
                Get("pot_transpiration1")[r][c] = PT;
                Get("potential_evaporation")[r][c] = E;
            }
        m->CalcSnowEvaporation(Day(10, 3));
    }
    double At(const std::string& id) { return Get(id)[2][2]; }
};
} // namespace

TEST(Evapotranspiration, SnowEvaporationCases)
{
    struct Case
    {
        const char* name;
        int method;
        double S, PT, E;
        double V, PTafter, Eafter, Safter;
    };
    const std::vector<Case> cases = {
        {"method 6: snow cover stops the demand", 6, 3, 2, 2, 0, 0, 0, 3},
        {"method 1: demand taken from the snow", 1, 3, 2, 2, 3, 0, 1, 0},
        {"method 1: more snow than demand", 1, 5, 2, 2, 4, 0, 0, 1},
        {"method 1: no snow", 1, 0, 2, 2, 0, 2, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SnowFixture f;
        f.Start(c.method, c.S, c.PT, c.E);
        EXPECT_DOUBLE_EQ(f.At("snow_evaporation"), c.V);
        EXPECT_DOUBLE_EQ(f.At("pot_transpiration1"), c.PTafter);
        EXPECT_DOUBLE_EQ(f.At("potential_evaporation"), c.Eafter);
        EXPECT_DOUBLE_EQ(f.snow[2][2], c.Safter);
        f.m->DeleteModule();
    }
}

TEST(Evapotranspiration, SnowEvaporationOnGlaciers)
{
    {
        SCOPED_TRACE("fully glacierized: the glacier storage gives, the demand grids keep");
        SnowFixture f;
        f.domain.Add("g", "GlacierizedCells", 1);
        Grid Vg = f.domain.Add("vg", "SnowEvaporation_onGlacier", 0);
        f.domain.Add("tg", "TotalSnowStorage_onGlacier", 0);
        Grid Sg = f.domain.Add("sg", "SolidSnowStorage_onGlacier", 1);
        f.Start(1, 3, 2, 0);
        EXPECT_DOUBLE_EQ(Vg[2][2], 1.0);
        EXPECT_DOUBLE_EQ(Sg[2][2], 0.0);
        EXPECT_DOUBLE_EQ(f.At("pot_transpiration1"), 2.0);
        EXPECT_DOUBLE_EQ(f.snow[2][2], 3.0); // the unglaciated part is skipped
        f.m->DeleteModule();
    }
    {
        SCOPED_TRACE("glacier evaporation grids without the solid glacier storage: 33");
        SnowFixture f;
        f.domain.Add("vg", "SnowEvaporation_onGlacier", 0);
        f.domain.Add("tg", "TotalSnowStorage_onGlacier", 0);
        EXPECT_CODE(errc::RequiredGridMissing, f.Start(1, 3, 2, 0));
        f.m->DeleteModule();
    }
}

namespace
{
// The grids the snow evaporation reads and writes, over a domain of one land use with
// temperature 10 degC and no snow or glacier yet.
struct SnowEvaporationGrids
{
    Grid S, g, Vg, Sg;
};

SnowEvaporationGrids AddSnowEvaporationGrids(SurfaceDomain& d)
{
    d.Add("t", "temperature", 10);
    d.Add("lu", "landuse1", 1);
    d.Add("vcf", "vegetation_coverage_degree1", 0.5);
    for (const char* id : {"leaf_area_index1", "root_depth1", "SurfaceCanopyResistance1",
                           "SurfaceIntercepResistance1", "RoughnessLength1"})
        d.Add(id, id, 1);
    SnowEvaporationGrids grids;
    grids.S = d.Add("s", "SolidSnowStorage", 0);
    grids.g = d.Add("g", "GlacierizedCells", 0);
    grids.Vg = d.Add("vg", "SnowEvaporation_onGlacier", 0);
    d.Add("tg", "TotalSnowStorage_onGlacier", 0);
    grids.Sg = d.Add("sg", "SolidSnowStorage_onGlacier", 0);
    return grids;
}
} // namespace

TEST(Evapotranspiration, SnowEvaporationKeepsTheWater)
{
    // Random storages and demands over a 9 x 9 domain with a glacier share: per cell the snow
    // storage loses exactly the snow evaporation, the glacier storage the glacier evaporation,
    // and the demand (layer transpiration and soil evaporation) exactly the snow evaporation.
    CapturedLog captured;
    TempDir dir;
    SurfaceDomain d(captured.Log(), 9, 9, 100.0);
    const SnowEvaporationGrids grids = AddSnowEvaporationGrids(d);
    Grid S = grids.S, g = grids.g, Vg = grids.Vg, Sg = grids.Sg;
    verdunstungsmodellklasse m(&captured.Log(),
                               d.Settings("evapotranspiration", WriteControl(dir, Section{})));
    m.SetSolidSnowStorage(S);
    m.SetSnowMethod(1);
    m.CalcPotentialEvapotranspiration(Day(10, 3));
    Grid PT = d.Grid_("pot_transpiration1");
    Grid E = d.Grid_("potential_evaporation");
    std::srand(29);
    auto random = [](double top) { return top * std::rand() / RAND_MAX; };
    std::vector<double> before(9 * 10 * 4);
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 9; ++c)
        {
            S[r][c] = random(3);
            Sg[r][c] = random(3);
            g[r][c] = (r + c) % 3 == 0 ? 0.0 : random(1);
            PT[r][c] = random(2);
            E[r][c] = random(2);
            double* b = &before[static_cast<std::size_t>((r * 9 + c) * 4) - 40];
            b[0] = S[r][c];
            b[1] = Sg[r][c];
            b[2] = PT[r][c] + E[r][c];
        }
    m.CalcSnowEvaporation(Day(10, 3));
    const Grid V = d.Grid_("snow_evaporation");
    for (int r = 1; r <= 9; ++r)
        for (int c = 1; c <= 9; ++c)
        {
            SCOPED_TRACE(std::to_string(r) + ", " + std::to_string(c));
            const double* b = &before[static_cast<std::size_t>((r * 9 + c) * 4) - 40];
            EXPECT_NEAR(b[0] - S[r][c], V[r][c], 1e-12);
            EXPECT_NEAR(b[1] - Sg[r][c], Vg[r][c], 1e-12);
            EXPECT_NEAR(b[2] - (PT[r][c] + E[r][c]), V[r][c], 1e-12);
            EXPECT_GE(S[r][c], 0.0);
            EXPECT_GE(PT[r][c], 0.0);
        }
    m.DeleteModule();
}

TEST(Evapotranspiration, SnowEvaporationInOneLoopGivesTheBitsOfTwoLoops)
{
    // The cells and the statistic's row sums of the snow evaporation run in one loop over the
    // rows; with response units (spin-up) they take two, since a unit's cells copy their master
    // first. With every cell its own master nothing is copied, so both forms must give the same
    // grids to the bit and the same statistics file, at 1 and 8 threads; and so must the rows
    // run in another sub-model's loop (the snow model's), here from the last row to the first.
    struct Result
    {
        std::vector<double> cells;
        std::string statistic, glacier;
    };
    auto run = [](int threads, bool units, bool outside = false)
    {
        CapturedLog captured;
        TempDir dir;
        SurfaceDomain d(captured.Log(), 37, 23, 100.0);
        const SnowEvaporationGrids grids = AddSnowEvaporationGrids(d);
        Grid S = grids.S, g = grids.g, Sg = grids.Sg;
        d.Add("hru", "HydrologicResponseUnits", 1);
        d.Add("mhru", "MasterHydrologicResponseUnits", 1);
        std::vector<HruRecord> list(2);
        list[1].row = 1;
        list[1].column = 1;
        Section s;
        s.statCode = 2001;
        SubmodelSettings settings =
            d.Settings("evapotranspiration", WriteControl(dir, s), dir.Path() + "/");
        if (units)
        {
            settings.spinUp = 1;
            settings.hruList = &list;
        }
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        Result result;
        {
            verdunstungsmodellklasse m(&captured.Log(), settings);
            m.SetSolidSnowStorage(S);
            m.SetSnowMethod(1);
            m.CalcPotentialEvapotranspiration(Day(10, 3));
            Grid PT = d.Grid_("pot_transpiration1");
            Grid E = d.Grid_("potential_evaporation");
            for (int r = 1; r <= 37; ++r)
                for (int c = 1; c <= 23; ++c)
                {
                    S[r][c] = 0.013 * ((r * 7 + c * 3) % 29);
                    Sg[r][c] = 0.011 * ((r * 5 + c) % 31);
                    g[r][c] = (r + c) % 3 == 0 ? 0.0 : 0.037 * ((r + 2 * c) % 23);
                    PT[r][c] = 0.017 * ((r * 3 + c * 11) % 19);
                    E[r][c] = 0.019 * ((r + c * 13) % 17);
                }
            if (outside)
            {
                EXPECT_TRUE(m.SnowEvaporationInRows());
                m.StartSnowEvaporation(Day(10, 3));
                for (int r = 37; r >= 1; --r)
                    m.SnowEvaporationRow(r);
                m.EndSnowEvaporation(Day(10, 3));
            }
            else
                m.CalcSnowEvaporation(Day(10, 3));
            for (const char* id : {"snow_evaporation", "SnowEvaporation_onGlacier",
                                   "pot_transpiration1", "potential_evaporation"})
                for (int r = 1; r <= 37; ++r)
                    for (int c = 1; c <= 23; ++c)
                        result.cells.push_back(d.Grid_(id)[r][c]);
            for (int r = 1; r <= 37; ++r)
                for (int c = 1; c <= 23; ++c)
                    result.cells.push_back(S[r][c]);
            m.DeleteModule();
        }
        omp_set_num_threads(before);
        result.statistic = ReadFile(dir.File("snowev.stat"));
        result.glacier = ReadFile(dir.File("snowev_glacier.stat"));
        return result;
    };
    const Result two = run(1, true);
    ASSERT_FALSE(two.cells.empty());
    // The statistics: the ordinary cover's evaporation over the unglacierized part of every cell
    // (the glacier share as the runs set it) and, beside it, the glacier snow's over the glacier
    // part, each a mean over the cells (five decimals).
    if (transport::Rank() == 0)
    {
        double cover = 0, glacier = 0;
        for (int r = 1; r <= 37; ++r)
            for (int c = 1; c <= 23; ++c)
            {
                const double g = (r + c) % 3 == 0 ? 0.0 : 0.037 * ((r + 2 * c) % 23);
                const std::size_t i = static_cast<std::size_t>((r - 1) * 23 + c - 1);
                cover += (1 - g) * two.cells[i];
                glacier += g * two.cells[37 * 23 + i];
            }
        const auto last = [](const std::string& t)
        {
            EXPECT_GT(t.size(), 2u);
            return t.size() > 2 ? std::stod(t.substr(t.rfind('\t', t.size() - 2) + 1)) : -1.0;
        };
        EXPECT_NEAR(last(two.statistic), cover / (37 * 23), 6e-6);
        EXPECT_GT(glacier / (37 * 23), 0.01);
        EXPECT_NEAR(last(two.glacier), glacier / (37 * 23), 6e-6);
    }
    EXPECT_NE(std::count_if(two.cells.begin(), two.cells.begin() + 37 * 23,
                            [](double v) { return v > 0; }),
              0);
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        const Result one = run(threads, false);
        ASSERT_EQ(one.cells.size(), two.cells.size());
        for (std::size_t i = 0; i < one.cells.size(); ++i)
            ASSERT_EQ(one.cells[i], two.cells[i]) << i;
        if (transport::Rank() == 0)
        {
            EXPECT_FALSE(one.statistic.empty());
        }
        EXPECT_EQ(one.statistic, two.statistic);
        EXPECT_EQ(one.glacier, two.glacier);
    }
    const Result outside = run(1, false, true);
    ASSERT_EQ(outside.cells.size(), two.cells.size());
    for (std::size_t i = 0; i < outside.cells.size(); ++i)
        ASSERT_EQ(outside.cells[i], two.cells[i]) << i;
    EXPECT_EQ(outside.statistic, two.statistic);
    EXPECT_EQ(outside.glacier, two.glacier);
}

TEST(Evapotranspiration, PotentialAndSnowEvaporationRowsInOneLoopGiveTheBitsOfTheirOwnLoops)
{
    // The driver runs the potential step's rows and the snow evaporation's in one loop over the
    // rows when every output of the potential grids is taken row by row (the snow evaporation
    // then changes a row's demand after its companions were taken). Each keeps its own partial
    // sums: the grids and both statistics files are those of their own loops, at 1 and 8
    // threads.
    struct Result
    {
        std::vector<double> cells;
        std::string potential, snow;
    };
    auto run = [](int threads, bool together)
    {
        CapturedLog captured;
        TempDir dir;
        SurfaceDomain d(captured.Log(), 37, 23, 100.0);
        const SnowEvaporationGrids grids = AddSnowEvaporationGrids(d);
        Grid T = d.Grid_("temperature");
        for (int r = 1; r <= 37; ++r)
            for (int c = 1; c <= 23; ++c)
            {
                T[r][c] = 2 + 0.37 * ((r * 7 + c * 3) % 29);
                grids.S[r][c] = 0.13 * ((r * 5 + c) % 31);
                grids.g[r][c] = (r + c) % 3 == 0 ? 0.0 : 0.037 * ((r + 2 * c) % 23);
                grids.Sg[r][c] = 0.011 * ((r + c * 13) % 17);
            }
        Section s;
        s.statCode = 2001;
        s.etpWrite = "30"; // monthly sums: taken row by row
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        Result result;
        {
            std::vector<LanduseEntry> table = HamonTable(captured, dir, 1.0);
            SubmodelSettings settings =
                d.Settings("evapotranspiration", WriteControl(dir, s), dir.Path() + "/");
            settings.latitude = 47;
            settings.landuseTable = table.data();
            verdunstungsmodellklasse m(&captured.Log(), settings);
            m.SetSolidSnowStorage(grids.S);
            m.SetSnowMethod(1);
            for (int day = 10; day <= 11; ++day)
            {
                if (!together)
                {
                    m.CalcPotentialEvapotranspiration(Day(day, 3));
                    m.CalcSnowEvaporation(Day(day, 3));
                    continue;
                }
                EXPECT_TRUE(m.StartPotential(Day(day, 3)));
                EXPECT_TRUE(m.PotentialGridsFinalInRows());
                EXPECT_TRUE(m.SnowEvaporationInRows());
                m.StartSnowEvaporation(Day(day, 3));
                ForEachRow(1, 37,
                           [&](int r)
                           {
                               m.PotentialRow(r);
                               m.SnowEvaporationRow(r);
                           });
                m.EndPotential(Day(day, 3));
                m.EndSnowEvaporation(Day(day, 3));
            }
            for (const char* id : {"snow_evaporation", "SnowEvaporation_onGlacier",
                                   "pot_transpiration1", "potential_evaporation"})
                for (int r = 1; r <= 37; ++r)
                    for (int c = 1; c <= 23; ++c)
                        result.cells.push_back(d.Grid_(id)[r][c]);
            m.DeleteModule();
        }
        omp_set_num_threads(before);
        result.potential = ReadFile(dir.File("etp.stat"));
        result.snow = ReadFile(dir.File("snowev.stat"));
        return result;
    };
    const Result own = run(1, false);
    ASSERT_FALSE(own.cells.empty());
    EXPECT_NE(std::count_if(own.cells.begin(), own.cells.begin() + 37 * 23,
                            [](double v) { return v > 0; }),
              0);
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        const Result one = run(threads, true);
        ASSERT_EQ(one.cells.size(), own.cells.size());
        for (std::size_t i = 0; i < one.cells.size(); ++i)
            ASSERT_EQ(one.cells[i], own.cells[i]) << i;
        if (transport::Rank() == 0)
        {
            EXPECT_NE(own.potential, own.snow);
            EXPECT_FALSE(own.potential.empty());
        }
        EXPECT_EQ(one.potential, own.potential);
        EXPECT_EQ(one.snow, own.snow);
    }
}

TEST(Evapotranspiration, PotentialGridsFinalInRowsOnlyWhenNoOutputWritesTheGrid)
{
    // A later row may change the demand only when what the step writes of the potential grids
    // is taken row by row: sums, means and extremes are; the grid itself is not.
    struct Case
    {
        const char* write;
        bool final;
    };
    const Case cases[] = {{"0", true}, {"30", true}, {"70", true}, {"1", false}, {"31", false}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.write);
        CapturedLog captured;
        TempDir dir;
        SurfaceDomain d(captured.Log(), 5, 4, 100.0);
        AddSnowEvaporationGrids(d);
        Section s;
        s.etpWrite = k.write;
        verdunstungsmodellklasse m(
            &captured.Log(),
            d.Settings("evapotranspiration", WriteControl(dir, s), dir.Path() + "/"));
        ASSERT_TRUE(m.StartPotential(Day(10, 3)));
        EXPECT_EQ(m.PotentialGridsFinalInRows(), k.final);
        ForEachRow(1, 5, [&](int r) { m.PotentialRow(r); });
        m.EndPotential(Day(10, 3));
        m.DeleteModule();
    }
}

TEST(Evapotranspiration, StepEndTotalsAndGlacierWeights)
{
    {
        SCOPED_TRACE("without interception: the snow evaporation is added");
        SnowFixture f;
        f.Start(1, 0.3, 2, 0);
        f.m->StepStart(Day(10, 3));
        Grid R0 = f.Get("real_transpiration0");
        R0[2][2] = 0.5;
        f.m->StepEnd(Day(10, 3));
        EXPECT_DOUBLE_EQ(R0[2][2], 0.8);
        f.m->DeleteModule();
    }
    {
        SCOPED_TRACE("with interception: V + interception + soil + transpiration");
        SnowFixture f;
        Grid I0 = f.domain.Add("i0", "interception_evaporation0", 0.2);
        f.Start(1, 0.3, 2, 0);
        f.m->StepStart(Day(10, 3));
        f.Get("real_transpiration1")[2][2] = 0.4;
        f.Get("real_evaporation")[2][2] = 0.1;
        f.Get("real_transpiration0")[2][2] = 7; // replaced
        f.m->StepEnd(Day(10, 3));
        EXPECT_NEAR(f.At("real_transpiration0"), 0.3 + 0.2 + 0.1 + 0.4, 1e-12);
        EXPECT_EQ(I0[2][2], 0.2);
        f.m->DeleteModule();
    }
    {
        SCOPED_TRACE("g 0.25: the layer statistics weigh the value 0.75 and 0 with 0.25");
        Fixture f;
        f.domain.Add("g", "GlacierizedCells", 0.25);
        Section s;
        s.statCode = 2001;
        auto m = f.Make(s, f.dir.Path() + "/");
        m->CalcPotentialEvapotranspiration(Day(10, 3));
        m->StepStart(Day(10, 3));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                f.Get("real_transpiration1")[r][c] = 2.0;
        m->StepEnd(Day(10, 3));
        m->DeleteModule();
        if (transport::Rank() == 0)
        {
            const std::string text = ReadFile(f.dir.File("etr_Layer_1.stat"));
            EXPECT_NE(text.find("\t1.50000\t1.50000"), std::string::npos) << text;
        }
    }
    {
        // The glaciers' yearly evaluation changes the shares at the snow model's step end,
        // between this model's step start and step end: the step's evaporation stood beside the
        // shares of the step start, 0 here, and counts over the whole cell.
        SCOPED_TRACE("g 0 -> 0.25 within the step: the statistics weigh with the step's g 0");
        Fixture f;
        Grid g = f.domain.Add("g", "GlacierizedCells", 0);
        Section s;
        s.statCode = 2001;
        auto m = f.Make(s, f.dir.Path() + "/");
        m->CalcPotentialEvapotranspiration(Day(10, 3));
        m->StepStart(Day(10, 3));
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                f.Get("real_transpiration1")[r][c] = 2.0;
                g[r][c] = 0.25;
            }
        m->StepEnd(Day(10, 3));
        m->DeleteModule();
        if (transport::Rank() == 0)
        {
            const std::string text = ReadFile(f.dir.File("etr_Layer_1.stat"));
            EXPECT_NE(text.find("\t2.00000\t2.00000"), std::string::npos) << text;
        }
    }
}

TEST(Evapotranspiration, SnowEvaporationStatisticOfTheEnergyBalanceMethods)
{
    // Under the energy-balance methods the snow model writes "snow_evaporation" in its step,
    // after the evapotranspiration let the snow take no demand: the statistic of the step holds
    // the snow model's sublimation and deposition (here a deposition of 0.25 mm on every cell),
    // not the 0 the grid held before the snow model.
    // The step up to the snow model's: statistics on, 2 mm of snow, the snow method given.
    const auto start = [](Fixture& f, int method, const std::string& out)
    {
        Grid snow = f.domain.Add("snow", "SolidSnowStorage", 2);
        Section s;
        s.statCode = 2001;
        auto m = f.Make(s, out);
        m->SetSolidSnowStorage(snow);
        m->SetSnowMethod(method);
        m->CalcPotentialEvapotranspiration(Day(10, 3));
        m->CalcSnowEvaporation(Day(10, 3));
        m->StepStart(Day(10, 3));
        return m;
    };
    for (int method : {5, 6, 7, 11})
    {
        SCOPED_TRACE(method);
        Fixture f;
        auto m = start(f, method, f.dir.Path() + "/");
        Grid V = f.Get("snow_evaporation");
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                V[r][c] = -0.25; // the snow model's step
        m->StepEnd(Day(10, 3));
        EXPECT_DOUBLE_EQ(f.Get("real_transpiration0")[2][2], -0.25);
        m->DeleteModule();
        if (transport::Rank() == 0)
        {
            const std::string text = ReadFile(f.dir.File("snowev.stat"));
            EXPECT_NE(text.find("\t-0.25000\t-0.25000"), std::string::npos) << text;
            EXPECT_EQ(text.find("\t0.00000"), std::string::npos) << text;
        }
    }
    {
        SCOPED_TRACE("glacier share 0.25: the cover's over 0.75, the glacier snow's beside it");
        Fixture f;
        // The output folder relative to the working directory, as a control file gives it.
        WorkingDirectory cwd(f.dir.Path());
        std::filesystem::create_directory("out");
        f.domain.Add("g", "GlacierizedCells", 0.25);
        Grid Vg = f.domain.Add("vg", "SnowEvaporation_onGlacier", 0);
        f.domain.Add("tg", "TotalSnowStorage_onGlacier", 0);
        f.domain.Add("sg", "SolidSnowStorage_onGlacier", 0);
        auto m = start(f, 6, "out/");
        Grid V = f.Get("snow_evaporation");
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
            {
                V[r][c] = -0.25;
                Vg[r][c] = 0.5;
            }
        m->StepEnd(Day(10, 3));
        m->DeleteModule();
        if (transport::Rank() == 0)
        {
            const std::string cover = ReadFile(f.dir.File("out/snowev.stat"));
            EXPECT_NE(cover.find("\t-0.18750\t-0.18750"), std::string::npos) << cover;
            const std::string glacier = ReadFile(f.dir.File("out/snowev_glacier.stat"));
            EXPECT_NE(glacier.find("\t0.12500\t0.12500"), std::string::npos) << glacier;
            // The total real evapotranspiration books both: 0.75 x -0.25 + 0.25 x 0.5.
            const std::string total = ReadFile(f.dir.File("out/etr.stat"));
            EXPECT_NE(total.find("\t-0.06250\t-0.06250"), std::string::npos) << total;
        }
    }
}

namespace
{
// Records the leaf-area sum each layer of cell (2, 2) is computed with.
class RecordingEvapotranspiration : public verdunstungsmodellklasse
{
  public:
    using verdunstungsmodellklasse::verdunstungsmodellklasse;
    double CalcEvaporationLayer(int layer, int row, int column, int part, double& soil, double T,
                                double f, double& interception, double& ra1, double& streamNight,
                                double& streamDay, double s, double Rs, double laiSum) override
    {
        if (row == 2 && column == 2)
            seen[layer] = laiSum;
        return verdunstungsmodellklasse::CalcEvaporationLayer(layer, row, column, part, soil, T, f,
                                                              interception, ra1, streamNight,
                                                              streamDay, s, Rs, laiSum);
    }
    double seen[4] = {-1, -1, -1, -1};
};
} // namespace

TEST(Evapotranspiration, SkippedLayerLeafAreaSum)
{
    // Layers 1 and 3 computed, layer 2 without land use at the cell: layer 3 adds the LAI of
    // the layer directly above it (layer 2); a nodata LAI there adds nothing.
    for (double lai2 : {3.0, -9999.0})
    {
        SCOPED_TRACE(lai2);
        PenmanFixture f;
        f.multilayer.resize(2);
        f.multilayer[0].Code = 1;
        f.multilayer[1].LayerCount = 3;
        f.domain.Add("lu", "landuse", 1);
        for (int l = 2; l <= 3; ++l)
            for (const char* base :
                 {"landuse", "leaf_area_index", "root_depth", "vegetation_coverage_degree",
                  "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"})
                f.domain.Add("x", base + std::to_string(l), 1);
        f.Get("landuse2")[2][2] = -9999;
        f.Get("leaf_area_index2")[2][2] = lai2;
        f.Weather(15, 0.6, 2, 1000, 1.0);
        Section s;
        s.method = "1";
        s.step = 60;
        RecordingEvapotranspiration m(&f.captured.Log(), f.Settings(s));
        m.CalcPotentialEvapotranspiration(Day(21, 6, 13));
        EXPECT_EQ(m.seen[1], 0.0);
        EXPECT_EQ(m.seen[2], -1.0); // not computed
        EXPECT_EQ(m.seen[3], lai2 > 0 ? 3.0 : 0.0);
        EXPECT_EQ(f.Get("pot_transpiration2")[2][2], 0.0);
        m.DeleteModule();
    }
}

TEST(Evapotranspiration, SunshineMemoryContinuesFromTheStateFile)
{
    // Wendling on hourly steps as above, 21 June 13:00 to 23:00 in one run, and the same day
    // written to the state section after 16:00 (in the daylight period: the running sum and
    // the count of daylight steps) and continued by a new model from it: the night's sunshine
    // is the unbroken run's. Daily steps have no daylight periods: the memory adds every day's
    // relative sunshine to its start value (above 1 after a few days, flag 0), and a state
    // written on 7 March continues 1 to 14 March alike. A state file without the section
    // leaves the start value 0.5.
    TempDir dir;
    const std::string path = dir.File("state");
    auto run = [&](const Section& s, double radiation, const std::vector<ModelDate>& dates,
                   const std::string& read, const std::string& write, std::vector<double>& ssd)
    {
        Fixture f;
        f.domain.Add("rg", "global_radiation", radiation);
        auto m = f.Make(s);
        if (!read.empty())
        {
            EXPECT_TRUE(m->ReadStateSection(read)) << f.captured.Console();
        }
        try
        {
            for (const ModelDate& d : dates)
                m->CalcPotentialEvapotranspiration(d);
        }
        catch (int code)
        {
            FAIL() << "code " << code << f.captured.Console();
        }
        if (!write.empty())
        {
            std::FILE* file = std::fopen(write.c_str(), "w");
            ASSERT_NE(file, nullptr);
            std::fputs("[unsatzon_model_v2]\n1 (number of subasins)\n\n", file);
            m->WriteStateSection(file);
            std::fclose(file);
        }
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c)
                ssd.push_back(f.Get("SSDTemp")[r][c]);
        m->DeleteModule();
    };
    struct Split
    {
        const char* name;
        int step;
        double radiation; // Wh/m2 per step
        std::vector<ModelDate> first, second;
    };
    std::vector<Split> splits(2);
    splits[0] = {"hourly steps, split in daylight", 60, 300, {}, {}};
    for (int hour = 13; hour <= 23; ++hour)
        (hour <= 16 ? splits[0].first : splits[0].second).push_back(Day(21, 6, hour));
    splits[1] = {"daily steps, split on 7 March", 1440, 4000, {}, {}};
    for (int day = 1; day <= 14; ++day)
        (day <= 7 ? splits[1].first : splits[1].second).push_back(Day(day, 3));
    for (const Split& c : splits)
    {
        SCOPED_TRACE(c.name);
        Section s;
        s.method = "3";
        s.step = c.step;
        std::vector<ModelDate> all = c.first;
        all.insert(all.end(), c.second.begin(), c.second.end());
        std::vector<double> whole, ignored, continued;
        run(s, c.radiation, all, "", "", whole);
        run(s, c.radiation, c.first, "", path, ignored);
        run(s, c.radiation, c.second, path, "", continued);
        EXPECT_NE(whole[0], 0.5);
        EXPECT_GT(whole[0], c.step >= 720 ? 1.0 : 0.0);
        EXPECT_EQ(continued, whole);
    }

    Section s;
    s.method = "3";
    s.step = 60;
    std::vector<double> ignored;
    run(s, 300, splits[0].first, "", path, ignored);
    Fixture older;
    older.domain.Add("rg", "global_radiation", 300);
    auto d = older.Make(s);
    WriteFile(dir.File("old_state"), "[unsatzon_model_v2]\n1 (number of subasins)\n");
    EXPECT_FALSE(d->ReadStateSection(dir.File("old_state")));
    EXPECT_FALSE(d->ReadStateSection(dir.File("missing")));
    EXPECT_EQ(older.Get("SSDTemp")[1][1], 0.5);
    // A section that cannot be read, or holds a value that is not finite, ends the restart with
    // the file and the line instead of being skipped.
    const std::string section = ReadFile(path);
    const std::size_t values = section.find("\n", section.find("(rows of SSDTemp)")) + 1;
    // The first row's first value (after its row, first and last column).
    std::size_t first = values;
    for (int word = 0; word < 3; ++word)
        first = section.find(' ', first) + 1;
    const std::size_t firstEnd = section.find_first_of(" \n", first);
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"a row cut short", section.substr(0, first), errc::StateContentMismatch,
         "error in storage file content reading a value of SSDTemp of section "
         "[evapotranspiration_model] in line "},
        {"no daylight count",
         section.substr(0, section.find("[evapotranspiration_model]\n") + 27) + "x\n",
         errc::StateContentMismatch, "the daylight flag and count of section"},
        {"a value that is not finite", section.substr(0, first) + "nan" + section.substr(firstEnd),
         errc::StateValueNotFinite,
         "a value of SSDTemp in section [evapotranspiration_model] is not a finite number in "
         "line "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(dir.File("bad_state"), c.text);
        EXPECT_CODE(c.code, d->ReadStateSection(dir.File("bad_state")));
        // The first process writes the console.
        if (transport::Rank() != 0)
            continue;
        EXPECT_NE(older.captured.Console().find(c.message), std::string::npos)
            << older.captured.Console();
        EXPECT_NE(older.captured.Console().find(dir.File("bad_state")), std::string::npos);
    }
    d->DeleteModule();
}
