#pragma once
// The tables tests' fixture: a control-file text with a multi-layer table and a land-use table
// that mixes one-line rows and blocks of every method, and the readers run on such texts.

#include "core/process/transport.h"
#include "tables/landuse.h"
#include "tables/landuse_text.h"
#include "tables/multilayer.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <string>
#include <vector>

// Land uses by position: 1 "10 grass" one-line row; 2 "20 forest" and 3 "30 alpine" of
// "VariableDayCount" (fix points 100 and 200, values 1 and 3; alpine with AltDep 0.025);
// 4 "40 crop1", 5 "50 crop2", 6 "60 crop4" of "DynamicPhenology_1/2/4" (days 60, dynamic, 200
// after the dynamic day, 300; values 1..4); 7 "70 meadow" of "DynamicPhenology_3" (days 1, 150,
// 366, forcing threshold 100 at fix point 2; values 1..3). The vegetation cover, a fraction,
// holds a tenth of those values (0.1 and 0.3, 0.1..0.4, 0.1..0.3).
inline const char* const kLanduseFixture = R"([multilayer_landuse]
2
7 forest_on_grass Landuse_Layers = 20 10; k_extinct = 0.5; }
5 grass_only Landuse_Layers = 10 -9999;
   LAI_scale = 8; }

[landuse_table]
7
10 grass 0.2 40 50 60 70 80 90 100 110 120 130 140 150 110 170 250 280 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 100 200 300 400 0.5 12
20 forest method = VariableDayCount {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;
    StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;
    JDVegetationWriteForBalance = 300;
    JulDays = 100 200; n-factor = 0.5 0.9;
    Albedo = 1 0.3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 0.1 0.3; RootDepth = 1 3; AltDep = 0 0; }
30 alpine method = VariableDayCount { RootDist = 1; TReduWet = 0.95; HReduDry = 3; JDVegetationWriteForBalance = 200; JulDays = 100 200; Albedo = 1 0.3; rsc = 1 3; LAI = 1 3; Z0 = 1 3; VCF = 0.1 0.3; RootDepth = 1 3; AltDep = 0.025 0.025; }
40 crop1 method = DynamicPhenology_1 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5;
    JDReset_TStart = 300; maxStartJDforDP1 = 180;
    JulDays = 60 -1 200 300; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4;
    VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
50 crop2 method = DynamicPhenology_2 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5;
    JDReset_TStart = 300; maxStartJDforDP1 = 180; DP2_t0_dorm = 1; DP2_t1_dorm = 2;
    DP2_T_Bf = 3; DP2_T_Bc = 4; DP2_Par_a = 5; DP2_Par_b = 6;
    JulDays = 60 -1 200 300; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4;
    VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
60 crop4 method = DynamicPhenology_4 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; F* = 200; DP1_t1_dorm = 30; DP1_T_Bf = 5;
    JDReset_TStart = 300; maxStartJDforDP1 = 180; DP4_t0_dorm = 1; DP4_t1_dorm = 2;
    DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5; DP4_Par_b = 6; DP4_T_xylstop = 7; DP4_t_xs1 = 8;
    DP4_SPSLF = 9;
    JulDays = 60 -1 200 300; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4;
    VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
70 meadow method = DynamicPhenology_3 { RootDist = 1; TReduWet = 0.95; HReduDry = 3;
    StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;
    DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 180;
    JulDays = 1 150 366; ForcingThreshold = 0 100 0; Albedo = 0.1 0.2 0.3; rsc = 1 2 3; LAI = 1 2 3;
    Z0 = 1 2 3; VCF = 0.1 0.2 0.3; RootDepth = 1 2 3; AltDep = 0 0 0; }
)";

// Writes text into a scratch file and opens it on the line after the line whose first word is
// section; fails the test when the section is missing.
class SectionFile
{
  public:
    SectionFile(const std::string& text, const std::string& section)
    {
        const std::string path = dir_.File("control.txt");
        WriteFile(path, text);
        stream_ = std::fopen(path.c_str(), "r");
        std::string line;
        while (stream_ && landuse_text::ReadLine(stream_, line))
        {
            const std::vector<std::string> words = landuse_text::Words(line);
            if (!words.empty() && words[0] == section)
                return;
        }
        ADD_FAILURE() << "no section " << section;
    }
    ~SectionFile()
    {
        if (stream_)
            std::fclose(stream_);
    }
    SectionFile(const SectionFile&) = delete;
    SectionFile& operator=(const SectionFile&) = delete;
    std::FILE* Stream() const { return stream_; }

  private:
    TempDir dir_;
    std::FILE* stream_ = nullptr;
};

// The land-use table of text (which holds "[landuse_table]"), read with variant 2.
inline std::vector<LanduseEntry> ReadLanduseText(DiagnosticsLog& log, const std::string& text)
{
    SectionFile file(text, "[landuse_table]");
    return ReadLanduseTable(log, file.Stream(), 2);
}

// The multi-layer table of text (which holds "[multilayer_landuse]").
inline std::vector<MultilayerLanduseEntry> ReadMultilayerText(DiagnosticsLog& log,
                                                              const std::string& text)
{
    SectionFile file(text, "[multilayer_landuse]");
    return ReadMultilayerLanduse(log, file.Stream());
}

// Expects text in the console of the first process (the other processes log nothing).
inline void ExpectLogged(CapturedLog& log, const std::string& text)
{
    if (transport::Rank() == 0)
    {
        EXPECT_NE(log.Console().find(text), std::string::npos)
            << "missing: " << text << "\nconsole: " << log.Console();
    }
}
