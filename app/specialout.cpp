// SpecialOutputClass: construction, the file blocks and the entities with their points.

#include "app/specialout.h"

#include "app/specialout_parse.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/fileuse.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/model/gridpool.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

// Reads the control file's list of special output files and prepares each to record model values
// at chosen points. The constructor runs ReadSection, which fills the shared source_ before it
// opens a file for each block, since entities need the domain and the grid pool during their
// set-up. Open cuts its block into entities, and Setup turns their coordinates into cells counted
// from 1 and looks up their pool entry. Value later reads those cells and gives kNodata where this
// process has nothing to supply. Header labels, value count and owned_ all follow one order:
// entity by entity, point by point.
const std::array<const char*, 22> kSubStepFluxNames = {"baseflow",
                                                       "irrigation_amounts",
                                                       "macropore_infiltration",
                                                       "groundwater_recharge",
                                                       "Capillar_Uprise",
                                                       "Percolation",
                                                       "DirectRunoffSiltingUp",
                                                       "directflow",
                                                       "interflow",
                                                       "infiltration_excess",
                                                       "total_infiltration",
                                                       "drainage_flow",
                                                       "river_infiltration",
                                                       "river_exfiltration",
                                                       "q_down",
                                                       "SurfaceRoutingFluxes",
                                                       "SurfaceRoutingHead",
                                                       "SurfaceRoutingQIn",
                                                       "SurfaceRoutingQOut",
                                                       "gw_flow_x_",
                                                       "gw_flow_y_",
                                                       "gw_leakage_"};

namespace
{
// Failures of the section's grammar (an item or a group missing, the file ending in a block).
[[noreturn]] void FailGrammar(DiagnosticsLog* log, const std::string& what)
{
    Fail(log, errc::SpecialOutputSection, "Error in section [special_output]: " + what);
}

std::string Number(double value)
{
    // Twelve significant digits show a coordinate such as 3456789.25 in full, where the default
    // six would round it to 3.45679e+06 and hide why a point lies outside.
    return FormatText("%.12lg", value);
}

constexpr const char* kSection = "[special_output]";

// A number of item key that is no whole word (a decimal comma, a unit glued to it): code 17
// naming the file, the line, the section, what holds it and the word.
[[noreturn]] void FailWord(DiagnosticsLog* log, const std::string& place, const std::string& key,
                           const std::string& word, bool whole)
{
    // The hint on decimal commas is added only if the word holds a comma, as in 12,5.
    Fail(log, errc::ControlFileEntry,
         "error in control file " + place + ": the word \"" + word + "\" of " + key + " is not " +
             (whole ? "a whole number" : "a number") +
             (word.find(',') != std::string::npos
                  ? " (write a decimal point, not a comma; a comma between two values needs a "
                    "blank after it)"
                  : ""));
}
} // namespace

// Counts the line breaks ahead of offset at and adds them to the line on which the text begins.
// With line = 40 and two breaks before at, the result is 42.
long SectionPlace::LineAt(const std::string& text, std::size_t at) const
{
    // An offset beyond the end is cut back to the text's size, so the iterator stays within the
    // string.
    const auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min(at, text.size()));
    return line + static_cast<long>(std::count(text.begin(), end, '\n'));
}

std::string SectionPlace::Text(const std::string& text, std::size_t at) const
{
    return file + ", line " + std::to_string(LineAt(text, at)) + ", " + kSection;
}

// Tells which process holds a cell. Without an owner grid each process takes itself for the owner,
// so the comparison with processNumber holds for all points.
int PointSource::Owner(int row, int column) const
{
    if (ownerEntry <= 0 || !pool)
        return processNumber;
    const GridPoolEntry& e = (*pool)[ownerEntry];
    // A row that this process does not hold gives -1, which is meant to match no process number.
    // The column is not tested here, so callers have to pass one within the grid, as Setup
    // guarantees for stored points.
    if (!e.grid || row < e.firstRow || row > e.lastRow || !e.grid[row])
        return -1;
    return static_cast<int>(e.grid[row][column]);
}

