// Dump mode of the soil model on the fixture's 2 x 4 cells: the file name and the byte layout of
// one dump file, the maximum count, -closeAfterDump and -repairAfterDump (water content and
// temperature), the readable file with heat transfer, and files that do not depend on the number
// of threads.

#include "core/errors.h"
#include "core/process/transport.h"
#include "soil/frame/unsatzon.h"
#include "soil/step/unsatzon_dump.h"
#include "tests/soil/snowlayers/snowcolumn_fixture.h"
#include "tests/soil/step/step_fixture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <omp.h>
#include <string>

namespace
{
void Double(std::string& out, double v)
{
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
}
void Int32(std::string& out, std::int32_t v)
{
    char b[4];
    std::memcpy(b, &v, 4);
    out.append(b, 4);
}

// The dump files (name -> bytes) of a folder.
std::map<std::string, std::string> DumpFiles(const std::string& dir)
{
    std::map<std::string, std::string> out;
    for (const auto& f : std::filesystem::directory_iterator(dir))
    {
        const std::string name = f.path().filename().string();
        if (name.rfind("MPI_", 0) == 0)
            out[name] = ReadFile(f.path().string());
    }
    return out;
}

// The soil model in dump mode with the options given; the listed cells start with 0.6 in layer 3,
// above the saturated 0.43, which one hourly step (method 2: one water sub-step) does not drain.
struct DumpModel : SoilStepModel
{
    // wire: set-up of the model before its second set-up step (the driver's switches).
    DumpModel(int close, int repair, std::uint64_t maxFiles,
              std::initializer_list<std::pair<int, int>> cells,
              const std::function<void(unsatzonmodellklasse&)>& wire = nullptr,
              const std::function<void(SoilDomain&)>& before = nullptr)
        : SoilStepModel(SoilSection(), {}, before, wire)
    {
        model->SetDumpOptions(1, close, repair, maxFiles);
        Stack theta = model->GridOf(SoilGrid::Theta).stack;
        for (auto [r, c] : cells)
            theta[r][c][3] = 0.6;
    }
    int StepCode(int hour)
    {
        try
        {
            Step(hour);
        }
        catch (int code)
        {
            return code;
        }
        return 0;
    }
    std::map<std::string, std::string> Files() { return DumpFiles(domain.WorkDirectory()); }
};

std::string Name(const char* flags, int r, int c)
{
    // Every process runs the whole fixture; its files carry its own number.
    return "MPI_" + std::to_string(transport::Rank()) + "_" + std::string(flags) + "dump_row_" +
           std::to_string(r) + "_col_" + std::to_string(c) + "_substep_1_2001060106.dmp";
}
} // namespace

// The layout worked out value by value: the first cell of a row sees fresh work arrays (zero),
// the cell's stacks and grids, the loam's table values at every level 0..5, one land-use layer.
TEST(SoilDump, FileNameAndBytesOfOneColumn)
{
    DumpModel m(0, 0, 0, {{1, 1}});
    ASSERT_EQ(m.error, 0) << m.log.Console();
    const SoilGridEntry& th = m.model->GridOf(SoilGrid::Theta);
    const double* theta = th.stack[1][1];
    const double* head = m.model->GridOf(SoilGrid::HydraulicHeads).stack[1][1];
    const double* hb = m.model->GridOf(SoilGrid::GeodeticHeads).stack[1][1];
    const double* q = m.model->GridOf(SoilGrid::QDown).stack[1][1];
    std::string expected;
    Int32(expected, 1);                      // start layer
    Double(expected, 0);                     // mean suction
    Double(expected, 0);                     // Qin
    Double(expected, m.G("baseflow")[1][1]); // baseflow
    Double(expected, 1);                     // real transpiration, layer 0
    Double(expected, 1);                     // and layer 1
    auto levels = [&](auto value)
    {
        for (int l = 0; l <= 5; ++l)
            Double(expected, value(l));
    };
    for (int a = 0; a < 5; ++a) // Src, Snk, psiStart, thetaStart, thetaIt
        levels([](int) { return 0.0; });
    levels([&](int l) { return head[l]; });
    levels([&](int l) { return hb[l]; });
    levels([&](int l) { return q[l]; });
    levels([](int) { return 0.0; });   // Lat
    levels([](int) { return 0.43; });  // thetaSat
    levels([](int) { return 0.2; });   // dz
    levels([](int) { return 0.0; });   // thetaNew
    levels([](int) { return 0.078; }); // thetaRes
    levels([&](int l) { return theta[l]; });
    Int32(expected, 1);  // soil index
    Double(expected, 1); // "landuse1"
    for (std::int32_t v : {6, 1, 6, 2001})
        Int32(expected, v);
    Double(expected, 1);    // nWater (method 2)
    Double(expected, 3600); // dtW, s
    Int32(expected, 0);     // top
    ASSERT_EQ(expected.size(), 4 + 3 * 8 + 2 * 8 + 14 * 6 * 8 + 4 + 8 + 16 + 16 + 4u);
    m.Step(6);
    const auto files = m.Files();
    ASSERT_EQ(files.size(), 1u) << "no readable file without heat and layered snow";
    ASSERT_EQ(files.count(Name("theta(3)_", 1, 1)), 1u) << files.begin()->first;
    EXPECT_EQ(files.at(Name("theta(3)_", 1, 1)), expected);
    EXPECT_EQ(m.model->DumpFileCount(), 1u);
    EXPECT_GT(th.stack[1][1][3], 0.431) << "without repair the value stays";
}

