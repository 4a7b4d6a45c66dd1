// Agreement of the inverse-distance and nearest-station methods with gdal_grid on a generated
// case: 50 stations at scattered positions over 200 x 200 cells of 100 m. gdal_grid's
// inverse-distance path works in single precision (coordinates of up to 20 km lose about a
// millimetre, which matters for cells a few metres from a station), so its grid is compared
// within 5e-3 per cell and 5e-4 on average (the values lie between 0 and 30; measured: at most
// 1.4e-3, on average 1.6e-4); the nearest-station grids agree within 1e-4. Runs on the first process only and is skipped where gdal_grid
// is not installed.

#include "meteo/interpolation.h"

#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kCells = 200;
constexpr double kCellSize = 100;
constexpr int kStations = 50;

struct Points
{
    std::vector<double> x{0}, y{0}, z{0}, v{0};
};

// Stations from a fixed linear congruential sequence (the same case on every run).
Points Generate()
{
    Points p;
    std::uint64_t state = 12345;
    auto next = [&]()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) / 9007199254740992.0; // [0, 1)
    };
    for (int k = 0; k < kStations; ++k)
    {
        p.x.push_back(next() * kCells * kCellSize);
        p.y.push_back(next() * kCells * kCellSize);
        p.z.push_back(500);
        p.v.push_back(30 * next());
    }
    return p;
}

// Runs gdal_grid with the algorithm on the points and returns "x y value" of every cell centre.
std::vector<std::array<double, 3>> GdalGrid(const TempDir& dir, const Points& p,
                                            const std::string& algorithm)
{
    {
        std::ofstream csv(dir.File("stations.csv"));
        csv.precision(17);
        csv << "x,y,v\n";
        for (int k = 1; k <= kStations; ++k)
            csv << p.x[k] << "," << p.y[k] << "," << p.v[k] << "\n";
        std::ofstream vrt(dir.File("stations.vrt"));
        vrt << "<OGRVRTDataSource><OGRVRTLayer name=\"stations\"><SrcDataSource>"
            << dir.File("stations.csv")
            << "</SrcDataSource><GeometryType>wkbPoint</GeometryType><GeometryField "
               "encoding=\"PointFromColumns\" x=\"x\" y=\"y\" z=\"v\"/></OGRVRTLayer>"
               "</OGRVRTDataSource>\n";
    }
    const std::string extent = std::to_string(kCells * kCellSize);
    const std::string command = "gdal_grid -q -a " + algorithm + " -txe 0 " + extent + " -tye 0 " +
                                extent + " -outsize " + std::to_string(kCells) + " " +
                                std::to_string(kCells) + " -ot Float64 -of GTiff -l " +
                                "stations '" + dir.File("stations.vrt") + "' '" +
                                dir.File("grid.tif") + "' && gdal_translate -q -of XYZ '" +
                                dir.File("grid.tif") + "' '" + dir.File("grid.xyz") + "'";
    std::vector<std::array<double, 3>> cells;
    if (std::system(command.c_str()) != 0)
        return cells;
    std::ifstream in(dir.File("grid.xyz"));
    for (std::array<double, 3> c{}; in >> c[0] >> c[1] >> c[2];)
        cells.push_back(c);
    return cells;
}

TEST(GdalAgreement, InverseDistanceAndNearestStation)
{
    if (transport::Rank() != 0)
        GTEST_SKIP() << "runs on the first process";
    if (std::system("gdal_grid --version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdal_grid is not installed";
    TempDir dir;
    const Points p = Generate();
    const interp::Stations s{kStations, p.x.data(), p.y.data(), p.z.data(), p.v.data(), 9999};
    std::vector<double> w(kStations + 1);

    const auto idw = GdalGrid(dir, p, "invdist:power=2:smoothing=0:radius1=0:radius2=0");
    ASSERT_EQ(idw.size(), static_cast<std::size_t>(kCells * kCells));
    double worst = 0, sum = 0;
    for (const auto& c : idw)
    {
        const double ours = interp::IdwAtPoint(s, {2, 2000, 1e30}, w.data(), c[0], c[1]);
        worst = std::max(worst, std::abs(ours - c[2]));
        sum += std::abs(ours - c[2]);
    }
    EXPECT_LT(worst, 5e-3) << "largest difference to gdal_grid invdist";
    EXPECT_LT(sum / static_cast<double>(idw.size()), 5e-4) << "mean difference";

    const auto nearest = GdalGrid(dir, p, "nearest:radius1=0:radius2=0");
    ASSERT_EQ(nearest.size(), static_cast<std::size_t>(kCells * kCells));
    worst = 0;
    for (const auto& c : nearest)
        worst = std::max(worst, std::abs(interp::ThiessenAtPoint(s, w.data(), c[0], c[1]) - c[2]));
    EXPECT_LT(worst, 1e-4) << "largest difference to gdal_grid nearest";
}
} // namespace
