/*
 * Sets up a small but complete environment for the snow model and hands it over as a settings
 * struct plus control-file text. Construction picks a layout by process count, steers the
 * partition builder towards it with per-process time values, then fills and registers grids over
 * the rows the partition gives this process. Tests ask Fits first: without a layout, construction
 * stops early and there is no partition to answer row queries. Settings passes raw pointers into
 * the basin, so the basin must outlive whatever uses them.
 */
#pragma once
// The snow tests' basin: 4 x 4 cells of 100 m, the corners (1,1) and (4,4) outside, zone 1 in
// columns 1 and 2 and zone 2 in columns 3 and 4, an elevation model falling from the top row
// (2300 m) to the bottom row (2000 m), the configuration's cell partition for 1 to 4 processes
// (layouts of tests/support/tiny_domain.h: whole rows, the highest process at the top), a pool
// with the zone grid at entry 1 and the elevation model at entry 2 as the configuration has them,
// a land-use table of one entry (albedo 0.2 all year) and the snow section of a control file.
//
// Grids are held as the configuration holds them: rows 1..4 on the first process, the band
// widened by one row on each side elsewhere.

#include "config/defltuzr.h"
#include "config/partition_build.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "snow/snowmod.h"
#include "tables/landuse.h"
#include "tests/support/control_file.h"
#include "tests/support/test_support.h"
#include "tests/tables/landuse_fixture.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SnowBasin
{
  public:
    static constexpr int kRows = 4;
    static constexpr int kCols = 4;

    // The order is binding: the pool is attached before any grid is registered, and the partition
    // is built before the extents and Add, which take their row range from it through First and
    // Last.
    explicit SnowBasin(DiagnosticsLog* log)
        : pool_(std::make_unique<GridPool>()), registry_(CreateStatisticRegistry())
    {
        layout_ = Layout(transport::Size());
        // No layout for this process count: partition_ stays null and layout_ empty, so Owner,
        // First, Add and Settings must not be called.
        if (layout_.empty())
            return;
        owner_.SetPool(pool_.get());
        landuse_ = ReadLanduseText(*log, kLanduse);
        const int me = transport::Rank();
        GridGeometry g;
        g.ncols = kCols;
        g.nrows = kRows;
        g.xllcorner = 1000;
        g.yllcorner = 2000;
        g.cellsize = 100;
        g.nodata = kNodata;
        PartitionInput input;
        input.geometry = g;
        input.speedFile = speed_.File("MpiSpeedFactor.dat");
        // Each process writes its own value, in the six decimals of std::to_string, e.g. 0.142857
        // for 1/7.
        WriteFile(input.speedFile, std::to_string(TimeValue(me)) + "\n");
        Grid whole = nullptr;
        if (me == 0)
        {
            whole = owner_.matrix(1, kRows, kCols, kRows);
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                    whole[r][c] = Owner(r, c) >= 0 ? 1.0 : kNodata;
            // One grid serves as both zone and elevation, and only on process 0: 1.0 in the 14
            // valid cells, nodata in the two corners. The real zone numbers and heights follow
            // with Add.
            input.zone = input.elevation = whole;
        }
        partition_ = std::make_unique<CellPartition>(owner_);
        partition_->Build(input, nullptr);
        owner_.FreeMatrix(whole, 0, 0, 0);
        // Indexed by the 1-based row, hence one element more than rows. {0, -1} is an empty range,
        // kept by rows not held here; a held row 1 becomes {2, 4} and row 4 {1, 3}.
        extents_.assign(kRows + 1, RowExtent{0, -1});
        for (int r = First(); r <= Last(); ++r)
            for (int c = 1; c <= kCols; ++c)
                if (Valid(r, c))
                {
                    RowExtent& e = extents_[static_cast<std::size_t>(r)];
                    // Columns count from 1, so 0 can mark a row whose first valid cell is still to
                    // be found.
                    if (e.first == 0)
                        e.first = c;
                    e.last = c;
                }
        // The fixed entries 1 and 2 are taken before any grid asks for a free one. The integer
        // division gives zone 1 for columns 1 and 2 and zone 2 for columns 3 and 4.
        Add(
            "zone_grid", [](int, int c) { return 1.0 + (c - 1) / 2; }, 1);
        // Adding c keeps heights within a row distinct, so no two cells tie: row 1 runs from 2302
        // to 2304, row 4 from 2001 to 2003.
        Add(
            "[elevation_model]", [](int r, int c) { return 2400.0 - 100 * r + c; }, 2);
        Add("zonegrid_soilmodel", [](int, int c) { return 1.0 + (c - 1) / 2; });
        // These two grids come from the partition and take the overload that does not record them
        // in owned_, so the destructor leaves them alone.
        Add("MPIRegions", partition_->Regions());
        Add("MPIHelper", partition_->Helper());
        // Same value as the Albedo list in kLanduse; change both together.
        Add("albedo", 0.2);
        Add("landuse1", 1.0);
        Add("slope_angle", 0.0);
        records_[0] = ZoneRecord{0, 0, 1, 0.14, 0};
        records_[1] = ZoneRecord{0, 0, 1, 0.5, 0};
        records_[2] = ZoneRecord{0, 0, 2, 0.5, 0};
    }
    ~SnowBasin()
    {
        // Frees only the grids allocated by Add. The body runs before any member is destroyed, so
        // owner_ is still there to do it.
        for (Grid g : owned_)
            owner_.FreeMatrix(g, 0, 0, 0);
    }
    // A copy would free the grids in owned_ a second time.
    SnowBasin(const SnowBasin&) = delete;
    SnowBasin& operator=(const SnowBasin&) = delete;

    bool Fits() const { return !layout_.empty(); }
    // Takes 1-based coordinates within the 4 x 4 area, without a range check, and returns the
    // owning process or -1 outside the basin.
    int Owner(int r, int c) const
    {
        const char ch = layout_[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
        return ch == '.' ? -1 : ch - '0';
    }
    bool Valid(int r, int c) const { return Owner(r, c) >= 0; }
    // Narrower than Valid: a valid cell in a neighbour's border row is held here but not owned.
    bool Own(int r, int c) const { return Owner(r, c) == transport::Rank(); }
    // Rows the grids cover on this process.
    int First() const { return partition_->HeldFirst(); }
    int Last() const { return partition_->HeldLast(); }
    // The rows this process computes, without the border rows. With three processes, process 1 has
    // the band 2..2 but holds rows 1..3.
    int BandFirst() const { return partition_->FirstRow(); }
    int BandLast() const { return partition_->LastRow(); }
    GridPool& Pool() { return *pool_; }
    // Another land-use table (before the model is made).
    void UseLanduseText(DiagnosticsLog* log, const char* text)
    {
        // Replaces the table's storage, so the landuseTable pointer in settings made earlier must
        // no longer be used.
        landuse_ = ReadLanduseText(*log, text);
    }
    const LanduseEntry& Landuse(int entry) const
    {
        // The entry counts from 0, unlike rows and columns; the built-in table has only entry 0.
        return landuse_[static_cast<std::size_t>(entry)];
    }
    const StatisticRegistry& Registry() const { return registry_; }

    // Registers a grid of the held rows under identifier at the first free entry (or at entry);
    // value(row, column) at valid cells, nodata elsewhere. The basin owns it.
    Grid Add(const std::string& identifier, const std::function<double(int, int)>& value,
             int entry = 0)
    {
        Grid g = owner_.matrix(First(), Last(), kCols, kRows);
        owned_.push_back(g);
        // Border rows are filled too, from the same function, so they agree with the neighbour's
        // own rows from the start.
        for (int r = First(); r <= Last(); ++r)
            for (int c = 1; c <= kCols; ++c)
                g[r][c] = Valid(r, c) ? value(r, c) : kNodata;
        return Add(identifier, g, entry);
    }
    Grid Add(const std::string& identifier, double value, int entry = 0)
    {
        return Add(
            identifier, [value](int, int) { return value; }, entry);
    }
    // Registers a grid the caller keeps owning. It must cover rows First() to Last(), the bounds
    // registered with it.
    Grid Add(const std::string& identifier, Grid g, int entry = 0)
    {
        const int at = entry > 0 ? entry : pool_->FirstFreeEntry();
        owner_.RegisterGrid(at, identifier + ".asc", g, nullptr, 1, identifier, 0, First(), Last());
        return g;
    }

    SubmodelSettings Settings(const std::string& controlFile, int spinUp = 0,
                              const std::vector<HruRecord>* hruList = nullptr)
    {
        // Cell size, corner and nodata repeat the geometry given to the partition in the
        // constructor; keep the two in step.
        SubmodelSettings s;
        s.registry = &registry_;
        s.sectionName = "snow_model";
        s.latitude = 47;
        s.longitude = 8;
        s.referenceMeridian = 15;
        s.cellsize = 100;
        s.xllcorner = 1000;
        s.yllcorner = 2000;
        s.nodata = kNodata;
        s.controlFileName = controlFile;
        s.reportInterval = 0;
        s.outputCodes = {1, 2};
        s.pool = pool_.get();
        s.zoneRank = rank_;
        s.zoneRecords = records_;
        s.rowExtents = extents_.data();
        s.zoneCount = 2;
        s.maxZoneCode = 2;
        s.ncols = kCols;
        s.nrows = kRows;
        // The band, not the held rows: the grids reach one row further wherever a neighbour
        // exists.
        s.firstRow = BandFirst();
        s.lastRow = BandLast();
        s.end = ModelDate{0, 24, 31, 12, 2001};
        s.landuseTable = landuse_.data();
        s.cellCounts = partition_->CellCounts().data();
        s.sendStrips = &partition_->SendStrips();
        s.receiveStrips = &partition_->ReceiveStrips();
        s.spinUp = spinUp;
        s.hruList = hruList;
        return s;
    }

    // The lines of "[snow_model]" for a method, with the given switch and time step; the
    // parameters of the worked examples (transzone 1, T0R 0, T0 0, CWH 0, DDF 3).
    static ControlFileBuilder Section(int method, int step = 60, const std::string& ddf = "3",
                                      bool additional = true)
    {
        // Entries are told apart by position, so the order of lines matters. The switch is fixed
        // at 1; ddf goes in as text, unchanged.
        ControlFileBuilder b;
        b.Section("[snow_model]")
            .Line("1      switch")
            .Line(std::to_string(step) + "     time step")
            .Line(std::to_string(method) + "      method")
            .Line("1      transzone")
            .Line("0      T0R")
            .Line("0      T0")
            .Line("0      CWH")
            .Line("0.5    CRFR")
            .Line(ddf)
            .Line("2")
            .Line("0.5")
            .Line("0.01   z0")
            .Line("0.5    RMFMIN")
            .Line("1.5    RMFMAX")
            .Line("0.4    ALBsnow_min")
            .Line("0.9    ALBsnow_max")
            .Line("rain.grd")
            .Line("0")
            .Line("rain.stat 0")
            .Line("snow.grd")
            .Line("0")
            .Line("snow.stat 0")
            .Line("days.grd")
            .Line("0")
            .Line("days.stat 0")
            .Line("age.grd")
            .Line("0")
            .Line("age.stat 0")
            .Line("albedo.stat 0")
            .Line("outflow.grd")
            .Line("0")
            .Line("outflow.stat 0")
            .Line("melt.grd")
            .Line("0")
            .Line("melt.stat 0")
            .Line("solid.grd")
            .Line("0")
            .Line("liquid.grd")
            .Line("0")
            .Line("storage.stat 0")
            .Line("total.grd")
            .Line("0")
            .Line("0      readgrid forr storage grids");
        // Methods 5 and up get a further block. To choose its values, pass additional = false and
        // call Additional on the result; leaving it true would put the block in twice.
        if (method > 4 && additional)
            Additional(b, "55", "1", "30", "0.01", "1", "1", "1.0");
        return b;
    }
    // Appends to the builder in place, so it has to come directly after the lines of Section. The
    // arguments are text and are written as given.
    static void Additional(ControlFileBuilder& b, const std::string& maxSlope,
                           const std::string& factor, const std::string& minSlope,
                           const std::string& fraction, const std::string& lwin,
                           const std::string& lwout, const std::string& scaling)
    {
        b.Line("snowtemp.grd")
            .Line("0")
            .Line("snowtemp.stat 0")
            .Line("surftemp.grd")
            .Line("0")
            .Line("surftemp.stat 0")
            .Line("input.grd")
            .Line("0")
            .Line("input.stat 0")
            .Line("mobile.grd")
            .Line("0")
            .Line("mobile.stat 0")
            .Line("deposition.grd")
            .Line("0")
            .Line("deposition.stat 0")
            .Line(maxSlope + "   maxDepositionSlope")
            .Line(factor + "   maxDepositionFactor")
            .Line(minSlope + "   minSlideSlope")
            .Line(fraction + "   slideMassFrac")
            .Line(lwin + "   LWINcorr")
            .Line(lwout + "   LWOUTcorr")
            .Line(scaling + "   EnBalScaling");
    }

  private:
    // One string per row, top row first; a digit is the owning process, a dot a cell outside. With
    // two processes each gets 7 cells. An empty result is what makes Fits false.
    static std::vector<std::string> Layout(int processes)
    {
        switch (processes)
        {
        case 1:
            return {".000", "0000", "0000", "000."};
        case 2:
            return {".111", "1111", "0000", "000."};
        case 3:
            return {".222", "1111", "0000", "000."};
        case 4:
            return {".333", "2222", "1111", "000."};
        default:
            return {};
        }
    }
    // Time values that make the partition build the layout (weights 7:4:3 and 3:4:4:3).
    static double TimeValue(int process)
    {
        // The inverse of the wanted cell count: with three processes, 1/7, 1/4 and 1/3 ask for 7
        // cells (rows 3 and 4), 4 (row 2) and 3 (row 1). One or two processes get equal values.
        // Must change together with Layout, since Owner reads the layout but First and Last the
        // partition.
        switch (transport::Size())
        {
        case 3:
            return 1.0 / std::vector<double>{7, 4, 3}[static_cast<std::size_t>(process)];
        case 4:
            return 1.0 / std::vector<double>{3, 4, 4, 3}[static_cast<std::size_t>(process)];
        default:
            return 1.0;
        }
    }

    // Each list has one value per day in JulDays. The four Albedo values are equal, so the date
    // does not affect the albedo.
    static constexpr const char* kLanduse = R"([landuse_table]
1
10 meadow method = VariableDayCount {
    RootDist = 1; TReduWet = 0.95; HReduDry = 3.45;
    StartVegetationPeriodForBalance = 1; StopVegetationPeriodForBalance = 2;
    JDVegetationWriteForBalance = 300;
    JulDays = 110 170 250 300;
    Albedo = 0.2 0.2 0.2 0.2; rsc = 80 55 60 80; LAI = 1 4 3.5 1.5; Z0 = 0.02 0.1 0.08 0.03;
    VCF = 0.6 0.95 0.9 0.7; RootDepth = 0.2 0.4 0.4 0.3; AltDep = 0 0 0 0; }
)";

    // Declared before owner_, which holds a raw pointer to it, and so destroyed after it;
    // partition_, built on owner_, goes before both.
    std::unique_ptr<GridPool> pool_;
    modelobject owner_;
    TempDir speed_;
    std::vector<std::string> layout_;
    std::unique_ptr<CellPartition> partition_;
    std::vector<RowExtent> extents_;
    std::vector<Grid> owned_;
    std::vector<LanduseEntry> landuse_;
    StatisticRegistry registry_;
    // Slots 0 to 2, so that the highest zone code, 2, is still a valid index; each code maps to
    // itself.
    int rank_[3] = {0, 1, 2};
    ZoneRecord records_[3] = {};
};
