// The layered snow model's set-up on the 2 x 4 soil fixture: "[LayeredSnowModel]" with and
// without heat transfer, the table of snow types and the cold start of the snow stacks.

#include "core/errors.h"
#include "soil/frame/unsatzon.h"
#include "tests/soil/frame/soil_fixture.h"

#include <memory>
#include <string>

namespace
{
// The extra control text of each test that turns heat transfer on, put ahead of the snow section.
// Its 1500 is the dry density that OneTypeOfFourLayersColdStart expects for the snow type. The
// text has 32 lines, and a message checked below names a line number that depends on that count.
const std::string kHeat =
    "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n0.5562\n"
    "2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n1\n"
    "temper.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n";

// Builds the two snow sections with one valid type of four layers. A layers2 above 0 appends a
// second type that differs only in its number of layers, so 5 gives the mismatch SnowTypeErrors
// needs.
std::string LayeredSnowSection(int layers2 = 0)
{
    // Other tests search this text for pieces such as "1  # method" and "0.08  # holding",
    // trailing comments and double blanks included, so rewording a line here makes their searches
    // fail.
    std::string t = "[LayeredSnowModel]\n1  # switch\n1  # method\n0.5\n0.6\n-1.5  # offset\n"
                    "0.2\n0.08  # holding capacity\n0.7\n0.9\n";
    // Each output name is followed by its own write code on the next line; 0 lies inside the
    // accepted range [0, 9999].
    for (const char* n : {"swes", "swel", "temperSnow", "thetaSnow", "hhydSnow", "hgeoSnow",
                          "quSnow", "thickSnow", "densSnow", "upperIndexSnow"})
        t += std::string(n) + "\n0\n";
    // Four layers of 0.1 m make the 0.4 m that the cold start test adds to the ground height. The
    // dry density is negative on purpose, to have it replaced, while the conductivity of 0.3 is
    // kept as given.
    const std::string type = " method = MultipleHorizons; { layers = 4; thickness = 0.1; "
                             "ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 5; "
                             "Par_n = 2; DryDensity = -1; DryThermalConduct = 0.3; }\n";
    // The count has to agree with the number of type blocks appended below.
    t += "[LayeredSnowProperties]\n" + std::string(layers2 > 0 ? "2" : "1") + "  # types\n";
    t += "1 fresh" + type;
    if (layers2 > 0)
    {
        std::string second = type;
        // The 10 is the length of "layers = 4"; a layer count of more than one digit in the type
        // text would need another length.
        second.replace(second.find("layers = 4"), 10, "layers = " + std::to_string(layers2));
        t += "2 old" + second;
    }
    return t;
}

// A model with what it was built on. The registry sits on the heap, so the pointer given to the
// model's settings stays valid when a Built is moved, and it is declared before the model so that
// it is destroyed after it.
struct Built
{
    std::unique_ptr<StatisticRegistry> registry =
        std::make_unique<StatisticRegistry>(CreateStatisticRegistry());
    // Starts at -1 so that a constructor that never sets the code can't pass for a success, which
    // is 0.
    int error = -1;
    std::unique_ptr<unsatzonmodellklasse> model;
};

// Writes a control file and constructs the model from it. A refused set-up shows in the error of
// the result, which the tests check before using the model. The log, domain and directory belong
// to the caller and are declared ahead of the result, so they outlive it.
Built Build(CapturedLog& log, SoilDomain& domain, const TempDir& dir, const std::string& extra)
{
    const std::string path = dir.File("control.txt");
    // The soil section comes first, so line numbers in messages about the extra text count its
    // lines too.
    WriteFile(path, SoilSection().Text() + extra);
    SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
    Built b;
    // Must be set before the constructor below receives the settings.
    s.registry = b.registry.get();
    b.model = std::make_unique<unsatzonmodellklasse>(b.error, &log.Log(), s, nullptr, nullptr, 1);
    return b;
}
} // namespace

TEST(SoilLayeredSnow, NoSectionNoSnow)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", 0.0);
    TempDir dir;
    Built b = Build(log, domain, dir, kHeat);
    ASSERT_EQ(b.error, 0) << log.Console();
    EXPECT_FALSE(b.model->IsLayeredSnowActive());
    EXPECT_EQ(b.model->GetSnowLayerTable(), nullptr);
    EXPECT_EQ(b.model->NumberOfSnowLayers(), 0);
    // An index of 0 means no grid of that name was registered; with the snow section the same name
    // gives an index above 0.
    EXPECT_EQ(b.model->FindGrid("theta_Snow", true), 0);
}

TEST(SoilLayeredSnow, RefusedWithoutHeatTransfer)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    TempDir dir;
    // Nothing follows the switch: reading any further value would fail with another code.
    Built b = Build(log, domain, dir, "[LayeredSnowModel]\n1\n");
    EXPECT_EQ(b.error, errc::LayeredSnowWithoutHeat);
    EXPECT_TRUE(Logged(log, "ERROR:\n-----------------\n Error in model configuration: when using "
                            "[LayeredSnowModel], [heat_transfer] must be used as well.\nIt is "
                            "currently not implemented to rout water through the snow without "
                            "accounting\nfor the temperature of the snow pack."))
        << log.Console();
}

