// The soil model's statistics files, control-cell point files, options text, glacier flags and
// start report. The fixture: 2 x 4 cells, zone codes 1..8, loam in columns 1 and 2, sand in 3 and
// 4, layers of 0.2 m; the computed start state (ini_gw_level 2).

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "tables/irrigation.h"
#include "tests/soil/frame/soil_fixture.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Carries one finished set-up from Build to a test: the registry, the constructor's error code and
// the model. Members are destroyed in reverse order of declaration, so the registry has to stay
// declared before the model for the lifetime rule below to hold. The tests look at error first and
// only then use the model.
struct Built
{
    // The statistics registry of the run (the headers are written only with one); it outlives
    // the model.
    std::unique_ptr<StatisticRegistry> registry =
        std::make_unique<StatisticRegistry>(CreateStatisticRegistry());
    // Starts at -1, so a constructor that left the code untouched could not pass the tests' check
    // for 0.
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

const std::string kHeat =
    "[heat_transfer]\n1\n1\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n"
    "2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n"
    "temper.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n";

// Writes the control file, derives the settings from it and constructs the model, in that order.
// Grids must be added to the domain beforehand, because the constructor already decides from them
// which statistics exist. A failed set-up comes back in error for the caller to check. The
// irrigation table is passed as a plain pointer, so the caller keeps it alive as long as the
// model.
Built Build(CapturedLog& log, SoilDomain& domain, const TempDir& dir, const SoilSection& section,
            const std::string& extra = "", IrrigationEntry* irrigation = nullptr, int spinUp = 0)
{
    const std::string path = dir.File("control.txt");
    WriteFile(path, section.Text() + extra);
    SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
    s.spinUp = spinUp;
    Built b;
    // The settings borrow the registry. Returning b by value moves only the unique_ptr, not the
    // registry object, so this address stays valid.
    s.registry = b.registry.get();
    b.model =
        std::make_unique<unsatzonmodellklasse>(b.error, &log.Log(), s, irrigation, nullptr, 1);
    return b;
}

// Splits a file at its newlines, which are dropped. A file that can't be opened gives an empty
// vector, so callers check the size before indexing.
std::vector<std::string> Lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// Returns the whole file with tabs and newlines kept, for exact comparison of headers. A file that
// can't be opened gives an empty string.
std::string Text(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Water of a column of the start state: sum of theta x thickness (m), and the saturated water.
double ColumnWater(const unsatzonmodellklasse& m, int r, int c)
{
    double w = 0;
    // Layers count from 1, so index 0 of the stack is left out. The factor 0.2 is the fixture's
    // layer thickness: five layers at a water content of 0.43 give 5 x 0.43 x 0.2 = 0.43 m.
    for (int k = 1; k <= m.Layers(); ++k)
        w += m.GridOf(SoilGrid::Theta).stack[r][c][k] * 0.2;
    return w;
}
} // namespace

// Builds one model per option and checks that the optional statistics exist exactly when their
// option is on, while the twelve basic ones exist in every case.
TEST(SoilReport, StatisticsFilesAndTheirConditions)
{
    struct Case
    {
        const char* name;
        bool method3, heat, drainage, pond, glacier;
    };
    const Case cases[] = {{"plain", false, false, false, false, false},
                          {"method 3", true, false, false, false, false},
                          {"heat", false, true, false, false, false},
                          {"drainage and pond", false, false, true, true, false},
                          {"dynamic glaciers", false, false, false, false, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so files of an earlier case can't be mistaken for its
        // own. The model holds pointers to the log and works on the domain, so both are declared
        // before it and destroyed after it.
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        SoilSection section;
        section.method = c.method3 ? "3" : "2";
        section.pond = c.pond ? "1" : "0";
        section.drainage = c.drainage ? "1" : "0";
        if (c.pond)
            domain.Add("max_ponding_storage", 0.05);
        // The switch in the section is paired with its input grids, which have to be registered
        // before Build runs; pond above and heat below follow the same pattern.
        if (c.drainage)
        {
            domain.Add("drainage_depth", 0.51);
            domain.Add("drainage_distance", 10);
        }
        if (c.heat)
            domain.Add("temperature", 5);
        // No line of the control file changes for dynamic glaciers: the presence of these three
        // grids is what brings the IMMO statistic into being.
        if (c.glacier)
        {
            domain.Add("GlacierizedCells", 0);
            domain.Add("GlacierizedCellsOld", 0);
            domain.Add("GlacierMassBalance", 0);
        }
        Built b = Build(log, domain, dir, section, c.heat ? kHeat : "");
        ASSERT_EQ(b.error, 0) << log.Console();
        const unsatzonmodellklasse& m = *b.model;
        for (SoilStat s : {SoilStat::GWSTAND, SoilStat::GWN, SoilStat::SB1, SoilStat::SB2,
                           SoilStat::ROOT, SoilStat::INFEX, SoilStat::QD, SoilStat::QI,
                           SoilStat::QB, SoilStat::Qg, SoilStat::MACRO, SoilStat::INFILT})
            EXPECT_NE(m.Statistic(s), nullptr) << static_cast<int>(s);
        // Comparing presence with the case's flag tests both directions: the statistic must be
        // there with the option and must be absent without it.
        EXPECT_EQ(m.Statistic(SoilStat::SUBSTEPS) != nullptr, c.method3);
        EXPECT_EQ(m.Statistic(SoilStat::THAW) != nullptr, c.heat);
        EXPECT_EQ(m.Statistic(SoilStat::QDRAIN) != nullptr, c.drainage);
        EXPECT_EQ(m.Statistic(SoilStat::POND) != nullptr, c.pond);
        // An ASSERT rather than an EXPECT, because the next check dereferences this pointer.
        ASSERT_EQ(m.Statistic(SoilStat::IMMO) != nullptr, c.glacier);
        if (c.glacier)
        {
            // The name is derived from the SB_2 file, stat5.sta, by putting "_immo" in front of
            // the dot. That is why SetUpFailures expects an error for a name without one.
            EXPECT_EQ(m.Statistic(SoilStat::IMMO)->FileName(), dir.Path() + "/stat5_immo.sta");
        }
        // Without "flow_times" the INFO entry tells that surface runoff is not routed.
        EXPECT_TRUE(Logged(log, "\n------------------------------------------------------"
                                "------------------\n\nWarning! There was no flow travel time "
                                "grid for surface runoff read in\nAll surface runoof will be "
                                "routed immediately"));
    }
}

TEST(SoilReport, StatisticsHeadersCarryTheirTitles)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    Built b = Build(log, domain, dir, SoilSection());
    ASSERT_EQ(b.error, 0) << log.Console();
    // Set-up is checked on every process before this point; only the reading of the files is left
    // to the first.
    if (!FirstProcess())
        return; // the first process writes the files
    // File name of the section (stat<i>.sta, i the position in "[unsatzon_model]") and title.
    const std::pair<int, const char*> files[] = {
        {2, "groundwater level [m below surface] (GWSTAND)"},
        {3, "groundwater recharge per zone [mm] (GWN)"},
        {4, "rel. soil moisture 0..root depth per zone "},
        {5, "abs. soil moisture 0..profile depth per zone "},
        {6, "root depth [mm per zone] "},
        {7, "Infiltration excess [mm per zone]  "},
        {9, "direct discharge [mm per Zone] (QD)"},
        {10, "Interflow [mm per zone]"},
        {11, "base flow [mm per Zone]"},
        {12, "total runoff [mm per zone] (sum of QB, QI und QD)"},
        {15, "macropore_infiltration_per_zone_[mm] "},
        {16, "total_infiltration_per_zone_[mm] "}};
    for (const auto& [i, title] : files)
    {
        SCOPED_TRACE(i);
        const std::vector<std::string> lines = Lines(dir.File("stat" + std::to_string(i) + ".sta"));
        // Guards the access to lines[1] below, since a missing file yields no lines at all.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[1], std::string(title) + "_submodel:unsatzon_model");
    }
    // Drainage and pond are off: their files are not even created.
    EXPECT_FALSE(std::ifstream(dir.File("stat1.sta")).good());
    EXPECT_FALSE(std::ifstream(dir.File("stat8.sta")).good());
}

// Compares the point files of control cell (2, 3) by order, name, full content and buffer size.
// The domain is made with 3 layers here, which is why the layer headings run from [1] to [3].
TEST(SoilReport, PointFileHeaders)
{
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log(), 3);
    domain.Add("temperature", 5);
    SoilSection section;
    section.controlCell = "2 3";
    Built b = Build(log, domain, dir, section, kHeat);
    ASSERT_EQ(b.error, 0) << log.Console();
    const std::string d = "YY\tMM\tDD\tHH\t";
    const std::string layers = "[1]\t[2]\t[3]\t\n";
    struct Case
    {
        const char* file;
        std::string header;
        int values;
    };
    // The last number is the count of values stored per row, not of headings: most layer files
    // name three layers but hold 4 values, and otherdata has 24 names for 25 values. The order of
    // the entries matters, as they are matched to the model's files by index.
    const Case cases[] = {
        {"hhyd.txt", d + "hhyd[2][3]" + layers, 4},
        {"other.txt",
         d + "otherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\t"
             "QDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\t"
             "RSI_1\tROOT_1\tZ0_1\n",
         25},
        {"theta.txt", d + "theta[2][3]" + layers, 4},
        {"qbottom.txt", d + "q_bottom[2][3]" + layers, 4},
        {"etr.txt", d + "etr[2][3](etr[0] is evaporation from first layer)[0]\t" + layers, 4},
        {"interflow.txt", d + "interflow_per_layer[2][3]" + layers, 4},
        {"temper.txt", d + "temper[2][3]" + layers, 4}};
    const std::vector<SoilPointFile>& files = b.model->PointFiles();
    // Must stop the test on a mismatch, because the loop uses the same index for cases, which has
    // seven entries.
    ASSERT_EQ(files.size(), 7u);
    for (std::size_t i = 0; i < files.size(); ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        EXPECT_EQ(files[i].name, dir.File(c.file));
        // Compares the whole text, so after construction a file may hold its header line and
        // nothing more.
        EXPECT_EQ(Text(dir.File(c.file)), c.header);
        EXPECT_EQ(files[i].valuesPerRow, c.values);
        // R = 2097152 / (8 v + 32) rows, records 1..R.
        EXPECT_EQ(files[i].rowCapacity, 2097152 / (8 * c.values + 32));
        // One element more than the capacity, because records are counted from 1 and index 0 is
        // extra.
        EXPECT_EQ(files[i].rows.size(), static_cast<std::size_t>(files[i].rowCapacity) + 1);
        EXPECT_EQ(files[i].rows.back().values.size(), static_cast<std::size_t>(c.values));
    }
}

