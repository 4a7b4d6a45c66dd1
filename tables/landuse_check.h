#pragma once
// The land-use code check: before any sub-model exists, every code of a valid cell of the grid
// "landuse" must have a row in the table in use (the multi-layer land-use table when there is
// one, else the land-use table), and every code is replaced by the position of its row, so that
// sub-models index the tables with a cell's value. With a multi-layer table, every layer code of
// every multi-layer row is checked against the land-use table and replaced by land-use positions.
//
// Every process checks and replaces the codes of its own cells; the processes agree on the first
// refused cell in row order, so that every process fails alike, and the first process, which
// holds the grid whole, names it. The first process replaces the codes of its whole grid; the
// halo strips are then exchanged. The multi-layer layer codes are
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
