#pragma once
// The glacier list of the dynamic glacier methods (11 to 13): one record per glacier of the grid
// "GlacierCodes" with its area (km2), volume (volume-area relation V = c A^g, Bahr et al. 1997),
// elevation range and elevation bands holding the cells whose fraction may change, the map from
// glacier code to record, and the yearly area change of every glacier by its mass balance
// (glacier_area.cpp).
//
// Everything here runs on the first process, outside parallel regions, on grids that cover rows
// 1..nrows there (the caller gathers them before and scatters them after). The list borrows the
// grids; the bands hold pointers into the fraction and code grids, so the grids must stay where
// they are while the list lives.

#include "core/grid.h"

#include <map>
#include <vector>

class DiagnosticsLog;

namespace glacier
{
// Minimum glacier area (km2) of the volume-area relation; a glacier never shrinks below it.
inline constexpr double kMinArea = 0.0543;

struct ElevationBand
{
    double lower = 0, upper = 0, width = 0; // m
    long cellCount = 0;
    // One entry per cell filed into the band: its fraction and code cells, and whether it may
    // not change in the current direction (1).
    std::vector<double*> fractionRefs;
    std::vector<double*> codeRefs;
    std::vector<int> frozen;
};

struct GlacierRecord
{
    int glacierCode = 0;
    double cellSize = 100; // m
    long cellCount = 0;
    double area = 0;   // km2
    double volume = 0; // units of VAscaling x km2^VAexponent
    double oldArea = 0, oldVolume = 0;
    double VAscaling = 28.5, VAexponent = 1.36;
    double minElevation = 10000, maxElevation = -10000;
    int numElevBands = 1;
    double cellsToAdd = 0, remainder = 0;
    long changeableCells = 0;
    int extraWeightFactorBand0 = 0;
    int subbasinCode = 0;
    double lostBalance = 0, oldFractionSum = 0, newFractionSum = 0, balanceShare = 0;
    // The water of the ground the last change of area freed (+) or covered (-), mm over one
    // cell summed over the glacier's cells (TakeColumnWater).
    double columnWater = 0;
    // Set by the yearly change when the glacier's ice ran out: its cells are given up and its
    // volume and area are 0. iceDeficit: what the year's melt took beyond the ice it had, with
    // the water of the ground it left (TakeColumnWater), in units of volume; 0 otherwise.
    bool vanished = false;
    double iceDeficit = 0;
    // The water the stores held per unglacierized area hold under its glacierized part as ice
    // (units of volume), which it pays when it leaves its cells; set before the yearly change
    // (the snow model's ice limit keeps that much ice back from the melt). 0: none known.
    double groundIce = 0;
    std::vector<ElevationBand> bands; // lowest first
};

// The whole grids of the first process (rows 1..nrows). Grids the list changes: fraction, codes,
// codesOld, fractionOld, massBalance, oldMassBalance, firnWE, firnLevels.
struct GlacierGrids
{
    int nrows = 0, ncols = 0;
    double nodata = kNodata;
    double cellSize = 100;              // m
    const RowExtent* extents = nullptr; // index 1..nrows
    Grid rankedZone = nullptr;          // "zonegrid_soilmodel" (sub-basin zone codes)
    Grid fraction = nullptr;            // "GlacierizedCells"
    Grid codes = nullptr;               // "GlacierCodes"
    Grid codesOld = nullptr;            // "GlacierCodesOld"
    Grid fractionOld = nullptr;         // "GlacierizedCellsOld"
    Grid elevation = nullptr;           // m
    Grid firnWE = nullptr;              // "firn_WE_stack", mm
    Stack firnLevels = nullptr;         // levels 0..firnCount, level 0 their sum, mm
    int firnCount = 0;
    Grid massBalance = nullptr;    // "GlacierMassBalance", mm since the start
    Grid oldMassBalance = nullptr; // "OldGlacierMassBalance", mm at the last evaluation
    Grid closed = nullptr;         // cells no glacier may take (above 0), or null
};

struct GlacierListParameters
{
    double VAscaling = 28.5, VAexponent = 1.36;
    int numElevBands = 1;
    int extraWeightFactorBand0 = 0;
    double relSizeNewGlacier = 0.25;
    double iceDensity = 0.85;
};

class GlacierList
{
  public:
    GlacierList() = default;
    void Bind(DiagnosticsLog* log, const GlacierGrids& grids, const GlacierListParameters& p);

