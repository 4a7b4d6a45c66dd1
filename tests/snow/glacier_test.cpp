// The glacier model of the snow model on the 4 x 4 test basin (snow_fixture.h), at 1 to 4
// processes: "[ice_firn]" and its failures, the glacier shares of the sub-basins, the snow and
// melt of glacier cells with their water balance, and the glacier runoff of the three storages
// handed to Qg.

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/snow/snow_fixture.h"

#include <algorithm>
#include <omp.h>

#include <cmath>
#include <vector>

namespace
{
using G = schneemodellklasse;

// Values that one test varies in the "[ice_firn]" section, kept as text so that a case can also
// pass something that is no number. The order of the fields matters: the case tables fill the
// struct by position, so {"11", "0", "q.stat"} sets method, initialIce and qglac, and the rest
// keep their defaults.
struct IceFirn
{
    std::string method = "1";
    std::string initialIce = "0";
    // The model derives further statistic names from this one by inserting before the dot, so
    // "qglac.stat" gives "qglac_qsgl_.stat". A name without a dot makes the set-up fail.
    std::string qglac = "qglac.stat";
    std::string ddfIce = "8";
    std::string ddfFirn = "5";
    std::string ddfSnow = "4";
    std::string mf = "2";
};

// Fixture that owns the log, the control file, the input grids and one model at a time. A test
// first adds its glacier grid with Glaciers, then calls Make, and may call Make again for a fresh
// model on the same grids.
class GlacierModelTest : public ::testing::Test
{
  protected:
    GlacierModelTest() : basin_(&log_.Log()) {}
    void SetUp() override
    {
        // GTEST_SKIP leaves SetUp at once and the test body does not run, so the grid pointers
        // stay null and no model is built.
        if (!basin_.Fits())
            GTEST_SKIP() << "layouts for at most 4 processes";
        temperature_ = basin_.Add("temperature", 0.0);
        precipitation_ = basin_.Add("precipitation", 0.0);
    }
    // Also runs for skipped tests and after a failed set-up case has dropped its model, hence the
    // null check. DeleteModule has to come first, because model_ itself is freed only after this
    // body.
    ~GlacierModelTest() override
    {
        if (model_)
            model_->DeleteModule();
    }
    // Sub-basin 1 is columns 1 and 2, sub-basin 2 columns 3 and 4.
    void Glaciers(const std::function<double(int, int)>& value) { basin_.Add("ice_firn", value); }
    // Writes the lines behind those of the common snow section. Only the fields of s vary; the
    // radiation factors, the three storage constants (3, 4 and 2) and the initial firn and snow
    // storages of 0 are the same in all tests.
    static ControlFileBuilder Control(const IceFirn& s)
    {
        ControlFileBuilder b = SnowBasin::Section(1);
        b.Section("[ice_firn]")
            .Line(s.method + "  Glacier-Method")
            .Line(s.ddfIce + "      DDFice")
            .Line(s.ddfFirn + "      DDFfirn")
            .Line(s.ddfSnow + "      DDFsnow")
            .Line(s.mf + "      MF")
            .Line("0.001  Aice_min")
            .Line("0.002  Aice_max")
            .Line("0.0005 Asnow_min")
            .Line("0.001  Asnow_max")
            .Line("3      kice_els")
            .Line("4      kfirn_els")
            .Line("2      ksnow_els")
            .Line(s.initialIce + "  initial Qice_els")
            .Line("0      initial Qfirn_els")
            .Line("0      initial Qsnow_els")
            .Line("firn.grd")
            .Line("0")
            .Line("qfirn.stat 0")
            .Line("ice.grd")
            .Line("0")
            .Line("qice.stat 0")
            .Line(s.qglac + " 0");
        return b;
    }
    // Returns the error code that the constructor sets, 0 for success. Input grids are linked only
    // after a successful set-up, so a failed model remains in model_ without them until the caller
    // resets it.
    int Make(const IceFirn& s)
    {
        if (model_)
            model_->DeleteModule();
        // The old model has to go before the new one is built: assigning the result of make_unique
        // alone would construct the new model while the old one still exists.
        model_.reset();
        file_ = Control(s).WriteTo(dir_.File("control.txt"));
        // Starts at a value other than 0, so that a constructor that never sets it is not taken
        // for a success.
        int error = -1;
        model_ = std::make_unique<G>(error, &log_.Log(), basin_.Settings(file_));
        if (error == 0)
            model_->LinkInputGrids(false);
        return error;
    }
    // Only rank 0 is held to the text; the other processes return true without looking. The result
    // is a bool so that calls can be joined with &&, and on a miss the first 3000 characters of
    // the console are added to the failure.
    bool Console(const std::string& text) const
    {
        const bool found = transport::Rank() != 0 || log_.Console().find(text) != std::string::npos;
        if (!found)
            ADD_FAILURE() << "console:\n" << log_.Console().substr(0, 3000);
        return found;
    }
    double At(G::GridId id, int r, int c) const { return model_->GridRows(id)[r][c]; }

