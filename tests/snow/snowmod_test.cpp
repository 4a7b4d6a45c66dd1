// The snow model object on the 4 x 4 test basin (snow_fixture.h), at 1 to 4 processes: its
// section, its grids and release, worked degree-day days, the water of every cell over a winter,
// the slides and the independence of the results from the number of threads.

#include "config/tracer.h"
#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/snow/snow_fixture.h"

#include <omp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <vector>

namespace
{

class SnowModelTest : public ::testing::Test
{
  protected:
    SnowModelTest() : basin_(&log_.Log()) {}

    void SetUp() override
    {
        if (!basin_.Fits())
            GTEST_SKIP() << "layouts for at most 4 processes";
        temperature_ = basin_.Add("temperature", 0.0);
        precipitation_ = basin_.Add("precipitation", 0.0);
    }

    int Make(const ControlFileBuilder& b, int spinUp = 0,
             const std::vector<HruRecord>* hruList = nullptr)
    {
        if (model_)
            model_->DeleteModule();
        model_.reset();
        file_ = b.WriteTo(dir_.File("control.txt"));
        int error = -1;
        // The switch and the time step are read by the base class, whose failure leaves the
        // constructor as the code itself.
        try
        {
            model_ = std::make_unique<schneemodellklasse>(error, &log_.Log(),
                                                          basin_.Settings(file_, spinUp, hruList));
        }
        catch (int code)
        {
            return code;
        }
        if (error == 0)
            model_->LinkInputGrids(false);
        return error;
    }
    ~SnowModelTest() override
    {
        if (model_)
            model_->DeleteModule();
    }
    bool Console(const std::string& text) const
    {
        const bool found = transport::Rank() != 0 || log_.Console().find(text) != std::string::npos;
        if (!found)
            ADD_FAILURE() << "console:\n" << log_.Console().substr(0, 3000);
        return found;
    }
    // Sets every cell of an input grid.
    void Fill(Grid g, double v)
    {
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                    g[r][c] = v;
    }
    // Sets every valid cell of the process's band of one of the snow model's grids.
    void FillBand(Grid g, double v)
    {
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                    g[r][c] = v;
    }
    // The inputs of the energy-balance methods (and the wind of the combination methods).
    void EnergyInputs()
    {
        basin_.Add("cloudiness", 0.4);
        basin_.Add("wind_speed", 2.0);
        basin_.Add("air_humidity", 0.85);
        basin_.Add("AspectCorrectedGlobalRadiation", 0.0);
    }
    void Step(const ModelDate& d)
    {
        model_->RunStep(d);
        model_->StepEnd(d);
    }
    double At(schneemodellklasse::GridId id, int r, int c) const
    {
        return model_->GridRows(id)[r][c];
    }

    CapturedLog log_;
    TempDir dir_;
    SnowBasin basin_;
    std::string file_;
    std::unique_ptr<schneemodellklasse> model_;
    Grid temperature_ = nullptr;
    Grid precipitation_ = nullptr;
};

using G = schneemodellklasse;

// --- the section ---------------------------------------------------------------------------------

TEST_F(SnowModelTest, MonthlyTables)
{
    ASSERT_EQ(Make(SnowBasin::Section(1, 60, "3.5   DDF")), 0);
    for (int m = 0; m < 14; ++m)
        EXPECT_EQ(model_->MonthlyDDF()[m], 3.5) << m;
    model_->DeleteModule();
    model_.reset();
    ASSERT_EQ(Make(SnowBasin::Section(1, 60, "1 2 3 4 5 6 7 8 9 10 11 12  DDF")), 0);
    EXPECT_EQ(model_->MonthlyDDF()[0], 12);
    EXPECT_EQ(model_->MonthlyDDF()[1], 1);
    EXPECT_EQ(model_->MonthlyDDF()[12], 12);
    EXPECT_EQ(model_->MonthlyDDF()[13], 1);
    EXPECT_EQ(model_->MonthlyMeltC0()[5], 2);
    model_->DeleteModule();
    model_.reset();
    // A line without any number: the table would be undefined.
    EXPECT_EQ(Make(SnowBasin::Section(1, 60, "none")), errc::ControlFileEntry);
    EXPECT_TRUE(Console("monthly table DDF for snow_model"));
}

TEST_F(SnowModelTest, MeltFactorsAtTheirBounds)
{
    // One line of the section replaced: each degree-day and melt factor just inside (0) and
    // just outside (-0.001) its range [0, inf).
    struct Case
    {
        const char* name;
        const char* line;        // the section's line to replace
        const char* replacement; // its new text
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"DDF 0", "3\n", "0\n", 0, ""},
        {"DDF below 0", "3\n", "-0.001\n", errc::ParameterRange,
         "[snow_model]: DDF = -0.001 is outside its range [0, inf) (mm/(d K))"},
        {"DDF of December below 0", "3\n", "1 2 3 4 5 6 7 8 9 10 11 -0.001\n", errc::ParameterRange,
         "[snow_model], DDF of month 12: DDF = -0.001 is outside its range [0, inf)"},
        {"meltC0 0", "2\n", "0\n", 0, ""},
        {"meltC0 below 0", "2\n", "-0.001\n", errc::ParameterRange,
         "[snow_model]: meltC0 = -0.001 is outside its range [0, inf)"},
        {"meltC1 0", "0.5\n", "0\n", 0, ""},
        {"meltC1 below 0", "0.5\n", "-0.001\n", errc::ParameterRange,
         "[snow_model]: meltC1 = -0.001 is outside its range [0, inf)"},
        {"RMFMIN 0", "0.5    RMFMIN", "0    RMFMIN", 0, ""},
        {"RMFMIN below 0", "0.5    RMFMIN", "-0.001    RMFMIN", errc::ParameterRange,
         "RMFMIN = -0.001 is outside its range [0, inf)"},
        {"RMFMAX 0", "1.5    RMFMAX", "0    RMFMAX", 0, ""},
        {"RMFMAX below 0", "1.5    RMFMAX", "-0.001    RMFMAX", errc::ParameterRange,
         "RMFMAX = -0.001 is outside its range [0, inf)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = SnowBasin::Section(1).Text();
        const std::size_t at = text.find(c.line, text.find("CRFR"));
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.line).size(), c.replacement);
        ControlFileBuilder b;
        b.Raw(text);
        EXPECT_EQ(Make(b), c.code);
        if (c.code != 0)
        {
            EXPECT_TRUE(Console(file_ + ", line ") && Console(c.message));
        }
        if (model_ && c.code == 0)
            model_->DeleteModule();
        model_.reset();
    }
}

