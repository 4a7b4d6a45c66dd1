#include "tables/value_ranges_parts.h"

// The soil column, its heat, and the groundwater.
void AddSoilRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    // A write code's digits (docs/outputs.md): units when the grid is written (0 to 8), tens
    // its sums and means (0 to 8), hundreds its minimum and maximum (0 to 3), thousands the
    // vegetation-period statistic; 0 writes nothing.
    const ParameterRange writeCode{"write code", 0, true, 9999, true};
    const char* noOutput = "not written";
    // A statistic code (docs/outputs.md): 1000 x mode (1 to 6) + steps per line; 1000 or less
    // writes no file.
    const ParameterRange statisticCode{"statistic code", -kInf, false, 6999, true};
    const char* noStatistic = "no file";
    const std::vector<ValueRange> entries = {
        // The sub-steps of the soil model, the surface routing and the groundwater flow within
        // one step: a count.
        V("[soil_surface_groundwater_substeps]", "line 1",
          {"sub step counter", 1, true, kInf, false}, "sub-steps per step (a whole number)", "",
          ""),
        // The soil model. Its switch and time step are read as every sub-model's.
        V("[unsatzon_model]", "line 1", {"the switch", -kInf, false, 1, true}, "", "switched off",
          "switched off"),
        V("[unsatzon_model]", "line 2", {"the time step", 0, false, kInf, false}, "minutes", "",
          ""),
        V("[unsatzon_model]", "line 3", {"method", 2, true, 3, true},
          "2 fixed, 3 dynamic time step", "", ""),
        V("[unsatzon_model]", "line 4", {"surface water interaction", -kInf, false, kInf, false},
          "1 exfiltration, 2 or more also re-infiltration", "no exchange with the rivers", "as 0"),
        V("[unsatzon_model]", "line 5", {"pond parameter", 0, true, 1, true}, "1 ponding",
          "no ponding", ""),
        V("[unsatzon_model]", "line 6", {"drainage parameter", 0, true, 1, true}, "1 drainage",
          "no drainage", ""),
        V("[unsatzon_model]", "line 7", {"clay parameter", 0, true, 1, true}, "1 a clay layer",
          "no clay layer", ""),
        // With a clay layer its conductivity scales the flux through it: above 0 then.
        V("[unsatzon_model]", "line 8", {"k_sat of a clay layer", 0, true, kInf, false},
          "m/s (above 0 with a clay layer)", "not used (refused with a clay layer)", ""),
        // The groundwater layer of a cold start: the layer count over the level (m) sets it, the
        // deeper the level the higher the layer; at 0 or below the last but one layer.
        V("[unsatzon_model]", "line 9", {"ini_gw_level", -kInf, false, kInf, false}, "m",
          "the last but one layer", "as 0"),
        V("[unsatzon_model]", "lines 10 to 25 and 91, word 2", statisticCode,
          "a code (docs/outputs.md)", noStatistic, noStatistic),
        V("[unsatzon_model]", "every second line from 27 to 73, line 93", writeCode,
          "a code (docs/outputs.md)", noOutput, ""),
        // The control cell: row and column, "0 0" none.
        V("[unsatzon_model]", "line 74", {"control row", 0, true, kInf, false},
          "row of the grid (at most its rows)", "no control point", ""),
        V("[unsatzon_model]", "line 74, word 2", {"control column", 0, true, kInf, false},
          "column of the grid (at most its columns)", "no control point", ""),
        // The sub-basin codes, then one value per code of every row: the recession constants
        // are storage times (0 and anything below 0.001 h keep the shortest constant), the
        // drainage density scales the interflow, the maximum baseflow is a flux out of the
        // column; SR_Anteil is the share of the water input that runs off over a snow cover.
        V("[unsatzon_model]", "line 81, one word per sub-basin",
          {"sub-basin code", 1, true, kInf, false}, "zone code (at most the zone grid's largest)",
          "", ""),
        V("[unsatzon_model]", "line 82, one word per sub-basin", {"kelsqd", 0, true, kInf, false},
          "h", "the shortest constant, 0.001 h", ""),
        V("[unsatzon_model]", "line 83, one word per sub-basin", {"kelsqi", 0, true, kInf, false},
          "h", "the shortest constant, 0.001 h", ""),
        V("[unsatzon_model]", "line 84, one word per sub-basin",
          {"drainage density", 0, true, kInf, false}, "", "no interflow", ""),
        // The baseflow's recession depth (the storage law without groundwater flow).
        V("[unsatzon_model]", "line 85, one word per sub-basin",
          {"kelsqlat", -kInf, false, kInf, false}, "m",
          "baseflow only while the table stands at the surface",
          "a baseflow that does not fall with depth"),
        V("[unsatzon_model]", "line 86, one word per sub-basin",
          {"maximum baseflow", 0, true, kInf, false}, "mm per step", "no baseflow", ""),
        V("[unsatzon_model]", "line 87, one word per sub-basin", {"SR_Anteil", 0, true, 1, true},
          "share", "no runoff over a snow cover", ""),
        V("[unsatzon_model]", "line 88", {"read mode", 0, true, 3, true},
          "1 to 3 restart from the state (docs/restart.md)", "cold start", ""),
        // Method 3's dynamic step divides the time step.
        V("[unsatzon_model]", "line 90", {"minimum dynamic time step", 0, false, kInf, false},
          "s (method 3)", "", ""),
        // The column iteration: a tolerance (a change of the water content) and a count.
        V("[unsatzon_tuning]", "key max_error", {"max_error", 0, true, kInf, false},
          "water content", "always max_iterations iterations", ""),
        V("[unsatzon_tuning]", "key max_iterations", {"max_iterations", 1, true, kInf, false},
          "iterations (a whole number)", "", ""),
        // Heat transfer in the soil columns: capacities, densities, conductivities and the
        // latent heat are above 0; the lower-boundary temperature and its lapse rate lie within
        // what air temperatures and their lapse rates reach.
        V("[heat_transfer]", "line 1", {"the switch", -kInf, false, 1, true}, "", "switched off",
          "switched off"),
        V("[heat_transfer]", "line 2", {"method of heat transfer", 1, true, 12, true},
          "below 11 explicit, 11 and 12 implicit conduction", "", ""),
        V("[heat_transfer]", "line 3", {"not used", -kInf, false, kInf, false}, "", "", ""),
        V("[heat_transfer]", "line 4", {"not used", -kInf, false, kInf, false}, "", "", ""),
        V("[heat_transfer]", "line 5", {"dTModLowBoundBase", -60, true, 60, true}, "degC", "",
          "below freezing"),
        V("[heat_transfer]", "line 6", {"dTModLapseRate", -0.1, true, 0.1, true}, "K/m",
          "the same temperature at every elevation", "cooler with height (the usual)"),
        V("[heat_transfer]", "line 7", {"dTModCDrySoil", 0, false, kInf, false}, "J/(kg K)", "",
          ""),
        V("[heat_transfer]", "line 8", {"dTModRhoDrySoil", 0, false, kInf, false}, "kg/m3", "", ""),
        V("[heat_transfer]", "line 9", {"dTModLamDrySoil", 0, false, kInf, false}, "W/(m K)", "",
          ""),
        V("[heat_transfer]", "line 10", {"dTModKmin", 0, true, kInf, false}, "m/s",
          "frozen soil lets no water through", ""),
        V("[heat_transfer]", "line 11", {"dTModLamWat", 0, false, kInf, false}, "W/(m K)", "", ""),
        V("[heat_transfer]", "line 12", {"dTModLamIce", 0, false, kInf, false}, "W/(m K)", "", ""),
        V("[heat_transfer]", "line 13", {"dTModCWater", 0, false, kInf, false}, "J/(kg K)", "", ""),
        V("[heat_transfer]", "line 14", {"dTModCIce20", 0, false, kInf, false}, "J/(kg K)", "", ""),
        V("[heat_transfer]", "line 15", {"dTModCIce0", 0, false, kInf, false}, "J/(kg K)", "", ""),
        V("[heat_transfer]", "line 16", {"dTModLatHeat", 0, false, kInf, false}, "J/kg", "", ""),
        V("[heat_transfer]", "line 17", {"dTModRhoWater", 0, false, kInf, false}, "kg/m3", "", ""),
        V("[heat_transfer]", "line 18", {"dTModFactor", 0, true, kInf, false}, "",
          "no freezing curve", ""),
        V("[heat_transfer]", "line 19", {"dTModSEForStat", 0, true, 1, true}, "share", "", ""),
        V("[heat_transfer]", "line 20", {"dTModShortestStep", 0, false, kInf, false}, "s", "", ""),
        V("[heat_transfer]", "line 21", {"dTModLongestStep", 0, false, kInf, false},
          "s (not below dTModShortestStep)", "", ""),
        V("[heat_transfer]", "line 22", {"dTModNFactorFreezing", 0, true, kInf, false}, "",
          "the air's cold does not reach the soil", ""),
        V("[heat_transfer]", "line 23", {"dTModNFactorThawing", 0, true, kInf, false}, "",
          "the air's warmth does not reach the soil", ""),
        V("[heat_transfer]", "line 25, word 2", statisticCode, "a code (docs/outputs.md)",
          noStatistic, noStatistic),
        V("[heat_transfer]", "every second line from 27 to 31", writeCode,
          "a code (docs/outputs.md)", noOutput, ""),
        // The groundwater flow. Its switch and time step are read as every sub-model's.
        V("[groundwater_flow]", "line 1", {"the switch", -kInf, false, 3, true},
          "1 and 2 on, 3 on without flow between the zones", "switched off",
          "set up, but its steps do not run"),
        V("[groundwater_flow]", "line 2", {"the time step", 0, false, kInf, false}, "minutes", "",
          ""),
        V("[groundwater_flow]", "line 3", {"method", 1, true, 2, true},
          "1 red-black relaxation, 2 line solves", "", ""),
        // Method 1 relaxes until no head changes by more than maxerror_allowed or maxiter
        // sweeps ran.
        V("[groundwater_flow]", "line 4", {"maxiter", 1, true, kInf, false},
          "sweeps per step (method 1)", "", ""),
        V("[groundwater_flow]", "line 5", {"maxerror_allowed", 0, true, kInf, false},
          "m (method 1)", "always maxiter sweeps", ""),
        V("[groundwater_flow]", "line 6", {"alpha", 0, true, 1, true}, "time weighting", "explicit",
          ""),
        // A given relaxation factor lies where successive over-relaxation converges.
        V("[groundwater_flow]", "line 7", {"sor-parameter", -kInf, false, 2, false}, "",
          "adapted while solving", "adapted while solving"),
        V("[groundwater_flow]", "line 8", {"grid read parameter", 0, true, 1, true},
          "1 heads from the head grids", "heads from the soil model's table", ""),
        V("[groundwater_flow]", "line 9", {"number of layers", 1, true, kInf, false},
          "aquifer layers", "", ""),
        V("[groundwater_flow]", "line 10", {"control row", 0, true, kInf, false},
          "row of the grid (at most its rows)", "no control point", ""),
        V("[groundwater_flow]", "line 10, word 2", {"control column", 0, true, kInf, false},
          "column of the grid (at most its columns)", "no control point", ""),
        V("[groundwater_flow]", "line 12", {"Use-Pond-Flag", 0, true, 1, true},
          "1 the ponds lie on the aquifer (optional line)", "no ponds", ""),
        V("[groundwater_flow]",
          "every second line from 14 to 20, 8 lines on for each further layer", writeCode,
          "a code (docs/outputs.md)", noOutput, ""),
        // How much of a frozen layer's depth the aquifer's thickness loses.
        V("[groundwater_tuning]", "key frozenDepthScaling",
          {"frozenDepthScaling", 0, true, kInf, false}, "",
          "frozen soil leaves the aquifer's thickness", ""),
    };
    t.insert(t.end(), entries.begin(), entries.end());
}
