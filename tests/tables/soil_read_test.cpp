/*
 * Feeds control-file text to ReadSoilTable and code grids to CheckSoilGrid, then compares the
 * parsed entries, the rewritten cells, the error codes and the console text. For the table tests
 * the text goes into a TableHost's scratch file, whose open stream ReadSoilTable parses into a
 * vector of SoilEntry with the soil types from position 1 on. The grid tests skip the parsing:
 * CodeTable builds a table of bare codes, and CodeGridFixture spreads a grid over the processes of
 * the run. Console text is compared on the first process, whereas values and error codes are
 * compared on every process.
 */
#include "tables/soil.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"
#include "tests/tables/soil_irrigation_host.h"

#include <cmath>
#include <string>
#include <vector>

namespace
{
// Whether the first process's console shows text (other processes show nothing).
void ExpectLogged(const CapturedLog& log, const std::string& text)
{
    if (transport::Rank() == 0)
    {
        // This is a substring search, so an expected text may be just a fragment of a longer
        // message.
        EXPECT_NE(log.Console().find(text), std::string::npos)
            << "missing: " << text << "\nconsole:\n"
            << log.Console();
    }
}

// Each Read replaces the host while the log stays, so console text adds up over the reads of one
// test. A test that must tell the messages of several cases apart needs its own CapturedLog per
// case.
class SoilReadTest : public ::testing::Test
{
  protected:
    // Variant 2, the default, reads one-line rows in full. Variant 1 stops after the sixth value
    // of a row.
    std::vector<SoilEntry> Read(const std::string& control, int variant = 2)
    {
        // The host is kept as a member because it owns the scratch file and closes the stream in
        // its destructor; it has to live until ReadSoilTable is done.
        host_ = std::make_unique<TableHost>(log_.Log(), control);
        return ReadSoilTable(*host_, host_->Stream(), variant);
    }
    // The wrapping makes the reader skip a foreign section, take the count from a line with
    // trailing words, and stop before a following section. The argument types must end with a
    // newline, or "[next]" would land on the last soil line.
    std::vector<SoilEntry> ReadSection(const std::string& types, int count)
    {
        return Read("[other]\n1\n[soil_table]\n" + std::to_string(count) +
                    " number of soil types\n" + types + "[next]\n");
    }
    // Declared before host_ so that it is destroyed after it, since the host is constructed with
    // this log.
    CapturedLog log_;
    std::unique_ptr<TableHost> host_;
};

// Two horizons of 2 and 3 layers give 5 layers with a depth of 2 * 0.1 + 3 * 0.2 = 0.8. The keys
// from ksat on hold one value for both horizons.
const char* const kTwoHorizonsOneLine =
    "5 loam method = MultipleHorizons; { layers = 2 3; thickness = 0.1 0.2; ksat = 0.4; "
    "theta_sat = 0.45; theta_res = 0.05; alpha = 2.5; Par_n = 1.5; }\n";
// The same values as in kTwoHorizonsOneLine, but with commas, a tab and line breaks as separators.
// Both forms must give identical entries, so a value changed in one has to be changed in the
// other.
const char* const kTwoHorizonsSpread = "5 loam method = MultipleHorizons; {\n"
                                       "  layers = 2, 3;\n"
                                       "  thickness = 0.1\t0.2;\n"
                                       "  ksat = 0.4; theta_sat = 0.45;\n"
                                       "  theta_res = 0.05;\n"
                                       "  alpha = 2.5;\n"
                                       "  Par_n = 1.5;\n"
                                       "}\n";

TEST_F(SoilReadTest, BlockWithTwoHorizonsGivesFiveLayersAndTheDefaults)
{
    for (const char* block : {kTwoHorizonsOneLine, kTwoHorizonsSpread})
    {
        SCOPED_TRACE(block);
        const std::vector<SoilEntry> table = ReadSection(block, 1);
        ASSERT_EQ(table.size(), 2u);
        // Entry 0 is not a soil type: its Code holds the number of types, here 1, which is why one
        // soil type gives a table of size 2.
        EXPECT_EQ(table[0].Code, 1);
        const SoilEntry& s = table[1];
        EXPECT_EQ(s.Code, 5);
        EXPECT_EQ(s.Name, "loam");
        EXPECT_EQ(s.Method, 0);
        EXPECT_EQ(s.LayerCount, 5);
        EXPECT_EQ(s.HorizonCount, 2);
        // Element 0 holds the sum of the layers and the horizons count from 1, so 2 + 3 gives {5,
        // 2, 3}.
        EXPECT_EQ(s.LayersPerHorizon, (std::vector<int>{5, 2, 3}));
        // Layer vectors have LayerCount + 1 elements, with layers at 1 to 5 and element 0
        // repeating the value of layer 1. Layers 1 and 2 come from the first horizon, 3 to 5 from
        // the second.
        EXPECT_EQ(s.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
        EXPECT_EQ(s.ksat, std::vector<double>(6, 0.4));
        // Par_m is derived as 1 - 1 / Par_n, so 1.5 gives 1/3.
        for (double m : s.Par_m)
            EXPECT_DOUBLE_EQ(m, 1.0 / 3);
        EXPECT_EQ(s.Par_tau, std::vector<double>(6, 0.5));
        EXPECT_EQ(s.DryHeatCapacity, std::vector<double>(6, -1));
        // The sum runs over layers 1 to 5; counting element 0 as well would give 0.9.
        EXPECT_DOUBLE_EQ(s.TotalThickness, 0.8);
        EXPECT_EQ(s.EvapMaxDepth, 0.1);
        EXPECT_EQ(s.ThicknessScaling, 1);
        EXPECT_EQ(s.FCap, 25);
        EXPECT_EQ(s.mSB, 35);
        // Derived from the two percentages above: (35 - 25) / 100 = 0.1.
        EXPECT_DOUBLE_EQ(s.CapacityDiff, 0.1);
        EXPECT_EQ(s.ksat_topmodel, 0.00001);
        EXPECT_EQ(s.suction, 300);
        EXPECT_EQ(s.maxratio, 1000);
        EXPECT_EQ(s.PMacroThresh, 1000.0 / 3600000);
        EXPECT_EQ(s.MacroCapacity, 0);
        EXPECT_EQ(s.MacroDepth, 1);
        EXPECT_EQ(s.CapacityRedu, 1);
        EXPECT_EQ(s.MaxInterflowDepth, 2);
        EXPECT_EQ(s.KMinFrozenSoil, -1);
        // The default of -1 has no logarithm, so a fixed -20 goes with it.
        EXPECT_EQ(s.LnKMinFrozenSoil, -20);
        // The default fractions add up to exactly 1, the sum that is also demanded of fractions
        // given in a block.
        EXPECT_EQ(s.GrainSizeDist, (std::array<double, 7>{0.3333, 0.3333, 0.3334, 0, 0, 0, 0}));
        // Tables of layers 0..5 and room for the head tables.
        ASSERT_EQ(s.ThetaForSuction.size(), 6u);
        // Column 30 of the deepest layer has come down to theta_res, which is 0.05 in the block.
        EXPECT_EQ(s.ThetaForSuction[5][30], 0.05);
        EXPECT_EQ(s.SaturationByHead[0].size(), 1001u);
    }
}

TEST_F(SoilReadTest, KeysMatchWholeKeysOnly)
{
    // "ksat" never matches inside "ksat_topmodel", in either order; a list key is taken at its
    // last whole occurrence, a single value at its first.
    for (const char* keys :
         {"ksat = 0.3; ksat_topmodel = 0.007;", "ksat_topmodel = 0.007; ksat = 0.3;"})
    {
        SCOPED_TRACE(keys);
        const std::vector<SoilEntry> table = ReadSection(
            std::string("2 silt method = MultipleHorizons; { layers = 1; thickness = 0.2; ") +
                keys +
                " theta_sat = 0.4; theta_res = 0.1; alpha = 1; Par_n = 2; FCap = 20; FCap = 30; "
                "}\n",
            1);
        // With one layer the vector has two elements, element 0 and layer 1. Had the look-up
        // matched inside ksat_topmodel, 0.007 would show up here for one of the two orders.
        EXPECT_EQ(table[1].ksat, (std::vector<double>{0.3, 0.3}));
        EXPECT_EQ(table[1].ksat_topmodel, 0.007);
        // The block gives FCap twice, 20 and then 30; as a single value it is taken from the
        // first.
        EXPECT_EQ(table[1].FCap, 20);
    }
    // A key with a letter, digit or "_" before it is another key (a table refuses such a block
    // before the look-up: the look-up alone).
    const std::string text = "{ xFCap = 40; _FCap = 50; FCap2 = 60; FCap = 20; }";
    // The three decoys before the real key cover a letter before it, an underscore before it and a
    // digit after it. ValueText, started at the returned position, keeps the blank after the "="
    // and ends before the ";".
    const std::size_t value = SoilEntry::FindKey(text, "FCap", false);
    ASSERT_NE(value, std::string::npos);
    EXPECT_EQ(SoilEntry::ValueText(text, value), " 20");
    EXPECT_EQ(SoilEntry::FindKey("{ xFCap = 40; }", "FCap", true), std::string::npos);
}

TEST_F(SoilReadTest, ScalingRecessionGrainSizesAndFrozenSoil)
{
    // The head leaves the block open, so each case below adds its optional keys and the closing
    // brace. Its layers are two of 0.2 and two of 0.5.
    const std::string head =
        "3 clay method = MultipleHorizons; { layers = 2 2; thickness = 0.2 0.5; "
        "ksat = 1; theta_sat = 0.4; theta_res = 0.1; alpha = 1; Par_n = 2; ";
    {
        const std::vector<SoilEntry> t = ReadSection(
            head + "ThicknessScaling = 2; EvapMaxDepth = 0.07; GrainSizeDist = 0.3 0.3 0.3 0.1 "
                   "0 0 0; KMinFrozenSoil = 0; MaxInterflowDepth = 100; }\n",
            1);
        // The factor 2 applies to the thickness of each layer: 0.2 becomes 0.4 and 0.5 becomes 1,
        // for a total of 2 * 0.4 + 2 * 1 = 2.8.
        EXPECT_EQ(t[1].thickness, (std::vector<double>{0.4, 0.4, 0.4, 1, 1}));
        EXPECT_DOUBLE_EQ(t[1].TotalThickness, 2.8);
        EXPECT_EQ(t[1].EvapMaxDepth, 0.07);
        EXPECT_EQ(t[1].GrainSizeDist, (std::array<double, 7>{0.3, 0.3, 0.3, 0.1, 0, 0, 0}));
        EXPECT_EQ(t[1].KMinFrozenSoil, 0);
        // The logarithm of 0 is not finite, so a fixed value takes its place. It differs from the
        // -20 that goes with the default of -1.
        EXPECT_EQ(t[1].LnKMinFrozenSoil, -27.631);
        ExpectLogged(log_, "Soil layers for soil type 3 will be scaled by a factor of 2\n");
    }
    {
        // ksat falls by k^P with P the centre depth below the top of the layer's horizon, down
        // to the first layer whose centre lies below MaxInterflowDepth.
        const std::vector<SoilEntry> t = ReadSection(
            head + "k_recession = 0.5 0.8; MaxInterflowDepth = 1.0; KMinFrozenSoil = 0.001; }\n",
            1);
        // Element 0 is a filler, as the loop starts at layer 1. The first horizon has centres at
        // 0.1 and 0.3. The second starts at 0.4, so layer 3 has its centre 0.25 below that top, at
        // a depth of 0.65. Layer 4 has its centre at 1.15, beyond the limit of 1.0, and keeps the
        // unreduced ksat of 1.
        const std::vector<double> expected = {1, std::pow(0.5, 0.1), std::pow(0.5, 0.3),
                                              std::pow(0.8, 0.25), 1};
        for (std::size_t l = 1; l < expected.size(); ++l)
            EXPECT_DOUBLE_EQ(t[1].ksat[l], expected[l]) << "layer " << l;
        EXPECT_DOUBLE_EQ(t[1].LnKMinFrozenSoil, std::log(0.001));
    }
}

TEST_F(SoilReadTest, OneLineRowOfTwentyLayers)
{
    // The values after the name are FCap, mSB, ksat, suction, method, theta_sat, theta_res, alpha,
    // Par_n, layer count, layer thickness, maxratio and KsatRecessionBase. The trailing word must
    // not disturb the reading.
    const std::vector<SoilEntry> table =
        ReadSection("7 sandyloam 20 30 0.8 250 1 0.41 0.065 7.5 1.89 20 0.2 500 0.5 comment\n", 1);
    const SoilEntry& s = table[1];
    EXPECT_EQ(s.Code, 7);
    EXPECT_EQ(s.Name, "sandyloam");
    EXPECT_EQ(s.Method, 1);
    EXPECT_DOUBLE_EQ(s.CapacityDiff, 0.1);
    EXPECT_EQ(s.maxratio, 500);
    EXPECT_EQ(s.KsatRecessionBase, 0.5);
    ASSERT_EQ(s.LayerCount, 20);
    // Element 0 keeps the row's thickness of 0.2, while the first 0.2 of soil is split into a top
    // layer of 0.05 and a second layer of the remaining 0.15.
    EXPECT_EQ(s.thickness[0], 0.2);
    EXPECT_EQ(s.thickness[1], 0.05);
    EXPECT_DOUBLE_EQ(s.thickness[2], 0.15);
    for (int l = 3; l <= 20; ++l)
        EXPECT_EQ(s.thickness[static_cast<std::size_t>(l)], 0.2);
    EXPECT_EQ(s.ksat[0], 0.8);
    EXPECT_DOUBLE_EQ(s.ksat[1], 0.8 * std::pow(0.5, 0.025));
    // The exponent of layer 2 is the centre of the undivided 0.2 layer, (2 - 1.5) * 0.2 = 0.1, not
    // the centre of the 0.15 that is left after the split.
    EXPECT_DOUBLE_EQ(s.ksat[2], 0.8 * std::pow(0.5, 0.1));
    for (int l = 3; l <= 11; ++l) // centre depths down to 1.9 m
        EXPECT_DOUBLE_EQ(s.ksat[static_cast<std::size_t>(l)], 0.8 * std::pow(0.5, (l - 1.5) * 0.2));
    // The centre of layer 12 would be at 10.5 * 0.2 = 2.1, so from here down the value of layer 11
    // is carried on. In a block, by contrast, the layers below the limit keep their unreduced
    // ksat.
    for (int l = 12; l <= 20; ++l)
        EXPECT_EQ(s.ksat[static_cast<std::size_t>(l)], s.ksat[11]);
    EXPECT_DOUBLE_EQ(s.Par_m[20], 1 - 1 / 1.89);
    // Fields a row does not give.
    EXPECT_EQ(s.HorizonCount, 0);
    EXPECT_EQ(s.TotalThickness, 0);
    EXPECT_EQ(s.MaxInterflowDepth, 0);
    EXPECT_EQ(s.SU_PAR, (std::array<double, 11>{}));
    // A value of -1 marks a property that was not given; the 21 elements are element 0 and the 20
    // layers.
    EXPECT_EQ(s.DryDensity, std::vector<double>(21, -1));
    EXPECT_EQ(s.DryHeatCapacity, std::vector<double>(21, -1));
    EXPECT_EQ(s.DryThermalConduct, std::vector<double>(21, -1));
    // A factor of 1 leaves ksat unchanged at any depth; the decrease in a row comes from
    // KsatRecessionBase instead.
    EXPECT_EQ(s.k_recession, std::vector<double>(21, 1));
    EXPECT_EQ(s.ThetaForSuction[20][30], 0.065);

    // Another variant reads positions 1 to 6 only.
    const std::vector<SoilEntry> short6 = Read("[soil_table]\n1\n7 sandyloam 20 30 0.8 250\n", 1);
    // The layer count lies beyond the sixth value and stays 0. With variant 2 a row cut short like
    // this is an error.
    EXPECT_EQ(short6[1].LayerCount, 0);
    EXPECT_EQ(short6[1].suction, 250);
}

// One faulty control file with the error code it must raise and the message fragments the first
// process must show.
struct ErrorCase
{
    const char* name;
    std::string control;
    int code;
    std::vector<std::string> logged;
};

TEST_F(SoilReadTest, BadTablesFailWithTheirCodeAndText)
{
    // The head lacks Par_n and the closing brace, so a case can complete the block or leave one of
    // them out.
    const std::string blockHead = "9 bad method = MultipleHorizons; { layers = 1; thickness = 0.3; "
                                  "ksat = 1; theta_sat = 0.4; theta_res = 0.1; alpha = 1; ";
    const std::vector<ErrorCase> cases = {
        {"section missing",
         "[other]\n1\n",
         errc::ControlFileEntry,
         {"error in control file, [soil_table]; (EOF)not found!"}},
        {"count unreadable",
         "[soil_table]\nmany\n",
         errc::ControlFileEntry,
         {"error in control file, [soil_table]; number of soil types not found!"}},
        {"section ends early",
         "[soil_table]\n2\n7 a 20 30 0.8 250 1 0.41 0.065 7.5 1.89 3 0.2 500 0.5\n",
         errc::ControlFileEntry,
         {"error in control file, [soil_table]; soil type 2 not found!"}},
        {"block not closed",
         "[soil_table]\n1\n" + blockHead + "Par_n = 2;\n",
         errc::ControlFileEntry,
         {"error in control file, [soil_table]; soil type 1 not found!"}},
        {"method unknown",
         "[soil_table]\n1\n9 bad method = Other; { layers = 1; }\n",
         errc::SoilBlockUnreadable,
         {"soil table definition method unknown 9 bad method = Other; { layers = 1; }\n"}},
        {"mandatory key missing",
         "[soil_table]\n1\n" + blockHead + "}\n",
         errc::SoilBlockUnreadable,
         {"Soil table code 9 (bad): some values could not be read (Par_n missing)\n{ layers = 1; "
          "thickness = 0.3; ksat = 1; theta_sat = 0.4; theta_res = 0.1; alpha = 1; }\n"}},
        {"list value not a number",
         "[soil_table]\n1\n" + blockHead + "Par_n = two; }\n",
         errc::SoilBlockUnreadable,
         {"Soil table code 9 (bad): some values could not be read (Par_n: \"two\" is not a "
          "number)\n"}},
        {"grain sizes sum",
         "[soil_table]\n1\n" + blockHead + "Par_n = 2; GrainSizeDist = 0.5 0.5 0.5 0 0 0 0; }\n",
         errc::SoilBlockUnreadable,
         {"Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be "
          "1.0\n soil type: 9\n{ layers",
          "Soil table code 9 (bad): some values could not be read (grain sizes)\n"}},
        {"no sand",
         "[soil_table]\n1\n" + blockHead + "Par_n = 2; GrainSizeDist = 0 0.5 0.5 0 0 0 0; }\n",
         errc::SoilBlockUnreadable,
         {"Grainsize distribution: fraction of sand must be > 0 \nsoil type: 9\n"}},
        {"negative fraction",
         "[soil_table]\n1\n" + blockHead + "Par_n = 2; GrainSizeDist = 0.6 0.5 -0.1 0 0 0 0; }\n",
         errc::ParameterRange,
         {"[soil_table], soil type 9 (bad), fraction 3: GrainSizeDist = -0.1 is outside its "
          "range [0, 1]"}},
        {"row method 2",
         "[soil_table]\n1\n4 a 20 30 0.8 250 2 0.41 0.065 7.5 1.89 3 0.2 500 0.5\n",
         errc::SoilRowUnreadable,
         {"error reading soil parameters for soil type 4: only old method 1 (van-Genuchten "
          "Parameter) is supported in Talvo newer than 6.4.\nUse the new soil type table format "
          "instead.\n",
          "soil table code 4: some values could not be read\n4 a 20 30 0.8 250 2 0.41 0.065 "
          "7.5 1.89 3 0.2 500 0.5\n"}},
        {"row layers too thin",
         "[soil_table]\n1\n4 a 20 30 0.8 250 1 0.41 0.065 7.5 1.89 3 0.08 500 0.5\n",
         errc::SoilRowUnreadable,
         {"\nerror soil type 4:\nthickness of single layers (here 0.08 m)\nhas to be at minimum "
          "twice as thick as the\nthickness of the top layer (here 0.05 m)\n",
          "soil table code 4: some values could not be read\n"}},
        {"row of one layer",
         "[soil_table]\n1\n4 a 20 30 0.8 250 1 0.41 0.065 7.5 1.89 1 0.2 500 0.5\n",
         errc::SoilRowUnreadable,
         {"soil type 4: a one-line row needs at least 2 layers (here 1)",
          "soil table code 4: some values could not be read\n"}},
        {"row short",
         "[soil_table]\n1\n4 a 20 30 0.8 250 1 0.41 0.065\n",
         errc::SoilRowUnreadable,
         {"soil table code 4: some values could not be read\n4 a 20 30 0.8 250 1 0.41 0.065\n"}},
        // A key the block does not read (code 1563), before any value is read.
        {"key misspelt",
         "[soil_table]\n1\n" + blockHead + "Par_n = 2;\n  xFCap = 40; }\n",
         errc::UnknownKey,
         {"error in control file, [soil_table], soil type 9 (bad), line 4 \"  xFCap = 40; }\": "
          "\"xFCap\" is no key of a block of MultipleHorizons (its keys: method, layers, "
          "thickness, ksat, "}},
        {"required key misspelt",
         "[soil_table]\n1\n" + blockHead + "Par_N = 2; }\n",
         errc::UnknownKey,
         {"line 3 \"9 bad method", "\"Par_N\" is no key of a block of MultipleHorizons"}},
        {"item without its =",
         "[soil_table]\n1\n" + blockHead + "Par_n = 2; FCap 20; }\n",
         errc::UnknownKey,
         {"the item \"FCap 20\" holds no \"key = value\" of a block of MultipleHorizons"}},
        {"layer counts differ",
         "[soil_table]\n2\n4 a 20 30 0.8 250 1 0.41 0.065 7.5 1.89 3 0.2 500 0.5\n" + blockHead +
             "Par_n = 2; }\n",
         errc::SoilRowUnreadable,
         {"the numbers of soil layers has to be equal for all soil types\n(here: soil type 9: 1 "
          "layers, but soil type 4: 3 layers)\n\n"}},
    };
    for (const ErrorCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A log of its own keeps a message from an earlier case from satisfying a later one.
        CapturedLog log;
        TableHost host(log.Log(), c.control);
        EXPECT_CODE(c.code, ReadSoilTable(host, host.Stream(), 2));
        for (const std::string& text : c.logged)
            ExpectLogged(log, text);
    }
}

// Codes 10, 20, 30 in table order; owners for up to four processes.
const std::vector<std::string> kOwners = {".000111", "0011222", "2223333", "33333.."};

// Builds the table by hand in the layout ReadSoilTable returns, with the number of types in entry
// 0 and the codes from position 1. For {10, 20, 30}, code 20 sits at position 2, the value
// CheckSoilGrid must write into the grid.
std::vector<SoilEntry> CodeTable(std::vector<int> codes)
{
    std::vector<SoilEntry> table;
    table.emplace_back(static_cast<int>(codes.size()));
    for (int c : codes)
        table.emplace_back(c);
    return table;
}

TEST_F(SoilReadTest, SoilGridCodesBecomeTablePositionsOnEveryProcess)
{
    host_ = std::make_unique<TableHost>(log_.Log(), "");
    std::unique_ptr<GridPool> pool = GridPool::Create(log_.Log());
    // Codes 20 and 30 inside the zone grid; outside it a 30 (replaced too) and a 99 (not checked).
    auto code = [](int r, int c)
    {
        // Cells (1, 1) and (4, 6) are the dots in kOwners, outside the zone grid. The 30 is in the
        // table and the 99 is not.
        if (r == 1 && c == 1)
            return 30.0;
        if (r == 4 && c == 6)
            return 99.0;
        return (r + c) % 2 == 0 ? 20.0 : 30.0;
    };
    // Declared after the pool and the host because its destructor releases the grids through the
    // host, so both must still exist then.
    CodeGridFixture grid(*host_, *pool, kOwners, code, "soils.asc", "soil_types");
    CheckSoilGrid(*host_, grid.Entry(), CodeTable({10, 20, 30}));
    // 20 becomes 2, 30 becomes 3, and the 99 outside the zone grid stays as it was without raising
    // an error.
    grid.Expect(
        [&](int r, int c)
        {
            const double v = code(r, c);
            return v == 20 ? 2.0 : (v == 30 ? 3.0 : v);
        });
    if (transport::Rank() == 0)
    {
        const std::string console = log_.Console();
        const std::string prefix = transport::IsDistributed() ? "\n(mpi-rank  0) " : "\n";
        // The line for code 10 is expected although no cell holds a 10: the messages follow the
        // table, not the codes found in the grid. In a distributed run the lines carry the rank as
        // a prefix.
        EXPECT_NE(console.find("1.: checking soil type codes" + prefix +
                               "2.:replacing soil type codes soils.asc" + prefix +
                               "10 replaced by 1 ..." + prefix + "20 replaced by 2 ..." + prefix +
                               "30 replaced by 3 ..."),
                  std::string::npos)
            << console;
    }
}

TEST_F(SoilReadTest, SoilGridCodeMissingOrNotIntegerFailsOnEveryProcess)
{
    struct Case
    {
        const char* name;
        double bad;
        // The code as the message prints it, without trailing zeros.
        const char* shown;
    };
    // 25 is absent from the table {10, 20}. 20.5 must fail as well, and not be cut to the valid
    // code 20.
    for (const Case& k : {Case{"missing", 25, "25"}, Case{"not an integer", 20.5, "20.5"}})
    {
        SCOPED_TRACE(k.name);
        CapturedLog log;
        TableHost host(log.Log(), "");
        std::unique_ptr<GridPool> pool = GridPool::Create(log.Log());
        // Cell (3, 2) belongs to owner 2, so with three or more processes the bad code lies
        // outside the first process's own cells. Every process must still fail with the same code,
        // and the first one must show the message.
        CodeGridFixture grid(
            host, *pool, kOwners, [&](int r, int c) { return r == 3 && c == 2 ? k.bad : 20.0; },
            "soils.asc", "soil_types");
        EXPECT_CODE(errc::SoilCodeMissing, CheckSoilGrid(host, grid.Entry(), CodeTable({10, 20})));
        ExpectLogged(log,
                     std::string("\n-----------------------------------------------------------"
                                 "------------\nsoil type ") +
                         k.shown +
                         " in grid soils.asc (soil_types)\nis not present in the control file "
                         "\n-----------------------------------------------------------------"
                         "------\n\n");
    }
}
} // namespace