TEST_F(SnowModelTest, SectionNumbersAreWholeWordsInTheirRanges)
{
    // One line of the section replaced: a number with a decimal comma or a unit glued to it, a
    // monthly table of neither one nor twelve values (code 17 naming the word or the count), and
    // values outside the ranges of the table of value ranges (1524 naming the file, the line,
    // the section and the range). Temperatures below 0 are in range.
    struct Case
    {
        const char* name;
        const char* line;        // the section's line to replace
        const char* replacement; // its new text
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"T0R -5", "0      T0R", "-5     T0R", 0, ""},
        {"T0R 20", "0      T0R", "20     T0R", errc::ParameterRange,
         ", line 6, [snow_model]: T0R = 20 is outside its range [-10, 10] (degC)"},
        {"method 15", "1      method", "15     method", errc::ParameterRange,
         ", line 4, [snow_model]: method = 15 is outside its range [1, 14]"},
        {"switch 2", "1      switch", "2      switch", errc::ParameterRange,
         ", line 2, [snow_model]: switch = 2 is outside its range [0, 1]"},
        {"write code -1", "rain.grd\n0\n", "rain.grd\n-1\n", errc::ParameterRange,
         ", line 19, [snow_model]: write code = -1 is outside its range [0, 9999]"},
        {"statistic code -5", "rain.stat 0", "rain.stat -5", errc::ParameterRange,
         ", line 20, [snow_model]: statistic code = -5 is outside its range [0, 6999]"},
        {"DDF with a decimal comma", "\n3\n", "\n3,5\n", errc::ControlFileEntry,
         ", line 10, [snow_model]: the word \"3,5\" of the monthly table DDF is not a number (the "
         "decimal separator is \".\")"},
        {"DDF with a unit", "\n3\n", "\n3mm\n", errc::ControlFileEntry,
         ", line 10, [snow_model]: the word \"3mm\" of the monthly table DDF is not a number"},
        {"DDF of two months", "\n3\n", "\n3 4  DDF\n", errc::ControlFileEntry,
         ", line 10, [snow_model]: the monthly table DDF holds 2 numbers: one for every month, or "
         "twelve"},
        {"a decimal comma in December", "\n3\n", "\n1 2 3 4 5 6 7 8 9 10 11 1,5\n",
         errc::ControlFileEntry,
         ", line 10, [snow_model]: the word \"1,5\" of the monthly table DDF"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string text = SnowBasin::Section(1).Text();
        const std::size_t at = text.find(c.line);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.line).size(), c.replacement);
        ControlFileBuilder b;
        b.Raw(text);
        EXPECT_EQ(Make(b), c.code);
        if (c.code != 0)
        {
            EXPECT_TRUE(Console(file_ + c.message));
        }
        if (model_ && c.code == 0)
            model_->DeleteModule();
        model_.reset();
    }
}

TEST_F(SnowModelTest, EnBalScalingIsAWholeWordInItsRange)
{
    EnergyInputs();
    const std::pair<const char*, int> cases[] = {
        {"0.5", 0}, {"1,5", errc::ControlFileEntry}, {"0", errc::ParameterRange}};
    for (const auto& [scaling, code] : cases)
    {
        SCOPED_TRACE(scaling);
        ControlFileBuilder b = SnowBasin::Section(5, 60, "3", false);
        SnowBasin::Additional(b, "55", "1", "30", "0.01", "1", "1", scaling);
        EXPECT_EQ(Make(b), code);
        if (code == 0)
        {
            EXPECT_EQ(model_->EnBalScaling(), 0.5);
        }
        else
            EXPECT_TRUE(Console(code == errc::ParameterRange
                                    ? "[snow_model]: EnBalScaling = 0 is outside its range (0, inf)"
                                    : "[snow_model]: the word \"1,5\" for EnBalScaling is not a "
                                      "number (the decimal separator is \".\")"));
        if (model_ && code == 0)
            model_->DeleteModule();
        model_.reset();
    }
}

TEST_F(SnowModelTest, AdditionalParametersAndTheirBounds)
{
    EnergyInputs();
    struct Case
    {
        const char* name;
        const char* maxSlope;
        const char* factor;
        const char* minSlope;
        const char* fraction;
        const char* lwin;
        const char* lwout;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"all at their bounds", "90", "0.001", "90", "1", "3", "3", 0, ""},
        {"lower bounds", "0", "1", "0.001", "0.001", "0.001", "0.001", 0, ""},
        {"maxDepositionSlope below 0", "-0.5", "1", "30", "0.01", "1", "1", 405,
         "[snow_model]: maxDepositionSlope = -0.5 is outside its range [0, 90] (degrees)"},
        {"maxDepositionSlope above 90", "90.5", "1", "30", "0.01", "1", "1", 405,
         "[snow_model]: maxDepositionSlope = 90.5 is outside its range [0, 90] (degrees)"},
        {"maxDepositionFactor 0", "55", "0", "30", "0.01", "1", "1", 406,
         "[snow_model]: maxDepositionFactor = 0 is outside its range (0, inf)"},
        {"minSlideSlope 0", "55", "1", "0", "0.01", "1", "1", 407,
         "[snow_model]: minSlideSlope = 0 is outside its range (0, 90] (degrees)"},
        {"minSlideSlope above 90", "55", "1", "91", "0.01", "1", "1", 407,
         "[snow_model]: minSlideSlope = 91 is outside its range (0, 90] (degrees)"},
        {"slideMassFrac 0", "55", "1", "30", "0", "1", "1", 408,
         "[snow_model]: slideMassFrac = 0 is outside its range (0, 1] (share)"},
        {"slideMassFrac above 1", "55", "1", "30", "1.5", "1", "1", 408,
         "[snow_model]: slideMassFrac = 1.5 is outside its range (0, 1] (share)"},
        {"LWINcorr above 3", "55", "1", "30", "0.01", "3.5", "1", 408,
         "[snow_model]: LWINcorr = 3.5 is outside its range (0, 3] (factor)"},
        {"LWOUTcorr 0", "55", "1", "30", "0.01", "1", "0", 408,
         "[snow_model]: LWOUTcorr = 0 is outside its range (0, 3] (factor)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ControlFileBuilder b = SnowBasin::Section(5, 60, "3", false);
        SnowBasin::Additional(b, c.maxSlope, c.factor, c.minSlope, c.fraction, c.lwin, c.lwout,
                              "1.0");
        EXPECT_EQ(Make(b), c.code);
        EXPECT_TRUE(Console(c.message));
        if (model_ && c.code == 0)
            model_->DeleteModule();
        model_.reset();
    }
}

TEST_F(SnowModelTest, AdditionalBlockMissingOrSkipped)
{
    EnergyInputs();
    // Method 5 with a blank line after "readgrid forr storage grids for ": code 404.
    ControlFileBuilder b = SnowBasin::Section(5, 60, "3", false);
    b.Line("");
    EXPECT_EQ(Make(b), errc::SnowAdditionalParameters);
    EXPECT_TRUE(Console("cannot read additional parameters for snow model methods 5 to "
                        "11 from " +
                        file_));
    // Method 4 reads no block (the line after is a section of its own) but needs vapour
    // pressure.
    ControlFileBuilder four = SnowBasin::Section(4);
    four.Section("[other]");
    EXPECT_EQ(Make(four), errc::RequiredGridMissing);
    basin_.Add("vapor_pressure", 5.0);
    EXPECT_EQ(Make(four), 0);
    EXPECT_EQ(model_->GetMethod(), 4);
    EXPECT_EQ(model_->GridRows(G::kSnowTemp), nullptr);
}

