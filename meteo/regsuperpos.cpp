/*
 * Computes weighted blends of pool grids, as laid down in a section of the control file. The
 * RegionalSuperposition constructor inverts the region ranking into an ascending code list and,
 * when the module is active, cuts the section into blocks; each block becomes a cSuperposition
 * that parses its items, registers an output grid and creates a statistic. In each step RunStep
 * has to precede WriteStepOutput, because Superpose stores the date and fills the grid that the
 * output and the zone sums are taken from. Entities reach the pool, the ranking and the zone data
 * through a reference to their owner, so they must not outlive it.
 */
#include "meteo/regsuperpos.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/parallel.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace
{

constexpr std::size_t kLineLength = 2400; // a read takes at most 2399 characters

// The value of key in text from position from on: the text between the first "=" after the
// key and the next ";". pos receives the position after that ";" (npos: key not found or the
// value not closed).
bool ItemValue(const std::string& text, const std::string& key, std::size_t from,
               std::string& value, std::size_t& pos)
{
    // The key is matched as a plain substring, so from has to lie behind any earlier text that
    // contains the same letters.
    const std::size_t k = text.find(key, from);
    if (k == std::string::npos)
        return false;
    const std::size_t eq = text.find('=', k + key.size());
    if (eq == std::string::npos)
        return false;
    const std::size_t end = text.find(';', eq + 1);
    if (end == std::string::npos)
        return false;
    // The raw text is kept, blanks included: "regions = 3, 7;" gives " 3, 7", which the callers
    // split with Words.
    value = text.substr(eq + 1, end - eq - 1);
    pos = end + 1;
    return true;
}

// The words of text, separated by commas, blanks, tabs or line ends.
std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::string w;
    // The added blank closes the last word, which would otherwise never be stored.
    for (char ch : text + " ")
    {
        if (ch == ',' || ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r')
        {
            // Neighbouring separators give no empty words, so "0.5, 0.5" yields two words although
            // a comma and a blank stand between them.
            if (!w.empty())
                words.push_back(w);
            w.clear();
        }
        else
            w += ch;
    }
    return words;
}

std::string FirstWord(const std::string& text)
{
    const std::vector<std::string> w = Words(text);
    return w.empty() ? std::string() : w.front();
}

// A whole integer or real number, else false.
template <class T> bool Number(const std::string& word, T& out)
{
    // Without this test an empty word would pass as 0, because the conversion would stop at once
    // on the terminating null.
    if (word.empty())
        return false;
    char* end = nullptr;
    if constexpr (std::is_same_v<T, int>)
        out = static_cast<int>(std::strtol(word.c_str(), &end, 10));
    else
        out = std::strtod(word.c_str(), &end);
    // The conversion must have used up the whole word: "12a" is refused, and so is "2.5" when an
    // integer is wanted.
    return end && *end == '\0';
}

} // namespace

// --- RegionalSuperposition ------------------------------------------------------------------

RegionalSuperposition::RegionalSuperposition(DiagnosticsLog* log, const SubmodelSettings& settings,
                                             const RegionData& regions)
    : teilmodellklasse(log, settings, 1, true), regions_(regions), registry_(settings.registry)
{
    if (regions_.rank)
    {
        // Inverts the ranking: with rank[5] = 1 and rank[9] = 2, slot 1 holds 5 and slot 2 holds
        // 9. Slot 0 is unused. The loop includes maxCode, so rank must have maxCode + 1 entries.
        codesAscending_.assign(static_cast<std::size_t>(std::max(regions_.count, 0)) + 1, 0);
        for (int c = 0; c <= regions_.maxCode; ++c)
            if (regions_.rank[c] >= 1 && regions_.rank[c] <= regions_.count)
                codesAscending_[static_cast<std::size_t>(regions_.rank[c])] = c;
    }
    else
        regions_.count = 0; // without a region code map there are no regions
    if (settings.routingOnly)
        flowControl_ = 0;
    if (IsActive() <= 0)
    {
        // ReadEntities closes the file once all blocks are read; an inactive module does not get
        // there, so the file is closed here.
        if (controlFile_)
        {
            std::fclose(controlFile_);
            controlFile_ = nullptr;
        }
        return;
    }
    ReadEntities();
}

