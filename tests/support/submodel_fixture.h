#pragma once
// A small domain for the tests of the sub-model base class: a pool whose entry 1 holds a zone
// grid of 3 rows and 4 columns (one nodata cell), one zone, and the common constructor block,
// with the sub-model's control file written into a scratch folder.

#include "core/process/zonerecord.h"
#include "submodel/teilmod.h"
#include "tests/support/test_support.h"

#include <array>
#include <string>

// A sub-model that is nothing but its base part.
class TestSubmodel : public teilmodellklasse
{
  public:
    TestSubmodel(DiagnosticsLog* log, const SubmodelSettings& s, bool mandatory = true)
        : teilmodellklasse(log, s, 1, mandatory)
    {
    }
    std::FILE* ControlFile() const { return controlFile_; }
    // Closes the file as an active sub-model's own constructor does.
    void FinishReading()
    {
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
    }
};

class SubmodelDomain
{
  public:
    static constexpr int kRows = 3;
    static constexpr int kCols = 4;

    explicit SubmodelDomain(DiagnosticsLog& log) : owner_(&log)
    {
        zone_ = owner_.matrix(1, kRows, kCols, kRows);
        for (int r = 1; r <= kRows; ++r)
        {
            extents_[static_cast<std::size_t>(r)] = RowExtent{1, kCols};
            for (int c = 1; c <= kCols; ++c)
                zone_[r][c] = 7;
        }
        zone_[2][3] = -9999; // outside the model
        pool_[1].grid = zone_;
        pool_[1].fileName = "zones.asc";
        pool_[1].identifier = "zone_grid";
        pool_[1].firstRow = 1;
        pool_[1].lastRow = kRows;
        records_[0] = ZoneRecord{0, 0, 1, 0.012, 0};
        records_[1] = ZoneRecord{0, 0, 7, 1.0, 0};
    }
    ~SubmodelDomain() { owner_.FreeMatrix(zone_, 1, kRows, kCols); }

    // The common block for a sub-model of the section name reading controlFile.
    SubmodelSettings Settings(const std::string& section, const std::string& controlFile,
                              double minToIntEnd = 0, int reportInterval = 24)
    {
        SubmodelSettings s;
        s.sectionName = section;
        s.latitude = 47;
        s.longitude = 8.5;
        s.referenceMeridian = 15;
        s.minToIntEnd = minToIntEnd;
        s.cellsize = 100;
        s.nodata = -9999;
        s.controlFileName = controlFile;
        s.reportInterval = reportInterval;
        s.outputCodes = {7};
        s.pool = &pool_;
        s.zoneRank = rank_.data();
        s.zoneRecords = records_.data();
        s.rowExtents = extents_.data();
        s.zoneCount = 1;
        s.maxZoneCode = 7;
        s.ncols = kCols;
        s.nrows = kRows;
        s.firstRow = 1;
        s.lastRow = kRows;
        s.end = ModelDate{0, 24, 31, 12, 2000};
        return s;
    }
    GridPool& Pool() { return pool_; }
    Grid Zone() { return zone_; }

  private:
    memory_handling owner_;
    Grid zone_ = nullptr;
    GridPool pool_;
    std::array<int, 8> rank_ = {0, 0, 0, 0, 0, 0, 0, 1};
    std::array<ZoneRecord, 2> records_{};
    std::array<RowExtent, kRows + 1> extents_{};
};
