#pragma once
// The land-use parameter grids on a hand-drawn cell partition: a model object with its pool, the
// zone grid (entry 1), the elevation model (entry 2), the partition grids, a land-use grid that
// already holds table positions, "albedo" and "temperature", the land-use layers and the table.
// The same scene runs in the threaded build and at 1 to 4 processes.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tables/landuse.h"
#include "tables/landuse_grids.h"
#include "tables/multilayer.h"
#include "tests/support/partition.h"
#include "tests/tables/landuse_fixture.h"

#include <cmath>
#include <functional>
#include <memory>

namespace scene
{
// '.' outside the zone grid, digits the owner process (rows 3 and 4 are split between
// processes). One process owns every valid cell.
inline std::vector<std::string> Layout()
{
    switch (transport::Size())
    {
    case 1:
        return {"..000.", "......", "00.000", "000000", ".0000."};
    case 2:
        return {"..111.", "......", "11.111", "110000", ".0000."};
    case 3:
        return {"..222.", "......", "22.111", "111000", ".0000."};
    case 4:
        return {"..333.", "......", "33.222", "221100", ".0000."};
    default:
        return {};
    }
}

// Land uses: 1 "grass" (fix points 1, 95, 105, 366; LAI 1..4, rsc 10..40; vegetation period of
// the balance from fix point 2 to 3, reset on day 110), 2 "crop" of "DynamicPhenology_1"
// (F* = 27 with base temperature 0; the forcing sum is reset on day 91, the first day of the
// harness).
inline const char* const kTable = R"([landuse_table]
2
10 grass method = VariableDayCount {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;
    StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;
    JDVegetationResetForBalance = 110; JDVegetationWriteForBalance = 300;
    JulDays = 1 95 105 366; Albedo = 0.1 0.2 0.3 0.4; rsc = 10 20 30 40; LAI = 1 2 3 4;
    Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
20 crop method = DynamicPhenology_1 {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3; F* = 27; DP1_t1_dorm = 1; DP1_T_Bf = 0;
    JDReset_TStart = 91; maxStartJDforDP1 = 180;
    JulDays = 10 -1 30 330; Albedo = 0.1 0.2 0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4; Z0 = 1 2 3 4;
    VCF = 0.1 0.2 0.3 0.4; RootDepth = 1 2 3 4; AltDep = 0 0 0 0; }
)";

// Land use of a cell: grass in columns 1 and 2, crop in columns 3 to 5, none in column 6.
inline double LanduseOf(int, int c)
{
    return c <= 2 ? 1 : c <= 5 ? 2 : kNodata;
}

class GridsScene
{
  public:
    // multilayerText: a "[multilayer_landuse]" section whose codes are the "landuse" values
    // (LanduseOf); none: one layer, "landuse" itself.
    explicit GridsScene(CapturedLog& log, const std::string& tableText = kTable,
                        bool withAlbedo = true, const std::string& multilayerText = "")
        : log_(log), pool_(std::make_unique<GridPool>()),
          object_(&log.Log(), "control.txt", false, false, false, "", "", nullptr, nullptr, nullptr,
                  0, nullptr),
          layout_(Layout())
    {
        object_.SetName("defaults");
        object_.SetPool(pool_.get());
        object_.SetReportInterval(1);
        nrows_ = static_cast<int>(layout_.size());
        ncols_ = static_cast<int>(layout_[0].size());
        zone_ = Whole([&](int r, int c) { return Valid(r, c) ? 1 : kNodata; }, "zones");
        elevation_ = Whole([](int, int) { return 400.0 + 7; }, "dem");
        partition_ = std::make_unique<HandPartition>(object_, layout_, kNodata);
        landuse_ = Held(LanduseOf, "landuse");
        if (withAlbedo)
            albedo_ = Held([](int, int) { return 0.25; }, "albedo");
        temperature_ = Held([](int, int) { return 0.0; }, "temperature");
        table_ = ReadLanduseText(log.Log(), tableText);
        if (!multilayerText.empty())
            multilayer_ = ReadMultilayerText(log.Log(), multilayerText);
        layers_ = std::make_unique<LanduseLayerGrids>(object_);
        MakeLanduseLayerGrids(object_, log.Log(), landusePosition_, multilayer_, *layers_);
        grids_ = std::make_unique<LanduseParameterGrids>(object_);
    }
    ~GridsScene()
    {
        grids_.reset();
        layers_.reset();
        partition_.reset();
        for (Grid g : made_)
            object_.FreeMatrix(g, 0, 0, 0);
    }
    GridsScene(const GridsScene&) = delete;
    GridsScene& operator=(const GridsScene&) = delete;

