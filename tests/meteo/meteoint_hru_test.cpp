// Hydrologic response units in the interpolation step: the master cell of each unit is
// interpolated, every other own cell of the unit ends the step with the master's value, and a
// cell whose unit value indexes no record stops the run. Unit numbers are per process, as the
// configuration gives them: the first own cell of a key in row order is its master cell. The
// test domain deals its rows out to the processes in turn, so units kept within one row have the
// same master cells at any number of processes, and their grids equal the threaded build's.

#include "config/defltuzr.h"
#include "meteo/interpolation.h"
#include "meteo/meteoint.h"

#include "core/errors.h"
#include "core/process/transport.h"
#include "tests/meteo/meteo_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <utility>

namespace
{
const ModelDate kStart{0, 0, 1, 1, 2000};
const ModelDate kEnd{0, 3, 1, 1, 2000};
constexpr int kRows = MeteoDomain::kRows, kCols = MeteoDomain::kCols;

const std::vector<double> kX{0, 1150, 1350, 1050}, kY{0, 2150, 2250, 2050}, kZ{0, 400, 600, 900},
    kV{0, 4, 9, 1};

double CellX(int c)
{
    return 1000 + 100 * (c - 0.5);
}
double CellY(int r)
{
    return 2000 + 100 * (kRows - r + 0.5);
}
// Elevation of cell (r, c), m: every cell differs, so a value that depends on it shows which
// cell it was computed for.
double Elevation(int r, int c)
{
    return 200 + 150 * r + 40 * c;
}

// One input of the 3 x 4 domain in spin-up with unit grids made from a key per cell.
struct HruInput
{
    TempDir dir;
    CapturedLog log;
    std::unique_ptr<MeteoDomain> domain;
    std::unique_ptr<meteointerpol> input;
    std::vector<HruRecord> units{HruRecord{}};
    Grid hru = nullptr;
    Grid master = nullptr;

    // key(r, c) gives the class key of a cell. Numbers the keys of this process's own cells in
    // row order, as the configuration does, and builds the input with method and parameters.
    HruInput(const std::string& method, const std::string& parameters,
             const std::function<int(int, int)>& key)
    {
        domain = std::make_unique<MeteoDomain>(log.Log());
        Grid z = domain->Find("elevation");
        hru = domain->AddGrid("HydrologicResponseUnits", -9999);
        master = domain->AddGrid("MasterHydrologicResponseUnits", -9999);
        std::map<int, std::uint64_t> numbers;
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c)
            {
                z[r][c] = Elevation(r, c);
                if (domain->Owner(r, c) != transport::Rank())
                    continue;
                const auto [at, isNew] = numbers.emplace(key(r, c), units.size());
                hru[r][c] = static_cast<double>(at->second);
                if (isNew)
                {
                    units.push_back(HruRecord{at->second, std::to_string(key(r, c)), r, c});
                    master[r][c] = hru[r][c];
                }
            }

        const std::string stations = dir.File("stations.txt");
        WriteFile(stations,
                  StationFile("YYYY MM DD HH", {kZ[1], kZ[2], kZ[3]}, {kX[1], kX[2], kX[3]},
                              {kY[1], kY[2], kY[3]}, ThroughHour({"2000 1 1 0 4 9 1"}, 3)));
        ControlFileBuilder b;
        b.Section("[meteo_names]").Line("temperature").Section("[temperature]").Line(method);
        b.Line(stations);
        // Methods 1 to 8 name a regression file here (read only by methods 2 and 3).
        SectionTail(b, parameters.empty() ? "regression.txt" : parameters);
        const std::string control = b.WriteTo(dir.File("run.intern"));
        SubmodelSettings s = domain->Settings(control, dir.Path() + "/", kEnd);
        s.spinUp = 1;
        s.hruList = &units;
        int status = 0;
        try
        {
            input = std::make_unique<meteointerpol>(status, &log.Log(), s, "temperature", 60,
                                                    domain->Pool().FirstFreeEntry(), kStart);
        }
        catch (int code)
        {
            ADD_FAILURE() << "construction failed with code " << code << "\n" << log.Console();
        }
    }
    ~HruInput()
    {
        if (input)
            input->DeleteModule();
    }
    void Step()
    {
        std::int64_t mi, h, d, mo, y;
        input->GetCurrentDate(mi, h, d, mo, y);
        input->RunStep(mi, h, d, mo, y);
    }
    bool OwnsCells() const
    {
        for (int r = 1; r <= kRows; ++r)
            if (domain->Owner(r, 1) == transport::Rank())
                return true;
        return false;
    }
};

interp::Stations Set()
{
    return interp::Stations{3, kX.data(), kY.data(), kZ.data(), kV.data(), 9999};
}

// Left half (columns 1, 2) key 1, right half key 2.
int Half(int, int c)
{
    return c <= 2 ? 1 : 2;
}
} // namespace

