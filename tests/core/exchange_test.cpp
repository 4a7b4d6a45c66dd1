#include "core/process/exchange.h"

#include "core/errors.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/idlework.h"
#include "core/process/transport.h"
#include "tests/support/console_text.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"
#include "tests/support/tiny_domain.h"

#include <climits>
#include <functional>
#include <memory>
#include <stdexcept>

namespace
{
constexpr double kUntouched = -1; // cells a process neither owns nor was sent
constexpr int kLevelCount = 2;    // stacks of the tests: levels 0..2

// Owner layouts for 2, 3 and 4 processes ('.' outside the zone grid, digits the owners). With
// one process, process 0 owns every valid cell of the 2-process layout.
struct Layout
{
    const char* name;
    std::vector<std::string> two;
    std::vector<std::string> three;
    std::vector<std::string> four;
};

// Whole rows per process, the first row beginning with a nodata cell.
const Layout kSquare{
    "whole rows", {".11", "111", "000"}, {".22", "111", "000"}, {".33", "222", "111", "000"}};
// Row 1 begins and ends with nodata cells, row 2 lies wholly outside the zone grid, row 3 has a
// nodata run between valid runs (on process 0 its run list fills the row without a terminating
// pair), rows 3 and 4 (3 and 4 processes) or row 4 (2 processes) are split between processes,
// with 4 processes row 4 among three of them, and with 2 processes process 1 has two runs in
// row 3.
const Layout kWide{"6x5",
                   {"..111.", "......", "11.111", "110000", ".0000."},
                   {"..222.", "......", "22.111", "111000", ".0000."},
                   {"..333.", "......", "33.222", "221100", ".0000."}};

// Two columns: the own-run list of a whole row fills the row, with no room for a terminating
// pair.
const Layout kNarrow{"2 columns", {"11", "00"}, {"22", "11", "00"}, {"33", "22", "11", "00"}};
const Layout* const kLayouts[] = {&kSquare, &kWide, &kNarrow};

// The layout for this run; empty for more processes than the layouts know.
std::vector<std::string> LayoutForThisRun(const Layout& layout)
{
    switch (transport::Size())
    {
    case 1:
    {
        std::vector<std::string> rows = layout.two;
        for (std::string& row : rows)
            for (char& ch : row)
                if (ch != '.')
                    ch = '0';
        return rows;
    }
    case 2:
        return layout.two;
    case 3:
        return layout.three;
    case 4:
        return layout.four;
    default:
        return {};
    }
}

double Source(int r, int c)
{
    return 100.0 * r + c;
}
// The value process p gives its own cell (r, c) after working on it.
double Worked(int r, int c, int p)
{
    return Source(r, c) + 1000.0 * p;
}
double StackSource(int r, int c, int l)
{
    return 10 * Source(r, c) + l;
}
double StackWorked(int r, int c, int l, int p)
{
    return StackSource(r, c, l) + 10000.0 * p;
}

// The masked cells of every process, and of one process only: the processes without masked
// cells exchange no message, and a side that sent or waited for one alone would hang the run.
struct MaskedOwnerCase
{
    const char* name;
    bool onlyOne;
    bool last; // only the last process's cells, else only the first's
};
const MaskedOwnerCase kMaskedOwners[] = {
    {"every process", false, false},
    {"only the first process", true, false},
    {"only the last process", true, true},
};

class ExchangeTest : public ::testing::Test
{
  protected:
    using CellValue = std::function<double(int, int)>;
    using LevelValue = std::function<double(int, int, int)>;

    ExchangeTest()
        : object_(&log_.Log(), "control.txt", false, false, false, "", "", nullptr, nullptr,
                  nullptr, 0, nullptr)
    {
        object_.SetName("routing_model");
        object_.SetPool(pool_.get());
    }
    ~ExchangeTest() override { Reset(); }

    void Reset()
    {
        for (int e : entries_)
            object_.ReleaseGrid(e);
        entries_.clear();
        for (Grid g : grids_)
            object_.FreeMatrix(g, 0, 0, 0);
        grids_.clear();
        for (Stack s : stacks_)
            object_.FreeMatrix3D(s, 0, 0);
        stacks_.clear();
        partition_.reset();
    }

    // Builds the partition of the layout for this run; false when the run has more processes
    // than the layouts know (the same answer on every process).
    bool Use(const Layout& layout)
    {
        Reset();
        const std::vector<std::string> rows = LayoutForThisRun(layout);
        if (rows.empty())
            return false;
        partition_ = std::make_unique<HandPartition>(object_, rows, kNodata);
        return true;
    }

