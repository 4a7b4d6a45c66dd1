/*
 * Checks the grid pool: how grids are registered at numbered positions, found again by identifier,
 * demanded under an error code, and released. Most tests go through a model object that borrows
 * the pool; one drives the pool directly with its own allocator. In both setups the test owns the
 * registered grids, while the pool makes and frees the companion grids that a write code asks for.
 * That fixes the order at the end of a test: entries are released first, then the grids are freed.
 * Failed calls are checked by error code, and often by the exact console text too.
 */
#include "core/errors.h"
#include "core/memory_handling.h"
#include "core/model/gridpool.h"
#include "core/model/modelobject.h"
#include "core/process/transport.h"
#include "tests/support/console_text.h"
#include "tests/support/test_support.h"

#include <array>
#include <cstdint>
#include <memory>

namespace
{
// A sub-model over a 4 x 3 domain that owns three grids and borrows the pool.
class PoolTest : public ::testing::Test
{
  protected:
    PoolTest()
        : object_(&log_.Log(), "control.txt", false, false, false, "", "", nullptr, nullptr,
                  nullptr, 0, nullptr)
    {
        object_.SetName("evapotranspiration");
        ModelDomain domain;
        domain.ncols = 4;
        domain.nrows = 3;
        domain.firstRow = 1;
        domain.lastRow = 3;
        domain.nodata = -9999;
        object_.SetDomain(domain);
        // The object gets a plain pointer and pool_ keeps the ownership, so the pool has to be set
        // before the first registration and must outlive its use by the object.
        object_.SetPool(pool_.get());
        for (Grid& g : grids_)
            g = object_.matrix(1, 3, 4, 3);
    }
    ~PoolTest() override
    {
        // Every position is visited instead of stopping at the first free one, because tests leave
        // gaps and also register at position 999. Releasing an entry that is already free does
        // nothing.
        for (int i = 1; i <= GridPool::kFullPosition; ++i)
            object_.ReleaseGrid(i);
        // The pool never frees a registered grid, so the three grids are freed here, once no entry
        // refers to them any more.
        for (Grid g : grids_)
            object_.FreeMatrix(g, 1, 3, 4);
    }
    void Register(int index, const std::string& id, Grid grid, int writeCode = 0)
    {
        // The entry is a plain grid: no stack, one level, rows 1 to 3. The file name is derived
        // from the identifier, so "dem" gives "out/dem.grd". A write code of 0 asks for no
        // companion grids.
        object_.RegisterGrid(index, "out/" + id + ".grd", grid, nullptr, 1, id, writeCode, 1, 3);
    }

    // Members are built in this order and destroyed in reverse: the log comes first because the
    // pool and the object are both made with it.
    CapturedLog log_;
    std::unique_ptr<GridPool> pool_ = GridPool::Create(log_.Log());
    modelobject object_;
    Grid grids_[3] = {};
};

// Builds the text for a failed look-up of a single grid. The identifier appears twice, the
// requester once; callers wrap the result in ConsoleEntry before comparing.
std::string NotFound(const std::string& id, const std::string& object)
{
    return "\n---------------- !!! ERROR !!!  --------------------------\n" + id +
           " not found in memory,\nThese data are needed within " + object +
           " \nif they are interpolated data, please specify an interpolator for\n" + id +
           " in the control file or read it in as a standardfile,\n"
           "-----------------------------------------------------------\n";
}
} // namespace

TEST_F(PoolTest, NewPoolHasItsDefaults)
{
    // A position in the middle of the pool, which no test registers, shows that the defaults are
    // set beyond the first entries.
    const GridPoolEntry& e = (*pool_)[500];
    EXPECT_EQ(e.levelCount, 1);
    // A new pool starts this counter at 1, whereas a registration sets it to 0.
    EXPECT_EQ(e.stepCounter, 1.0);
    EXPECT_EQ(e.standard.periodCount, -1);
    EXPECT_EQ(e.standard.periodCounter, -1);
    EXPECT_EQ(e.standard.readCode, 1);
    EXPECT_TRUE(e.standard.persistent);
    EXPECT_FALSE(e.fileName);
    EXPECT_FALSE(e.identifier);
    // Positions count from 1, which leaves 0 free to mean "not found" in the look-ups.
    EXPECT_EQ(pool_->FirstFreeEntry(), 1);
}

