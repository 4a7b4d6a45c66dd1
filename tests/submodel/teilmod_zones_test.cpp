// Zone ranking of "zonegrid_soilmodel". Runs at 1 to 4 processes: the first process ranks and
// every process must end with the same tables.

#include "core/errors.h"
#include "core/process/transport.h"
#include "submodel/teilmod.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <omp.h>
#include <string>
#include <vector>

namespace
{
// A switched-off sub-model (no zone tables handed in) over a one-row domain whose pool holds
// "zonegrid_soilmodel" (all rows on every process) and optionally "RelCellArea".
class RankingModel
{
  public:
    // zones: the cells row by row, nrows rows.
    RankingModel(DiagnosticsLog& log, const std::vector<double>& zones,
                 const std::vector<double>& areas = {}, int nrows = 1)
        : model_(&log, Settings(), 1, true), nrows_(nrows)
    {
        const int ncols = static_cast<int>(zones.size()) / nrows;
        model_.SetName("unsatzon_model");
        ModelDomain d;
        d.ncols = ncols;
        d.nrows = nrows;
        d.firstRow = 1;
        d.lastRow = nrows;
        d.cellsize = 1000;
        d.nodata = -9999;
        model_.SetDomain(d);
        extents_.assign(static_cast<std::size_t>(nrows) + 1, RowExtent{1, ncols});
        extents_[0] = RowExtent{0, -1};
        model_.SetRowExtents(extents_.data());
        model_.SetPool(&pool_);
        zone_ = model_.matrix(1, nrows, ncols, nrows);
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c)
                zone_[r][c] = zones[static_cast<std::size_t>((r - 1) * ncols + c - 1)];
        Enter(1, "zonegrid_soilmodel", zone_, "soilzones.asc");
        if (!areas.empty())
        {
            area_ = model_.matrix(1, 1, ncols, 1);
            for (int c = 1; c <= ncols; ++c)
                area_[1][c] = areas[static_cast<std::size_t>(c - 1)];
            Enter(2, "RelCellArea", area_, "relarea.asc");
            model_.UseRelCellArea(area_);
        }
    }
    ~RankingModel()
    {
        model_.FreeMatrix(zone_, 1, 1, 0);
        model_.FreeMatrix(area_, 1, 1, 0);
    }

    struct Result
    {
        std::vector<ZoneRecord> records;
        std::vector<int> index;
        int zoneCount = -1;
        int maxCode = -1;
        Grid grid = nullptr;
    };
    Result Rank()
    {
        Result r;
        model_.RankSoilModelZones(r.grid, r.records, r.index, r.zoneCount, r.maxCode);
        return r;
    }
    Grid Zone() const { return zone_; }

  private:
    class Model : public teilmodellklasse
    {
      public:
        using teilmodellklasse::teilmodellklasse;
        void UseRelCellArea(Grid g) { relCellArea_ = g; }
    };
    static SubmodelSettings Settings()
    {
        SubmodelSettings s;
        s.sectionName = "unsatzon_model";
        return s; // no zone tables: the constructor reads nothing
    }
    void Enter(int entry, const char* id, Grid g, const char* file)
    {
        pool_[entry].grid = g;
        pool_[entry].identifier = id;
        pool_[entry].fileName = file;
        pool_[entry].firstRow = 1;
        pool_[entry].lastRow = nrows_;
    }

    Model model_;
    int nrows_ = 1;
    GridPool pool_;
    std::vector<RowExtent> extents_;
    Grid zone_ = nullptr;
    Grid area_ = nullptr;
};

void ExpectRecord(const ZoneRecord& z, double weight, double cells, double code, double share)
{
    EXPECT_DOUBLE_EQ(z.weightSum, weight);
    EXPECT_DOUBLE_EQ(z.valueSum, cells);
    EXPECT_DOUBLE_EQ(z.code, code);
    EXPECT_DOUBLE_EQ(z.areaShare, share);
    EXPECT_DOUBLE_EQ(z.secondWeightSum, weight);
}
} // namespace

TEST(SoilModelZones, RanksCodesAscendingWithShares)
{
    CapturedLog log;
    RankingModel m(log.Log(), {5, 2, -9999, 9, 2});
    const auto r = m.Rank();
    EXPECT_EQ(r.grid, m.Zone());
    ASSERT_EQ(r.zoneCount, 3);
    EXPECT_EQ(r.maxCode, 9);
    EXPECT_EQ(r.index, (std::vector<int>{0, 0, 1, 0, 0, 2, 0, 0, 0, 3}));
    ASSERT_EQ(r.records.size(), 4u);
    // Record 0: code 1 and the total area, 4 cells of 1 km2.
    EXPECT_DOUBLE_EQ(r.records[0].code, 1);
    EXPECT_DOUBLE_EQ(r.records[0].areaShare, 4.0);
    ExpectRecord(r.records[1], 2, 2, 2, 0.5);
    ExpectRecord(r.records[2], 1, 1, 5, 0.25);
    ExpectRecord(r.records[3], 1, 1, 9, 0.25);
    if (transport::Rank() == 0)
    {
        EXPECT_NE(log.Console().find("ranking zones from soilzones.asc for unsatzon_model"),
                  std::string::npos);
    }
}