TEST(SoilDump, MaximumCountAndRepairEntries)
{
    DumpModel m(0, 1, 2, {{1, 1}, {1, 3}, {2, 2}});
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Step(6);
    // Row and column order: the first two events write files, the third counts only.
    const auto files = m.Files();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_EQ(files.count(Name("theta(3)_", 1, 1)), 1u);
    EXPECT_EQ(files.count(Name("theta(3)_", 1, 3)), 1u);
    EXPECT_EQ(m.model->DumpFileCount(), 3u);
    if (transport::Rank() != 0)
        return;
    const std::string console = m.log.Console();
    const std::string repair = "\n ---- command line option -repairAfterDump active! --------\n"
                               "setting the misbehaving parameter back to what is expected of it "
                               ":-)";
    const std::string last = repair + "\n continuing from now on without that message...";
    const auto first = console.find(repair);
    ASSERT_NE(first, std::string::npos) << console;
    const auto second = console.find(last);
    ASSERT_NE(second, std::string::npos) << console;
    EXPECT_GT(second, first);
    EXPECT_EQ(console.find(repair, second + 1), std::string::npos) << "no entry for event 3";
}

// The repair pulls the water content back to saturation and the water it takes out leaves as
// direct runoff: the repaired cell closes its balance as the same run without repair does (whose
// layer keeps the value the check saw).
TEST(SoilDump, RepairPullsTheWaterContentBackToSaturation)
{
    DumpModel plain(0, 0, 0, {{2, 3}});
    DumpModel repaired(0, 1, 0, {{2, 3}});
    ASSERT_EQ(plain.error, 0) << plain.log.Console();
    ASSERT_EQ(repaired.error, 0) << repaired.log.Console();
    auto water = [](DumpModel& m)
    {
        Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        double w = 0;
        for (int l = 1; l <= 5; ++l)
            w += 1000 * theta[2][3][l] * 0.2;
        return w;
    };
    double residual[2];
    DumpModel* runs[2] = {&plain, &repaired};
    for (int k = 0; k < 2; ++k)
    {
        DumpModel& m = *runs[k];
        const double before = water(m), etBefore = m.G("real_transpiration0")[2][3];
        m.Step(6);
        const double out = m.G("real_transpiration0")[2][3] - etBefore + m.G("directflow")[2][3] +
                           m.G("interflow")[2][3] + m.G("baseflow")[2][3];
        residual[k] = water(m) - before - (m.precipitation[2][3] - out);
    }
    const double seen = plain.model->GridOf(SoilGrid::Theta).stack[2][3][3];
    ASSERT_GT(seen, 0.431);
    EXPECT_EQ(repaired.model->GridOf(SoilGrid::Theta).stack[2][3][3], 0.43);
    EXPECT_NEAR(residual[0], 0, 1e-9);
    EXPECT_NEAR(residual[1], 0, 1e-9);
    EXPECT_GT(repaired.G("directflow")[2][3], (seen - 0.43) * 200 - 1e-9);
    EXPECT_EQ(repaired.Files().size(), 1u);
}