TEST_F(SnowModelTest, EntriesOfTheSection)
{
    // T0R below T0: the ERROR entry, and T0R takes T0. The optional EnBalScaling missing: the
    // WARNING entry and 1.0.
    EnergyInputs();
    ControlFileBuilder b = SnowBasin::Section(5, 60, "3", false);
    SnowBasin::Additional(b, "55", "1", "30", "0.01", "1", "1", "none");
    std::string text = b.Text();
    text.replace(text.find("0      T0R"), 10, "-1     T0R");
    ControlFileBuilder raw;
    raw.Raw(text);
    ASSERT_EQ(Make(raw), 0);
    EXPECT_EQ(model_->RainSnowThreshold(), 0);
    EXPECT_EQ(model_->EnBalScaling(), 1.0);
    EXPECT_TRUE(
        Console("-----------------------------------------------------------------------\n"
                "   T0R (threshold temperature rain/snow) < T0 (threshold temperature snow melt)  "
                "\n   because these thresholds are contradicting each other, T0R was set to T0!   "
                "                 \n-----------------------------------------------------------"
                "------------"));
    EXPECT_TRUE(Console("------------- warning: -------------\nCould not read the "
                        "optional parameter EnBalScaling (double),\nfor snow melt methods with "
                        "energy baöance that will be used for scaling the energy balance (i.e. "
                        "affect melt rates)\nSetting default values of 1.0"));
}

TEST_F(SnowModelTest, OffRoutingOnlyAndFullPool)
{
    ControlFileBuilder off;
    off.Section("[snow_model]").Line("0").Line("60");
    ASSERT_EQ(Make(off), 0);
    EXPECT_EQ(model_->GetMethod(), 0);
    EXPECT_EQ(model_->GetSolidSnowStorage(), nullptr);
    model_->DeleteModule();
    model_.reset();
    // Routing only: the model switches itself off and registers nothing.
    file_ = SnowBasin::Section(1).WriteTo(dir_.File("routing.txt"));
    SubmodelSettings s = basin_.Settings(file_);
    s.routingOnly = 1;
    const int freeBefore = basin_.Pool().FirstFreeEntry();
    int error = -1;
    model_ = std::make_unique<schneemodellklasse>(error, &log_.Log(), s);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(model_->IsActive(), 0);
    EXPECT_EQ(basin_.Pool().FirstFreeEntry(), freeBefore);
    model_->DeleteModule();
    model_.reset();
    // A full pool: code 12 with 1000 in the message.
    while (basin_.Pool().FirstFreeEntry() < GridPool::kFullPosition)
        basin_.Add("filler", 0.0);
    EXPECT_EQ(Make(SnowBasin::Section(1)), errc::NoFreeGrid);
    EXPECT_TRUE(Console("no free grid left. Please contact the author to set the number of "
                        "available grids to a larger number 1000"));
}

TEST_F(SnowModelTest, EnergyBalanceNeedsTheCorrectedRadiation)
{
    basin_.Add("cloudiness", 0.5);
    basin_.Add("wind_speed", 2.0);
    basin_.Add("air_humidity", 0.8);
    file_ = SnowBasin::Section(5).WriteTo(dir_.File("control.txt"));
    int error = -1;
    model_ = std::make_unique<schneemodellklasse>(error, &log_.Log(), basin_.Settings(file_));
    ASSERT_EQ(error, 0);
    EXPECT_CODE(errc::RequiredGridMissing, model_->LinkInputGrids(false));
    EXPECT_TRUE(Console("AspectCorrectedGlobalRadiation"));
}

TEST_F(SnowModelTest, LakesOfTheSection)
{
    ASSERT_EQ(Make(SnowBasin::Section(1)), 0);
    model_->InitLakes("[lake_model]");
    EXPECT_TRUE(Console("no LAKE-grid was found in snow_model\nLake modelling is switched "
                        "off for snow_model."));
    model_->DeleteModule();
    model_.reset();
    basin_.Add("lake_codes", 1.0);
    ControlFileBuilder b = SnowBasin::Section(1);
    b.Section("[lake_model]").Line("1");
    ASSERT_EQ(Make(b), 0);
    EXPECT_CODE(errc::ControlFileOpen, model_->InitLakes("[lake_model]"));
    EXPECT_TRUE(Console("LAKE-grid was found, but no POND-Grid. For using lakes,"));
    basin_.Add("ponding_storage", 2.0);
    model_->InitLakes("[lake_model]");
    EXPECT_EQ(model_->LakeFlowControl(), 1);
}

// --- release -------------------------------------------------------------------------------------

TEST_F(SnowModelTest, ForeignStorageSurvivesTheRelease)
{
    Grid foreign = basin_.Add("snowstorage_solid", 42.0);
    ASSERT_EQ(Make(SnowBasin::Section(1)), 0);
    EXPECT_EQ(model_->GetSolidSnowStorage(), foreign);
    const int own = model_->GridEntry(G::kLiquid);
    model_->DeleteModule();
    model_.reset();
    // The grid is still the producer's (ASan reports a use after free otherwise) and still in
    // the pool; the snow model's own grids are released.
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 2; c <= 3; ++c)
            EXPECT_EQ(foreign[r][c], 42.0);
    EXPECT_GT(basin_.Pool().Find("snowstorage_solid", false), 0);
    EXPECT_FALSE(basin_.Pool()[own].identifier.has_value());
}

TEST_F(SnowModelTest, StoragesInThePoolAreTakenNotRead)
{
    // "readgrid forr storage grids" 1, but every storage is in the pool already: the entries are
    // taken and no file (none exists) is read.
    const char* ids[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                         "days_snow", "snow_age"};
    std::vector<Grid> grids;
    for (const char* id : ids)
        grids.push_back(basin_.Add(id, 3.0));
    std::string text = SnowBasin::Section(1).Text();
    text.replace(text.find("0      readgrid"), 1, "1");
    ControlFileBuilder b;
    b.Raw(text);
    ASSERT_EQ(Make(b), 0);
    const G::GridId got[] = {G::kSolid, G::kLiquid, G::kTotal, G::kDaysSnow, G::kSnowAge};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(model_->GridRows(got[k]), grids[static_cast<std::size_t>(k)]) << ids[k];
}