TEST(SoilModelZones, RelativeAreasAndRounding)
{
    CapturedLog log;
    // 2.6 rounds to code 3 when ranked and when accumulated; 32767 is the highest code allowed.
    RankingModel m(log.Log(), {2.6, 3, 32767, 0}, {0.5, 1, 1, 0.5});
    const auto r = m.Rank();
    ASSERT_EQ(r.zoneCount, 3);
    EXPECT_EQ(r.maxCode, 32767);
    EXPECT_EQ(r.index.size(), 32768u);
    EXPECT_EQ(r.index[0], 1);
    EXPECT_EQ(r.index[3], 2);
    EXPECT_EQ(r.index[32767], 3);
    ExpectRecord(r.records[1], 0.5, 1, 0, 0.5 / 3);
    ExpectRecord(r.records[2], 1.5, 2, 3, 0.5);
    ExpectRecord(r.records[3], 1, 1, 32767, 1.0 / 3);
    EXPECT_DOUBLE_EQ(r.records[0].areaShare, 3.0);
}

TEST(SoilModelZones, Failures)
{
    std::vector<double> manyCodes(10001);
    for (std::size_t i = 0; i < manyCodes.size(); ++i)
        manyCodes[i] = static_cast<double>(i);
    struct Case
    {
        const char* name;
        std::vector<double> zones;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"code above 32767",
         {1, 32768},
         errc::ZoneCodeRange,
         "wrong zone index in soilzones.asc!\n Zones have to range from 0 to 32767!"},
        {"negative code", {-1, 4}, errc::ZoneCodeRange, "wrong zone index in soilzones.asc!"},
        {"only nodata",
         {-9999, -9999},
         errc::NoValidZoneCell,
         "all cells in soilzones.asc are NODATA!"},
        {"more than 10000 zones", manyCodes, errc::TooManyZones,
         "too much subbasins (10001) in unsatzon_model (max. 10000). Ende!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        RankingModel m(log.Log(), c.zones);
        // Every process fails alike: the first tells the others before they wait for tables.
        EXPECT_CODE(c.code, m.Rank());
        if (transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find(c.message), std::string::npos) << log.Console();
        }
    }
}

// Codes out of range in every row: one FATAL entry, for the first bad cell in row order, at any
// number of threads.
TEST(SoilModelZones, OneFatalEntryForCodesOutOfRange)
{
    std::vector<double> zones;
    for (int r = 1; r <= 64; ++r)
        zones.insert(zones.end(), {1, -static_cast<double>(r)});
    const int saved = omp_get_max_threads();
    for (const int threads : {1, 4})
    {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        omp_set_num_threads(threads);
        CapturedLog log;
        RankingModel m(log.Log(), zones, {}, 64);
        EXPECT_CODE(errc::ZoneCodeRange, m.Rank());
        if (transport::Rank() == 0)
        {
            const std::string console = log.Console();
            std::size_t count = 0;
            for (std::size_t p = console.find("wrong zone index"); p != std::string::npos;
                 p = console.find("wrong zone index", p + 1))
                ++count;
            EXPECT_EQ(count, 1u) << console;
        }
    }
    omp_set_num_threads(saved);
}

