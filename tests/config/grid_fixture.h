#pragma once
// A configuration on a small hand-made domain for the tests of the derived grids: the zone grid
// (pool entry 1) and the elevation model (entry 2) as the stages leave them, the cell partition
// of this run from a row layout (tests/support/partition.h), and text output of the derived
// grids into a folder shared by all processes.

#include "config/defltuzr.h"
#include "core/process/transport.h"
#include "tests/config/config_support.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The configuration with its protected parts in reach of the tests.
class GridConfig : public defaultini
{
  public:
    using defaultini::CheckRiverLinkCodes;
    using defaultini::CloseControlFile;
    using defaultini::defaultini;
    using defaultini::DistributeModelGrids;
    using defaultini::OpenControlFile;
    using defaultini::ReadOrCreateStandardGrids;
    using defaultini::SetUpModelGrid;
    void SetTextOutput() { writeAsciiGrids_ = true; }
    void SetInputDirectory(const std::string& directory) { inputDirectory_ = directory; }
    void SetRelCellArea(Grid rows) { relCellArea_ = rows; }
    void SetProcess(int number, int count)
    {
        processNumber_ = number;
        processCount_ = count;
    }
};

// A text grid file read back: its header and its values by row 1..nrows and column 1..ncols.
struct TextGrid
{
    int ncols = 0, nrows = 0;
    double xll = 0, yll = 0, cellsize = 0, nodata = 0;
    std::vector<std::vector<double>> values; // [row][column], index 0 unused
    double At(int r, int c) const
    {
        return values[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    }
};

inline TextGrid ReadTextGrid(const std::string& path)
{
    std::istringstream in(ReadFile(path));
    TextGrid g;
    std::string key;
    in >> key >> g.ncols >> key >> g.nrows >> key >> g.xll >> key >> g.yll >> key >> g.cellsize >>
        key >> g.nodata;
    g.values.assign(static_cast<std::size_t>(g.nrows) + 1,
                    std::vector<double>(static_cast<std::size_t>(g.ncols) + 1, 0.0));
    for (int r = 1; r <= g.nrows; ++r)
        for (int c = 1; c <= g.ncols; ++c)
            in >> g.values[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
    return g;
}

// The layout of rows x columns for the processes of this run: the valid cells are all but those
// marked in holes (row, column pairs); the rows are dealt out in bands, the highest process at
// the top. Empty when a process would get no cell.
inline std::vector<std::string> BandLayout(int rows, int columns,
                                           const std::vector<std::pair<int, int>>& holes)
{
    const int processes = transport::Size();
    if (processes > rows)
        return {};
    std::vector<std::string> layout;
    for (int r = 1; r <= rows; ++r)
    {
        const int owner = processes - 1 - ((r - 1) * processes) / rows;
        std::string line(static_cast<std::size_t>(columns), static_cast<char>('0' + owner));
        for (const auto& h : holes)
            if (h.first == r)
                line[static_cast<std::size_t>(h.second - 1)] = '.';
        layout.push_back(line);
    }
    return layout;
}

class GridFixture
{
  public:
    // Geometry: corner (1000, 2000) m, cells of 100 m. zone(r, c) gives the zone code of a valid
    // cell; elevation(r, c) the elevation model everywhere (kNodata for a hole in it).
    GridFixture(const std::vector<std::string>& layout, std::function<double(int, int)> zone,
                std::function<double(int, int)> elevation, const std::string& controlText = "")
        : dir_(true)
    {
        const std::string control = dir_.File("control.txt");
        if (transport::Rank() == 0)
            WriteFile(control, controlText);
        transport::Barrier();
        int error = -1;
        config_ =
            std::make_unique<GridConfig>(error, &log_.Log(), control, nullptr, 200, 2, &pool_);
        config_->SetTextOutput();
        ModelDomain d;
        d.xllcorner = 1000;
        d.yllcorner = 2000;
        d.cellsize = 100;
        config_->SetDomain(d);
        // Entries 1 and 2 as stage 1 enters them, so that the partition grids come after them.
        pool_[1].fileName = dir_.File("zones.asc");
        pool_[1].identifier = "[zone_grid]";
        pool_[2].fileName = dir_.File("dem.asc");
        pool_[2].identifier = "[elevation_model]";
        hand_ = std::make_unique<HandPartition>(*config_, layout, kNodata);
        zones_ = Fill([&](int r, int c) { return hand_->Owner(r, c) >= 0 ? zone(r, c) : kNodata; });
        config_->RegisterGrid(1, *pool_[1].fileName, zones_, nullptr, 1, "[zone_grid]", 0, First(),
                              Last());
        dem_ = Fill(elevation);
        config_->RegisterGrid(2, *pool_[2].fileName, dem_, nullptr, 1, "[elevation_model]", 0,
                              First(), Last());
    }
    ~GridFixture()
    {
        for (Grid g : grids_)
            config_->FreeMatrix(g, 0, 0, 0);
        hand_.reset();
        config_.reset();
        transport::Barrier();
    }

    // A grid over the rows this process holds, with value(r, c) in every cell.
    Grid Fill(const std::function<double(int, int)>& value)
    {
        Grid g = config_->matrix(First(), Last(), hand_->Columns(), hand_->Rows());
        for (int r = First(); r <= Last(); ++r)
            for (int c = 1; c <= hand_->Columns(); ++c)
                g[r][c] = value(r, c);
        grids_.push_back(g);
        return g;
    }
    // Registers a grid as the control file would supply it, at the first free entry.
    int Supply(const std::string& identifier, const std::function<double(int, int)>& value)
    {
        const int entry = pool_.FirstFreeEntry();
        config_->RegisterGrid(entry, dir_.File(identifier + ".asc"), Fill(value), nullptr, 1,
                              identifier, 0, First(), Last());
        return entry;
    }
    // The zone ranking, as stage 7 makes it.
    void Rank() { config_->RankZones(&pool_, nullptr, hand_->Columns(), hand_->Rows(), kNodata); }

    // The grid of identifier as written, on the first process (empty elsewhere).
    TextGrid Written(const std::string& file) const
    {
        return transport::Rank() == 0 ? ReadTextGrid(dir_.File(file)) : TextGrid();
    }
    Grid Rows(const std::string& identifier)
    {
        const int p = config_->FindGrid(identifier, false);
        return p > 0 ? pool_[p].grid : nullptr;
    }
    bool Own(int r, int c) const { return hand_->Owner(r, c) == transport::Rank(); }

    int First() const { return hand_->HeldFirst(); }
    int Last() const { return hand_->HeldLast(); }
    GridConfig& Config() { return *config_; }
    GridPool& Pool() { return pool_; }
    CapturedLog& Captured() { return log_; }
    const TempDir& Dir() const { return dir_; }

  private:
    CapturedLog log_;
    TempDir dir_;
    GridPool pool_;
    std::unique_ptr<GridConfig> config_;
    std::unique_ptr<HandPartition> hand_;
    Grid zones_ = nullptr;
    Grid dem_ = nullptr;
    std::vector<Grid> grids_;
};