TEST_F(PoolTest, EmptyPoolFindsNothing)
{
    EXPECT_EQ(object_.FindGrid("temperature", false), 0);
    EXPECT_EQ(object_.FindGrid("temperature", true), 0);
    EXPECT_CODE(errc::RequiredGridMissing, object_.RequireGrid("temperature"));
    // The console holds exactly one entry, so the two FindGrid calls before it reported their
    // misses by the return value 0 alone.
    EXPECT_EQ(log_.Console(), ConsoleEntry(NotFound("temperature", "evapotranspiration")));
}

TEST_F(PoolTest, RegisteredGridsAreFoundByIdentifier)
{
    Register(1, "zones", grids_[0]);
    Register(2, "dem", grids_[1]);
    Register(3, "temperature", grids_[2]);
    EXPECT_EQ(object_.FindGrid("zones", false), 1);
    EXPECT_EQ(object_.FindGrid("temperature", false), 3);
    EXPECT_EQ(object_.RequireGrid("dem"), 2);
    EXPECT_EQ((*pool_)[object_.RequireGrid("temperature")].grid, grids_[2]);
    EXPECT_EQ(object_.FindGrid("Temperature", false), 0) << "identifiers are case-sensitive";
    EXPECT_EQ(object_.FindGrid("temperature ", false), 0);
    EXPECT_EQ(pool_->FirstFreeEntry(), 4);
    const GridPoolEntry& e = (*pool_)[3];
    EXPECT_EQ(*e.fileName, "out/temperature.grd");
    // The entry had no output name before, so registration takes the file name for it and marks it
    // as owned. An output name set beforehand is treated differently, see
    // ReleaseFreesWhatTheEntryOwns.
    EXPECT_EQ(*e.outputName, "out/temperature.grd");
    EXPECT_EQ(e.ownsOutputName, 1);
    EXPECT_EQ(e.stepCounter, 0.0);
    EXPECT_EQ(e.firstRow, 1);
    EXPECT_EQ(e.lastRow, 3);
    EXPECT_EQ(log_.Console(), "");
}

// Every scan ends at the first free entry: a grid behind a gap is invisible.
TEST_F(PoolTest, ReleasedEntryHidesTheEntriesBehindIt)
{
    Register(1, "zones", grids_[0]);
    Register(2, "dem", grids_[1]);
    Register(3, "temperature", grids_[2]);
    object_.ReleaseGrid(2);
    EXPECT_FALSE((*pool_)[2].fileName);
    // Entry 3 is still registered, but the scan stops at the freed position 2. Even includeEmpty
    // does not carry it past an entry without a file name.
    EXPECT_EQ(object_.FindGrid("temperature", true), 0);
    EXPECT_EQ(object_.FindGrid("zones", false), 1);
    EXPECT_CODE(errc::RequiredGridMissing, object_.RequireGrid("temperature"));
    // The gap itself is the next position handed out, so a registration there makes entry 3
    // reachable again.
    EXPECT_EQ(pool_->FirstFreeEntry(), 2);
}