    // The order of these members matters: basin_ is constructed with the address of log_'s log, so
    // log_ must come before it. Destruction runs the other way, so model_ goes before the basin,
    // the directory and the log.
    CapturedLog log_;
    TempDir dir_;
    SnowBasin basin_;
    std::string file_;
    std::unique_ptr<G> model_;
    Grid temperature_ = nullptr;
    Grid precipitation_ = nullptr;
};

TEST_F(GlacierModelTest, SectionSharesAndStorages)
{
    // Column 1: 1.3 counts as 1; column 2: 0.5; column 3: -0.2 counts as unglacierized; column 4
    // glacier-free. Sub-basin 1 has 3 cells in column 1 and 4 in column 2.
    Glaciers([](int, int c) { return std::vector<double>{0, 1.3, 0.5, -0.2, 0}[c]; });
    IceFirn s;
    s.initialIce = "5";
    ASSERT_EQ(Make(s), 0);
    EXPECT_EQ(model_->GlacierMethod(), 1);
    // Inserted before the dot of the default "qglac.stat".
    EXPECT_EQ(model_->StatisticFileName(G::kStatSnowMeltOnIce), "qglac_qsgl_.stat");
    const auto& shares = model_->GlacierShares();
    ASSERT_EQ(model_->SubbasinCount(), 2);
    EXPECT_TRUE(shares[1].hasGlacier);
    // Column 1 gives 3 x 1 and column 2 gives 4 x 0.5, together 5 cells of glacier. The other
    // halves of column 2 leave 2, and 5 + 2 are the 7 cells of the sub-basin.
    EXPECT_DOUBLE_EQ(shares[1].glacierizedArea, 3 + 4 * 0.5);
    EXPECT_DOUBLE_EQ(shares[1].unglacierizedArea, 4 * 0.5);
    EXPECT_FALSE(shares[2].hasGlacier);
    EXPECT_DOUBLE_EQ(shares[2].glacierizedArea, 0);
    EXPECT_DOUBLE_EQ(shares[2].unglacierizedArea, 7);
    // The vectors are indexed by sub-basin number, so entry 0 is unused and stays 0. The initial
    // value goes to both sub-basins, even to sub-basin 2, which has no glacier.
    EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, 5, 5}));
    EXPECT_EQ(model_->FirnStorage(), (std::vector<double>{0, 0, 0}));
    EXPECT_GT(model_->GridEntry(G::kMeltIce), 0);
    EXPECT_GT(model_->GridEntry(G::kMeltFirn), 0);
}