// A restart: with "readgrid forr storage grids" 1 a tracer's storage continues from the grid file
// an earlier run wrote at its end ("<3 letters of the tracer>snow_.<extension>"). A state
// written without that file, and a cold start, start the storage at 0.
TEST_F(SnowModelTest, TracerStorageContinuesFromTheStateFile)
{
    for (const char* id :
         {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age"})
        basin_.Add(id, 0.0);
    basin_.Add("concflux_tracer_1_input", 3.0);
    std::vector<TracerEntry> table(2);
    table[1].shortName = "amo";
    table[1].halfTime = -9999;
    table[1].path = dir_.Path() + "/";
    table[1].statExt = "sta";
    table[1].gridExt = "asc";
    table[1].gridCode = 3;
    StatisticRegistry registry = CreateStatisticRegistry();
    // The stored storage: 10 r + c at the valid cells.
    std::string stored = "ncols 4\nnrows 4\nxllcorner 1000\nyllcorner 2000\ncellsize 100\n"
                         "nodata_value -9999\n";
    for (int r = 1; r <= SnowBasin::kRows; ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            stored += (basin_.Valid(r, c) ? std::to_string(10 * r + c) : "-9999") +
                      (c == SnowBasin::kCols ? "\n" : " ");
    const std::string file = dir_.File("amosnow_.asc");

    const struct
    {
        const char* name;
        int read;
        bool file;
        bool continues;
    } cases[] = {{"restart", 1, true, true},
                 {"state without the tracer's file", 1, false, false},
                 {"cold start beside a file", 0, true, false}};
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::filesystem::remove(file);
        if (k.file)
            WriteFile(file, stored);
        std::string text = SnowBasin::Section(1).Text();
        text.replace(text.find("0      readgrid"), 1, std::to_string(k.read));
        ControlFileBuilder b;
        b.Raw(text);
        ASSERT_EQ(Make(b), 0);
        int error = -1;
        model_->InitTracerGrids(error, 1, table.data(), registry, kStatisticRegistryCapacity);
        ASSERT_EQ(error, 0) << log_.Console().substr(0, 3000);
        const Grid storage = model_->Tracer(1).storage;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    EXPECT_EQ(storage[r][c], k.continues ? 10.0 * r + c : 0.0) << r << " " << c;
                }
        model_->ReleaseTracerGrids();
    }
}

// The tracer's budget of the pack over a winter, per cell and step: the tracer it holds (an
// evaporating tracer: its concentration x the pack's water; else the amount) changes by the
// precipitation's tracer (booked: the input concentration x P) less the outflow's and the
// increments of the run sums of the evaporated water's tracer and of the decay. Degree-day
// (method 1): the evapotranspiration model takes the snow evaporation from the solid storage
// before the step (done here by hand) and writes it to "snow_evaporation"; energy balance
// (method 5): the pack's own sublimation. With a deposition index (degree-day method 9, energy
// balance method 11; -0.2 to 0.4 over the columns) the snow it adds or takes carries an
// evaporating tracer's pack concentration, booked with the input; an amount stays. Tracers:
// evaporating, evaporating with a half-life of 3 days, held as an amount with a half-life of 2
// days.
TEST_F(SnowModelTest, TracersCloseTheirBudgetWithTheRunSums)
{
    std::vector<TracerEntry> table(4);
    const double halfTimes[] = {0, 0, 3, 2};
    for (int t = 1; t <= 3; ++t)
    {
        table[t].shortName = "tr" + std::to_string(t);
        table[t].evaporating = t < 3 ? 1 : 0;
        table[t].radioactive = halfTimes[t] > 0 ? 1 : 0;
        table[t].halfTime = halfTimes[t] > 0 ? halfTimes[t] : -9999;
        table[t].maxConc = 100;
        table[t].path = dir_.Path() + "/";
        table[t].statExt = "sta";
        table[t].gridExt = "asc";
        table[t].statCode = 1001;
    }
    Grid cin[4] = {};
    for (int t = 1; t <= 3; ++t)
        cin[t] = basin_.Add("concflux_tracer_" + std::to_string(t) + "_input", 1.0 + t);
    Grid evaporation = basin_.Add("snow_evaporation", 0.0);
    Grid index = basin_.Add("deposition_index", 0.0);
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            index[r][c] = -0.2 + 0.2 * ((c - 1) % 4);
    for (int k = 1; k <= 4; ++k) // the slides of the deposition methods; the basin is flat
        basin_.Add("slidefraction" + std::to_string(k), 0.25);
    bool energyInputs = false;
    for (int method : {1, 5, 9, 11})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        const bool deposition = method == 9 || method == 11;
        if ((method == 5 || method == 11) && !energyInputs)
        {
            EnergyInputs();
            energyInputs = true;
        }
        ASSERT_EQ(Make(SnowBasin::Section(method)), 0) << log_.Console().substr(0, 3000);
        int error = -1;
        StatisticRegistry registry = CreateStatisticRegistry();
        model_->InitTracerGrids(error, 3, table.data(), registry, kStatisticRegistryCapacity);
        ASSERT_EQ(error, 0) << log_.Console().substr(0, 3000);
        // The statistics say what they hold: an evaporating tracer's the concentration, the
        // third's (held as an amount) the mean amount.
        if (transport::Rank() == 0)
            for (int t : {1, 3})
            {
                const std::string header =
                    ReadFile(dir_.Path() + "/tr" + std::to_string(t) + "snow_.sta");
                EXPECT_NE(header.find(t == 1 ? "\ntracer concentration for tracer 1 (tr1) "
                                             : "\ntracer amount (mm x concentration) for tracer "
                                               "3 (tr3) "),
                          std::string::npos)
                    << header;
            }
        Grid radiation =
            energyInputs
                ? basin_.Pool()[basin_.Pool().Find("AspectCorrectedGlobalRadiation", false)].grid
                : nullptr;
        Grid elevation = basin_.Pool()[2].grid;
        const Grid solid = model_->GridRows(G::kSolid);
        const auto at = [](Grid g, int r, int c) { return g ? g[r][c] : 0.0; };
        const auto state = [&](int t, int r, int c)
        {
            const TracerGrids& g = model_->Tracer(t);
            const double W = At(G::kSolid, r, c) + At(G::kLiquid, r, c);
            return std::array<double, 4>{
                table[t].evaporating ? g.storage[r][c] * W : g.storage[r][c], at(g.inputSum, r, c),
                at(g.sinkSum, r, c), at(g.decaySum, r, c)};
        };
        double total[4][4] = {};
        for (int h = 0; h < 24 * 40; ++h)
        {
            const ModelDate d{0, h % 24 + 1, h / 24 % 28 + 1, 1 + h / (24 * 28), 2002};
            const double base = -6 + 0.25 * (h / 24) + 5 * std::sin(h * 0.2618);
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                    {
                        temperature_[r][c] = base - 0.0065 * (elevation[r][c] - 2000);
                        precipitation_[r][c] = (h % 41) < 7 ? 0.6 + 0.1 * c : 0.0;
                        cin[1][r][c] = 2 + (h / 24) % 3;
                        if (radiation)
                            radiation[r][c] = std::max(0.0, 500 * std::sin((h % 24 - 6) * 0.2618));
                    }
            std::vector<std::array<double, 4>> before;
            for (int t = 1; t <= 3; ++t)
                for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c)
                        before.push_back(basin_.Own(r, c) ? state(t, r, c)
                                                          : std::array<double, 4>{});
            // The degree-day pack loses 0.02 mm of its solid storage to the air before its step,
            // at its concentration: the tracer it held before counts.
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c) && (method == 1 || method == 9))
                    {
                        evaporation[r][c] = std::min(0.02, solid[r][c]);
                        solid[r][c] -= evaporation[r][c];
                    }
            Step(d);
            std::size_t i = 0;
            for (int t = 1; t <= 3; ++t)
                for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c, ++i)
                    {
                        if (!basin_.Own(r, c))
                            continue;
                        SCOPED_TRACE("hour " + std::to_string(h) + " tracer " + std::to_string(t) +
                                     " cell " + std::to_string(r) + "," + std::to_string(c));
                        const std::array<double, 4> now = state(t, r, c);
                        double step[4];
                        for (std::size_t k = 0; k < 4; ++k)
                            total[t][k] += step[k] = now[k] - before[i][k];
                        if (!deposition)
                        {
                            EXPECT_NEAR(step[1], cin[t][r][c] * precipitation_[r][c], 1e-12);
                        }
                        const double out = At(G::kOutflow, r, c) * model_->Tracer(t).flux[r][c];
                        ASSERT_NEAR(step[0], step[1] - out - step[2] - step[3],
                                    1e-9 * (1 + std::fabs(before[i][0])));
                    }
        }
        for (int t = 1; t <= 3; ++t)
        {
            SCOPED_TRACE("tracer " + std::to_string(t));
            for (double& v : total[t])
                transport::AllReduceSum(&v, 1);
            EXPECT_GT(total[t][1], 0);
            EXPECT_EQ(std::fabs(total[t][2]) > 0, table[t].evaporating == 1);
            EXPECT_EQ(total[t][3] > 0, table[t].radioactive == 1);
        }
        model_->ReleaseTracerGrids();
        model_->DeleteModule();
        model_.reset();
    }
}