    // The partition the exchange reads (the object's forms are used only by the grid scatter and
    // gather test, which checks that they forward).
    Partition Part() const { return object_.GetPartition(); }

    static int Me() { return transport::Rank(); }
    static bool First() { return transport::Rank() == 0; }
    // Whether values move between processes in this run.
    static bool Moves() { return transport::Size() > 1; }
    int Owner(int r, int c) const { return partition_->Owner(r, c); }
    // A halo exchange's grid before the exchange: this process's own cells worked, the cells
    // of other processes untouched, nodata outside the zone grid.
    double OwnWorked(int r, int c) const
    {
        const int o = Owner(r, c);
        if (o < 0)
            return kNodata;
        return o == Me() ? Worked(r, c, Me()) : kUntouched;
    }
    int Rows() const { return partition_->Rows(); }
    int Columns() const { return partition_->Columns(); }

    // A grid over the rows this process holds, every cell set by value.
    Grid NewGrid(const CellValue& value)
    {
        Grid g = object_.matrix(partition_->HeldFirst(), partition_->HeldLast(), Columns(), Rows());
        grids_.push_back(g);
        ForHeldCells([&](int r, int c) { g[r][c] = value(r, c); });
        return g;
    }
    Stack NewStack(const LevelValue& value)
    {
        Stack s = object_.AllocMatrix3D(partition_->HeldFirst(), partition_->HeldLast(), 1,
                                        Columns(), kLevelCount, Rows());
        stacks_.push_back(s);
        ForHeldCells(
            [&](int r, int c)
            {
                for (int l = 0; l <= kLevelCount; ++l)
                    s[r][c][l] = value(r, c, l);
            });
        return s;
    }
    int Register(const std::string& id, Grid grid, Stack stack)
    {
        const int e = pool_->FirstFreeEntry();
        object_.RegisterGrid(e, id + ".asc", grid, stack, kLevelCount, id, 0,
                             partition_->HeldFirst(), partition_->HeldLast());
        entries_.push_back(e);
        return e;
    }

    void ForHeldCells(const std::function<void(int, int)>& body) const
    {
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= Columns(); ++c)
                body(r, c);
    }
    // Compares every cell of rows first..last with expected (all mismatches are reported).
    void ExpectGrid(Grid g, int first, int last, const CellValue& expected) const
    {
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= Columns(); ++c)
                EXPECT_EQ(g[r][c], expected(r, c))
                    << "process " << Me() << " cell " << r << "," << c;
    }
    void ExpectHeld(Grid g, const CellValue& expected) const
    {
        ExpectGrid(g, partition_->HeldFirst(), partition_->HeldLast(), expected);
    }
    void ExpectStack(Stack s, int first, int last, const LevelValue& expected) const
    {
        for (int r = first; r <= last; ++r)
            for (int c = 1; c <= Columns(); ++c)
                for (int l = 0; l <= kLevelCount; ++l)
                    EXPECT_EQ(s[r][c][l], expected(r, c, l))
                        << "process " << Me() << " cell " << r << "," << c << " level " << l;
    }
    void ExpectHeldStack(Stack s, const LevelValue& expected) const
    {
        ExpectStack(s, partition_->HeldFirst(), partition_->HeldLast(), expected);
    }

    // Valid cells with r + c even carry the mask value 1, every other cell the nodata value;
    // with maskedOwner_ >= 0 only the cells of that process.
    bool Masked(int r, int c) const
    {
        const int o = Owner(r, c);
        return o >= 0 && (maskedOwner_ < 0 || o == maskedOwner_) && (r + c) % 2 == 0;
    }
    int maskedOwner_ = -1;
    // Sets the masked cells' owners of the case and returns the counts; every process checks
    // that only the case's processes have masked cells.
    std::vector<std::int64_t> UseMaskedOwners(const MaskedOwnerCase& owners)
    {
        maskedOwner_ = !owners.onlyOne ? -1 : owners.last ? transport::Size() - 1 : 0;
        std::vector<std::int64_t> counts = MaskedCounts();
        for (int p = 0; p < transport::Size(); ++p)
            EXPECT_EQ(counts[static_cast<std::size_t>(p)] > 0,
                      maskedOwner_ < 0 || p == maskedOwner_)
                << "process " << p;
        return counts;
    }
    std::vector<std::int64_t> MaskedCounts() const
    {
        std::vector<std::int64_t> counts(static_cast<std::size_t>(transport::Size()), 0);
        for (int r = 1; r <= Rows(); ++r)
            for (int c = 1; c <= Columns(); ++c)
                if (Masked(r, c))
                    ++counts[static_cast<std::size_t>(Owner(r, c))];
        return counts;
    }
    // The list of the masked cells of the case's mask.
    std::vector<MaskedCell> ListMask()
    {
        return ListMaskedCells(Part(),
                               NewGrid([&](int r, int c) { return Masked(r, c) ? 1 : kNodata; }));
    }
    // body(counts, cells) for every layout and masked-owner case, with the list of the case's
    // masked cells.
    template <class Body> void ForEachMaskedCase(Body&& body)
    {
        for (const Layout* layout : kLayouts)
            for (const MaskedOwnerCase& owners : kMaskedOwners)
            {
                SCOPED_TRACE(std::string(layout->name) + ", " + owners.name);
                if (!Use(*layout))
                    GTEST_SKIP() << "layouts for at most 4 processes";
                const std::vector<std::int64_t> counts = UseMaskedOwners(owners);
                body(counts, ListMask());
            }
    }

    CapturedLog log_;
    std::unique_ptr<GridPool> pool_ = GridPool::Create(log_.Log());
    modelobject object_;
    std::unique_ptr<HandPartition> partition_;
    std::vector<int> entries_;
    std::vector<Grid> grids_;
    std::vector<Stack> stacks_;
};
} // namespace