TEST_F(GlacierModelTest, SetUpFailures)
{
    Glaciers([](int, int) { return 1.0; });
    struct Case
    {
        const char* name;
        IceFirn section;
        int code;
        const char* text;
    };
    // Each section differs from a valid one in a single respect. For method 11 that is not the
    // section itself: the test adds only the grid "ice_firn", so the grid "GlacierizedCells" is
    // not there.
    const Case cases[] = {
        {"method 3", {"3", "0", "q.stat"}, errc::GlacierSetUp, "Method for glacier melt must be 1"},
        {"method 10", {"10", "0", "q.stat"}, errc::GlacierSetUp, "or 2 (resp. 12 for dynamic"},
        {"dynamic method without its grids",
         {"11", "0", "q.stat"},
         errc::RequiredGridMissing,
         "GlacierizedCells"},
        {"qglac without a dot", {"1", "0", "qglac"}, errc::GlacierStatisticName, "(qglac) has no"},
        {"value no number", {"1", "x", "q.stat"}, 17, "initial Qice_els for "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make(c.section), c.code);
        EXPECT_TRUE(Console(c.text));
        // Drops the failed model without DeleteModule. Otherwise the next Make, or the destructor
        // after the last case, would call DeleteModule on a model whose set-up was not completed.
        model_.reset();
    }
}

TEST_F(GlacierModelTest, MeltFactorsAtTheirBounds)
{
    // Each degree-day factor and the melt factor just inside (0) and just outside (-0.001) its
    // range [0, inf).
    Glaciers([](int, int) { return 1.0; });
    struct Case
    {
        const char* name;
        // A pointer to member lets each row name the field it changes; s.*c.field then writes the
        // value into an otherwise default section, so only one factor is at its bound at a time.
        std::string IceFirn::*field;
        const char* value;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"DDFice 0", &IceFirn::ddfIce, "0", 0, ""},
        {"DDFice below 0", &IceFirn::ddfIce, "-0.001", errc::ParameterRange,
         "DDFice = -0.001 is outside its range [0, inf)"},
        {"DDFfirn 0", &IceFirn::ddfFirn, "0", 0, ""},
        {"DDFfirn below 0", &IceFirn::ddfFirn, "-0.001", errc::ParameterRange,
         "DDFfirn = -0.001 is outside its range [0, inf)"},
        {"DDFsnow 0", &IceFirn::ddfSnow, "0", 0, ""},
        {"DDFsnow below 0", &IceFirn::ddfSnow, "-0.001", errc::ParameterRange,
         "DDFsnow = -0.001 is outside its range [0, inf)"},
        {"MF 0", &IceFirn::mf, "0", 0, ""},
        {"MF below 0", &IceFirn::mf, "-0.001", errc::ParameterRange,
         "MF = -0.001 is outside its range [0, inf)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IceFirn s;
        s.*c.field = c.value;
        EXPECT_EQ(Make(s), c.code);
        if (c.code != 0)
        {
            // Two searches, because the line number between the file name and the section name is
            // not fixed here.
            EXPECT_TRUE(Console(file_ + ", line ") &&
                        Console(std::string("[ice_firn]: ") + c.text));
            // Only failed models are dropped this way. A model that was set up stays in model_,
            // and the next Make or the destructor ends it with DeleteModule.
            model_.reset();
        }
    }
}