RegionalSuperposition::~RegionalSuperposition()
{
    // The entities' own destructors call Release again, which then finds the grid and the
    // statistic already gone and does nothing.
    for (auto& e : entities_)
        e->Release();
}

int RegionalSuperposition::RegionCodeAt(int k) const
{
    // The list has count + 1 slots, or none without a ranking, so its size bounds k in both cases.
    return k >= 1 && k < static_cast<int>(codesAscending_.size())
               ? codesAscending_[static_cast<std::size_t>(k)]
               : 0;
}

bool RegionalSuperposition::ReadLine(std::string& line)
{
    char buffer[kLineLength];
    if (!controlFile_ || !std::fgets(buffer, sizeof buffer, controlFile_))
        return false;
    line = buffer;
    // The rest of a longer line is skipped.
    if (!line.empty() && line.back() != '\n')
        for (int ch = std::fgetc(controlFile_); ch != EOF && ch != '\n';
             ch = std::fgetc(controlFile_))
        {
        }
    return true;
}

void RegionalSuperposition::ReadEntities()
{
    std::string line;
    // The count has to stand in the very next line of the file; blank lines are not passed over
    // here.
    if (!ReadLine(line) || line.find("NumberOfEntities") == std::string::npos)
        Fail(log_, errc::SuperpositionSection,
             "could not read \"NumberOfEntities\" keyword in section [" + Name() + "]\n\n");
    std::string value;
    std::size_t pos = 0;
    int count = 0;
    // A count of 0 is accepted: no block is read and the module runs without entities.
    if (!ItemValue(line, "NumberOfEntities", 0, value, pos) || !Number(FirstWord(value), count) ||
        count < 0)
        Fail(log_, errc::SuperpositionSection,
             "could not read the number after \"NumberOfEntities\" in section [" + Name() + "]\n");
    for (int e = 1; e <= count; ++e)
    {
        std::string block;
        bool closed = false;
        while (!closed && ReadLine(line))
        {
            // Blocks are cut by whole lines. Text after the "}" stays with this block, so the next
            // entity has to begin on a new line.
            block += line;
            closed = line.find('}') != std::string::npos;
        }
        if (!closed)
            Fail(log_, errc::SuperpositionSection,
                 "section [" + Name() + "] ends before entity " + std::to_string(e) + " of " +
                     std::to_string(count) + " is complete (a block ends with \"}\")\n");
        // The constructor registers the output grid at once, so a later block meets the grids of
        // earlier entities already in the pool, and repeating an entity name is refused.
        entities_.push_back(std::make_unique<cSuperposition>(*this, block));
    }
    std::fclose(controlFile_);
    controlFile_ = nullptr;
}

void RegionalSuperposition::RunStep(const ModelDate& date)
{
    date_ = date;
    SetCurrentDate(date);
    if (IsActive() <= 0)
        return;
    // Runs in the order of the blocks in the file.
    for (auto& e : entities_)
        e->Superpose(date);
}

// The date is not needed here, since each entity kept it in Superpose.
void RegionalSuperposition::WriteStepOutput(const ModelDate&)
{
    if (IsActive() <= 0)
        return;
    for (auto& e : entities_)
        e->WriteStepOutput();
}

void RegionalSuperposition::FlushOutput()
{
    if (IsActive() <= 0)
        return;
    for (auto& e : entities_)
        e->FlushOutput();
}

void RegionalSuperposition::DeleteModule()
{
    if (IsActive() > 0)
    {
        // Release still uses the owner's ReleaseGrid and FreeMatrix, so the entities go before the
        // base class is shut down.
        for (auto& e : entities_)
            e->Release();
        entities_.clear();
    }
    teilmodellklasse::DeleteModule();
}