TEST(SoilReport, ControlCellOffAndPointFileFailures)
{
    {
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        Built b = Build(log, domain, dir, SoilSection()); // control cell 0 0
        ASSERT_EQ(b.error, 0) << log.Console();
        EXPECT_TRUE(b.model->PointFiles().empty());
        EXPECT_FALSE(std::ifstream(dir.File("hhyd.txt")).good());
        // No control-point line; the start report is still written.
        const std::string notes = Text(domain.WorkDirectory() + "/modell_0.log");
        EXPECT_EQ(notes.find("for control point"), std::string::npos);
        // The mean values are expected only in the first process's notes, so other processes skip
        // this check.
        if (FirstProcess())
        {
            EXPECT_NE(notes.find("mean soil water content for all cells"), std::string::npos);
        }
    }
    TempDir dir;
    CapturedLog log;
    SoilDomain domain(log.Log());
    SoilSection section;
    section.controlCell = "1 1";
    // This directory is never created, so opening the first point file in it fails, and the
    // constructor reports that through its error code.
    section.pointPrefix = dir.Path() + "/missing/";
    Built b = Build(log, domain, dir, section);
    EXPECT_EQ(b.error, errc::SoilPointFileOpen);
    EXPECT_TRUE(Logged(log, "error opening file for hydraulic head (single point) \n-> "
                            "check disk space or user rights"));
}