// Sub-basin 1 is glacier (column 1 ice, column 2 firn); sub-basin 2 has none. Snow falls (with
// snow a forest canopy drops, which reaches the glacier cells too), then a warm spell melts it
// and the ice and firn beneath; then it freezes until the storages drain.
TEST_F(GlacierModelTest, MeltRunoffAndWaterBalance)
{
    // Method 1 reads the grid as a surface class here: 1 is ice and 2 is firn.
    Glaciers([](int, int c) { return c == 1 ? 1.0 : c == 2 ? 2.0 : 0.0; });
    Grid unload = basin_.Add("Snow_canopy_unload_solid", 0.0);
    ASSERT_EQ(Make(IceFirn{}), 0);
    // Entry s belongs to sub-basin s. The -7 is a mark that no runoff can produce, so an entry
    // that still holds it was not written by the model.
    std::vector<double> qgWater(3, -7.0);
    double* qg[1] = {qgWater.data()};
    model_->SetQg(qg);
    double worst = 0, melt = 0, runoff = 0, ordinaryMelt = 0;
    // 384 hourly steps in three phases: 48 of snowfall, 144 warm ones and 192 of frost. The last
    // phase brings no new melt and has to be long enough for the slowest storage to run empty, or
    // the comparison of runoff and melt at the end would fail.
    for (int h = 0; h < 24 * 16; ++h)
    {
        // Hours count from 1 to 24 and days from 1: h = 25 gives hour 2 of day 2. Months are taken
        // as 28 days long, which the 16 days of this run do not reach.
        const ModelDate d{0, h % 24 + 1, h / 24 % 28 + 1, 6 + h / (24 * 28), 2002};
        // 0.2618 is 2 pi / 24, so the warm spell swings once a day between 1 and 7 degrees and
        // never freezes.
        const double T = h < 48 ? -3.0 : h < 24 * 8 ? 4 + 3 * std::sin(h * 0.2618) : -10.0;
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    temperature_[r][c] = T;
                    // 16 steps of 1.5 and, below, 12 steps of 0.4 from the canopy bring each cell
                    // 24 + 4.8 = 28.8 mm in all.
                    precipitation_[r][c] = h < 48 && h % 3 == 0 ? 1.5 : 0.0;
                    unload[r][c] = h < 48 && h % 4 == 0 ? 0.4 : 0.0;
                }
        // Snow content of every band cell before the step, taken without any filter so that its
        // order matches the running index k of the check below.
        std::vector<double> before;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                before.push_back(At(G::kSolid, r, c) + At(G::kLiquid, r, c));
        model_->RunStep(d);
        model_->StepEnd(d);
        std::size_t k = 0;
        double stepMelt = 0;
        // k advances in the loop header, so it also counts the cells that the continue below
        // skips. Moving it into the body would pair cells with the wrong entry of before.
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c, ++k)
            {
                // Cells of other processes are left out, so the sum over all processes counts each
                // cell once.
                if (!basin_.Own(r, c))
                    continue;
                // Snow: input = change + outflow; ice and firn come from their own stores.
                const double now = At(G::kSolid, r, c) + At(G::kLiquid, r, c);
                // At h = 0 the input is 1.5 + 0.4 = 1.9 mm, which must reappear as growth of the
                // snow cover plus outflow. Leaving out the canopy snow would show up as an error
                // of 0.4 mm.
                worst = std::max(worst, std::fabs(precipitation_[r][c] + unload[r][c] -
                                                  (now - before[k] + At(G::kOutflow, r, c))));
                if (c <= 2)
                    stepMelt += At(G::kMeltIce, r, c) + At(G::kMeltFirn, r, c);
                else
                {
                    EXPECT_EQ(At(G::kMeltIce, r, c), 0);
                    ordinaryMelt += At(G::kOutflow, r, c);
                }
                if (c == 2)
                {
                    EXPECT_EQ(At(G::kMeltIce, r, c), 0) << "a firn cell melts no ice";
                }
            }
        // Every process has to take part in each step, so the call stands outside the rank check
        // below.
        transport::AllReduceSum(&stepMelt, 1);
        melt += stepMelt / 7; // the sub-basin mean (7 cells, all glacier)
        if (transport::Rank() == 0)
        {
            // The runoff is added up on rank 0 only, while melt is known to all processes after
            // the reduction; that is why the final comparison is made there.
            runoff += model_->LastGlacierRunoff(1);
            EXPECT_EQ(qgWater[1], model_->LastGlacierRunoff(1));
            EXPECT_EQ(qgWater[2], -7.0) << "a sub-basin without glacier keeps its Qg";
        }
    }
    EXPECT_LT(worst, 1e-9);
    // The lower bounds keep the test from passing on a run in which nothing melted, where both
    // balances would hold trivially.
    EXPECT_GT(melt, 10.0);
    // This total is not summed over the processes, so each of them must own at least one valid
    // cell in columns 3 and 4.
    EXPECT_GT(ordinaryMelt, 1.0);
    // The storages drained: the glacier runoff of sub-basin 1 equals its melt.
    if (transport::Rank() == 0)
    {
        // Holds only because the three storages start at 0: an initial content would drain as well
        // and make the runoff larger than the melt.
        EXPECT_NEAR(runoff, melt, 1e-9 * melt);
    }
}