TEST(SoilDump, CloseAfterDumpEndsTheRunWith199)
{
    const std::string text = "\n\n -------- command line option -closeAfterDump active! "
                             "---------------------------------------------\n\n a dumpfile has "
                             "been written and Talvo aborts now.\n"
                             "-------------------------------------------------------------\n\n";
    {
        SCOPED_TRACE("first event");
        DumpModel m(1, 0, 0, {{1, 2}, {2, 4}});
        ASSERT_EQ(m.error, 0) << m.log.Console();
        EXPECT_EQ(m.StepCode(6), 199);
        EXPECT_EQ(m.Files().size(), 1u) << "the run ends at the first event";
        if (transport::Rank() == 0)
        {
            EXPECT_NE(m.log.Console().find(text), std::string::npos) << m.log.Console();
        }
    }
    {
        SCOPED_TRACE("maximum already reached: no file, still 199");
        DumpModel m(0, 0, 1, {{1, 2}});
        ASSERT_EQ(m.error, 0) << m.log.Console();
        m.Step(6);
        ASSERT_EQ(m.Files().size(), 1u);
        m.model->SetDumpOptions(1, 1, 0, 1);
        m.model->GridOf(SoilGrid::Theta).stack[2][1][3] = 0.6;
        EXPECT_EQ(m.StepCode(7), 199);
        EXPECT_EQ(m.Files().size(), 1u);
        EXPECT_EQ(m.model->DumpFileCount(), 2u);
    }
}

