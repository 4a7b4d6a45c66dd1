#include "core/errors.h"
#include "core/model/gridoutputnames.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/support/console_text.h"
#include "tests/support/partition.h"
#include "tests/support/test_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef _OPENMP
#include <omp.h>
#endif

namespace
{
constexpr double N = -9999; // nodata of the test domains

ModelDate At(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
             std::int64_t minute)
{
    ModelDate d;
    d.year = year;
    d.month = month;
    d.day = day;
    d.hour = hour;
    d.minute = minute;
    return d;
}
// A model object as one process holds it, whose grid and stack writers record what they are
// given instead of writing files: the name and the values of rows 1..nrows (a missing row as
// nodata; WriteMaskedGrid's cells outside the row extents as nodata, as it masks them).
class RecordingObject : public modelobject
{
  public:
    struct Write
    {
        std::string kind; // "grid", "masked" or "stack"
        std::string name;
        std::vector<double> values; // row by row, columns 1..ncols (stacks: all levels of a cell)
    };

    RecordingObject(DiagnosticsLog* log, GridPool* pool, const ModelDomain& domain,
                    const RowExtent* extents)
        : modelobject(log, "control.txt", true, false, false, "", "", nullptr, nullptr, nullptr, 0,
                      nullptr)
    {
        SetName("soil_model");
        processNumber_ = 0;
        processCount_ = 1;
        SetDomain(domain);
        SetPool(pool);
        SetRowExtents(extents);
        SetShiftMinutes(60);
    }
    void SetDate(const ModelDate& date) { current_ = date; }

    void WriteGrid(const std::string& name, Grid grid, bool, bool, bool) override
    {
        writes.push_back({"grid", name, Values(grid, false)});
    }
    void WriteMaskedGrid(const std::string& name, Grid grid, bool, bool, bool) override
    {
        writes.push_back({"masked", name, Values(grid, true)});
    }
    void WriteStack(const std::string& name, Stack stack, int levels, bool, bool, bool) override
    {
        Write w{"stack", name, {}};
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
                for (int l = 0; l <= levels; ++l)
                    w.values.push_back(stack[r] ? stack[r][c][l] : domain_.nodata);
        writes.push_back(w);
    }
    // The names written since the last call, in order.
    std::vector<std::string> TakeNames()
    {
        std::vector<std::string> names;
        for (const Write& w : writes)
            names.push_back(w.name);
        writes.clear();
        return names;
    }

    std::vector<Write> writes;

  private:
    std::vector<double> Values(Grid grid, bool masked) const
    {
        std::vector<double> v;
        for (int r = 1; r <= domain_.nrows; ++r)
            for (int c = 1; c <= domain_.ncols; ++c)
            {
                const bool outside =
                    masked && (c < rowExtents_[r].first || c > rowExtents_[r].last);
                v.push_back(!grid[r] || outside ? domain_.nodata : grid[r][c]);
            }
        return v;
    }
};

// A 4 x 3 domain whose valid cells (zone grid above nodata, inside the row extents) are
//   row 1:  x x x .     extent 1..3
//   row 2:  x . x x     extent 1..4, (2,2) outside the zone grid
//   row 3:  . x x .     extent 2..3
// with the zone grid in pool entry 1 and grids whose valid cells hold 10 r + c + step.
class OutputTest : public ::testing::Test
{
  protected:
    OutputTest()
    {
        domain_.ncols = 4;
        domain_.nrows = 3;
        domain_.firstRow = 1;
        domain_.lastRow = 3;
        domain_.cellsize = 100;
        domain_.nodata = N;
        object_ = std::make_unique<RecordingObject>(&log_.Log(), pool_.get(), domain_, extents_);
        Grid zone = NewGrid();
        const double zoneValues[3][4] = {{1, 1, 1, N}, {1, N, 1, 1}, {N, 1, 1, N}};
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                zone[r][c] = zoneValues[r - 1][c - 1];
        object_->RegisterGrid(1, "zone.grd", zone, nullptr, 1, "zone", 0, 1, 3);
    }
    ~OutputTest() override
    {
        for (int i = 1; i <= GridPool::kLastEntry; ++i)
            object_->ReleaseGrid(i);
        for (Grid g : grids_)
            object_->FreeMatrix(g, 1, 3, 4);
        for (Stack s : stacks_)
            object_->FreeMatrix3D(s, 1, 3);
    }

    Grid NewGrid()
    {
        grids_.push_back(object_->matrix(1, 3, 4, 3));
        return grids_.back();
    }
    // Registers a grid in the first free entry and returns the entry.
    int Register(const std::string& fileName, int writeCode, Grid grid = nullptr)
    {
        const int entry = pool_->FirstFreeEntry();
        object_->RegisterGrid(entry, fileName, grid ? grid : NewGrid(), nullptr, 1,
                              "id" + std::to_string(entry), writeCode, 1, 3);
        return entry;
    }
    static bool Valid(int r, int c)
    {
        const bool valid[3][4] = {{1, 1, 1, 0}, {1, 0, 1, 1}, {0, 1, 1, 0}};
        return valid[r - 1][c - 1];
    }
    // Valid cells 10 r + c + step, the others nodata.
    static void Fill(Grid g, int step)
    {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                g[r][c] = Valid(r, c) ? 10 * r + c + step : N;
    }

    CapturedLog log_;
    std::unique_ptr<GridPool> pool_ = GridPool::Create(log_.Log());
    ModelDomain domain_;
    const RowExtent extents_[4] = {{0, 0}, {1, 3}, {1, 4}, {2, 3}};
    std::unique_ptr<RecordingObject> object_;
    std::vector<Grid> grids_;
    std::vector<Stack> stacks_;
};
} // namespace