// --- entity -------------------------------------------------------------------------------------

void SpecialOutputEntity::Setup(DiagnosticsLog* log, const std::string& group,
                                const PointSource& source, int subSteps, const SectionPlace& place,
                                const std::string& outputFile)
{
    // A misspelt key (Xcoord) would leave its item out without a word: an entity without
    // points. The first entity's group holds its file's items too.
    const std::string unknown = KeyHoldingNone(
        group, {"ID", "Symbol", "Xcoords", "Ycoords", "Level", "filename", "header"});
    // Fails at the first key that is not in the list, before any item is read.
    if (!unknown.empty())
        Fail(log, errc::UnknownKey,
             "Error in section [special_output]: \"" + unknown +
                 "\" is no key of an entity (its keys: ID, Symbol, Xcoords, Ycoords, Level)");
    if (!ParseKeyValue(group, "ID", id_))
        FailGrammar(log, "no item \"ID\" in an entity");
    if (!ParseKeyValue(group, "Symbol", symbol_))
        FailGrammar(log, "no item \"Symbol\" in entity " + id_);
    // The lists are read at their last occurrence: that is the line a message names.
    const std::string entity = "file " + outputFile + ", entity " + id_;
    auto at = [&](const char* key)
    {
        // If the key does not occur, the message falls back to the line on which the group starts.
        const std::size_t p = group.rfind(key);
        return place.Text(group, p == std::string::npos ? 0 : p) + ", " + entity;
    };
    std::string bad;
    // The return value is not used: an entity without coordinates keeps empty lists, passes the
    // count checks below and simply adds no columns.
    ParseKeyNumbers(group, "Xcoords", x_, bad);
    if (!bad.empty())
        FailWord(log, at("Xcoords"), "Xcoords", bad, false);
    ParseKeyNumbers(group, "Ycoords", y_, bad);
    if (!bad.empty())
        FailWord(log, at("Ycoords"), "Ycoords", bad, false);
    ParseKeyNumbers(group, "Level", levels_, bad);
    if (!bad.empty())
        FailWord(log, at("Level"), "Level", bad, true);
    // Only levels that are given are checked, so an empty list passes.
    for (int level : levels_)
        CheckValue(log, at("Level"), ValueRangeOf(kSection, "item Level"), level);

    if (x_.size() != y_.size())
        Fail(log, errc::SpecialOutputCoordinates,
             "Error in section [special_output]: count of X coordinates dos not match the number "
             "of Y coordinates for entity " +
                 id_);
    // Levels are matched to points by index, so Value and the labels rely on there being either
    // none or exactly one for each point.
    if (!levels_.empty() && levels_.size() != x_.size())
        Fail(log, errc::SpecialOutputLevels,
             "Error in section [special_output]: number of levels dos not match the number of X "
             "and Y coordinates for entity " +
                 id_ + ". EIther each point has a level or none has.");

    const ModelDomain& d = source.domain;
    // A point lies in the cell whose west edge is not and whose east edge is within it, whose
    // south edge is and whose north edge is not: x in (west, east], y in [south, north).
    const std::string extent =
        "the grid's extent x in (" + Number(d.xllcorner) + ", " +
        Number(d.xllcorner + d.ncols * d.cellsize) + "], y in [" + Number(d.yllcorner) + ", " +
        Number(d.yllcorner + d.nrows * d.cellsize) + ") (the zone grid's corner and cells)";
    // The key's first letter selects which coordinate the message blames, and points are counted
    // from 1 in the text.
    auto outside = [&](const char* key, std::size_t i)
    {
        Fail(log, errc::SpecialOutputOutside,
             "Error in section [special_output]: " + at(key) + ", point " + std::to_string(i + 1) +
                 " (x = " + Number(x_[i]) + ", y = " + Number(y_[i]) +
                 "): " + (key[0] == 'X' ? "x" : "y") + " lies outside " + extent);
    };
    // All columns first, then all rows, as the points are checked in two passes.
    for (std::size_t i = 0; i < x_.size(); ++i)
    {
        // Rounding up puts a point on a cell's east edge into that cell. With a corner at 1000 and
        // cells of 100, x = 1100 gives column 1 and x = 1100.5 gives column 2, while x = 1000
        // gives 0 and is refused.
        const double c = std::ceil((x_[i] - d.xllcorner) / d.cellsize);
        // The condition is written as a negation so that a NaN, for which both comparisons are
        // false, is refused too. Testing before the cast also keeps values out that do not fit an
        // int.
        if (!(c >= 1 && c <= d.ncols))
            outside("Xcoords", i);
        columns_.push_back(static_cast<int>(c));
    }
    for (std::size_t i = 0; i < y_.size(); ++i)
    {
        // Rows count from the north while y grows from the south, hence the subtraction. With 10
        // rows of 100 above a corner at 0, y = 0 gives row 10 and y = 950 gives row 1, while y =
        // 1000 gives 0 and is refused.
        const double r = d.nrows - std::floor((y_[i] - d.yllcorner) / d.cellsize);
        if (!(r >= 1 && r <= d.nrows))
            outside("Ycoords", i);
        rows_.push_back(static_cast<int>(r));
    }

    // The scan runs to the first free entry: entries that hold only a stack do not end it.
    poolIndex_ = source.pool ? source.pool->Find(id_, true) : 0;
    // This case is not fatal, because Value finds neither a chosen level nor a plain grid and
    // returns kNodata for each point.
    if (poolIndex_ > 0 && levels_.empty() && !(*source.pool)[poolIndex_].grid && log)
        *log << "WARNING: special output: entity " << id_
             << " names a stack without giving levels; its columns hold -9999" << kEndEntry;

    // With a single sub-step there is nothing to add up, so the flag is left alone. The names are
    // matched as parts of the identifier, so gw_flow_x_ also covers an identifier such as
    // gw_flow_x_1.
    if (subSteps > 1)
        for (const char* name : kSubStepFluxNames)
            if (id_.find(name) != std::string::npos)
                subStepSum_ = true;
}

