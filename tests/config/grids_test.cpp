// The model grid of the configuration: the standard-grid list, the zone-grid header, the zone
// ranking and the standard grids of stage 8, on small fixtures under 1..4 processes.

#include "core/errors.h"
#include "core/process/zonerecord.h"
#include "tests/config/grid_fixture.h"
#include "tests/support/control_file.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

namespace
{
// A configuration for the ranking alone: the domain, and the zone grid on process 0 from text
// rows of numbers ("n" for nodata). The other processes hold row 2 as their band.
struct RankSetup
{
    // Builds the state RankZones expects without running any earlier stage: the domain is set by
    // hand and pool entry 1 gets a name and identifier as the zone grid. The number of columns is
    // taken from the first row, so the rows must be equally long. There must be at least two of
    // them, since the processes above 0 are given row 2 as their band.
    explicit RankSetup(const std::vector<std::vector<double>>& rows)
    {
        int error = -1;
        config =
            std::make_unique<GridConfig>(error, &log.Log(), "control.txt", nullptr, 200, 2, &pool);
        ModelDomain d;
        d.nrows = static_cast<int>(rows.size());
        d.ncols = static_cast<int>(rows[0].size());
        d.cellsize = 100;
        // Process 0 covers the whole domain and the others a single row, so a test can tell
        // results that are known everywhere from those that depend on the rows a process holds.
        d.firstRow = transport::Rank() == 0 ? 1 : 2;
        d.lastRow = transport::Rank() == 0 ? d.nrows : 2;
        config->SetDomain(d);
        pool[1].fileName = "zones.asc";
        pool[1].identifier = "[zone_grid]";
        // Only process 0 gets a grid; elsewhere zones and the grid of pool entry 1 are left unset.
        // A result expected on all processes therefore has to reach the others from process 0.
        if (transport::Rank() == 0)
        {
            zones = config->matrix(1, d.nrows, d.ncols, d.nrows);
            // Grid rows and columns count from 1 and the vectors from 0, hence the shift by one in
            // both indices.
            for (int r = 1; r <= d.nrows; ++r)
                for (int c = 1; c <= d.ncols; ++c)
                    zones[r][c] =
                        rows[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
            pool[1].grid = zones;
        }
    }
    // The body of a destructor runs before the members are destroyed, so config still exists here
    // to free the matrix it allocated.
    ~RankSetup() { config->FreeMatrix(zones, 0, 0, 0); }
    // Ranks the zones of pool entry 1. Without an area grid each valid cell weighs 1; with one,
    // the weights of the cells come from it. All processes of the run call this, including those
    // without a zone grid.
    void Rank(Grid area = nullptr)
    {
        const ModelDomain& d = config->Domain();
        config->RankZones(&pool, area, d.ncols, d.nrows, kNodata);
    }
    // The order of the members matters: config is given pointers to the log and the pool, and
    // members are destroyed in reverse order, so both have to be declared before it to outlive it.
    CapturedLog log;
    GridPool pool;
    std::unique_ptr<GridConfig> config;
    Grid zones = nullptr;
};

// A short name, so that the tables of zone codes below keep the shape of the grid they describe.
constexpr double n = kNodata;
} // namespace

// Checks the ranking without area weights on a grid of 4 rows and 3 columns with 7 valid cells:
// code 3 occurs three times, codes 5 and 7 twice each. The counts and shares are expected on all
// processes, the row extents according to the rows a process holds.
TEST(ZoneRanking, CodesAreRankedInAscendingOrderWithSharesAndRowExtents)
{
    // Zone codes in scan order 7, 3, 7, 5; row 3 has no valid cell.
    RankSetup s({{7, 3, n}, {7, 5, 5}, {n, n, n}, {n, 3, 3}});
    s.Rank();
    ConfigurationSettings out;
    s.config->HandOutSettings(out);
    ASSERT_EQ(out.zoneCount, 3);
    EXPECT_EQ(out.maxZoneCode, 7);
    // Ranks follow the size of the code and not the order of appearance: 7 is met first in the
    // scan but gets rank 3. The table is indexed by code and gives 0 for a code that does not
    // occur, such as 4, so ranks start at 1.
    EXPECT_EQ(out.zoneRank[3], 1);
    EXPECT_EQ(out.zoneRank[5], 2);
    EXPECT_EQ(out.zoneRank[7], 3);
    EXPECT_EQ(out.zoneRank[4], 0);
    // Index 0 is a filler, because ranks start at 1. The cells of codes 3, 5 and 7 are 3, 2 and 2,
    // which add up to the 7 that divides the shares below.
    const double cells[4] = {0, 3, 2, 2}; // by rank
    for (int k = 1; k <= 3; ++k)
    {
        // With no area grid, the number of cells and both sums of weights are the same figure.
        EXPECT_EQ(out.zoneRecords[k].valueSum, cells[k]);
        EXPECT_EQ(out.zoneRecords[k].weightSum, cells[k]);
        EXPECT_EQ(out.zoneRecords[k].secondWeightSum, cells[k]);
        EXPECT_DOUBLE_EQ(out.zoneRecords[k].areaShare, cells[k] / 7);
    }
    EXPECT_EQ(out.zoneRecords[1].code, 3);
    EXPECT_EQ(out.zoneRecords[3].code, 7);
    // Record 0 belongs to no zone: its areaShare holds the area of the whole basin instead of a
    // fraction. Here 7 cells of 100 m by 100 m make 70000 m2, or 0.07 km2.
    EXPECT_DOUBLE_EQ(out.zoneRecords[0].areaShare, 100 * 7 * 100 / 1e6); // km2
    EXPECT_EQ(out.zoneRecords[0].weightSum, 0);
    // Row extents: the first process knows every row, the others only their band (row 2).
    const bool first = transport::Rank() == 0;
    // An extent is the first and last valid column of a row. Row 1 is {7, 3, n}, so it runs from 1
    // to 2 on the first process. A row that a process does not hold reads 0 to -1, so that a loop
    // from first to last does not run at all.
    EXPECT_EQ(out.rowExtents[1].first, first ? 1 : 0);
    EXPECT_EQ(out.rowExtents[1].last, first ? 2 : -1);
    EXPECT_EQ(out.rowExtents[2].first, 1);
    EXPECT_EQ(out.rowExtents[2].last, 3);
    // Row 3 has nodata only and gives the empty extent on the first process too, the same pair as
    // a row that is not held.
    EXPECT_EQ(out.rowExtents[3].first, 0);
    EXPECT_EQ(out.rowExtents[3].last, -1);
    EXPECT_EQ(out.rowExtents[4].first, first ? 2 : 0);
}

// Checks that areas change the weights but not the cell counts. Zone 1 has the two cells of row 1
// with weights 2 and 1, together 3; zone 2 has one cell of weight 0.5. The weight 1 under the
// nodata cell (2, 2) must not enter the total of 3.5.
TEST(ZoneRanking, RelativeCellAreasWeighTheZones)
{
    RankSetup s({{1, 1}, {2, n}});
    // Rows and columns of a grid count from 1, so a0 stands in for the unused row 0 and the
    // leading 0 of a1 and a2 for the unused column 0.
    std::vector<double> a0(3, 0), a1 = {0, 2, 1}, a2 = {0, 0.5, 1};
    // The pointers refer to the storage of the three vectors, which must stay alive and keep their
    // size until the ranking is done.
    double* rows[3] = {a0.data(), a1.data(), a2.data()};
    s.Rank(rows);
    ConfigurationSettings out;
    s.config->HandOutSettings(out);
    EXPECT_EQ(out.zoneRecords[1].weightSum, 3);
    EXPECT_EQ(out.zoneRecords[1].valueSum, 2); // cells
    // The share is taken from the weights: 0.5 of 3.5. By number of cells it would be 1 of 3.
    EXPECT_DOUBLE_EQ(out.zoneRecords[2].areaShare, 0.5 / 3.5);
}

// Runs the ranking on grids it must refuse and checks both the error code and the logged text,
// then tries the largest number of zones that is accepted.
TEST(ZoneRanking, BadZoneGridsFailWithTheirCodes)
{
    // The codes 0 to 16000 are 16001 different zones, one more than allowed, while each code lies
    // within the permitted range, so that only the number of zones can be the reason for the
    // refusal.
    std::vector<double> many(16001);
    for (std::size_t k = 0; k < many.size(); ++k)
        many[k] = static_cast<double>(k);
    struct Case
    {
        const char* what;
        // The table holds its own copies of the rows, so shortening many after the loop does not
        // alter the last case. That case uses the same row twice because the fixture needs a
        // second row; repeated codes add no zones.
        std::vector<std::vector<double>> rows;
        int code;
        const char* text;
    } cases[] = {
        {"nodata only",
         {{n, n}, {n, n}},
         errc::NoValidZoneCell,
         "all cells in the zone grid zones.asc are NODATA!"},
        {"code 40000",
         {{1, 40000}, {1, 1}},
         errc::ZoneCodeRange,
         "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!"},
        {"negative code", {{1, -3}, {1, 1}}, errc::ZoneCodeRange, "invalid zone code in"},
        {"16001 zones",
         {many, many},
         errc::TooManyZones,
         "too much zones in zones.asc, (max. 16000)!"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // A new setup for each case starts with an empty log, so a message can only come from the
        // case being run.
        RankSetup s(k.rows);
        EXPECT_CODE(k.code, s.Rank());
        ExpectLogged(s.log, k.text);
    }
    // 16000 zones are allowed.
    many.pop_back();
    // The codes are now 0 to 15999, exactly 16000 zones. Code 0 counts as a zone like the others.
    RankSetup s({many, many});
    s.Rank();
    ConfigurationSettings out;
    s.config->HandOutSettings(out);
    EXPECT_EQ(out.zoneCount, 16000);
}

// Writes one file per case and reads its header through pool entry 1. The accepted forms are text,
// float and double, and all of them must give the same six values.
TEST(ZoneGridHeader, TextAndBinaryHeadersAreReadOthersRefused)
{
    TempDir dir; // every process reads its own files
    // A binary header has 12 numbers, of which the first six are the ones returned: columns, rows,
    // the corner, the cell size and nodata. The grid is 4 x 3, so a complete file goes on with 12
    // cell values.
    const std::vector<double> header = {4, 3, 1000.5, 2000, 50, -9999, 0, 0, 0, 0, 0, 0};
    // All header values, 1000.5 included, can be held exactly in a float, so the exact comparisons
    // below are valid for the float file as well.
    std::vector<float> floats(header.begin(), header.end());
    // One file to be read: its name, its bytes, the expected error code and a part of the expected
    // message. The short binary files probe two different limits: 11 cell values where the header
    // declares 12, and a header cut off after 8 of its 12 numbers.
    struct Case
    {
        const char* what;
        std::string contents;
        int code; // 0: read
        const char* text;
    } cases[] = {
        {"text",
         "ncols 4\nnrows 3\nxllcorner 1000.5\nyllcorner 2000\ncellsize 50\nNODATA_value -9999\n1 2 "
         "3 4\n5 6 7 8\n9 10 11 12\n",
         0, ""},
        // A size the file cannot hold is refused before anything of that size is allocated.
        {"text far too short",
         "ncols 4\nnrows 3000000\nxllcorner 1000.5\nyllcorner 2000\ncellsize 50\nNODATA_value "
         "-9999\n1 2 3 4\n",
         errc::GridFileFormat, "declares 4 x 3000000 cells, more than the file can hold"},
        {"double far too short", Bytes(header) + Bytes(std::vector<double>(11, 1.0)),
         errc::GridFileFormat, "declares 4 x 3 cells, more than the file can hold"},
        {"header word misspelt", "ncols 4\nnrowz 3\n", errc::GridFileFormat,
         "the header word \"nrowz\" where \"nrows\" belongs"},
        {"double", Bytes(header) + Bytes(std::vector<double>(12, 1.0)), 0, ""},
        {"float", Bytes(floats) + Bytes(std::vector<float>(12, 1.0f)), 0, ""},
        {"short text", "ncols 4\nnrows 3\nxllcorner\n", errc::GridFileFormat, "error reading "},
        {"short double", Bytes(std::vector<double>(header.begin(), header.begin() + 8)),
         errc::GridFileFormat, "error reading double value from the header of "},
        {"gif", "GIF89a" + std::string(60, '\1'), errc::GridFileFormat,
         "could not recognise file format (ascii, float or double) for "},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CapturedLog log;
        GridPool pool;
        int error = -1;
        GridConfig config(error, &log.Log(), "control.txt", nullptr, 200, 2, &pool);
        // The name of the case becomes the file name, so the names have to differ from each other
        // and be usable in a path.
        pool[1].fileName = dir.File(std::string(k.what) + ".grid");
        WriteFile(*pool[1].fileName, k.contents);
        int ncols = 0, nrows = 0;
        double x = 0, y = 0, cs = 0, nd = 0;
        if (k.code == 0)
        {
            config.ReadGridHeader(ncols, nrows, x, y, cs, nd);
            EXPECT_EQ(ncols, 4);
            EXPECT_EQ(nrows, 3);
            EXPECT_EQ(x, 1000.5);
            EXPECT_EQ(y, 2000);
            EXPECT_EQ(cs, 50);
            EXPECT_EQ(nd, -9999);
        }
        else
        {
            EXPECT_CODE(k.code, config.ReadGridHeader(ncols, nrows, x, y, cs, nd));
            ExpectLogged(log, k.text);
        }
    }
    CapturedLog log;
    GridPool pool;
    int error = -1;
    GridConfig config(error, &log.Log(), "control.txt", nullptr, 200, 2, &pool);
    pool[1].fileName = dir.File("missing.asc");
    // Both counts share one variable and all real values another. This is good enough only because
    // the call has to fail, so nothing is read from them afterwards.
    int i = 0;
    double v = 0;
    EXPECT_CODE(errc::GridFileOpen, config.ReadGridHeader(i, i, v, v, v, v));
    ExpectLogged(log, "error opening " + dir.File("missing.asc"));
}

// Reads the same small header through a relative and an absolute name, and checks with a third
// name that the message shows the completed path and not just the name from the control file.
TEST(ZoneGridHeader, NameIsCompletedWithTheInputDirectoryAsEveryGridRead)
{
    // A relative zone-grid name is looked up in "InitialStateDirectory" (which ends with "/"),
    // as the grid reader looks up the zone grid itself; an absolute name is taken as it is.
    TempDir dir;
    const std::string text = "ncols 4\nnrows 3\nxllcorner 1000.5\nyllcorner 2000\ncellsize "
                             "50\nNODATA_value -9999\n1 2 3 4\n1 2 3 4\n1 2 3 4\n";
    WriteFile(dir.File("zones.asc"), text);
    struct Case
    {
        const char* what;
        std::string name;
        int code; // 0: read
    } cases[] = {
        {"relative name in the directory", "zones.asc", 0},
        {"absolute name", dir.File("zones.asc"), 0},
        {"relative name missing in the directory", "other.asc", errc::GridFileOpen},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CapturedLog log;
        GridPool pool;
        int error = -1;
        GridConfig config(error, &log.Log(), "control.txt", nullptr, 200, 2, &pool);
        // An empty name yields the bare prefix that File puts before names, so the relative name
        // "zones.asc" joined to it leads to the file written above.
        config.SetInputDirectory(dir.File(""));
        pool[1].fileName = k.name;
        int ncols = 0, nrows = 0;
        double x = 0, y = 0, cs = 0, nd = 0;
        if (k.code == 0)
        {
            config.ReadGridHeader(ncols, nrows, x, y, cs, nd);
            EXPECT_EQ(ncols, 4);
            EXPECT_EQ(nrows, 3);
            EXPECT_EQ(cs, 50);
        }
        else
        {
            EXPECT_CODE(k.code, config.ReadGridHeader(ncols, nrows, x, y, cs, nd));
            ExpectLogged(log, "error opening " + dir.File("other.asc"));
        }
    }
}

namespace
{
// The standard-grid list of a control file, read as stage 1 reads it.
struct ListSetup
{
    explicit ListSetup(const std::string& rows, int count)
    {
        const std::string path = ControlFileBuilder()
                                     .Section("[zone_grid]")
                                     .Line("zones.asc")
                                     .Section("[elevation_model]")
                                     .Line("dem.asc   # metres")
                                     .Section("[standard_grids]")
                                     .Line(std::to_string(count))
                                     .Raw(rows)
                                     .WriteTo(dir.File("control.txt"));
        int error = -1;
        config = std::make_unique<GridConfig>(error, &log.Log(), path, nullptr, 200, 2, &pool);
        // The file is left open for ReadStandardGrids, which continues from it. Tests of refused
        // lists call that method directly; Read also closes the file after a list that is
        // accepted.
        config->OpenControlFile();
    }
    void Read()
    {
        config->ReadStandardGrids();
        config->CloseControlFile();
    }
    // Declared first and so destroyed last: the folder outlives the configuration that reads its
    // control file from there, just as the log and the pool outlive the configuration pointing to
    // them.
    TempDir dir;
    CapturedLog log;
    GridPool pool;
    std::unique_ptr<GridConfig> config;
};
} // namespace

// Reads four grid rows written in different styles. They go to pool entries 3 to 6, because 1 and
// 2 belong to the zone grid and the elevation model; the blank line between them is neither a grid
// nor the end of the list.
TEST(StandardGridList, OldAndNewRowsGiveTheSameEntries)
{
    // The first two rows mean the same: a bare number after the identifier is the fill code in the
    // older form, while the newer form names it. The last row mixes the older fill code with named
    // settings, which must also work.
    ListSetup s("lu.asc landuse 0 readcode = 1\n"
                "lu.asc landuse_new fillcode = 0 readcode = 1\n"
                "\n"
                "sl.asc soil_types fillcode = 2 readcode = 0 defaultValue = 5 writecode = 13 "
                "outname = out/soil.asc statfile = soil.stat statcode = 1001\n"
                "lat.asc latitude 1 periodicity = 1 D 1 persistent = 0 3\n",
                4);
    s.Read();
    EXPECT_EQ(*s.pool[1].fileName, "zones.asc");
    EXPECT_EQ(*s.pool[1].identifier, "[zone_grid]");
    // The text after "#" on the line of the elevation model must not become part of its file name.
    EXPECT_EQ(*s.pool[2].fileName, "dem.asc");
    EXPECT_EQ(s.config->GridCount(), 4);
    // Both rows must give equal entries except for the identifier. The values from defaultValue on
    // are what a setting gets when its row leaves it out; the output name, for example, falls back
    // to the name of the input file.
    for (int p : {3, 4})
    {
        const GridPoolEntry& e = s.pool[p];
        EXPECT_EQ(*e.fileName, "lu.asc");
        EXPECT_EQ(*e.identifier, p == 3 ? "landuse" : "landuse_new");
        EXPECT_EQ(e.standard.fillCode, 0);
        EXPECT_EQ(e.standard.readCode, 1);
        EXPECT_EQ(e.standard.defaultValue, 0);
        EXPECT_EQ(*e.outputName, "lu.asc");
        EXPECT_FALSE(e.standard.statisticFileName);
        EXPECT_EQ(e.standard.periodCount, -1);
        EXPECT_TRUE(e.standard.persistent);
        EXPECT_EQ(e.standard.periodCounter, 0);
        EXPECT_EQ(e.standard.lastDatePart, 9999);
    }
    const StandardGridSettings& soil = s.pool[5].standard;
    EXPECT_EQ(soil.fillCode, 2);
    EXPECT_EQ(soil.readCode, 0);
    EXPECT_EQ(soil.defaultValue, 5);
    EXPECT_EQ(*s.pool[5].outputName, "out/soil.asc");
    EXPECT_EQ(*soil.statisticFileName, "soil.stat");
    EXPECT_EQ(soil.statisticCode, 1001);
    // "periodicity = 1 D 1" is split into count, letters and offset, and "persistent = 0 3" into
    // the flag and the number of steps.
    const StandardGridSettings& lat = s.pool[6].standard;
    EXPECT_EQ(lat.fillCode, 1);
    EXPECT_EQ(lat.periodCount, 1);
    EXPECT_EQ(*lat.periodLetters, "D");
    EXPECT_EQ(lat.periodOffset, 1);
    EXPECT_FALSE(lat.persistent);
    EXPECT_EQ(lat.persistenceSteps, 3);
    // A grid with the identifier latitude is also noted in the entry of the zone grid, by its pool
    // entry 6. The log message counts within the list instead, where the same grid is number 4.
    EXPECT_TRUE(s.pool[1].hasLatitude);
    EXPECT_EQ(s.pool[1].latitudePosition, 6);
    EXPECT_FALSE(s.pool[1].hasLongitude);
    ExpectLogged(s.log, "found latitude grid on position: 4");
}

TEST(StandardGridList, BadRowsAreRefused)
{
    struct Case
    {
        const char* what;
        std::string rows;
        int code;
        const char* text;
    } cases[] = {
        {"no fill code", "a.asc grid readcode = 1\n", errc::ControlFileEntry,
         "error reading the fillcode for standard grid 1 (found neither in old nor in new style"},
        {"no identifier", "a.asc\n", errc::ControlFileEntry,
         "error reading a grid name or identifier 1 in"},
        // The count and the lines disagree: the message names the section, the count and the
        // line where the list ended (the count is line 6).
        {"too few rows", "", errc::ControlFileEntry,
         "counts 1 grids (line 6 \"1\"), but its list ends after 0 grid lines, at the end of "
         "the file"},
        {"a count one higher than the lines", "a.asc landuse 0\n[next_section]\n1 on\n",
         errc::ControlFileEntry,
         "counts 2 grids (line 6 \"2\"), but its list ends after 1 grid lines, at line 8 "
         "\"[next_section]\""},
        {"a grid line after the counted ones", "a.asc landuse 0\n\nb.asc soil_types 0\n[next]\n",
         errc::ControlFileEntry,
         "counts 1 grids (line 6 \"1\"), but line 9 \"b.asc soil_types 0\" follows its last "
         "grid line"},
        {"long identifier", "a.asc " + std::string(101, 'i') + " 0\n", errc::NameTooLong,
         "identifier of standard grid 1"},
        {"long file name", std::string(2401, 'f') + " id 0\n", errc::NameTooLong,
         "file name of standard grid 1"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        // Only this case declares two grids; the others declare one. The case is picked by its
        // name, so renaming it in the table has to be repeated here.
        ListSetup s(k.rows, std::string(k.what) == "a count one higher than the lines" ? 2 : 1);
        EXPECT_CODE(k.code, s.config->ReadStandardGrids());
        ExpectLogged(s.log, k.text);
        // The messages about a wrong count also have to name the section and the file. The file
        // path is known only at run time, so the table cannot hold that part and it is checked
        // separately.
        if (std::string(k.text).find("counts ") != std::string::npos)
            ExpectLogged(s.log, "the section [standard_grids] of ");
    }
    // Blank lines after the list and the next section: the list is complete.
    ListSetup fine("a.asc landuse 0\n\n   \n[next]\nb.asc soil_types 0\n", 1);
    fine.Read();
    EXPECT_EQ(fine.config->GridCount(), 1);
}

// The numbers of a grid line and the count lie in their ranges of the table of value ranges:
// codes without a meaning and a defaultValue outside its grid's range end the set-up at the line
// (the count is line 6, the first grid line 7), naming the grid, the value and the range; a
// number that is no whole word names the line and the word.
TEST(StandardGridList, ValuesOutsideTheirRangesAreRefusedAtTheirLine)
{
    // One list with its count and its rows. Row k of a list goes to pool entry k + 2, so the upper
    // limit of 997 grids reaches entry 999. The two cases with a bad count have no rows, since the
    // set-up must stop before it gets to them.
    struct Case
    {
        const char* what;
        int count;
        std::string rows;
        int code; // 0: read
        const char* text;
    } cases[] = {
        {"a count below 0", -1, "", errc::NoFreeGrid,
         "line 6, [standard_grids]: number of grids = -1 is outside its range [0, 997]"},
        {"more grids than the pool holds", 998, "", errc::NoFreeGrid,
         "number of grids = 998 is outside its range [0, 997]"},
        {"fill code 3", 1, "a.asc landuse fillcode = 3 readcode = 1\n", errc::ParameterRange,
         "line 7, [standard_grids], grid landuse: fillcode = 3 is outside its range [0, 2]"},
        {"fill code 5 in the older form", 1, "a.asc landuse 5\n", errc::ParameterRange,
         "grid landuse: fillcode = 5 is outside its range [0, 2]"},
        {"read code -1", 1, "a.asc landuse fillcode = 0 readcode = -1\n", errc::ParameterRange,
         "grid landuse: readcode = -1 is outside its range [0, 1]"},
        {"write code 2390", 1, "a.asc landuse 0 writecode = 2390\n", errc::ParameterRange,
         "grid landuse: writecode = 2390 is outside its range [0, 2389]"},
        {"a write code's tens digit 9", 1, "a.asc landuse 0 writecode = 191\n",
         errc::ParameterRange, "grid landuse: writecode = 191: its tens digit 9 means nothing"},
        {"a write code's hundreds digit 4", 1, "a.asc landuse 0 writecode = 403\n",
         errc::ParameterRange, "grid landuse: writecode = 403: its hundreds digit 4 means nothing"},
        {"every digit with a meaning", 1, "a.asc landuse 0 writecode = 2383\n", 0, ""},
        {"statistic code of mode 7", 1, "a.asc landuse 0 statfile = s.stat statcode = 7001\n",
         errc::ParameterRange, "statcode = 7001 is outside its range (-inf, 6999]"},
        {"an albedo of 1.5", 1, "a.asc albedo 0 readcode = 0 defaultValue = 1.5\n",
         errc::ParameterRange,
         "line 7, [standard_grids], grid albedo, defaultValue: albedo = 1.5 is outside its range "
         "[0, 1] (fraction)"},
        {"a layer's storage coefficient of 2", 1,
         "a.asc gw_storage_coeff_3 0 readcode = 0 defaultValue = 2\n", errc::ParameterRange,
         "defaultValue: gw_storage_coeff_3 = 2 is outside its range [0, 1] (ratio)"},
        // -9999 is the grid's nodata: a fixed head nowhere.
        {"no fixed head", 1, "a.asc gw_boundary_fix_h_1 0 readcode = 0 defaultValue = -9999\n", 0,
         ""},
        {"a grid the table does not know", 1, "a.asc my_grid 0 readcode = 0 defaultValue = -5\n", 0,
         ""},
        {"a decimal comma", 1, "a.asc albedo 0 readcode = 0 defaultValue = 0,2\n",
         errc::ControlFileEntry,
         "line 7, [standard_grids], grid 1 (\"a.asc albedo 0 readcode = 0 defaultValue = 0,2\": "
         "the word \"0,2\" is not a number: write a decimal point, not a comma)"},
        {"a unit glued to a code", 1, "a.asc albedo fillcode = 0mm\n", errc::ControlFileEntry,
         "the word \"0mm\" is not a whole number)"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        ListSetup s(k.rows, k.count);
        // An accepted list only has to be read to its end without an error; its values are not
        // compared here.
        if (k.code == 0)
        {
            s.Read();
            continue;
        }
        EXPECT_CODE(k.code, s.config->ReadStandardGrids());
        ExpectLogged(s.log, k.text);
    }
}

// Stages 1 and 6 to 8 and the derived grids on a small fixture of text grids: two zones, an
// elevation model rising to the north, a land-use grid read and a grid created with its default.
TEST(ModelGrid, TextGridsBecomeTheDomainAndTheStandardGrids)
{
    // The grid has 20 cells, and the two holes leave 18 in the basin. Columns 1 and 2 form one
    // zone and columns 3 and 4 the other, and each loses one cell to a hole, which gives the 9
    // cells per zone expected below.
    const int rows = 5, columns = 4;
    const std::vector<std::pair<int, int>> holes = {{1, 4}, {5, 1}};
    // The layout is empty when there are more processes than the 5 rows. The test is then skipped
    // on all processes alike, before any of them reaches a barrier.
    const auto layout = BandLayout(rows, columns, holes);
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    CapturedLog log;
    TempDir dir(true);
    MeetAtEnd meet;
    // Must agree with the holes handed to BandLayout, because the zone grid written from it and
    // the partition have to describe the same basin.
    auto valid = [&](int r, int c)
    {
        for (const auto& h : holes)
            if (h.first == r && h.second == c)
                return false;
        return true;
    };
    // Makes the text of a complete grid file from a function of row and column. The first line of
    // values is row 1, the northern edge.
    auto text = [&](const std::function<double(int, int)>& value)
    {
        std::string t =
            "ncols 4\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                t += std::to_string(value(r, c)) + (c == columns ? "\n" : " ");
        return t;
    };
    const std::string path = dir.File("control.txt");
    if (transport::Rank() == 0)
    {
        WriteFile(dir.File("zones.asc"),
                  text([&](int r, int c) { return valid(r, c) ? (c <= 2 ? 4 : 9) : kNodata; }));
        // The elevation falls from 140 in row 1 to 100 in row 5. The function can use rows without
        // capturing it because it is a constant known at compile time.
        WriteFile(dir.File("dem.asc"), text([](int r, int) { return 100 + 10 * (rows - r); }));
        // The land-use value spells out its own position, 23 for row 2 and column 3, so a row or
        // column that ends up in the wrong place shows in the comparison.
        WriteFile(dir.File("lu.asc"), text([](int r, int c) { return r * 10 + c; }));
        ControlFileBuilder()
            .Section("[zone_grid]")
            .Line(dir.File("zones.asc"))
            .Section("[elevation_model]")
            .Line(dir.File("dem.asc"))
            .Section("[standard_grids]")
            .Line("2")
            .Line(dir.File("lu.asc") + " landuse 0")
            .Line("none spare fillcode = 0 readcode = 0 defaultValue = 5 periodicity = 1 D 1 "
                  "persistent = 0 2")
            .WriteTo(path);
    }
    // The first process alone writes the files; the others must wait here, or they could open a
    // control file that is missing or half written.
    transport::Barrier();
    int error = -1;
    GridPool pool;
    GridConfig config(error, &log.Log(), path, nullptr, 200, 2, &pool);
    // From here on the order of the stages is fixed: the list gives the file names, SetUpModelGrid
    // finds the domain, the partition is laid over that domain, and only then can the grids be
    // ranked, distributed and filled.
    config.OpenControlFile();
    config.ReadStandardGrids();
    config.CloseControlFile();
    config.SetUpModelGrid();
    ModelDomain d = config.Domain();
    EXPECT_EQ(d.ncols, 4);
    EXPECT_EQ(d.nrows, 5);
    EXPECT_EQ(d.cellsize, 10);
    // The partition of this run (the partition stage is not part of these tests).
    HandPartition hand(config, layout, kNodata);
    config.RankZones(&pool, nullptr, columns, rows, kNodata);
    config.DistributeModelGrids();
    config.ReadOrCreateStandardGrids();
    ConfigurationSettings out;
    config.HandOutSettings(out);
    EXPECT_EQ(out.zoneCount, 2);
    EXPECT_EQ(out.zoneRecords[1].valueSum, 9);
    EXPECT_EQ(out.zoneRecords[2].valueSum, 9);

    const int first = hand.HeldFirst(), last = hand.HeldLast();
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= columns; ++c)
        {
            // The rows a process holds can include cells that belong to others, so only its own
            // cells are compared.
            if (hand.Owner(r, c) != transport::Rank())
                continue;
            SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
            EXPECT_EQ(pool[1].grid[r][c], c <= 2 ? 4 : 9);
            EXPECT_EQ(pool[2].grid[r][c], 100 + 10 * (rows - r));
            EXPECT_EQ(pool[3].grid[r][c], r * 10 + c);
            EXPECT_EQ(pool[4].grid[r][c], 5);
            EXPECT_EQ(pool[4].standard.initialValues[r][c], 5);
        }
    // This looks at rows 1 and 5 on the first process and so relies on that process holding the
    // whole grid, although it owns only the lowest band, which is row 5 alone in a run of four. A
    // grid made from a default value must have nodata in the holes and not the default.
    if (transport::Rank() == 0)
    {
        EXPECT_EQ(pool[4].grid[1][4], kNodata);
        EXPECT_EQ(pool[4].grid[5][1], kNodata);
    }
    // Asked on all processes, each of which must get the maximum of the whole domain: the
    // elevation of row 1, and for land use the value of row 5, column 4.
    EXPECT_EQ(config.GetGridMaximum(2), 140);
    EXPECT_EQ(config.GetGridMaximum(3), 54);
    config.DeleteModule();
}

// The grids of physical quantities keep every basin cell within the range of their entry in the
// table of value ranges, whether read or made from a defaultValue (a layer's number read as
// "<layer>"); cells outside the basin and nodata cells are not checked. A river link names a
// sub-basin of the zone grid. Each refusal names the grid, its file, the first cell and the range.
TEST(ModelGrid, GridsOfQuantitiesRefuseCellsOutsideTheirRange)
{
    // Same shape as in the test above, with 18 basin cells. The function valid repeats the two
    // holes by hand, so a change to one must be made to the other.
    const int rows = 5, columns = 4;
    const std::vector<std::pair<int, int>> holes = {{1, 4}, {5, 1}};
    const auto layout = BandLayout(rows, columns, holes);
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    auto valid = [&](int r, int c) { return !((r == 1 && c == 4) || (r == 5 && c == 1)); };
    auto flat = [](double v) { return [v](int, int) { return v; }; };
    // One set-up with its elevation model, one further grid and the expected outcome. In the
    // texts, (G), (D), "grid G" and "grid Z" stand for file names in the temporary folder, which
    // are known only at run time and are put in before the comparison.
    struct Case
    {
        const char* what;
        std::function<double(int, int)> dem, grid; // grid: the file g.asc
        std::string line;                          // its line in [standard_grids]
        int code;
        std::string text;
    } cases[] = {
        {"albedo 1.5 in one cell", flat(100),
         [](int r, int c) { return r == 3 && c == 2 ? 1.5 : 0.2; }, "albedo 0",
         errc::ParameterRange,
         "control.txt, [standard_grids], grid albedo (G), row 3, column 2 (its basin cells hold "
         "0.2 "
         "to 1.5): albedo = 1.5 is outside its range [0, 1] (fraction)"},
        // Refused at its line, before any grid is made from it.
        {"a layer's conductivity made from -1", flat(100), flat(0),
         "none gw_k_x_2 fillcode = 0 readcode = 0 defaultValue = -1", errc::ParameterRange,
         "control.txt, line 7, [standard_grids], grid gw_k_x_2, defaultValue: gw_k_x_2 = -1 is "
         "outside its range [0, inf) (m/s)"},
        {"Max_Pumping -5", flat(100), flat(-5), "Max_Pumping 0", errc::ParameterRange,
         "[irrigation_table], grid Max_Pumping (G), row 1, column 1 (its basin cells hold -5 to "
         "-5): Max_Pumping = -5 is outside its range [0, inf) (mm)"},
        {"elevation in decimetres", [](int r, int) { return r == 4 ? 12000 : 1200; }, flat(0.2),
         "albedo 0", errc::ParameterRange,
         "[elevation_model], grid [elevation_model] (D), row 4, column 1 (its basin cells hold "
         "1200 to 12000); is the elevation model in another unit (decimetres, centimetres)?: "
         "elevation = 12000 is outside its range [-500, 9000] (m above sea level)"},
        {"a river link to sub-basin 3", flat(100),
         [](int r, int c) { return r == 2 && c == 2 ? 3
                                   : r == 2         ? 1
                                                    : 0; }, "river_links 0",
         errc::SoilRiverLinkInvalid,
         "the river_links grid G holds the code 3 in row 2, column 2, which is no sub-basin of "
         "the zone grid Z (its sub-basins: 1)"},
        {"out of range outside the basin, nodata inside", flat(100),
         [&](int r, int c) { return !valid(r, c) ? 7
                                    : r == 2     ? kNodata
                                                 : 0.2; }, "albedo 0", 0,
         ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CapturedLog log;
        TempDir dir(true);
        MeetAtEnd meet;
        // The zone grid gets nodata in the holes and thereby defines the basin. The other grids
        // are written with their values there as well, which lets the last case put 7, far above
        // the limit for albedo, outside the basin.
        auto text = [&](const std::function<double(int, int)>& value, bool zones)
        {
            std::ostringstream t;
            t << "ncols 4\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    t << (zones && !valid(r, c) ? kNodata : value(r, c))
                      << (c == columns ? "\n" : " ");
            return t.str();
        };
        const std::string path = dir.File("control.txt");
        if (transport::Rank() == 0)
        {
            WriteFile(dir.File("zones.asc"), text(flat(1), true));
            WriteFile(dir.File("dem.asc"), text(k.dem, false));
            WriteFile(dir.File("g.asc"), text(k.grid, false));
            // A line that starts with "none " is taken as it stands, for a grid made from its
            // default value. Any other line gets the path of g.asc in front. The count is 1 in
            // both cases.
            ControlFileBuilder b;
            b.Section("[zone_grid]")
                .Line(dir.File("zones.asc"))
                .Section("[elevation_model]")
                .Line(dir.File("dem.asc"))
                .Section("[standard_grids]")
                .Line("1")
                .Line(k.line.compare(0, 5, "none ") == 0 ? k.line
                                                         : dir.File("g.asc") + " " + k.line);
            b.WriteTo(path);
        }
        transport::Barrier();
        int error = -1;
        GridPool pool;
        GridConfig config(error, &log.Log(), path, nullptr, 200, 2, &pool);
        // Kept outside the function below because the partition must last beyond it. It stays
        // empty when a case is refused before the partition is made, as with the conductivity of
        // -1.
        std::unique_ptr<HandPartition> hand;
        // Runs the stages in their order as a single call, so that a refusal at any of them can be
        // caught in one place. The river links are checked after RankZones, since their codes are
        // compared with the sub-basins found there.
        auto stages = [&]()
        {
            config.OpenControlFile();
            config.ReadStandardGrids();
            config.CloseControlFile();
            config.SetUpModelGrid();
            hand = std::make_unique<HandPartition>(config, layout, kNodata);
            config.RankZones(&pool, nullptr, columns, rows, kNodata);
            config.CheckRiverLinkCodes();
            config.DistributeModelGrids();
            config.ReadOrCreateStandardGrids();
        };
        if (k.code == 0)
            stages();
        else
        {
            EXPECT_CODE(k.code, stages());
            std::string want = k.text;
            // Puts the real paths in place of the marks. Only the first place of each mark is
            // replaced, which is enough because no text has the same mark twice. The space after
            // "grid G" and "grid Z" belongs to the mark and is put back with the path.
            for (const auto& [mark, file] :
                 {std::pair<std::string, std::string>{"(G)", "(" + dir.File("g.asc") + ")"},
                  {"(D)", "(" + dir.File("dem.asc") + ")"},
                  {"grid G ", "grid " + dir.File("g.asc") + " "},
                  {"grid Z ", "grid " + dir.File("zones.asc") + " "}})
                if (const std::size_t at = want.find(mark); at != std::string::npos)
                    want.replace(at, mark.size(), file);
            ExpectLogged(log, want);
        }
        // Called after refused set-ups as well, so it has to cope with a configuration that
        // stopped between two stages.
        config.DeleteModule();
    }
}

// Code grids hold whole numbers: a zone grid averaged along a border (1.5 between zones 1 and 2)
// would be truncated by some sub-models and rounded by others. The set-up refuses a value that is
// not a whole number in a basin cell, naming the grid, its file, the value and the first cell.
TEST(ModelGrid, CodeGridsRefuseValuesThatAreNoWholeNumbers)
{
    const int rows = 5, columns = 4;
    const std::vector<std::pair<int, int>> holes = {{1, 4}, {5, 1}};
    const auto layout = BandLayout(rows, columns, holes);
    if (layout.empty())
        GTEST_SKIP() << "more processes than rows";
    auto valid = [&](int r, int c) { return !((r == 1 && c == 4) || (r == 5 && c == 1)); };
    // One set-up with a zone grid, a land-use grid and, if made is not empty, a second grid from a
    // default value. The expected text starts after the file name, which differs from run to run.
    // The counts in it cover basin cells only: 10.5 in column 2 from row 3 down gives 3 cells, and
    // a default of 2.5 fills all 18.
    struct Case
    {
        const char* what;
        std::function<double(int, int)> zone, landuse;
        std::string made; // the line of a grid made from its default value
        int code;
        std::string text; // after the file name
    } cases[] = {
        {"zone grid averaged on a border", [](int r, int c) { return r == 2 && c == 3 ? 1.5 : 1; },
         [](int, int) { return 10; }, "", errc::CodeGridNotWhole,
         ") holds the value 1.5, which is not a whole number, in row 2, column 3 (1 basin cells"},
        {"land use 10.5 twice", [](int, int) { return 1; },
         [](int r, int c) { return r >= 3 && c == 2 ? 10.5 : 10; }, "", errc::CodeGridNotWhole,
         ") holds the value 10.5, which is not a whole number, in row 3, column 2 (3 basin "
         "cells"},
        {"a code grid made from 2.5", [](int, int) { return 1; }, [](int, int) { return 10; },
         "none lake_codes fillcode = 0 readcode = 0 defaultValue = 2.5", errc::CodeGridNotWhole,
         "the code grid lake_codes (made from its defaultValue) holds the value 2.5, which is not "
         "a whole number, in row 1, column 1 (18 basin cells"},
        {"a value outside the basin", [](int, int) { return 1; },
         [&](int r, int c) { return valid(r, c) ? 10 : 0.5; }, "", 0, ""},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        CapturedLog log;
        TempDir dir(true);
        MeetAtEnd meet;
        auto text = [&](const std::function<double(int, int)>& value, bool zones)
        {
            std::ostringstream t;
            t << "ncols 4\nnrows 5\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n";
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c)
                    t << (zones && !valid(r, c) ? kNodata : value(r, c))
                      << (c == columns ? "\n" : " ");
            return t.str();
        };
        const std::string path = dir.File("control.txt");
        if (transport::Rank() == 0)
        {
            WriteFile(dir.File("zones.asc"), text(k.zone, true));
            WriteFile(dir.File("dem.asc"), text([](int, int) { return 100; }, false));
            WriteFile(dir.File("lu.asc"), text(k.landuse, false));
            ControlFileBuilder b;
            b.Section("[zone_grid]")
                .Line(dir.File("zones.asc"))
                .Section("[elevation_model]")
                .Line(dir.File("dem.asc"))
                .Section("[standard_grids]")
                .Line(k.made.empty() ? "1" : "2")
                .Line(dir.File("lu.asc") + " landuse 0");
            if (!k.made.empty())
                b.Line(k.made);
            b.WriteTo(path);
        }
        transport::Barrier();
        int error = -1;
        GridPool pool;
        GridConfig config(error, &log.Log(), path, nullptr, 200, 2, &pool);
        std::unique_ptr<HandPartition> hand;
        // The same order of stages as in the test above, without the check of river links, since
        // no case here has such a grid.
        auto stages = [&]()
        {
            config.OpenControlFile();
            config.ReadStandardGrids();
            config.CloseControlFile();
            config.SetUpModelGrid();
            hand = std::make_unique<HandPartition>(config, layout, kNodata);
            config.RankZones(&pool, nullptr, columns, rows, kNodata);
            config.DistributeModelGrids();
            config.ReadOrCreateStandardGrids();
        };
        if (k.code == 0)
            stages();
        else
        {
            // The error code is expected on all processes, so that none carries on alone; the
            // message is looked for in the log of the first process only.
            EXPECT_CODE(k.code, stages());
            if (transport::Rank() == 0)
                ExpectLogged(log, k.text);
        }
        config.DeleteModule();
    }
}

// Fills cells of a 3 x 3 grid one after the other and follows the means by hand. The fixture
// serves only for its domain, which limits the neighbours: a cell at the edge must not reach for
// row 0 or column 0, which the grid does not have.
TEST(ZoneRanking, FillFromNeighboursTakesTheMeanOfValidNeighboursInsideTheDomain)
{
    RankSetup s({{n, 2, 9}, {4, n, 9}, {9, 9, n}});
    // A grid of its own on each process, because the zone grid of the fixture exists on process 0
    // only.
    Grid g = s.config->matrix(1, 3, 3, 3);
    const std::vector<std::vector<double>> values = {{n, 2, 9}, {4, n, 9}, {9, 9, n}};
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            g[r][c] = values[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
    // The mean of 2 and 4 is 3. The result is written into the grid itself, so it counts as a
    // valid neighbour in the next call and the order of the calls matters.
    s.config->FillFromNeighbours(1, 1, g); // corner: (1, 2) and (2, 1); (2, 2) is nodata
    EXPECT_EQ(g[1][1], 3);
    s.config->FillFromNeighbours(2, 2, g); // all eight, the corner now 3
    // Seven of the eight neighbours are valid, since (3, 3) is nodata; their sum of 45 is divided
    // by 7 and not by 8.
    EXPECT_DOUBLE_EQ(g[2][2], (3 + 2 + 9 + 4 + 9 + 9 + 9) / 7.0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            g[r][c] = n;
    s.config->FillFromNeighbours(2, 2, g); // no valid neighbour: unchanged
    EXPECT_EQ(g[2][2], n);
    // This grid does not belong to the fixture, whose destructor frees only its own zones, so it
    // is released here while the configuration still exists.
    s.config->FreeMatrix(g, 0, 0, 0);
}