TEST(GridOutputNames, NamesOfGridsCompanionsAndStacks)
{
    using namespace GridOutputNames;
    const ModelDate d = At(2005, 3, 5, 14, 30);
    struct Case
    {
        std::string made;
        std::string expected;
    };
    const Case cases[] = {
        {Stamped("out/tsoil.grd", d, 0), "out/tsoil_20050305.1430"},
        {Stamped("out/tsoil.grd", d, 1), "out/tsoil_20050305.1430_001"},
        {Stamped("out/tsoil.grd", d, 12), "out/tsoil_20050305.1430_012"},
        {Filled("out/tsoil.grd"), "out/tsoil.grd.filled"},
        {RunSum("out/tsoil.grd", false), "out/tsoil.sum"},
        {RunSum("out/tsoil.grd", true), "out/tsoil.mit"},
        {YearSum("out/tsoil.grd", 2005, false), "out/tsoil_0500.sum"},
        {YearSum("out/tsoil.grd", 1999, true), "out/tsoil_9900.mit"},
        {MonthSum("out/tsoil.grd", 2005, 3, false), "out/tsoil_200503.sum"},
        {MonthSum("out/tsoil.grd", 2005, 12, true), "out/tsoil_200512.mit"},
        {DaySum("out/tsoil.grd", 2005, 3, 5, false), "out/tsoil_0503.05s"},
        {DaySum("out/tsoil.grd", 2005, 3, 5, true), "out/tsoil_0503.05m"},
        {Minimum("out/tsoil.grd"), "out/tsoil.min"},
        {Maximum("out/tsoil.grd"), "out/tsoil.max"},
        // The vegetation period prints the year modulo 100 in four digits.
        {VegetationPeriod("out/tsoil.grd", 2005, false), "out/tsoil_0005_vegper.sum"},
        {VegetationPeriod("out/tsoil.grd", 2005, true), "out/tsoil_0005_vegper.mit"},
        // Without "." and "/"; a stem cut at its first "."; dots in the directory stay.
        {Stamped("tsoil", d, 0), "tsoil_20050305.1430"},
        {RunSum("tsoil", false), "tsoil.sum"},
        {RunSum("a.b.c", false), "a.sum"},
        {Minimum("run.1/x/et.grd.txt"), "run.1/x/et.min"},
        // A base that begins with "." has an empty stem.
        {RunSum("out/.grd", false), "out/.sum"},
        // Stacks: a stem of at most 4 characters, the hour in 3 digits, no minute.
        {StackStamped("out/soilmoist.stk", d, 0), "out/soil_20050305.014"},
        {StackStamped("out/soilmoist.stk", d, 1), "out/soil_20050305.014_001"},
        {StackStamped("out/ab.stk", At(2005, 3, 5, 7, 0), 0), "out/ab_20050305.007"},
        {StackStamped("out/levels", d, 0), "out/leve_20050305.014"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.made, c.expected);
}

TEST(GridOutputNames, StampCounterCountsWritesWithinOneMinute)
{
    std::int64_t counter = 0;
    std::array<std::int64_t, 5> last = {};
    const ModelDate a = At(2005, 3, 5, 14, 30);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 0);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 1);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 2);
    EXPECT_EQ(AdvanceStamp(counter, last, At(2005, 3, 5, 14, 31)), 0);
    EXPECT_EQ(AdvanceStamp(counter, last, a), 0);
    EXPECT_EQ(last, (std::array<std::int64_t, 5>{2005, 3, 5, 14, 30}));
}

TEST(OutputMoments, DayMonthYearAndRunEnd)
{
    const std::int64_t end = modelobject::DateIndex(At(2005, 1, 1, 4, 0));
    struct Case
    {
        const char* name;
        ModelDate date;
        double shiftHours;
        bool run, day, month, year;
    };
    const Case cases[] = {
        {"hour 23 with a shift of one hour", At(2004, 12, 30, 23, 0), 1, false, true, false, false},
        {"hour 22 with a shift of one hour", At(2004, 12, 30, 22, 0), 1, false, false, false,
         false},
        {"23:30 with a shift of 30 minutes", At(2004, 12, 30, 23, 30), 0.5, false, true, false,
         false},
        {"a shift of a day at midnight", At(2004, 12, 30, 0, 0), 24, false, true, false, false},
        {"no shift: no day ever ends", At(2004, 12, 30, 23, 59), 0, false, false, false, false},
        {"the year's last step", At(2004, 12, 31, 23, 0), 1, false, true, true, true},
        {"February 28 of a leap year", At(2004, 2, 28, 23, 0), 1, false, true, false, false},
        {"February 29 of a leap year", At(2004, 2, 29, 23, 0), 1, false, true, true, false},
        {"February 28 of a common year", At(2003, 2, 28, 23, 0), 1, false, true, true, false},
        {"February 28, 1900 (not leap)", At(1900, 2, 28, 23, 0), 1, false, true, true, false},
        {"February 28, 2000 (leap)", At(2000, 2, 28, 23, 0), 1, false, true, false, false},
        {"April 30", At(2004, 4, 30, 23, 0), 1, false, true, true, false},
        {"the end date", At(2005, 1, 1, 4, 0), 1, true, false, false, false},
        {"after the end date", At(2005, 1, 1, 5, 0), 1, true, false, false, false},
        {"a minute before the end", At(2005, 1, 1, 3, 59), 1, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const OutputMoments m = OutputMomentsAt(c.date, end, c.shiftHours);
        EXPECT_EQ(m.runEnd, c.run);
        EXPECT_EQ(m.dayEnd, c.day);
        EXPECT_EQ(m.monthEnd, c.month);
        EXPECT_EQ(m.yearEnd, c.year);
    }
}

// A stamped grid written three times in one minute counts _001, _002; a new minute starts
// again without counter. WriteCode 0 does nothing at all; digit 1 = 8 writes at registration.
TEST_F(OutputTest, StampsAndImmediateWrites)
{
    object_->SetEndTime(2006, 1, 1, 0, 0);
    object_->SetDate(At(2005, 3, 5, 14, 30));
    const int stamped = Register("out/tsoil.grd", 2);
    const int silent = Register("out/none.grd", 0);
    for (int i = 0; i < 3; ++i)
    {
        object_->OutputGrid(stamped, true, false);
        object_->OutputGrid(silent, true, false);
    }
    object_->SetDate(At(2005, 3, 5, 14, 31));
    object_->OutputGrid(stamped, true, false);
    EXPECT_EQ(object_->TakeNames(),
              (std::vector<std::string>{"out/tsoil_20050305.1430", "out/tsoil_20050305.1430_001",
                                        "out/tsoil_20050305.1430_002", "out/tsoil_20050305.1431"}));
    EXPECT_EQ((*pool_)[stamped].stepCounter, 4);
    EXPECT_EQ((*pool_)[silent].stepCounter, 0);

    const int filled = Register("out/melt.grd", 8);
    EXPECT_EQ(object_->TakeNames(), std::vector<std::string>{"out/melt.grd.filled"});
    EXPECT_EQ((*pool_)[filled].stepCounter, 1);
}

// Registering an entry again starts its periodic output over: no stamp counter carried over
// (no "_001" after the new registration) and the vegetation grids looked up anew, for the new
// output name's layer.
TEST_F(OutputTest, RegisteringAgainStartsOver)
{
    object_->SetEndTime(2006, 1, 1, 0, 0);
    object_->SetDate(At(2005, 3, 5, 14, 30));
    auto enter = [&](int index, const std::string& fileName, Grid grid,
                     const std::string& identifier, int writeCode)
    {
        GridRegistration r;
        r.index = index;
        r.fileName = fileName;
        r.grid = grid;
        r.identifier = identifier;
        r.writeCode = writeCode;
        r.firstRow = 1;
        r.lastRow = 3;
        object_->RegisterGrid(r);
    };
    Grid tsoil = NewGrid();
    const int stamped = Register("out/tsoil.grd", 2, tsoil);
    object_->OutputGrid(stamped, true, false);
    enter(stamped, "out/tsoil.grd", tsoil, "tsoil", 2);
    object_->OutputGrid(stamped, true, false);
    EXPECT_EQ(object_->TakeNames(),
              (std::vector<std::string>{"out/tsoil_20050305.1430", "out/tsoil_20050305.1430"}));
    EXPECT_EQ((*pool_)[stamped].stampCounter, 0);

    // The vegetation grids of layer 1: start 1 and stop 0 (inside the period), duration 1.
    auto constant = [&](double value)
    {
        Grid g = NewGrid();
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 4; ++c)
                g[r][c] = value;
        return g;
    };
    enter(pool_->FirstFreeEntry(), "vs.grd", constant(1), "VegetationStart1", 0);
    enter(pool_->FirstFreeEntry(), "ve.grd", constant(0), "VegetationStop1", 0);
    const int durationEntry = pool_->FirstFreeEntry();
    enter(durationEntry, "vd.grd", constant(1), "VegetationDuration1", 0);
    Grid etr = NewGrid();
    Fill(etr, 0);
    const int entry = pool_->FirstFreeEntry();
    enter(entry, "out/etr.grd", etr, "etr", 2000);
    object_->OutputGrid(entry, true, false);
    EXPECT_EQ((*pool_)[entry].vegetationDuration, (*pool_)[durationEntry].grid);

    // The duration grid is replaced (duration 2: released, the new one registered), the entry
    // registered again: the new grid is looked up.
    Grid longer = constant(2);
    object_->ReleaseGrid(durationEntry);
    enter(durationEntry, "vd.grd", longer, "VegetationDuration1", 0);
    enter(entry, "out/etr.grd", etr, "etr", 2000);
    EXPECT_EQ((*pool_)[entry].vegetationDuration, nullptr);
    object_->OutputGrid(entry, true, false);
    (*pool_)[entry].vegetationWriteFlag = 1;
    object_->OutputGrid(entry, true, false);
    EXPECT_EQ((*pool_)[entry].vegetationDuration, longer);
    // Two steps of 11 in cell (1,1) since the new registration, divided by the duration 2.
    ASSERT_EQ(object_->writes.size(), 1u);
    EXPECT_EQ(object_->writes[0].name, "out/etr_0005_vegper.mit");
    EXPECT_EQ(object_->writes[0].values[0], 11);
}

