// The silting-up model: set-up from small control files and the step on the small basin of
// siltingup_fixture.h. Runs at 1 to 4 processes: every process checks the cells it owns, against
// values worked out by hand (python3) from the published formulas.

#include "config/defltuzr.h" // HruRecord
#include "config/tracer.h"
#include "core/errors.h"
#include "surface/siltingup/siltingup_section.h"
#include "tests/surface/siltingup/siltingup_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <omp.h>

namespace
{
// April 15th 2001: day of the year 105, five days after the tillage of day 100.
constexpr ModelDate kApril15{0, 24, 15, 4, 2001};

// Method 3 input that repeats the built-in formulas of method 1, so both must give the same
// capacities. In the worked example K is 30.2315, L the sand fraction 0.5 and O the 5 days since
// tillage, hence Y = 5.87297. The comparisons in W act as factors 0 or 1 and need their brackets,
// because the parser ranks them below * and +: P = 10 gives 20.62, P = 80 gives 28.33. V must keep
// its capital letter: it then runs in the second pass and sees the energy Q of this step.
const char* const kFormulaBlock[] = {
    "SiltingUpExpressions {",
    "  Y = 12.2*K^0.52*(100*L)^(-0.64);",
    "  Z = 0.013*(100*L)^(-1.03)*K^0.7*O^(-0.19);",
    "  W = (P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P)) + (P>=76.2)*28.33;",
    "  X = 65;",
    "  V = ((X-Y)*EXP(-Z*Q)+Y)*R/60;",
    "}"};

// The block has to come after the read flag, which is the last line SiltingSection writes; the
// order of the lines is kept because V needs X, Y and Z.
ControlFileBuilder FormulaSection()
{
    ControlFileBuilder b = SiltingSection("3");
    for (const char* line : kFormulaBlock)
        b.Line(line);
    return b;
}

// A module built from the control file text, with the water input chosen.
struct SiltingRun
{
    // The module gets pointers into the domain (pool, tables, zone records), so the domain has to
    // outlive the run; the tests declare it first for that reason. An error code thrown while the
    // module is built leaves this constructor as well, and the destructor then does not run.
    SiltingRun(SiltingDomain& domain, const ControlFileBuilder& file,
               const std::string& name = "c.txt")
    {
        const std::string path = file.WriteTo(domain.Dir() + "/" + name);
        model = std::make_unique<siltingupclass>(&log.Log(), domain.Settings(path));
        // With false the module works on "throughfall0", the grid that SetWater fills and in which
        // the tests read the water going on to the soil.
        model->SelectWaterInputGrid(false);
    }
    ~SiltingRun()
    {
        if (model)
            model->DeleteModule();
    }
    // Declared before the model, so that it is destroyed after it: the module holds a pointer to
    // this log. Messages of the step land here and not in the log the test made for its domain.
    CapturedLog log;
    std::unique_ptr<siltingupclass> model;
    // Rows and columns count from 1, and grid is one of the module's own five in the order of
    // kGridIds.
    double At(int grid, int r, int c) const { return model->OwnGrid(grid)[r][c]; }
};

// Sets the water input of every cell: row r, column c gets water[r - 1][c - 1].
void SetWater(SiltingDomain& d, const std::vector<std::vector<double>>& water)
{
    // Each process holds all rows and fills them all, whichever cells it owns. RunStep replaces
    // the input by the water that goes on, so a second step without a new call starts from what
    // the first one left.
    for (int r = 1; r <= SiltingDomain::kRows; ++r)
        for (int c = 1; c <= SiltingDomain::kCols; ++c)
            d.Water()[r][c] =
                water[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)];
}
} // namespace

// --- set-up -----------------------------------------------------------------------------------

