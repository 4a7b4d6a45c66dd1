#pragma once
// The land-use code check: before any sub-model exists, every code of a valid cell of the grid
// "landuse" must have a row in the table in use (the multi-layer land-use table when there is
// one, else the land-use table), and every code is replaced by the position of its row, so that
// sub-models index the tables with a cell's value. With a multi-layer table, every layer code of
// every multi-layer row is checked against the land-use table and replaced by land-use positions.
//
// The grid is checked and replaced on the first process, which holds it whole; the outcome of
// the check is broadcast so that every process fails alike, and the replaced grid is scattered
// to the owners of its cells and its halo strips exchanged. The multi-layer layer codes are
// checked and replaced on every process (each holds the same table, read from its copy of the
// control file). Collective: every process calls it with the same arguments.

#include <vector>

class DiagnosticsLog;
class LanduseEntry;
class modelobject;
class MultilayerLanduseEntry;

// position: the pool position of "landuse" (0: no such grid, nothing is done). landuse: the
// land-use table (count + 1 entries); multilayer: the multi-layer table, empty when absent (its
// Landuse_Layers are replaced in place). The zone grid is pool entry 1; a cell is valid when its
// zone value is above the model's nodata value.
// Codes: 31 a valid cell whose code has no land-use row, or whose value is no whole number; 311
// the same against the multi-layer table; 312 a layer code that is no land-use code, or an empty
// first layer.
void CheckLanduseGrid(modelobject& object, DiagnosticsLog& log, int position,
                      const std::vector<LanduseEntry>& landuse,
                      std::vector<MultilayerLanduseEntry>& multilayer);