// Over three steps (10:00 to 12:00, the end), cell (1,3) holds nodata at the first step and
// cell (2,4) at the second; cell (3,3) never has a value. Nodata values are left out of sums,
// means and extremes; a cell without any value is written as nodata.
// Run three times: with OutputGrid's own pass over the companions; with the companions taken
// row by row (rows in reverse order, as threads may take them) in the owner's loop; and with
// the entries' companions taken together in one loop (an entry listed twice, and one not
// registered, among them: each entry's step is added once).
enum class CompanionPass
{
    own,
    inRows,
    together
};
class OutputCompanionsTest : public OutputTest, public ::testing::WithParamInterface<CompanionPass>
{
};

TEST_P(OutputCompanionsTest, NodataValuesStayOutOfSumsMeansAndExtremes)
{
    const CompanionPass pass = GetParam();
    object_->SetEndTime(2005, 3, 5, 12, 0);
    Grid q = NewGrid();
    Grid t = NewGrid();
    Grid held = NewGrid();
    const int sumEntry = Register("out/q.grd", 310, q); // run sum, minimum and maximum
    const int meanEntry = Register("out/t.grd", 50, t); // run mean
    const int heldEntry = Register("out/h.grd", 310, held);
    for (int step = 0; step < 3; ++step)
    {
        for (Grid g : {q, t, held})
        {
            Fill(g, step);
            g[3][3] = N;
            if (step == 0)
                g[1][3] = N;
            if (step == 1)
                g[2][4] = N;
        }
        object_->SetDate(At(2005, 3, 5, 10 + step, 0));
        if (pass == CompanionPass::inRows)
        {
            for (int entry : {sumEntry, meanEntry, heldEntry})
                ASSERT_TRUE(object_->TakeCompanionsInRows(entry, 1, 3));
            for (int r = 3; r >= 1; --r)
                for (int entry : {sumEntry, meanEntry, heldEntry})
                    object_->CompanionsRow(entry, r);
        }
        if (pass == CompanionPass::together)
        {
            const int entries[] = {sumEntry, 0, meanEntry, heldEntry, sumEntry};
            object_->TakeCompanionsTogether(entries, 5);
        }
        object_->OutputGrid(sumEntry, true, false);
        object_->OutputGrid(meanEntry, true, false);
        object_->OutputGrid(heldEntry, true, true); // held back: accumulates, writes nothing
    }
    const std::vector<RecordingObject::Write> expected = {
        {"masked", "out/q.min", {11, 12, 14, N, 21, N, 23, 24, N, 32, N, N}},
        {"masked", "out/q.max", {13, 14, 15, N, 23, N, 25, 26, N, 34, N, N}},
        {"masked", "out/q.sum", {36, 39, 29, N, 66, N, 72, 50, N, 99, N, N}},
        {"masked", "out/t.mit", {12, 13, 14.5, N, 22, N, 24, 25, N, 33, N, N}},
    };
    ASSERT_EQ(object_->writes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(object_->writes[i].kind, expected[i].kind);
        EXPECT_EQ(object_->writes[i].name, expected[i].name);
        EXPECT_EQ(object_->writes[i].values, expected[i].values);
    }
    // Written sums are reset: valid cells 0, the others nodata; the held-back sum goes on.
    const GridPoolEntry& e = (*pool_)[sumEntry];
    EXPECT_EQ(e.stepCounter, 0);
    EXPECT_EQ(e.sumGrid[1][1], 0);
    EXPECT_EQ(e.sumGrid[3][3], 0);
    EXPECT_EQ(e.sumGrid[2][2], N);
    EXPECT_EQ(e.sumCount[1][3], 0);
    EXPECT_EQ((*pool_)[heldEntry].sumGrid[1][1], 36);
    EXPECT_EQ((*pool_)[heldEntry].stepCounter, 3);
    // Rows are taken only over the entry's whole band, and only for an entry with output.
    EXPECT_FALSE(object_->TakeCompanionsInRows(sumEntry, 1, 2));
    EXPECT_FALSE(object_->TakeCompanionsInRows(Register("out/none.grd", 0), 1, 3));
}