// --- the step ------------------------------------------------------------------------------------

struct Day
{
    double T, P;                                      // degC, mm per day
    double solid, liquid, outflow, melt, age, albedo; // after the day
    double snowDay;
};

// DDF 3 mm/(d K), T0 0, T0R 0, transzone 1, CWH 0, from 25 mm of snow and age 0.
const Day kDays[] = {
    {5, 0, 10, 0, 15, 15, 1, 0.4 + 0.5 * std::exp(-0.05), 1}, // 15 mm/d on 25 mm
    {5, 0, 0, 0, 10, 10, 2, 0.2, 0},                          // 15 mm/d on 10: all 10
    {-2, 10, 10, 0, 0, 0, 0, 0.9, 1},                         // fresh snow: age 0
    {-2, 1, 11, 0, 0, 0, 1, 0.4 + 0.5 * std::exp(-0.12), 1},  // 1 mm: no reset
    {5, 4, 0, 0, 15, 15, 2, 0.2, 0},                          // rain on melting snow
};

TEST_F(SnowModelTest, DegreeDayDaysInDailySteps)
{
    basin_.Add("temperature_night", 0.0);
    Grid night = basin_.Pool()[basin_.Pool().Find("temperature_night", false)].grid;
    ASSERT_EQ(Make(SnowBasin::Section(1, 1440)), 0);
    FillBand(model_->GridRows(G::kSolid), 25);
    for (int d = 0; d < 5; ++d)
    {
        const Day& day = kDays[d];
        SCOPED_TRACE("day " + std::to_string(d + 1));
        Fill(temperature_, day.T);
        Fill(night, day.T);
        Fill(precipitation_, day.P);
        Step(ModelDate{0, 24, 10 + d, 3, 2001});
        // Night and day parts weight the melt and the input once each.
        EXPECT_NEAR(model_->DayShare() + model_->NightShare(), 1, 1e-12);
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
            {
                if (!basin_.Own(r, c))
                    continue;
                EXPECT_NEAR(At(G::kSolid, r, c), day.solid, 1e-9);
                EXPECT_NEAR(At(G::kLiquid, r, c), day.liquid, 1e-9);
                EXPECT_NEAR(At(G::kTotal, r, c), day.solid + day.liquid, 1e-9);
                EXPECT_NEAR(At(G::kOutflow, r, c), day.outflow, 1e-9);
                EXPECT_NEAR(At(G::kMeltOutflow, r, c), day.melt, 1e-9);
                EXPECT_NEAR(At(G::kSnowAge, r, c), day.age, 1e-9);
                EXPECT_NEAR(At(G::kDaysSnow, r, c), day.snowDay, 1e-9);
                EXPECT_NEAR(basin_.Pool()[basin_.Pool().Find("albedo", false)].grid[r][c],
                            day.albedo, 1e-9);
            }
    }
}

// The land use's albedo of a snow-free cell follows the date, the cell's land use and its
// elevation from one step to the next, though the model keeps it between them: two entries whose
// albedo changes from day to day and with the altitude; a cell's land use and another cell's
// elevation changed within a day, then the next day.
TEST_F(SnowModelTest, LanduseAlbedoFollowsDateLanduseAndElevation)
{
    basin_.UseLanduseText(&log_.Log(), R"([landuse_table]
2
10 meadow method = VariableDayCount {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 40 120 250 300;
    Albedo = 0.1 0.3 0.3 0.2; rsc = 80 55 60 80; LAI = 1 4 3.5 1.5; Z0 = 0.02 0.1 0.08 0.03;
    VCF = 0.6 0.95 0.9 0.7; RootDepth = 0.2 0.4 0.4 0.3; AltDep = 0.01 0.01 0 0; }
20 forest method = VariableDayCount {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 30 150 250 300;
    Albedo = 0.05 0.25 0.25 0.15; rsc = 80 55 60 80; LAI = 1 4 3.5 1.5; Z0 = 0.02 0.1 0.08 0.03;
    VCF = 0.6 0.95 0.9 0.7; RootDepth = 0.2 0.4 0.4 0.3; AltDep = 0.02 0 0 0; }
)");
    ASSERT_EQ(Make(SnowBasin::Section(1, 60)), 0);
    GridPool& pool = basin_.Pool();
    Grid landuse = pool[pool.Find("landuse1", false)].grid;
    Grid elevation = pool[pool.Find("[elevation_model]", false)].grid;
    Grid albedo = pool[pool.Find("albedo", false)].grid;
    Fill(temperature_, 10);
    const ModelDate steps[] = {{0, 1, 10, 3, 2001},
                               {0, 2, 10, 3, 2001},
                               {0, 3, 10, 3, 2001},
                               {0, 4, 10, 3, 2001},
                               {0, 1, 11, 3, 2001}};
    for (int k = 0; k < 5; ++k)
    {
        SCOPED_TRACE("step " + std::to_string(k));
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    if (k == 2 && c == 2)
                        landuse[r][c] = 2;
                    if (k == 3 && c == 3)
                        elevation[r][c] += 150;
                }
        const ModelDate& d = steps[k];
        Step(d);
        int checked = 0;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
            {
                if (!basin_.Own(r, c))
                    continue;
                const LanduseEntry& e = basin_.Landuse(static_cast<int>(landuse[r][c]));
                const double expected =
                    e.GetAlbedo(log_.Log(), static_cast<int>(d.day), static_cast<int>(d.month),
                                static_cast<int>(d.year), 1, elevation[r][c], r, c);
                EXPECT_EQ(albedo[r][c], expected) << r << " " << c;
                ++checked;
            }
        EXPECT_GT(checked, 0);
    }
}

TEST_F(SnowModelTest, DegreeDayDaysInHourlySteps)
{
    ASSERT_EQ(Make(SnowBasin::Section(1, 60)), 0);
    FillBand(model_->GridRows(G::kSolid), 25);
    for (int d = 0; d < 5; ++d)
    {
        const Day& day = kDays[d];
        SCOPED_TRACE("day " + std::to_string(d + 1));
        Fill(temperature_, day.T);
        Fill(precipitation_, day.P / 24);
        std::vector<double> outflow(SnowBasin::kRows * SnowBasin::kCols + 1, 0.0);
        std::vector<double> melt(outflow.size(), 0.0), snowDays(outflow.size(), 0.0);
        for (int h = 1; h <= 24; ++h)
        {
            Step(ModelDate{0, h, 10 + d, 3, 2001});
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                    {
                        const std::size_t k = static_cast<std::size_t>(r * 4 + c - 4);
                        outflow[k] += At(G::kOutflow, r, c);
                        melt[k] += At(G::kMeltOutflow, r, c);
                        snowDays[k] += At(G::kDaysSnow, r, c);
                    }
        }
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
            {
                if (!basin_.Own(r, c))
                    continue;
                const std::size_t k = static_cast<std::size_t>(r * 4 + c - 4);
                EXPECT_NEAR(At(G::kSolid, r, c), day.solid, 1e-9);
                EXPECT_NEAR(outflow[k], day.outflow, 1e-9);
                // Hourly input never exceeds 1 mm: the age only grows.
                EXPECT_NEAR(At(G::kSnowAge, r, c), d + 1, 1e-9);
                if (d == 0)
                {
                    EXPECT_NEAR(snowDays[k], 1, 1e-9); // 25 mm melt 0.625 mm/h: above 5 mm
                }
            }
    }
}