TEST_F(ExchangeTest, ScatterThenGatherRestoresTheGrid)
{
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        Grid g = NewGrid([&](int r, int c) { return First() ? Source(r, c) : kUntouched; });

        MPIScatterGrid(object_, 0, g);
        // Owners receive exactly their cells; the first process keeps its grid.
        ExpectHeld(g, [&](int r, int c)
                   { return First() || Owner(r, c) == Me() ? Source(r, c) : kUntouched; });

        // Every process works on its cells; the first process forgets the others' cells.
        ForHeldCells(
            [&](int r, int c)
            {
                if (!First() && Owner(r, c) == Me())
                    g[r][c] = Worked(r, c, Me());
                if (First() && Owner(r, c) > 0)
                    g[r][c] = kUntouched;
            });
        MPIGatherGrid(object_, 0, g);
        ExpectHeld(g,
                   [&](int r, int c)
                   {
                       const int o = Owner(r, c);
                       if (First())
                           return o > 0 ? Worked(r, c, o) : Source(r, c);
                       return o == Me() ? Worked(r, c, Me()) : kUntouched;
                   });
    }
}

TEST_F(ExchangeTest, ScatterFromBytesSendsTheOwnersTheirValuesAsDoubles)
{
    // The first process gives a byte per cell (0 to 4) instead of a grid: the owners receive the
    // doubles of their cells' bytes and nothing else; the first process's grid, given too, stays
    // untouched (the bytes are only sent).
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        auto value = [](int r, int c) { return static_cast<std::uint8_t>((3 * r + c) % 5); };
        const std::size_t stride = static_cast<std::size_t>(Columns()) + 1;
        std::vector<std::uint8_t> bytes;
        if (First())
        {
            bytes.assign((static_cast<std::size_t>(Rows()) + 1) * stride, 9);
            for (int r = 1; r <= Rows(); ++r)
                for (int c = 1; c <= Columns(); ++c)
                    bytes[static_cast<std::size_t>(r) * stride + c] = value(r, c);
        }
        Grid g = NewGrid([](int, int) { return kUntouched; });
        MPIScatterGridBytes(Part(), pool_.get(), &log_.Log(), 0, First() ? bytes.data() : nullptr,
                            g);
        ExpectHeld(g, [&](int r, int c)
                   { return !First() && Owner(r, c) == Me() ? value(r, c) : kUntouched; });
    }
}

TEST_F(ExchangeTest, GatherCopyHoldsEveryOwnersCellsAndNodataOutsideTheZoneGrid)
{
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        // Each process knows only its own cells (the first process also the cells outside).
        auto held = [&](int r, int c)
        {
            const int o = Owner(r, c);
            if (o == Me())
                return Worked(r, c, Me());
            return First() && o < 0 ? Source(r, c) : kUntouched;
        };
        const int entry = Register("discharge", NewGrid(held), nullptr);

        Grid copy = MPIGatherGridCopy(Part(), pool_.get(), &log_.Log(), entry);
        if (First() && Moves())
        {
            EXPECT_NE(copy, nullptr);
            if (copy)
                ExpectGrid(copy, 1, Rows(),
                           [&](int r, int c)
                           {
                               const int o = Owner(r, c);
                               return o < 0 ? kNodata : Worked(r, c, o);
                           });
        }
        else
            EXPECT_EQ(copy, nullptr);
        // The source grid stays as it was.
        ExpectHeld((*pool_)[entry].grid, held);
        object_.FreeMatrix(copy, 1, Rows(), Columns());
    }
}

