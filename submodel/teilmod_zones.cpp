// Zone ranking of the soil model: the zones of "zonegrid_soilmodel" (usually the sub-basins).

#include "submodel/teilmod.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"
#include "core/process/parallel.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace
{
constexpr int kMaxZoneCode = 32767;
constexpr int kMaxRankedCodes = 16000; // distinct codes while ranking
constexpr int kMaxZones = 10000;       // zones in the end

// Zone code of a cell value: rounded to the nearest integer. Ranking and accumulation both use
// it, so every cell lands in the zone its value was ranked into.
long ZoneCode(double value)
{
    return static_cast<long>(std::floor(value + 0.5));
}

// What the first process found, sent to the others before the tables: a failure code (0 for
// success), the zone count and the highest code.
struct RankingHeader
{
    std::int32_t code;
    std::int32_t zoneCount;
    std::int32_t maxZoneCode;
};
// Pass 1, per row: the distinct codes in order of appearance; the rows are merged in row order,
// so the zones are numbered as a row-by-row scan finds them. Returns the codes of the zones in
// that order and the highest code. Codes 3 (code outside 0..32767) and 4 (too many codes).
std::vector<long> FindZoneCodes(Grid zoneGrid, const RowExtent* extents, int nrows, double nodata,
                                DiagnosticsLog* log, const std::string& fileName, int& maxZoneCode)
{
    std::vector<std::vector<long>> rowCodes(static_cast<std::size_t>(nrows) + 1);
    // Per row whether it holds a code out of range: reported once after the loop, for the
    // first such row, so that the entry is the same at any number of threads.
    std::vector<char> outOfRange(static_cast<std::size_t>(nrows) + 1, 0);
    ForEachRow(1, nrows,
               [&](int r)
               {
                   std::vector<long>& found = rowCodes[static_cast<std::size_t>(r)];
                   const double* row = zoneGrid[r];
                   for (int c = extents[r].first; c <= extents[r].last; ++c)
                   {
                       if (row[c] == nodata)
                           continue;
                       const long code = ZoneCode(row[c]);
                       if (code < 0 || code > kMaxZoneCode)
                       {
                           outOfRange[static_cast<std::size_t>(r)] = 1;
                           return;
                       }
                       if (found.empty() || found.back() != code)
                           if (std::find(found.begin(), found.end(), code) == found.end())
                               found.push_back(code);
                   }
               });
    if (std::find(outOfRange.begin(), outOfRange.end(), 1) != outOfRange.end())
        Fail(log, errc::ZoneCodeRange,
             "wrong zone index in " + fileName + "!\n Zones have to range from 0 to " +
                 std::to_string(kMaxZoneCode) + "!");
    std::vector<char> seen(kMaxZoneCode + 1, 0);
    std::vector<long> codes;
    for (int r = 1; r <= nrows; ++r)
        for (long code : rowCodes[static_cast<std::size_t>(r)])
        {
            if (seen[static_cast<std::size_t>(code)])
                continue;
            if (static_cast<int>(codes.size()) + 1 > kMaxRankedCodes)
                Fail(log, errc::TooManyZones,
                     "too much zones in " + fileName + ", (max. " +
                         std::to_string(kMaxRankedCodes) + "!)");
            codes.push_back(code);
            seen[static_cast<std::size_t>(code)] = 1;
            maxZoneCode = std::max(maxZoneCode, static_cast<int>(code));
        }
    return codes;
}

// Numbers the zones in ascending code order: record z holds the code of zone z (record 0 the
// total), index[code] is the zone of a code.
void NumberZones(std::vector<long> codes, int maxZoneCode, std::vector<ZoneRecord>& records,
                 std::vector<int>& index)
{
    const int zoneCount = static_cast<int>(codes.size());
    std::sort(codes.begin(), codes.end());
    records.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{0, 0, 0, 0, 0});
    records[0] = ZoneRecord{0, 0, 1, 1, 0};
    index.assign(static_cast<std::size_t>(maxZoneCode) + 1, 0);
    for (int z = 1; z <= zoneCount; ++z)
    {
        const long code = codes[static_cast<std::size_t>(z - 1)];
        records[static_cast<std::size_t>(z)].code = static_cast<double>(code);
        index[static_cast<std::size_t>(code)] = z;
    }
}

// Pass 2, per row: cell counts (field 1) and weights of the zones the row touches, the relative
// cell area where "RelCellArea" exists, else 1. The row sums are added in row order, so the
// totals do not depend on the threads.
void SumZoneCells(Grid zoneGrid, Grid relCellArea, const RowExtent* extents, int nrows,
                  double nodata, const std::vector<int>& index, std::vector<ZoneRecord>& records)
{
    struct RowSum
    {
        int zone;
        double cells;
        double weight;
    };
    std::vector<std::vector<RowSum>> rowSums(static_cast<std::size_t>(nrows) + 1);
    ForEachRow(1, nrows,
               [&](int r)
               {
                   std::vector<RowSum>& sums = rowSums[static_cast<std::size_t>(r)];
                   const double* row = zoneGrid[r];
                   const double* area = relCellArea ? relCellArea[r] : nullptr;
                   for (int c = extents[r].first; c <= extents[r].last; ++c)
                   {
                       if (row[c] == nodata)
                           continue;
                       const int zone = index[static_cast<std::size_t>(ZoneCode(row[c]))];
                       const double weight = area ? area[c] : 1.0;
                       if (sums.empty() || sums.back().zone != zone)
                           sums.push_back(RowSum{zone, 0, 0});
                       sums.back().cells += 1;
                       sums.back().weight += weight;
                   }
               });
    for (int r = 1; r <= nrows; ++r)
        for (const RowSum& sum : rowSums[static_cast<std::size_t>(r)])
        {
            ZoneRecord& z = records[static_cast<std::size_t>(sum.zone)];
            z.valueSum += sum.cells;
            z.weightSum += sum.weight;
            z.secondWeightSum += sum.weight;
        }
}

