#include "core/errors.h"
#include "core/gridoutputnames.h"
#include "core/gridpool.h"
#include "core/modelobject.h"
#include "tests/core/console_text.h"
#include "tests/support/test_support.h"

#include <memory>
#include <string>
#include <vector>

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

// Over three steps (10:00 to 12:00, the end), cell (1,3) holds nodata at the first step and
// cell (2,4) at the second; cell (3,3) never has a value. Nodata values are left out of sums,
// means and extremes; a cell without any value is written as nodata.
TEST_F(OutputTest, NodataValuesStayOutOfSumsMeansAndExtremes)
{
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
    EXPECT_NE(log_.Console().find("VegetationStart3 not found in memory"), std::string::npos);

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