// An entry without a grid (a stack only) is seen by the Require look-ups; FindGrid compares it
// only with includeEmpty, and without it the scan ends there.
TEST_F(PoolTest, EntriesWithoutGrid)
{
    Stack stack = object_.AllocMatrix3D(1, 3, 1, 4, 2, 3);
    Register(1, "zones", grids_[0]);
    object_.RegisterGrid(2, "out/snow.stk", nullptr, stack, 2, "snow_layers", 0, 1, 3);
    Register(3, "temperature", grids_[2]);
    EXPECT_EQ(object_.RequireGrid("snow_layers"), 2);
    EXPECT_EQ(object_.RequireGrid("temperature"), 3);
    // Entry 2 has no grid, so the scan ends there without comparing its name. The same stop hides
    // temperature at position 3 below, although that entry does have a grid.
    EXPECT_EQ(object_.FindGrid("snow_layers", false), 0);
    EXPECT_EQ(object_.FindGrid("snow_layers", true), 2);
    EXPECT_EQ(object_.FindGrid("temperature", false), 0);
    EXPECT_EQ(object_.FindGrid("temperature", true), 3);
    EXPECT_EQ((*pool_)[2].levelCount, 2);
    EXPECT_EQ((*pool_)[2].stack, stack);
    // Entry 1 is compared before any stop rule.
    (*pool_)[1].grid = nullptr;
    // Clearing the entry's pointer does not lose the cells: grids_ still holds them for the
    // destructor.
    EXPECT_EQ(object_.FindGrid("zones", false), 1);
    // The stack belongs to the test, not to the entry. Releasing the entry first means that no
    // registered entry refers to freed cells.
    object_.ReleaseGrid(2);
    object_.FreeMatrix3D(stack, 1, 3);
}

// The first alternative present wins wherever the alternatives lie.
TEST_F(PoolTest, AlternativesInTheirOrder)
{
    Register(1, "temperature", grids_[0]);
    Register(2, "dem", grids_[1]);
    Register(3, "corr_temperature", grids_[2]);
    // The order of the arguments decides, not the position: corr_temperature at 3 is preferred to
    // temperature at 1. With the names swapped, the next call returns 1.
    EXPECT_EQ(object_.RequireOneOf3Grids("corr_temperature", "temperature", "tmean"), 3);
    EXPECT_EQ(object_.RequireOneOf3Grids("tmean", "temperature", "corr_temperature"), 1);
    EXPECT_EQ(object_.RequireOneOf4Grids("a", "b", "c", "dem"), 2);
    EXPECT_EQ(object_.RequireOneOf4Grids("dem", "temperature", "c", "d"), 2);
    EXPECT_EQ(log_.Console(), "");

    EXPECT_CODE(errc::RequiredGridMissing, object_.RequireOneOf3Grids("rh", "humidity", "vp"));
    EXPECT_CODE(errc::RequiredGridMissing, object_.RequireOneOf4Grids("a", "b", "c", "d"));
    // The list of alternatives appears twice in the text, joined by commas with "or" before the
    // last name. The comparison is exact, spelling included.
    auto message = [](const std::string& list)
    {
        return "\n---------------- !!! ERROR !!!  ------------------------------------\n"
               "Wether " +
               list +
               " \nwhere found in memory,\nOne of these data sets has to be present within "
               "evapotranspiration \nIf the data are to be interpolated, please specify an "
               "interpolatior for\n" +
               list +
               " in the control file,\nor read it as a standard grid \n"
               "-----------------------------------------------------------------------\n";
    };
    EXPECT_EQ(log_.Console(),
              ConsoleEntries({message("rh, humidity or vp"), message("a, b, c or d")}));
}