// Index i must be below Points(), as neither the cell lists nor the levels are checked against it.
double SpecialOutputEntity::Value(const PointSource& source, int i) const
{
    const int r = Row(i);
    const int c = Column(i);
    // The pool index is tested first: it is 0 when there is no pool, so the dereference further
    // down is reached only with a pool present.
    if (poolIndex_ <= 0 || source.Owner(r, c) != source.processNumber)
        return kNodata;
    const ModelDomain& d = source.domain;
    const GridPoolEntry& e = (*source.pool)[poolIndex_];
    // The row has to lie in this process's strip and also within the rows of the pool entry, which
    // carries its own bounds.
    if (r < d.firstRow || r > d.lastRow || r < e.firstRow || r > e.lastRow || c < 1 || c > d.ncols)
        return kNodata;
    // A stack is used only if the entity gives levels. In all other cases the plain grid of the
    // same entry is read, even if levels were given.
    if (e.stack && !levels_.empty())
    {
        const int level = levels_[static_cast<std::size_t>(i)];
        // Both 0 and levelCount itself are accepted as levels. A row without memory is refused
        // before it is indexed.
        if (level < 0 || level > e.levelCount || !e.stack[r])
            return kNodata;
        return e.stack[r][c][level];
    }
    if (!e.grid || !e.grid[r])
        return kNodata;
    return e.grid[r][c];
}

std::string SpecialOutputEntity::ColumnLabel(int i) const
{
    // The column stands before the row, in the order of x and y. Symbol T in column 3 and row 7
    // with level 2 gives T/3/7/2, and the leading tab separates it from the column before.
    std::string label = FormatText("\t%s/%d/%d", symbol_.c_str(), Column(i), Row(i));
    if (!levels_.empty())
        label += FormatText("/%d", levels_[static_cast<std::size_t>(i)]);
    return label;
}