// --- cSuperposition -------------------------------------------------------------------------

cSuperposition::cSuperposition(RegionalSuperposition& owner, const std::string& block)
    : owner_(owner)
{
    const std::size_t brace = block.find('{');
    if (brace == std::string::npos)
        Fail(owner_.log_, errc::SuperpositionSection,
             "an entity of section [" + owner_.Name() + "] has no \"{\"\n");
    name_ = FirstWord(block.substr(0, brace));
    if (name_.empty() || owner_.FindGrid(name_, false) > 0)
        Fail(owner_.log_, errc::SuperpositionSection,
             "entity \"" + name_ + "\" of section [" + owner_.Name() +
                 "]: the name is empty or already names a grid\n");
    // This grid is optional; a null pointer turns off the selection of cells by process.
    const int i = owner_.FindGrid("MPIRegions", false);
    mpiRegions_ = i > 0 ? (*owner_.pool_)[i].grid : nullptr;
    // The order matters: RegisterOutput needs the grid name and write code parsed here,
    // CreateStatistic the table name and statistic code. As the inputs are looked up before the
    // output is registered, an entity cannot name its own result as an input.
    ParseItems(block.substr(brace + 1));
    RegisterOutput();
    CreateStatistic();
    LookUpRegionGrids();
}

cSuperposition::~cSuperposition()
{
    Release();
}

void cSuperposition::ParseItems(const std::string& body)
{
    std::size_t pos = 0, at = 0;
    std::string value;
    auto missing = [&](const std::string& key)
    {
        Fail(owner_.log_, errc::SuperpositionSection,
             "entity " + name_ + " of section [" + owner_.Name() + "]: no item \"" + key +
                 " = ...;\"\n");
    };
    // Each pass reads one group, with at moving from item to item and pos marking the end of the
    // last complete group. Since every search starts behind the previous item, regions must follow
    // its entityinputgrid and weights must follow regions.
    while (body.find("entityinputgrid", pos) != std::string::npos)
    {
        SuperpositionInput in;
        if (!ItemValue(body, "entityinputgrid", pos, value, at))
            missing("entityinputgrid");
        in.identifier = FirstWord(value);
        in.poolIndex = owner_.RequireGrid(in.identifier);
        in.grid = (*owner_.pool_)[in.poolIndex].grid;
        if (!ItemValue(body, "regions", at, value, at))
            missing("regions");
        ReadRegions(in, value);
        if (!ItemValue(body, "weights", at, value, at))
            missing("weights");
        ReadWeights(in, value);
        inputs_.push_back(std::move(in));
        pos = at;
    }
    // The remaining items are each searched from the start of this rest, so their order among
    // themselves is free, but they must stand after the last input group.
    const std::string rest = body.substr(pos);
    std::size_t unused = 0;
    if (!ItemValue(rest, "outputgrid", 0, value, unused))
        missing("outputgrid");
    outputGrid_ = FirstWord(value);
    if (!ItemValue(rest, "writecode", 0, value, unused) || !Number(FirstWord(value), writeCode_))
        missing("writecode");
    if (!ItemValue(rest, "outputtable", 0, value, unused))
        missing("outputtable");
    outputTable_ = FirstWord(value);
    if (!ItemValue(rest, "statcode", 0, value, unused) || !Number(FirstWord(value), statisticCode_))
        missing("statcode");
}