// Gathered again into the copy of an earlier gather (as a caller gathering grid after grid
// does), nothing of the earlier grid stays: not in cells of other processes, nor outside them.
TEST_F(ExchangeTest, GatherIntoAnEarlierCopyLeavesNothingOfTheEarlierGrid)
{
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        const int entry =
            Register("discharge", NewGrid([&](int r, int c) { return OwnWorked(r, c); }), nullptr);
        Grid copy = nullptr;
        if (First())
        {
            copy = object_.matrix(1, Rows(), Columns(), Rows());
            for (int r = 1; r <= Rows(); ++r)
                for (int c = 1; c <= Columns(); ++c)
                    copy[r][c] = 12345.0;
        }
        EXPECT_EQ(MPIGatherGridInto(Part(), pool_.get(), &log_.Log(), entry, nullptr, copy),
                  Moves());
        if (First() && Moves())
            ExpectGrid(copy, 1, Rows(),
                       [&](int r, int c)
                       {
                           const int o = Owner(r, c);
                           return o < 0 ? kNodata : Worked(r, c, o);
                       });
        if (copy)
            object_.FreeMatrix(copy, 1, Rows(), Columns());
    }
}

TEST_F(ExchangeTest, HaloExchangeChangesOnlyHaloCells)
{
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        // A layout without halo would prove nothing.
        EXPECT_EQ(partition_->ReceiveStrips().empty(), !Moves());
        auto before = [&](int r, int c) { return OwnWorked(r, c); };
        Grid g = NewGrid(before);

        MPIExchangeGrid(Part(), pool_.get(), &log_.Log(), -1, g); // a negative entry moves nothing
        ExpectHeld(g, before);

        MPIExchangeGrid(Part(), pool_.get(), &log_.Log(), 0, g);
        ExpectHeld(g, [&](int r, int c)
                   { return partition_->InHalo(r, c) ? Worked(r, c, Owner(r, c)) : before(r, c); });
    }
}

// Process 1 enters the exchange only after a message that process 0 sends from a part of offered
// work: process 0's wait for process 1's strips must run the part, or both processes wait for
// ever. With one process nothing is out and no part runs.
TEST_F(ExchangeTest, HaloExchangeRunsOfferedWorkWhileStripsAreOut)
{
    if (!Use(kSquare))
        GTEST_SKIP() << "layouts for at most 4 processes";
    const int go = 17;
    const int goTag = 1000; // above the row tags of the layout
    auto before = [&](int r, int c) { return OwnWorked(r, c); };
    Grid g = NewGrid(before);
    if (Moves() && Me() == 1)
    {
        int got = 0;
        transport::Recv(&got, sizeof got, 0, goTag);
        EXPECT_EQ(got, go);
    }
    int parts = 0;
    if (First())
        idlework::Offer(
            [&]
            {
                if (parts++ == 0 && Moves()) // a test's part only: real parts never exchange
                    transport::Send(&go, sizeof go, 1, goTag);
                return true;
            });

    MPIExchangeGrid(Part(), pool_.get(), &log_.Log(), 0, g);
    idlework::Withdraw();

    EXPECT_EQ(parts > 0, Moves() && First());
    ExpectHeld(g, [&](int r, int c)
               { return partition_->InHalo(r, c) ? Worked(r, c, Owner(r, c)) : before(r, c); });
}

