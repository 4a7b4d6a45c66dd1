// Reading "[landuse_table]": one-line rows, blocks, defaults and the failures (code 29).

#include "core/errors.h"
#include "tests/tables/landuse_fixture.h"

#include <cstring>
#include <functional>

namespace
{
// A block of method with the required keys and n fix points (days 100, 200, ... values 1..n, the
// vegetation cover and the albedo 0.1..0.n), followed by extra keys.
std::string Block(int code, const std::string& method, const std::string& extra, int n = 2)
{
    // These four lists grow together, so each key gets exactly n values. With n = 2 they read " 70
    // 140", " 1 2", " 0.1 0.2" and " 0 0". Up to n = 5 the last day, 350, still lies within the
    // year; n = 6 would give day 420.
    std::string days, values, covers, zeros;
    for (int i = 1; i <= n; ++i)
    {
        days += " " + std::to_string(70 * i);
        values += " " + std::to_string(i);
        covers += " 0." + std::to_string(i);
        zeros += " 0";
    }
    // The extra keys stand ahead of the generated JulDays, so a case can pass its own JulDays
    // there and have it come first. They also begin on the third line of the block, which the line
    // numbers expected in UnknownKeys rely on.
    std::string text = std::to_string(code) + " use" + std::to_string(code) +
                       " method = " + method +
                       " {\n  RootDist = 1; TReduWet = 0.9; HReduDry = 3;\n" + extra +
                       "\n  JulDays =" + days + ";";
    // The comparison goes through std::string because key is a plain pointer; comparing it with a
    // literal directly would compare addresses, not text. VCF and Albedo get the fractions, the
    // other keys the whole numbers.
    for (const char* key : {"Albedo", "rsc", "LAI", "Z0", "VCF", "RootDepth"})
        text += " " + std::string(key) + " =" +
                (key == std::string("VCF") || key == std::string("Albedo") ? covers : values) + ";";
    // Zeros for AltDep keep the fix points at their given days at any altitude.
    return text + " AltDep =" + zeros + "; }\n";
}

std::string Table(const std::vector<std::string>& rows)
{
    // The count on the second line is the number of elements in rows, not of text lines. A block
    // spread over many lines is one element, and a lone "\n" counts as a land use too.
    std::string text = "[landuse_table]\n" + std::to_string(rows.size()) + " land uses\n";
    // Rows bring their own line ends; one without a final "\n" would run into the row after it.
    for (const std::string& r : rows)
        text += r;
    return text;
}

// The row holds code, name, albedo, twelve monthly resistances, four fix-point days and then four
// values for each of the further parameters. It closes with RootDist 0.5 and HReduDry 12. Failures
// edits copies of this text by searching for single numbers, so changing a number here can break
// those searches.
const char* const kGrassRow = "10 grass 0.2 40 50 60 70 80 90 100 110 120 130 140 150 110 170 "
                              "250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 100 200 300 400 "
                              "0.5 12\n";

// Pins the values an entry has before any row is read. Readers and queries take several of them as
// "not given", such as -1 for the capacity and -9999.9 for the n-factors.
TEST(LanduseEntry, FreshEntry)
{
    const LanduseEntry e(5);
    EXPECT_EQ(e.GetCode(), 5);
    // All eight flags are set: 255 is the text 11111111 read as binary.
    EXPECT_EQ(e.GetUseInternalParameters(), 255);
    EXPECT_EQ(e.GetUseInternalParametersText(), "11111111");
    // The test returns the masked bit itself and not 1: 255 & 4 = 4.
    EXPECT_EQ(e.TestUseInternalParameters(4), 4);
    EXPECT_EQ(e.GetIntercepCap(), -1);
    EXPECT_EQ(e.GetETPHamonFactor(), 1);
    EXPECT_EQ(e.GetNfFreezing(), -9999.9);
    EXPECT_EQ(e.GetNfThawing(), -9999.9);
    // As the number of a fix point, 1000 lies beyond those of the tables here, which have at most
    // five.
    EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 1000);
    EXPECT_EQ(e.GetJDVegetationResetForBalance(), 1);
    EXPECT_TRUE(e.GetJulDays().empty());
    EXPECT_EQ(e.GetJulDay(0), -1); // no array: every index is outside
    EXPECT_EQ(e.GetAltDepAt(0), 0);
}

