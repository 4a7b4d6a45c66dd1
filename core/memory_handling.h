#pragma once
// memory_handling: the root of every model object. Allocates and frees the matrices that hold
// grids (Grid) and stacks (Stack), hands out zero-filled buffers and reports allocation failures.
// It sits beside core/grid.h, below the grid core's layers, because the exchange between
// processes and the grid readers allocate grids and stacks with it as the model object does.
//
// Grids made by matrix(): a row-pointer array over rows 0..nrows (0..last row when nrows <= 0,
// and never fewer than last row + 1 entries); the rows first..last point into ONE zero-filled
// contiguous block of (last - first + 1) x (ncols + 1) doubles (column 0 unused), every other
// pointer is null. The block and a tag live in a small header in front of the pointer array, so
// FreeMatrix frees exactly what matrix allocated whatever its row arguments say.
//
// Stacks made by AllocMatrix3D(): a row-pointer array of the same kind; the rows first..last share
// one zero-filled block of (last column + 1) x (levels + 1) doubles per row, laid out row after
// row, and one array of column pointers. The level values of one cell, and the cells of one row,
// lie next to each other, so a strip of a stack row is one contiguous run of doubles.
//
// Virtual operations in their fixed order (subclasses append theirs after them): AllocMatrix3D,
// FreeMatrix3D, matrix, FreeMatrix, AllocBuffer, ReportMemoryError, CeilLog2.
//
// Failures write one "FATAL: " entry into the log (when the object has one) and throw the code.

#include "core/grid.h"

#include <cstdint>
#include <string>

class DiagnosticsLog;

class memory_handling
{
  public:
    // Longest object name (the section name of a sub-model, "defaults" for the configuration).
    static constexpr std::size_t kMaxNameLength = 100;

    memory_handling() = default;
    explicit memory_handling(DiagnosticsLog* log) : log_(log) {}
    virtual ~memory_handling() = default;
    memory_handling(const memory_handling&) = delete;
    memory_handling& operator=(const memory_handling&) = delete;

    // Stack over rows firstRow..lastRow, columns firstColumn..lastColumn (and column 0), levels
    // 0..levels; the row array has nrows + 1 entries (lastRow + 1 when nrows <= 0). Code 1 on
    // failure. Free with FreeMatrix3D.
    virtual Stack AllocMatrix3D(std::int64_t firstRow, std::int64_t lastRow,
                                std::int64_t firstColumn, std::int64_t lastColumn,
                                std::int64_t levels, std::int64_t nrows);
    // Frees a stack made by AllocMatrix3D; null is ignored. The row arguments are not needed.
    virtual void FreeMatrix3D(Stack stack, std::int64_t firstRow, std::int64_t lastRow);
    // Zero-filled grid over rows firstRow..lastRow with columns 0..ncols; the row array has
    // nrows + 1 entries (lastRow + 1 when nrows <= 0). Code 1 on failure. Free with FreeMatrix.
    virtual Grid matrix(std::int64_t firstRow, std::int64_t lastRow, std::int64_t ncols,
                        std::int64_t nrows);
    // Frees a grid made by matrix(); null is ignored. The row range and ncols are those given to
    // matrix(); they are not needed, the grid carries its own block.
    virtual void FreeMatrix(Grid grid, std::int64_t firstRow, std::int64_t lastRow,
                            std::int64_t ncols);
    // Shrinks a grid made by matrix() with columns 0..ncols to rows first..last, which it must
    // hold: their values move into a block of their own, the old block is freed and the pointers
    // of the other rows it held become null; entries of the row array that did not point into
    // it stay as they are. The grid pointer stays the same, so whoever holds it keeps it. With
    // last < first no row is kept. Code 1 for rows the grid does not hold or when the new block
    // cannot be allocated (the grid is then unchanged). Null is ignored.
    void KeepRows(Grid grid, std::int64_t first, std::int64_t last, std::int64_t ncols);
    // The reverse of KeepRows: widens a grid made by matrix() with columns 0..ncols to rows
    // first..last, which must lie within its row array and hold every row it holds now: their
    // values move into a new block, the new rows hold 0. The grid pointer stays the same. Code 1
    // for rows beyond the row array or a held row left out, or when the new block cannot be
    // allocated (the grid is then unchanged). Null is ignored.
    void WidenRows(Grid grid, std::int64_t first, std::int64_t last, std::int64_t ncols);
    // Zero-filled block of size bytes, owned by the caller (release with std::free); failure
    // (or a negative size) is reported by ReportMemoryError(number).
    virtual void* AllocBuffer(int size, int number);
    // "FATAL: memory allocation error in <name> (<number>", code 81.
    [[noreturn]] virtual void ReportMemoryError(int number);
    // The smallest k with 2^k >= x; 0 when x <= 1 (and for NaN); 1024 for +infinity.
    virtual int CeilLog2(double x);

