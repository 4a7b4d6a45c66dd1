#pragma once
// The reference basin of tests/config/data/basin: a control file with every global section, a
// zone grid of two zones (6 x 10 cells of 100 m, two corner cells missing), the elevation model,
// the standard grids "landuse", "soil_types", "irrigation_codes", "regression_regions" (two
// regions meeting between columns 5 and 6, transition distance 400 m) and "albedo", and the
// land-use, soil and irrigation tables. The files are copied into a folder shared by all
// processes, the control file gets "$set $dir = <folder>/" in front, and every process runs in a
// folder of its own holding "MpiSpeedFactor.dat" (equal speeds), so the partition is the same at
// every run. edit(text) may change the control text before it is written.

#include "config/defltuzr.h"
#include "core/model/gridpool.h"
#include "core/process/transport.h"
#include "tests/config/config_support.h"
#include "tests/config/partition_support.h"
#include "tests/support/test_support.h"

#include <functional>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

class BasinFixture
{
  public:
    static constexpr int kRows = 6;
    static constexpr int kColumns = 10;
    // The grid files of the basin, all in tests/config/data/basin.
    static std::vector<std::string> GridFiles()
    {
        return {"zones.asc", "dem.asc", "landuse.asc", "irrigation.asc", "regions.asc", "soil.asc"};
    }
    static std::string Source(const std::string& name)
    {
        return std::string(TALVO_TEST_DATA) + "/config/data/basin/" + name;
    }

    explicit BasinFixture(const std::function<void(std::string&)>& edit = nullptr,
                          const std::function<void(const TempDir&)>& files = nullptr)
        : dir_(true)
    {
        control_ = dir_.File("control.txt");
        if (transport::Rank() == 0)
        {
            for (const std::string& name : GridFiles())
                WriteFile(dir_.File(name), ReadFile(Source(name)));
            std::string text = ReadFile(Source("control.txt"));
            if (edit)
                edit(text);
            WriteFile(control_, "$set $dir = " + dir_.Path() + "/\n" + text);
            mkdir(dir_.File("out").c_str(), 0755);
            if (files)
                files(dir_);
        }
        transport::Barrier();
        WriteFile(own_.File("MpiSpeedFactor.dat"), "1\n");
        int error = -1;
        config_ =
            std::make_unique<defaultini>(error, &log_.Log(), control_, nullptr, 200, 2, &pool_);
        EXPECT_EQ(error, 0);
    }
    ~BasinFixture()
    {
        if (config_)
            config_->DeleteModule();
        config_.reset();
        transport::Barrier();
    }
    BasinFixture(const BasinFixture&) = delete;
    BasinFixture& operator=(const BasinFixture&) = delete;

    // One stage, run in this process's own folder.
    int Step(bool& done)
    {
        InFolder here(own_.Path());
        return config_->InitStep(done);
    }
    // Every stage up to completion; returns the number of InitStep calls.
    int RunAll()
    {
        bool done = false;
        int calls = 0;
        while (!done && calls < 40)
        {
            Step(done);
            ++calls;
        }
        return calls;
    }

    defaultini& Config() { return *config_; }
    GridPool& Pool() { return pool_; }
    CapturedLog& Captured() { return log_; }
    const TempDir& Dir() const { return dir_; }
    // Rows of the pool grid with identifier (fails the test when missing).
    Grid Rows(const std::string& identifier)
    {
        const int position = config_->FindGrid(identifier, false);
        EXPECT_GT(position, 0) << identifier;
        return position > 0 ? pool_[position].grid : nullptr;
    }
    // Calls check(r, c) for every valid cell this process owns.
    void ForOwnCells(const std::function<void(int, int)>& check)
    {
        const ModelDomain& d = config_->Domain();
        const Grid zone = pool_[1].grid;
        const Grid owner = config_->OwnerGrid();
        for (int r = d.firstRow; r <= d.lastRow; ++r)
            for (int c = 1; c <= d.ncols; ++c)
                if (zone[r][c] > d.nodata && (!owner || owner[r][c] == transport::Rank()))
                    check(r, c);
    }

  private:
    CapturedLog log_;
    TempDir dir_;
    MeetAtEnd meet_;
    TempDir own_;
    GridPool pool_;
    std::string control_;
    std::unique_ptr<defaultini> config_;
};