// --- the state-file section ----------------------------------------------------------------------

std::string Slurp(const std::string& path)
{
    // Binary mode keeps the bytes as written, which the fixed offsets and whole-file comparisons
    // of the tests rely on. A file that cannot be opened gives an empty string, the same as an
    // empty file.
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string s;
    // An int, because EOF has to stay distinct from every byte value.
    int ch = 0;
    while ((ch = std::fgetc(f)) != EOF)
        s.push_back(static_cast<char>(ch));
    std::fclose(f);
    return s;
}

// Replaces the file with the text of before followed by the model's section. It returns void
// because ASSERT_NE needs that; a failed open ends this function but not the test that called it.
void WriteSection(const G& model, const std::string& path, const std::string& before = "")
{
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(before.c_str(), f);
    model.WriteStateSection(f);
    std::fclose(f);
}

TEST_F(GlacierModelTest, StateSectionRoundTrip)
{
    Glaciers([](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    ASSERT_EQ(Make(IceFirn{}), 0);
    // Values that six decimals would change: 17 significant digits give them back to the bit.
    const double third = 1.0 / 3, tiny = 0.1 + 0.2;
    model_->IceStorage() = {0, third, 3.5e-9};
    model_->FirnStorage() = {0, 0.5, tiny};
    model_->SnowOnIceStorage() = {0, 0, 0.125};
    // Each process writes and reads files of its own, told apart by the rank.
    const std::string first = dir_.File("first_" + std::to_string(transport::Rank()));
    const std::string second = dir_.File("second_" + std::to_string(transport::Rank()));
    // The section behind the soil model's, as the state-file assembly appends it.
    WriteSection(*model_, first, "[unsatzon_model_v2]\n1 2 3\n");
    // Each sub-basin has its lines in the order ice, firn, snow, and each line starts with the
    // sub-basin number.
    const std::string head = "[snow_model]\n2 (number of subasins)\n"
                             "1\t0.33333333333333331(TG code and Qice_slr value)\n"
                             "1\t0.5(TG code and Qfirn_slr value)\n";
    // The 26 characters skipped are the soil model's part: 20 for its head line and 6 for "1 2 3",
    // line ends included.
    EXPECT_EQ(Slurp(first).substr(26, head.size()), head);
    EXPECT_NE(Slurp(first).find("0 (number of glaciers)\n2 (number of subbasins with their "
                                "glacierized cells)\n"),
              std::string::npos)
        << "the static methods keep no glacier list";
    // The new model starts with all storages at 0, so the values checked next can only come from
    // the file.
    ASSERT_EQ(Make(IceFirn{}), 0);
    // The second argument keeps the file name for writing the section at the end of the run; the
    // third makes the call read the storages now.
    model_->ReadStateSection(first.c_str(), true, true);
    EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, third, 3.5e-9}));
    EXPECT_EQ(model_->FirnStorage(), (std::vector<double>{0, 0.5, tiny}));
    EXPECT_EQ(model_->SnowOnIceStorage(), (std::vector<double>{0, 0, 0.125}));
    WriteSection(*model_, second, "[unsatzon_model_v2]\n1 2 3\n");
    // Comparing the whole files also covers what the checks above leave out, such as the lines of
    // sub-basin 2.
    EXPECT_EQ(Slurp(first), Slurp(second));
    // A section of an older run: six decimals, no glacier lines.
    WriteFile(first, "[snow_model]\n2 (number of subasins)\n"
                     "1\t0.475426(TG code and Qice_slr value)\n1\t0.000000(x)\n1\t1.5(x)\n"
                     "2\t0(x)\n2\t2.25(x)\n2\t0(x)\n\n");
    ASSERT_EQ(Make(IceFirn{}), 0);
    model_->ReadStateSection(first.c_str(), true, true);
    // The third line of each sub-basin is the snow storage, so the 1.5 does not appear in either
    // vector checked here. The labels in brackets differ from the written ones and do not matter.
    EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, 0.475426, 0}));
    EXPECT_EQ(model_->FirnStorage(), (std::vector<double>{0, 0, 2.25}));

    // Read mode 0: the name is kept for the end, nothing is read.
    ASSERT_EQ(Make(IceFirn{}), 0);
    model_->ReadStateSection(first.c_str(), true, false);
    EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, 0, 0}));
    EXPECT_FALSE(model_->WritesStateSection()) << "final output still off";
    std::vector<double> water(3, 0.0);
    double* qg[1] = {water.data()};
    model_->SetQg(qg);
    // Two things are needed for a section at the end: a kept file name and a Qg to hand the runoff
    // to. The name was there already, so SetQg turns the answer to true.
    EXPECT_TRUE(model_->WritesStateSection());
    // Read modes 2 and 4 keep no name: no section at the end.
    model_->ReadStateSection(first.c_str(), false, false);
    EXPECT_FALSE(model_->WritesStateSection());
}