TEST_F(ExchangeTest, StacksScatterGatherAndCopyWithAllLevels)
{
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        const std::string logged = log_.Console();
        Stack s = NewStack([&](int r, int c, int l)
                           { return First() ? StackSource(r, c, l) : kUntouched; });
        const int entry = Register("soil_moisture", nullptr, s);

        MPIScatterStack(Part(), pool_.get(), &log_.Log(), entry);
        ExpectHeldStack(
            s, [&](int r, int c, int l)
            { return First() || Owner(r, c) == Me() ? StackSource(r, c, l) : kUntouched; });

        ForHeldCells(
            [&](int r, int c)
            {
                for (int l = 0; l <= kLevelCount; ++l)
                {
                    if (!First() && Owner(r, c) == Me())
                        s[r][c][l] = StackWorked(r, c, l, Me());
                    if (First() && Owner(r, c) > 0)
                        s[r][c][l] = kUntouched;
                }
            });
        MPIGatherStack(Part(), pool_.get(), &log_.Log(), entry);
        auto gathered = [&](int r, int c, int l)
        {
            const int o = Owner(r, c);
            if (First())
                return o > 0 ? StackWorked(r, c, l, o) : StackSource(r, c, l);
            return o == Me() ? StackWorked(r, c, l, Me()) : kUntouched;
        };
        ExpectHeldStack(s, gathered);

        Stack copy = MPIGatherStackCopy(Part(), pool_.get(), &log_.Log(), entry);
        if (First() && Moves())
        {
            EXPECT_NE(copy, nullptr);
            if (copy)
                ExpectStack(copy, 1, Rows(),
                            [&](int r, int c, int l)
                            {
                                const int o = Owner(r, c);
                                if (o < 0)
                                    return kNodata;
                                return o > 0 ? StackWorked(r, c, l, o) : StackSource(r, c, l);
                            });
        }
        else
            EXPECT_EQ(copy, nullptr);
        object_.FreeMatrix3D(copy, 1, Rows());

        // Without an entry the level count comes from the argument.
        Stack t = NewStack([&](int r, int c, int l)
                           { return First() ? StackSource(r, c, l) : kUntouched; });
        MPIScatterStack(Part(), pool_.get(), &log_.Log(), 0, t, kLevelCount);
        ExpectHeldStack(
            t, [&](int r, int c, int l)
            { return First() || Owner(r, c) == Me() ? StackSource(r, c, l) : kUntouched; });

        EXPECT_EQ(log_.Console().substr(logged.size()),
                  Moves() ? ConsoleEntries({"re-distributing stack soil_moisture for mpi-rank 0",
                                            "synchronising stack soil_moisture for mpi-rank 0",
                                            "synchronising stack soil_moisture for mpi-rank 0"})
                          : "");
    }
}

// Runs whose cells carry many levels: the runs of a process travel in several messages, some
// runs too long for any message but their own, and every level still lands in its cell.
TEST_F(ExchangeTest, StacksOfManyLevelsMoveWholeAcrossSeveralMessages)
{
    // 18750 levels: 150 kB per cell, so that runs of three and two cells share a message of
    // 1 MiB and the next run starts another; 50000 levels: 400 kB per cell, so that a run of
    // three cells is longer than a message and goes alone.
    for (const int levels : {18749, 49999})
        for (const Layout* layout : kLayouts)
        {
            SCOPED_TRACE(std::string(layout->name) + ", levels 0.." + std::to_string(levels));
            if (!Use(*layout))
                GTEST_SKIP() << "layouts for at most 4 processes";
            Stack s = object_.AllocMatrix3D(partition_->HeldFirst(), partition_->HeldLast(), 1,
                                            Columns(), levels, Rows());
            stacks_.push_back(s);
            ForHeldCells(
                [&](int r, int c)
                {
                    for (int l = 0; l <= levels; ++l)
                        s[r][c][l] = First() ? StackSource(r, c, l) : kUntouched;
                });
            const int entry = pool_->FirstFreeEntry();
            object_.RegisterGrid(entry, "deep.asc", nullptr, s, levels, "deep", 0,
                                 partition_->HeldFirst(), partition_->HeldLast());
            entries_.push_back(entry);
            // Mismatches of the held cells against expected, counted (a failure would otherwise
            // list millions of levels).
            auto mismatches = [&](const LevelValue& expected)
            {
                long bad = 0;
                ForHeldCells(
                    [&](int r, int c)
                    {
                        for (int l = 0; l <= levels; ++l)
                            bad += s[r][c][l] != expected(r, c, l) ? 1 : 0;
                    });
                return bad;
            };

            MPIScatterStack(Part(), pool_.get(), &log_.Log(), entry);
            EXPECT_EQ(mismatches(
                          [&](int r, int c, int l) {
                              return First() || Owner(r, c) == Me() ? StackSource(r, c, l)
                                                                    : kUntouched;
                          }),
                      0)
                << "process " << Me();

            ForHeldCells(
                [&](int r, int c)
                {
                    for (int l = 0; l <= levels; ++l)
                    {
                        if (!First() && Owner(r, c) == Me())
                            s[r][c][l] = StackWorked(r, c, l, Me());
                        if (First() && Owner(r, c) > 0)
                            s[r][c][l] = kUntouched;
                    }
                });
            MPIGatherStack(Part(), pool_.get(), &log_.Log(), entry);
            EXPECT_EQ(mismatches(
                          [&](int r, int c, int l)
                          {
                              const int o = Owner(r, c);
                              if (First())
                                  return o > 0 ? StackWorked(r, c, l, o) : StackSource(r, c, l);
                              return o == Me() ? StackWorked(r, c, l, Me()) : kUntouched;
                          }),
                      0)
                << "process " << Me();
        }
}