    // 1 April 2001 (day 91), hour 0.
    static ModelDate Start()
    {
        ModelDate d;
        d.day = 1;
        d.month = 4;
        d.year = 2001;
        return d;
    }
    // february: the February of the configuration's month table (that of the model's end year).
    void Generate(int february = 28)
    {
        const std::array<int, 13> months = {0,  31, february, 31, 30, 31, 30,
                                            31, 31, 30,       31, 30, 31};
        grids_->Generate(log_.Log(), table_, *layers_, Start(), months);
    }
    // One hourly step of April 2001: day index j (0 = 1 April), hour h.
    void HourlyStep(int j, int h)
    {
        SetTemperature(Temperature(j, h));
        grids_->Update(0, h, 1 + j, 4, 2001, 60, 1.0);
    }
    // The harness temperature: a daily cycle of 8 degC around a mean that rises by 0.5 degC per
    // day from 10 degC. The 24 hourly values of a day average exactly to the daily mean.
    static double Temperature(int j, int h)
    {
        const double pi = 3.14159265358979323846;
        return DailyMean(j) + 8 * std::sin(2 * pi * h / 24.0);
    }
    static double DailyMean(int j) { return 10 + 0.5 * j; }
    void SetTemperature(double t)
    {
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= ncols_; ++c)
                temperature_[r][c] = t;
    }

    bool Valid(int r, int c) const
    {
        return layout_[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] != '.';
    }
    // A valid cell this process owns, or one in its halo (both hold computed values).
    bool Own(int r, int c) const { return partition_->Owner(r, c) == transport::Rank(); }
    bool Seen(int r, int c) const { return Own(r, c) || partition_->InHalo(r, c); }
    // Some cell this process owns with land use position p (row, column), or (0, 0).
    std::pair<int, int> OwnCellOf(double p) const
    {
        for (int r = 1; r <= nrows_; ++r)
            for (int c = 1; c <= ncols_; ++c)
                if (Own(r, c) && LanduseOf(r, c) == p)
                    return {r, c};
        return {0, 0};
    }
    // The rows of a pool grid by identifier (the contract with the consumers).
    Grid Find(const std::string& identifier)
    {
        const int position = object_.FindGrid(identifier, false);
        EXPECT_GT(position, 0) << identifier;
        return position > 0 ? (*pool_)[position].grid : nullptr;
    }

    int Rows() const { return nrows_; }
    int Columns() const { return ncols_; }
    modelobject& Object() { return object_; }
    GridPool& Pool() { return *pool_; }
    LanduseParameterGrids& Grids() { return *grids_; }
    std::vector<LanduseEntry>& Table() { return table_; }
    const HandPartition& Hand() const { return *partition_; }

    // A grid over the rows this process holds (the value in valid cells, nodata elsewhere),
    // registered in the next entry.
    Grid Held(const std::function<double(int, int)>& value, const std::string& id)
    {
        const int first = partition_->HeldFirst();
        const int last = partition_->HeldLast();
        Grid g = object_.matrix(first, last, ncols_, nrows_);
        made_.push_back(g);
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= ncols_; ++c)
                g[r][c] = Valid(r, c) ? value(r, c) : kNodata;
        const int position = pool_->FirstFreeEntry();
        if (id == "landuse")
            landusePosition_ = position;
        object_.RegisterGrid(position, id + ".asc", g, nullptr, 1, id, 0, first, last);
        return g;
    }

  private:
    // A grid over all rows (zone and elevation as the configuration holds them on every process
    // here), registered in the next entry.
    Grid Whole(const std::function<double(int, int)>& value, const std::string& id)
    {
        Grid g = object_.matrix(1, nrows_, ncols_, nrows_);
        made_.push_back(g);
        for (int r = 1; r <= nrows_; ++r)
            for (int c = 1; c <= ncols_; ++c)
                g[r][c] = value(r, c);
        object_.RegisterGrid(pool_->FirstFreeEntry(), id + ".asc", g, nullptr, 1, id, 0, 1, nrows_);
        return g;
    }
    CapturedLog& log_;
    std::unique_ptr<GridPool> pool_;
    modelobject object_;
    std::vector<std::string> layout_;
    int nrows_ = 0;
    int ncols_ = 0;
    std::vector<Grid> made_;
    Grid zone_ = nullptr;
    Grid elevation_ = nullptr;
    Grid landuse_ = nullptr;
    Grid albedo_ = nullptr;
    Grid temperature_ = nullptr;
    int landusePosition_ = 0;
    std::unique_ptr<HandPartition> partition_;
    std::vector<LanduseEntry> table_;
    std::vector<MultilayerLanduseEntry> multilayer_;
    std::unique_ptr<LanduseLayerGrids> layers_;
    std::unique_ptr<LanduseParameterGrids> grids_;
};
} // namespace scene