void cSuperposition::ReadRegions(SuperpositionInput& in, const std::string& text)
{
    const int n = owner_.regions_.count;
    const std::string head = "\nerror reading regions in " + owner_.Name() + " entity: " + name_ +
                             ", inputgrid " + in.identifier;
    for (const std::string& w : Words(text))
    {
        int code = 0;
        // The code -1 has no position, so the word is reported below together with its place in
        // the list.
        if (!Number(w, code))
            code = -1; // not a number: no region code
        in.regions.push_back(code);
    }
    if (static_cast<int>(in.regions.size()) != n)
        Fail(owner_.log_, errc::SuperpositionRegions,
             head + "\nThe number of regions here (" + std::to_string(in.regions.size()) +
                 ") does not equal the number of\nregions in the regiongrid (" + std::to_string(n) +
                 ")\n");
    // The list must repeat all ranked codes in ascending order, because RegionSum picks a weight
    // by the rank of the code and does not look at this list. With the codes 3, 7 and 9, the list
    // "3, 9, 7" fails at k = 2: the 9 has position 3, and the message asks for 7.
    for (int k = 1; k <= n; ++k)
    {
        const int c = in.regions[static_cast<std::size_t>(k - 1)];
        const int p = owner_.RegionPosition(c);
        if (p == k)
            continue;
        std::ostringstream m;
        m << head;
        if (p > 0)
            m << "\nregion on position " << k << " in the region list should have value "
              << owner_.RegionCodeAt(k) << "\nbut was read as " << c
              << "\nAll regions must be listet in ascending order here\n";
        else
            m << "\nregion on position " << k << " was read as " << c
              << "\nThere is now region with this code in the region grid\n"
              << "\nOnly the region codes from the region grid must be listet in ascending order "
                 "here\n";
        m << "regardless of their actual weight for this superposition instance\n";
        Fail(owner_.log_, errc::SuperpositionRegions, m.str());
    }
}

void cSuperposition::ReadWeights(SuperpositionInput& in, const std::string& text)
{
    const int n = owner_.regions_.count;
    const std::vector<std::string> words = Words(text);
    bool numbers = true;
    for (const std::string& w : words)
    {
        double v = 0;
        numbers = numbers && Number(w, v);
        in.weights.push_back(v);
    }
    // A wrong count and a word that is no number both end here. Neither the range nor the sum of
    // the weights is tested, so weights that do not add up to 1 scale the result.
    if (static_cast<int>(words.size()) != n || !numbers)
        Fail(owner_.log_, errc::SuperpositionWeights,
             "\nerror reading weights for regions in " + owner_.Name() + " entity: " + name_ +
                 ", inputgrid " + in.identifier + "\nThe number of regions (" + std::to_string(n) +
                 ") does not equal the number of weights (" + std::to_string(words.size()) + ")\n");
}

void cSuperposition::RegisterOutput()
{
    const ModelDomain& d = owner_.domain_;
    const int free = owner_.pool_->FirstFreeEntry();
    if (free <= 0 || free >= GridPool::kFullPosition)
        Fail(owner_.log_, errc::NoFreeGrid,
             "no free grid anymore, allowed number of grids is 1000!");
    output_ = owner_.matrix(d.firstRow, d.lastRow, d.ncols, d.nrows);
    Grid zone = owner_.zoneGrid_;
    // Cells outside the zones get nodata here once and for all, since Superpose skips them and
    // leaves their value alone.
    for (int r = d.firstRow; r <= d.lastRow; ++r)
        for (int c = 1; c <= d.ncols; ++c)
            output_[r][c] = zone && zone[r][c] == d.nodata ? d.nodata : 0;
    owner_.RegisterGrid(free, outputGrid_, output_, nullptr, 0, name_, writeCode_, d.firstRow,
                        d.lastRow);
    // Kept for OutputGrid in each step and for ReleaseGrid at the end.
    poolIndex_ = free;
}