TEST(LanduseTable, FixtureRowsAndDefaults)
{
    CapturedLog log;
    const std::vector<LanduseEntry> t = ReadLanduseText(log.Log(), kLanduseFixture);
    // Seven land uses give eight entries, because position 0 is kept for values of the whole
    // table. Land uses therefore count from 1, in the order of their rows.
    ASSERT_EQ(t.size(), 8u);
    // In entry 0 the code is the number of land uses; an empty table gives 0 in
    // CountZeroAndOneLineBlocks.
    EXPECT_EQ(t[0].GetCode(), 7);
    EXPECT_EQ(t[0].GetJDVegetationResetForBalance(), 1);
    // The write day of the first land use that has one (forest 300, not alpine 200).
    EXPECT_EQ(t[0].GetJDVegetationWriteForBalance(), 300);

    const LanduseEntry& grass = t[1];
    EXPECT_EQ(grass.GetName(), "grass");
    EXPECT_EQ(grass.GetCode(), 10);
    EXPECT_EQ(grass.GetMethod(), 1);
    EXPECT_EQ(grass.GetFixPointCount(), 4);
    // Index 0 repeats the last fix point one year earlier, 280 - 366 = -86, so that days before
    // the first fix point can be interpolated across the turn of the year. The fix points proper
    // start at index 1.
    EXPECT_EQ(grass.GetJulDays(), (std::vector<int>{280 - 366, 110, 170, 250, 280}));
    // Four fix points fill the indices 0 to 4, so 5 is the first one outside and yields -1 instead
    // of reading past the array.
    EXPECT_EQ(grass.GetJulDay(5), -1);
    EXPECT_EQ(grass.GetAltDepAt(-1), 0);
    // A negative value moves the fix point earlier with height: at 1200 m, day 250 shifts by (1200
    // - 400) x -0.025 = -20 to day 230.
    EXPECT_EQ(grass.GetAltDepAt(3), -0.025);
    EXPECT_EQ(grass.GetRootDist(), 0.5);
    EXPECT_EQ(grass.GetHReduDry(), 12);
    // The row has no column for TReduWet, so 0.95 is a default, unlike the two values checked
    // before it.
    EXPECT_EQ(grass.GetTReduWet(), 0.95);
    EXPECT_EQ(grass.GetStopVegetationPeriodForBalance(), 1000);
    // One-line rows get the block defaults of what they cannot carry.
    double c1 = 0, c2 = 0, c3 = 0;
    grass.GetSRRoughCoeff2(c1, c2, c3);
    EXPECT_EQ(std::vector<double>({c1, c2, c3}), std::vector<double>({0.0198, 0.712, 0.142}));
    int tillageCount = -1;
    const int* tillage = nullptr;
    grass.GetSoilTillage(tillageCount, tillage);
    EXPECT_EQ(tillageCount, 0);
    // Even with a count of 0 the pointer can be read at index 0, which then holds the marker
    // -9999. With days given, that slot holds the last day minus 366.
    EXPECT_EQ(tillage[0], -9999);

    const LanduseEntry& forest = t[2];
    EXPECT_EQ(forest.GetMethod(), 2);
    EXPECT_EQ(forest.GetDefaultPhenoStart(), -1);
    EXPECT_EQ(forest.GetStartVegetationPeriodForBalance(), 1);
    // A block without this key ends up with -1, not with the 1 of a fresh entry, while entry 0 of
    // the same table still holds 1.
    EXPECT_EQ(forest.GetJDVegetationResetForBalance(), -1);
    EXPECT_EQ(forest.GetHReduDry(), 3.45);
    // The block names no cultivation or erosion keys, so this value and the SR values after it are
    // defaults.
    EXPECT_EQ(forest.GetSRCultivation(), 3);
    EXPECT_EQ(forest.GetSRCropDistX(), 0.3);
    EXPECT_EQ(forest.GetSRKST(), 10.0);
    EXPECT_EQ(forest.GetSRCWR(), 1.5);
    forest.GetSRRoughCoeff1(c1, c2, c3);
    EXPECT_EQ(std::vector<double>({c1, c2, c3}), std::vector<double>({0.0198, 0.712, 0.142}));
    EXPECT_EQ(forest.GetForcingThresholdAt(1), -1); // not method 5
    DiagnosticsLog& l = log.Log();
    // The days cover the stretch before the first fix point, a fix point, the middle of an
    // interval and the end of the year. A default that is the same at every fix point must come
    // out unchanged on all of them.
    for (int d : {1, 100, 150, 366})
    {
        EXPECT_EQ(forest.GetRsInterceptionByDay(l, d, 28, 1, 1, 1, 400), 20);
        EXPECT_EQ(forest.GetRsEvaporationByDay(l, d, 28, 1, 1, 1, 400), 200);
        // Interpolation weights times 0.01 may round in the last digit, hence the comparison with
        // a tolerance.
        EXPECT_DOUBLE_EQ(forest.GetSRResidCovrgByDay(l, d, 1, 1, 1, 400), 0.01);
    }

    // The method number is not the suffix of the name: DynamicPhenology_1 is 3 here, and
    // DynamicPhenology_3 further down is 5.
    EXPECT_EQ(t[4].GetMethod(), 3);
    EXPECT_EQ(t[4].GetFStar(), 200);
    // The dynamic fix point is the position of the -1 in "JulDays = 60 -1 200 300".
    EXPECT_EQ(t[4].GetDynamicFixPoint(), 2);
    EXPECT_EQ(t[4].GetMaxStartJDforDP1(), 180);
    EXPECT_EQ(t[5].GetDP2_T_Bf(), 3);
    // The block of land use 50 leaves out both offsets. They are optional, but the defaults used
    // for them are logged, unlike a missing required key, which ends the reading.
    EXPECT_EQ(t[5].GetDP2_Offset_1(), -3.4);
    EXPECT_EQ(t[5].GetDP2_Offset_2(), 12);
    ExpectLogged(log, "parameter \"DP2_Offset_1\" not found for land use 50; Using default of "
                      "-3.4\n");
    ExpectLogged(log,
                 "parameter \"DP2_Offset_2\" not found for land use 50; Using default of 12\n");
    EXPECT_EQ(t[6].GetDP4_SPSLF(), 9);
    EXPECT_EQ(t[6].GetDP4_T_xylstop(), 7);
    EXPECT_EQ(t[7].GetMethod(), 5);
    EXPECT_EQ(t[7].GetForcingThresholdAt(2), 100);
    // Method 5 reads the DP1 keys as well as its forcing thresholds.
    EXPECT_EQ(t[7].GetDP1_t1_dorm(), 30);
}

