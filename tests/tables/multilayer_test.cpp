// Reading "[multilayer_landuse]".

#include "core/errors.h"
#include "tests/tables/landuse_fixture.h"

namespace
{
// Feeds text sections to ReadMultilayerText and checks the table that comes back, or the error
// code and log text when reading fails. Index 0 of the table is not filled from the text, so the
// entries read start at index 1 and a section that declares n entries yields n + 1 elements. Each
// test collects messages in its own CapturedLog.
TEST(MultilayerTable, FixtureEntries)
{
    CapturedLog log;
    const std::vector<MultilayerLanduseEntry> t = ReadMultilayerText(log.Log(), kLanduseFixture);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].Code, 2);
    EXPECT_EQ(t[1].Code, 7);
    EXPECT_EQ(t[1].CodeAsRead, 7);
    EXPECT_EQ(t[1].Name, "forest_on_grass");
    EXPECT_EQ(t[1].LayerCount, 2);
    // Element 0 holds the layer count and the codes follow it: 2 layers, then 20 and 10.
    EXPECT_EQ(t[1].Landuse_Layers, (std::vector<int>{2, 20, 10}));
    EXPECT_EQ(t[1].LayerCodesAsRead, t[1].Landuse_Layers);
    EXPECT_EQ(t[1].k_extinct, 0.5);
    EXPECT_EQ(t[1].LAI_scale, 10.0); // default
    // A block over two lines.
    EXPECT_EQ(t[2].Code, 5);
    // A -9999 layer still counts, so the leading count stays 2.
    EXPECT_EQ(t[2].Landuse_Layers, (std::vector<int>{2, 10, -9999}));
    EXPECT_EQ(t[2].k_extinct, 0.3); // default
    EXPECT_EQ(t[2].LAI_scale, 8.0);
}

TEST(MultilayerTable, EntryWithoutLayersKeyIsSkipped)
{
    CapturedLog log;
    const std::vector<MultilayerLanduseEntry> t = ReadMultilayerText(
        log.Log(), "[multilayer_landuse]\n3\n7 a Landuse_Layers = 20; }\nno layers here\n"
                   "9 b Landuse_Layers = 10; }\n");
    // The declared count of 3 plus index 0; the line without the key still uses up its slot.
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[2].Code, 2); // its position, initial values
    // The count starts at 1 even though the layer list is empty.
    EXPECT_EQ(t[2].LayerCount, 1);
    EXPECT_TRUE(t[2].Landuse_Layers.empty());
    EXPECT_EQ(t[3].Code, 9);
}

TEST(MultilayerTable, Failures)
{
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string logged;
    };
    const Case cases[] = {
        {"layer counts differ",
         "[multilayer_landuse]\n2\n7 a Landuse_Layers = 20 10; }\n8 b Landuse_Layers = 1 2 3; }\n",
         errc::MultilayerLayerCount,
         "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n(here: "
         "multilayer-landuse type 8: 3 layers, but multilayer-landuse type 7: 2 layers)\n\n"},
        {"layer code unreadable", "[multilayer_landuse]\n1\n7 a Landuse_Layers = 20 x; }\n",
         errc::MultilayerRead,
         "multilayer_landuse_table code 7: some parameters could not be read\n7 a Landuse_Layers = "
         "20 x; }\n"},
        {"constant unreadable",
         "[multilayer_landuse]\n1\n7 a Landuse_Layers = 20; k_extinct = high; }\n",
         errc::MultilayerRead,
         "multilayer_landuse_table code 7: some parameters could not be read"},
        {"key misspelt",
         "[multilayer_landuse]\n1\n7 a Landuse_Layers = 20;\n  k_extinkt = 0.4; }\n",
         errc::UnknownKey,
         "error in control file, [multilayer_landuse], entry 7 (a), line 4 \"  k_extinkt = 0.4; "
         "}\": \"k_extinkt\" is no key of an entry (its keys: Landuse_Layers, k_extinct, "
         "LAI_scale)"},
        {"open at the end of the file", "[multilayer_landuse]\n1\n7 a Landuse_Layers = 20;\n",
         errc::MultilayerRead, "multilayer_landuse_table code 1: the entry is not closed"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh log for each case keeps an earlier message from satisfying a later check.
        CapturedLog log;
        EXPECT_CODE(c.code, ReadMultilayerText(log.Log(), c.text));
        ExpectLogged(log, c.logged);
    }
    // ParseBlock is called directly because the reader skips a line that lacks Landuse_Layers
    // instead of failing on it.
    CapturedLog log;
    MultilayerLanduseEntry e(3);
    EXPECT_CODE(errc::MultilayerNoLayers, e.ParseBlock(log.Log(), "7 a k_extinct = 1; }"));
    ExpectLogged(log, "multiple landuse table: parameter Landuse_Layers not found 7 a k_extinct = "
                      "1; }\n");
}
} // namespace