void cSuperposition::CreateStatistic()
{
    // The statistic takes the log by reference, so a null log cannot be passed on.
    if (!owner_.log_)
        Fail(owner_.log_, errc::StatisticFileOpen, "the statistics of " + name_ + " need a log");
    const int n = owner_.zoneCount_;
    // The entity works on its own copy of the zone records with cleared sums, so that its totals
    // do not mix with those of the owner. Without records from the owner all entries stay zero.
    zones_.assign(static_cast<std::size_t>(n) + 1, ZoneRecord{0, 0, 0, 0, 0});
    for (int z = 0; z <= n && owner_.zoneRecords_; ++z)
    {
        zones_[static_cast<std::size_t>(z)] = owner_.zoneRecords_[z];
        zones_[static_cast<std::size_t>(z)].weightSum = 0;
        zones_[static_cast<std::size_t>(z)].valueSum = 0;
    }
    const std::vector<int>& list = owner_.outputList_;
    std::uint32_t status = 0;
    statistic_ = std::make_unique<zonalstatistic>(
        status, *owner_.log_, owner_.relCellArea_, owner_.domain_.nrows, owner_.domain_.ncols,
        zones_.data(), n, statisticCode_, 4, outputTable_, owner_.outputDirectory_,
        list.empty() ? 0 : list[0], list.empty() ? nullptr : list.data(),
        owner_.TimeStepMinutes() < 60);
    // The statistic's constructor reports a failure through status, which is passed on here as a
    // thrown int.
    if (status != 0)
        throw static_cast<int>(status);
    StatisticRegistry* registry = owner_.registry_;
    if (registry)
        statistic_->WriteHeader(name_, owner_.Name(), *registry, kStatisticRegistryCapacity);
}

void cSuperposition::LookUpRegionGrids()
{
    static const char* const kRegions[3] = {"regression_regions", "regression_regions2",
                                            "regression_regions3"};
    static const char* const kWeights[3] = {"regression_weights1", "regression_weights2",
                                            "regression_weights3"};
    // Only as many grid pairs are required as there are regions, up to three. With one region the
    // second and third pairs stay null, and the loop bound in Superpose keeps away from them.
    const int n = std::min(owner_.regions_.count, 3);
    for (int k = 0; k < n; ++k)
    {
        regions_[k] = (*owner_.pool_)[owner_.RequireGrid(kRegions[k])].grid;
        weights_[k] = (*owner_.pool_)[owner_.RequireGrid(kWeights[k])].grid;
    }
}

bool cSuperposition::RegionSum(int r, int c, int code, double& sum) const
{
    const int p = owner_.RegionPosition(code);
    // On this path sum keeps its old value, so callers may use it only after a true result.
    if (p < 1)
        return false;
    sum = 0;
    // Positions count from 1, the weights from 0. Two inputs with the values 10 and 20 and the
    // weights 0.25 and 0.75 for this region give 2.5 + 15 = 17.5.
    for (const SuperpositionInput& in : inputs_)
        sum += in.grid[r][c] * in.weights[static_cast<std::size_t>(p - 1)];
    return true;
}

