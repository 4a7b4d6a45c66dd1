#include "tables/value_ranges_parts.h"

// The land-use, soil and irrigation tables and the sub-models of the land surface.
void AddLandRanges(std::vector<ValueRange>& t)
{
    using namespace value_ranges;
    constexpr const char* kLand = "[landuse_table]";
    constexpr const char* kSoil = "[soil_table]";
    constexpr const char* kDay = "day of the year";
    constexpr const char* kDegC = "degC";
    constexpr const char* kDegreeDays = "K d";
    constexpr const char* kWriteCodeUnit = "digits, docs/outputs.md";
    constexpr const char* kStatisticUnit = "1000 x mode (1 to 6) + steps per line";
    constexpr const char* kNoFile = "no file (as every code up to 1000)";
    const std::vector<ValueRange> entries = {
        // Regions blend over this distance near their borders.
        V("[region_transition_distance]", "line 1", {"transition distance", 0, true, kInf, false},
          "m", "no blending: each region's values end at its border", ""),

        // The land-use table: its count, then per entry its code (that of the landuse grid's
        // cells) and, in a block, "key = value;" items (a fix-point list gives one value per
        // day of JulDays; the checks name the fix point).
        V(kLand, "line 1", {"number of land uses", 0, true, kInf, false}, "",
          "no land uses (every code of the landuse grid is then missing)", ""),
        V(kLand, "entry head, word 1", {"land-use code", 0, true, kInf, false},
          "code of the landuse grid", "", ""),
        // The root distribution shapes the root weights (1 + RootDist z/rd)(1 - z/rd): below -1
        // the deepest roots would take a negative share.
        V(kLand, "key RootDist", {"RootDist", -1, true, kInf, false}, "",
          "root weights fall linearly with depth", "fewer roots at depth"),
        // Wetness stress starts at TReduWet times the saturated water content and brings the
        // transpiration down to LimitReduWet times the potential at saturation.
        V(kLand, "key TReduWet", {"TReduWet", 0, true, 1, true}, "share of theta_sat", "", ""),
        V(kLand, "key LimitReduWet", {"LimitReduWet", 0, true, 1, true},
          "share of the potential transpiration", "no transpiration at saturation", ""),
        V(kLand, "key HReduDry", {"HReduDry", 0, true, kInf, false}, "m (suction)", "", ""),
        V(kLand, "key ETPHamonFactor", {"ETPHamonFactor", 0, true, kInf, false}, "",
          "no Hamon evapotranspiration", ""),
        V(kLand, "key StartVegetationPeriodForBalance",
          {"StartVegetationPeriodForBalance", 0, true, kInf, false}, "fix point",
          "no vegetation period of the balance", ""),
        V(kLand, "key StopVegetationPeriodForBalance",
          {"StopVegetationPeriodForBalance", 0, true, kInf, false}, "fix point",
          "no vegetation period of the balance", ""),
        V(kLand, "key JDVegetationResetForBalance",
          {"JDVegetationResetForBalance", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key JDVegetationWriteForBalance",
          {"JDVegetationWriteForBalance", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key IntercepCap", {"IntercepCap", 0, true, kInf, false}, "mm per unit LAI",
          "no interception", "", NAN, NAN, ""),
        V(kLand, "key StressFactorDynPhen", {"StressFactorDynPhen", 0, true, kInf, false}, "", "",
          ""),
        // The fix-point days; the dynamic phenologies place a fix point of day -1 themselves.
        V(kLand, "key JulDays", {"JulDays", -1, true, 366, true}, kDay, "",
          "-1: a fix point the dynamic phenology places"),
        V(kLand, "key Albedo", {"Albedo", 0, true, 1, true}, "share of the radiation", "", ""),
        V(kLand, "key rsc", {"rsc", 0, true, kInf, false}, "s/m", "no canopy resistance", ""),
        V(kLand, "key LAI", {"LAI", 0, true, kInf, false}, "m2/m2", "no leaves", ""),
        // The wind profile's logarithm needs a roughness length above 0.
        V(kLand, "key Z0", {"Z0", 0, false, kInf, false}, "m", "", ""),
        V(kLand, "key VCF", {"VCF", 0, true, 1, true}, "share of the cell", "bare soil", ""),
        V(kLand, "key RootDepth", {"RootDepth", 0, true, kInf, false}, "m", "no roots", ""),
        V(kLand, "key AltDep", {"AltDep", -kInf, false, kInf, false}, "days per m of altitude",
          "the same days at every altitude", "earlier with altitude"),
        V(kLand, "key rs_interception", {"rs_interception", 0, true, kInf, false}, "s/m", "", ""),
        V(kLand, "key rs_evaporation", {"rs_evaporation", 0, true, kInf, false}, "s/m", "", ""),
        V(kLand, "key SoilTillage", {"SoilTillage", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key SR_CropDistX", {"SR_CropDistX", 0, false, kInf, false}, "m", "", ""),
        V(kLand, "key SR_CropDistY", {"SR_CropDistY", 0, false, kInf, false}, "m", "", ""),
        V(kLand, "key SR_K_ST", {"SR_K_ST", 0, false, kInf, false}, "m^(1/3)/s", "", ""),
        V(kLand, "key SR_C_WR", {"SR_C_WR", 0, true, kInf, false}, "", "", ""),
        V(kLand, "key SR_StemDiameter", {"SR_StemDiameter", 0, true, kInf, false}, "m", "", ""),
        V(kLand, "key SR_ResidCovrg", {"SR_ResidCovrg", 0, true, 1, true}, "share of the ground",
          "no residues", ""),
        V(kLand, "key n-factor", {"n-factor", 0, true, kInf, false}, "", "", ""),
        V(kLand, "key nf_freezing", {"nf_freezing", 0, true, kInf, false}, "", "", ""),
        V(kLand, "key nf_thawing", {"nf_thawing", 0, true, kInf, false}, "", "", ""),
        // The dynamic phenologies: days of the year at which the forcing and chilling sums
        // start or are reset, base and threshold temperatures (degC: -100 or 100 is never or
        // always reached) and the forcing thresholds (degree days) at which the season starts.
        V(kLand, "key DP1_t1_dorm", {"DP1_t1_dorm", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key DP1_T_Bf", {"DP1_T_Bf", -100, true, 100, true}, kDegC, "", ""),
        V(kLand, "key JDReset_TStart", {"JDReset_TStart", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key maxStartJDforDP1", {"maxStartJDforDP1", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key F*", {"F*", 0, true, kInf, false}, kDegreeDays,
          "the season starts on the first day with forcing", ""),
        V(kLand, "key DP2_t0_dorm", {"DP2_t0_dorm", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key DP2_t1_dorm", {"DP2_t1_dorm", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key DP2_T_Bf", {"DP2_T_Bf", -100, true, 100, true}, kDegC, "", ""),
        V(kLand, "key DP2_T_Bc", {"DP2_T_Bc", -100, true, 100, true}, kDegC, "", ""),
        // The threshold a exp(b chilling): a below 0 would start every season at once.
        V(kLand, "key DP2_Par_a", {"DP2_Par_a", 0, true, kInf, false}, kDegreeDays, "", ""),
        V(kLand, "key DP2_Par_b", {"DP2_Par_b", -kInf, false, kInf, false}, "per chilling unit",
          "no effect of the chilling", "less forcing needed after more chilling"),
        V(kLand, "key DP2_Offset_1", {"DP2_Offset_1", -kInf, false, kInf, false}, "K", "", ""),
        V(kLand, "key DP2_Offset_2", {"DP2_Offset_2", -kInf, false, kInf, false}, "K", "", ""),
        V(kLand, "key DP4_t0_dorm", {"DP4_t0_dorm", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key DP4_t1_dorm", {"DP4_t1_dorm", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key DP4_T0", {"DP4_T0", -100, true, 100, true}, kDegC, "", ""),
        V(kLand, "key DP4_T1", {"DP4_T1", -100, true, 100, true}, kDegC, "", ""),
        // The threshold a + b ln(chilling days).
        V(kLand, "key DP4_Par_a", {"DP4_Par_a", -kInf, false, kInf, false}, kDegreeDays, "", ""),
        V(kLand, "key DP4_Par_b", {"DP4_Par_b", -kInf, false, kInf, false}, kDegreeDays,
          "no effect of the chilling", "less forcing needed after more chilling"),
        V(kLand, "key DP4_T_xylstop", {"DP4_T_xylstop", -100, true, 100, true}, kDegC, "", ""),
        V(kLand, "key DP4_t_xs1", {"DP4_t_xs1", 1, true, 366, true}, kDay, "", ""),
        V(kLand, "key DP4_SPSLF", {"DP4_SPSLF", -1, true, kInf, false},
          "fix point moved to the day the leaves fall (beyond the fix points: none)", "",
          "-1: none moves, the leaves fall from DP4_t_xs1 on"),
        // Method 5's forcing threshold per fix point: at most 0 the fix point keeps its day.
        V(kLand, "key ForcingThreshold", {"ForcingThreshold", -kInf, false, kInf, false},
          kDegreeDays, "the fix point keeps its day", "the fix point keeps its day"),

        // Several land uses per cell: the layers' land-use codes, the light extinction and the
        // scaling of the LAI.
        V("[multilayer_landuse]", "line 1", {"number of entries", 0, true, kInf, false}, "",
          "no entries", ""),
        V("[multilayer_landuse]", "entry head, word 1", {"multi-layer code", 0, true, kInf, false},
          "code of the landuse grid", "", ""),
        V("[multilayer_landuse]", "key Landuse_Layers", {"Landuse_Layers", 0, true, kInf, false},
          "land-use code", "", ""),
        V("[multilayer_landuse]", "key k_extinct", {"k_extinct", 0, true, kInf, false}, "",
          "no extinction", ""),
        V("[multilayer_landuse]", "key LAI_scale", {"LAI_scale", 0, false, kInf, false}, "", "",
          ""),

        // The soil table: its count, then per entry its code (that of the soil_types grid's
        // cells) and a block. A horizon list gives one value per horizon (the checks name it),
        // a one-line row its values of every layer. van Genuchten (1980): the retention curve
        // needs alpha > 0 and n > 1 (m = 1 - 1/n in (0, 1)); the water contents are volume
        // fractions with the residual below saturation.
        V(kSoil, "line 1", {"number of soil types", 0, true, kInf, false}, "",
          "no soil types (every code of the soil_types grid is then missing)", ""),
        V(kSoil, "entry head, word 1", {"soil code", 0, true, kInf, false},
          "code of the soil_types grid", "", ""),
        V(kSoil, "key layers", {"layers", 1, true, kInf, false}, "layers of the horizon", "", ""),
        V(kSoil, "key thickness", {"thickness", 0, false, kInf, false}, "m", "", ""),
        V(kSoil, "key ksat", {"ksat", 0, false, kInf, false}, "m/s", "", ""),
        V(kSoil, "key theta_sat", {"theta_sat", 0, false, 1, true}, "m3/m3 (above theta_res)", "",
          ""),
        V(kSoil, "key theta_res", {"theta_res", 0, true, 1, false}, "m3/m3", "", ""),
        V(kSoil, "key alpha", {"alpha", 0, false, kInf, false}, "1/m", "", ""),
        V(kSoil, "key Par_n", {"Par_n", 1, false, kInf, false}, "", "", ""),
        V(kSoil, "key Par_m", {"Par_m", 0, false, 1, false}, "", "", ""),
        V(kSoil, "key Par_tau", {"Par_tau", -kInf, false, kInf, false}, "", "", ""),
        V(kSoil, "key GrainSizeDist", {"GrainSizeDist", 0, true, 1, true},
          "mass fraction (the seven sum to 1)", "", ""),
        V(kSoil, "key k_recession", {"k_recession", 0, true, kInf, false}, "", "", ""),
        V(kSoil, "key EvapMaxDepth", {"EvapMaxDepth", 0, true, kInf, false}, "m",
          "no soil evaporation", ""),
        V(kSoil, "key ThicknessScaling", {"ThicknessScaling", 0, false, kInf, false}, "", "", ""),
        V(kSoil, "key PMacroThresh", {"PMacroThresh", 0, true, kInf, false}, "mm/h", "", ""),
        V(kSoil, "key MacroCapacity", {"MacroCapacity", 0, true, kInf, false}, "mm/h",
          "no macropores", ""),
        V(kSoil, "key CapacityRedu", {"CapacityRedu", 0, true, kInf, false}, "", "", ""),
        V(kSoil, "key MacroDepth", {"MacroDepth", 0, true, kInf, false}, "m", "", ""),
        V(kSoil, "key DryHeatCapacity", {"DryHeatCapacity", 0, false, kInf, false}, "J/(kg K)", "",
          ""),
        V(kSoil, "key DryDensity", {"DryDensity", 0, false, kInf, false}, "kg/m3", "", ""),
        V(kSoil, "key DryThermalConduct", {"DryThermalConduct", 0, false, kInf, false}, "W/(m K)",
          "", ""),
        V(kSoil, "key KMinFrozenSoil", {"KMinFrozenSoil", 0, true, kInf, false}, "m/s", "", ""),
        V(kSoil, "key maxratio", {"maxratio", 0, false, kInf, false}, "", "", ""),
        V(kSoil, "key FCap", {"FCap", 0, true, 100, true}, "% by volume", "", ""),
        V(kSoil, "key mSB", {"mSB", 0, true, 100, true}, "% by volume", "", ""),
        V(kSoil, "key ksat_topmodel", {"ksat_topmodel", 0, false, kInf, false}, "m/s", "", ""),
        V(kSoil, "key suction", {"suction", 0, true, kInf, false}, "mm", "", ""),
        V(kSoil, "key MaxInterflowDepth", {"MaxInterflowDepth", 0, true, kInf, false}, "m",
          "no interflow", ""),

        // The interception model: its switch, time step and method; the write codes after
        // each grid's name and the statistic codes after each statistics file's name (as the
        // snow model's, docs/outputs.md).
        V("[interception_model]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[interception_model]", "line 2", {"time step", 0, false, kInf, false},
          "minutes (at most 1440 with methods 21 to 32)", "", ""),
        // Code 1161 outside, and for the numbers between that are no method.
        V("[interception_model]", "line 3", {"method", 1, true, 32, true},
          "1, 2, 11, 12, 21, 22, 31 or 32", "", ""),
        V("[interception_model]", "write code lines", {"write code", 0, true, 9999, true},
          kWriteCodeUnit, "never written", ""),
        V("[interception_model]", "statistic lines, word 2",
          {"statistic code", 0, true, 6999, true}, kStatisticUnit, kNoFile, ""),
        // The bucket per unit LAI and whether its storage grid is read
        // (1) or starts empty (0); with a canopy snow model (methods above 20) the LAI sum and
        // roughness length from which a cell's canopy holds snow, and the LAI scaling.
        V("[interception_model]", "line 13", {"storage per unit LAI (mm)", 0, true, kInf, false},
          "mm per unit LAI", "no interception where the land use gives no IntercepCap", ""),
        V("[interception_model]", "line 14", {"read mode", 0, true, 1, true}, "0 or 1",
          "the buckets start empty", ""),
        V("[interception_model]", "line 45 (methods 21 to 32 of line 3)",
          {"minimum LAI sum of a snow canopy", 0, true, kInf, false}, "m2/m2",
          "every vegetated cell", ""),
        V("[interception_model]", "line 46 (methods 21 to 32 of line 3)",
          {"minimum roughness length of a snow canopy (m)", 0, true, kInf, false}, "m", "", ""),
        V("[interception_model]", "line 47 (methods 21 to 32 of line 3)",
          {"LAI scaling factor", 0, true, kInf, false}, "", "", ""),

        // Silting-up: its switch, time step and method; its statistic codes; the write codes of
        // its five grids (the digits as a meteorological input's); the sub-basin codes (at most
        // the zone grid's largest code) and the minimum rain pause of every sub-basin (the line
        // after the codes), whether the own grids are read, and method 2's factors of the
        // initial infiltration capacity, the final one and the disposition (C, D, F, G and H are
        // exponents).
        V("[SiltingUpModel]", "line 1", {"switch", 0, true, 1, true}, "", "off", ""),
        V("[SiltingUpModel]", "line 2", {"time step", 0, false, kInf, false}, "minutes", "", ""),
        V("[SiltingUpModel]", "line 3 (switch on)", {"method", 1, true, 3, true},
          "1 the built-in parameters, 2 the parameters A to H, 3 the expressions", "", ""),
        V("[SiltingUpModel]", "lines 4, 5, word 2 (switch on)",
          {"statistic code", -kInf, false, kInf, false}, "statistic code (docs/outputs.md)",
          "no statistic (as every code up to 1000)", "no statistic (as every code up to 1000)"),
        V("[SiltingUpModel]", "lines 7, 9, 11, 13, 15 (switch on)",
          {"write code", 0, true, 2389, true}, "", "not written", ""),
        V("[SiltingUpModel]", "sub-basin code line, every word",
          {"sub-basin code", 1, true, kInf, false}, "code of the zone grid, ascending", "", ""),
        V("[SiltingUpModel]", "sub-basin values line, every word",
          {"minimum rain pause (days)", 0, true, kInf, false}, "days",
          "every dry step starts the energy sum afresh", ""),
        V("[SiltingUpModel]", "read flag line", {"read flag", 0, true, 1, true}, "0 or 1",
          "the grids start at 0", ""),
        V("[SiltingUpModel]", "method 2, A", {"parameter A (I_0, mm/h)", 0, true, kInf, false},
          "mm/h", "", ""),
        V("[SiltingUpModel]", "method 2, B", {"parameter B (I_inf)", 0, true, kInf, false}, "", "",
          ""),
        V("[SiltingUpModel]", "method 2, E", {"parameter E (C_v)", 0, true, kInf, false}, "", "",
          ""),

        // The irrigation table: its count, per type its code (cells of irrigation_codes of 0
        // and below are not irrigated), method (0: not irrigated) and origin (1 groundwater,
        // 2 surface water); suctions at which irrigation starts (the drier, larger one) and
        // ends; method 4's ratio of real to potential evapotranspiration; method 1's number of
        // events; amounts are water added; the months of method 2's schedules.
        V("[irrigation_table]", "line 1", {"number of irrigation types", 0, true, kInf, false}, "",
          "no irrigation types", ""),
        V("[irrigation_table]", "type line, word 1 (every method)",
          {"the code", 1, true, kInf, false}, "code of irrigation_codes (methods 1 to 4)", "", ""),
        V("[irrigation_table]", "type line, word 3 (every method)",
          {"the method", 0, true, 4, true}, "1 to 4", "not irrigated", ""),
        V("[irrigation_table]", "type line, word 4 (every method)",
          {"the origin", 1, true, 2, true}, "1 groundwater, 2 surface water", "", ""),
        V("[irrigation_table]", "type line, word 5 (method 1)",
          {"psi_dry, the suction at which irrigation starts", 0, true, kInf, false}, "m", "", ""),
        V("[irrigation_table]", "type line, word 6 (method 1)",
          {"psi_wet, the suction at which irrigation ends", 0, true, kInf, false}, "m", "", ""),
        V("[irrigation_table]", "type line, word 5 (method 2)",
          {"psi_dry, the suction at which irrigation starts", 0, true, kInf, false}, "m", "", ""),
        V("[irrigation_table]", "type line, word 6 (method 2)",
          {"psi_wet, the suction at which irrigation ends", 0, true, kInf, false}, "m", "", ""),
        V("[irrigation_table]", "type line, word 5 (method 3)",
          {"psi_dry, the suction at which irrigation starts", 0, true, kInf, false}, "m", "", ""),
        V("[irrigation_table]", "type line, word 6 (method 3)",
          {"psi_wet, the suction at which irrigation ends", 0, true, kInf, false},
          "m (at most psi_dry)", "", ""),
        V("[irrigation_table]", "type line, word 5 (method 4)", {"min(ETR/ETP)", 0, true, 1, true},
          "ratio", "", ""),
        V("[irrigation_table]", "type line, word 7 (method 1)",
          {"the number of events", 0, true, kInf, false}, "", "no events", ""),
        V("[irrigation_table]", "type line, amounts (methods 1, 2)",
          {"amount", 0, true, kInf, false}, "mm per day", "no irrigation", ""),
        V("[irrigation_table]", "type line, months of the rules (method 2)",
          {"month", 1, true, 12, true}, "month of the year", "", ""),
        V("[irrigation_table]", "grid Max_Pumping", {"Max_Pumping", 0, true, kInf, false}, "mm",
          "nothing pumped", ""),

        // The irrigation sub-model: its switch (0: the irrigation table is not read), time
        // step and the statistic codes of the water taken from the groundwater and the rivers.
        V("[irrigation]", "line 1", {"switch", 0, true, 1, true}, "",
          "off (the irrigation table is not read)", ""),
        V("[irrigation]", "line 2", {"time step", 0, false, kInf, false}, "minutes", "", ""),
        V("[irrigation]", "statistic lines, word 2", {"statistic code", 0, true, 6999, true},
          kStatisticUnit, kNoFile, ""),
    };
    t.insert(t.end(), entries.begin(), entries.end());
}