    // Builds the list from the grids (codes above 0 in a ranked zone). A glacier whose cells lie
    // in two sub-basins fails with errc::GlacierSubbasins at its first cell of the second.
    void CheckGlacierSubbasins();
    // Initial volumes of every record from its area, its bands, and the changeable cells.
    void SetInitialVolumes();
    // Recounts cells, areas and elevation ranges of glacier code (-1: all) from the grids;
    // cells with code -1 become glacier cells (a neighbour's code, or a new glacier).
    void RebuildGlacierList(int code, bool updateRange);
    void SetUpElevationBands(GlacierRecord& g);
    void AddCellToBand(GlacierRecord& g, double* fraction, double* code, double elevation);
    // Files the border and partly covered cells of glacier code (-1: all) into their bands.
    void AssignChangeableCells(int code);

    // The yearly change (glacier_area.cpp): volumes from the mass balance, areas from the
    // volumes, the fractions of the band cells raised or lowered. A glacier whose volume falls
    // to its groundIce or below (rounding aside) has no ice left: it vanishes
    // (GlacierRecord::vanished), and a glacier that vanished earlier stays without cells, volume
    // and area.
    void BalanceGlaciers();
    // Changes the free cells of a band by share (cell fraction each); returns what could not be
    // applied.
    double ChangeBandCells(ElevationBand& band, double share);
    // Adds the neighbours of the cells of glacier code to it (fraction 0, filed into its bands).
    void GrowGlacier(int code);
    // Spreads the mass balance of the area glacier code (-1: all) lost over its remaining area.
    void SpreadMassBalance(int code);
    // After SpreadMassBalance(-1): exchange holds per cell the water (mm over the cell) that the
    // change of area gave the stores held per unglacierized area (+, ground the glacier left) or
    // took from them (-, ground it covered). The glacier the cell belonged to (codesOld) pays the
    // first from its ice, the glacier that covers it now (codes) takes the second into its ice:
    // its volume (ice of iceDensity) and its mass balance, spread over its cells' fractions as
    // the lost area's balance is, change by the sum of its cells. A glacier that vanished has
    // no ice to pay with: what it pays is added to its iceDeficit instead.
    void TakeColumnWater(Grid exchange);

    std::vector<GlacierRecord>& Records() { return list_; }
    const std::vector<GlacierRecord>& Records() const { return list_; }
    const std::map<int, int>& Map() const { return map_; }
    // The record of a glacier code, null when it has none.
    GlacierRecord* Find(int code);

  private:
    bool Valid(double v) const { return v != g_.nodata; }
    double CellArea() const { return g_.cellSize * g_.cellSize / 1e6; }
    int FirstColumn(int r) const;
    GlacierRecord& NewRecord(int code, int subbasin);
    void ExtendRange(GlacierRecord& g, double e, bool extend) const;
    void AddVolumeArea(GlacierRecord& g, double f) const;
    int NewGlacierCode(int r, int c) const;
    void RebuildCell(int r, int c, int code, bool updateRange);
    bool IsBorder(int r, int c, double g) const;
    void FileBorderCells(int code);
    void FileBareGlaciers(int code);
    void ResetRecord(GlacierRecord& g) const;
    void RebuildOne(GlacierRecord& g);
    void BalanceVolumes();
    void BalanceOne(int i);
    void Vanish(GlacierRecord& g);
    double BalancePass(GlacierRecord& g, double D);
    void FreezeBands(GlacierRecord& g, double D);
    int GrowPass(int code, GlacierRecord& g, bool anyCode, bool belowZero, bool noFirn);
    bool Qualifies(int r, int c, int code, double zone) const;

    DiagnosticsLog* log_ = nullptr;
    GlacierGrids g_;
    GlacierListParameters p_;
    std::vector<GlacierRecord> list_;
    std::map<int, int> map_;
};
} // namespace glacier
