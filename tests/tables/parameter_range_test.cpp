// The parameter ranges of the soil and land-use tables: every checked parameter just inside and
// just outside its bounds, read through the table readers (code errc::ParameterRange and a text
// naming the table, the entry, the layer or fix point, the parameter and its range).

#include "tables/parameter_range.h"
#include "tables/soil.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/support/test_support.h"
#include "tests/tables/landuse_fixture.h"
#include "tests/tables/soil_irrigation_host.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// A two-horizon block (layers 1-2 and 3-5) with one key's value replaced.
std::string SoilBlock(const std::string& key, const std::string& value)
{
    // The order here is the order of the keys in the text. Keys with two values give one per
    // horizon and are refused with "horizon 1" or "horizon 2" in the message; theta_sat, theta_res
    // and Par_n have a single value, and their messages name only the soil type.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"thickness", "0.1 0.2"}, {"ksat", "0.4 0.2"},  {"theta_sat", "0.45"},
        {"theta_res", "0.05"},    {"alpha", "2.5 1.5"}, {"Par_n", "1.5"}};
    std::string text = "[soil_table]\n1\n5 loam method = MultipleHorizons; { layers = 2 3;";
    // A key that matches none of the six, such as "", leaves the block as it stands, which is how
    // the accepted base case is made. A misspelt key would do the same without notice.
    // SoilBlock("ksat", "0 0.2") writes " ksat = 0 0.2;" and keeps the other five.
    for (auto& [k, v] : keys)
        text += " " + k + " = " + (k == key ? value : v) + ";";
    return text + " }\n[next]\n";
}

// A one-line row: ksat_topmodel, theta_sat, theta_res, alpha, n, 3 layers of thickness t.
std::string SoilRow(const std::string& ksat, const std::string& thickness)
{
    // Everything but the two arguments is fixed and lies inside its range (theta_sat 0.41,
    // theta_res 0.065, alpha 7.5, n 1.89), so a refusal can only come from the value under test.
    // The thickness is one number for all 3 layers, hence no horizon in its message.
    return "[soil_table]\n1\n4 row 20 30 " + ksat + " 250 1 0.41 0.065 7.5 1.89 3 " + thickness +
           " 500 0.5\n[next]\n";
}

// One table text and the outcome of reading it. A case fills either control or landuse; control is
// looked at first, so a land-use text beside a soil text would not be read.
struct RangeCase
{
    const char* name;
    std::string control; // soil table text, or "" for a land-use case
    std::string landuse; // land-use table text
    std::string message; // "" when the table is read
};

// A land-use block whose second fix point of LAI or VCF is value.
std::string LanduseWith(const std::string& key, const std::string& value)
{
    // Only the second value of the list changes and the first stays valid, so the message has to
    // say "fix point 2". With any other key both lists keep their defaults.
    const std::string lai = key == "LAI" ? value : "2";
    const std::string vcf = key == "VCF" ? value : "0.5";
    return "[landuse_table]\n1 land uses\n10 meadow method = VariableDayCount { RootDist = 1; "
           "TReduWet = 0.95; HReduDry = 3; JulDays = 100 200; Albedo = 0.2 0.2; rsc = 50 50; "
           "LAI = 2 " +
           lai + "; Z0 = 0.1 0.1; VCF = 0.5 " + vcf + "; RootDepth = 0.5 0.5; AltDep = 0 0; }\n";
}

// A one-line land-use row whose vegetation cover at fix point 3 is vcf.
std::string LanduseRowWithVcf(const std::string& vcf)
{
    // The four vegetation covers are 0.5, 0.6, vcf and 0.8, with vcf in third place, so a refused
    // value is reported for fix point 3. Moving a number in this row would shift the meaning of
    // those behind it.
    return "[landuse_table]\n1 land uses\n10 grass 0.2 40 50 60 70 80 90 100 110 120 130 140 150 "
           "110 170 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 " +
           vcf + " 0.8 100 200 300 400 0.5 12\n";
}
} // namespace