TEST(SoilDump, OneAndEightThreadsWriteTheSameFiles)
{
    struct Case
    {
        const char* name;
        int repair;
        std::uint64_t maxFiles;
        std::size_t files;
    };
    const Case cases[] = {{"no maximum", 0, 0, 4}, {"maximum 2 with repair entries", 1, 2, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        std::map<std::string, std::string> runs[2];
        std::string logs[2];
        const int saved = omp_get_max_threads();
        for (int t = 0; t < 2; ++t)
        {
            omp_set_num_threads(t == 0 ? 1 : 8);
            DumpModel m(0, k.repair, k.maxFiles, {{1, 1}, {1, 4}, {2, 2}, {2, 3}});
            ASSERT_EQ(m.error, 0) << m.log.Console();
            m.Step(6);
            runs[t] = m.Files();
            logs[t] = m.log.Console();
        }
        omp_set_num_threads(saved);
        EXPECT_EQ(runs[0].size(), k.files);
        EXPECT_EQ(runs[0], runs[1]);
        EXPECT_EQ(logs[0], logs[1]);
        EXPECT_EQ(logs[0].find("-repairAfterDump") != std::string::npos,
                  k.repair && transport::Rank() == 0);
    }
}

// Heat transfer (method 11, air 2 degC): 80 degC in layer 3 sets the heat flag, the repair sets
// it to 70; the binary file adds the 7 heat arrays, dth and the four heat scalars, and a
// readable file is written beside it.
TEST(SoilDump, HeatFlagRepairAndReadableFile)
{
    CapturedLog log;
    TempDir dir;
    SoilDomain domain(log.Log(), 5, kStepSoilBlocks);
    std::vector<LanduseEntry> landuse(2);
    StatisticRegistry registry = CreateStatisticRegistry();
    domain.Add("precipitation", 0);
    domain.Add("temperature", 2.0);
    const std::string path = dir.File("control.txt");
    WriteFile(path, SoilSection().Text() +
                        "[heat_transfer]\n1\n11\n0\n0\n12\n-0.007\n800\n1500\n0.58\n1e-10\n"
                        "0.5562\n2.33\n4187\n1940\n2090\n334000\n1000\n1.22\n0.5\n60\n1800\n1\n"
                        "1\ntemper.txt\nt.sta 0\ntemper 0\n0\nthaw\n0\nse\n0\n");
    SubmodelSettings s = domain.Settings(path, dir.Path() + "/", dir.Path() + "/");
    s.landuseTable = landuse.data();
    s.registry = &registry;
    int error = -1;
    auto model = std::make_unique<unsatzonmodellklasse>(error, &log.Log(), s, nullptr, nullptr, 1);
    ASSERT_EQ(error, 0) << log.Console();
    model->InitTracerGrids(error, 0, nullptr, registry, kStatisticRegistryCapacity);
    model->SelectWaterInputGrid(false);
    auto step = [&](int hour)
    {
        const ModelDate d{0, hour, 1, 6, 2001};
        model->StepStart(d);
        model->SubStep(d);
        model->StepEnd(d);
    };
    step(5); // start temperatures
    model->SetDumpOptions(1, 0, 1, 0);
    Stack T = model->GridOf(SoilGrid::SoilTemperature).stack;
    T[2][2][3] = 80;
    step(6);
    // Two water sub-steps: the first flags layer 3; the second's snapshot holds the repaired 70
    // (T, the second heat array, level 3). The second flags the last layer, which the repaired
    // profile above warms past its neighbour set.
    const auto files = DumpFiles(domain.WorkDirectory());
    ASSERT_EQ(files.size(), 4u);
    const std::string mpi = "MPI_" + std::to_string(transport::Rank()) + "_";
    const std::string name = mpi + "heat(3)_dump_row_2_col_2_substep_1_2001060106.dmp";
    ASSERT_EQ(files.count(name), 1u) << files.begin()->first;
    const std::string second = mpi + "heat(5)_dump_row_2_col_2_substep_2_2001060106.dmp";
    ASSERT_EQ(files.count(second), 1u);
    for (const std::string& n : {name, second})
        EXPECT_EQ(files.at(n).size(), 764u + 7 * 6 * 8 + 8 + 8 + 4 + 8 + 8);
    double repaired = 0;
    std::memcpy(&repaired, files.at(second).data() + 4 + 3 * 8 + 2 * 8 + 14 * 6 * 8 + 6 * 8 + 3 * 8,
                8);
    EXPECT_EQ(repaired, 70);
    EXPECT_NE(std::memcmp(files.at(name).data() + 4 + 3 * 8 + 2 * 8 + 14 * 6 * 8 + 6 * 8 + 3 * 8,
                          &repaired, 8),
              0)
        << "the first snapshot holds the 80";
    ASSERT_EQ(files.count(name + "_asc"), 1u);
    const std::string text = files.at(name + "_asc");
    EXPECT_EQ(text.rfind("this file contains some values in human readabel format for layered "
                         "snow model and heat transfer model\n     theta_sl ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("\ndump.temper_sl "), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 15) << text;
    model.reset();
}

TEST(SoilDump, FileNamesOfTheFlags)
{
    using Event = unsatzonmodellklasse::SoilDumpEvent;
    struct Case
    {
        const char* name;
        int process;
        Event e;
        ModelDate d;
        const char* expected;
    };
    Event theta;
    theta.row = 12;
    theta.col = 40;
    theta.waterStep = 1;
    theta.theta = true;
    theta.thetaLayer = 3;
    Event all;
    all.row = 2;
    all.col = 3;
    all.waterStep = 12;
    all.heat = all.theta = all.dgw = all.snow = true;
    all.heatLayer = 5;
    all.thetaLayer = -1;
    all.snowLevel = 0;
    Event baseflow;
    baseflow.row = 1;
    baseflow.col = 1;
    baseflow.waterStep = 2;
    baseflow.dgw = true;
    const Case cases[] = {
        {"water content of layer 3, 1 July 2005 06 h", 0, theta, ModelDate{0, 6, 1, 7, 2005},
         "MPI_0_theta(3)_dump_row_12_col_40_substep_1_2005070106"},
        {"every flag, in the order heat, theta, baseflow, snow level", 2, all,
         ModelDate{30, 23, 31, 12, 1999},
         "MPI_2_heat(5)_theta(-1)_dgw_thetasnow(0)_dump_row_2_col_3_substep_12_1999123123"},
        {"baseflow alone, midnight", 1, baseflow, ModelDate{0, 0, 9, 3, 2010},
         "MPI_1_dgw_dump_row_1_col_1_substep_2_2010030900"}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(unsatzonmodellklasse::SoilDumpFileName(k.process, k.e, k.d), k.expected);
    }
}

// The groundwater model's rate of -12 m/s (water rising from the aquifer) at cell (1, 2): the
// column fills to saturation and keeps its range, so only the baseflow flag is set. The repair
// takes the rate to -10 for the water sub-steps to come; this one has taken the aquifer's water
// at -12 already, which the cell's "baseflow" books (mm per step: the rate times the water
// sub-step of 3.6e6 ms), so the cell closes its balance either way.
TEST(SoilDump, BaseflowFlagAndRepair)
{
    for (int repair : {0, 1})
    {
        SCOPED_TRACE(repair ? "repaired" : "kept");
        DumpModel m(
            0, repair, 0, {}, [](unsatzonmodellklasse& s) { s.SetGroundwaterFlowActive(1); },
            [](SoilDomain& d)
            {
                d.Add("aquifer_thickness_1", 10);
                d.Add("gw_storage_coeff_1", 0.1);
            });
        ASSERT_EQ(m.error, 0) << m.log.Console();
        Grid baseflow = m.G("baseflow");
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                baseflow[r][c] = 0;
        baseflow[1][2] = -12;
        Stack theta = m.model->GridOf(SoilGrid::Theta).stack;
        const auto water = [&]()
        {
            double w = 0;
            for (int l = 1; l <= 5; ++l)
                w += 1000 * theta[1][2][l] * 0.2;
            return w;
        };
        const double before = water(), etBefore = m.G("real_transpiration0")[1][2];
        m.Step(6);
        const auto files = m.Files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files.begin()->first, Name("dgw_", 1, 2));
        EXPECT_DOUBLE_EQ(baseflow[1][2], -12 * 3.6e6);
        const double out = m.G("real_transpiration0")[1][2] - etBefore + m.G("directflow")[1][2] +
                           m.G("interflow")[1][2] + baseflow[1][2];
        EXPECT_NEAR(water() - before, m.precipitation[1][2] - out, 1e-9 * 12 * 3.6e6);
        double stored = 0;
        std::memcpy(&stored, files.begin()->second.data() + 4 + 2 * 8, 8);
        EXPECT_EQ(stored, -12) << "the snapshot keeps the rate the sub-step started with";
    }
}

// Layered snow (four levels, heat transfer, air -5 degC): a pack on levels 3 and 4 of cell
// (first row, 1) of 10 mm ice and 0.5 mm liquid each at density 0.25, and 0.6 in soil layer 3.
// The binary file adds the 7 heat arrays and dth, the four snow stacks at levels 0..4 with the
// upper index and the three storages, and the heat scalars; the readable file has the four
// pairs of snow rows over levels 1..4, the six pairs of heat rows over the column -3..5 and the
// two surface-temperature rows.
TEST(SoilDump, LayeredSnowPartsOfBothFiles)
{
    SnowModel m(true, -5.0);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Step(0);
    const int r = m.model->Domain().firstRow;
    m.Pack(r, 1, 3, 10, 0.5, -2);
    m.model->GridOf(SoilGrid::Theta).stack[r][1][3] = 0.6;
    m.model->SetDumpOptions(1, 0, 0, 0);
    m.Step(1);
    const auto files = DumpFiles(m.domain.WorkDirectory());
    const std::string name = "MPI_" + std::to_string(transport::Rank()) + "_theta(3)_dump_row_" +
                             std::to_string(r) + "_col_1_substep_1_2001010101.dmp";
    ASSERT_EQ(files.count(name), 1u) << (files.empty() ? "none" : files.begin()->first);
    ASSERT_EQ(files.count(name + "_asc"), 1u);
    constexpr std::size_t M = kSnow + 5 + 1, levels = kSnow + 1;
    const std::string& bytes = files.at(name);
    const std::size_t snowAt = 4 + 3 * 8 + 2 * 8 + 14 * M * 8 + 7 * M * 8 + 8;
    EXPECT_EQ(bytes.size(),
              snowAt + 4 * levels * 8 + 4 * 8 + 4 + 8 + 4 * 4 + 8 + 8 + 4 + (8 + 4 + 8 + 8));
    auto at = [&](std::size_t offset)
    {
        double v = 0;
        std::memcpy(&v, bytes.data() + offset, 8);
        return v;
    };
    const double thickness = 10.5 / 0.25 / 1000;
    const double expected[4][kSnow] = {{0, 0, 10, 10},             // solid
                                       {0, 0, 0.5, 0.5},           // liquid
                                       {-9999, -9999, 0.25, 0.25}, // density
                                       {-9999, -9999, thickness, thickness}};
    for (std::size_t a = 0; a < 4; ++a)
        for (std::size_t k = 1; k <= kSnow; ++k)
            EXPECT_DOUBLE_EQ(at(snowAt + (a * levels + k) * 8), expected[a][k - 1])
                << "stack " << a << " level " << k;
    EXPECT_EQ(at(snowAt + 4 * levels * 8), 3) << "upper index";

    const std::string text = files.at(name + "_asc");
    const char* labels[] = {
        "     swes ",        "dump.swes ",        "     swel ",       "dump.swel ",
        "     thickSnow ",   "dump.thickSnow ",   "     densSnow ",   "dump.densSnow ",
        "     theta_sl ",    "dump.theta_sl ",    "     SE_sl ",      "dump.SE_sl ",
        "     temper_sl ",   "dump.temper_sl ",   "     lambda_sl ",  "dump.lambda_sl ",
        "     dEOverdT_sl ", "dump.dEOverdT_sl ", "     heatcap_sl ", "dump.heatcap_sl ",
        "    Tsurf ",        "dump.Tsurf "};
    std::vector<std::string> rows;
    for (std::size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
        rows.push_back(text.substr(from, to - from));
    ASSERT_EQ(rows.size(), 23u) << text;
    EXPECT_EQ(rows[0], "this file contains some values in human readabel format for layered snow "
                       "model and heat transfer model");
    for (std::size_t i = 0; i < 22; ++i)
    {
        SCOPED_TRACE(labels[i]);
        const std::string& row = rows[i + 1];
        EXPECT_EQ(row.rfind(labels[i], 0), 0u) << row;
        const long values = i < 8 ? kSnow : i < 20 ? kSnow + 5 : 1;
        EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), values) << row;
    }
    EXPECT_EQ(rows[2], "dump.swes 0\t0\t10\t10\t");
    EXPECT_EQ(rows[8], "dump.densSnow -9999\t-9999\t0.25\t0.25\t");
}

// The two water-content checks on a column of two snow levels above three soil layers
// (levels -1..3, saturation 0.5 in the snow and 0.43 in the soil).
TEST(SoilDump, WaterContentAndEmptySnowLevelChecks)
{
    constexpr double X = -9999;
    struct Case
    {
        const char* name;
        int nsnow;
        double theta[5]; // levels -1..3
        int range;       // first level out of range (-99: none)
        int gap;         // first empty snow level under a filled one (-99: none)
    };
    const Case cases[] = {
        {"in range", 2, {0.2, 0.3, 0.3, 0.43, 0.1}, -99, -99},
        {"empty pack", 2, {X, X, 0.3, 0.3, 0.3}, -99, -99},
        {"pack on the lower level", 2, {X, 0.2, 0.3, 0.3, 0.3}, -99, -99},
        {"empty level 0 under level -1", 2, {0.2, X, 0.3, 0.3, 0.3}, -99, 0},
        {"dry upper level above an empty one", 2, {0, X, 0.3, 0.3, 0.3}, -99, -99},
        {"one snow level: no gap test", 1, {0.2, X, 0.3, 0.3, 0.3}, -99, -99},
        {"negative water in layer 2", 2, {0.2, 0.2, 0.3, -1e-9, -0.1}, 2, -99},
        {"just above the marker of an empty level", 2, {-9998.8, 0.2, 0.3, 0.3, 0.3}, -1, -99},
        {"0.001 above saturation is in range", 2, {0.2, 0.2, 0.431, 0.3, 0.3}, -99, -99},
        {"above saturation by more than 0.001", 2, {0.2, 0.2, 0.3, 0.4311, 0.3}, 2, -99},
        {"snow level above its saturation", 2, {0.2, 0.502, 0.3, 0.3, 0.3}, 0, -99},
    };
    const double saturation[] = {0.5, 0.5, 0.43, 0.43, 0.43};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        // Addressed by level (level -1 is entry 0); one snow level leaves level -1 unread.
        const double* theta = k.theta + 1;
        const double* sat = saturation + 1;
        int level = -99;
        EXPECT_EQ(FirstWaterContentOutOfRange(theta, sat, k.nsnow, 3, level), k.range != -99);
        EXPECT_EQ(level, k.range);
        level = -99;
        EXPECT_EQ(FirstEmptySnowLevel(theta, k.nsnow, level), k.gap != -99);
        EXPECT_EQ(level, k.gap);
    }
}