TEST(SoilReport, ConfigTag)
{
    struct Case
    {
        const char* name;
        std::string surfaceWater;
        bool flowTimes, irrigation, drainage, pond;
        const char* tag;
    };
    // The tag joins the active options in a fixed order: flow times, irrigation, surface water,
    // drainage, pond. Surface water 0 and -1 add nothing, 1 adds "+srf1" without a comma, and both
    // 2 and 3 add "+srf2,". So value 1 with a pond reads "+srf1+po,".
    const Case cases[] = {
        {"none", "0", false, false, false, false, ""},
        {"surface water 1 has no comma", "1", false, false, false, true, "+srf1+po,"},
        {"surface water 2", "2", false, false, false, false, "+srf2,"},
        {"negative surface water", "-1", false, false, false, false, ""},
        {"all", "3", true, true, true, true, "+ft,+ir,+srf2,+dr,+po,"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        SoilSection section;
        section.surfaceWater = c.surfaceWater;
        section.pond = c.pond ? "1" : "0";
        section.drainage = c.drainage ? "1" : "0";
        if (c.flowTimes)
            domain.Add("flow_times", 0);
        if (c.pond)
            domain.Add("max_ponding_storage", 0.05);
        if (c.drainage)
        {
            domain.Add("drainage_depth", 0.51);
            domain.Add("drainage_distance", 10);
        }
        // Declared before the model, which gets only a plain pointer to the data, so the table is
        // destroyed after it. The code of the first entry equals the value 1 that fills the
        // "irrigation_codes" grid.
        std::vector<IrrigationEntry> irrigation(2);
        irrigation[0].code = 1;
        irrigation[1].method = 3;
        irrigation[1].psi_dry = 6.9;
        irrigation[1].psi_wet = 0.3;
        if (c.irrigation)
            domain.Add("irrigation_codes", 1);
        Built b = Build(log, domain, dir, section, "", c.irrigation ? irrigation.data() : nullptr);
        ASSERT_EQ(b.error, 0) << log.Console();
        EXPECT_EQ(b.model->ConfigTag(), c.tag);
        if (FirstProcess())
        {
            // The warning and the "+ft," tag exclude each other: with a "flow_times" grid the
            // warning must not appear.
            EXPECT_EQ(Logged(log, "Warning! There was no flow travel time grid"), !c.flowTimes);
        }
    }
}

TEST(SoilReport, GlacierFlagsAndStartReport)
{
    struct Case
    {
        const char* name;
        double glacier; // "ice_firn" of zone 3 (row 1, column 3); -1: no glacier grid
        double relArea; // "RelCellArea" of every cell; 0: no such grid
    };
    // The 2.0 lies above a full cover on purpose of the limit: it has to count as 1, both here and
    // in the model. The area 0.5 shows that the weights cancel in the means.
    const Case cases[] = {{"no glacier", -1, 0},
                          {"zone 3 half glacierized", 0.5, 0},
                          {"zone 3 fully glacierized, with cell areas", 2.0, 0.5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        // Add fills every cell with 0 and returns the grid, through which the single cell of zone
        // 3 is then set.
        if (c.glacier >= 0)
            domain.Add("ice_firn", 0)[1][3] = c.glacier;
        if (c.relArea > 0)
            domain.Add("RelCellArea", c.relArea);
        SoilSection section;
        section.controlCell = "2 4";
        Built b = Build(log, domain, dir, section);
        ASSERT_EQ(b.error, 0) << log.Console();
        const unsatzonmodellklasse& m = *b.model;
        // Independent sums: cell (1, 3) has the glacier fraction x, all other cells none;
        // glacierized water counts as saturated (0.43 x 1 m).
        const double x = c.glacier < 0 ? 0 : std::min(c.glacier, 1.0);
        // Without a "RelCellArea" grid every cell weighs 1.
        const double a = c.relArea > 0 ? c.relArea : 1.0;
        // A and NA collect water and area of the unglacierized parts, B and NB those of the
        // glacierized part. With half of zone 3 under ice, NA = 7.5 and NB = 0.5; with full cover
        // and cell area 0.5, NA = 3.5 and NB = 0.5.
        double A = 0, NA = 0;
        for (int r = 1; r <= 2; ++r)
            for (int col = 1; col <= 4; ++col)
            {
                const double u = r == 1 && col == 3 ? 1 - x : 1.0;
                A += u * a * ColumnWater(m, r, col);
                NA += u * a;
            }
        const double B = x * a * 0.43, NB = x * a;
        const double all = (A + B) / (NA + NB), unglacierized = A / NA;
        // Without a glacier NB is 0, so the division is avoided and the mean is defined as 0.
        const double glacierized = NB > 0 ? B / NB : 0.0;
        if (c.glacier < 0)
            EXPECT_TRUE(m.GlacierZones().empty());
        else
        {
            // Eight zones plus an entry at index 0, which belongs to no zone and must never be
            // flagged.
            ASSERT_EQ(m.GlacierZones().size(), 9u);
            for (int z = 0; z <= 8; ++z)
                EXPECT_EQ(m.GlacierZones()[static_cast<std::size_t>(z)].glacier, z == 3 ? 1 : 0)
                    << z;
            // A glacier formed during the run marks its sub-basin; numbers out of range change
            // nothing.
            b.model->MarkGlacierZone(5);
            // Index 0 exists in the vector and 9 is one past its end, so the two calls test both
            // edges of the valid range 1 to 8.
            b.model->MarkGlacierZone(0);
            b.model->MarkGlacierZone(9);
            for (int z = 0; z <= 8; ++z)
                EXPECT_EQ(m.GlacierZones()[static_cast<std::size_t>(z)].glacier,
                          z == 3 || z == 5 ? 1 : 0)
                    << z;
        }
        // The control-point line, in mm, on the owning process's notes file.
        const std::string notes =
            Text(domain.WorkDirectory() + "/modell_" + std::to_string(transport::Rank()) + ".log");
        char line[512];
        std::snprintf(line, sizeof line,
                      "soil water content (for control point r=2 c=4) at model-start: %lf mm\n",
                      1000 * ColumnWater(m, 2, 4));
        // Finding the line at position 0 means the notes must begin with it; the start report may
        // only follow.
        EXPECT_EQ(notes.rfind(line, 0), 0u) << notes;
        // The report's means cover the whole basin and are checked on the first process alone.
        if (!FirstProcess())
            continue;
        const SoilStartReport& s = m.StartReport();
        EXPECT_NEAR(s.all, all, 1e-12);
        EXPECT_NEAR(s.unglacierized, unglacierized, 1e-12);
        EXPECT_NEAR(s.glacierized, glacierized, 1e-12);
        if (c.glacier < 0)
        {
            // With no glacierized area both means come from the same sums, so they must agree to
            // within rounding.
            EXPECT_DOUBLE_EQ(s.all, s.unglacierized);
            EXPECT_EQ(s.glacierized, 0.0);
        }
        std::snprintf(line, sizeof line,
                      "mean soil water content for all cells at model-start: %lf m^3/m^2\n"
                      "mean soil water content for unglacierized or only partly unglacierized "
                      "cells at model-start: %lf m^3/m^2\n"
                      "mean soil water content for partly or completely glacierized cells at "
                      "model-start: %lf m^3/m^2\n",
                      all, unglacierized, glacierized);
        // Searched anywhere in the notes, because the control-point line stands before it. The
        // three lines must follow each other directly and match to the six decimals that %lf
        // prints.
        EXPECT_NE(notes.find(line), std::string::npos) << notes;
    }
}

TEST(SoilReport, SetUpFailures)
{
    {
        // Dynamic glaciers need a "." in the name of the SB_2 statistics file.
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        for (const char* g : {"GlacierizedCells", "GlacierizedCellsOld", "GlacierMassBalance"})
            domain.Add(g, 0);
        SoilSection section;
        const std::string path = dir.File("control.txt");
        std::string text = section.Text();
        // Replaces all nine characters of "stat5.sta", leaving a name without a dot. Build writes
        // the section text unchanged, so this case writes its control file and constructs the
        // model itself.
        text.replace(text.find("stat5.sta"), 9, "stat5");
        WriteFile(path, text);
        int error = -1;
        unsatzonmodellklasse m(error, &log.Log(),
                               domain.Settings(path, dir.Path() + "/", dir.Path() + "/"), nullptr,
                               nullptr, 1);
        EXPECT_EQ(error, errc::ConstructionFailed);
        EXPECT_TRUE(Logged(log, "stat5 has no \".\""));
    }
    {
        // Hydrologic response units switched on without their grids.
        TempDir dir;
        CapturedLog log;
        SoilDomain domain(log.Log());
        // The final 1 is spinUp, which is 0 in the other tests. No grid for the response units is
        // added, so the set-up has to end with the missing-grid code and name what it lacks in the
        // log.
        Built b = Build(log, domain, dir, SoilSection(), "", nullptr, 1);
        EXPECT_EQ(b.error, errc::RequiredGridMissing);
        EXPECT_TRUE(Logged(log, "HydrologicResponseUnits"));
    }
}
