#pragma once
// Multi-layer land use: several land-use layers in one cell.
//
// The optional section "[multilayer_landuse]" lists multi-layer land uses; each names the land
// uses of its layers (layer 1 first) and two canopy constants:
//     <count>
//     <code> <name> Landuse_Layers = <code1> <code2> ...; k_extinct = 0.3; LAI_scale = 10; }
// (a block runs from its line holding "Landuse_Layers" up to the first line holding "}"). With
// the section, the grid "landuse" holds multi-layer codes; the land-use code check replaces them
// by positions in this table and the layer codes by positions in the land-use table, and
// MakeLanduseLayerGrids splits "landuse" into one grid per layer, "landuse1", "landuse2", ...,
// whose valid cells hold land-use table positions. Without the section "landuse" itself is layer
// 1 and is renamed "landuse1".
//
// The table is a vector of count + 1 entries (entry 0: no land use, its code is the count), empty
// when the section is missing. Every entry has the same layer count.

#include "core/grid.h"

#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;
class modelobject;

// A plain record: the reader fills it, the code check rewrites Landuse_Layers.
class MultilayerLanduseEntry
{
  public:
    MultilayerLanduseEntry() = default;
    explicit MultilayerLanduseEntry(int code) : Code(code) {}

    // Parses one entry from the joined lines of its block. Code 112 without "Landuse_Layers",
    // 110 when a value cannot be read.
    void ParseBlock(DiagnosticsLog& log, const std::string& text);

    std::string Name;
    int Code = 0;
    // Element 0 = LayerCount, 1..LayerCount the land-use code of each layer; the code check
    // replaces them by land-use table positions.
    std::vector<int> Landuse_Layers;
    int LayerCount = 1;
    std::vector<int> LayerCodesAsRead; // Landuse_Layers as read, never replaced
    int CodeAsRead = 0;
    double k_extinct = 0.3; // extinction coefficient of the canopy
    double LAI_scale = 10.0;
};

// Reads the entries of "[multilayer_landuse]" from stream, positioned on the line after the
// section name (the caller finds it with modelobject::FindSection(..., false) and keeps an empty
// table when it is missing). Codes 110, 112 (ParseBlock) and 111 when two consecutive entries
// have different layer counts; 17 when the count cannot be read.
// file: the name of the file read (the control file's copy), for the messages.
std::vector<MultilayerLanduseEntry> ReadMultilayerLanduse(DiagnosticsLog& log, std::FILE* stream,
                                                          const std::string& file = "");

// The land-use layers of the configuration: element 0 the rows of "landuse", elements 1..n the
// rows of the layer grids. Owns the layer grids it made (freed with the object's FreeMatrix);
// their pool entries borrow them, so the holder must live as long as the pool entries are used.
class LanduseLayerGrids
{
  public:
    explicit LanduseLayerGrids(modelobject& owner) : owner_(owner) {}
    ~LanduseLayerGrids() { Release(); }
    LanduseLayerGrids(const LanduseLayerGrids&) = delete;
    LanduseLayerGrids& operator=(const LanduseLayerGrids&) = delete;

    // Number of land-use layers (1 without a multi-layer table, 0 without a "landuse" grid).
    int LayerCount() const { return layers_.empty() ? 0 : static_cast<int>(layers_.size()) - 1; }
    // Rows of layer k (0: "landuse").
    Grid Layer(int k) const { return layers_.at(static_cast<std::size_t>(k)); }
    // Pool position of layer k (0: "landuse").
    int Position(int k) const { return positions_.at(static_cast<std::size_t>(k)); }
    // Frees the grids made here and empties the layer array.
    void Release();

  private:
    friend void MakeLanduseLayerGrids(modelobject&, DiagnosticsLog&, int,
                                      const std::vector<MultilayerLanduseEntry>&,
                                      LanduseLayerGrids&);
    modelobject& owner_;
    std::vector<Grid> layers_;
    std::vector<int> positions_;
    std::vector<Grid> made_; // owned
};

// Builds the land-use layers after the land-use code check. landusePosition: the pool position of
// "landuse" (0: none; the layers are released and left empty). With a multi-layer table: layer
// grids "landuse1".."landuse<n>" (WriteCode 0) over this process's rows (all rows on the first
// process, the band widened by one row each side elsewhere), registered each in the next free
// pool entry; a valid cell of this process holds element k of its multi-layer entry's
// Landuse_Layers, every other cell the model's nodata value; then the halo rows are exchanged.
// Without a table: layer 1 is "landuse" itself, renamed "landuse1". Collective (halo exchange).
// Code 12 when the pool is full.
void MakeLanduseLayerGrids(modelobject& object, DiagnosticsLog& log, int landusePosition,
                           const std::vector<MultilayerLanduseEntry>& table,
                           LanduseLayerGrids& layers);