// Area shares of the zones and the basin area in km2 (record 0). Codes 7 (no valid cell) and 4
// (more zones than the model takes).
void SetAreaShares(std::vector<ZoneRecord>& records, double cellsize, DiagnosticsLog* log,
                   const std::string& fileName, const std::string& name)
{
    const int zoneCount = static_cast<int>(records.size()) - 1;
    double total = 0;
    for (int z = 1; z <= zoneCount; ++z)
        total += records[static_cast<std::size_t>(z)].weightSum;
    if (zoneCount == 0 || static_cast<long>(total) == 0)
        Fail(log, errc::NoValidZoneCell, "all cells in " + fileName + " are NODATA!");
    for (int z = 1; z <= zoneCount; ++z)
        records[static_cast<std::size_t>(z)].areaShare =
            records[static_cast<std::size_t>(z)].weightSum / total;
    records[0].areaShare = cellsize * total * cellsize / 1000000.0;
    if (zoneCount > kMaxZones)
        Fail(log, errc::TooManyZones,
             "too much subbasins (" + std::to_string(zoneCount) + ") in " + name + " (max. " +
                 std::to_string(kMaxZones) + "). Ende!");
}
} // namespace

void teilmodellklasse::RankSoilModelZones(Grid& zoneGrid, std::vector<ZoneRecord>& records,
                                          std::vector<int>& index, int& zoneCount, int& maxZoneCode)
{
    zoneGrid = nullptr;
    records.clear();
    index.clear();
    zoneCount = 0;
    maxZoneCode = 0;
    const int entry = RequireGrid("zonegrid_soilmodel");
    GridPoolEntry& pe = (*pool_)[entry];
    zoneGrid = pe.grid;
    const std::string fileName = pe.fileName.value_or("");

    // The first process ranks over whole grids. It need not hold the other processes' cells of
    // them (a "RelCellArea" derived from the cell sizes lives in each process's band), so with
    // several processes their cells are gathered to it first (collective, on every process
    // alike): the sums are then formed over the cells in row order, as with one process, and
    // the shares are the same at any process count.
    const int nrows = domain_.nrows;
    Grid zonesWhole = nullptr, areaWhole = nullptr;
    if (processCount_ > 1)
    {
        zonesWhole = MPIGatherGridCopy(*this, entry, zoneGrid);
        const int areaEntry = relCellArea_ ? FindGrid("RelCellArea", false) : 0;
        if (relCellArea_)
            areaWhole = MPIGatherGridCopy(*this, areaEntry, relCellArea_);
    }
    struct WholeCopies
    {
        modelobject& owner;
        Grid& zones;
        Grid& area;
        int nrows, ncols;
        ~WholeCopies()
        {
            if (zones)
                owner.FreeMatrix(zones, 1, nrows, ncols);
            if (area)
                owner.FreeMatrix(area, 1, nrows, ncols);
        }
    } release{*this, zonesWhole, areaWhole, nrows, domain_.ncols};

    RankingHeader header{0, 0, 0};
    if (processNumber_ == 0)
    {
        try
        {
            if (log_)
                *log_ << "ranking zones from " << fileName << " for " << name_ << kEndEntry;
            const Grid zones = zonesWhole ? zonesWhole : zoneGrid;
            std::vector<long> codes = FindZoneCodes(zones, rowExtents_, nrows, domain_.nodata, log_,
                                                    fileName, maxZoneCode);
            zoneCount = static_cast<int>(codes.size());
            NumberZones(std::move(codes), maxZoneCode, records, index);
            SumZoneCells(zones, areaWhole ? areaWhole : relCellArea_, rowExtents_, nrows,
                         domain_.nodata, index, records);
            SetAreaShares(records, domain_.cellsize, log_, fileName, name_);
            header = RankingHeader{0, zoneCount, maxZoneCode};
        }
        catch (int code)
        {
            // Tell the other processes before they wait for tables that never come.
            header = RankingHeader{code, 0, 0};
            if (processCount_ > 1)
                transport::Broadcast(&header, sizeof header, 0);
            throw;
        }
    }
    if (processCount_ <= 1)
        return;

    transport::Broadcast(&header, sizeof header, 0);
    if (processNumber_ != 0)
    {
        if (header.code != 0)
            throw static_cast<int>(header.code); // process 0 logged the FATAL entry
        zoneCount = header.zoneCount;
        maxZoneCode = header.maxZoneCode;
        records.assign(static_cast<std::size_t>(zoneCount) + 1, ZoneRecord{0, 0, 0, 0, 0});
        index.assign(static_cast<std::size_t>(maxZoneCode) + 1, 0);
    }
    transport::Broadcast(index.data(), index.size() * sizeof(int), 0);
    transport::Broadcast(records.data(), records.size() * sizeof(ZoneRecord), 0);
}

void SumZoneRecordWeights(const double* in, double* inout, std::size_t recordCount)
{
    for (std::size_t i = 0; i < recordCount; ++i)
    {
        const double* a = in + 5 * i;
        double* b = inout + 5 * i;
        b[0] += a[0];
        b[4] += a[4];
        b[1] = 0;
    }
}