TEST(LanduseTable, BlockKeys)
{
    struct Case
    {
        const char* name;
        std::string block;
        std::function<void(const LanduseEntry&, DiagnosticsLog&)> check;
    };
    // Each digit of useInternalParameters is one bit, the leftmost worth 128: 11110000 gives 128 +
    // 64 + 32 + 16 = 240. Digits after the eighth are dropped, so 000001001 counts as 00000100 =
    // 4, and 11111011 clears just the bit worth 4.
    const Case cases[] = {
        {"flags 11110000", Block(1, "VariableDayCount", "useInternalParameters = 11110000;"),
         [](const LanduseEntry& e, DiagnosticsLog&)
         { EXPECT_EQ(e.GetUseInternalParameters(), 240); }},
        {"flags after a letter", Block(1, "VariableDayCount", "useInternalParameters = a0101;"),
         [](const LanduseEntry& e, DiagnosticsLog&)
         {
             // Leading characters that are no digits are skipped, and a short text fills the bits
             // from the left: 0101 sets 64 and 16, which makes 80 and not 5.
             EXPECT_EQ(e.GetUseInternalParameters(), 80);
             EXPECT_EQ(e.GetUseInternalParametersText(), "0101");
         }},
        {"nine digits, eight count",
         Block(1, "VariableDayCount", "useInternalParameters = 000001001;"),
         [](const LanduseEntry& e, DiagnosticsLog&)
         { EXPECT_EQ(e.GetUseInternalParameters(), 4); }},
        {"sixth digit 0", Block(1, "VariableDayCount", "useInternalParameters = 11111011;"),
         [](const LanduseEntry& e, DiagnosticsLog&)
         { EXPECT_EQ(e.TestUseInternalParameters(4), 0); }},
        {"five fix points", Block(1, "VariableDayCount", "", 5),
         [](const LanduseEntry& e, DiagnosticsLog&)
         {
             EXPECT_EQ(e.GetFixPointCount(), 5);
             // Five fix points end on day 5 x 70 = 350, so index 0 holds 350 - 366 = -16.
             EXPECT_EQ(e.GetJulDay(0), 350 - 366);
         }},
        {"cultivation nonconserving",
         Block(1, "VariableDayCount", "SR_cultivation = nonconserving;"),
         [](const LanduseEntry& e, DiagnosticsLog&) { EXPECT_EQ(e.GetSRCultivation(), 2); }},
        {"cultivation conserving", Block(1, "VariableDayCount", "SR_cultivation = conserving;"),
         [](const LanduseEntry& e, DiagnosticsLog&) { EXPECT_EQ(e.GetSRCultivation(), 1); }},
        {"cultivation other", Block(1, "VariableDayCount", "SR_cultivation = other crops;"),
         [](const LanduseEntry& e, DiagnosticsLog&) { EXPECT_EQ(e.GetSRCultivation(), 3); }},
        {"tillage and roughness",
         Block(1, "VariableDayCount", "SoilTillage = 100 250; SR_rough_coeff1 = 1 2 3;"),
         [](const LanduseEntry& e, DiagnosticsLog&)
         {
             int n = 0;
             const int* days = nullptr;
             e.GetSoilTillage(n, days);
             ASSERT_EQ(n, 2);
             // The array is one longer than the count n: index 0 holds the last tillage day of the
             // year before, 250 - 366 = -116, followed by the two days as given.
             EXPECT_EQ(std::vector<int>(days, days + 3), std::vector<int>({250 - 366, 100, 250}));
             double c1 = 0, c2 = 0, c3 = 0;
             e.GetSRRoughCoeff1(c1, c2, c3);
             EXPECT_EQ(std::vector<double>({c1, c2, c3}), std::vector<double>({1, 2, 3}));
         }},
        {"dynamic fix point",
         Block(1, "DynamicPhenology_1",
               "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;"
               " JulDays = 60 -1 200 -1;",
               4),
         [](const LanduseEntry& e, DiagnosticsLog&) { EXPECT_EQ(e.GetDynamicFixPoint(), 2); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        const std::vector<LanduseEntry> t = ReadLanduseText(log.Log(), Table({c.block}));
        // One land use plus entry 0.
        ASSERT_EQ(t.size(), 2u);
        c.check(t[1], log.Log());
    }
}

TEST(LanduseTable, CountZeroAndOneLineBlocks)
{
    CapturedLog log;
    std::vector<LanduseEntry> t = ReadLanduseText(log.Log(), Table({}));
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].GetCode(), 0);
    EXPECT_EQ(t[0].GetJDVegetationResetForBalance(), 1);
    // No land use supplies a write day, so entry 0 falls back to 365.
    EXPECT_EQ(t[0].GetJDVegetationWriteForBalance(), 365);

    // A block wholly on its first line, then a one-line row.
    std::string oneLine = Block(20, "VariableDayCount", "");
    // Turning the line ends into spaces puts the closing brace on the block's first line. The
    // reader must then take the next line as a new row and not as more of the block.
    for (char& ch : oneLine)
        if (ch == '\n')
            ch = ' ';
    t = ReadLanduseText(log.Log(), Table({oneLine + "\n", kGrassRow}));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[1].GetCode(), 20);
    EXPECT_EQ(t[1].GetMethod(), 2);
    EXPECT_EQ(t[2].GetCode(), 10);
    EXPECT_EQ(t[2].GetMethod(), 1);
}