TEST_F(ExchangeTest, StackHaloExchangeMovesAllLevelsOfHaloCells)
{
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        auto before = [&](int r, int c, int l)
        {
            const int o = Owner(r, c);
            if (o < 0)
                return kNodata;
            return o == Me() ? StackWorked(r, c, l, Me()) : kUntouched;
        };
        Stack s = NewStack(before);
        const int entry = Register("snow_layers", nullptr, s);

        MPIExchangeStack(Part(), pool_.get(), &log_.Log(), entry);
        ExpectHeldStack(s,
                        [&](int r, int c, int l) {
                            return partition_->InHalo(r, c) ? StackWorked(r, c, l, Owner(r, c))
                                                            : before(r, c, l);
                        });
    }
}

TEST_F(ExchangeTest, MaskedCellsGatherIntoTheValueGridOrATarget)
{
    ForEachMaskedCase(
        [&](const std::vector<std::int64_t>& counts, const std::vector<MaskedCell>& cells)
        {
            auto held = [&](int r, int c)
            {
                const int o = Owner(r, c);
                if (o < 0)
                    return kNodata;
                if (o == Me())
                    return Worked(r, c, Me());
                return kUntouched;
            };
            const int values = Register("lake_level", NewGrid(held), nullptr);
            Grid v = (*pool_)[values].grid;

            // With a target: the value grids stay, the first process's target gets every
            // masked cell, its own ones copied.
            Grid target = NewGrid([](int, int) { return -2.0; });
            MPIGatherMaskedCells(Part(), pool_.get(), &log_.Log(), values, cells, counts.data(),
                                 target);
            ExpectHeld(v, held);
            ExpectHeld(target, [&](int r, int c)
                       { return First() && Masked(r, c) ? Worked(r, c, Owner(r, c)) : -2.0; });

            // Without a target: the first process's value grid takes the other processes'
            // cells.
            MPIGatherMaskedCells(Part(), pool_.get(), &log_.Log(), values, cells, counts.data());
            ExpectHeld(v,
                       [&](int r, int c) {
                           return First() && Masked(r, c) ? Worked(r, c, Owner(r, c)) : held(r, c);
                       });
        });
}

TEST_F(ExchangeTest, MaskedCellsScatterToTheirOwners)
{
    ForEachMaskedCase(
        [&](const std::vector<std::int64_t>& counts, const std::vector<MaskedCell>& cells)
        {
            // The first process holds a value for every cell, the others none.
            auto held = [&](int r, int c)
            { return First() ? Worked(r, c, std::max(Owner(r, c), 0)) : kUntouched; };
            const int entry = Register("reservoir_outflow", NewGrid(held), nullptr);

            MPIScatterMaskedCells(Part(), pool_.get(), &log_.Log(), entry, cells, counts.data());
            ExpectHeld((*pool_)[entry].grid,
                       [&](int r, int c) {
                           return !First() && Masked(r, c) && Owner(r, c) == Me()
                                      ? Worked(r, c, Me())
                                      : held(r, c);
                       });
        });
}

TEST_F(ExchangeTest, MaskedCellCountsThatDisagreeFailWithoutLeavingAnyProcessWaiting)
{
    if (!Use(kWide))
        GTEST_SKIP() << "layouts for at most 4 processes";
    std::vector<std::int64_t> counts = MaskedCounts();
    const std::int64_t found = counts.back();
    ++counts.back(); // the last process is said to own one masked cell more than it does
    const std::vector<MaskedCell> cells = ListMask();
    const int values = Register("lake_level", NewGrid([](int, int) { return 0.0; }), nullptr);
    const int last = transport::Size() - 1;
    // Only the first and the last process see the disagreement; the others finish normally.
    const int expected = Moves() && (First() || Me() == last) ? errc::MaskedCellCount : -1;
    const std::string text = "process " + std::to_string(last) + " owns " + std::to_string(found) +
                             " masked cells, but the counts give " + std::to_string(found + 1);

    EXPECT_CODE(expected, MPIGatherMaskedCells(Part(), pool_.get(), &log_.Log(), values, cells,
                                               counts.data()));
    EXPECT_CODE(expected, MPIScatterMaskedCells(Part(), pool_.get(), &log_.Log(), values, cells,
                                                counts.data()));
    EXPECT_EQ(log_.Console(), Moves() ? ConsoleEntries({"MPIGatherMaskedCells: " + text,
                                                        "MPIScatterMaskedCells: " + text})
                                      : "");
}

