// data_assimilation: the module, its section and the list files of its rules.

#include "app/dataassim.h"

#include "app/dataassim_physics.h"
#include "app/specialout_parse.h"
#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "routing/channel/abfluss.h"

#include <sstream>

// --- the list file ------------------------------------------------------------------------------

std::int64_t AssimilationList::Hour(std::int64_t y, std::int64_t m, std::int64_t d,
                                    std::int64_t h) const
{
    // The records, the step's date and the start hour given to Open must all carry the same shift,
    // otherwise the comparisons in Open and Due would be off by the difference.
    return AssimilationHour(y, m, d, h, shiftHours_);
}

void AssimilationList::Open(DiagnosticsLog* log, const std::string& fileName,
                            const std::string& target, std::int64_t startHour,
                            std::int64_t shiftHours)
{
    log_ = log;
    fileName_ = fileName;
    shiftHours_ = shiftHours;
    in_.open(fileName);
    if (!in_)
        Fail(log, errc::AssimilationListOpen,
             "\n---------------------- error in data assimilation model ------------------- "
             "\nerror opening input list file " +
                 fileName + " for grid-type data assimilation in entity " + target +
                 "\n-----------------------------------------------------------------------\n");
    // The head of a station file with one station: line 1 free, lines 2 to 4 four words and a
    // number each (altitude, x, y), line 5 free.
    std::string line;
    bool head = static_cast<bool>(std::getline(in_, line));
    for (int i = 2; i <= 4 && head; ++i)
    {
        head = static_cast<bool>(std::getline(in_, line));
        std::istringstream items(line);
        std::string word;
        double value = 0;
        for (int w = 0; w < 4; ++w)
            items >> word;
        // A line such as "altitude a b c 402.5" passes. With one word too few the number is taken
        // as the fourth word, nothing is left for value, and the head is refused.
        head = head && static_cast<bool>(items >> value);
    }
    if (!head)
        Fail(log, errc::AssimilationEntity,
             "data assimilation: the head of list file " + fileName + " (entity " + target +
                 ") cannot be read: lines 2 to 4 need four words and a number each");
    std::getline(in_, line);
    ReadRecord();
    // Keeps the first record at or after startHour, so records must stand in ascending time; those
    // passed over here give no warning.
    while (hasRecord_ && next_ < startHour)
        ReadRecord();
}

// Loads the next record into the members or ends the list: hasRecord_ is cleared first, so both
// early returns leave it false and Due then answers empty for the rest of the run.
void AssimilationList::ReadRecord()
{
    hasRecord_ = false;
    // Blank space after the last record is used up first, so a trailing newline ends the list
    // quietly instead of counting as an unreadable record.
    in_ >> std::ws;
    if (in_.eof())
        return;
    // Items are separated by blanks, not by lines: a file name cannot hold a blank, and a remark
    // after it would be read as the next year and end the list unless skipRows_ passes over it.
    if (!(in_ >> year_ >> month_ >> day_ >> hour_ >> gridFile_))
    {
        if (log_)
            *log_ << "WARNING: data assimilation: unreadable record in list file " << fileName_
                  << " after " << calendar::DashedHourText({0, hour_, day_, month_, year_})
                  << "; the list ends there" << kEndEntry;
        return;
    }
    hasRecord_ = true;
    next_ = Hour(year_, month_, day_, hour_);
}

std::string AssimilationList::Due(const ModelDate& date)
{
    if (!hasRecord_)
        return "";
    const std::int64_t now = Hour(date.year, date.month, date.day, date.hour);
    // Of two records for the same hour, one call returns the first; the second goes to another
    // call within that hour or is dropped here at a later one.
    while (hasRecord_ && next_ < now)
    {
        if (log_)
            *log_ << "WARNING: data assimilation: list file " << fileName_
                  << ": no step met record "
                  << calendar::DashedHourText({0, hour_, day_, month_, year_}) << " (" << gridFile_
                  << "); skipped at the step of " << calendar::DashedHourText(date) << kEndEntry;
        ReadRecord();
    }
    // A record still ahead stays loaded and waits for its step. Minutes take no part, so with
    // several steps in an hour the first of them gets the record.
    if (!hasRecord_ || next_ != now)
        return "";
    const std::string file = gridFile_;
    std::string skipped;
    // With skipRows_ at 3, the rest of the record's own line and two further lines are dropped.
    for (int k = 0; k < skipRows_ && in_; ++k)
        std::getline(in_, skipped);
    ReadRecord();
    return file;
}

