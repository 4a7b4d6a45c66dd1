// The groundwater flow model object: its section, the grids it binds and registers, the
// control-point file, the lake section and the release.

#include "tests/soil/groundwater/gwflow_fixture.h"

#include "core/errors.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <filesystem>

namespace
{
// Entries are written only by the first process; the console shows them without their level.
bool Logged(CapturedLog& log, std::string text)
{
    // The table texts carry the level they are logged with, while the console leaves it out, so a
    // leading level is cut off before the search. Position 0 in rfind restricts the match to the
    // start, so the same word further inside a text stays.
    for (const char* level : {"FATAL: ", "INFO: "})
        if (text.rfind(level, 0) == 0)
            text = text.substr(std::string(level).size());
    // A process other than the first has no entries to look at and answers true, so callers can
    // check texts on every process without asking for the rank.
    return transport::Rank() != 0 || log.Console().find(text) != std::string::npos;
}

// Counts the entries of this process's descriptor directory. The number includes "." and ".." and
// the descriptor opendir itself holds, so it is no count of open files: just the comparison of two
// calls means something, as these extras are the same in both. Where the directory cannot be
// opened the result is 0 both times and such a comparison still holds.
int OpenFiles()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd"))
    {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// What one test case needs around a model. The order of the members matters: the domain is
// constructed on the log, so the log comes first, and destruction runs backwards, so the model
// goes before the domain whose pool it uses, and both go before the directory and the log.
struct Built
{
    CapturedLog log;
    TempDir dir;
    std::unique_ptr<GwDomain> domain;
    std::unique_ptr<gwflowclass> model;
    // Neither success (0) nor one of the error codes the tests expect, so a construction that left
    // the status unset would show up in the comparison.
    int status = -1;

    // The default size of 3 rows and 9 columns is part of the expected texts: the messages on the
    // control cell in SectionCases quote "between 1 and 3" and "between 1 and 9".
    explicit Built(int layers = 2, int rows = 3, int cols = 9)
        : domain(std::make_unique<GwDomain>(log, rows, cols, layers))
    {
    }
    // Builds the model from the section text and leaves the outcome in status. Grids a case wants
    // the model to find must be added to the domain before this call.
    void Make(const GwSection& s, int subSteps = 1)
    {
        model = MakeGwModel(*domain, log, s, dir, status, subSteps);
    }
    // An index above 0 is a position in the pool; a name that was not found gives none.
    bool Registered(const std::string& id) { return domain->Pool().FindIdentifier(id) > 0; }
};
} // namespace

// Runs a table of edits to an otherwise valid section. For each case the model is built anew, then
// the status, the number of open descriptors and the logged texts are compared, and a successful
// build must also have registered the heads of layer 2.
TEST(GwflowObject, SectionCases)
{
    struct Case
    {
        const char* name;
        // Gets the surroundings as well as the section, because some cases depend on a grid being
        // in the pool, which no line of the section can bring about.
        std::function<void(GwSection&, Built&)> edit;
        int code;
        std::vector<std::string> texts;
    } cases[] = {
        {"missing section",
         [](GwSection& s, Built&)
         {
             s.extra = "";
             s.flowControl = "1";
         },
         0,
         {}},
        {"control row out of range",
         [](GwSection& s, Built&) { s.control = "4 1"; },
         errc::GroundwaterControlRow,
         {"FATAL: in modul groundwater_flow:\nrow index (4) for output-cell must be between 1 "
          "and 3 (Input as row col) or 0 0 "}},
        {"control column out of range",
         [](GwSection& s, Built&) { s.control = "1 -1"; },
         errc::GroundwaterControlColumn,
         {"FATAL: in modul groundwater_flow:\ncolumn index (-1) for output-cell must be between "
          "1 and 9 (Input as row col) "}},
        {"no pond flag",
         [](GwSection&, Built&) {},
         0,
         {"INFO: in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is "
          "not present"}},
        {"pond flag 0",
         [](GwSection& s, Built&) { s.pondLine = "0  # ponds"; },
         0,
         {"INFO: in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in "
          "GW-Model"}},
        {"pond flag 1 with grid",
         [](GwSection& s, Built& b)
         {
             s.pondLine = "1";
             b.domain->Add("ponding_storage", 0);
         },
         0,
         {"INFO: in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs "
          "will be used in GW-Model"}},
        {"pond flag 1 without grid",
         [](GwSection& s, Built&) { s.pondLine = "1"; },
         0,
         {"INFO: in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was not found --> no "
          "PONDs will be used in GW-Model"}},
        {"control point file not creatable",
         [](GwSection& s, Built&)
         {
             // Row 1, column 1 lies inside the 3 x 9 grid and passes the range checks of the cases
             // above, so construction gets as far as creating the file, which fails because its
             // directory does not exist.
             s.control = "1 1";
             s.controlFile = "no/such/dir/cp.txt";
         },
         errc::GroundwaterPointFileCreate,
         {"FATAL: error opening file for gw-fluxes (single point) \n-> check disk space or user "
          "rights\n"}},
        {"tuning value no number",
         [](GwSection& s, Built&) { s.extra = "[groundwater_tuning]\nfrozenDepthScaling = x\n"; },
         errc::ControlFileEntry,
         {"frozenDepthScaling is no number in the line \"frozenDepthScaling = x\""}},
        {"tuning key misspelt",
         [](GwSection& s, Built&) { s.extra = "[groundwater_tuning]\nfrozenDepthScale = 2\n"; },
         errc::UnknownKey,
         {"[groundwater_tuning]: the line \"frozenDepthScale = 2\" holds no key of the section "
          "(its key: frozenDepthScaling; the section ends at the first empty line)"}},
        {"a value unreadable",
         [](GwSection& s, Built&) { s.maxIter = "many"; },
         errc::ControlFileEntry,
         {"maxiter in groundwater_flow"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Fresh surroundings per case: a shared pool would still hold the grids added earlier, and
        // a shared log could satisfy a text search with an entry from a previous case.
        Built b;
        GwSection s;
        c.edit(s, b);
        if (std::string(c.name) == "missing section")
        {
            // This case writes its own control file with just a foreign section and calls the
            // constructor directly. The constructor is left by the error, so there is no model for
            // the checks further down and the loop moves on.
            const std::string file = b.dir.File("control.txt");
            WriteFile(file, "[other]\n1\n");
            // The base part's failure leaves the constructor as the code itself.
            EXPECT_CODE(errc::ControlFileEntry,
                        std::make_unique<gwflowclass>(b.status, &b.log.Log(),
                                                      b.domain->Settings(file, ""), nullptr, 1));
            continue;
        }
        // Counted after the domain exists and before the model is made. The second count is taken
        // while the model is still alive, so neither a failed nor a successful construction may
        // keep a file open.
        const int files = OpenFiles();
        b.Make(s);
        // Only the process that holds the control cell creates its file.
        const bool elsewhere = c.code == errc::GroundwaterPointFileCreate && !b.domain->Own(1, 1);
        // The error in creating the file arises on the holder of cell (1, 1) alone. With three
        // processes one expects the error code, and the other two expect status 0 and look for no
        // text.
        EXPECT_EQ(b.status, elsewhere ? 0 : c.code) << b.log.Console();
        EXPECT_EQ(OpenFiles(), files);
        for (const std::string& t : elsewhere ? std::vector<std::string>{} : c.texts)
            EXPECT_TRUE(Logged(b.log, t)) << t << "\n" << b.log.Console();
        if (c.code == 0)
        {
            EXPECT_TRUE(b.Registered("gw_head_2"));
        }
    }
}

// Three separate ways to switch the model off, one per round: routing only (k = 0), spin-up (k =
// 1) and the section's own switch set to 0 (k = 2). In each the construction succeeds, yet no head
// grid is registered.
TEST(GwflowObject, SwitchedOffBindsNothing)
{
    for (int k = 0; k < 3; ++k)
    {
        SCOPED_TRACE(k);
        Built b;
        GwSection s;
        if (k == 2)
            s.flowControl = "0";
        const std::string file = b.dir.File("control.txt");
        WriteFile(file, s.Text());
        // The settings are made by hand rather than through Make, because the two flags have to be
        // changed between reading them and constructing the model.
        SubmodelSettings settings = b.domain->Settings(file, "");
        settings.routingOnly = k == 0;
        settings.spinUp = k == 1;
        b.model = std::make_unique<gwflowclass>(b.status, &b.log.Log(), settings, nullptr, 1);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(b.model->IsActive(), 0);
        EXPECT_FALSE(b.Registered("gw_head_1"));
        b.model->SubStep(); // does nothing
        // The release has to cope with a model that bound no grids.
        b.model->DeleteModule();
    }
}

// First the names derived from the heads name, then the reading of the tuning section. The suffix
// goes before the extension, so "h.asc" gives "h_old.asc" and "h_oldold.asc"; the dot that starts
// "./out/heads" is part of the path and must not be taken for an extension. A leading blank is
// dropped.
TEST(GwflowObject, NamesTuningAndLayers)
{
    struct Case
    {
        const char* heads;
        const char* old;
        const char* oldOld;
    } names[] = {{"heads", "heads_old", "heads_oldold"},
                 {"h.asc", "h_old.asc", "h_oldold.asc"},
                 {"./out/heads", "./out/heads_old", "./out/heads_oldold"},
                 {" 1", "1_old", "1_oldold"}}; // a " 1" line is the heads name, not a pond flag
    for (const Case& c : names)
    {
        SCOPED_TRACE(c.heads);
        Built b(1); // one layer: no "gw_kolmation_" grid exists
        GwSection s;
        s.layers = 1;
        s.headName = c.heads;
        b.Make(s);
        ASSERT_EQ(b.status, 0) << b.log.Console();
        EXPECT_EQ(b.model->OldHeadName(1), c.old);
        // The name the model reports and the file name stored in the pool entry must agree, or the
        // heads would be written under another name than the one reported.
        EXPECT_EQ(b.model->OldHeadName(1),
                  (*b.model->Pool())[b.domain->Pool().FindIdentifier("gw_head_old_1")].fileName);
        EXPECT_EQ(b.model->OldOldHeadName(1), c.oldOld);
        EXPECT_TRUE(Logged(b.log, "Use-Pond-Flag is not present"));
    }
    // The section ends at an empty line or at the next section header, and a key beyond that point
    // has no effect, so the value stays at its default 1.0. Text after the empty line may even
    // mention the key without being refused as an unknown one. Carriage returns, indentation,
    // comment lines and a missing final newline do not disturb the reading.
    struct Tuning
    {
        const char* name;
        const char* text;
        double expected;
    } tunings[] = {
        {"LF", "[groundwater_tuning]\n  frozenDepthScaling = 0.5\n", 0.5},
        {"CRLF", "[groundwater_tuning]\r\n\tfrozenDepthScaling = 0.5\r\n", 0.5},
        {"ends at an empty line", "[groundwater_tuning]\n\nnotes on frozenDepthScaling\n", 1.0},
        {"ends at the next section", "[groundwater_tuning]\n[x]\nfrozenDepthScaling = 0.5\n", 1.0},
        {"at the end of the file", "[groundwater_tuning]\n# c\nfrozenDepthScaling=2", 2.0},
        {"absent", "", 1.0},
    };
    for (const Tuning& t : tunings)
    {
        SCOPED_TRACE(t.name);
        Built b;
        GwSection s;
        s.extra = t.text;
        b.Make(s);
        ASSERT_EQ(b.status, 0) << b.log.Console();
        EXPECT_DOUBLE_EQ(b.model->FrozenDepthScaling(), t.expected);
    }
}

TEST(GwflowObject, NoFreePoolEntry)
{
    Built b;
    Grid g = b.domain->Full(0);
    // Fills the pool up: each round occupies the entry that was reported free, so the next one
    // moves on until the full position is reached. One grid serves as the content of the fillers,
    // and the entry number keeps their identifiers apart.
    while (b.domain->Pool().FirstFreeEntry() < GridPool::kFullPosition)
    {
        const int e = b.domain->Pool().FirstFreeEntry();
        b.domain->Host().RegisterGrid(e, "x", g, nullptr, 1, "filler" + std::to_string(e), 0, 1, 3);
    }
    b.Make(GwSection{});
    EXPECT_EQ(b.status, errc::NoFreeGrid);
    EXPECT_TRUE(Logged(b.log, "FATAL: no free grid (gridmaxanzahl must be larger than 1000)!\n"));
}

// The control cell (1, 1) of a 3 x 9 grid: its row above and column before lie beyond the edge.
TEST(GwflowObject, ControlPointFile)
{
    Built b;
    GwSection s;
    // Control cell in the corner, with a uniform groundwater distance of -1.5 that comes back as
    // the head of each existing neighbour in the expected line.
    s.control = "1 1";
    b.domain->Set("groundwater_distance", -1.5);
    b.Make(s, 2);
    ASSERT_EQ(b.status, 0) << b.log.Console();
    const std::string path = b.dir.File("cp.txt");
    EXPECT_EQ(b.model->ControlPointFileName(), path);
    // Every process makes the same (collective) calls; only the holder of the cell writes.
    const bool holds = b.domain->Own(1, 1);
    EXPECT_EQ(b.model->HoldsControlCell(), holds);
    EXPECT_EQ(std::filesystem::exists(path), holds);
    // Six columns per layer, twelve for the two layers, after the four date columns. The last
    // column is followed by a tab too, whereas a data line ends without one.
    const std::string header =
        "YY\tMM\tDD\tHH\tcontrol_point_fluxes[1][1][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, "
        "4]\t[lr: 1, up]\t[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: "
        "2, up]\t[lr: 2, down]\t\n";
    // Heads -1.5 m; no cell above or to the west; "down" is the baseflow of column 0: none.
    const std::string line = "2001\t3\t2\t6\t-1.5\t-8888\t-1.5\t-1.5\t-8888\t-8888\t-1.5\t-8888\t-"
                             "1.5\t-1.5\t-8888\t-8888\n";
    if (holds)
    {
        EXPECT_EQ(ReadFile(path), header);
        // A line takes 13 * 8 + 32 = 136 bytes, so 2097152 bytes hold 15420 whole lines; the
        // division drops the remainder.
        EXPECT_EQ(b.model->ControlCapacity(), 2097152 / (13 * 8 + 32));
    }
    // After the first value come hour, day, month and year, so this date appears in the file as
    // 2001, 3, 2, 6.
    b.model->StepStart(ModelDate{0, 6, 2, 3, 2001});
    for (int i = 0; i < 2; ++i)
        b.model->SubStep();
    // Two lines are far below the capacity, so they wait in memory until the flush. Processes that
    // do not hold the cell buffer nothing.
    EXPECT_EQ(b.model->ControlFill(), holds ? 2 : 0);
    b.model->FlushOutput();
    EXPECT_EQ(b.model->ControlFill(), 0);
    if (holds)
    {
        EXPECT_EQ(ReadFile(path), header + line + line);
        EXPECT_TRUE(Logged(b.log, "write " + path));
        // Two lines of 136 bytes, 272 in all; 17 * 8 is the same line size as in the capacity
        // above.
        EXPECT_TRUE(Logged(b.log, "(" + std::to_string(17 * 2 * 8) + " of 2097152 buffer-bytes)"));
    }
    b.model->FlushOutput(); // nothing buffered: nothing written
    if (holds)
    {
        EXPECT_EQ(ReadFile(path), header + line + line);
    }
    // Puts one line back into the buffer. The flush below would otherwise have nothing to write
    // and could not fail on the removed directory. The sub-step itself is collective, so it stays
    // outside the condition.
    b.model->SubStep();
    if (holds)
    {
        std::filesystem::remove_all(b.dir.Path());
        EXPECT_CODE(errc::GroundwaterPointFileAppend, b.model->FlushOutput());
    }
}

// A buffer of one line: every sub-step's line reaches the file at its end.
TEST(GwflowObject, ControlPointBufferOfOneLine)
{
    Built b;
    GwSection s;
    s.control = "1 1";
    b.domain->Set("groundwater_distance", -1.5);
    // The last argument sets the buffer to 100 bytes, less than the 136 of one line. The plain
    // division would give a capacity of 0; the model must still hold one line.
    b.model = MakeGwModel(*b.domain, b.log, s, b.dir, b.status, 2, 100);
    ASSERT_EQ(b.status, 0) << b.log.Console();
    const bool holds = b.domain->Own(1, 1);
    const std::string path = b.dir.File("cp.txt");
    // Reads the file from disk again at each call, so it sees what has been written so far and not
    // what is still buffered.
    auto lines = [&]
    {
        const std::string text = ReadFile(path);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    if (holds)
    {
        EXPECT_EQ(b.model->ControlCapacity(), 1);
    }
    b.model->StepStart(ModelDate{0, 6, 2, 3, 2001});
    for (int i = 1; i <= 3; ++i)
    {
        SCOPED_TRACE(i);
        b.model->SubStep();
        // The line that fills the buffer is written out within the same sub-step, without a call
        // to FlushOutput.
        EXPECT_EQ(b.model->ControlFill(), 0);
        if (holds)
        {
            EXPECT_EQ(lines(), 1 + i); // header and one line per sub-step
        }
    }
    if (holds)
    {
        // The reported size is that of the line, 136 bytes, and may therefore exceed the buffer
        // size beside it.
        EXPECT_TRUE(Logged(b.log, "(" + std::to_string(17 * 8) + " of 100 buffer-bytes)"));
    }
}

// The cases follow the order of the checks. Without a lake grid the lake model is switched off
// before its method is looked at, so the invalid method 3 of the first case is no error there, but
// it is one once the grid exists. Likewise a lake switch of 0 makes the missing pond flag
// irrelevant.
TEST(GwflowObject, LakeSection)
{
    struct Case
    {
        const char* name;
        const char* pondLine;
        const char* lake;
        // Whether the lake and the pond grid are put into the pool before the model is made.
        bool lakeGrid, pondGrid;
        int code;
        const char* text;
    } cases[] = {
        {"no lake grid", "1", "[lake_model]\n1\n3\n", false, true, 0,
         "INFO: no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for "
         "groundwater_flow.\n"},
        {"lake model off", "", "[lake_model]\n0\n", true, false, 0, ""},
        {"lake section missing", "1", "", true, true, errc::ControlFileEntry, "[lake_model]"},
        {"no pond flag 1", "0", "[lake_model]\n1\n1\n", true, true, errc::GroundwaterLakeSetUp,
         "FATAL: \n=======================================\n!!!! ERROR !!!! \n\nError in "
         "initialization method for [lake_model].\npond_use must be set in groundwater_flow\nfor "
         "using the [lake_model]\n\n=======================================\n"},
        {"method 3", "1", "[lake_model]\n1\n3\n", true, true, errc::GroundwaterLakeSetUp,
         "Lake initialization method (3) not valid.\nAllowed values are 1 (no change of grids) "
         "or 2 (adjust DEM, SLOPE, DRAIN).\n"},
        {"lakes without ponds", "1", "[lake_model]\n1\n2\n", true, false, errc::LakePondMissing,
         "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be "
         "present.\n\n=======================================\n"},
        {"lakes with ponds", "1", "[lake_model]\n1\n2\n", true, true, 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Built b;
        GwSection s;
        s.pondLine = c.pondLine;
        s.extra = c.lake;
        if (c.lakeGrid)
            b.domain->Add("lake_codes", 1);
        if (c.pondGrid)
            b.domain->Add("ponding_storage", 0);
        // Taken after the grids are added, so the comparison covers the construction alone,
        // including the cases that fail in the lake section.
        const int files = OpenFiles();
        b.Make(s);
        EXPECT_EQ(b.status, c.code) << b.log.Console();
        EXPECT_EQ(OpenFiles(), files);
        EXPECT_TRUE(Logged(b.log, c.text)) << b.log.Console();
        if (std::string(c.name) == "lakes with ponds")
        {
            EXPECT_EQ(b.model->LakeMethod(), 2);
        }
    }
}

// Release: every registered entry goes; a negative switch is on and is released as well.
TEST(GwflowObject, DeleteModuleReleasesEverything)
{
    for (const char* flow : {"1", "-1"})
    {
        SCOPED_TRACE(flow);
        Built b;
        // Taken with the domain's own grids already in the pool, so returning to this position
        // means that the model's entries are gone and the domain's are left.
        const int before = b.domain->Pool().FirstFreeEntry();
        GwSection s;
        s.flowControl = flow;
        b.Make(s);
        ASSERT_EQ(b.status, 0) << b.log.Console();
        // Shows that there is something to release; otherwise the checks after DeleteModule would
        // pass for a model that registered nothing.
        EXPECT_TRUE(b.Registered("aquifer_upper_limit2"));
        b.model->SetFinalOutput(1);
        b.model->DeleteModule();
        EXPECT_EQ(b.domain->Pool().FirstFreeEntry(), before);
        EXPECT_FALSE(b.Registered("gw_head_1"));
    }
}

// "baseflow" belongs to the soil model, whose step end writes it and sums it into its period
// grids: the groundwater model's step end leaves it alone (a second output counted every step
// twice and, at a period's end, wrote the period file again from the last step alone).
TEST(GwflowObject, StepEndLeavesTheSoilModelsBaseflowOutput)
{
    Built b;
    GwSection s;
    b.domain->Set("groundwater_distance", -1.5);
    b.Make(s, 2);
    ASSERT_EQ(b.status, 0) << b.log.Console();
    GridPool& pool = b.domain->Pool();
    const int entry = pool.FindIdentifier("baseflow");
    // An assertion that ends the test, because the index is used on the pool straight away.
    ASSERT_GT(entry, 0);
    GridPoolEntry& e = pool[entry];
    b.domain->Host().RegisterGrid(entry, "bf", e.grid, nullptr, 1, "baseflow", 30, e.firstRow,
                                  e.lastRow);
    // Read after the registration above, so whatever that does to the counter is not mistaken for
    // an effect of the step.
    const double before = pool[entry].stepCounter;
    b.model->StepStart(ModelDate{0, 6, 2, 3, 2001});
    b.model->SubStep();
    b.model->StepEnd(ModelDate{0, 6, 2, 3, 2001});
    EXPECT_EQ(pool[entry].stepCounter, before);
}

TEST(GwflowObject, AquiferParametersAtTheirBounds)
{
    // One cell (row 2, column 5) of one grid set just inside or just outside its range.
    struct Case
    {
        const char* name;
        const char* grid;
        double value;
        // Decides which storage range applies: 0 is refused where the head moves and accepted
        // where it is fixed, while a negative value is refused in both.
        bool fixedHead; // the cell's head is fixed (it does not move)
        int code;
        const char* message;
    };
    // The cases sit on either side of a bound: for a conductivity 0 passes and -1e-9 fails; for
    // the storage of a moving head 1e-9 passes and 0 fails.
    const Case cases[] = {
        {"gw_k_x_1 0", "gw_k_x_1", 0.0, false, 0, ""},
        {"gw_k_x_1 below 0", "gw_k_x_1", -1e-9, false, errc::ParameterRange,
         "grid gw_k_x_1 (gw_k_x_1), row 2, column 5: gw_k_x_1 = -1e-09 is outside its range "
         "[0, inf)"},
        {"gw_k_y_2 below 0", "gw_k_y_2", -1e-9, false, errc::ParameterRange,
         "gw_k_y_2 = -1e-09 is outside its range [0, inf)"},
        {"gw_kolmation_1 below 0", "gw_kolmation_1", -1e-9, false, errc::ParameterRange,
         "gw_kolmation_1 = -1e-09 is outside its range [0, inf)"},
        {"storage above 0 where the head moves", "gw_storage_coeff_1", 1e-9, false, 0, ""},
        {"storage 0 where the head moves", "gw_storage_coeff_1", 0.0, false, errc::ParameterRange,
         "row 2, column 5: gw_storage_coeff_1 = 0 is outside its range (0, inf)"},
        {"storage 0 at a fixed head", "gw_storage_coeff_1", 0.0, true, 0, ""},
        {"storage below 0 at a fixed head", "gw_storage_coeff_2", -1e-9, true, errc::ParameterRange,
         "gw_storage_coeff_2 = -1e-09 is outside its range [0, inf)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Built b;
        b.domain->Get(c.grid)[2][5] = c.value;
        // The last character of the grid name is its layer, so "gw_storage_coeff_2" leads to
        // "gw_boundary_fix_h_2". The head must be fixed in the same layer as the value under test.
        // This works for layer numbers of one digit.
        if (c.fixedHead)
            b.domain->Get(std::string("gw_boundary_fix_h_") +
                          c.grid[std::strlen(c.grid) - 1])[2][5] = 1.0;
        b.Make(GwSection{});
        EXPECT_EQ(b.status, c.code) << b.log.Console();
        if (c.code != 0)
        {
            // Two searches, because several expected messages begin at the parameter's name and
            // leave out the grid, row and column before it.
            EXPECT_TRUE(Logged(b.log, "[groundwater_flow], grid ") && Logged(b.log, c.message))
                << b.log.Console();
        }
    }
}