TEST(LanduseTable, Failures)
{
    // The text stops after "JulDays = " so that the cases can add three days of their own, to
    // match the three thresholds.
    const std::string method5 =
        "DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1; "
        "ForcingThreshold = 1 1 1; JulDays = ";
    std::string badRsc = kGrassRow;
    // The spaces around 50 matter: they keep the search from hitting 150 or 250 and make the
    // February resistance the one that is spoilt.
    badRsc.replace(badRsc.find(" 50 "), 4, " x5 ");
    std::string badDay = kGrassRow;
    // 17.5 is a readable number, so this row fails because a day has to be whole.
    badDay.replace(badDay.find(" 170 "), 5, " 17.5 ");
    std::string short1 = kGrassRow;
    // The search runs from the end because " 12" also begins " 120" among the monthly values.
    // Erasing from there removes the line end too, which the case puts back.
    short1.erase(short1.rfind(" 12"));
    struct Case
    {
        const char* name;
        std::string table;
        std::vector<std::string> logged;
    };
    // Most cases expect the parameter that failed as well as the land use with the text read for
    // it. For a one-line row that text is the row itself, for a block it starts at the brace.
    const Case cases[] = {
        {"code unreadable",
         Table({"x grass 0.2 1 2\n"}),
         {"landuse table code 1: some values could not be read\nx grass 0.2 1 2\n"}},
        {"an empty line is a land use",
         Table({"\n", kGrassRow}),
         {"landuse table code 1: some values could not be read\n\n"}},
        {"unreadable value after the albedo",
         Table({badRsc}),
         {"parameter \"rsc\" could not be read for land use 10\n",
          "landuse table code 10: some values could not be read\n10 grass"}},
        {"fix-point day that is no whole number",
         Table({badDay}),
         {"parameter \"JulDays\" could not be read for land use 10\n",
          "landuse table code 10: some values could not be read\n10 grass"}},
        {"one-line row without HReduDry",
         Table({short1 + "\n"}),
         {"parameter \"HReduDry\" could not be read for land use 10\n"}},
        {"brace on the next line: a one-line row",
         Table({"20 forest method = VariableDayCount\n", "{ RootDist = 1; }\n"}),
         {"landuse table code 20: some values could not be read\n20 forest method"}},
        {"required key missing",
         Table({"20 f method = VariableDayCount { TReduWet = 1; HReduDry = 1; }\n"}),
         {"landuse table code 20: some values could not be read\n{ TReduWet = 1; HReduDry = 1; "
          "}\n"}},
        {"list shorter than the fix points",
         Table(
             {Block(20, "VariableDayCount", "")
                  .replace(Block(20, "VariableDayCount", "").find("LAI = 1 2;"), 10, "LAI = 1;")}),
         {"parameter \"LAI\" of land use 20 has 1 readable values for 2 fix points\n",
          "landuse table code 20: some values could not be read\n{"}},
        {"dynamic-phenology key missing",
         Table({Block(20, "DynamicPhenology_1", "")}),
         {"parameter \"F*\" not found for land use 20\n"}},
        {"cultivation without a known word",
         Table({Block(20, "VariableDayCount", "SR_cultivation = ploughed;")}),
         {"no valid value for parameter \"SR_cultivation\" for land use 20\n"}},
        {"method 5 first day",
         Table({Block(20, "DynamicPhenology_3", method5 + "2 100 366;", 3)}),
         {"Error in Landuse Table (Code: 20): for Method DynamicPhenology_3 the first sample day "
          "(JulDay) must be 1 and not 2\n"}},
        {"method 5 last day",
         Table({Block(20, "DynamicPhenology_3", method5 + "1 100 300;", 3)}),
         {"Error in Landuse Table (Code: 20): for Method DynamicPhenology_3 the last sample day "
          "(JulDay) must be 366 and not 300\n"}},
        {"flags without a digit",
         Table({Block(20, "VariableDayCount", "useInternalParameters = yes;")}),
         {"parameter \"useInternalParameters\" could not be read for land use 20\n"}},
        {"block open at the end of the file",
         Table({"20 forest method = VariableDayCount { RootDist = 1;\n TReduWet = 1;\n"}),
         {"landuse table code 20: the block of method \"VariableDayCount\" is not closed by "
          "\"}\" before the end of the file\n"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh log for each case keeps a message of an earlier case from satisfying a later
        // one.
        CapturedLog log;
        EXPECT_CODE(errc::LanduseTableRead, ReadLanduseText(log.Log(), c.table));
        for (const std::string& text : c.logged)
            ExpectLogged(log, text);
    }
}
// Keys match whole keys: "LAI_scale" and "XLAI" are not "LAI", "XDP1_T_Bf" is not "DP1_T_Bf".
TEST(LanduseTable, KeysMatchWholeKeys)
{
    std::string value;
    EXPECT_EQ(landuse_text::FindKeyValue("{ LAI_scale = 9; XLAI = 8 8; LAI = 1 2; }", "LAI", value),
              landuse_text::KeyState::Value);
    // The value is the raw text between "=" and ";", with its leading space kept; splitting it
    // into numbers is left to the caller.
    EXPECT_EQ(value, " 1 2");
    EXPECT_EQ(landuse_text::FindKeyValue("{ XDP1_T_Bf = 1; DP2_T_Bf = 2; }", "DP1_T_Bf", value),
              landuse_text::KeyState::Absent);
}

// A key a block of its method does not read ends the set-up (code 1563) naming the land use,
// the line and the key, before any value is read: a misspelt optional key would leave its
// default in place, a misspelt required one be reported as missing.
TEST(LanduseTable, UnknownKeys)
{
    // Only the beginning of the key list is compared, so keys added further back in the list leave
    // these cases valid.
    const std::string keys = "(its keys: method, RootDist, TReduWet, useInternalParameters, ";
    struct Case
    {
        const char* name;
        std::string table;
        std::string logged;
    };
    const Case cases[] = {
        {"optional key misspelt", Table({Block(20, "VariableDayCount", "  SoilTilage = 95;")}),
         "error in control file, [landuse_table], land use 20 (use20), line 5 \"  SoilTilage = "
         "95;\": \"SoilTilage\" is no key of a block of method VariableDayCount " +
             keys},
        {"required key misspelt, on the block's first line",
         Table({"20 f method = VariableDayCount { RootDst = 1; TReduWet = 1; HReduDry = 1; }\n"}),
         "[landuse_table], land use 20 (f), line 3 \"20 f method = VariableDayCount { RootDst = "
         "1; TReduWet = 1; HReduDry = 1; }\": \"RootDst\" is no key of a block of method "
         "VariableDayCount"},
        {"a key of another method", Table({Block(20, "VariableDayCount", "F* = 1;")}),
         "\"F*\" is no key of a block of method VariableDayCount"},
        {"a key of method 4 in method 3",
         Table({Block(20, "DynamicPhenology_1",
                      "F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1;\n"
                      "maxStartJDforDP1 = 1; DP2_T_Bf = 1;")}),
         "line 6 \"maxStartJDforDP1 = 1; DP2_T_Bf = 1;\": \"DP2_T_Bf\" is no key of a block of "
         "method DynamicPhenology_1 " +
             keys},
        {"a word before a key", Table({Block(20, "VariableDayCount", "XLAI = 8 8;")}),
         "\"XLAI\" is no key of a block of method VariableDayCount"},
        {"two keys without a semicolon between them, the second misspelt",
         Table({Block(20, "VariableDayCount", "IntercepCap = 1 LimitReduWt = 0.5;")}),
         "\"LimitReduWt\" is no key of a block of method VariableDayCount"},
        {"an item without its =", Table({Block(20, "VariableDayCount", "IntercepCap 1;")}),
         "the item \"IntercepCap 1\" holds no \"key = value\" of a block of method "
         "VariableDayCount"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // The second case also lacks JulDays and all the lists, yet the unknown key is what gets
        // reported, which shows that the keys are checked before missing ones are looked for.
        EXPECT_CODE(errc::UnknownKey, ReadLanduseText(log.Log(), c.table));
        ExpectLogged(log, c.logged);
    }
}

// IntercepCap, where a block gives it, is at least 0: -1, which stands for "not given" inside,
// was taken as absent (the interception model's own capacity) without a word.
TEST(LanduseTable, IntercepCapGivenBelowZero)
{
    // -1 equals the inner mark for "not given", so the stored number alone cannot reveal it; the
    // check has to know that the key was present. -2 is the plain case below the range.
    for (const char* value : {"-1", "-2"})
    {
        SCOPED_TRACE(value);
        CapturedLog log;
        EXPECT_CODE(errc::ParameterRange,
                    ReadLanduseText(log.Log(),
                                    Table({Block(20, "VariableDayCount",
                                                 "IntercepCap = " + std::string(value) + ";")})));
        ExpectLogged(log, "[landuse_table], land use 20 (use20): IntercepCap = " +
                              std::string(value) + " is outside its range [0, inf)");
    }
}
// The dynamic phenologies' keys lie in their ranges of the table of value ranges: a day of the
// year beyond 366, a base temperature of 500 degC or a negative forcing threshold would run
// as given.
TEST(LanduseTable, PhenologyKeysInTheirRanges)
{
    // Four days need four values in every list, which is why the blocks of this test are built
    // with n = 4.
    const std::string m1 = "F* = 100; DP1_t1_dorm = 60; DP1_T_Bf = 5; JDReset_TStart = 300;\n"
                           "maxStartJDforDP1 = 200; JulDays = 60 -1 200 -1;";
    const std::string m2 = m1 + "\nDP2_t0_dorm = 280; DP2_t1_dorm = 30; DP2_T_Bf = 5; "
                                "DP2_T_Bc = 8; DP2_Par_a = 500; DP2_Par_b = -0.01;";
    // Built on m1 and not on m2, since a DP2 key would be an unknown key in a block of
    // DynamicPhenology_4.
    const std::string m4 = m1 + "\nDP4_t0_dorm = 280; DP4_t1_dorm = 30; DP4_T0 = 5; DP4_T1 = 5; "
                                "DP4_Par_a = 500; DP4_Par_b = -50; DP4_T_xylstop = 10; "
                                "DP4_t_xs1 = 200; DP4_SPSLF = 3;";
    struct Case
    {
        const char* method;
        // A reference, so the key texts must outlive the array; the named strings above do.
        const std::string& keys;
        const char* key;
        const char* value;
        const char* range;
    };
    // The values lie on both sides of the ranges, some just outside: 367 against 366, and 0
    // against 1. DP4_SPSLF starts at -1, so -2 is the first whole number refused.
    const Case cases[] = {
        {"DynamicPhenology_1", m1, "DP1_t1_dorm", "400", "[1, 366]"},
        {"DynamicPhenology_1", m1, "DP1_T_Bf", "500", "[-100, 100]"},
        {"DynamicPhenology_1", m1, "JDReset_TStart", "0", "[1, 366]"},
        {"DynamicPhenology_1", m1, "maxStartJDforDP1", "367", "[1, 366]"},
        {"DynamicPhenology_1", m1, "F*", "-5", "[0, inf)"},
        {"DynamicPhenology_2", m2, "DP2_t0_dorm", "0", "[1, 366]"},
        {"DynamicPhenology_2", m2, "DP2_T_Bc", "-160", "[-100, 100]"},
        {"DynamicPhenology_2", m2, "DP2_Par_a", "-1", "[0, inf)"},
        {"DynamicPhenology_4", m4, "DP4_t_xs1", "400", "[1, 366]"},
        {"DynamicPhenology_4", m4, "DP4_T_xylstop", "199", "[-100, 100]"},
        {"DynamicPhenology_4", m4, "DP4_SPSLF", "-2", "[-1, inf)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.method) + " " + c.key);
        // The block as given reads; with the one value changed it is refused.
        CapturedLog good;
        // Reading the unchanged block first proves that the later failure comes from the one
        // replaced value.
        EXPECT_EQ(ReadLanduseText(good.Log(), Table({Block(20, c.method, c.keys, 4)})).size(), 2u);
        std::string keys = c.keys;
        // Skips the key and the three characters " = ". For "F* = 100;" the value starts at 0 + 2
        // + 3 = 5. The key must occur in keys in exactly this spelling, as the result of find is
        // used unchecked.
        const std::size_t at = keys.find(std::string(c.key) + " = ") + std::strlen(c.key) + 3;
        // Replaces everything up to the semicolon, so the new value may be longer or shorter than
        // the old one.
        keys.replace(at, keys.find(';', at) - at, c.value);
        CapturedLog log;
        EXPECT_CODE(errc::ParameterRange,
                    ReadLanduseText(log.Log(), Table({Block(20, c.method, keys, 4)})));
        ExpectLogged(log, "[landuse_table], land use 20 (use20): " + std::string(c.key) + " = " +
                              c.value + " is outside its range " + c.range);
    }
}
} // namespace