TEST_F(GlacierModelTest, StateSectionFailuresChangeNothing)
{
    Glaciers([](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    IceFirn s;
    s.initialIce = "5";
    const std::string path = dir_.File("state_" + std::to_string(transport::Rank()));
    struct Case
    {
        const char* name;
        int line; // where the reading fails (the section head is line 1)
        std::string text;
        const char* message;
    };
    const std::string good = "1\t1.0(x)\n1\t2.0(x)\n1\t3.0(x)\n";
    const std::string good2 = "2\t1.0(x)\n2\t2.0(x)\n2\t3.0(x)\n";
    // The line follows from the fixed layout: head 1, count 2, sub-basin 1 on 3 to 5, sub-basin 2
    // on 6 to 8, number of glaciers 9, first glacier 10. A text that ends early is reported at the
    // line that should have come next. 1e999 is too large for a double and so counts as not
    // finite.
    const Case cases[] = {
        {"another count", 2, "[snow_model]\n3 (n)\n" + good, "number of subbasins:"},
        {"wrong number", 6, "[snow_model]\n2 (n)\n" + good + "3\t1.0(x)\n", "subbasin code:"},
        {"truncated", 7, "[snow_model]\n2 (n)\n" + good + "2\t1.0(x)\n", "code (no number)"},
        {"truncated in a line", 6, "[snow_model]\n2 (n)\n" + good + "2\t", "storage value"},
        {"word for a number", 3, "[snow_model]\n2 (n)\n1\tabc\n", "storage value"},
        {"not a number", 6, "[snow_model]\n2 (n)\n" + good + "2\tnan(x)\n",
         "storage value (not finite) of Qice_els:"},
        {"infinite", 7, "[snow_model]\n2 (n)\n" + good + "2\t0(x)\n2\t-inf(x)\n",
         "storage value (not finite) of Qfirn_els:"},
        {"glacier line cut", 10,
         "[snow_model]\n2 (n)\n" + good + good2 + "1 (number of glaciers)\n3\t",
         "glacier volume and area (no number)"},
        {"glacier volume not finite", 10,
         "[snow_model]\n2 (n)\n" + good + good2 + "1 (number of glaciers)\n3\t1e999\t0.1(x)\n",
         "glacier volume and area (not finite)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Make(s), 0);
        WriteFile(path, c.text);
        // ReadStateSection reports failure by throwing an int; 0 remains if it throws nothing.
        int code = 0;
        try
        {
            model_->ReadStateSection(path.c_str(), true, true);
        }
        catch (int e)
        {
            code = e;
        }
        EXPECT_EQ(code, errc::StateSectionMissing);
        EXPECT_TRUE(Console(c.message));
        EXPECT_TRUE(Console("in " + path + ", line " + std::to_string(c.line) + "\n"));
        // The valid lines before the fault hold 1, 2 and 3, not 5, so a storage taken over before
        // the whole section was accepted would show here.
        EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, 5, 5}));
    }
    // A missing file or section: cold start with the control-file values.
    ASSERT_EQ(Make(s), 0);
    // No try block here: a missing file is a cold start and not an error, so nothing may be
    // thrown.
    model_->ReadStateSection(dir_.File("none").c_str(), true, true);
    EXPECT_TRUE(Console("in snow/glacier model: error opening storage content file"));
    WriteFile(path, "[unsatzon_model_v2]\n");
    model_->ReadStateSection(path.c_str(), true, true);
    EXPECT_TRUE(Console("[snow_model] not found in storage content file"));
    EXPECT_TRUE(
        Console("WARNING: glacier model will be run with cold start initialization values"));
    EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, 5, 5}));
}