TEST_F(ExchangeTest, RunListsThatDoNotFitTheirRowFailWith120)
{
    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::string text; // before the row number
        std::string after;
        bool logsStack = false; // the stack gathers log their stack first
    };
    for (const Layout* layout : kLayouts)
    {
        SCOPED_TRACE(layout->name);
        if (!Use(*layout))
            GTEST_SKIP() << "layouts for at most 4 processes";
        Grid g = NewGrid([](int, int) { return 0.0; });
        Stack s = NewStack([](int, int, int) { return 0.0; });
        const int entry = Register("soil_moisture", nullptr, s);
        const Case cases[] = {
            {"grid scatter", [&] { MPIScatterGrid(Part(), pool_.get(), &log_.Log(), 0, g); },
             "MPI-Regions: to much strips to be stored in a grid row in row ", ""},
            {"grid gather copy",
             [&] {
                 object_.FreeMatrix(MPIGatherGridCopy(Part(), pool_.get(), &log_.Log(), 0, g), 0, 0,
                                    0);
             },
             "MPI-Regions: to much strips to be stored in a grid row in row ", ""},
            {"stack scatter",
             [&] { MPIScatterStack(Part(), pool_.get(), &log_.Log(), 0, s, kLevelCount); },
             "MPI-Regions: to much strips to be stored in a grid row in row ", ""},
            {"stack gather", [&] { MPIGatherStack(Part(), pool_.get(), &log_.Log(), entry); },
             "MPI-Regions: to much strips to be stored in a grid row (in row ", ")", true},
        };
        // Every process spoils the list of the first row it walks, so that all fail before any
        // message: the first process row 1, every other process the first row of its band.
        // First form: (nodata, 1) pairs that never reach the row end; own runs: (1, 1) pairs.
        const int row = First() ? 1 : object_.Domain().firstRow;
        for (int i = 1; i <= Columns(); ++i)
            partition_->Helper()[row][i] = i % 2 == 1 && First() ? kNodata : 1;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(c.name);
            const std::string before = log_.Console();
            EXPECT_CODE(Moves() ? errc::StripListOverflow : -1, c.call());
            std::vector<std::string> entries;
            if (c.logsStack)
                entries.push_back("synchronising stack soil_moisture for mpi-rank 0");
            entries.push_back(c.text + "1" + c.after);
            EXPECT_EQ(log_.Console().substr(before.size()), Moves() ? ConsoleEntries(entries) : "");
        }
    }
}

TEST_F(ExchangeTest, StackScatterWithoutEntryNeedsALevelCount)
{
    if (!Use(kSquare))
        GTEST_SKIP() << "layouts for at most 4 processes";
    Stack s = NewStack([](int, int, int) { return 0.0; });
    EXPECT_CODE(Moves() ? errc::StackScatterNoLevels : -1,
                MPIScatterStack(Part(), pool_.get(), &log_.Log(), 0, s, 0));
    EXPECT_EQ(log_.Console(), Moves()
                                  ? ConsoleEntry("no level-count given as (optional) parameter to "
                                                 "MPIScatterStack. Please report to the author.")
                                  : "");
}