INSTANTIATE_TEST_SUITE_P(OwnPassRowsAndTogether, OutputCompanionsTest,
                         ::testing::Values(CompanionPass::own, CompanionPass::inRows,
                                           CompanionPass::together));

// Each combination of companions (sum, minimum, maximum; of a grid or of a stack's level 1,
// which the grid mirrors) over four steps, at 1 and 8 threads, against the definitions written
// out here: a valid cell's sum adds its values other than nodata in step order and counts them;
// an invalid cell's sum is nodata; the first step sets the extremes (nodata for invalid cells),
// later steps replace a nodata extreme or a smaller minimum (larger maximum) by a valid value.
// Cell (1,1) holds nodata at every step, (1,3) at the first, (2,4) at the third.
TEST_F(OutputTest, EveryCombinationOfCompanionsFollowsItsDefinition)
{
    struct Case
    {
        int writeCode;
        bool stack;
    };
    const Case cases[] = {{10, false},  {100, false}, {200, false}, {300, false}, {110, false},
                          {210, false}, {310, false}, {10, true},   {300, true},  {310, true}};
    constexpr int kSteps = 4;
    const auto value = [](int r, int c, int step) -> double
    {
        if (!Valid(r, c) || (r == 1 && c == 1) || (r == 1 && c == 3 && step == 0) ||
            (r == 2 && c == 4 && step == 2))
            return N;
        // Not exactly representable, and falling or rising from step to step by cell.
        return 0.1 * (10 * r + c) + ((r + c) % 2 ? 0.37 : -0.29) * step;
    };
    for (int threads : {1, 8})
        for (const Case& k : cases)
        {
            SCOPED_TRACE("write code " + std::to_string(k.writeCode) +
                         (k.stack ? " of a stack" : "") + ", " + std::to_string(threads) +
                         " threads");
#ifdef _OPENMP
            const int keep = omp_get_max_threads();
            omp_set_num_threads(threads);
#endif
            object_->SetEndTime(2005, 3, 6, 0, 0);
            Grid g = NewGrid();
            Stack st = nullptr;
            const int entry = pool_->FirstFreeEntry();
            if (k.stack)
            {
                st = object_->AllocMatrix3D(1, 3, 1, 4, 2, 3);
                stacks_.push_back(st);
            }
            object_->RegisterGrid(entry, "out/c.grd", g, st, 2, "c", k.writeCode, 1, 3);
            const bool sum = k.writeCode % 100 != 0;
            const bool low = k.writeCode / 100 % 2 == 1;
            const bool high = k.writeCode / 200 == 1;
            double sums[4][5] = {}, counts[4][5] = {}, lows[4][5], highs[4][5];
            for (int step = 0; step < kSteps; ++step)
            {
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                    {
                        // The stack's level 1 holds the value; the grid what the producer left.
                        if (st)
                        {
                            st[r][c][1] = value(r, c, step);
                            g[r][c] = -1;
                        }
                        else
                            g[r][c] = value(r, c, step);
                        const double v = Valid(r, c) ? value(r, c, step) : N;
                        if (!Valid(r, c))
                            sums[r][c] = N;
                        else if (v != N)
                        {
                            sums[r][c] += v;
                            counts[r][c] += 1;
                        }
                        if (step == 0)
                            lows[r][c] = highs[r][c] = v;
                        else if (Valid(r, c) && v != N)
                        {
                            if (lows[r][c] == N || v < lows[r][c])
                                lows[r][c] = v;
                            if (highs[r][c] == N || v > highs[r][c])
                                highs[r][c] = v;
                        }
                    }
                object_->SetDate(At(2005, 3, 5, 10 + step, 0));
                object_->OutputGrid(entry, true, false);
            }
            EXPECT_TRUE(object_->writes.empty());
            const GridPoolEntry& e = (*pool_)[entry];
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 4; ++c)
                {
                    // Cells outside the row extents are not touched.
                    if (c < extents_[r].first || c > extents_[r].last)
                        continue;
                    SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                    if (st)
                    {
                        EXPECT_EQ(g[r][c], Valid(r, c) ? value(r, c, kSteps - 1) : -1);
                    }
                    if (sum)
                    {
                        EXPECT_EQ(e.sumGrid[r][c], sums[r][c]);
                        EXPECT_EQ(e.sumCount[r][c], counts[r][c]);
                    }
                    if (low)
                    {
                        EXPECT_EQ(e.minimumGrid[r][c], lows[r][c]);
                    }
                    if (high)
                    {
                        EXPECT_EQ(e.maximumGrid[r][c], highs[r][c]);
                    }
                }
            object_->ReleaseGrid(entry);
#ifdef _OPENMP
            omp_set_num_threads(keep);
#endif
        }
}