// WriteCode digits and the companion grids they ask for.
TEST_F(PoolTest, WriteCodeDigitsAndCompanions)
{
    struct Case
    {
        // The write code is split into decimal digits from the right: 1234 gives digit1 4, digit2
        // 3, hundreds 2 and digit4 1. The hundreds digit selects the extremes: 1 the minimum, 2
        // the maximum, 3 both. A negative code keeps its sign in each digit, as C++ remainders do,
        // so -12 gives -2 and -1.
        int code;
        int digit1, digit2, minimum, maximum, digit4;
    };
    const Case cases[] = {
        {1234, 4, 3, 0, 1, 1}, {0, 0, 0, 0, 0, 0},    {310, 0, 1, 1, 1, 0},
        {150, 0, 5, 1, 0, 0},  {2003, 3, 0, 0, 0, 2}, {-12, -2, -1, 0, 0, 0},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.code);
        // Position 1 is reused for every case without a release. This is accepted because the grid
        // is the same one; a different grid would be refused.
        Register(1, "runoff", grids_[0], k.code);
        const GridPoolEntry& e = (*pool_)[1];
        EXPECT_EQ(e.digit1, k.digit1);
        EXPECT_EQ(e.digit2, k.digit2);
        EXPECT_EQ(e.minimumFlag, k.minimum);
        EXPECT_EQ(e.maximumFlag, k.maximum);
        EXPECT_EQ(e.digit4, k.digit4);
        EXPECT_EQ(e.extremesStarted, 0);
        const std::pair<Grid, const std::string*> companions[] = {
            {e.sumGrid, &e.sumName},
            {e.minimumGrid, &e.minimumName},
            {e.maximumGrid, &e.maximumName},
            {e.vegetationGrid, &e.vegetationName}};
        // Any nonzero digit2 asks for the sum grid, even the -1 from code -12. Digit1 asks for no
        // companion: 2003 has digit1 3 and gets only the vegetation grid, from its digit4 of 2.
        const bool wanted[] = {k.digit2 != 0, k.minimum == 1, k.maximum == 1, k.digit4 != 0};
        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(companions[i].first != nullptr, wanted[i]);
            EXPECT_EQ(*companions[i].second, wanted[i] ? "out/runoff.grd" : "");
            if (companions[i].first)
            {
                // Zero-filled over the entry's band and all columns.
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                        EXPECT_EQ(companions[i].first[r][c], 0.0);
                // Row 0 lies outside the band 1 to 3, so it has no cells and its row pointer is
                // null.
                EXPECT_EQ(companions[i].first[0], nullptr);
            }
        }
        // Registering the entry again replaces its companions (LeakSanitizer checks the old ones
        // are freed).
    }
}

TEST_F(PoolTest, PositionsAndNameLimits)
{
    Register(999, "last", grids_[0]);
    EXPECT_EQ(*(*pool_)[999].identifier, "last");
    // Position 1000 is refused with the message of a full pool, while 0, 1001 and -3 get the
    // message naming the valid range. The error code is the same for all four.
    EXPECT_CODE(errc::NoFreeGrid, Register(1000, "full", grids_[0]));
    EXPECT_CODE(errc::NoFreeGrid, Register(0, "zero", grids_[0]));
    EXPECT_CODE(errc::NoFreeGrid, Register(1001, "beyond", grids_[0]));
    EXPECT_CODE(errc::NoFreeGrid, Register(-3, "negative", grids_[0]));
    EXPECT_EQ(log_.Console(),
              ConsoleEntries({"no free grid in memory,(max. 1000)!",
                              "grid pool position 0 is not one of 1..999 (grid zero in "
                              "evapotranspiration)",
                              "grid pool position 1001 is not one of 1..999 (grid beyond in "
                              "evapotranspiration)",
                              "grid pool position -3 is not one of 1..999 (grid negative in "
                              "evapotranspiration)"}));

    // Identifiers of up to 100 and file names of up to 2400 characters are kept whole; longer
    // ones are refused and the entry stays as it was.
    const std::string id100(100, 'i');
    const std::string name2400(2400, 'f');
    object_.RegisterGrid(5, name2400, grids_[1], nullptr, 1, id100, 0, 1, 3);
    EXPECT_EQ(*(*pool_)[5].identifier, id100);
    EXPECT_EQ(*(*pool_)[5].fileName, name2400);
    // The identifier is now 101 characters long. The grid is the one entry 5 already holds, so
    // only the length can cause the refusal, not the rule about occupied entries.
    EXPECT_CODE(errc::NameTooLong,
                object_.RegisterGrid(5, "x.grd", grids_[1], nullptr, 1, id100 + "i", 0, 1, 3));
    EXPECT_CODE(errc::NameTooLong,
                object_.RegisterGrid(5, name2400 + "f", grids_[1], nullptr, 1, "short", 0, 1, 3));
    EXPECT_EQ(*(*pool_)[5].identifier, id100);
    EXPECT_EQ(*(*pool_)[5].fileName, name2400);
}