// Values a run cannot leave: a negative storage or glacier size, and glacierized cells that
// differ from the glacier grid read (the input grid after the glaciers changed their area) end
// the restart naming the file and the line; no storage changes.
TEST_F(GlacierModelTest, StateSectionValuesOutOfRange)
{
    Glaciers([](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    IceFirn s;
    s.initialIce = "5";
    ASSERT_EQ(Make(s), 0);
    const std::string path = dir_.File("state_" + std::to_string(transport::Rank()));
    // The model writes a section of its own first, so that the expected message can quote the
    // glacierized cells exactly as the writer prints them.
    WriteSection(*model_, path, "");
    const std::string written = Slurp(path);
    // The glacierized cells of sub-basin 1 as written: the fixture's grid.
    const std::string cellsHead = "2 (number of subbasins with their glacierized cells)\n";
    const std::size_t at = written.find(cellsHead);
    ASSERT_NE(at, std::string::npos) << written;
    const std::size_t first = at + cellsHead.size();
    // The line without its line end. The last case cuts the number out between the tab and the
    // bracket: "1\t7(..." would give "7".
    const std::string cellsLine = written.substr(first, written.find('\n', first) - first);
    const std::string good = "1\t1.0(x)\n1\t2.0(x)\n1\t3.0(x)\n";
    const std::string good2 = "2\t1.0(x)\n2\t2.0(x)\n2\t3.0(x)\n";
    struct Case
    {
        const char* name;
        std::string text;
        int code;
        std::string message;
    };
    // The first two texts stop right after the bad value and still expect the range error, so a
    // value is checked as it is read, before the missing rest is noticed. -44.9 appears with 17
    // significant digits, hence -44.899999999999999.
    const Case cases[] = {
        {"negative firn storage", "[snow_model]\n2 (n)\n1\t1.0(x)\n1\t-44.9(x)\n",
         errc::StateValueOutOfRange,
         "the glacier runoff storage Qfirn_els of sub-basin 1 = -44.899999999999999 is below 0 (" +
             path + ", line 4)"},
        {"negative ice storage of sub-basin 2", "[snow_model]\n2 (n)\n" + good + "2\t-0.5(x)\n",
         errc::StateValueOutOfRange,
         "Qice_els of sub-basin 2 = -0.5 is below 0 (" + path + ", line 6)"},
        {"negative glacier volume",
         "[snow_model]\n2 (n)\n" + good + good2 + "1 (number of glaciers)\n3\t-2\t0.1(x)\n",
         errc::StateValueOutOfRange,
         "the volume of glacier 3 = -2 is below 0 (" + path + ", line 10)"},
        {"glacierized cells of another glacier grid",
         "[snow_model]\n2 (n)\n" + good + good2 + "0 (number of glaciers)\n" + cellsHead +
             "1\t0.5(TG code and glacierized cells)\n",
         errc::StateContentMismatch,
         "the glaciers of sub-basin 1 cover 0.5 cells in the state (" + path + ", line 11), but " +
             cellsLine.substr(2, cellsLine.find('(') - 2) + " in the grid \"ice_firn\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Make(s), 0);
        WriteFile(path, c.text);
        int code = 0;
        try
        {
            model_->ReadStateSection(path.c_str(), true, true);
        }
        catch (int e)
        {
            code = e;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(Console(c.message)) << c.message;
        EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, 5, 5}));
    }
    // A storage that ran empty within rounding is taken as it is.
    ASSERT_EQ(Make(s), 0);
    WriteFile(path, "[snow_model]\n2 (n)\n1\t-1e-12(x)\n1\t0(x)\n1\t0(x)\n" + good2 + "\n");
    model_->ReadStateSection(path.c_str(), true, true);
    // The tiny negative value is kept and not raised to 0. The limit for a rejection therefore
    // lies beyond -1e-12, while -0.5 above is already refused.
    EXPECT_EQ(model_->IceStorage(), (std::vector<double>{0, -1e-12, 1.0}));
}

// The glacier cells of a run at 1 and at 8 threads: the same melt grids and storages.
TEST_F(GlacierModelTest, OneAndEightThreadsGiveTheSameGlacierResults)
{
    // Even rows are ice and odd rows firn, so both kinds of melt occur, next to a column without
    // glacier.
    Glaciers([](int r, int c) { return c == 4 ? 0.0 : r % 2 == 0 ? 1.0 : 2.0; });
    std::vector<double> runs[2];
    const int threads[2] = {1, 8};
    // The thread count holds for the whole process, so it is put back for the tests that follow.
    const int saved = omp_get_max_threads();
    for (int k = 0; k < 2; ++k)
    {
        // Set before Make, so that the set-up runs with this thread count as well as the steps.
        omp_set_num_threads(threads[k]);
        ASSERT_EQ(Make(IceFirn{}), 0);
        for (int h = 0; h < 72; ++h)
        {
            for (int r = basin_.First(); r <= basin_.Last(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Valid(r, c))
                    {
                        // Row 1 starts at -2.3 degrees and passes 0 at h = 16, row 4 only at h =
                        // 22. Each run thus has snow building up first and melt later, at
                        // different times in different rows.
                        temperature_[r][c] = -2 + 0.15 * h - 0.3 * r;
                        precipitation_[r][c] = h % 5 == 0 ? 2.0 + 0.1 * c : 0.0;
                    }
            const ModelDate d{0, h % 24 + 1, 1 + h / 24, 7, 2002};
            model_->RunStep(d);
            model_->StepEnd(d);
        }
        // Both runs append in the same order of grids, cells and sub-basins, so equal positions in
        // the two vectors hold the same quantity.
        for (G::GridId id : {G::kSolid, G::kLiquid, G::kOutflow, G::kMeltFirn, G::kMeltIce})
            for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
                for (int c = 1; c <= SnowBasin::kCols; ++c)
                    if (basin_.Own(r, c))
                        runs[k].push_back(At(id, r, c));
        for (int s = 1; s <= 2; ++s)
            runs[k].insert(runs[k].end(), {model_->IceStorage()[static_cast<std::size_t>(s)],
                                           model_->FirnStorage()[static_cast<std::size_t>(s)],
                                           model_->LastGlacierRunoff(s)});
    }
    omp_set_num_threads(saved);
    ASSERT_EQ(runs[0].size(), runs[1].size());
    // Compared without a tolerance: sums over cells must not depend on how the cells are shared
    // among the threads, since another order of addition can change the last digits.
    for (std::size_t i = 0; i < runs[0].size(); ++i)
        EXPECT_EQ(runs[0][i], runs[1][i]) << i;
}
} // namespace
