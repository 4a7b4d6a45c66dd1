// The configuration's parameter tables (land use, multi-layer land use, soil, irrigation), the
// code checks of their grids, the land-use layer and parameter grids, and the coupling section.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "core/process/exchange.h"
#include "core/process/parallel.h"
#include "tables/landuse_check.h"

#include <algorithm>

DiagnosticsLog& defaultini::TableLog() const
{
    // The table readers report into the configuration's log; the driver always gives one.
    if (!log_)
        throw errc::ConstructionFailed;
    return *log_;
}

void defaultini::ReadLanduseTables()
{
    DiagnosticsLog& log = TableLog();
    multilayer_.clear();
    if (FindSection("[multilayer_landuse]", false))
        multilayer_ = ReadMultilayerLanduse(log, controlFile_, ControlFileName());
    FindSection("[landuse_table]", true);
    landuse_ = ReadLanduseTable(log, controlFile_, variant_, ControlFileName());
    landuseTable_ = landuse_.empty() ? nullptr : landuse_.data();
    multilayerTable_ = multilayer_.empty() ? nullptr : multilayer_.data();
}

void defaultini::ReadSoilTables()
{
    soil_ = ReadSoilTable(*this, controlFile_, variant_);
    soilTable_ = soil_.empty() ? nullptr : soil_.data();
}

void defaultini::ReadIrrigationTables()
{
    irrigation_ = ReadIrrigationTable(*this, controlFile_, monthDays_);
    irrigationSwitch_ = irrigation_.irrigationSwitch;
    irrigationTable_ = irrigation_.entries.empty() ? nullptr : irrigation_.entries.data();
}

void defaultini::CheckLanduseCodes()
{
    DiagnosticsLog& log = TableLog();
    const int position = FindGrid("landuse", false);
    CheckLanduseGrid(*this, log, position, landuse_, multilayer_);
    if (!landuseLayers_)
        landuseLayers_ = std::make_unique<LanduseLayerGrids>(*this);
    // Without "landuse" the layers are released and stay empty; with one layer "landuse" itself
    // becomes "landuse1".
    MakeLanduseLayerGrids(*this, log, position, multilayer_, *landuseLayers_);
}

void defaultini::generateMultiLayerParameterGrids(int layerCount)
{
    (void)layerCount; // the layer grids carry their count
    if (!parameterGrids_)
        parameterGrids_ = std::make_unique<LanduseParameterGrids>(*this);
    parameterGrids_->Generate(TableLog(), landuse_, *landuseLayers_, start_, monthDays_);
}

bool defaultini::LanduseParametersDay(std::int64_t* day) const
{
    if (!parameterGrids_ || !parameterGrids_->IsSetUp())
        return false;
    const ModelDate& d = parameterGrids_->ParametersDay();
    day[0] = d.year;
    day[1] = d.month;
    day[2] = d.day;
    return d.year > 0;
}

void defaultini::StartLanduseParametersWithDayBefore(const std::int64_t* heldDay,
                                                     const std::vector<std::string>& stateGrids)
{
    if (!parameterGrids_)
        return;
    // A state grid read from a file in the grid list holds the earlier run's values after its
    // last step. The land-use parameters of the start date may have been set on it since it was
    // read: it is read once more, in place, and kept as read.
    std::vector<Grid> kept;
    for (int position = 3; position <= gridCount_ + 2; ++position)
    {
        GridPoolEntry& entry = (*pool_)[position];
        if (!entry.identifier || entry.standard.readCode <= 0 || !entry.grid || !entry.fileName ||
            std::find(stateGrids.begin(), stateGrids.end(), *entry.identifier) == stateGrids.end())
            continue;
        // Into the rows the grid holds: process 0 may have cut it to its band already.
        ReadGrid(
            *entry.fileName, entry.grid,
            GridReadOptions{.fillCode = entry.standard.fillCode,
                            .allocate = false,
                            .logFill = true,
                            .defaultValue = entry.standard.defaultValue,
                            .strict = true,
                            .wholeOnFirst = entry.firstRow <= 1 && entry.lastRow >= domain_.nrows,
                            .halo = true});
        kept.push_back(entry.grid);
    }
    ModelDate held;
    if (heldDay && heldDay[0] > 0)
        held = ModelDate{0, 0, heldDay[2], heldDay[1], heldDay[0]};
    parameterGrids_->StartWithDayBefore(kept, &held);
}

void defaultini::check_irrig_Codes(int position)
{
    if (position > 0)
        CheckIrrigationGrid(*this, position, irrigation_.entries);
}

void defaultini::check_SOIL_Codes(int position)
{
    if (position > 0)
        CheckSoilGrid(*this, position, soil_);
}

void defaultini::ReplaceTableCodes(int position)
{
    const std::string id = *(*pool_)[position].identifier;
    if (id == "soil_types")
    {
        CheckSoilGrid(*this, position, soil_);
        return;
    }
    if (id == "irrigation_codes")
    {
        // Without irrigation the grid is never read as codes by anybody.
        if (irrigationSwitch_ != 0)
            CheckIrrigationGrid(*this, position, irrigation_.entries);
        return;
    }
    // "landuse" (several layers) or "landuse1" (one layer, the grid itself).
    DiagnosticsLog& log = TableLog();
    if (multilayer_.empty() || id != "landuse")
    {
        std::vector<MultilayerLanduseEntry> none;
        CheckLanduseGrid(*this, log, position, landuse_, none);
        return;
    }
    // The layer codes of the table were replaced by land-use positions at the first check; the
    // check starts again from the codes as read, so that it replaces them alike.
    for (MultilayerLanduseEntry& m : multilayer_)
        if (m.LayerCodesAsRead.size() == m.Landuse_Layers.size())
            m.Landuse_Layers = m.LayerCodesAsRead;
    CheckLanduseGrid(*this, log, position, landuse_, multilayer_);
    // The layer grids follow the new multi-layer positions, as they were built at stage 13.
    if (!landuseLayers_ || landuseLayers_->LayerCount() == 0)
        return;
    const Grid landuse = (*pool_)[position].grid;
    const Grid zone = (*pool_)[1].grid;
    const Grid owner = OwnerGrid();
    const int me = processNumber_;
    const int entries = static_cast<int>(multilayer_.size()) - 1;
    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    for (int k = 1; k <= landuseLayers_->LayerCount(); ++k)
    {
        const Grid g = landuseLayers_->Layer(k);
        ForEachRow(first, last,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           g[r][c] = domain_.nodata;
                           if (!(zone[r][c] > domain_.nodata) || (owner && owner[r][c] != me))
                               continue;
                           const double m = landuse[r][c];
                           if (!(m >= 1 && m <= entries))
                               continue;
                           const MultilayerLanduseEntry& e =
                               multilayer_[static_cast<std::size_t>(m)];
                           if (e.LayerCount >= k)
                               g[r][c] = e.Landuse_Layers[static_cast<std::size_t>(k)];
                       }
                   });
        MPIExchangeGrid(*this, landuseLayers_->Position(k));
    }
}

void defaultini::UpdateLanduseParameterGrids(std::int64_t minute, std::int64_t hour,
                                             std::int64_t day, std::int64_t month,
                                             std::int64_t year, int stepMinutes)
{
    if (!parameterGrids_ || !parameterGrids_->IsSetUp())
        return;
    parameterGrids_->Update(static_cast<int>(minute), static_cast<int>(hour), static_cast<int>(day),
                            static_cast<int>(month), static_cast<int>(year), stepMinutes,
                            min_to_int_end_ / 60.0);
}