TEST_F(PoolTest, ReleaseFreesWhatTheEntryOwns)
{
    // Code 1311 asks for all four companions: digit2 1 for the sum, hundreds 3 for both extremes,
    // digit4 1 for the vegetation grid. The release below therefore has something of each kind to
    // free.
    Register(1, "zones", grids_[0], 1311);
    // A standard grid whose output name the configuration brought.
    (*pool_)[2].outputName = "out/dem_out.grd";
    Register(2, "dem", grids_[1], 10);
    // The output name was there before the registration, so the entry keeps it without owning it.
    EXPECT_EQ((*pool_)[2].ownsOutputName, 0);

    object_.ReleaseGrid(1);
    const GridPoolEntry& e = (*pool_)[1];
    EXPECT_FALSE(e.fileName);
    EXPECT_FALSE(e.identifier);
    EXPECT_FALSE(e.outputName);
    EXPECT_EQ(e.grid, nullptr);
    EXPECT_EQ(e.sumGrid, nullptr);
    EXPECT_EQ(e.minimumGrid, nullptr);
    EXPECT_EQ(e.vegetationGrid, nullptr);
    EXPECT_EQ(e.levelCount, 0);
    EXPECT_EQ(e.digit1, 0);
    EXPECT_EQ(e.digit2, 1) << "digits other than digit 1 keep their values";
    object_.ReleaseGrid(1); // a second release is harmless

    object_.ReleaseGrid(2);
    // Only an owned output name is cleared by a release. This one stays for a later registration
    // at the same position, unlike that of entry 1 above.
    EXPECT_EQ(*(*pool_)[2].outputName, "out/dem_out.grd");
    // Positions outside the pool are ignored.
    object_.ReleaseGrid(0);
    object_.ReleaseGrid(-1);
    object_.ReleaseGrid(1001);
    EXPECT_EQ(log_.Console(), "");
}

// The pool's own operations, without a model object: a registration by named fields, the
// look-ups, the failure naming the requester, and the release of the companions (with the
// allocator that made them; LeakSanitizer checks they are freed).
TEST(GridPoolAlone, RegisterFindRequireRelease)
{
    CapturedLog log;
    memory_handling allocator(&log.Log());
    GridPool pool;
    Grid zones = allocator.matrix(1, 3, 4, 3);
    Grid runoff = allocator.matrix(1, 3, 4, 3);

    GridRegistration r;
    r.index = 1;
    r.fileName = "zones.grd";
    r.grid = zones;
    r.identifier = "zones";
    r.firstRow = 1;
    r.lastRow = 3;
    pool.Register(r, allocator, 4, 3, &log.Log(), "tests");
    // The registration record is reused: only the changed fields are set again, while the rows 1
    // to 3 carry over. With one entry registered, the first free position is 2.
    r.index = pool.FirstFreeEntry();
    r.fileName = "out/runoff.grd";
    r.grid = runoff;
    r.identifier = "runoff";
    r.writeCode = 1350; // run mean, both extremes, vegetation-period sum
    pool.Register(r, allocator, 4, 3, &log.Log(), "tests");

    const GridPoolEntry& e = pool[2];
    EXPECT_EQ(*e.outputName, "out/runoff.grd");
    EXPECT_EQ(e.digit2, 5);
    EXPECT_TRUE(e.sumGrid && e.minimumGrid && e.maximumGrid && e.vegetationGrid);
    EXPECT_EQ(pool.Find("runoff", false), 2);
    EXPECT_EQ(pool.FindIdentifier("runoff"), 2);
    // The first name is absent, so the second one decides: runoff at 2 wins over zones at 1, which
    // is listed later.
    EXPECT_EQ(pool.Require({"corr_runoff", "runoff", "zones"}, &log.Log(), "tests"), 2);
    EXPECT_EQ(log.Console(), "");
    EXPECT_CODE(errc::RequiredGridMissing, pool.Require({"snow"}, &log.Log(), "the snow model"));
    EXPECT_EQ(log.Console(), ConsoleEntry(NotFound("snow", "the snow model")));

    // The reference e points into the pool, so the checks below see the cleared entry. The pool is
    // handed the allocator and the column count needed to free the companions.
    pool.Release(2, allocator, 4);
    EXPECT_FALSE(e.fileName);
    EXPECT_EQ(e.sumGrid, nullptr);
    EXPECT_EQ(e.vegetationGrid, nullptr);
    EXPECT_EQ(pool.Find("runoff", true), 0);
    pool.Release(1, allocator, 4);
    // Releasing the entries freed only the companions; the two grids registered here are still the
    // test's to free.
    allocator.FreeMatrix(zones, 1, 3, 4);
    allocator.FreeMatrix(runoff, 1, 3, 4);
}