// A hand-made layout that does not fit the run fails on every process alike, before any
// message, so that a test never leaves a process waiting in a collective call.
TEST_F(ExchangeTest, HandLayoutsThatDoNotFitTheRunFailOnEveryProcess)
{
    const int n = transport::Size();
    struct Case
    {
        std::vector<std::string> layout;
        std::string failure; // empty: the layout fits
    };
    const Case cases[] = {
        // Processes 1.. own no cell.
        {{"000", ".00"}, n > 1 ? "layout gives process 1 no cell" : ""},
        // A digit of the first process that does not run.
        {{"00", std::string(1, static_cast<char>('0' + n)) + "0"},
         "layout names a process that does not run"},
        // Row 2 needs run-list entries up to 10 in 5 columns on the first process.
        {{"00000", "0.0.0"}, "run list of layout row 2 does not fit its row on process 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.layout.back());
        std::string failure;
        try
        {
            HandPartition partition(object_, c.layout, kNodata);
        }
        catch (const std::logic_error& e)
        {
            failure = e.what();
        }
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(ExchangeTags, RowNumbersBeyondTheTagLimitFail)
{
    CapturedLog log;
    CheckMessageTags(&log.Log(), 32767, 32767);
    EXPECT_EQ(log.Console(), "");
    EXPECT_CODE(errc::MessageTagLimit, CheckMessageTags(&log.Log(), 40000, 32767));
    EXPECT_EQ(log.Console(),
              ConsoleEntry("the exchange between processes tags its messages with row and "
                           "process numbers up to 40000, but the message-passing library accepts "
                           "tags only up to 32767"));
    EXPECT_CODE(errc::MessageTagLimit, CheckMessageTags(nullptr, 2, 1));
}

TEST_F(ExchangeTest, OperationsCheckTheTagLimitBeforeAnyMessage)
{
    if (!Use(kSquare))
        GTEST_SKIP() << "layouts for at most 4 processes";
    const long limit = transport::MaxTag();
    // Only a library whose limit lies below the largest int lets a grid have more rows (MPICH).
    if (!Moves() || limit >= INT_MAX)
        GTEST_SKIP() << "no row number beyond the tag limit " << limit;
    Grid g = NewGrid([](int, int) { return 0.0; });
    ModelDomain domain = object_.Domain();
    domain.nrows = static_cast<int>(limit) + 1;
    object_.SetDomain(domain);
    EXPECT_CODE(errc::MessageTagLimit, MPIScatterGrid(Part(), pool_.get(), &log_.Log(), 0, g));
    EXPECT_EQ(log_.Console(),
              ConsoleEntry("the exchange between processes tags its messages with row and "
                           "process numbers up to " +
                           std::to_string(limit + 1) +
                           ", but the message-passing library accepts tags only up to " +
                           std::to_string(limit)));
}

// The tiny domain of the test support with the partition form of the halo exchange: cells of
// other processes next to this process's cells get their zone codes from their owners.
TEST(ExchangeOnTinyDomain, HaloOfTheZoneGrid)
{
    CapturedLog c;
    TinyDomain d(&c.Log());
    if (!d.Fits())
        GTEST_SKIP() << "layouts for at most 4 processes";
    const TinyDomain& h = d;
    Grid zones = d.ZoneGrid();
    auto code = [](int col) { return 1.0 + (col - 1) / TinyDomain::kZoneColumns; };
    for (int r = h.HeldFirst(); r <= h.HeldLast(); ++r)
        for (int col = 1; col <= d.Columns(); ++col)
            if (h.Owner(r, col) >= 0 && h.Owner(r, col) != transport::Rank())
                zones[r][col] = kUntouched;

    MPIExchangeGrid(d.GetPartition(), &d.Pool(), d.Log(), d.ZoneEntry());

    for (int r = h.HeldFirst(); r <= h.HeldLast(); ++r)
        for (int col = 1; col <= d.Columns(); ++col)
        {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(col));
            const int owner = h.Owner(r, col);
            if (owner < 0)
                EXPECT_EQ(zones[r][col], kNodata);
            else if (owner == transport::Rank() || h.InHalo(r, col))
                EXPECT_EQ(zones[r][col], code(col));
            else
                EXPECT_EQ(zones[r][col], kUntouched);
        }
    EXPECT_EQ(c.Console(), "");
}

// The texts of all processes reach the first process whole and in process order, in pieces of
// at most the piece size: texts of none, one, exactly two and a part more than two pieces' bytes
// from different processes, and the first process's own text of each length.
TEST(GatherTextInPieces, FirstProcessGetsEveryTextInProcessOrder)
{
    const int rank = transport::Rank(), size = transport::Size();
    constexpr std::size_t kPiece = 7;
    const std::size_t lengths[] = {0, 1, 2 * kPiece, 2 * kPiece + 3, kPiece - 1};
    for (std::size_t shift = 0; shift < std::size(lengths); ++shift)
    {
        SCOPED_TRACE("lengths shifted by " + std::to_string(shift));
        // Process p's text: its length from the table, letters that name the process.
        auto textOf = [&](int p)
        {
            const std::size_t n =
                lengths[(static_cast<std::size_t>(p) + shift) % std::size(lengths)];
            std::string t;
            for (std::size_t i = 0; i < n; ++i)
                t += static_cast<char>('a' + (p * 5 + static_cast<int>(i)) % 26);
            return t;
        };
        std::string expected;
        for (int p = 0; p < size; ++p)
            expected += textOf(p);
        std::string got;
        std::size_t largestPiece = 0, calls = 0;
        GatherTextInPieces(textOf(rank), kPiece, 7405,
                           [&](const char* data, std::size_t bytes)
                           {
                               got.append(data, bytes);
                               ++calls;
                               if (calls > 1)
                                   largestPiece = std::max(largestPiece, bytes);
                               EXPECT_GT(bytes, 0u);
                           });
        if (rank == 0)
        {
            EXPECT_EQ(got, expected);
            EXPECT_LE(largestPiece, kPiece); // the others' pieces (the first's own text is one)
        }
        else
            EXPECT_EQ(calls, 0u);
    }
}