TEST(SoilLayeredSnow, NumbersAreWholeWordsInTheirRanges)
{
    // One piece of the sections replaced: each number a whole word (code 17 naming the line and
    // the word) in its range of the table of value ranges (1524 naming the file, the line, the
    // section and for a snow type's block the type). A snow type's range names its own section,
    // not the soil table whose reader it shares.
    struct Case
    {
        const char* name;
        // Must occur in the heat and snow text; its first occurrence is the one replaced, so
        // exactly one entry differs from a valid set-up.
        const char* text;
        const char* replacement;
        int code;
        // Only a piece of the logged message; most cases leave out the file name and line number
        // that come before it.
        const char* message;
    };
    const Case cases[] = {
        {"holding capacity 1.5", "0.08  # holding", "1.5   # holding", errc::ParameterRange,
         ", line 130, [LayeredSnowModel]: dWaterHoldingCapacity = 1.5 is outside its range [0, 1]"},
        {"method 2", "1  # method", "2  # method", errc::ParameterRange,
         ", [LayeredSnowModel]: method = 2 is outside its range [1, 1]"},
        {"write code -1", "swes\n0\n", "swes\n-1\n", errc::ParameterRange,
         ", [LayeredSnowModel]: write code = -1 is outside its range [0, 9999]"},
        {"theta_sat 1.5", "theta_sat = 0.9;", "theta_sat = 1.5;", errc::ParameterRange,
         ", [LayeredSnowProperties], snow type 1: theta_sat = 1.5 is outside its range (0, 1]"},
        {"no layer", "layers = 4;", "layers = 0;", errc::ParameterRange,
         ", [LayeredSnowProperties], snow type 1: layers = 0 is outside its range [1, inf)"},
        {"ksat with a decimal comma", "ksat = 1e-4;", "ksat = 0,0001;", errc::ControlFileEntry,
         ", [LayeredSnowProperties], snow type 1: the word \"0,0001\" for ksat is not a number "
         "(the decimal separator is \".\")"},
        {"layers with a unit", "layers = 4;", "layers = 4mm;", errc::ControlFileEntry,
         "[LayeredSnowProperties], snow type 1: the word \"4mm\" for layers is not a number"},
        {"snow type 0", "1 fresh", "0 fresh", errc::ParameterRange,
         ", [LayeredSnowProperties], snow type 1: snow type = 0 is outside its range [1, inf)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new log for each case, so that a message from an earlier case can't satisfy this one.
        CapturedLog log;
        SoilDomain domain(log.Log());
        domain.Add("temperature", 0.0);
        TempDir dir;
        std::string text = kHeat + LayeredSnowSection();
        const std::size_t at = text.find(c.text);
        // A piece that is no longer in the text ends the test here; replace would throw at that
        // position.
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::string(c.text).size(), c.replacement);
        Built b = Build(log, domain, dir, text);
        EXPECT_EQ(b.error, c.code);
        EXPECT_TRUE(Logged(log, dir.File("control.txt")) && Logged(log, c.message))
            << log.Console();
    }
}