    // Rows first..last of the grids and stacks allocated from now on get the 2 MiB page advice,
    // the others 4 KiB pages; all rows until it is called. The rows a process computes on: the
    // first process holds whole grids of which it computes on its band only. Values are the same
    // either way.
    void SetLargePageRows(std::int64_t first, std::int64_t last);

    const std::string& Name() const { return name_; }
    // Sets the object's name; longer than kMaxNameLength characters fails with code 1402.
    void SetName(const std::string& name);
    DiagnosticsLog* Log() const { return log_; }

  protected:
    // One FATAL entry (when the object has a log), then throw code.
    [[noreturn]] void Fatal(int code, const std::string& message) const;
    // The rows of the 2 MiB page advice set for the grids and stacks allocated within a scope
    // (SetLargePageRows); the rows set before come back at its end, also when an allocation
    // within it fails.
    class LargePageRowsWithin
    {
      public:
        LargePageRowsWithin(memory_handling& owner, std::int64_t first, std::int64_t last)
            : owner_(owner), first_(owner.largePageFirst_), last_(owner.largePageLast_)
        {
            owner.SetLargePageRows(first, last);
        }
        ~LargePageRowsWithin() { owner_.SetLargePageRows(first_, last_); }
        LargePageRowsWithin(const LargePageRowsWithin&) = delete;
        LargePageRowsWithin& operator=(const LargePageRowsWithin&) = delete;

      private:
        memory_handling& owner_;
        std::int64_t first_, last_;
    };

    DiagnosticsLog* log_ = nullptr; // borrowed
    std::string name_;              // owned; at most kMaxNameLength characters
    // Rows that get the 2 MiB page advice (SetLargePageRows).
    std::int64_t largePageFirst_ = 0;
    std::int64_t largePageLast_ = INT64_MAX;
};

// A grid made by owner.matrix(), freed with owner.FreeMatrix when the holder goes out of scope
// (also on a failure) unless handed over with Release. One Allocate per holder.
class OwnedGrid
{
  public:
    explicit OwnedGrid(memory_handling& owner) : owner_(owner) {}
    ~OwnedGrid()
    {
        if (rows_)
            owner_.FreeMatrix(rows_, first_, last_, ncols_);
    }
    OwnedGrid(const OwnedGrid&) = delete;
    OwnedGrid& operator=(const OwnedGrid&) = delete;

    // owner.matrix(first, last, ncols, nrows): zero-filled rows first..last; code 1 on failure.
    Grid Allocate(int first, int last, int ncols, int nrows)
    {
        rows_ = owner_.matrix(first, last, ncols, nrows);
        first_ = first;
        last_ = last;
        ncols_ = ncols;
        return rows_;
    }
    // The grid, still owned by the holder; none before Allocate.
    Grid Get() const { return rows_; }
    // Hands the grid over: the caller frees it with FreeMatrix.
    Grid Release()
    {
        Grid rows = rows_;
        rows_ = nullptr;
        return rows;
    }

  private:
    memory_handling& owner_;
    Grid rows_ = nullptr;
    int first_ = 0;
    int last_ = 0;
    int ncols_ = 0;
};

// The same for a stack made by owner.AllocMatrix3D() over columns 1..ncols, freed with
// owner.FreeMatrix3D.
class OwnedStack
{
  public:
    explicit OwnedStack(memory_handling& owner) : owner_(owner) {}
    ~OwnedStack()
    {
        if (rows_)
            owner_.FreeMatrix3D(rows_, first_, last_);
    }
    OwnedStack(const OwnedStack&) = delete;
    OwnedStack& operator=(const OwnedStack&) = delete;

    // owner.AllocMatrix3D(first, last, 1, ncols, levels, nrows): zero-filled rows first..last,
    // levels 0..levels; code 1 on failure.
    Stack Allocate(int first, int last, int ncols, int levels, int nrows)
    {
        rows_ = owner_.AllocMatrix3D(first, last, 1, ncols, levels, nrows);
        first_ = first;
        last_ = last;
        return rows_;
    }
    Stack Get() const { return rows_; }
    // Hands the stack over: the caller frees it with FreeMatrix3D.
    Stack Release()
    {
        Stack rows = rows_;
        rows_ = nullptr;
        return rows;
    }

  private:
    memory_handling& owner_;
    Stack rows_ = nullptr;
    int first_ = 0;
    int last_ = 0;
};