// The vegetation grids of a layer are found through "_Layer_<n>" in the output name. Cells add
// their value while start >= 0 and stop <= 0; the mean divides by the duration (a cell without
// a period, duration 0, has none); the accumulation itself stays a sum until the reset flag.
TEST_F(OutputTest, VegetationPeriodOfALayer)
{
    object_->SetEndTime(2006, 1, 1, 0, 0);
    object_->SetDate(At(2005, 9, 30, 10, 0));
    Grid etr = NewGrid();
    const int entry = Register("out/etr_Layer_3.grd", 2000, etr);
    Fill(etr, 0);
    EXPECT_CODE(errc::RequiredGridMissing, object_->OutputGrid(entry, true, false));
    if (transport::Rank() == 0) // only the first process's log shows entries
    {
        EXPECT_NE(log_.Console().find("VegetationStart3 not found in memory"), std::string::npos);
    }

    Grid start = NewGrid();
    Grid stop = NewGrid();
    Grid duration = NewGrid();
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            start[r][c] = r == 1 && c == 1 ? -1 : 1;
            stop[r][c] = r == 1 && c == 2 ? 1 : 0;
            duration[r][c] = r == 2 && c == 1 ? 0 : 2;
        }
    object_->RegisterGrid(pool_->FirstFreeEntry(), "vs.grd", start, nullptr, 1, "VegetationStart3",
                          0, 1, 3);
    object_->RegisterGrid(pool_->FirstFreeEntry(), "ve.grd", stop, nullptr, 1, "VegetationStop3", 0,
                          1, 3);
    object_->RegisterGrid(pool_->FirstFreeEntry(), "vd.grd", duration, nullptr, 1,
                          "VegetationDuration3", 0, 1, 3);
    GridPoolEntry& e = (*pool_)[entry];
    Fill(etr, 0);
    etr[2][3] = N;
    object_->OutputGrid(entry, true, false);
    Fill(etr, 1);
    e.vegetationWriteFlag = 1;
    object_->OutputGrid(entry, true, false);
    ASSERT_EQ(object_->writes.size(), 1u);
    EXPECT_EQ(object_->writes[0].name, "out/etr_Layer_3_0005_vegper.mit");
    EXPECT_EQ(object_->writes[0].values,
              (std::vector<double>{0, 0, 13.5, N, N, N, 12, 24.5, N, 32.5, 33.5, N}));
    EXPECT_EQ(e.vegetationWriteFlag, 0);
    EXPECT_EQ(e.vegetationGrid[1][3], 27);
    EXPECT_EQ(e.vegetationGrid[2][1], 43);

    e.vegetationResetFlag = 1;
    Fill(etr, 2);
    object_->OutputGrid(entry, true, false);
    EXPECT_EQ(e.vegetationResetFlag, 0);
    EXPECT_EQ(e.vegetationGrid[1][3], 0);
    EXPECT_EQ(e.vegetationGrid[2][2], N);
    EXPECT_EQ(object_->writes.size(), 1u);
}

// Stacks are written by digit 1 = 1..5 only. A stamped grid or stack (digits 2, 5..8) writes
// its plain name at run end also when its own period does not end there.
TEST_F(OutputTest, StackDigitsAndTheLastState)
{
    object_->SetEndTime(2005, 3, 5, 22, 0);
    const int codes[] = {5, 6, 7, 8, 10, 4};
    std::vector<int> entries;
    for (int code : codes)
    {
        Stack s = object_->AllocMatrix3D(1, 3, 1, 4, 1, 3);
        stacks_.push_back(s);
        s[2][3][0] = 7;
        s[2][3][1] = 8;
        const int entry = pool_->FirstFreeEntry();
        object_->RegisterGrid(entry, "out/s" + std::to_string(code) + ".stk", nullptr, s, 1,
                              "stack" + std::to_string(code), code, 1, 3);
        entries.push_back(entry);
    }
    const int monthly = Register("out/prec.grd", 6);
    for (int hour : {21, 22})
    {
        object_->SetDate(At(2005, 3, 5, hour, 0));
        for (int entry : entries)
            object_->OutputStack(entry, true, false);
        object_->OutputGrid(monthly, true, false);
    }
    EXPECT_EQ(object_->TakeNames(), (std::vector<std::string>{"out/s5.stk", "out/prec.grd"}));

    // 23:00 ends the day (with the one-hour shift) after the end of the run.
    object_->SetDate(At(2005, 3, 5, 23, 0));
    for (int entry : entries)
        object_->OutputStack(entry, true, false);
    ASSERT_EQ(object_->writes.size(), 3u);
    EXPECT_EQ(object_->writes[0].name, "out/s5_20050305.023");
    EXPECT_EQ(object_->writes[1].name, "out/s5.stk");
    EXPECT_EQ(object_->writes[2].name, "out/s4.stk");
    std::vector<double> levels(24, 0.0);
    levels[(2 - 1) * 8 + (3 - 1) * 2] = 7; // row 2, column 3, levels 0 and 1
    levels[(2 - 1) * 8 + (3 - 1) * 2 + 1] = 8;
    EXPECT_EQ(object_->writes[2].values, levels);
}

namespace
{
// A model object as the sub-model base makes it: it writes into a folder and steps through dates.
class SteppedObject : public modelobject
{
  public:
    SteppedObject(DiagnosticsLog* log, bool text, bool doubleValues, const std::string& folder)
        : modelobject(log, "control.txt", text, doubleValues, false, "", folder, nullptr, nullptr,
                      nullptr, 0, nullptr)
    {
        SetName("output_run");
        SetShiftMinutes(60);
    }
    void SetDate(const ModelDate& date) { current_ = date; }
};

// One run of the periodic output on an 8 x 3 domain, in a folder that all processes share:
//   row 1:  . x x x x x x .     extent 2..7
//   row 2:  x x . x x x x x     extent 1..8, (2,3) outside the zone grid
//   row 3:  . . x x x x . .     extent 3..6
// divided among 1 to 4 processes (the highest number owns the first cells; row 2 is split
// between processes from 2 processes on, row 1 too with 4). Two objects write through it: one
// in the text forms, one in the binary double forms. Grids hold 10 r + c + a step offset in
// their valid cells and nodata elsewhere, on every process for the rows it holds.
class OutputRun
{
  public:
    static constexpr int kColumns = 8;
    static constexpr int kRows = 3;