TEST(ParameterRange, BoundsAndText)
{
    // The initialisers are the name, the lower bound, whether it belongs to the range, the upper
    // bound, and whether that belongs to it. Text() shows the two flags as round or square
    // brackets: "(0, 2)" against "[0, 1]".
    const ParameterRange open{"sor", 0, false, 2, false};
    const ParameterRange closed{"theta", 0, true, 1, true};
    EXPECT_FALSE(open.Holds(0));
    // An open bound shuts out only the bound itself, with no tolerance: 1e-300 is accepted
    // although 0 is not.
    EXPECT_TRUE(open.Holds(1e-300));
    EXPECT_TRUE(open.Holds(1.999999));
    EXPECT_FALSE(open.Holds(2));
    // Each ordered comparison with a NaN is false, so a test written as "below the minimum or
    // above the maximum" would let it through. Holds must refuse it.
    EXPECT_FALSE(open.Holds(std::nan("")));
    EXPECT_TRUE(closed.Holds(0));
    EXPECT_TRUE(closed.Holds(1));
    EXPECT_FALSE(closed.Holds(-1e-12));
    EXPECT_EQ(open.Text(), "(0, 2)");
    EXPECT_EQ(closed.Text(), "[0, 1]");
    EXPECT_EQ((ParameterRange{"k", 0, false, kNoUpperBound, false}).Text(), "(0, inf)");
    CapturedLog log;
    EXPECT_CODE(errc::ParameterRange,
                CheckParameterRange(&log.Log(), "[groundwater_flow]", open, 3));
    // The code is expected on every rank, but the console text is compared on rank 0 only.
    if (transport::Rank() == 0)
    {
        EXPECT_NE(log.Console().find("[groundwater_flow]: sor = 3 is outside its range (0, 2)"),
                  std::string::npos)
            << log.Console();
    }
}

TEST(ParameterRange, EveryCheckedTableParameterAtItsBounds)
{
    // The messages are fragments searched for in the console, so some leave out the leading table
    // or soil type. theta_sat is held to two ranges: the fixed (0, 1], and one that starts above
    // the layer's own theta_res. With theta_res 0.05, a theta_sat of 0.05 passes the first and
    // fails the second, (0.05, 1]; a theta_sat of 0 is expected to be reported against the first.
    const std::vector<RangeCase> cases = {
        {"the block as given", SoilBlock("", ""), "", ""},
        {"ksat just above 0", SoilBlock("ksat", "1e-12 0.2"), "", ""},
        {"ksat 0", SoilBlock("ksat", "0 0.2"), "",
         "[soil_table], soil type 5 (loam), horizon 1: ksat = 0 is outside its range (0, inf)"},
        {"ksat negative in the second horizon", SoilBlock("ksat", "0.4 -0.2"), "",
         "soil type 5 (loam), horizon 2: ksat = -0.2 is outside its range (0, inf)"},
        {"alpha just above 0", SoilBlock("alpha", "1e-9 1.5"), "", ""},
        {"alpha 0", SoilBlock("alpha", "2.5 0"), "",
         "horizon 2: alpha = 0 is outside its range (0, inf)"},
        {"alpha negative", SoilBlock("alpha", "-2.5 1.5"), "",
         "horizon 1: alpha = -2.5 is outside its range (0, inf)"},
        {"n just above 1", SoilBlock("Par_n", "1.0001"), "", ""},
        {"n 1", SoilBlock("Par_n", "1"), "", "(loam): Par_n = 1 is outside its range (1, inf)"},
        {"theta_res 0", SoilBlock("theta_res", "0"), "", ""},
        {"theta_res negative", SoilBlock("theta_res", "-0.01"), "",
         "(loam): theta_res = -0.01 is outside its range [0, 1)"},
        {"theta_res 1", SoilBlock("theta_res", "1"), "",
         "(loam): theta_res = 1 is outside its range [0, 1)"},
        {"theta_sat 1", SoilBlock("theta_sat", "1"), "", ""},
        {"theta_sat above 1", SoilBlock("theta_sat", "1.01"), "",
         "(loam): theta_sat = 1.01 is outside its range (0, 1]"},
        {"theta_sat 0", SoilBlock("theta_sat", "0"), "",
         "(loam): theta_sat = 0 is outside its range (0, 1]"},
        {"theta_sat equal to theta_res", SoilBlock("theta_sat", "0.05"), "",
         "layer 1 (theta_res 0.05): theta_sat = 0.05 is outside its range (0.05, 1]"},
        {"thickness 0", SoilBlock("thickness", "0 0.2"), "",
         "horizon 1: thickness = 0 is outside its range (0, inf)"},
        {"thickness negative", SoilBlock("thickness", "0.1 -0.2"), "",
         "horizon 2: thickness = -0.2 is outside its range (0, inf)"},
        {"row as given", SoilRow("0.8", "0.2"), "", ""},
        {"row ksat_topmodel 0", SoilRow("0", "0.2"), "",
         "[soil_table], soil type 4 (row): ksat_topmodel = 0 is outside its range (0, inf)"},
        {"row thickness negative", SoilRow("0.8", "-0.2"), "",
         "soil type 4 (row): thickness = -0.2 is outside its range (0, inf)"},
        {"LAI 0", "", LanduseWith("LAI", "0"), ""},
        {"LAI negative", "", LanduseWith("LAI", "-0.001"),
         "[landuse_table], land use 10 (meadow), fix point 2: LAI = -0.001 is outside its range "
         "[0, inf)"},
        {"VCF 0", "", LanduseWith("VCF", "0"), ""},
        {"VCF 1", "", LanduseWith("VCF", "1"), ""},
        {"VCF negative", "", LanduseWith("VCF", "-0.001"),
         "[landuse_table], land use 10 (meadow), fix point 2: VCF = -0.001 is outside its range "
         "[0, 1]"},
        {"VCF above 1", "", LanduseWith("VCF", "1.001"),
         "fix point 2: VCF = 1.001 is outside its range [0, 1]"},
        {"one-line row VCF 1", "", LanduseRowWithVcf("1"), ""},
        {"one-line row VCF above 1", "", LanduseRowWithVcf("1.5"),
         "[landuse_table], land use 10 (grass), fix point 3: VCF = 1.5 is outside its range "
         "[0, 1]"},
    };
    for (const RangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh log for each case keeps the message of an earlier case from satisfying the
        // search in a later one.
        CapturedLog log;
        // The read is wrapped in a lambda so that it runs inside the expectation macros below,
        // where an error is judged against the case instead of ending the loop.
        auto read = [&]
        {
            if (!c.control.empty())
            {
                TableHost host(log.Log(), c.control);
                ReadSoilTable(host, host.Stream(), 2);
            }
            else
                ReadLanduseText(log.Log(), c.landuse);
        };
        // An empty message means the value is just inside its range. The case ends here, because
        // searching for an empty text would succeed in any console output.
        if (c.message.empty())
        {
            EXPECT_NO_THROW(read()) << log.Console();
            continue;
        }
        EXPECT_CODE(errc::ParameterRange, read());
        if (transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find(c.message), std::string::npos) << log.Console();
        }
    }
}

