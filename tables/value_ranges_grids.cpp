#include "tables/value_ranges_parts.h"

// The input grids of physical quantities: every basin cell that holds a value (cells outside the
// basin and cells with the grid's nodata value are not checked). The reader of the standard and
// variable grids checks each grid when it is read or made from its defaultValue, and again when a
// periodic grid is read anew. A layer's number in an identifier stands as "<layer>". Code grids
// (land use, soil types, zones, glacier, lake and irrigation codes, river links) are not here:
// their codes are refused where no table or zone knows them.
void AddGridRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    const std::vector<ValueRange> entries = {
        // Beyond the Earth's land (the Dead Sea shore at -430 m, Everest at 8849 m) an elevation
        // model is in another unit (decimetres, centimetres).
        V("[elevation_model]", "grid [elevation_model]", {"elevation", -500, true, 9000, true},
          "m above sea level", "", "below sea level"),
        // The list of standard grids: its count (the pool holds 999 grids, two of them the zone
        // grid and the elevation model), and per grid line its codes. The fill code and the read
        // code each have a fixed set of meanings; a write code's digits from the right: the grid
        // itself (0 to 9), a sum or mean (0 to 8), the run's minimum and maximum (0 to 3), the
        // vegetation-period sum or mean (0 to 2), so a code within the range may still hold a
        // digit without meaning (19), which the reader refuses too.
        V("[standard_grids]", "line 1", {"number of grids", 0, true, 997, true}, "",
          "no standard grids", ""),
        V("[standard_grids]", "every grid line, fillcode", {"fillcode", 0, true, 2, true},
          "1: holes filled from the neighbours, 2: with the defaultValue", "holes stay nodata", ""),
        V("[standard_grids]", "every grid line, after readcode =", {"readcode", 0, true, 1, true},
          "1: the file is read", "the grid is made from its defaultValue", ""),
        V("[standard_grids]", "every grid line, after writecode =",
          {"writecode", 0, true, 2389, true}, "digits, docs/outputs.md", "never written", ""),
        V("[standard_grids]", "every grid line, after statcode =",
          {"statcode", -kInf, false, 6999, true}, "1000 x mode (1 to 6) + steps per line",
          "no statistics file (nor any code up to 1000)", ""),
        // A grid's defaultValue is a value of the grid: a grid with an entry "grid <identifier>"
        // below takes that entry's range (the defaultValue of its line is checked there); any
        // other grid's quantity is not known here, so only a finite number is asked for. -9999
        // (nodata) is never checked: the grid holds no value.
        V("[standard_grids]", "every grid line, defaultValue of a grid without a range below",
          {"defaultValue", -kInf, false, kInf, false}, "the grid's unit", "", ""),
        V("[standard_grids]", "grid albedo", {"albedo", 0, true, 1, true}, "fraction", "", ""),
        V("[standard_grids]", "grid SurfStorSiltingUp", {"SurfStorSiltingUp", 0, true, kInf, false},
          "mm", "no water on the surface", ""),
        V("[standard_grids]", "grid flow_times", {"flow_times", 0, true, kInf, false},
          "s to the sub-basin's outlet", "the runoff reaches the outlet within the step", ""),
        V("[standard_grids]", "grid GlacierizedCells", {"GlacierizedCells", 0, true, 1, true},
          "share of the cell", "no glacier", ""),
        V("[standard_grids]", "grid aquifer_thickness_<layer>",
          {"aquifer_thickness", 0, true, kInf, false}, "m", "no aquifer layer", ""),
        V("[standard_grids]", "grid gw_k_x_<layer>", {"gw_k_x", 0, true, kInf, false}, "m/s",
          "no flow in x", ""),
        V("[standard_grids]", "grid gw_k_y_<layer>", {"gw_k_y", 0, true, kInf, false}, "m/s",
          "no flow in y", ""),
        V("[standard_grids]", "grid gw_storage_coeff_<layer>",
          {"gw_storage_coeff", 0, true, 1, true}, "ratio",
          "only where the head is held fixed or a glacier covers the cell", ""),
        V("[standard_grids]", "grid gw_boundary_fix_h_<layer>",
          {"gw_boundary_fix_h", -500, true, 9000, true}, "m above sea level (nodata: free)", "",
          "below sea level"),
        V("[standard_grids]", "grid gw_boundary_fix_q_<layer>",
          {"gw_boundary_fix_q", -kInf, false, kInf, false}, "m3/s (nodata or -9999: free)",
          "no flow", "flow out of the aquifer"),
        V("[standard_grids]", "grid river_depth", {"river_depth", 0, true, kInf, false}, "m",
          "no channel in the cell", ""),
        V("[standard_grids]", "grid river_width", {"river_width", 0, true, kInf, false}, "m",
          "no channel in the cell", ""),
        // 1/s moves a metre of head difference per second, far beyond any river bed (a sand bed
        // of 1e-3 m/s through 1 cm is 0.1/s).
        V("[standard_grids]", "grid kolmation", {"kolmation", 0, true, 1, true}, "1/s",
          "no exchange with the river", ""),
        V("[standard_grids]", "grid max_ponding_storage",
          {"max_ponding_storage", 0, true, kInf, false}, "m", "no lake bowl in the cell", ""),
    };
    t.insert(t.end(), entries.begin(), entries.end());
}