TEST(MeteoHru, EveryCellOfAUnitEndsTheStepWithItsMasterValue)
{
    std::vector<double> w(4);
    const auto lapse = [&](int r, int c)
    {
        return interp::ThiessenLapseAtPoint(Set(), CellX(c), CellY(r), Elevation(r, c), -0.0065,
                                            -9999, -9999, false);
    };
    const auto idw = [&](int r, int c) {
        return interp::IdwAtPoint(Set(), {2, 2000, 50000.0 * 50000}, w.data(), CellX(c), CellY(r));
    };
    // The first row of the process that owns row r (the rows go to the processes in turn).
    const auto firstRowOfOwner = [](int r) { return (r - 1) % transport::Size() + 1; };
    struct Case
    {
        std::string what, method, parameters;
        std::function<int(int, int)> key;
        std::function<double(int, int)> value; // the method's value at a cell
        // The master cell of cell (r, c) on the process that owns it.
        std::function<std::pair<int, int>(int, int)> master;
    };
    const std::vector<Case> cases = {
        // Two units over the whole grid: each process has its own master cells.
        {"thiessen with lapse rate, two units", "12", "-0.0065", Half, lapse,
         [&](int r, int c) {
             return std::pair{firstRowOfOwner(r), c <= 2 ? 1 : 3};
         }},
        // Units within a row: the same master cells at any number of processes.
        {"thiessen with lapse rate, units per row", "12", "-0.0065",
         [](int r, int c) { return 10 * r + Half(r, c); }, lapse,
         [](int r, int c) {
             return std::pair{r, c <= 2 ? 1 : 3};
         }},
        {"idw, two units", "1", "", Half, idw,
         [&](int r, int c) {
             return std::pair{firstRowOfOwner(r), c <= 2 ? 1 : 3};
         }},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        HruInput in(k.method, k.parameters, k.key);
        double mean = 0;                     // over all cells of the domain, one zone
        for (int step = 0; step < 2; ++step) // the copies are redone, not left from a step
        {
            in.Step();
            Grid g = in.input->ResultGrid();
            for (int r = 1; r <= kRows; ++r)
                for (int c = 1; c <= kCols; ++c)
                {
                    const auto [mr, mc] = k.master(r, c);
                    if (step == 0)
                        mean += k.value(mr, mc) / (kRows * kCols);
                    if (in.domain->Owner(r, c) != transport::Rank())
                    {
                        EXPECT_EQ(g[r][c], -9999) << r << " " << c;
                        continue;
                    }
                    EXPECT_DOUBLE_EQ(g[r][c], k.value(mr, mc)) << r << " " << c;
                }
        }
        // A cell's own value differs from its master's: the checks see the copies.
        EXPECT_NE(k.value(1, 2), k.value(1, 1));
        // The statistics of the step count the copied values (the zone mean, 3 decimals).
        in.input->FlushOutput();
        if (transport::Rank() == 0)
        {
            std::istringstream file(ReadFile(in.dir.File("temperature.stat")));
            std::string line;
            for (int i = 0; i < 4; ++i)
                std::getline(file, line);
            std::istringstream fields(line);
            double year, month, day, hour, zone = 0;
            fields >> year >> month >> day >> hour >> zone;
            EXPECT_NEAR(zone, mean, 5e-4) << line;
        }
    }
}

TEST(MeteoHru, CellWithoutAUnitRecordStopsTheRun)
{
    // The own cell (first own row, column 4) is no master cell; its unit value is replaced.
    struct Case
    {
        std::string what;
        double value;      // the cell's "HydrologicResponseUnits" value
        int masterRow = 0; // when set, unit 2's record names this master row
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nodata", -9999, 0, "has the hydrologic response unit value -9999"},
        {"negative", -1, 0, "has the hydrologic response unit value -1"},
        {"record 0", 0, 0, "has the hydrologic response unit value 0"},
        {"past the last unit", 3, 0, "has the hydrologic response unit value 3"},
        {"master outside the rows", 2, 99, "the master cell (row 99, column 3)"},
    };
    const int r = transport::Rank() + 1;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        HruInput in("1", "", Half);
        // A process without cells has nothing to stop on and stays out of the step.
        if (!in.OwnsCells())
            continue;
        in.hru[r][4] = k.value;
        if (k.masterRow)
            in.units[2].row = k.masterRow;
        EXPECT_CODE(errc::MeteoHruRecord, in.Step());
        if (transport::Rank() == 0)
        {
            const std::string console = in.log.Console();
            EXPECT_NE(console.find("meteorological input temperature: "), std::string::npos)
                << console;
            EXPECT_NE(console.find(k.text), std::string::npos) << console;
            if (!k.masterRow)
            {
                EXPECT_NE(console.find("the cell at row 1, column 4 "), std::string::npos)
                    << console;
            }
        }
    }
}