TEST(SoilLayeredSnow, OneTypeOfFourLayersColdStart)
{
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", 0.0);
    TempDir dir;
    Built b = Build(log, domain, dir, kHeat + LayeredSnowSection());
    ASSERT_EQ(b.error, 0) << log.Console();
    const unsatzonmodellklasse& m = *b.model;
    ASSERT_TRUE(b.model->IsLayeredSnowActive());
    EXPECT_EQ(b.model->GetFreshSnowTemperatureOffset(), -1.5);
    EXPECT_EQ(m.LayeredSnow().waterHoldingCapacity, 0.08);
    EXPECT_EQ(m.LayeredSnow().seEffectivenessSoil, 0.9);
    EXPECT_EQ(m.NumberOfSnowLayers(), 4);
    // The type's own values are read from entry 1, while the layer count is checked in entry 0.
    const auto* table = static_cast<const SoilEntry*>(b.model->GetSnowLayerTable());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0].Code, 1);
    EXPECT_EQ(table[0].LayerCount, 4);
    // A negative dry density takes dTModRhoDrySoil before the head tables are built.
    EXPECT_EQ(table[1].DryDensity[2], 1500);
    EXPECT_EQ(table[1].DryThermalConduct[2], 0.3);
    EXPECT_FALSE(table[1].SaturationByHead[1].empty());

    GridPool& pool = domain.Pool();
    for (const char* name :
         {"SnowWaterEquivalentSolid", "SnowWaterEquivalentLiquid", "Temperature_Stack_Snow",
          "theta_Snow", "hydraulic_heads_Snow", "geodetic_height_Snow", "q_down_Snow",
          "SnowLayerThickness", "SnowDensity"})
    {
        const int e = b.model->FindGrid(name, false);
        ASSERT_GT(e, 0) << name;
        // The level count leaves out level 0, so a stack of 4 levels holds five values per cell, 0
        // to 4. The upper index isn't in the list: it is a plain grid, checked below.
        EXPECT_EQ(pool[e].levelCount, 4) << name;
    }
    // Set-up leaves the snow temperatures at nodata, as the loop below checks, and this flag tells
    // that they are still to be initialised.
    EXPECT_TRUE(m.SnowTemperatureInitPending());
    const int r = m.Domain().firstRow;
    const double nodata = -9999;
    Grid upper = m.SnowStackOf(SnowStack::UpperIndex).grid;
    // Heights belong to the layer boundaries, counted downwards: 0 is the top of the stack and 4
    // the ground surface, with layer l between l - 1 and l.
    Stack G = m.SnowStackOf(SnowStack::GeodeticHeights).stack;
    Stack theta = m.SnowStackOf(SnowStack::Theta).stack;
    // Heads refer to the middle of a layer. Layer 2 lies between 0.3 and 0.2 m above ground, so
    // its middle is at 0.25 m and its head is the ground height - 149.75 m.
    Stack hh = m.SnowStackOf(SnowStack::HydraulicHeads).stack;
    Stack hgeo = m.GridOf(SoilGrid::GeodeticHeads).stack;
    for (int c = 1; c <= SoilDomain::kCols; ++c)
    {
        SCOPED_TRACE(c);
        EXPECT_EQ(upper[r][c], 4);
        EXPECT_EQ(G[r][c][4], hgeo[r][c][0]);
        // The heights use the nominal thickness of the snow type, 4 x 0.1 m, even though the
        // thickness stack holds nodata while there is no snow. The tolerance allows for 0.1 not
        // being exact in binary.
        EXPECT_NEAR(G[r][c][0], hgeo[r][c][0] + 0.4, 1e-12);
        EXPECT_EQ(theta[r][c][2], 0.02);
        // At residual water content the suction is the last tabulated one (150 m).
        EXPECT_NEAR(hh[r][c][2], 0.5 * (G[r][c][1] + G[r][c][2]) - 150, 1e-9);
        for (int l = 0; l <= 4; ++l)
        {
            EXPECT_EQ(m.SnowStackOf(SnowStack::Solid).stack[r][c][l], 0);
            EXPECT_EQ(m.SnowStackOf(SnowStack::Thickness).stack[r][c][l], nodata);
            EXPECT_EQ(m.SnowStackOf(SnowStack::Density).stack[r][c][l], nodata);
            EXPECT_EQ(m.SnowStackOf(SnowStack::Temperature).stack[r][c][l], nodata);
            // Level 0 of the downward flux stays at nodata; the entry's separate grid, checked
            // after the loop, starts at 0.
            EXPECT_EQ(m.SnowStackOf(SnowStack::QDown).stack[r][c][l], l >= 1 ? 0.0 : nodata);
        }
        EXPECT_EQ(m.SnowStackOf(SnowStack::QDown).grid[r][c], 0);
    }
}

// On two processes, each one checks that the bare cells in the first row of its own domain start
// with the upper index at the lowest layer, 4.
TEST(SoilLayeredSnow, OtherCellsHoldNodata)
{
    if (transport::Size() != 2)
        GTEST_SKIP() << "two processes";
    CapturedLog log;
    SoilDomain domain(log.Log());
    domain.Add("temperature", 0.0);
    // The split has to come before Build, which takes the model's settings from the domain.
    domain.SplitByRows();
    TempDir dir;
    Built b = Build(log, domain, dir, kHeat + LayeredSnowSection());
    ASSERT_EQ(b.error, 0) << log.Console();
    const unsatzonmodellklasse& m = *b.model;
    const int r = m.Domain().firstRow;
    for (int c = 1; c <= SoilDomain::kCols; ++c)
        EXPECT_EQ(m.SnowStackOf(SnowStack::UpperIndex).grid[r][c], 4);
}

TEST(SoilLayeredSnow, SnowTypeErrors)
{
    struct Case
    {
        const char* name;
        std::string section;
        int code;
        std::string text;
    };
    std::string oldStyle = LayeredSnowSection();
    // Turns the block into plain rows: "1 0.2 0.3 0.4", then "1 fresh" followed directly by the
    // layer entries. The lengths 14 and 22 are those of the two strings searched for.
    oldStyle.replace(oldStyle.find("1 fresh method"), 14, "1 0.2 0.3 0.4\n1 fresh");
    oldStyle.replace(oldStyle.find(" = MultipleHorizons; {"), 22, " ");
    // Both cases end in the same error code, so only the message text tells which check refused
    // the section.
    const Case cases[] = {
        {"layer counts differ", LayeredSnowSection(5), errc::SoilRowUnreadable,
         "the numbers of snow layers has to be equal for all snow types\n(here: snow type 2: 5 "
         "layers, but snow type 1: 4 layers)"},
        {"old syntax", oldStyle, errc::SoilRowUnreadable,
         "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SoilDomain domain(log.Log());
        domain.Add("temperature", 0.0);
        TempDir dir;
        Built b = Build(log, domain, dir, kHeat + c.section);
        EXPECT_EQ(b.error, c.code) << log.Console();
        EXPECT_TRUE(Logged(log, c.text)) << log.Console();
    }
}
