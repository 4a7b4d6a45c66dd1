#pragma once
// Test helper: a cell partition drawn as a layout, for the tests of the exchange between
// processes. It gives, for this process and from a small layout, what the configuration's
// partition hands to every model object: the owner grid "MPIRegions" (owner of every valid cell,
// the nodata value elsewhere), the run lists "MPIHelper" (first-process form on process 0, own
// runs elsewhere), the RowExtent array, the cell counts, the band of rows and the receive and
// send ExchangeStrip lists. A layout the configuration's cell partition can build (owners that
// never increase in scan order: the highest process owns the first cells) is built by it, with
// time values that give every process its cell count, and the constructor is then collective;
// any other layout is worked out here by the same conventions, without messages.

#include "core/grid.h"

#include <cstdint>
#include <string>
#include <vector>

class modelobject;

class HandPartition
{
  public:
    // layout: one text per row (row 1 first), one character per column: '.' a cell outside the
    // zone grid, a digit the owner process of a valid cell (below transport::Size()). Sets the
    // object's domain (ncols, nrows, band rows, nodata), RowExtent array and partition members,
    // and registers "MPIRegions" and "MPIHelper" in the object's pool. Throws std::logic_error,
    // on every process alike and before any grid is registered, for a layout that does not fit
    // this run: a process without a cell, a digit of a process that does not run, or run lists
    // that do not fit their rows.
    HandPartition(modelobject& object, const std::vector<std::string>& layout,
                  double nodata = kNodata);
    ~HandPartition();
    HandPartition(const HandPartition&) = delete;
    HandPartition& operator=(const HandPartition&) = delete;

    int Rows() const { return nrows_; }
    int Columns() const { return ncols_; }
    // Rows this process holds grids for: 1..nrows on process 0, the band widened by one row on
    // each side elsewhere.
    int HeldFirst() const { return heldFirst_; }
    int HeldLast() const { return heldLast_; }
    // Owner process of cell (r, c), -1 outside the zone grid.
    int Owner(int r, int c) const { return owner_[Index(r, c)]; }
    // A valid cell of another process next to (eight neighbours) a cell of this process.
    bool InHalo(int r, int c) const { return halo_[Index(r, c)]; }
    int RegionsEntry() const { return regionsEntry_; }
    int HelperEntry() const { return helperEntry_; }
    Grid Helper() const { return helper_; }
    const std::vector<std::int64_t>& CellCounts() const { return cellCounts_; }
    const std::vector<ExchangeStrip>& ReceiveStrips() const { return receive_; }
    const std::vector<ExchangeStrip>& SendStrips() const { return send_; }

  private:
    std::size_t Index(int r, int c) const
    {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(ncols_ + 1) +
               static_cast<std::size_t>(c);
    }
    void ReadLayout(const std::vector<std::string>& layout);
    void BuildBandAndGrids(int first, int last);
    bool ScanOrdered() const;
    void TakeRealPartition();
    void BuildHandStrips();
    void Register();
    // The "MPIHelper" entries (from entry 0) of row r on process q: the first-process form on
    // process 0, its own runs elsewhere.
    std::vector<double> RunList(int q, int r) const;
    // Halo marks of process q over all rows.
    std::vector<bool> HaloOf(int q) const;
    // The receive list of process q (rows of its widened band, columns left to right).
    std::vector<ExchangeStrip> ReceiveListOf(int q) const;

    modelobject& object_;
    int nrows_ = 0;
    int ncols_ = 0;
    int processes_ = 1;
    int self_ = 0;
    double nodata_ = kNodata;
    std::vector<int> owner_;
    std::vector<bool> halo_;
    std::vector<int> bandFirst_, bandLast_; // per process, -1 without cells
    int heldFirst_ = 0;
    int heldLast_ = 0;
    std::vector<RowExtent> extents_;
    std::vector<std::int64_t> cellCounts_;
    std::vector<ExchangeStrip> receive_;
    std::vector<ExchangeStrip> send_;
    Grid regions_ = nullptr;
    Grid helper_ = nullptr;
    int regionsEntry_ = 0;
    int helperEntry_ = 0;
};