// The water of every cell over a winter of hourly steps, with the temperature falling with
// elevation: input = change of solid + liquid + outflow + net sublimation.
TEST_F(SnowModelTest, WaterBalanceOverAWinter)
{
    for (int method : {1, 5})
    {
        SCOPED_TRACE("method " + std::to_string(method));
        if (method == 5)
        {
            EnergyInputs();
            basin_.Add("snow_evaporation", 0.0);
        }
        ASSERT_EQ(Make(SnowBasin::Section(method)), 0);
        auto rows = [&](const char* id)
        { return basin_.Pool()[basin_.Pool().Find(id, false)].grid; };
        Grid radiation = method == 5 ? rows("AspectCorrectedGlobalRadiation") : nullptr;
        Grid evaporation = method == 5 ? rows("snow_evaporation") : nullptr;
        Grid elevation = basin_.Pool()[2].grid;
        double worst = 0, totalOutflow = 0;
        for (int h = 0; h < 24 * 90; ++h)
        {
            const ModelDate d{0, h % 24 + 1, h / 24 % 28 + 1, 1 + h / (24 * 28), 2002};
            const double base = -6 + 0.12 * (h / 24) + 5 * std::sin(h * 0.2618);
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                    {
                        temperature_[r][c] = base - 0.0065 * (elevation[r][c] - 2000);
                        precipitation_[r][c] = (h % 41) < 7 ? 0.6 + 0.1 * c : 0.0;
                        if (radiation)
                            radiation[r][c] = std::max(0.0, 500 * std::sin((h % 24 - 6) * 0.2618));
                        if (evaporation)
                            evaporation[r][c] = 0; // the evapotranspiration's estimate
                    }
            std::vector<double> before;
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    before.push_back(basin_.Own(r, c) ? At(G::kSolid, r, c) + At(G::kLiquid, r, c)
                                                      : 0);
            Step(d);
            std::size_t k = 0;
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c, ++k)
                {
                    if (!basin_.Own(r, c))
                        continue;
                    const double now = At(G::kSolid, r, c) + At(G::kLiquid, r, c);
                    const double sublimation = evaporation ? evaporation[r][c] : 0.0;
                    worst = std::max(
                        worst, std::fabs(precipitation_[r][c] -
                                         (now - before[k] + At(G::kOutflow, r, c) + sublimation)));
                    totalOutflow += At(G::kOutflow, r, c);
                }
        }
        EXPECT_LT(worst, 1e-9);
        transport::AllReduceSum(&totalOutflow, 1);
        EXPECT_GT(totalOutflow, 1.0);
        model_->DeleteModule();
        model_.reset();
    }
}

// "snow_evaporation" of the energy-balance methods is the step's own loss: left alone between
// steps (nothing resets it), it must close every cell's balance, P (with the deposition the
// deposition methods add to it) - evaporation = change of storage + outflow, also in daily steps
// whose night and day parts both sublimate, and be exactly 0 in every step of a cell without snow.
// Snow falls for six steps, then cold, dry air takes some by sublimation, and warm days melt
// what is left.
TEST_F(SnowModelTest, SnowEvaporationIsTheStepsOwnLoss)
{
    EnergyInputs();
    basin_.Add("snow_evaporation", 0.0);
    basin_.Add("deposition_index", 0.1);
    basin_.Add("temperature_night", 0.0);
    for (int k = 1; k <= 4; ++k) // the slide methods 6 and 7; the flat basin slides nothing
        basin_.Add("slidefraction" + std::to_string(k), 0.25);
    auto rows = [&](const char* id) { return basin_.Pool()[basin_.Pool().Find(id, false)].grid; };
    Grid humidity = rows("air_humidity"), radiation = rows("AspectCorrectedGlobalRadiation");
    Grid evaporation = rows("snow_evaporation"), night = rows("temperature_night");
    for (int method : {5, 6, 7, 11})
        for (int step : {60, 1440})
        {
            SCOPED_TRACE("method " + std::to_string(method) + ", step " + std::to_string(step));
            ASSERT_EQ(Make(SnowBasin::Section(method, step)), 0);
            FillBand(evaporation, 0.0);
            double worst = 0, lost = 0, withoutSnow = 0;
            int bare = 0;
            for (int k = 0; k < 48; ++k)
            {
                const bool snowing = k < 6;
                Fill(temperature_, snowing ? -4.0 : k < 30 ? -2.0 : 10.0);
                Fill(night, snowing ? -6.0 : -1.0);
                Fill(humidity, snowing || k >= 30 ? 0.95 : 0.2);
                Fill(radiation, snowing ? 0.0 : (k < 30 ? 200.0 : 600.0) * step / 60);
                Fill(precipitation_, snowing ? 0.5 : 0.0);
                const ModelDate d = step == 60 ? ModelDate{0, k % 24 + 1, 10 + k / 24, 3, 2002}
                                               : ModelDate{0, 24, 1 + k, 3, 2002};
                std::vector<double> before;
                for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c)
                        before.push_back(At(G::kSolid, r, c) + At(G::kLiquid, r, c));
                Step(d);
                std::size_t i = 0;
                for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                    for (int c = 1; c <= SnowBasin::kCols; ++c, ++i)
                    {
                        if (!basin_.Own(r, c))
                            continue;
                        const double now = At(G::kSolid, r, c) + At(G::kLiquid, r, c);
                        const double V = evaporation[r][c];
                        worst =
                            std::max(worst, std::fabs(precipitation_[r][c] - V -
                                                      (now - before[i] + At(G::kOutflow, r, c))));
                        if (!snowing && k < 30)
                            lost += V;
                        if (before[i] == 0 && now == 0)
                        {
                            ++bare;
                            withoutSnow = std::max(withoutSnow, std::fabs(V));
                        }
                    }
            }
            EXPECT_LT(worst, 1e-9);
            transport::AllReduceSum(&lost, 1);
            EXPECT_GT(lost, 0.5) << "the dry spell sublimates snow";
            EXPECT_GT(bare, 0) << "some cells end the run without snow";
            EXPECT_EQ(withoutSnow, 0) << "a cell without snow evaporates nothing";
            model_->DeleteModule();
            model_.reset();
        }
}

// --- slides --------------------------------------------------------------------------------------

double OwnSum(const SnowBasin& basin, Grid g)
{
    double s = 0;
    for (int r = basin.BandFirst(); r <= basin.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin.Own(r, c))
                s += g[r][c];
    transport::AllReduceSum(&s, 1);
    return s;
}