// Registering an entry again is a fresh registration: the counters of the periodic output, the
// date stamps and the vegetation grids looked up start over.
TEST_F(PoolTest, RegisteringAgainStartsTheEntryOver)
{
    Register(1, "etr", grids_[0], 2002);
    GridPoolEntry& e = (*pool_)[1];
    e.stepCounter = 7;
    e.extremesStarted = 1;
    e.stampCounter = 3;
    e.lastStamp = {2005, 3, 5, 14, 30};
    // These three pointers refer to grids the fixture owns. Registering again may only reset them:
    // freeing them there would free the same cells a second time in the destructor.
    e.vegetationStart = grids_[1];
    e.vegetationStop = grids_[1];
    e.vegetationDuration = grids_[2];
    // The same grid at the same position is accepted and resets the entry, and the reference e
    // stays valid because the entry is reused in place.
    Register(1, "etr", grids_[0], 2002);
    EXPECT_EQ(e.stepCounter, 0.0);
    EXPECT_EQ(e.extremesStarted, 0);
    EXPECT_EQ(e.stampCounter, 0);
    EXPECT_EQ(e.lastStamp, (std::array<std::int64_t, 5>{}));
    EXPECT_EQ(e.vegetationStart, nullptr);
    EXPECT_EQ(e.vegetationStop, nullptr);
    EXPECT_EQ(e.vegetationDuration, nullptr);
}

// An entry that holds another grid is not overwritten: the registration is refused with 12 and
// the entry keeps its grid (the same grid registered again is a fresh registration, above; a
// released entry takes a new one).
TEST_F(PoolTest, AnOccupiedEntryIsRefused)
{
    Register(2, "etr", grids_[0]);
    EXPECT_CODE(errc::NoFreeGrid, Register(2, "eta", grids_[1]));
    if (transport::Rank() == 0) // the console is the first process's
    {
        EXPECT_NE(log_.Console().find(
                      "grid pool position 2 holds etr already (grid eta of evapotranspiration)"),
                  std::string::npos)
            << log_.Console();
    }
    EXPECT_EQ((*pool_)[2].grid, grids_[0]);
    EXPECT_EQ(*(*pool_)[2].identifier, "etr");
    // A release is what makes the position available to another grid. The first grid is not freed
    // by it and stays with the fixture.
    object_.ReleaseGrid(2);
    Register(2, "eta", grids_[1]);
    EXPECT_EQ((*pool_)[2].grid, grids_[1]);
}