// Labels the same column as ColumnLabel does, but with the coordinates from the control file in
// place of the cell.
std::string SpecialOutputEntity::CoordinateLabel(int i) const
{
    const auto k = static_cast<std::size_t>(i);
    std::string label = FormatText("\t%s/%lg/%lg", symbol_.c_str(), x_[k], y_[k]);
    if (!levels_.empty())
        label += FormatText("/%d", levels_[k]);
    return label;
}

// --- file ---------------------------------------------------------------------------------------

void SpecialOutputFile::Open(DiagnosticsLog* log, std::string block, const PointSource& source,
                             const std::string& outputDirectory, int subSteps,
                             const SectionPlace& place)
{
    log_ = log;
    processNumber_ = source.processNumber;
    if (!ParseKeyValue(block, "header", header_))
        FailGrammar(log, "no item \"header\" in a file block");
    if (!ParseKeyValue(block, "filename", fileName_))
        FailGrammar(log, "no item \"filename\" in a file block");
    if (!MakeAbsolutePath(outputDirectory, fileName_))
        Fail(log, errc::NameTooLong, "special output file name too long: " + fileName_);

    // The block is cut group by group from its front: what is left is always its end.
    const std::string whole = block;
    // A name without a slash stays whole, because npos + 1 wraps round to 0.
    const std::string name = fileName_.substr(fileName_.find_last_of('/') + 1);
    std::string group;
    while (block.find("entity") != std::string::npos)
    {
        // Has to be worked out before SplitBraceGroups shortens the block. If 300 of 500
        // characters are left and the brace stands at 20, the group starts at 500 - 300 + 20 + 1 =
        // 221 in the whole block, from which its line number follows.
        const std::size_t groupAt = whole.size() - block.size() + block.find('{') + 1;
        if (!SplitBraceGroups(block, group))
            FailGrammar(log, "an entity without its group in braces in file " + fileName_);
        entities_.emplace_back();
        entities_.back().Setup(log, group, source, subSteps,
                               SectionPlace{place.file, place.LineAt(whole, groupAt)}, name);
    }

    values_ = 0;
    for (const SpecialOutputEntity& e : entities_)
        values_ += e.Points();
    // Estimates the memory of one buffered line: 8 bytes for each value and one more, plus 32.
    // Three points give 4 * 8 + 32 = 64 bytes. The 64-bit type keeps large point counts from
    // overflowing.
    const std::int64_t lineBytes = (static_cast<std::int64_t>(values_) + 1) * 8 + 32;
    // At least one line is always kept, even if a single one exceeds kBufferBytes.
    capacity_ = static_cast<int>(std::max<std::int64_t>(1, kBufferBytes / lineBytes));
    dates_.assign(static_cast<std::size_t>(capacity_), {});
    // The buffer holds capacity_ lines of values_ numbers each. Both factors are widened before
    // they are multiplied, so the product is not formed in int.
    buffer_.assign(static_cast<std::size_t>(capacity_) * static_cast<std::size_t>(values_), 0.0);
    owned_.clear();
    // Ownership is settled once here, in the same order as the header's columns, so that position
    // k in owned_ belongs to value k of a line.
    for (const SpecialOutputEntity& e : entities_)
        for (int i = 0; i < e.Points(); ++i)
            owned_.push_back(source.Owner(e.Row(i), e.Column(i)) == source.processNumber);
    lines_ = 0;
    newLine_ = true;
    if (processNumber_ == 0)
        WriteHeader();
}