TEST_F(SnowModelTest, SlidesMoveSnowWithoutLosingIt)
{
    Grid slope = basin_.Pool()[basin_.Pool().Find("slope_angle", false)].grid;
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Valid(r, c))
                slope[r][c] = r == 1 ? 27.5 : 40; // rows 2..4 steep; row 1 holds 0.5
    basin_.Add("slidefraction1", 0.0);
    basin_.Add("slidefraction2", 0.1);
    basin_.Add("slidefraction3", 0.1);
    basin_.Add("slidefraction4", 0.8);
    ASSERT_EQ(Make(SnowBasin::Section(8)), 0);
    if (transport::Rank() == 0)
    {
        EXPECT_DOUBLE_EQ(model_->GridRows(G::kMaxDeposition)[1][2], 0.5);
        EXPECT_DOUBLE_EQ(model_->GridRows(G::kMaxDeposition)[2][2], 1 - 40.0 / 55);
        EXPECT_EQ(model_->GridRows(G::kMaxDeposition)[1][1], -9999);
        // The highest valid cell, (1, 4) at 2304 m, comes first.
        EXPECT_EQ(model_->GridRows(G::kElevOrderRow)[1][2], 1);
        EXPECT_EQ(model_->GridRows(G::kElevOrderCol)[1][2], 4);
    }
    Fill(temperature_, -5);
    for (int h = 1; h <= 24; ++h)
    {
        Fill(precipitation_, h % 3 == 0 ? 2.0 : 0.0);
        const ModelDate d{0, h, 5, 2, 2002};
        model_->RunStep(d);
        const double before = OwnSum(basin_, model_->GridRows(G::kTotal));
        model_->StepEnd(d);
        const double after = OwnSum(basin_, model_->GridRows(G::kTotal));
        EXPECT_NEAR(after, before, 1e-9) << "hour " << h;
        const double input = OwnSum(basin_, model_->GridRows(G::kInputMass));
        const double landed = OwnSum(basin_, model_->GridRows(G::kDeposition)) +
                              OwnSum(basin_, model_->GridRows(G::kMobileMass));
        EXPECT_NEAR(input, landed, 1e-9) << "hour " << h;
        if (h >= 3)
        {
            EXPECT_GT(input, 0);
        }
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                {
                    EXPECT_NEAR(At(G::kSolid, r, c) + At(G::kLiquid, r, c), At(G::kTotal, r, c),
                                1e-9);
                }
    }
}

TEST_F(SnowModelTest, SpinUpSkipsTheSlides)
{
    basin_.Add("slidefraction1", 0.25);
    basin_.Add("slidefraction2", 0.25);
    basin_.Add("slidefraction3", 0.25);
    basin_.Add("slidefraction4", 0.25);
    Fill(basin_.Pool()[basin_.Pool().Find("slope_angle", false)].grid, 45);
    // Every cell is the master of its own unit: nothing is copied.
    basin_.Add("HydrologicResponseUnits", 1.0);
    basin_.Add("MasterHydrologicResponseUnits", 1.0);
    ASSERT_EQ(Make(SnowBasin::Section(8), 1), 0);
    FillBand(model_->GridRows(G::kSolid), 50);
    Fill(temperature_, -5);
    Step(ModelDate{0, 1, 5, 2, 2002});
    EXPECT_EQ(OwnSum(basin_, model_->GridRows(G::kInputMass)), 0);
    EXPECT_NEAR(OwnSum(basin_, model_->GridRows(G::kTotal)), 50.0 * 14, 1e-9);
}

// --- permafrost and hydrologic response units ----------------------------------------------------

TEST_F(SnowModelTest, PermafrostThawsWhileTheGroundIsSnowFree)
{
    Grid coefficient = basin_.Add("ThawCoeffPermaFrost", 0.1);
    Grid depth = basin_.Add("PermafrostThawDepth", 0.0);
    Grid root = basin_.Add("root_depth1", 0.5);
    (void)coefficient;
    ControlFileBuilder wrong = SnowBasin::Section(1, 1440);
    wrong.Section("[permafrost]").Line("2").Line("2").Line("10").Line("thaw.stat 0").Line("1e-7");
    basin_.Add("temperature_night", 0.0);
    EXPECT_EQ(Make(wrong), errc::SnowPermafrostMethod);
    EXPECT_TRUE(Console(", [permafrost]: Permafrost-Method = 2 is outside its range [1, 1]"));
    ControlFileBuilder b = SnowBasin::Section(1, 1440);
    b.Section("[permafrost]").Line("1").Line("2").Line("10").Line("thaw.stat 0").Line("1e-7");
    ASSERT_EQ(Make(b), 0);
    Grid night = basin_.Pool()[basin_.Pool().Find("temperature_night", false)].grid;
    // Four snow-free days: the thaw depth follows 0.1 sqrt(days); the root depth is cut to the
    // thaw depth of every step (0.1 after the first day; the land use resets it in a full run).
    Fill(temperature_, 5);
    Fill(night, 5);
    for (int d = 1; d <= 4; ++d)
        Step(ModelDate{0, 24, d, 6, 2002});
    for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c))
            {
                EXPECT_NEAR(At(G::kSnowFreeDays, r, c), 4, 1e-9);
                EXPECT_NEAR(depth[r][c], 0.2, 1e-9);
                EXPECT_NEAR(root[r][c], 0.1, 1e-9);
            }
    // 30 mm of snow (above Max_SWE_SnowFree 10) for two days refreezes the ground.
    Fill(temperature_, -5);
    Fill(night, -5);
    Fill(precipitation_, 30);
    Step(ModelDate{0, 24, 5, 6, 2002});
    Fill(precipitation_, 0);
    Step(ModelDate{0, 24, 6, 6, 2002});
    for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c))
            {
                EXPECT_NEAR(At(G::kSnowCoverDays, r, c), 2, 1e-9);
                EXPECT_EQ(At(G::kSnowFreeDays, r, c), 0);
                EXPECT_EQ(depth[r][c], 0);
            }
}

TEST_F(SnowModelTest, UnitCellsTakeTheStateOfTheirMaster)
{
    // One unit per process: its master is the process's first own cell, every other own cell
    // belongs to it.
    int mr = 0, mc = 0;
    for (int r = basin_.BandFirst(); r <= basin_.BandLast() && mr == 0; ++r)
        for (int c = 1; c <= SnowBasin::kCols && mr == 0; ++c)
            if (basin_.Own(r, c))
                mr = r, mc = c;
    std::vector<HruRecord> units(2);
    units[1].number = 1;
    units[1].row = mr;
    units[1].column = mc;
    Grid unit = basin_.Add("HydrologicResponseUnits", 1.0);
    Grid master = basin_.Add("MasterHydrologicResponseUnits",
                             [&](int r, int c) { return r == mr && c == mc ? 1.0 : -9999.0; });
    (void)master;
    ASSERT_EQ(Make(SnowBasin::Section(1), 1, &units), 0);
    // The master cell alone gets snow; the others take its state at step end.
    Fill(temperature_, -5);
    precipitation_[mr][mc] = 4;
    Step(ModelDate{0, 1, 5, 2, 2002});
    for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Own(r, c))
            {
                EXPECT_NEAR(At(G::kSolid, r, c), 4, 1e-12);
                EXPECT_NEAR(At(G::kSnowFraction, r, c), 4, 1e-12);
            }
    // A unit value that names no unit of the list: FATAL naming the cell.
    for (int r = basin_.First(); r <= basin_.Last(); ++r)
        for (int c = 1; c <= SnowBasin::kCols; ++c)
            if (basin_.Valid(r, c) && !(r == mr && c == mc))
                unit[r][c] = 7;
    EXPECT_CODE(errc::SnowHruRecord, Step(ModelDate{0, 2, 5, 2, 2002}));
    EXPECT_TRUE(Console("has the hydrologic response unit value 7 in HydrologicResponseUnits"));
}