// Several processes: the first process holds only its own cells of a "RelCellArea" made per band
// (here the other processes' cells hold 100 on each process, as rows it never read would), and
// the shares must still be those of the whole grid, bit for bit as with one process. Four rows of
// six cells, the cells dealt out in scan order so that band edges split rows.
TEST(SoilModelZones, SharesFromEveryProcessCells)
{
    const int processes = transport::Size();
    const int rows = 4, cols = 6;
    std::vector<std::string> layout(rows, std::string(cols, '0'));
    for (int k = 0; k < rows * cols; ++k)
        layout[static_cast<std::size_t>(k / cols)][static_cast<std::size_t>(k % cols)] =
            static_cast<char>('0' + processes - 1 - k * processes / (rows * cols));
    auto code = [](int r, int c) { return c <= 2 + r % 2 ? 7.0 : 3.0; };
    auto weight = [](int r, int c) { return 0.5 + 0.1 * r + 0.01 * c; };

    CapturedLog log;
    SubmodelSettings settings;
    settings.sectionName = "unsatzon_model";
    class Model : public teilmodellklasse
    {
      public:
        using teilmodellklasse::teilmodellklasse;
        void UseRelCellArea(Grid g) { relCellArea_ = g; }
    } model(&log.Log(), settings, 1, true);
    model.SetName("unsatzon_model");
    ModelDomain d;
    d.ncols = cols;
    d.nrows = rows;
    d.cellsize = 1000;
    d.nodata = -9999;
    model.SetDomain(d);
    GridPool pool;
    model.SetPool(&pool);
    Grid zones = model.matrix(1, rows, cols, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            zones[r][c] = code(r, c);
    model.RegisterGrid(1, "soilzones.asc", zones, nullptr, 1, "zonegrid_soilmodel", 0, 1, rows);
    HandPartition partition(model, layout, -9999);
    Grid area = model.matrix(1, rows, cols, rows);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            area[r][c] = partition.Owner(r, c) == transport::Rank() ? weight(r, c) : 100;
    const int areaEntry = pool.FirstFreeEntry();
    model.RegisterGrid(areaEntry, "relarea.intern", area, nullptr, 1, "RelCellArea", 0,
                       partition.HeldFirst(), partition.HeldLast());
    model.UseRelCellArea(area);

    Grid g = nullptr;
    std::vector<ZoneRecord> records;
    std::vector<int> index;
    int zoneCount = 0, maxCode = 0;
    model.RankSoilModelZones(g, records, index, zoneCount, maxCode);

    // The sums over the whole grid.
    double w3 = 0, w7 = 0, n3 = 0, n7 = 0;
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            (code(r, c) == 3 ? w3 : w7) += weight(r, c), (code(r, c) == 3 ? n3 : n7) += 1;
    ASSERT_EQ(zoneCount, 2);
    EXPECT_EQ(maxCode, 7);
    EXPECT_DOUBLE_EQ(records[1].weightSum, w3);
    EXPECT_DOUBLE_EQ(records[2].weightSum, w7);
    EXPECT_DOUBLE_EQ(records[1].valueSum, n3);
    EXPECT_DOUBLE_EQ(records[1].areaShare, w3 / (w3 + w7));
    EXPECT_DOUBLE_EQ(records[2].areaShare, w7 / (w3 + w7));
    EXPECT_DOUBLE_EQ(records[0].areaShare, 1000 * (w3 + w7) * 1000 / 1e6);

    model.ReleaseGrid(areaEntry);
    model.FreeMatrix(area, 0, 0, 0);
    model.ReleaseGrid(1);
    model.FreeMatrix(zones, 0, 0, 0);
}

TEST(SoilModelZones, MissingGrid)
{
    CapturedLog log;
    RankingModel m(log.Log(), {1});
    // Not registered under that identifier: code 33.
    GridPool empty;
    class Probe : public teilmodellklasse
    {
      public:
        using teilmodellklasse::teilmodellklasse;
    };
    SubmodelSettings s;
    s.sectionName = "snow_model";
    Probe p(&log.Log(), s, 1, true);
    p.SetPool(&empty);
    Grid g = nullptr;
    std::vector<ZoneRecord> records;
    std::vector<int> index;
    int n = 0, maxCode = 0;
    EXPECT_CODE(errc::RequiredGridMissing, p.RankSoilModelZones(g, records, index, n, maxCode));
}

// The reduction of the soil model's flow-travel-time zone records over all processes: fields 0
// and 4 summed, field 1 cleared, fields 2 and 3 kept.
TEST(SoilModelZones, SumZoneRecordWeights)
{
    const double in[10] = {1, 5, 7, 0.5, 2, 3, 6, 8, 0.5, 4};
    double inout[10] = {10, 50, 7, 0.5, 20, 30, 60, 8, 0.5, 40};
    SumZoneRecordWeights(in, inout, 2);
    const double expected[10] = {11, 0, 7, 0.5, 22, 33, 0, 8, 0.5, 44};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(inout[i], expected[i]) << i;

    // As the user operation of a reduction onto process 0.
    const int p = transport::Size();
    const int me = transport::Rank();
    double records[5] = {1.0 + me, 9, 3, 0.25, 2.0 * (me + 1)};
    transport::ReduceRecordsWith(records, 1, 5, SumZoneRecordWeights, 0);
    if (me == 0)
    {
        EXPECT_EQ(records[0], p + p * (p - 1) / 2.0);
        EXPECT_EQ(records[1], p > 1 ? 0 : 9);
        EXPECT_EQ(records[2], 3);
        EXPECT_EQ(records[4], p * (p + 1.0));
    }
}