// The numbers of the table blocks and rows as they stand (tables/block_ranges.cpp): a decimal
// comma or a unit glued to a number ends with code 17 naming the line, the entry, the key and
// the word (the readers split lists at commas: "0,25" was read as 0 and 25); every key with an
// entry in the table of value ranges, the entry codes and the counts in their ranges (1524).
TEST(ParameterRange, TableNumbersAreWholeWordsInTheirRanges)
{
    // Unlike RangeCase this carries the expected code, since a malformed word and a well-formed
    // number out of range end with different codes.
    struct Case
    {
        const char* name;
        std::string control; // soil table text, or "" for a land-use case
        std::string landuse; // land-use table text
        int code;            // 0: the table is read
        std::string message;
    };
    // Replaces the first occurrence of from in the default land-use text, which reaches parts
    // LanduseWith cannot, such as the count, the code or an added key. An empty from is found at
    // position 0 with length 0, so landuse("", "") returns the text unchanged.
    auto landuse = [](const std::string& from, const std::string& to)
    {
        std::string text = LanduseWith("", "");
        const std::size_t at = text.find(from);
        // This expectation does not stop the lambda. If the default text changes and from is no
        // longer found, the failure names the fragment, and replace then throws std::out_of_range
        // because npos lies beyond the end.
        EXPECT_NE(at, std::string::npos) << from;
        // replace returns a reference to the local text, but the lambda's deduced return type is a
        // plain std::string, so the caller gets a copy.
        return text.replace(at, from.size(), to);
    };
    // The same replacement on the soil block, for what lies outside the six keys: "layers = 2 3",
    // the soil code, the count, or a further key after Par_n.
    auto soil = [](const std::string& from, const std::string& to)
    {
        std::string text = SoilBlock("", "");
        const std::size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    const std::vector<Case> cases = {
        {"land use as given", "", landuse("", ""), 0, ""},
        {"decimal comma in a fix-point list", "", landuse("Albedo = 0.2 0.2", "Albedo = 0.2 0,2"),
         errc::ControlFileEntry,
         "line 3, [landuse_table], land use 10 (meadow), key Albedo: the word \"0,2\" is no number "
         "(the decimal separator is \".\")"},
        {"unit glued to a number", "", landuse("Z0 = 0.1 0.1", "Z0 = 0.1m 0.1"),
         errc::ControlFileEntry, "key Z0: the word \"0.1m\" is no number"},
        {"key on the block's second line", "", landuse("RootDepth =", "\nRootDepth = 0.5,5"),
         errc::ControlFileEntry, "line 4, [landuse_table], land use 10 (meadow), key RootDepth"},
        {"one-line row with a decimal comma", "", LanduseRowWithVcf("0,7"), errc::ControlFileEntry,
         "line 3, [landuse_table]: the word \"0,7\" is no number"},
        {"share above 1", "", landuse("TReduWet = 0.95", "TReduWet = 1.5"), errc::ParameterRange,
         "line 3, [landuse_table], land use 10 (meadow): TReduWet = 1.5 is outside its range "
         "[0, 1]"},
        {"fix-point day beyond the year", "", landuse("JulDays = 100 200", "JulDays = 100 400"),
         errc::ParameterRange,
         "land use 10 (meadow), fix point 2: JulDays = 400 is outside its "
         "range [-1, 366]"},
        {"tillage day 0", "", landuse("AltDep = 0 0;", "AltDep = 0 0; SoilTillage = 0;"),
         errc::ParameterRange, "(meadow): SoilTillage = 0 is outside its range [1, 366]"},
        {"code below 0", "", landuse("10 meadow", "-10 meadow"), errc::ParameterRange,
         "line 3, [landuse_table], land use -10: land-use code = -10 is outside its range [0, "
         "inf)"},
        {"count below 0", "", landuse("1 land uses", "-1 land uses"), errc::ParameterRange,
         "line 2, [landuse_table]: number of land uses = -1 is outside its range [0, inf)"},
        {"soil as given", SoilBlock("", ""), "", 0, ""},
        {"layer counts with a comma between them", soil("layers = 2 3", "layers = 2, 3"), "", 0,
         ""},
        {"soil decimal comma", SoilBlock("theta_sat", "0,45"), "", errc::ControlFileEntry,
         "line 3, [soil_table], soil type 5 (loam), key theta_sat: the word \"0,45\" is no "
         "number"},
        {"soil code with a decimal comma", soil("5 loam", "5,5 loam"), "", errc::ControlFileEntry,
         "line 3, [soil_table], soil type code: the word \"5,5\" is no number"},
        {"grain fraction above 1",
         soil("Par_n = 1.5;", "Par_n = 1.5; GrainSizeDist = 1.5 0 0 0 0 0 0;"), "",
         errc::ParameterRange,
         "soil type 5 (loam), fraction 1: GrainSizeDist = 1.5 is outside its range [0, 1]"},
        {"soil count below 0", soil("[soil_table]\n1", "[soil_table]\n-1"), "",
         errc::ParameterRange,
         "line 2, [soil_table]: number of soil types = -1 is outside its range [0, inf)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        auto read = [&]
        {
            if (!c.control.empty())
            {
                TableHost host(log.Log(), c.control);
                ReadSoilTable(host, host.Stream(), 2);
            }
            else
                ReadLanduseText(log.Log(), c.landuse);
        };
        // Code 0 stands for a successful read, so there is neither a code nor a message left to
        // compare.
        if (c.code == 0)
        {
            EXPECT_NO_THROW(read()) << log.Console();
            continue;
        }
        // The code is checked before the text, so a value refused for the wrong reason, say as out
        // of range instead of as no number, fails even on ranks whose console is not examined.
        EXPECT_CODE(c.code, read());
        if (transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find(c.message), std::string::npos) << log.Console();
        }
    }
}
