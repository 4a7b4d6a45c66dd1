#pragma once
// RegionalSuperposition: blends grids of the GridPool (as a rule the results of several
// meteorological inputs) region by region into new grids. Each entity (cSuperposition) sums its
// input grids g_i with one weight per region w_i[p] and the cell's weights of up to three
// regions (W1..W3 of "regression_weights1..3" for the region codes of
// "regression_regions", "regression_regions2", "regression_regions3"):
//   out = sum_i g_i w_i[p(R1)] W1 + sum_i g_i w_i[p(R2)] W2 + sum_i g_i w_i[p(R3)] W3,
// the second and third terms only with more than one / two regions and a region code above 0.
// The output grid is registered under the entity's name (same unit as the inputs) and written
// as its "writecode" asks; a statistics file with 4 decimals per entity.
//
// Section "[RegionalSuperposition]": the switch and the time step, then a line
// "NumberOfEntities = n;" and n blocks "name { items }", items "key = value;":
// "entityinputgrid", "regions", "weights" (repeated per input grid), then "outputgrid",
// "writecode", "outputtable", "statcode". Codes: 133 (the count line or a block is missing or
// incomplete, an entity named as an existing grid), 134 (region list), 135 (weight list), 33
// (unknown input grid), 12 (no free pool entry). The constructor throws its codes.
//
// Grids read: the input grids, "regression_regions*", "regression_weights*", "MPIRegions";
// grids registered: one per entity (owned by the entity). Per-step operations take the date of
// the step. The cell loop runs in threads over rows; the statistics pass sequentially.

#include "core/model/zonalstat.h"
#include "submodel/teilmod.h"

#include <memory>
#include <string>
#include <vector>

// The configuration's region ranking: N_r regions, position 1..N_r of each region code
// 0..maxCode (0: no region), ascending codes.
struct RegionData
{
    int count = 0;
    int maxCode = 0;
    const int* rank = nullptr; // borrowed
};

// One input grid of an entity with its weight per region.
struct SuperpositionInput
{
    std::string identifier;
    int poolIndex = 0;
    Grid grid = nullptr;         // borrowed from the pool
    std::vector<int> regions;    // region codes, ascending, one per region
    std::vector<double> weights; // one per region, same order
};

class RegionalSuperposition;

class cSuperposition
{
  public:
    // Parses one block "name { items }" (codes as above).
    cSuperposition(RegionalSuperposition& owner, const std::string& block);
    virtual ~cSuperposition();
    cSuperposition(const cSuperposition&) = delete;
    cSuperposition& operator=(const cSuperposition&) = delete;

    // Output grid (own cells) and the statistics line of the step (collective).
    virtual void WriteStepOutput();
    virtual void FlushOutput();
    // The cell loop of the step (threads over rows).
    virtual void Superpose(const ModelDate& date);
    // Frees the output grid, its pool entry and the statistic.
    virtual void Release();

    const std::string& Name() const { return name_; }
    const std::vector<SuperpositionInput>& Inputs() const { return inputs_; }
    Grid Output() const { return output_; }

  private:
    void ParseItems(const std::string& body);
    void ReadRegions(SuperpositionInput& in, const std::string& text);
    void ReadWeights(SuperpositionInput& in, const std::string& text);
    void RegisterOutput();
    void CreateStatistic();
    void LookUpRegionGrids();
    // Sum of g_i w_i[p] over the inputs at (r, c) for region code R; false without position.
    bool RegionSum(int r, int c, int code, double& sum) const;

    RegionalSuperposition& owner_;
    std::string name_;
    std::vector<SuperpositionInput> inputs_;
    Grid output_ = nullptr; // owned, the band of rows
    int poolIndex_ = 0;
    std::string outputGrid_, outputTable_;
    int writeCode_ = 0, statisticCode_ = 0;
    std::vector<ZoneRecord> zones_;
    std::unique_ptr<zonalstatistic> statistic_;
    Grid regions_[3] = {nullptr, nullptr, nullptr}; // borrowed
    Grid weights_[3] = {nullptr, nullptr, nullptr};
    Grid mpiRegions_ = nullptr;
    ModelDate date_;
};

class RegionalSuperposition : public teilmodellklasse
{
  public:
    // Throws the base class's codes and those of the section (see above).
    RegionalSuperposition(DiagnosticsLog* log, const SubmodelSettings& settings,
                          const RegionData& regions = RegionData{});
    ~RegionalSuperposition() override;

    void RunStep(const ModelDate& date);
    void WriteStepOutput(const ModelDate& date);
    void FlushOutput();
    void DeleteModule() override;

    const std::vector<std::unique_ptr<cSuperposition>>& Entities() const { return entities_; }
    const RegionData& Regions() const { return regions_; }
    // The k-th region code in ascending order (k = 1..count), or 0.
    int RegionCodeAt(int k) const;
    // Position 1..count of region code c, 0 when c is no region code.
    int RegionPosition(int c) const
    {
        return regions_.rank && c >= 0 && c <= regions_.maxCode ? regions_.rank[c] : 0;
    }
    // Services for the entities.
    DiagnosticsLog* LogPtr() const { return log_; }
    StatisticRegistry* Registry() const { return registry_; }

  private:
    friend class cSuperposition;
    void ReadEntities();
    // The next line of the control file (at most 2399 characters), false at its end.
    bool ReadLine(std::string& line);

    RegionData regions_;
    std::vector<int> codesAscending_; // 1..count
    StatisticRegistry* registry_ = nullptr;
    std::vector<std::unique_ptr<cSuperposition>> entities_;
    ModelDate date_;
};
