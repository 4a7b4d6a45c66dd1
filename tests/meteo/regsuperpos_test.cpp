// Regional superposition on the 3 x 4 test domain: two regions (codes 3 and 8) whose cell
// weights blend them column by column, two input grids 3 and 7, the sums worked by hand, the
// statistics line, and the section's failures with their texts.

#include "meteo/regsuperpos.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

namespace
{

// Drives the regional superposition model end to end on a small in-memory domain. The fixture
// registers the input, region and weight grids, Build writes a control file and constructs the
// model from it, and the tests compare the output grid, the statistics file or the logged text.
// The grids and the rank table must be filled before Build, and the region count given to Build
// must match the one given to the constructor. The model receives a raw pointer into the fixture's
// rank table, so the fixture has to outlive it. Under several processes a test expects results
// only in the cells its own process owns.
struct SuperpositionFixture
{
    TempDir dir;
    CapturedLog log;
    // Takes the log at construction, so it has to stay declared after it.
    MeteoDomain domain{log.Log()};
    // Indexed by region code, holding the region's position counted from 1, or 0 for a code that
    // is no region. Nine entries cover codes 0 to 8, the highest code Build passes on.
    std::vector<int> rank = std::vector<int>(9, 0);
    std::unique_ptr<RegionalSuperposition> model;