    OutputRun()
        : dir_(true), text_(&log_.Log(), true, false, dir_.Path() + "/"),
          binary_(&log_.Log(), false, true, dir_.Path() + "/")
    {
        for (SteppedObject* o : {&text_, &binary_})
            o->SetPool(pool_.get());
        // Entry 1 is the zone grid; the partition registers its grids behind it.
        text_.RegisterGrid(1, "zone.grd", nullptr, nullptr, 1, "zone", 0, 1, kRows);
        partition_ = std::make_unique<HandPartition>(text_, Layout());
        ModelDomain domain = text_.Domain();
        domain.xllcorner = 3500000;
        domain.yllcorner = 5200000.5;
        domain.cellsize = 100;
        text_.SetDomain(domain);
        binary_.SetDomain(domain);
        binary_.SetRowExtents(text_.RowExtents());
        binary_.SetOwnerGrid(text_.OwnerGrid());
        binary_.SetStripListGrid(text_.StripListGrid());
        binary_.SetCellCounts(text_.CellCounts());
        binary_.SetStrips(&partition_->SendStrips(), &partition_->ReceiveStrips());
        Grid zone = NewGrid();
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= kColumns; ++c)
                zone[r][c] = Valid(r, c) ? 1 : N;
        text_.RegisterGrid(1, "zone.grd", zone, nullptr, 1, "zone", 0, partition_->HeldFirst(),
                           partition_->HeldLast());
        if (transport::Rank() == 0)
            std::filesystem::create_directory(dir_.File("out"));
        transport::Barrier();
    }
    ~OutputRun()
    {
        for (int i = 1; i <= GridPool::kLastEntry; ++i)
            if (i != partition_->RegionsEntry() && i != partition_->HelperEntry())
                text_.ReleaseGrid(i);
        for (Grid g : grids_)
            text_.FreeMatrix(g, 1, kRows, kColumns);
        for (Stack s : stacks_)
            text_.FreeMatrix3D(s, 1, kRows);
        partition_.reset();
    }

    // The cells of the domain that belong to the zone grid.
    static bool Valid(int r, int c)
    {
        static const char* const cells[kRows] = {".xxxxxx.", "xx.xxxxx", "..xxxx.."};
        return cells[r - 1][c - 1] == 'x';
    }
    static double Base(int r, int c) { return 10.0 * r + c; }
    // Whether a layout exists for this run (the same answer on every process).
    static bool HasLayout() { return !Layout().empty(); }

    SteppedObject& Text() { return text_; }
    SteppedObject& Binary() { return binary_; }
    void SetEndTime(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t h,
                    std::int64_t min)
    {
        text_.SetEndTime(y, m, d, h, min);
        binary_.SetEndTime(y, m, d, h, min);
    }
    void SetDate(const ModelDate& date)
    {
        text_.SetDate(date);
        binary_.SetDate(date);
    }

    // A grid over the rows this process holds.
    Grid NewGrid()
    {
        grids_.push_back(
            text_.matrix(partition_->HeldFirst(), partition_->HeldLast(), kColumns, kRows));
        return grids_.back();
    }
    Stack NewStack(int levels)
    {
        stacks_.push_back(text_.AllocMatrix3D(partition_->HeldFirst(), partition_->HeldLast(), 1,
                                              kColumns, levels, kRows));
        return stacks_.back();
    }
    int Register(const std::string& fileName, int writeCode, Grid grid, Stack stack = nullptr,
                 int levels = 1)
    {
        const int entry = pool_->FirstFreeEntry();
        text_.RegisterGrid(entry, fileName, grid, stack, levels, "grid" + std::to_string(entry),
                           writeCode, partition_->HeldFirst(), partition_->HeldLast());
        return entry;
    }
    void Name(int entry, const std::string& identifier) { (*pool_)[entry].identifier = identifier; }
    // Valid cells Base + offset, the others nodata.
    void Fill(Grid g, double offset) const
    {
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= kColumns; ++c)
                g[r][c] = Valid(r, c) ? Base(r, c) + offset : N;
    }
    // Level l of a valid cell: Base + offset + 100 l.
    void Fill(Stack s, int levels, double offset) const
    {
        for (int r = partition_->HeldFirst(); r <= partition_->HeldLast(); ++r)
            for (int c = 1; c <= kColumns; ++c)
                for (int l = 0; l <= levels; ++l)
                    s[r][c][l] = Valid(r, c) ? Base(r, c) + offset + 100 * l : N;
    }
    GridPoolEntry& Entry(int entry) { return (*pool_)[entry]; }

    // Every file below the folder (relative name, contents); on the first process only, after
    // all processes have finished writing.
    std::map<std::string, std::string> Files() const
    {
        transport::Barrier();
        std::map<std::string, std::string> files;
        if (transport::Rank() != 0)
            return files;
        for (const auto& f : std::filesystem::recursive_directory_iterator(dir_.Path()))
            if (f.is_regular_file())
                files[std::filesystem::relative(f.path(), dir_.Path()).string()] =
                    ReadFile(f.path().string());
        return files;
    }

    // The expected contents of a text grid, a text stack and a binary double stack whose valid
    // cells hold value(r, c) (level l: value(r, c) + 100 l) and the others nodata.
    std::string TextGrid(const std::function<double(int, int)>& value) const
    {
        std::string text = Header("ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%"
                                  "lf\ncellsize\t%lf\nnodata_value\t%lf\n",
                                  true);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c)
                text += Format("%g", Valid(r, c) ? value(r, c) : N) + (c < kColumns ? "\t" : "\n");
        return text;
    }
    std::string TextStack(int levels, const std::function<double(int, int)>& value) const
    {
        const ModelDomain& d = text_.Domain();
        char header[512];
        std::snprintf(
            header, sizeof header,
            "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\ncnt\t%"
            "lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\naverage\t%lf\nnumlevels\t%lf\n",
            double(kColumns), double(kRows), d.xllcorner, d.yllcorner, d.cellsize, N, 0.0, 0.0, 0.0,
            0.0, 0.0, double(levels));
        std::string text = header;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c)
                for (int l = 0; l <= levels; ++l)
                    text += Format("%lg\n", Valid(r, c) ? value(r, c) + 100 * l : N);
        return text;
    }
    std::string BinaryStack(int levels, const std::function<double(int, int)>& value) const
    {
        const ModelDomain& d = text_.Domain();
        std::vector<double> v = {
            double(kColumns), double(kRows), d.xllcorner, d.yllcorner, d.cellsize, N, 0, 0, 0, 0, 0,
            double(levels)};
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c)
                for (int l = 0; l <= levels; ++l)
                    v.push_back(Valid(r, c) ? value(r, c) + 100 * l : N);
        std::string bytes(v.size() * sizeof(double), '\0');
        std::memcpy(bytes.data(), v.data(), bytes.size());
        return bytes;
    }

  private:
    static std::vector<std::string> Layout()
    {
        switch (transport::Size())
        {
        case 1:
            return {".000000.", "00.00000", "..0000.."};
        case 2:
            return {".111111.", "11.00000", "..0000.."};
        case 3:
            return {".222222.", "22.11111", "..0000.."};
        case 4:
            return {".333322.", "22.11111", "..0000.."};
        default:
            return {};
        }
    }
    static std::string Format(const char* format, double value)
    {
        char text[64];
        std::snprintf(text, sizeof text, format, value);
        return text;
    }
    std::string Header(const char* format, bool) const
    {
        const ModelDomain& d = text_.Domain();
        char header[512];
        std::snprintf(header, sizeof header, format, kColumns, kRows, d.xllcorner, d.yllcorner,
                      d.cellsize, N);
        return header;
    }

    CapturedLog log_;
    TempDir dir_;
    std::unique_ptr<GridPool> pool_ = GridPool::Create(log_.Log());
    SteppedObject text_;
    SteppedObject binary_;
    std::unique_ptr<HandPartition> partition_;
    std::vector<Grid> grids_;
    std::vector<Stack> stacks_;
};