// A gap in the pack at the start of a water sub-step is closed by the restructuring before the
// checks: no dump event.
TEST(SoilDump, GapInThePackIsClosedBeforeTheChecks)
{
    SnowModel m(true, -5.0);
    ASSERT_EQ(m.error, 0) << m.log.Console();
    m.Step(0);
    const int r = m.model->Domain().firstRow;
    m.Pack(r, 2, 1, 10, 0, -2);
    m.S(SnowStack::Solid)[r][2][3] = 0;
    m.S(SnowStack::Liquid)[r][2][3] = 0;
    m.S(SnowStack::Density)[r][2][3] = -9999;
    m.S(SnowStack::Thickness)[r][2][3] = -9999;
    m.model->SetDumpOptions(1, 0, 0, 0);
    m.Step(1);
    EXPECT_TRUE(DumpFiles(m.domain.WorkDirectory()).empty());
    EXPECT_GT(m.S(SnowStack::Solid)[r][2][3], 0);
    EXPECT_EQ(m.model->DumpFileCount(), 0u);
}

// Every cell leaves its range in the same step (0.6 in layer 3): on a partition (one to three
// processes) each process writes the files of the cells it owns, named with its number, with
// the bytes the run of all cells on one process writes, without and with heat transfer and
// layered snow: a snapshot holds nothing of the cells computed before it in its row.
TEST(SoilDump, OneFilePerEventCellOnAnyPartition)
{
    const int processes = transport::Size();
    if (processes > 3)
        GTEST_SKIP() << "layouts drawn for one to three processes";
    const std::vector<std::string> layouts[] = {
        {"0000", "0000"}, {"1111", "1000"}, {"2222", "1110"}};
    const std::vector<std::string>& layout = layouts[processes - 1];
    auto own = [&](int r, int c)
    {
        return layout[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] - '0' ==
               transport::Rank();
    };
    // The files of one step of the model built by make (partitioned or not), after a step
    // without dump mode that sets up the temperatures.
    auto run = [&](auto make, bool partitioned)
    {
        auto m = make(partitioned ? std::function<void(SoilDomain&)>([&](SoilDomain& d)
                                                                     { d.Partition(layout); })
                                  : std::function<void(SoilDomain&)>());
        EXPECT_EQ(m->error, 0) << m->log.Console();
        if (m->error != 0)
            return std::map<std::string, std::string>();
        m->Step(5);
        Stack theta = m->model->GridOf(SoilGrid::Theta).stack;
        for (int r = 1; r <= SoilDomain::kRows; ++r)
            for (int c = 1; c <= SoilDomain::kCols; ++c)
                if (!partitioned || own(r, c))
                    theta[r][c][3] = 0.6;
        m->model->SetDumpOptions(1, 0, 0, 0);
        m->Step(6);
        return DumpFiles(m->domain.WorkDirectory());
    };
    auto plain = [](const std::function<void(SoilDomain&)>& before)
    {
        return std::make_unique<DumpModel>(0, 0, 0, std::initializer_list<std::pair<int, int>>{},
                                           nullptr, before);
    };
    auto heat = [](bool layered)
    {
        return [layered](const std::function<void(SoilDomain&)>& before)
        { return std::make_unique<SnowModel>(layered, -1.0, before); };
    };
    struct Case
    {
        const char* name;
        std::function<std::map<std::string, std::string>(bool)> files;
        std::size_t perCell; // files per event cell in the whole run
    };
    const Case cases[] = {{"water only", [&](bool p) { return run(plain, p); }, 1},
                          {"heat transfer", [&](bool p) { return run(heat(false), p); }, 2},
                          {"layered snow", [&](bool p) { return run(heat(true), p); }, 2}};
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const auto whole = k.files(false);
        const auto files = k.files(true);
        double count[2] = {static_cast<double>(files.size()), 0};
        for (const auto& [name, bytes] : files)
            count[1] += whole.count(name) && whole.at(name) == bytes;
        transport::AllReduceSum(count, 2);
        EXPECT_EQ(count[0], static_cast<double>(whole.size()));
        EXPECT_EQ(count[1], count[0]) << "files with the bytes of the whole run";
        EXPECT_GE(whole.size(), 8 * k.perCell);
        for (const auto& [name, bytes] : whole)
        {
            const auto row = name.find("_row_"), col = name.find("_col_");
            const int r = std::stoi(name.substr(row + 5)), c = std::stoi(name.substr(col + 5));
            EXPECT_EQ(files.count(name), own(r, c) ? 1u : 0u) << name;
        }
    }
}