    // regions: 1 (code 3) or 2 (codes 3 and 8).
    explicit SuperpositionFixture(int regions = 2)
    {
        // The constant fills are the operands of the hand-worked sums: gridA is 3 in its cells and
        // gridB is 7.
        domain.AddGrid("gridA", 3);
        domain.AddGrid("gridB", 7);
        Grid r1 = domain.AddGrid("regression_regions", 3);
        Grid w1 = domain.AddGrid("regression_weights1", 1);
        rank[3] = 1;
        // With one region the constant fills stay in place: code 3 with weight 1 throughout, and
        // rank[8] remains 0.
        if (regions < 2)
            return;
        rank[8] = 2;
        Grid r2 = domain.AddGrid("regression_regions2", 8);
        Grid w2 = domain.AddGrid("regression_weights2", 0);
        // Column 1 all region 3, columns 2 and 3 the transition, column 4 region 8 alone.
        const double code1[] = {0, 3, 3, 8, 8}, weight1[] = {0, 1, 0.7, 0.6, 1};
        // Index 0 is padding, because columns count from 1. The two weights of a column add up to
        // 1. In column 3 the codes swap grids (8 first with 0.6, then 3 with 0.4), so the sum
        // comes out right only if a weight is matched to its region by code and not by grid.
        const double code2[] = {0, 8, 8, 3, 0}, weight2[] = {0, 0, 0.3, 0.4, 0};
        for (int r = 1; r <= MeteoDomain::kRows; ++r)
            for (int c = 1; c <= MeteoDomain::kCols; ++c)
            {
                r1[r][c] = code1[c];
                w1[r][c] = weight1[c];
                r2[r][c] = code2[c];
                w2[r][c] = weight2[c];
            }
    }
    // Builds the model from the section's lines after the switch and time step; the code thrown.
    int Build(const std::string& lines, int regions = 2)
    {
        const std::string file =
            ControlFileBuilder()
                .Raw("[RegionalSuperposition]\n1  switched on\n60 minutes\n" + lines)
                .WriteTo(dir.File("run.intern"));
        SubmodelSettings s = domain.Settings(file, dir.Path() + "/", ModelDate{0, 3, 1, 1, 2000});
        s.sectionName = "RegionalSuperposition";
        try
        {
            // If the constructor throws, the assignment does not happen and model stays null,
            // which the destructor relies on.
            model = std::make_unique<RegionalSuperposition>(&log.Log(), s,
                                                            RegionData{regions, 8, rank.data()});
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }
    ~SuperpositionFixture()
    {
        // Runs before the members are destroyed, so the domain's grids, the log and the rank table
        // still exist here.
        if (model)
            model->DeleteModule();
    }
};

// Region 3 draws on gridA alone and region 8 on gridB alone, so a cell's result is 3 times its
// weight for region 3 plus 7 times its weight for region 8. The lists mix commas and blanks to
// cover both separators.
const std::string kEntity = "NumberOfEntities = 1;\n"
                            "blend {\n"
                            "  entityinputgrid = gridA; regions = 3, 8; weights = 1 0;\n"
                            "  entityinputgrid = gridB; regions = 3 8; weights = 0, 1;\n"
                            "  outputgrid = blend.asc; writecode = 0; outputtable = blend.stat;\n"
                            "  statcode = 2001;\n}\n";

TEST(RegionalSuperposition, BlendsTwoRegionsByTheCellWeights)
{
    SuperpositionFixture f;
    ASSERT_EQ(f.Build(kEntity), 0) << f.log.Console();
    ASSERT_EQ(f.model->Entities().size(), 1u);
    const cSuperposition& e = *f.model->Entities()[0];
    EXPECT_EQ(e.Name(), "blend");
    EXPECT_EQ(f.domain.Find("blend"), e.Output());
    f.model->RunStep(ModelDate{0, 1, 1, 1, 2000});
    // 3 beyond the transition (region 3), 7 beyond it on the other side, 3 W1 + 7 W2 within.
    const double expected[] = {0, 3, 3 * 0.7 + 7 * 0.3, 7 * 0.6 + 3 * 0.4, 7};
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
        for (int c = 1; c <= MeteoDomain::kCols; ++c)
        {
            // Each process computes its own cells only; the others must keep 0.
            if (f.domain.Owner(r, c) == transport::Rank())
                EXPECT_NEAR(e.Output()[r][c], expected[c], 1e-12) << r << " " << c;
            else
                EXPECT_EQ(e.Output()[r][c], 0) << r << " " << c; // other processes' cells
        }
    f.model->WriteStepOutput(ModelDate{0, 1, 1, 1, 2000});
    // Has to come before the statistics file is read below.
    f.model->FlushOutput();
    if (transport::Rank() == 0)
    {
        // The zone mean (4 decimals): (3 + 4.2 + 5.4 + 7) / 4.
        const std::string stat = ReadFile(f.dir.Path() + "/blend.stat");
        EXPECT_NE(stat.find("4.9000"), std::string::npos) << stat;
    }
}

TEST(RegionalSuperposition, OneRegionAndNoEntity)
{
    SuperpositionFixture one(1);
    // The weights 2 and 0.5 do not add up to 1 on purpose: the expected 3 * 2 + 7 * 0.5 = 9.5
    // holds only if they are applied as given, while normalising them would give 3.8.
    ASSERT_EQ(one.Build("NumberOfEntities = 1;\nb { entityinputgrid = gridA; regions = 3; weights "
                        "= 2;\n entityinputgrid = gridB; regions = 3; weights = 0.5;\n"
                        "outputgrid = b.asc; writecode = 0; outputtable = b.stat; statcode = "
                        "2001; }\n",
                        1),
              0)
        << one.log.Console();
    one.model->RunStep(ModelDate{0, 1, 1, 1, 2000});
    for (int r = 1; r <= MeteoDomain::kRows; ++r)
    {
        // One column is enough, since the one-region grids are uniform.
        const double expected = one.domain.Owner(r, 2) == transport::Rank() ? 3 * 2 + 7 * 0.5 : 0;
        EXPECT_NEAR(one.model->Entities()[0]->Output()[r][2], expected, 1e-12);
    }

    SuperpositionFixture none;
    ASSERT_EQ(none.Build("NumberOfEntities = 0;\n"), 0);
    EXPECT_TRUE(none.model->Entities().empty());
    // Even without entities a step has to take over the date; the second value of ModelDate is the
    // hour.
    none.model->RunStep(ModelDate{0, 5, 2, 1, 2000});
    EXPECT_EQ(none.model->CurrentDate().hour, 5);
}

TEST(RegionalSuperposition, SectionFailures)
{
    const std::string tail = "outputgrid = o.asc; writecode = 0; outputtable = o.stat; statcode "
                             "= 2001;\n}\n";
    // The count line is exactly 22 characters with its line end. The case that ends inside a block
    // cuts it off with substr(22) to put its own count in front, so changing this text means
    // changing that number.
    auto entity = [&](const std::string& items)
    { return "NumberOfEntities = 1;\ne {\n" + items + tail; };
    struct Case
    {
        const char* name;
        std::string lines;
        int code;
        // A part of the expected message, searched for anywhere in the console output.
        std::string text;
    };
    // The cases use the two-region fixture, so a valid region list is 3 8. The case without a
    // statcode spells out its block because tail already contains one, and the last case reuses
    // the name of a grid the fixture has registered.
    const Case cases[] = {
        {"no count line", "e { }\n", errc::SuperpositionSection,
         "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
        {"region count", entity("entityinputgrid = gridA; regions = 3; weights = 1 0;\n"),
         errc::SuperpositionRegions,
         "\nerror reading regions in RegionalSuperposition entity: e, inputgrid gridA\nThe number "
         "of regions here (1) does not equal the number of\nregions in the regiongrid (2)\n"},
        {"descending", entity("entityinputgrid = gridA; regions = 8 3; weights = 1 0;\n"),
         errc::SuperpositionRegions,
         "inputgrid gridA\nregion on position 1 in the region list should have value 3\nbut was "
         "read as 8\nAll regions must be listet in ascending order here\nregardless of their "
         "actual weight for this superposition instance\n"},
        {"unknown code", entity("entityinputgrid = gridA; regions = 3 5; weights = 1 0;\n"),
         errc::SuperpositionRegions,
         "inputgrid gridA\nregion on position 2 was read as 5\nThere is now region with this "
         "code in the region grid\n\nOnly the region codes from the region grid must be listet "
         "in ascending order here\nregardless of their actual weight"},
        {"weights", entity("entityinputgrid = gridA; regions = 3 8; weights = 1;\n"),
         errc::SuperpositionWeights,
         "\nerror reading weights for regions in RegionalSuperposition entity: e, inputgrid "
         "gridA\nThe number of regions (2) does not equal the number of weights (1)\n"},
        {"unknown grid", entity("entityinputgrid = nothing; regions = 3 8; weights = 1 0;\n"),
         errc::RequiredGridMissing, "nothing"},
        {"no statcode",
         "NumberOfEntities = 1;\ne { outputgrid = o.asc; writecode = 0; outputtable = o.stat; }\n",
         errc::SuperpositionSection, "no item \"statcode = ...;\""},
        {"ends inside a block", "NumberOfEntities = 2;\n" + entity("").substr(22) + "f {\n",
         errc::SuperpositionSection, "ends before entity 2 of 2 is complete"},
        {"entity named as a grid", "NumberOfEntities = 1;\ngridA {\n" + tail,
         errc::SuperpositionSection, "already names a grid"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fixture for each case keeps the message of an earlier case out of the searched
        // log.
        SuperpositionFixture f;
        EXPECT_EQ(f.Build(c.lines), c.code);
        // The code is expected on every process, the console text only on the first.
        if (transport::Rank() == 0)
        {
            EXPECT_NE(f.log.Console().find(c.text), std::string::npos) << f.log.Console();
        }
    }
}

} // namespace