TEST(SiltingUpSetUp, MethodLineAndParameters)
{
    // One control file per method, with what the module must hold after it has been read and
    // before any step.
    struct Case
    {
        std::string name;
        std::string methodLine; // empty: none
        std::vector<std::string> tail;
        int method;
        double a; // parameter A afterwards
    };
    // Method 2 takes its eight parameters from the lines after the read flag, A first, so A
    // becomes 100. Method 3 leaves A at the default 65 even though its block sets X, and stores
    // the expressions without their blanks. With no method line the module falls back to method 1.
    const std::vector<Case> cases = {
        {"method 3", "3", {"SiltingUpExpressions {X=1; Y = 2 ;Z=3;}"}, 3, 65},
        {"no method line", "", {}, 1, 65},
        {"method 2",
         "2",
         {"100", "12.2", "0.52", "-0.64", "0.013", "-1.03", "0.7", "-0.19"},
         2,
         100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SiltingDomain domain(log.Log());
        // An empty methodLine adds no line at all, so the statistics line stands where the method
        // would be and the module has to tell the two apart.
        ControlFileBuilder b = SiltingSection(c.methodLine);
        for (const std::string& line : c.tail)
            b.Line(line);
        SiltingRun run(domain, b);
        EXPECT_EQ(run.model->Method(), c.method);
        EXPECT_EQ(run.model->Parameters().A, c.a);
        EXPECT_EQ(run.model->RainPauseMin(1), 2);
        // The five grids take the first free entries, in the order of the section.
        for (int k = 0; k < 5; ++k)
        {
            // The domain registers eight grids, so the module's five lie at 9 to 13. A grid added
            // to the SiltingDomain constructor shifts these numbers, and also the entry that
            // Failures renames by its position.
            const int entry = run.model->PoolEntry(k);
            EXPECT_EQ(entry, 9 + k);
            EXPECT_EQ(*domain.Pool()[entry].identifier,
                      siltingupclass::kGridIds[static_cast<std::size_t>(k)]);
        }
        // Already before the first step the grids hold no-data outside the zone grid and 0 inside
        // it.
        EXPECT_EQ(run.model->OwnGrid(0)[2][3], kNodata);
        EXPECT_EQ(run.model->OwnGrid(0)[1][1], 0);
        if (c.method == 3)
        {
            EXPECT_EQ(run.model->Expressions(), (std::vector<std::string>{"X=1", "Y=2", "Z=3"}));
        }
    }
}

// Calls the block reader alone on an open file. The keyword counts only at the start of a line,
// and other text before it is passed over, but an empty line ends the search. A block without any
// semicolon is skipped and the next one is tried. Inside the braces blanks, tabs and line feeds
// vanish, a semicolon ends an expression, and text after the last semicolon is dropped.
TEST(SiltingUpSetUp, ExpressionBlocks)
{
    struct Case
    {
        std::string name;
        std::string text; // after the read flag
        int code;         // 0: read
        std::vector<std::string> expressions;
        std::string entry; // expected in the log
    };
    // Compared letter by letter with the log, so the spelling must stay equal to the module's
    // message. The path and a closing quote are appended at the check.
    const std::string noBlock = "no SiltingUpExpressios found (at least X, Y and Z must "
                                "be initialized) in control file \"";
    const std::vector<Case> cases = {
        {"passed over without ;",
         "SiltingUpExpressions { X }\nSiltingUpExpressions {A=1;B=2;}\n",
         0,
         {"A=1", "B=2"},
         ""},
        {"over lines",
         "comment\nSiltingUpExpressions\n \n{ A = 1;\n\tB\n=2 ; text after\n}\n",
         0,
         {"A=1", "B=2"},
         ""},
        {"empty expressions kept", "SiltingUpExpressions {;A=1;}\n", 0, {"", "A=1"}, ""},
        {"closing brace on the last line without line feed",
         "SiltingUpExpressions {\nA=1;}",
         0,
         {"A=1"},
         ""},
        {"keyword after a blank", " SiltingUpExpressions {A=1;}\n", 402, {}, noBlock},
        {"empty line first", "\nSiltingUpExpressions {A=1;}\n", 402, {}, noBlock},
        {"end of file", "text\n", 402, {}, noBlock},
        {"no opening brace",
         "SiltingUpExpressions\nA=1;}\n",
         400,
         {},
         "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in "
         "control file \""},
        {"no closing brace",
         "SiltingUpExpressions {A=1;\nB=2;\n",
         401,
         {},
         "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in "
         "control file \""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        TempDir dir;
        const std::string path = dir.File("block.txt");
        WriteFile(path, c.text);
        std::FILE* f = std::fopen(path.c_str(), "r");
        ASSERT_NE(f, nullptr);
        int code = 0;
        // Stays empty when the reader throws, since the assignment is then never reached; the
        // failing cases therefore expect an empty list.
        std::vector<std::string> got;
        try
        {
            got = silting::ReadExpressionBlock(f, &log.Log(), path);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        // The reader leaves the file open even when it throws, so closing it is up to the caller.
        std::fclose(f);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(got, c.expressions);
        // Log entries are looked for on process 0 only, while the code is checked on every
        // process. An empty entry means that no message is expected.
        if (!c.entry.empty() && transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find(c.entry + path + "\""), std::string::npos)
                << log.Console();
        }
    }
}

// A value holds from its own code up to the one before the next listed code, and zones below the
// first code take the first value too. For "1 3 8" with 0.5, 1 and 2, zones 1 and 2 get 0.5, zones
// 3 to 7 get 1 and zone 8 gets 2. The code list may run over several lines and ends at the largest
// zone code, here 8; the rest of that line is ignored.
TEST(SiltingUpSetUp, SubbasinLists)
{
    // Zones with codes 1 to 8 at positions 1 to 8.
    const std::vector<int> rank = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    const silting::ZoneCodes zones{rank.data(), 8, 8, 1};
    struct Case
    {
        std::string name;
        std::string text;
        std::vector<double> values; // positions 1..8
    };
    const std::vector<Case> cases = {
        {"1 3 8", "1 3 8  # codes\n0.5 1.0 2.0\nnext\n", {0.5, 0.5, 1, 1, 1, 1, 1, 2}},
        {"3 8", "3\n8 rest\n0.5\n2.0\n", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 2}},
        {"every code", "1 2 3 4 5 6 7 8\n1 2 3 4 5 6 7 8\n", {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir.File("list.txt"), c.text);
        std::FILE* f = std::fopen(dir.File("list.txt").c_str(), "r");
        std::vector<int> codes;
        std::vector<double> values;
        silting::ReadSubbasinValueList(f, nullptr, zones, "c.txt", "SiltingUpModel", codes, values);
        std::fclose(f);
        // Values are stored by zone position from 1, so element 0 is left out of the comparison.
        EXPECT_EQ(std::vector<double>(values.begin() + 1, values.end()), c.values);
    }
}

// Each case makes the constructor throw one code and log one message. The expected texts quote
// line numbers of the control file, so a line added to SiltingSection or withList changes them.
TEST(SiltingUpSetUp, Failures)
{
    const std::string help = "\npossible error by using the same parameters\nfor groups of "
                             "subbasins:";
    struct Case
    {
        std::string name;
        // A function, so that the control file text is built only when its case runs.
        std::function<ControlFileBuilder()> file;
        // Changes the domain before the module is built; null where the control file alone causes
        // the failure.
        std::function<void(SiltingDomain&)> prepare;
        int code;
        std::string entry;
    };
    auto withList = [](const std::string& list)
    {
        ControlFileBuilder b;
        b.Section("[SiltingUpModel]").Line("1").Line("60").Line("dispo.stat 0").Line("qd.stat 0");
        for (int k = 0; k < 5; ++k)
            b.Line("g.grid").Line("0");
        return b.Line(list).Line("0");
    };
    // The largest zone code of the domain is 2, so a code list is complete only once it reaches 2.
    // In the last case pool entry 7 is "SurfStorSiltingUp", the seventh grid the domain registers;
    // renaming it makes the lookup by identifier fail.
    const std::vector<Case> cases = {
        {"unknown code", [&] { return withList("1 5\n1 1"); }, nullptr, errc::SubbasinList,
         "\n-----------------error------------\nerror! there is no code 5 (from "},
        {"no code at all", [&] { return withList("x 2"); }, nullptr, errc::SubbasinList,
         "error reading code[0] for SiltingUpModel (the sub-basin codes of [SiltingUpModel]: "
         "the word \"x\" is no code; the list runs up to the largest zone code, 2, of the zone "
         "grid) (in [SiltingUpModel], line 16 \"x 2\": the word \"x\" is not a whole number)" +
             help},
        {"no rain pause", [&] { return withList("1 2\n1.0 x"); }, nullptr, errc::SubbasinList,
         "error reading RainPause[2] for SiltingUpModel (minimum rainpause) (in "
         "[SiltingUpModel], line 17 \"1.0 x\": the word \"x\" is not a number)" +
             help},
        // Codes and rain pauses are whole words: "2d" was read as code 2, "2,5" as 2 days.
        {"code with a unit glued", [&] { return withList("1 2d\n1 1"); }, nullptr,
         errc::SubbasinList,
         "after the codes \"1\" the word \"2d\" is no code; the list runs up to the largest "
         "zone code, 2, of the zone grid) (in [SiltingUpModel], line 16 \"1 2d\": the word "
         "\"2d\" is not a whole number)"},
        {"rain pause with a decimal comma", [&] { return withList("1 2\n1.0 2,5"); }, nullptr,
         errc::SubbasinList,
         "error reading RainPause[2] for SiltingUpModel (minimum rainpause) (in "
         "[SiltingUpModel], line 17 \"1.0 2,5\": the word \"2,5\" is not a number (the "
         "decimal separator is \".\"))"},
        {"code below 1", [&] { return withList("0 2\n1 1"); }, nullptr, errc::SubbasinList,
         ", line 16, [SiltingUpModel]: sub-basin code = 0 is outside its range [1, inf)"},
        // Another method would run as method 1.
        {"method 4", [] { return SiltingSection("4       method"); }, nullptr,
         errc::SiltingUpMethod,
         "[SiltingUpModel], line 4 \"4       method\": the method 4 is no silting-up method: it "
         "must be 1 (the built-in parameters), 2 (the parameters A to H after the read flag) or 3 "
         "(the expressions of SiltingUpExpressions)"},
        {"method 0", [] { return SiltingSection("0"); }, nullptr, errc::SiltingUpMethod,
         "the method 0 is no silting-up method"},
        // A whole word: "2,5", and a statistics name that begins with digits, ran as method 2.
        {"method with a decimal comma", [] { return SiltingSection("2,5     method"); }, nullptr,
         errc::ControlFileEntry,
         "error in control file, [SiltingUpModel], line 4 \"2,5     method\": the method \"2,5\" "
         "is not a whole number"},
        {"statistics name beginning with digits", [] { return SiltingSection("2dispo.stat 0"); },
         nullptr, errc::ControlFileEntry,
         "[SiltingUpModel], line 4 \"2dispo.stat 0\": the method \"2dispo.stat\" is not a "
         "whole number"},
        {"glacier grid", [] { return SiltingSection(""); },
         [](SiltingDomain& d) { d.Add("g.asc", "GlacierizedCells", 0); }, errc::SiltingUpGlacier,
         "error: Silting-Up module cannot be used when glacier model is active."},
        {"missing section", [] { return ControlFileBuilder().Section("[other]").Line("1"); },
         nullptr, errc::ControlFileEntry, "[SiltingUpModel]"},
        {"statistics line unreadable", [] { return SiltingSection("dispo.stat"); }, nullptr,
         errc::ControlFileEntry, "name of the statistics for silting disposition SDISP "},
        {"SurfStorSiltingUp missing", [] { return SiltingSection(""); },
         [](SiltingDomain& d) { *d.Pool()[7].identifier = "something"; }, errc::RequiredGridMissing,
         "SurfStorSiltingUp"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SiltingDomain domain(log.Log());
        if (c.prepare)
            c.prepare(domain);
        const std::string path = c.file().WriteTo(domain.Dir() + "/c.txt");
        int code = 0;
        try
        {
            // Built directly and not through SiltingRun, as the constructor itself is under test.
            // If it does not throw, code stays 0 and the comparison below fails.
            siltingupclass model(&log.Log(), domain.Settings(path));
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        if (transport::Rank() == 0)
        {
            EXPECT_NE(log.Console().find(c.entry), std::string::npos) << log.Console();
        }
    }
}

// The file ends after the step length, so the test also shows that a module switched off reads no
// further entries. Selecting the input and running a step must then do nothing: no water grid is
// chosen, and the first free pool entry is still 9, behind the domain's eight.
TEST(SiltingUpSetUp, SwitchedOffRegistersNothing)
{
    CapturedLog log;
    SiltingDomain domain(log.Log());
    const std::string path = ControlFileBuilder()
                                 .Section("[SiltingUpModel]")
                                 .Line("0")
                                 .Line("60")
                                 .WriteTo(domain.Dir() + "/c.txt");
    siltingupclass model(&log.Log(), domain.Settings(path));
    model.SelectWaterInputGrid(false);
    model.RunStep(kApril15);
    EXPECT_EQ(model.IsActive(), 0);
    EXPECT_EQ(model.WaterInput(), nullptr);
    EXPECT_EQ(domain.Pool().FindIdentifier("RainPause"), 0);
    EXPECT_EQ(domain.Pool().FirstFreeEntry(), 9);
    model.DeleteModule();
}

// --- step -------------------------------------------------------------------------------------

// The worked example (sand 0.5, silt 0.3, clay 0.2, T_b = 5 days, cover 0.2, dt 60 min) by the
// three methods: K = 30.2315, I_inf = 5.87297 mm/h, C_v = 0.00185149; W = 10 mm: e = 20.62,
// I = 49.4385 mm, R = 0; W = 80 mm: e = 28.33, I = 7.93299 mm, R = 72.067 mm.
TEST(SiltingUpStep, WorkedExampleByEveryMethod)
{
    // Only the capacity differs between the methods; energy, disposition and days since tillage
    // are the same for all three and are compared with fixed numbers below.
    struct Case
    {
        std::string name;
        std::function<ControlFileBuilder()> file;
        double capacity10, capacity80; // mm per step
    };
    // Capacity is (A - I_inf) x exp(-C_v x energy) + I_inf for a step of 60 minutes. With 10 mm
    // the energy is 10 x 20.62 x 0.8 = 164.96 and the exponential 0.7368, so A = 65 gives 59.127 x
    // 0.7368 + 5.873 = 49.44 and A = 100 gives 94.127 x 0.7368 + 5.873 = 75.23.
    const std::vector<Case> cases = {
        {"method 1", [] { return SiltingSection(""); }, 49.43849828995057, 7.932986209803049},
        {"method 2, A = 100",
         []
         {
             ControlFileBuilder b = SiltingSection("2");
             for (const char* v :
                  {"100", "12.2", "0.52", "-0.64", "0.013", "-1.03", "0.7", "-0.19"})
                 b.Line(v);
             return b;
         },
         75.22693144369518, 9.15240243072589},
        {"method 3, the formulas as expressions", FormulaSection, 49.43849828995057,
         7.932986209803049},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SiltingDomain domain(log.Log());
        // A chequerboard of light and heavy rain: cells whose row and column add up to an odd
        // number get 80 mm, the others 10 mm. The outside cell (2, 3) gets 0 so that any change to
        // it shows.
        SetWater(domain, {{10, 80, 10, 80}, {80, 10, 0, 10}, {10, 80, 10, 80}});
        SiltingRun run(domain, c.file());
        run.model->RunStep(kApril15);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col)
            {
                if (!domain.Own(r, col))
                    continue;
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(col));
                // Has to follow the pattern given to SetWater above.
                const bool heavy = (r + col) % 2 == 1;
                const double w = heavy ? 80 : 10;
                const double capacity = heavy ? c.capacity80 : c.capacity10;
                // The light rain stays below every capacity and leaves no runoff; the heavy rain
                // leaves 80 - 7.933 = 72.067 mm by methods 1 and 3.
                const double runoff = std::max(0.0, w - capacity);
                EXPECT_DOUBLE_EQ(run.At(siltingupclass::kTimeSinceTillage, r, col), 5);
                EXPECT_NEAR(run.At(siltingupclass::kDisposition, r, col), 0.0018514912552427649,
                            1e-12);
                EXPECT_NEAR(run.At(siltingupclass::kKineticEnergy, r, col),
                            heavy ? 1813.12 : 164.96, 1e-9);
                EXPECT_NEAR(run.At(siltingupclass::kDirectRunoff, r, col), runoff, 1e-9);
                EXPECT_EQ(run.At(siltingupclass::kRainPause, r, col), 0);
                // Water: W + S = R + water going on; the storage ends equal to W.
                EXPECT_NEAR(domain.Water()[r][col], w - runoff, 1e-9);
                EXPECT_DOUBLE_EQ(
                    domain.Water()[r][col] + run.At(siltingupclass::kDirectRunoff, r, col), w);
                EXPECT_EQ(domain.Storage()[r][col], w);
            }
        // The cell outside the zone grid keeps everything.
        EXPECT_EQ(domain.Water()[2][3], 0);
        EXPECT_EQ(run.At(siltingupclass::kDisposition, 2, 3), kNodata);
    }
}

// Rain pause, the limits of the energy per mm, tillage and no tillage, in one step of method 1.
TEST(SiltingUpStep, RainPauseEnergyLimitsAndTillage)
{
    CapturedLog log;
    SiltingDomain domain(log.Log());
    // Zone 1 (columns 1, 2) keeps energy for 2 dry days, zone 2 (columns 3, 4) for 0.01 days.
    // Row 1: P = 0.05 mm/h is dry; row 2: P = 76.2 mm/h; row 3: meadow without tillage.
    SetWater(domain, {{0.05, 0.05, 0.05, 0.05}, {76.2, 76.2, 0, 76.2}, {80, 80, 80, 80}});
    for (int c = 1; c <= 4; ++c)
        domain.Landuse()[3][c] = 2;
    // One dry step of 60 minutes adds 60 / 1440 = 0.0417 days to the rain pause. That is shorter
    // than the 2 days of zone 1, which keeps its energy, and longer than the 0.01 days of zone 2,
    // which loses it.
    SiltingRun run(domain, SiltingSection("", 2, 0.01));
    // The energy grid is also the module's memory between steps, so writing to it before RunStep
    // stands in for earlier rain.
    Grid q = run.model->OwnGrid(siltingupclass::kKineticEnergy);
    for (int c = 1; c <= 4; ++c)
        q[1][c] = q[2][c] = q[3][c] = 100; // energy of earlier steps
    run.model->RunStep(kApril15);
    for (int c = 1; c <= 4; ++c)
    {
        SCOPED_TRACE("column " + std::to_string(c));
        if (domain.Own(1, c))
        {
            EXPECT_DOUBLE_EQ(run.At(siltingupclass::kRainPause, 1, c), 60.0 / 1440);
            // No energy this step; the earlier energy stays only within the rain pause.
            EXPECT_EQ(run.At(siltingupclass::kKineticEnergy, 1, c), c <= 2 ? 100 : 0);
        }
        if (domain.Own(2, c) && c != 3)
        {
            // 76.2 mm/h already belongs to the upper range: 76.2 x 28.33 x 0.8 = 1726.9968. The
            // 100 of earlier steps is added in both zones, because a wet step has no rain pause.
            EXPECT_NEAR(run.At(siltingupclass::kKineticEnergy, 2, c), 100 + 1726.9968, 1e-9);
        }
        if (domain.Own(3, c))
        {
            // Without tillage the days are 0 and the energy is cleared, even though 100 was there
            // before the step.
            EXPECT_EQ(run.At(siltingupclass::kTimeSinceTillage, 3, c), 0);
            EXPECT_EQ(run.At(siltingupclass::kDisposition, 3, c), 0);
            EXPECT_EQ(run.At(siltingupclass::kKineticEnergy, 3, c), 0);
            EXPECT_EQ(run.At(siltingupclass::kDirectRunoff, 3, c), 0);
            EXPECT_EQ(domain.Water()[3][c], 80); // all water goes on to the soil
        }
    }
}

// The same rule as in the physics test, here through the calendar date and the land-use table:
// April 10th is day 100 and September 7th day 250. The day of tillage counts as 0.3, which keeps
// it apart from the 0 of a land use without tillage and keeps the negative power of the days
// finite.
TEST(SiltingUpStep, DaysSinceTillage)
{
    struct Case
    {
        std::string name;
        ModelDate date;
        double tb;
    };
    const std::vector<Case> cases = {
        {"tillage today", {0, 24, 10, 4, 2001}, 0.3},
        {"second tillage today", {0, 24, 7, 9, 2001}, 0.3},
        {"five days after", kApril15, 5},
        {"before the first tillage: from day 250 - 366", {0, 24, 19, 2, 2001}, 166},
        {"after the last", {0, 24, 31, 12, 2001}, 115},
    };
    CapturedLog log;
    SiltingDomain domain(log.Log());
    // One module serves all dates although they are not in order, because the days follow from the
    // date alone and are not counted up from step to step.
    SiltingRun run(domain, SiltingSection(""));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        run.model->RunStep(c.date);
        for (int r = 1; r <= 3; ++r)
            if (domain.Own(r, 1))
            {
                EXPECT_DOUBLE_EQ(run.At(siltingupclass::kTimeSinceTillage, r, 1), c.tb);
            }
    }
}

// The case of the letter before the equals sign picks the pass: v is evaluated before this step's
// energy is known, V after it. With 10 mm of water, v = 7 leaves 3 mm of runoff, V = 15 leaves
// none, and V = 15 - 10 = 5 leaves 5 mm. A division by 0 is no error: the infinite capacity takes
// in all the water.
TEST(SiltingUpStep, Method3Passes)
{
    struct Case
    {
        std::string name;
        std::string block;
        int code;
        double runoff;     // of a cell with W = 10 mm, previous Q = 7, unless code
        std::string entry; // in the log
    };
    const std::vector<Case> cases = {
        // v= in lower case runs in the first pass and sees the Q of the step before (7); V= in
        // the second sees the new one (P e (1 - cover) + 7 = 10 x 1 x 0.8 + 7).
        {"v= first pass", "SiltingUpExpressions {W = 1; v = Q;}", 0, 3, ""},
        {"V= second pass", "SiltingUpExpressions {W = 1; V = Q;}", 0, 0, ""},
        {"the second pass keeps the order", "SiltingUpExpressions {W = 1; V = Q; V = V - 10;}", 0,
         5, ""},
        {"division by 0", "SiltingUpExpressions {Z = 1/(P-P); V = 1/(L-L);}", 0, 0, ""},
        {"unknown variable", "SiltingUpExpressions {W = 1; V = Q*UNKNOWN;}",
         errc::SiltingUpExpression, 0,
         "\n-----------------error------------\nin instance SiltingUpModel\nexpression "
         "V=Q*UNKNOWN could not be parsed correctly. Parser message: Error: Unknown variable "
         "UNKNOWN (col 5)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        SiltingDomain domain(log.Log());
        SetWater(domain, {{10, 10, 10, 10}, {10, 10, 0, 10}, {10, 10, 10, 10}});
        ControlFileBuilder b = SiltingSection("3");
        b.Line(c.block);
        SiltingRun run(domain, b);
        // Sets the energy of the step before to 7. It survives into this step because rain falls
        // and the rain pause is therefore 0.
        Grid q = run.model->OwnGrid(siltingupclass::kKineticEnergy);
        for (int r = 1; r <= 3; ++r)
            for (int col = 1; col <= 4; ++col)
                q[r][col] = 7;
        int code = 0;
        try
        {
            run.model->RunStep(kApril15);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        // Every process has own cells, so every process fails alike.
        EXPECT_EQ(code, c.code);
        if (!c.entry.empty() && transport::Rank() == 0)
        {
            EXPECT_NE(run.log.Console().find(c.entry), std::string::npos) << run.log.Console();
        }
        // A step that threw has no defined result, so its grids are not compared.
        if (c.code != 0)
            continue;
        for (int r = 1; r <= 3; ++r)
            if (domain.Own(r, 1))
            {
                EXPECT_DOUBLE_EQ(run.At(siltingupclass::kDirectRunoff, r, 1), c.runoff);
                EXPECT_DOUBLE_EQ(domain.Water()[r][1], 10 - c.runoff);
            }
        if (c.name == "division by 0" && domain.Own(1, 1))
        {
            // Z = 1/0 reaches the disposition grid as infinity and is neither replaced nor
            // limited.
            EXPECT_TRUE(std::isinf(run.At(siltingupclass::kDisposition, 1, 1)));
        }
    }
}

// With surface routing the storage takes part: W + S = R + water going on.
TEST(SiltingUpStep, SurfaceStorageAndTracerBalance)
{
    CapturedLog log;
    SiltingDomain domain(log.Log());
    // Having this grid in the pool is what brings the surface storage into the balance. It and the
    // tracer input are added before the module is built, so the module's own grids come after
    // them.
    domain.Add("w.asc", "SurfaceRoutingWeights", 1);
    Grid inflow = domain.Add("cin.asc", "concflux_tracer_1_input", 0.5);
    SetWater(domain, {{80, 10, 40, 0}, {80, 10, 0, 40}, {80, 10, 40, 0}});
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            domain.Storage()[r][c] = 3 * c;
    SiltingRun run(domain, SiltingSection(""));
    // Tracers are numbered from 1; element 0 is only a filler.
    std::vector<TracerEntry> table(2);
    table[1].shortName = "chl";
    table[1].maxConc = 0.01;
    table[1].path = domain.Dir() + "/";
    table[1].statExt = "txt";
    table[1].gridExt = "asc";
    // Starts at a value other than 0, so that the check proves the call has set it.
    int error = -1;
    run.model->InitTracerGrids(error, 1, table.data(), domain.Registry(),
                               kStatisticRegistryCapacity);
    ASSERT_EQ(error, 0);
    TracerGrids& t = run.model->Tracer(1);
    ASSERT_EQ(t.incoming, inflow);
    // Written after InitTracerGrids, which provides the storage grid, and before the step that
    // uses it.
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
            t.storage[r][c] = 2; // an amount, mm x concentration
    run.model->RunStep(kApril15);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 4; ++c)
        {
            if (!domain.Own(r, c))
                continue;
            SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
            // Repeats the rows given to SetWater, because RunStep has overwritten the input by
            // now.
            const double w = r == 2 ? std::vector<double>{80, 10, 0, 40}[c - 1]
                                    : std::vector<double>{80, 10, 40, 0}[c - 1];
            const double total = w + 3 * c;
            const double runoff = run.At(siltingupclass::kDirectRunoff, r, c);
            EXPECT_DOUBLE_EQ(runoff + domain.Water()[r][c], total);
            EXPECT_EQ(domain.Storage()[r][c], total);
            // The tracer: 2 + W x 0.5 came in; what left with the runoff and what stayed add up.
            const double amount = 2 + w * 0.5;
            // The flux grid holds a concentration, so the amount is flux x runoff. In cell (1, 1)
            // the mixture is (2 + 80 x 0.5) / (80 + 3) = 0.51, far above the maximum of 0.01, so
            // the runoff takes only 0.01 per mm and the rest stays in storage.
            const double moved = runoff > 0 ? t.flux[r][c] * runoff : 0;
            EXPECT_NEAR(moved + t.storage[r][c], amount, 1e-12);
            EXPECT_LE(moved, runoff * 0.01 + 1e-15);
            if (runoff > 0 && amount * runoff / total < runoff * 0.01)
            {
                EXPECT_NEAR(moved, amount * runoff / total, 1e-12); // in proportion to the water
            }
        }
    // Heavy rain on a tilled cell does run off here.
    if (domain.Own(1, 1))
    {
        EXPECT_GT(run.At(siltingupclass::kDirectRunoff, 1, 1), 0);
    }
}

// The grids do not depend on the number of threads (methods 1 and 3).
TEST(SiltingUpStep, SameGridsAtOneAndEightThreads)
{
    // The thread count holds for the whole process, so it is put back at the end for the tests
    // that follow.
    const int saved = omp_get_max_threads();
    for (bool formulas : {false, true})
    {
        SCOPED_TRACE(formulas ? "method 3" : "method 1");
        std::vector<std::vector<double>> results;
        for (int threads : {1, 8})
        {
            omp_set_num_threads(threads);
            CapturedLog log;
            // A fresh domain for each thread count, so that both runs start from the same water,
            // storage and energy.
            SiltingDomain domain(log.Log());
            SetWater(domain, {{80, 10, 40, 0.01}, {3, 20, 0, 100}, {60, 1, 0.5, 7}});
            SiltingRun run(domain, formulas ? FormulaSection() : SiltingSection(""));
            std::vector<double> all;
            // The second day starts from the water, energy and rain pause the first one left, so a
            // difference in carried state would show as well.
            for (const ModelDate& d : {kApril15, ModelDate{0, 24, 16, 4, 2001}})
            {
                run.model->RunStep(d);
                for (int k = 0; k < 5; ++k)
                    for (int r = 1; r <= 3; ++r)
                        for (int c = 1; c <= 4; ++c)
                            all.push_back(run.At(k, r, c));
                for (int r = 1; r <= 3; ++r)
                    for (int c = 1; c <= 4; ++c)
                        all.push_back(domain.Water()[r][c]);
            }
            results.push_back(all);
        }
        // Compared exactly, without a tolerance. A NaN in any grid fails the test too, as it is
        // not equal to itself.
        EXPECT_EQ(results[0], results[1]);
    }
    omp_set_num_threads(saved);
}

// Spin-up: cells without a master value take the state of their unit's master cell; a unit
// number that indexes no record ends the step with one FATAL entry naming the cell.
TEST(SiltingUpStep, ResponseUnitCopies)
{
    // The copying run gives every cell unit 1. The broken one gives unit 2 to all cells but the
    // master, while the list ends at index 1.
    for (bool broken : {false, true})
    {
        SCOPED_TRACE(broken ? "unit number beyond the list" : "copies");
        CapturedLog log;
        SiltingDomain domain(log.Log());
        Grid hru = domain.Add("hru.asc", "HydrologicResponseUnits", broken ? 2 : 1);
        Grid master = domain.Add("master.asc", "MasterHydrologicResponseUnits", kNodata);
        SetWater(domain, {{80, 10, 40, 20}, {30, 10, 0, 40}, {50, 10, 40, 60}});
        // The master cell of unit 1: the first cell of this process.
        int mr = 0, mc = 0;
        // Each process picks its own first cell, so the copy never needs a value from another
        // process; mr stays 0 until one is found and ends both loops.
        for (int r = 1; r <= 3 && mr == 0; ++r)
            for (int c = 1; c <= 4 && mr == 0; ++c)
                if (domain.Own(r, c))
                {
                    mr = r;
                    mc = c;
                }
        master[mr][mc] = 1;
        // Keeps the master cell's own unit valid in the broken run, so that the failure comes from
        // the other cells.
        hru[mr][mc] = 1;
        // Unit numbers index this list directly, hence the empty record at 0. The module receives
        // a pointer to it, so the list is declared before the model and outlives it.
        const std::vector<HruRecord> units{HruRecord{}, HruRecord{1, "1", mr, mc}};
        // Spin-up and the unit list have to be set before the module is built, and SiltingRun
        // offers no way to do so; the module is therefore created and deleted by hand here.
        SubmodelSettings s = domain.Settings(SiltingSection("").WriteTo(domain.Dir() + "/c.txt"));
        s.spinUp = 1;
        s.hruList = &units;
        CapturedLog runLog;
        siltingupclass model(&runLog.Log(), s);
        model.SelectWaterInputGrid(false);
        int code = 0;
        try
        {
            model.RunStep(kApril15);
        }
        catch (int thrown)
        {
            code = thrown;
        }
        EXPECT_EQ(code, broken ? errc::SiltingUpHruRecord : 0);
        if (broken && transport::Rank() == 0)
        {
            EXPECT_NE(runLog.Console().find("indexes none of the units"), std::string::npos)
                << runLog.Console();
        }
        for (int r = 1; r <= 3 && !broken; ++r)
            for (int c = 1; c <= 4; ++c)
            {
                if (!domain.Own(r, c))
                    continue;
                SCOPED_TRACE("cell " + std::to_string(r) + "," + std::to_string(c));
                // The cells were given different amounts of rain, so exact equality with the
                // master cell can only come from the copy.
                for (int k = 0; k < 5; ++k)
                    EXPECT_EQ(model.OwnGrid(k)[r][c], model.OwnGrid(k)[mr][mc]);
                EXPECT_EQ(domain.Water()[r][c], domain.Water()[mr][mc]);
                EXPECT_EQ(domain.Storage()[r][c], domain.Storage()[mr][mc]);
            }
        model.DeleteModule();
    }
}