// Builds three lines: the cell labels, the header text from the control file and the coordinate
// labels. Both label lines begin with the date columns, so they stand above the same values.
void SpecialOutputFile::WriteHeader()
{
    std::string text = "YY\tMM\tDD\tHH";
    for (const SpecialOutputEntity& e : entities_)
        for (int i = 0; i < e.Points(); ++i)
            text += e.ColumnLabel(i);
    text += "\n" + header_ + "\nYY\tMM\tDD\tHH";
    for (const SpecialOutputEntity& e : entities_)
        for (int i = 0; i < e.Points(); ++i)
            text += e.CoordinateLabel(i);
    text += "\n";
    // The name is claimed before the file is opened, because mode "w" empties an existing file and
    // would destroy an input of the same name.
    const std::string clash = fileuse::ClaimOutput(fileName_, "the special output", this);
    if (!clash.empty())
        Fail(log_,
             fileuse::InputReader(fileName_).empty() ? errc::OutputSameFile : errc::OutputOverInput,
             clash);
    std::FILE* f = std::fopen(fileName_.c_str(), "w");
    const bool written = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even after a short write, since fclose is evaluated before written. Its
    // result counts as well, because buffered text may reach the disk only then.
    if (!f || std::fclose(f) != 0 || !written)
        Fail(log_, errc::SpecialOutputFileCreate,
             "error opening file for special output of file\n" + fileName_ +
                 "\n-> check file name, disk space or user rights");
}

// --- the sub-model ------------------------------------------------------------------------------

SpecialOutputClass::SpecialOutputClass(DiagnosticsLog* log, const SubmodelSettings& settings,
                                       int subSteps)
    : teilmodellklasse(log, settings, 1, false), subStepCount_(subSteps)
{
    if (IsActive() <= 0)
        return;
    try
    {
        ReadSection();
    }
    catch (int)
    {
        files_.clear();
        throw;
    }
    // The stream is needed only while the section is read. Clearing the pointer keeps the closed
    // stream from being used again.
    if (controlFile_)
        std::fclose(controlFile_);
    controlFile_ = nullptr;
}

SpecialOutputClass::~SpecialOutputClass() = default;

void SpecialOutputClass::ReadSection()
{
    if (log_)
        *log_ << "file teilmod, compiled at " << __DATE__ << ", " << __TIME__ << kEndEntry;
    source_.domain = domain_;
    source_.pool = pool_;
    source_.processNumber = processNumber_;
    if (pool_)
    {
        source_.ownerEntry = FindGrid("MPIRegions", false);
        // The strip list is looked up only if an owner grid was found. Without one, ownerEntry
        // stays at or below 0 and Owner treats each point as this process's own.
        if (source_.ownerEntry > 0)
        {
            SetOwnerGrid((*pool_)[source_.ownerEntry].grid);
            const int helper = FindGrid("MPIHelper", false);
            if (helper > 0)
                SetStripListGrid((*pool_)[helper].grid);
        }
    }

    SectionLineReader reader(controlFile_);
    // The line (from 1) at which the stream stands now.
    auto lineHere = [&]
    { return ControlFileScanner::PlaceOf(controlFile_, std::ftell(controlFile_)).line; };
    // The place is taken before the line is read, since afterwards the stream already stands on
    // the next one.
    const SectionPlace countLine{ControlFileName(), lineHere()};
    std::string line;
    if (!reader.ReadLine(line))
        FailGrammar(log_, "no line with \"numfiles\"");
    fileCount_ = 0;
    std::string bad;
    if (!ParseKeyNumber(line, "numfiles", fileCount_, bad))
        FailGrammar(log_, "no item \"numfiles\" in the line after the time step");
    // A key that is there with an unusable word is reported apart from a missing key, so the
    // message can name the word and its line.
    if (!bad.empty())
        FailWord(log_, countLine.Text(line, 0), "numfiles", bad, true);
    CheckValue(log_, countLine.Text(line, 0), ValueRangeOf(kSection, "item numfiles"), fileCount_);
    for (int i = 1; i <= fileCount_; ++i)
    {
        const SectionPlace blockStart{ControlFileName(), lineHere()};
        std::string block;
        // Fewer blocks than numfiles announces is an error, whereas blocks beyond that number are
        // not read.
        if (!reader.ReadBlock(block))
            FailGrammar(log_, "the control file ends inside file block " + std::to_string(i));
        // WriteHeader passes the object's address to ClaimOutput during Open, and holding the file
        // by pointer keeps that address the same when it moves into files_.
        auto file = std::make_unique<SpecialOutputFile>();
        file->Open(log_, block, source_, outputDirectory_, subStepCount_, blockStart);
        files_.push_back(std::move(file));
    }
}
