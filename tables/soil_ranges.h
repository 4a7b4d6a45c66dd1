#pragma once
// The ranges of the soil table's parameters (the table of value ranges, tables/
// value_ranges_land.cpp), checked once while the table is read, before the
// hydraulic tables are built from them (a negative alpha or an n below 1 gives no retention
// curve: not-a-number suctions, or a crash in the table search).

class DiagnosticsLog;
class SoilEntry;

// Per layer 1..LayerCount: theta_res in [0, 1), theta_sat in (0, 1] and above theta_res, alpha
// above 0 (1/m), Par_n above 1. Code errc::ParameterRange naming the soil type, the layer, the
// parameter and its range.
void CheckSoilHydraulicRanges(DiagnosticsLog* log, const SoilEntry& e);
// Per layer 1..LayerCount: ksat above 0 (m/s) and thickness above 0 (m).
void CheckSoilLayerRanges(DiagnosticsLog* log, const SoilEntry& e);
// A one-line row: ksat_topmodel above 0 and the layer thickness above 0.
void CheckSoilRowRanges(DiagnosticsLog* log, const SoilEntry& e, double layerThickness);