// --- threads -------------------------------------------------------------------------------------

TEST_F(SnowModelTest, OneAndEightThreadsGiveTheSameGrids)
{
    basin_.Add("slidefraction1", 0.1);
    basin_.Add("slidefraction2", 0.2);
    basin_.Add("slidefraction3", 0.3);
    basin_.Add("slidefraction4", 0.4);
    Fill(basin_.Pool()[basin_.Pool().Find("slope_angle", false)].grid, 35);
    std::vector<double> runs[2];
    const int threads[2] = {1, 8};
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; ++k)
    {
        omp_set_num_threads(threads[k]);
        ASSERT_EQ(Make(SnowBasin::Section(8)), 0);
        for (int h = 0; h < 72; ++h)
        {
            Fill(temperature_, -3 + 0.1 * h);
            Fill(precipitation_, h % 5 == 0 ? 3.0 : 0.0);
            Step(ModelDate{0, h % 24 + 1, 1 + h / 24, 3, 2002});
        }
        for (G::GridId id : {G::kSolid, G::kLiquid, G::kOutflow, G::kSnowAge, G::kDeposition})
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        runs[k].push_back(At(id, r, c));
        model_->DeleteModule();
        model_.reset();
    }
    omp_set_num_threads(saved);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    for (std::size_t i = 0; i < runs[0].size(); ++i)
        EXPECT_EQ(runs[0][i], runs[1][i]) << i;
}

// Other sub-models' rows in the snow's loop over the rows: before(r) runs ahead of the snow
// cells of row r (they take the precipitation it writes there) and row(r) after them (it reads
// the storage they left), at 1 and 8 threads: the same storage as the precipitation written
// before the step gives.
TEST_F(SnowModelTest, RowsBeforeAndAfterTheCellsRunAroundTheRowsCells)
{
    const ModelDate d{0, 1, 10, 3, 2001};
    auto rain = [](int r, int c) { return 1.5 + 0.7 * r + 0.3 * c; };
    auto own = [&](auto&& f)
    {
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Own(r, c))
                    f(r, c);
    };
    ASSERT_EQ(Make(SnowBasin::Section(1)), 0);
    Fill(temperature_, -5);
    own([&](int r, int c) { precipitation_[r][c] = rain(r, c); });
    model_->RunStep(d);
    std::vector<double> expected;
    own([&](int r, int c) { expected.push_back(At(G::kSolid, r, c)); });
    ASSERT_FALSE(expected.empty());
    EXPECT_GT(expected[0], 0);
    const int saved = omp_get_max_threads();
    for (int threads : {1, 8})
    {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        ASSERT_EQ(Make(SnowBasin::Section(1)), 0);
        Fill(temperature_, -5);
        Fill(precipitation_, 0);
        // The storage row(r) saw, per cell.
        std::vector<double> seen((SnowBasin::kRows + 1) * (SnowBasin::kCols + 1), -1.0);
        auto at = [&](int r, int c) -> double& { return seen[r * (SnowBasin::kCols + 1) + c]; };
        const bool ran = model_->RunStep(
            d, [] { return true; },
            [&](int r)
            {
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        at(r, c) = At(G::kSolid, r, c);
            },
            [&](int r)
            {
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        precipitation_[r][c] = rain(r, c);
            });
        EXPECT_TRUE(ran);
        std::size_t i = 0;
        own(
            [&](int r, int c)
            {
                EXPECT_EQ(At(G::kSolid, r, c), expected[i++]) << r << "," << c;
                EXPECT_EQ(at(r, c), At(G::kSolid, r, c)) << r << "," << c;
            });
    }
    omp_set_num_threads(saved);
}

// The zone statistics are summed per row on the threads and the rows' sums added in row order:
// at 1 and 8 threads the stored means are the same, and they are the row-ordered sums of the
// cells worked out here (one process: the processes' records are summed in another order).
TEST_F(SnowModelTest, StatisticsAreRowOrderedSumsAtAnyThreadCount)
{
    ControlFileBuilder section;
    std::string text = SnowBasin::Section(1).Text();
    for (const char* file : {"storage.stat", "outflow.stat"})
    {
        const std::string name = file;
        const std::size_t at = text.find(name + " 0");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, name.size() + 2, dir_.File(name) + " 2001");
    }
    section.Raw(text);
    // Values that differ in every cell, so that the order of the additions shows in the bits.
    auto melting = [](int h, int r, int c) { return -2.0 + 0.37 * h + 0.113 * r - 0.071 * c; };
    std::vector<double> means[2];
    const int threads[2] = {1, 8};
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; ++k)
    {
        omp_set_num_threads(threads[k]);
        ASSERT_EQ(Make(section), 0);
        for (int h = 0; h < 12; ++h)
        {
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                    {
                        temperature_[r][c] = melting(h, r, c);
                        precipitation_[r][c] = h < 4 ? 1.3 + 0.7 * r + 0.29 * c : 0.0;
                    }
            Step(ModelDate{0, h + 1, 1, 3, 2002});
        }
        if (transport::Rank() == 0)
        {
            // The registry's records of the outflow (snow melt) and the storage.
            for (const char* quantity : {"snow_melt_(", "snow_storage_in_mm_"})
            {
                const StatisticRecord* record = nullptr;
                for (const StatisticRecord& rec : basin_.Registry())
                    if (rec.currentValues && std::string(rec.name).find(quantity) == 0)
                        record = &rec;
                ASSERT_NE(record, nullptr) << quantity;
                // Two zones, then the total (record positions 1..3).
                ASSERT_EQ(record->valueCount, 3) << quantity;
                means[k].insert(means[k].end(), record->currentValues + 1,
                                record->currentValues + 4);
            }
        }
        if (k == 0 && transport::Size() == 1)
        {
            // Per zone (columns 1-2 and 3-4) the cells of each row in column order, then the
            // rows' sums from the first row on; every cell weighs 1.
            std::vector<double> expected;
            for (int which = 0; which < 2; ++which)
            {
                double sums[3] = {0, 0, 0};
                double cells[3] = {0, 0, 0};
                for (int r = 1; r <= SnowBasin::kRows; ++r)
                {
                    double row[3] = {0, 0, 0};
                    for (int c = 1; c <= SnowBasin::kCols; ++c)
                    {
                        if (!basin_.Valid(r, c))
                            continue;
                        const int z = 1 + (c - 1) / 2;
                        row[z] += which == 0 ? At(G::kOutflow, r, c)
                                             : At(G::kSolid, r, c) + At(G::kLiquid, r, c);
                        cells[z] += 1;
                    }
                    sums[1] += row[1];
                    sums[2] += row[2];
                }
                expected.push_back(sums[1] / cells[1]);
                expected.push_back(sums[2] / cells[2]);
                expected.push_back((sums[1] + sums[2]) / (cells[1] + cells[2]));
            }
            ASSERT_EQ(means[0].size(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_EQ(means[0][i], expected[i]) << i;
            // Not a sum of equal values: the outflow's zone means differ between the zones.
            EXPECT_NE(expected[0], expected[1]);
        }
        model_->DeleteModule();
        model_.reset();
    }
    omp_set_num_threads(saved);
    ASSERT_EQ(means[0].size(), means[1].size());
    for (std::size_t i = 0; i < means[0].size(); ++i)
        EXPECT_EQ(means[0][i], means[1][i]) << i;
}

} // namespace
