#pragma once
// Test helpers of the soil and irrigation tables: a stand-in for the configuration (a model
// object that reads a scratch control file) and a code grid over a hand-made partition.

#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A model object with the configuration's name whose control file is the given text.
class TableHost : public modelobject
{
  public:
    TableHost(DiagnosticsLog& log, const std::string& controlText)
        : modelobject(&log, "", false, false, false, "", "", nullptr, nullptr, nullptr, 0, nullptr)
    {
        SetName("defaults");
        const std::string path = dir_.File("control.txt");
        WriteFile(path, controlText);
        controlFile_ = std::fopen(path.c_str(), "r");
    }
    ~TableHost() override
    {
        if (controlFile_)
            std::fclose(controlFile_);
    }
    std::FILE* Stream() const { return controlFile_; }
    std::array<int, 13>& MonthDays() { return monthDays_; }

  private:
    TempDir dir_;
};

// A code grid "layout" over a hand-made partition of this run's processes: the zone grid in pool
// entry 1 (whole on every process), the partition grids, then the code grid over the rows this
// process holds, registered under identifier with file name fileName. The code grid is as the
// read leaves it: whole on the first process, the own cells and the halo elsewhere (-1 beyond).
class CodeGridFixture
{
  public:
    // owners: per row one character per column, '.' outside the zone grid, a digit the owner
    // when three processes run; with fewer processes owners above the last process fall to it.
    CodeGridFixture(modelobject& object, GridPool& pool, const std::vector<std::string>& owners,
                    const std::function<double(int, int)>& code, const std::string& fileName,
                    const std::string& identifier)
        : object_(object)
    {
        const int rows = static_cast<int>(owners.size());
        const int cols = static_cast<int>(owners[0].size());
        std::vector<std::string> layout = owners;
        const char top = static_cast<char>('0' + transport::Size() - 1);
        for (std::string& row : layout)
            for (char& ch : row)
                if (ch != '.' && ch > top)
                    ch = top;
        ModelDomain domain;
        domain.ncols = cols;
        domain.nrows = rows;
        domain.firstRow = 1;
        domain.lastRow = rows;
        domain.nodata = -9999;
        object.SetDomain(domain);
        object.SetPool(&pool);
        zone_ = object.matrix(1, rows, cols, rows);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= cols; ++c)
                zone_[r][c] =
                    owners[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] == '.'
                        ? -9999
                        : 1;
        object.RegisterGrid(1, "zones.asc", zone_, nullptr, 1, "zone_grid", 0, 1, rows);
        partition_ = std::make_unique<HandPartition>(object, layout, -9999);
        first_ = partition_->HeldFirst();
        last_ = partition_->HeldLast();
        grid_ = object.matrix(first_, last_, cols, rows);
        for (int r = first_; r <= last_; ++r)
            for (int c = 1; c <= cols; ++c)
                grid_[r][c] = Read(r, c) ? code(r, c) : -1;
        entry_ = pool.FirstFreeEntry();
        object.RegisterGrid(entry_, fileName, grid_, nullptr, 1, identifier, 0, first_, last_);
    }
    ~CodeGridFixture()
    {
        object_.ReleaseGrid(entry_);
        object_.FreeMatrix(grid_, 0, 0, 0);
        partition_.reset();
        object_.ReleaseGrid(1);
        object_.FreeMatrix(zone_, 0, 0, 0);
    }
    int Entry() const { return entry_; }
    Grid Values() const { return grid_; }
    const HandPartition& Partition() const { return *partition_; }

    // Whether the read gives this process cell (r, c).
    bool Read(int r, int c) const
    {
        const int me = transport::Rank();
        return me == 0 || partition_->Owner(r, c) == me || partition_->InHalo(r, c);
    }

    // Every cell this process holds and owns or sees in its halo (all cells on the first
    // process) equals expected(r, c); cells outside the zone grid are compared on the first
    // process only.
    void Expect(const std::function<double(int, int)>& expected) const
    {
        const bool first = transport::Rank() == 0;
        for (int r = first_; r <= last_; ++r)
            for (int c = 1; c <= partition_->Columns(); ++c)
            {
                const int owner = partition_->Owner(r, c);
                const bool seen =
                    first || owner == transport::Rank() || (owner >= 0 && partition_->InHalo(r, c));
                if (seen)
                {
                    EXPECT_EQ(grid_[r][c], expected(r, c))
                        << "process " << transport::Rank() << " cell " << r << "," << c;
                }
            }
    }

  private:
    modelobject& object_;
    Grid zone_ = nullptr;
    Grid grid_ = nullptr;
    std::unique_ptr<HandPartition> partition_;
    int first_ = 0;
    int last_ = 0;
    int entry_ = 0;
};
