// The glacier model of the snow model on the 4 x 4 test basin (snow_fixture.h), at 1 to 4
// processes: "[ice_firn]" and its failures, the glacier shares of the sub-basins, the snow and
// melt of glacier cells with their water balance, and the glacier runoff of the three storages
// handed to Qg.

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/snow/snow_fixture.h"

#include <cmath>
#include <vector>

namespace
{
using G = schneemodellklasse;

struct IceFirn
{
    std::string method = "1";
    std::string initialIce = "0";
    std::string qglac = "qglac.stat";
};

class GlacierModelTest : public ::testing::Test
{
  protected:
    GlacierModelTest() : basin_(&log_.Log()) {}
    void SetUp() override
    {
        if (!basin_.Fits())
            GTEST_SKIP() << "layouts for at most 4 processes";
        temperature_ = basin_.Add("temperature", 0.0);
        precipitation_ = basin_.Add("precipitation", 0.0);
    }
    ~GlacierModelTest() override
    {
        if (model_)
            model_->DeleteModule();
    }
    // Sub-basin 1 is columns 1 and 2, sub-basin 2 columns 3 and 4.
    void Glaciers(const std::function<double(int, int)>& value) { basin_.Add("ice_firn", value); }
    static ControlFileBuilder Control(const IceFirn& s)
    {
        ControlFileBuilder b = SnowBasin::Section(1);
        b.Section("[ice_firn]")
            .Line(s.method + "  Glacier-Method")
            .Line("8      DDFice")
            .Line("5      DDFfirn")
            .Line("4      DDFsnow")
            .Line("2      MF")
            .Line("0.001  Aice_min")
            .Line("0.002  Aice_max")
            .Line("0.0005 Asnow_min")
            .Line("0.001  Asnow_max")
            .Line("10     kice_els")
            .Line("20     kfirn_els")
            .Line("5      ksnow_els")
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
    int Make(const IceFirn& s)
    {
        if (model_)
            model_->DeleteModule();
        model_.reset();
        file_ = Control(s).WriteTo(dir_.File("control.txt"));
        int error = -1;
        model_ = std::make_unique<G>(error, &log_.Log(), basin_.Settings(file_));
        if (error == 0)
            model_->LinkInputGrids(false);
        return error;
    }
    bool Console(const std::string& text) const
    {
        const bool found = transport::Rank() != 0 || log_.Console().find(text) != std::string::npos;
        if (!found)
            ADD_FAILURE() << "console:\n" << log_.Console().substr(0, 3000);
        return found;
    }
    double At(G::GridId id, int r, int c) const { return model_->GridRows(id)[r][c]; }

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
    EXPECT_EQ(model_->StatisticFileName(G::kStatSnowMeltOnIce), "qglac_qsgl_.stat");
    const auto& shares = model_->GlacierShares();
    ASSERT_EQ(model_->SubbasinCount(), 2);
    EXPECT_TRUE(shares[1].hasGlacier);
    EXPECT_DOUBLE_EQ(shares[1].glacierizedArea, 3 + 4 * 0.5);
    EXPECT_DOUBLE_EQ(shares[1].unglacierizedArea, 4 * 0.5);
    EXPECT_FALSE(shares[2].hasGlacier);
    EXPECT_DOUBLE_EQ(shares[2].glacierizedArea, 0);
    EXPECT_DOUBLE_EQ(shares[2].unglacierizedArea, 7);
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
    const Case cases[] = {
        {"method 3", {"3", "0", "q.stat"}, errc::GlacierSetUp, "Method for glacier melt must be 1"},
        {"method 10", {"10", "0", "q.stat"}, errc::GlacierSetUp, "or 2 (resp. 12 for dynamic"},
        {"dynamic method", {"11", "0", "q.stat"}, errc::SnowModelNotBuilt, "glacier method 11"},
        {"qglac without a dot", {"1", "0", "qglac"}, errc::GlacierStatisticName, "(qglac) has no"},
        {"value no number", {"1", "x", "q.stat"}, 17, "initial Qice_els for "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Make(c.section), c.code);
        EXPECT_TRUE(Console(c.text));
        model_.reset();
    }
}

// Sub-basin 1 is glacier (column 1 ice, column 2 firn); sub-basin 2 has none. Snow falls, then
// a warm spell melts it and the ice and firn beneath; then it freezes until the storages drain.
TEST_F(GlacierModelTest, MeltRunoffAndWaterBalance)
{
    Glaciers([](int, int c) { return c == 1 ? 1.0 : c == 2 ? 2.0 : 0.0; });
    ASSERT_EQ(Make(IceFirn{}), 0);
    std::vector<double> qgWater(3, -7.0);
    double* qg[1] = {qgWater.data()};
    model_->SetQg(qg);
    double worst = 0, melt = 0, runoff = 0, ordinaryMelt = 0;
    for (int h = 0; h < 24 * 40; ++h)
    {
        const ModelDate d{0, h % 24 + 1, h / 24 % 28 + 1, 6 + h / (24 * 28), 2002};
        const double T = h < 48 ? -3.0 : h < 24 * 10 ? 4 + 3 * std::sin(h * 0.2618) : -10.0;
        for (int r = basin_.First(); r <= basin_.Last(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                if (basin_.Valid(r, c))
                {
                    temperature_[r][c] = T;
                    precipitation_[r][c] = h < 48 && h % 3 == 0 ? 1.5 : 0.0;
                }
        std::vector<double> before;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c)
                before.push_back(At(G::kSolid, r, c) + At(G::kLiquid, r, c));
        model_->RunStep(d);
        model_->StepEnd(d);
        std::size_t k = 0;
        double stepMelt = 0;
        for (int r = basin_.BandFirst(); r <= basin_.BandLast(); ++r)
            for (int c = 1; c <= SnowBasin::kCols; ++c, ++k)
            {
                if (!basin_.Own(r, c))
                    continue;
                // Snow: input = change + outflow; ice and firn come from their own stores.
                const double now = At(G::kSolid, r, c) + At(G::kLiquid, r, c);
                worst = std::max(worst, std::fabs(precipitation_[r][c] -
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
        transport::AllReduceSum(&stepMelt, 1);
        melt += stepMelt / 7; // the sub-basin mean (7 cells, all glacier)
        if (transport::Rank() == 0)
        {
            runoff += model_->LastGlacierRunoff(1);
            EXPECT_EQ(qgWater[1], model_->LastGlacierRunoff(1));
            EXPECT_EQ(qgWater[2], -7.0) << "a sub-basin without glacier keeps its Qg";
        }
    }
    EXPECT_LT(worst, 1e-9);
    EXPECT_GT(melt, 10.0);
    EXPECT_GT(ordinaryMelt, 1.0);
    // The storages drained: the glacier runoff of sub-basin 1 equals its melt.
    if (transport::Rank() == 0)
    {
        EXPECT_NEAR(runoff, melt, 1e-9 * melt);
    }
}
} // namespace