void cSuperposition::Superpose(const ModelDate& date)
{
    date_ = date;
    // The sums start anew with each step, before WriteStepOutput adds this step's cells.
    statistic_->ResetSums();
    const ModelDomain& d = owner_.domain_;
    const int n = owner_.regions_.count;
    Grid zone = owner_.zoneGrid_;
    const double me = owner_.processNumber_;
    // Per row the first column whose first region code has no position (0: none).
    std::vector<int> unranked(static_cast<std::size_t>(d.lastRow - d.firstRow + 1), 0);
    // Rows may run in different threads. Each writes only its own output row and its own slot of
    // unranked, so no lock is needed; a bad code is noted there and reported after the loop
    // instead of being thrown from a thread.
    ForEachRow(d.firstRow, d.lastRow,
               [&](int r)
               {
                   const RowExtent& e = owner_.rowExtents_[r];
                   for (int c = std::max(e.first, 1); c <= e.last; ++c)
                   {
                       // Cells outside the zones or belonging to another process keep the value
                       // they had.
                       if ((zone && zone[r][c] == d.nodata) ||
                           (mpiRegions_ && mpiRegions_[r][c] != me))
                           continue;
                       double out = 0, sum = 0;
                       // Without inputs or without regions the result is 0.
                       if (!inputs_.empty() && n > 0)
                       {
                           if (!RegionSum(r, c, static_cast<int>(regions_[0][r][c]), sum))
                           {
                               int& first = unranked[static_cast<std::size_t>(r - d.firstRow)];
                               first = first == 0 ? c : first;
                               continue;
                           }
                           // With sums of 17.5 and 12 for two regions and cell weights of 0.6 and
                           // 0.4, the cell gets 10.5 + 4.8 = 15.3.
                           out = sum * weights_[0][r][c];
                           for (int k = 1; k < std::min(n, 3); ++k)
                           {
                               const int code = static_cast<int>(regions_[k][r][c]);
                               // A code of 0 or below means that the cell has no further region.
                               // Unlike the first region, a positive code without a rank just adds
                               // nothing.
                               if (code > 0 && RegionSum(r, c, code, sum))
                                   out += sum * weights_[k][r][c];
                           }
                       }
                       output_[r][c] = out;
                   }
               });
    // Going through the rows in order reports the topmost bad cell, whichever thread came across
    // it first.
    for (int r = d.firstRow; r <= d.lastRow; ++r)
        if (const int c = unranked[static_cast<std::size_t>(r - d.firstRow)]; c != 0)
            Fail(owner_.log_, errc::ZoneCodeRange,
                 "entity " + name_ + " of [" + owner_.Name() + "]: the cell at row " +
                     std::to_string(r) + ", column " + std::to_string(c) + " has the region code " +
                     std::to_string(static_cast<int>(regions_[0][r][c])) +
                     " in regression_regions, which is no ranked region code");
}

void cSuperposition::WriteStepOutput()
{
    owner_.OutputGrid(poolIndex_, true, false);
    const ModelDomain& d = owner_.domain_;
    Grid zone = owner_.zoneGrid_;
    const double me = owner_.processNumber_;
    for (int r = d.firstRow; r <= d.lastRow; ++r)
    {
        const RowExtent& e = owner_.rowExtents_[r];
        for (int c = std::max(e.first, 1); c <= e.last; ++c)
        {
            // Without a zone grid no cell enters the statistic, though the step is still stored
            // below.
            if (!zone || zone[r][c] == d.nodata || (mpiRegions_ && mpiRegions_[r][c] != me))
                continue;
            const int code = static_cast<int>(zone[r][c]);
            // Keeps the index into zoneRank_ within 0..maxZoneCode_.
            if (code < 0 || code > owner_.maxZoneCode_)
                continue;
            statistic_->AddCellValue(r, c, owner_.zoneRank_[code], output_[r][c], 1.0);
        }
    }
    // Called even when this process added no cell, because the step's statistics line is
    // collective and must not depend on local data.
    statistic_->StoreStep(date_.year, date_.month, date_.day, date_.hour, date_.minute, 1);
}

void cSuperposition::FlushOutput()
{
    // The statistic is gone after Release, so a late flush does nothing.
    if (statistic_)
        statistic_->FlushLines();
}

void cSuperposition::Release()
{
    if (output_)
    {
        // The pool entry is given up before the memory, so that the pool does not point to a freed
        // grid. FreeMatrix needs the same row and column bounds as the allocation in
        // RegisterOutput.
        owner_.ReleaseGrid(poolIndex_);
        const ModelDomain& d = owner_.domain_;
        owner_.FreeMatrix(output_, d.firstRow, d.lastRow, d.ncols);
        // The null pointer makes a second call harmless; Release is reached from DeleteModule as
        // well as from the destructors.
        output_ = nullptr;
    }
    if (statistic_)
    {
        // Finish has to run while the object still exists. Superpose and WriteStepOutput use
        // statistic_ without a test, so neither may be called after this.
        statistic_->Finish();
        statistic_.reset();
    }
}
