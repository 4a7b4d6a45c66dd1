/*
 * Checks how a sub-model sets up, names, registers and releases its storage and flux grids per
 * tracer, and the arithmetic it uses on tracer concentrations. A fixture builds one domain with a
 * grid pool, a control file and a tracer table. Sub-models made from it share that pool, so the
 * order in which they are initialised decides which pool entries they get. Each test using the
 * fixture makes a sub-model, finishes its reading, initialises the tracer grids and then looks at
 * the pool, the files or the grids. The last test needs no domain and checks plain numbers.
 */
#include "config/tracer.h"
#include "core/errors.h"
#include "submodel/teilmod.h"
#include "tests/support/submodel_fixture.h"

#include <cmath>
#include <filesystem>

namespace
{
// One tracer entry as the tracer table reads it from its line.
TracerEntry Tracer(const std::string& shortName, const std::string& path, int radioactive,
                   double halfTime)
{
    TracerEntry t;
    t.shortName = shortName;
    t.radioactive = radioactive;
    // A tracer that does not decay gets -9999 here, whatever half-life the caller passes.
    t.halfTime = radioactive ? halfTime : -9999;
    t.path = path;
    t.statExt = "txt";
    t.gridExt = "asc";
    t.statCode = 2001; // every zone and the total, one line per step
    t.gridCode = 0;
    return t;
}

// A domain, a control file with two sub-models of different steps, and a tracer table.
class TracerSetUp
{
  public:
    TracerSetUp() : domain_(log_.Log())
    {
        file_ = dir_.File("run.intern");
        // The second value of each section is the step in minutes: 1440 is one day and 720 half a
        // day, which gives the two sub-models different decay factors for the same half-life.
        WriteFile(file_, "[snow_model]\n1\n1440\n[unsatzon_model]\n1\n720\n");
        std::filesystem::create_directory(dir_.File("out"));
        // Tracers count from 1, so two tracers need three elements and element 0 stays at its
        // defaults.
        table_.resize(3);
        table_[1] = Tracer("chl", "out/", 0, 0);
        table_[2] = Tracer("tri", "out/", 1, 1.0); // half-life one day
    }
    SubmodelSettings Settings(const std::string& section)
    {
        SubmodelSettings s = domain_.Settings(section, file_);
        s.outputDirectory = dir_.Path() + "/";
        return s;
    }
    // Members are constructed in the order of declaration: the log has to stand before the domain,
    // whose constructor receives it.
    CapturedLog log_;
    TempDir dir_;
    SubmodelDomain domain_;
    std::string file_;
    std::vector<TracerEntry> table_;
    StatisticRegistry registry_ = CreateStatisticRegistry();
};
} // namespace

TEST(SubmodelTracers, GridsFilesAndDecayPerSubmodel)
{
    TracerSetUp t;
    TestSubmodel snow(&t.log_.Log(), t.Settings("snow_model"));
    snow.FinishReading();
    TestSubmodel soil(&t.log_.Log(), t.Settings("unsatzon_model"));
    soil.FinishReading();
    // Starts at a value other than 0, so the check below passes only if the call itself reports
    // success.
    int error = -1;
    // Snow goes first and takes entries 2 to 5, soil then takes 6 to 9; swapping the calls would
    // break the table of entries below.
    snow.InitTracerGrids(error, 2, t.table_.data(), t.registry_, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0);
    soil.InitTracerGrids(error, 2, t.table_.data(), t.registry_, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0);

    // 3 characters of the tracer, 5 of the sub-model, 3 of the extension.
    const std::string stat = t.dir_.File("out/chlsnow_.txt");
    EXPECT_EQ(snow.Tracer(1).statisticFileName, stat);
    const std::string header = ReadFile(stat);
    EXPECT_EQ(header, "YY\tMM\tDD\tHH\t\"7\"\ttot_average\n"
                      "tracer concentration for tracer 1 (chl) _submodel:snow_model\n"
                      "--\t--\t--\t--\t1.0000000\t1.0000\n");
    EXPECT_TRUE(std::filesystem::exists(t.dir_.File("out/triunsat.txt")));

    // Pool entries from the front: the zone grid holds entry 1.
    GridPool& pool = t.domain_.Pool();
    // Each tracer takes two entries, storage before flux. Soil's first entry is 6, so the flux of
    // its tracer 2 is 6 + 2 * (2 - 1) + 1 = 9.
    const struct
    {
        int entry;
        const char* identifier;
        const char* file;
    } entries[] = {
        {2, "concstor_tracer_1_snow_model", "out/chlsnow_.asc"},
        {3, "concflux_tracer_1_snow_model", "out/chlsnow_.asc"},
        {4, "concstor_tracer_2_snow_model", "out/trisnow_.asc"},
        {5, "concflux_tracer_2_snow_model", "out/trisnow_.asc"},
        {6, "concstor_tracer_1_unsatzon_model", "out/chlunsat.asc"},
        {9, "concflux_tracer_2_unsatzon_model", "out/triunsat.asc"},
    };
    for (const auto& e : entries)
    {
        SCOPED_TRACE(e.identifier);
        EXPECT_EQ(pool[e.entry].identifier.value_or(""), e.identifier);
        EXPECT_EQ(pool[e.entry].fileName.value_or(""), e.file);
    }
    EXPECT_EQ(pool[2].grid, snow.Tracer(1).storage);
    EXPECT_EQ(pool[3].grid, snow.Tracer(1).flux);
    EXPECT_EQ(pool[3].digit1, 0);
    // The storage starts at 0 inside the model and nodata outside.
    for (int r = 1; r <= SubmodelDomain::kRows; ++r)
        for (int c = 1; c <= SubmodelDomain::kCols; ++c)
            EXPECT_EQ(snow.Tracer(1).storage[r][c], (r == 2 && c == 3) ? -9999 : 0);

    // Decay per step: each sub-model keeps its own factor; the shared entry is untouched.
    EXPECT_EQ(snow.Tracer(2).decayFactor, 0.5);
    // Half a day of a one-day half-life: 0.5^(720 / 1440) = 0.7071, while the full-day step of
    // snow gives 0.5.
    EXPECT_DOUBLE_EQ(soil.Tracer(2).decayFactor, std::sqrt(0.5));
    EXPECT_EQ(snow.Tracer(1).decayFactor, 1.0);
    EXPECT_EQ(t.table_[2].decayFactor, 0.0);

    soil.ReleaseTracerGrids();
    snow.ReleaseTracerGrids();
    EXPECT_EQ(snow.TracerCount(), 0);
    // Two sub-models with two tracers of two grids each make the eight entries 2 to 9, and all of
    // them must be free again.
    for (int e = 2; e <= 9; ++e)
        EXPECT_FALSE(pool[e].identifier.has_value()) << e;
}