// The line of a file (1 = first).
std::string Line(const std::string& text, int number)
{
    std::size_t from = 0;
    for (int i = 1; i < number && from != std::string::npos; ++i)
    {
        from = text.find('\n', from);
        from = from == std::string::npos ? from : from + 1;
    }
    if (from == std::string::npos)
        return "";
    return text.substr(from, text.find('\n', from) - from);
}

// Exactly the expected files, each with its expected contents.
void ExpectFiles(const std::map<std::string, std::string>& files,
                 const std::map<std::string, std::string>& expected)
{
    std::vector<std::string> names, expectedNames;
    for (const auto& f : files)
        names.push_back(f.first);
    for (const auto& f : expected)
        expectedNames.push_back(f.first);
    EXPECT_EQ(names, expectedNames);
    for (const auto& [name, contents] : expected)
    {
        SCOPED_TRACE(name);
        const auto f = files.find(name);
        EXPECT_TRUE(f != files.end() && f->second == contents)
            << (f == files.end() ? "missing" : "written:\n" + f->second) << "\nexpected:\n"
            << contents;
    }
}
} // namespace

// Hourly steps from 2004-12-31 20:00 to the end of the run at 2005-01-01 04:00, with the
// interval end one hour after each step's date: the step at 23:00 ends the day, the month and
// the year. Every process count writes the same files, byte for byte.
TEST(OutputFiles, HourlyRunOverTheTurnOfTheYear)
{
    if (!OutputRun::HasLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    OutputRun run;
    const std::vector<ModelDate> dates = {
        At(2004, 12, 31, 20, 0), At(2004, 12, 31, 21, 0), At(2004, 12, 31, 22, 0),
        At(2004, 12, 31, 23, 0), At(2005, 1, 1, 0, 0),    At(2005, 1, 1, 1, 0),
        At(2005, 1, 1, 2, 0),    At(2005, 1, 1, 3, 0),    At(2005, 1, 1, 4, 0)};
    run.SetEndTime(2005, 1, 1, 4, 0);
    run.SetDate(dates[0]);

    struct Registered
    {
        Grid grid;
        int entry;
    };
    auto grid = [&](const std::string& name, int code)
    {
        Grid g = run.NewGrid();
        run.Fill(g, 0);
        return Registered{g, run.Register(name, code, g)};
    };
    const Registered tsoil = grid("out/tsoil.grd", 5);        // day end, stamped
    const Registered runoff = grid("out/runoff.grd", 311);    // every step; run sum, min, max
    const Registered temp = grid("out/temp.grd", 50);         // run mean
    const Registered prec = grid("out/prec.grd", 26);         // month end, stamped; year sum
    const Registered evap = grid("out/evap.grd", 77);         // year end, stamped; month mean
    const Registered snow = grid("out/snow.grd", 34);         // day end; month sum
    const Registered melt = grid("out/melt.grd", 88);         // ".filled" at once; day mean
    const Registered rain = grid("out/rain.grd", 40);         // day sum
    const Registered etr = grid("out/etr_Layer_2.grd", 2000); // vegetation-period mean
    // The vegetation period of layer 2: (1,2) has not started, (2,1) has stopped, (3,3) has no
    // duration.
    Grid start = run.NewGrid();
    Grid stop = run.NewGrid();
    Grid duration = run.NewGrid();
    for (int r = 1; r <= OutputRun::kRows; ++r)
        for (int c = 1; c <= OutputRun::kColumns; ++c)
            if (start[r])
            {
                start[r][c] = r == 1 && c == 2 ? -1 : 1;
                stop[r][c] = r == 2 && c == 1 ? 1 : 0;
                duration[r][c] = r == 3 && c == 3 ? 0 : 2;
            }
    run.Name(run.Register("vs.grd", 0, start), "VegetationStart2");
    run.Name(run.Register("ve.grd", 0, stop), "VegetationStop2");
    run.Name(run.Register("vd.grd", 0, duration), "VegetationDuration2");
    Stack soil = run.NewStack(2);
    const int soilEntry = run.Register("out/soilmoist.stk", 5, nullptr, soil, 2);
    Stack layers = run.NewStack(1);
    const int layersEntry = run.Register("out/layers.stk", 3, nullptr, layers, 1);

    for (std::size_t k = 0; k < dates.size(); ++k)
    {
        run.SetDate(dates[k]);
        for (const Registered* g :
             {&tsoil, &runoff, &temp, &prec, &evap, &snow, &melt, &rain, &etr})
            run.Fill(g->grid, static_cast<double>(k));
        if (k == 0 && runoff.grid[2])
            runoff.grid[2][4] = N; // no value at the first step
        run.Fill(soil, 2, static_cast<double>(k));
        run.Fill(layers, 1, static_cast<double>(k));
        if (k == 3)
            run.Entry(etr.entry).vegetationWriteFlag = 1;
        run.Text().OutputGrid(tsoil.entry, true, false);
        run.Text().OutputGrid(tsoil.entry, true, false); // a second write in the same minute
        for (const Registered* g : {&runoff, &temp, &prec, &evap, &snow, &melt, &rain, &etr})
            run.Text().OutputGrid(g->entry, true, false);
        run.Text().OutputStack(soilEntry, true, false);
        run.Binary().OutputStack(layersEntry, true, false);
    }

    auto at = [](double offset)
    { return [offset](int r, int c) { return OutputRun::Base(r, c) + offset; }; };
    // Sums of the values of steps 0..3 (the day, month and year) and of the whole run.
    auto times = [](double factor, double offset)
    { return [factor, offset](int r, int c) { return factor * OutputRun::Base(r, c) + offset; }; };
    const std::map<std::string, std::string> expected = {
        {"out/tsoil_20041231.2300", run.TextGrid(at(3))},
        {"out/tsoil_20041231.2300_001", run.TextGrid(at(3))},
        {"out/tsoil.grd", run.TextGrid(at(8))},
        {"out/runoff.grd", run.TextGrid(at(8))},
        {"out/runoff.sum",
         run.TextGrid([](int r, int c)
                      { return r == 2 && c == 4 ? 228 : 9 * OutputRun::Base(r, c) + 36; })},
        {"out/runoff.min",
         run.TextGrid([](int r, int c) { return r == 2 && c == 4 ? 25 : OutputRun::Base(r, c); })},
        {"out/runoff.max", run.TextGrid(at(8))},
        {"out/temp.mit", run.TextGrid(at(4))},
        {"out/prec_20041231.2300", run.TextGrid(at(3))},
        {"out/prec_0400.sum", run.TextGrid(times(4, 6))},
        {"out/prec.grd", run.TextGrid(at(8))},
        {"out/evap_20041231.2300", run.TextGrid(at(3))},
        {"out/evap_200412.mit", run.TextGrid(at(1.5))},
        {"out/evap.grd", run.TextGrid(at(8))},
        {"out/snow.grd", run.TextGrid(at(3))},
        {"out/snow_200412.sum", run.TextGrid(times(4, 6))},
        {"out/melt.grd.filled", run.TextGrid(at(8))},
        {"out/melt.grd", run.TextGrid(at(8))},
        // The registration's write added step 0's values once more: (5 base + 6) / 5.
        {"out/melt_0412.31m", run.TextGrid(at(1.2))},
        {"out/rain_0412.31s", run.TextGrid(times(4, 6))},
        {"out/etr_Layer_2_0004_vegper.mit", run.TextGrid(
                                                [](int r, int c)
                                                {
                                                    if ((r == 1 && c == 2) || (r == 2 && c == 1))
                                                        return 0.0;
                                                    return r == 3 && c == 3
                                                               ? N
                                                               : 2 * OutputRun::Base(r, c) + 3;
                                                })},
        {"out/soil_20041231.023", run.TextStack(2, at(3))},
        {"out/soilmoist.stk", run.TextStack(2, at(8))},
        {"out/layers.stk", run.BinaryStack(1, at(8))},
    };
    std::map<std::string, std::string> files = run.Files();
    if (transport::Rank() != 0)
        return;
    ExpectFiles(files, expected);
    // A few values by hand: the run sum of cell (1,2) is 12 + 13 + ... + 20 = 144, the
    // cell that had no value at step 0 (25 + 26 + ... + 32 = 228), the daily mean of melt
    // (12 + 12 + 13 + 14 + 15) / 5 = 13.2 and the vegetation mean (13 + 14 + 15 + 16) / 2 = 29.
    EXPECT_EQ(Line(files["out/runoff.sum"], 7), "-9999\t144\t153\t162\t171\t180\t189\t-9999");
    EXPECT_EQ(Line(files["out/runoff.sum"], 8), "225\t234\t-9999\t228\t261\t270\t279\t288");
    EXPECT_EQ(Line(files["out/runoff.min"], 8), "21\t22\t-9999\t25\t25\t26\t27\t28");
    EXPECT_EQ(Line(files["out/melt_0412.31m"], 7),
              "-9999\t13.2\t14.2\t15.2\t16.2\t17.2\t18.2\t-9999");
    EXPECT_EQ(Line(files["out/etr_Layer_2_0004_vegper.mit"], 7),
              "-9999\t0\t29\t31\t33\t35\t37\t-9999");
    EXPECT_EQ(Line(files["out/etr_Layer_2_0004_vegper.mit"], 9),
              "-9999\t-9999\t-9999\t71\t73\t75\t-9999\t-9999");
    EXPECT_EQ(Line(files["out/prec_0400.sum"], 1), "ncols\t8");
}

// Daily steps at 23:00 over the end of February 2004: February 29 ends the month.
TEST(OutputFiles, LeapYearFebruaryEndsOnThe29th)
{
    if (!OutputRun::HasLayout())
        GTEST_SKIP() << "layouts exist for 1 to 4 processes";
    OutputRun run;
    const std::vector<ModelDate> dates = {At(2004, 2, 28, 23, 0), At(2004, 2, 29, 23, 0),
                                          At(2004, 3, 1, 23, 0)};
    run.SetEndTime(2004, 3, 1, 23, 0);
    run.SetDate(dates[0]);
    Grid monthly = run.NewGrid();
    Grid daily = run.NewGrid();
    const int monthlyEntry = run.Register("out/feb.grd", 36, monthly); // month end; month sum
    const int dailyEntry = run.Register("out/day.grd", 40, daily);     // day sum
    for (std::size_t k = 0; k < dates.size(); ++k)
    {
        run.SetDate(dates[k]);
        run.Fill(monthly, static_cast<double>(k));
        run.Fill(daily, static_cast<double>(k));
        run.Text().OutputGrid(monthlyEntry, true, false);
        run.Text().OutputGrid(dailyEntry, true, false);
    }
    auto at = [](double factor, double offset)
    { return [factor, offset](int r, int c) { return factor * OutputRun::Base(r, c) + offset; }; };
    const std::map<std::string, std::string> expected = {
        {"out/feb_20040229.2300", run.TextGrid(at(1, 1))},
        {"out/feb_200402.sum", run.TextGrid(at(2, 1))},
        {"out/feb.grd", run.TextGrid(at(1, 2))}, // the last state; March has not ended
        {"out/day_0402.28s", run.TextGrid(at(1, 0))},
        {"out/day_0402.29s", run.TextGrid(at(1, 1))},
        {"out/day_0403.01s", run.TextGrid(at(1, 2))},
    };
    std::map<std::string, std::string> files = run.Files();
    if (transport::Rank() != 0)
        return;
    ExpectFiles(files, expected);
    // 12 + 13 over February 28 and 29.
    EXPECT_EQ(Line(files["out/feb_200402.sum"], 7), "-9999\t25\t27\t29\t31\t33\t35\t-9999");
}