// --- the module ---------------------------------------------------------------------------------

data_assimilation::data_assimilation(DiagnosticsLog* log, const SubmodelSettings& settings,
                                     const ModelDate& start, std::vector<SP_class*>* reservoirs,
                                     const std::int64_t* lakeCells, int subSteps)
    : teilmodellklasse(log, settings, subSteps, false), reservoirs_(reservoirs),
      lakeCells_(lakeCells)
{
    start_ = start;
    if (IsActive() > 0 && routingOnly_)
    {
        // Nothing to assimilate into when only the channel routing runs.
        flowControl_ = 0;
        if (controlFile_)
            std::fclose(controlFile_);
        controlFile_ = nullptr;
    }
    if (IsActive() <= 0)
        return;
    try
    {
        ReadRules();
    }
    catch (int)
    {
        // The rules already built are destroyed while the module still stands, since a grid rule's
        // destructor calls the module to free its scratch grid.
        entities_.clear();
        throw;
    }
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
}

data_assimilation::~data_assimilation() = default;

std::int64_t data_assimilation::ShiftHours() const
{
    // A step of 1440 minutes gives 24 with min_to_int_end_ at 0 and 0 with it at 1440; a part of
    // an hour is cut off, so 90 minutes give 1.
    return static_cast<std::int64_t>((static_cast<int>(timeStep_) - min_to_int_end_) / 60);
}

void data_assimilation::ReadRules()
{
    if (log_)
        *log_ << "file dataassim, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    if (pool_)
    {
        // Without the region grid no owner is set here, and a grid rule that finds no owner grid
        // treats the cells as its own; with it, "MPIHelper" must exist as well.
        const int regions = FindGrid("MPIRegions", false);
        if (regions > 0)
        {
            SetOwnerGrid((*pool_)[regions].grid);
            SetStripListGrid((*pool_)[RequireGrid("MPIHelper")].grid);
        }
    }
    ReadControlValue(controlFile_, "%d", &ruleCount_, "number of data-assimilation rules ",
                     lineBuffer_);
    SectionLineReader reader(controlFile_);
    for (int i = 1; i <= ruleCount_; ++i)
    {
        std::string rule;
        if (!reader.ReadBlock(rule))
            Fatal(errc::AssimilationSection,
                  "Error in section [data_assimilation]: the control file ends inside rule " +
                      std::to_string(i) + " of " + std::to_string(ruleCount_));
        if (rule.compare(0, 4, "grid") == 0)
            entities_.push_back(
                std::make_unique<data_assimilation_grid_entity>(*this, log_, rule, start_));
        else if (rule.compare(0, 9, "reservoir") == 0)
        {
            // Set before the process test, so that every process agrees on joining the scatter in
            // RunStep, although only the first one builds the entity.
            hasReservoirRule_ = true;
            // The reservoirs live on the first process, where the channel routing runs.
            if (ProcessNumber() == 0)
                entities_.push_back(std::make_unique<data_assimilation_reservoir_entity>(
                    *this, log_, rule, start_,
                    reservoirs_ ? *reservoirs_ : std::vector<SP_class*>{}));
        }
        else if (log_)
            *log_ << "WARNING: data assimilation: rule " << i
                  << " is neither a grid nor a reservoir rule and is skipped: "
                  << rule.substr(0, rule.find('\n')) << kEndEntry;
    }
}

void data_assimilation::RunStep(const ModelDate& date)
{
    if (IsActive() <= 0)
        return;
    WriteTimeStamp(date.minute, date.hour, date.day, date.month, date.year, nullptr, nullptr);
    // Grid rules first, so that a grid rule never overwrites a lake's assimilated ponding water.
    for (auto& entity : entities_)
        if (entity->Type() != "reservoir")
            entity->Assimilate(date);
    // This pass finds nothing on the other processes, as they build no reservoir rule.
    for (auto& entity : entities_)
        if (entity->Type() == "reservoir")
            entity->Assimilate(date);
    // Every step alike on every process (the flag comes from the rule list, read everywhere):
    // without a due record the first process's copies equal the owners' values.
    if (hasReservoirRule_ && lakeExchange_)
        lakeExchange_->ScatterAssimilatedLakeWater();
}

void data_assimilation::DeleteModule()
{
    entities_.clear();
    modelobject::DeleteModule();
}