TEST(SubmodelTracers, NoTracerAndFullPool)
{
    TracerSetUp t;
    TestSubmodel snow(&t.log_.Log(), t.Settings("snow_model"));
    snow.FinishReading();
    int error = -1;
    snow.InitTracerGrids(error, 0, nullptr, t.registry_, kStatisticRegistryCapacity);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(snow.TracerCount(), 0);
    EXPECT_FALSE(t.domain_.Pool()[2].identifier.has_value());
    EXPECT_TRUE(std::filesystem::is_empty(t.dir_.File("out")));
    snow.ReleaseTracerGrids(); // nothing to do

    GridPool& pool = t.domain_.Pool();
    // Starts at 2 because the zone grid already holds entry 1; after the loop no entry is left for
    // a tracer grid.
    for (int e = 2; e <= GridPool::kLastEntry; ++e)
    {
        pool[e].fileName = "taken";
        pool[e].identifier = "taken";
    }
    snow.InitTracerGrids(error, 2, t.table_.data(), t.registry_, kStatisticRegistryCapacity);
    EXPECT_EQ(error, errc::NoFreeGrid);
    EXPECT_NE(t.log_.Console().find("no free grid left. Please contact the author to set the "
                                    "number of available grids to a larger value 1000"),
              std::string::npos);
    snow.ReleaseTracerGrids();
}

// Read mode 1: the storage continues from the tracer's grid file.
TEST(SubmodelTracers, StorageReadFromGridFile)
{
    TracerSetUp t;
    t.table_.resize(2);
    // Grid file names are built from this path without the output directory, so the path has to be
    // absolute for the file to be found.
    t.table_[1].path = t.dir_.Path() + "/out/";
    // The name must match the one built from tracer and sub-model. Rows run from the top, so cell
    // [r][c] holds 4 * (r - 1) + c, and the nodata cell lies where the domain has its own, at row
    // 2, column 3.
    WriteFile(t.dir_.File("out/chlsnow_.asc"), "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\n"
                                               "cellsize 100\nnodata_value -9999\n"
                                               "1 2 3 4\n5 6 -9999 8\n9 10 11 12\n");
    TestSubmodel snow(&t.log_.Log(), t.Settings("snow_model"));
    snow.FinishReading();
    // Has to come before the grids are initialised, since that call fills the storage.
    snow.SetReadMode(1);
    int error = -1;
    snow.InitTracerGrids(error, 1, t.table_.data(), t.registry_, kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0) << t.log_.Console();
    EXPECT_EQ(snow.Tracer(1).storage[1][1], 1);
    EXPECT_EQ(snow.Tracer(1).storage[3][4], 12);
    EXPECT_EQ(t.domain_.Pool()[2].grid, snow.Tracer(1).storage);
}

TEST(SubmodelTracers, MixingAndEnrichment)
{
    CapturedLog log;
    TestSubmodel m(&log.Log(), SubmodelSettings{});
    struct Case
    {
        const char* name;
        double value;
        double expected;
    };
    // Mixing weights by volume: (2 * 3 + 4 * 1) / (3 + 1) = 2.5. Enrichment keeps the mass while
    // the volume shrinks: 1 * 10 / (10 - 5) = 2; a negative loss is an inflow, 3 * 10 / (10 + 5) =
    // 2. Where no volume remains the result must be 0, not a division by zero.
    const Case cases[] = {
        {"mass", m.TracerMass(2.5, 4), 10},
        {"mix equal volumes", m.MixConcentrations(2, 4, 1, 1), 3},
        {"mix weighted", m.MixConcentrations(2, 4, 3, 1), 2.5},
        {"mix nothing", m.MixConcentrations(2, 4, 0, 0), 0},
        {"enrich by half", m.EnrichConcentration(1, 10, 5), 2},
        {"enrich all gone", m.EnrichConcentration(1, 10, 10), 0},
        {"dilute by inflow", m.EnrichConcentration(3, 10, -5), 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.value, c.expected);
    }
}
