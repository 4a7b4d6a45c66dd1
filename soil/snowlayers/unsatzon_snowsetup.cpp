// Set-up of the layered snow model in the soil column: "[LayeredSnowModel]", the table of snow
// types "[LayeredSnowProperties]" and the snow stacks (read at a restart, else a cold start).

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/process/parallel.h"
#include "soil/frame/unsatzon.h"
#include "tables/soil.h"
#include "tables/value_check.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <variant>

namespace
{
// Texts that belong to one snow output. ReadLayeredSnowModel hands name and code to GridOutput as
// labels while it reads the section, and RegisterSnowEntry registers the finished grid or stack
// under identifier.
struct SnowOutputLabels
{
    // The name the entry is registered under, which does not depend on the file name the user sets
    // in the section.
    const char* identifier;
    const char* name;
    // Label for the line with the write code; that code is checked against the range "write code
    // lines" right after it is read.
    const char* code;
};
// In the order of SnowStack and of the section's lines.
constexpr SnowOutputLabels kSnowOutputs[] = {
    {"SnowWaterEquivalentSolid", "name of the SWES-stack in ", "Writecode swes-stack in "},
    {"SnowWaterEquivalentLiquid", "name of the SWEL-stack in ", "Writecode swel-stack in "},
    {"Temperature_Stack_Snow", "name of the temperSnow-stack in ",
     "Writecode temperSnow-stack in "},
    {"theta_Snow", "name of the thetaSnow-stack in ", "Writecode thetaSnow-stack in "},
    {"hydraulic_heads_Snow", "name of the hhydSnow-stack in ", "Writecode hhydSnow-stack in "},
    {"geodetic_height_Snow", "name of the hgeoSnow-stack in ", "Writecode hgeoSnow-stack in "},
    {"q_down_Snow", "name of the quSnow-stack in ", "Writecode quSnow-stack in "},
    {"SnowLayerThickness", "name of the thickSnow-stack in ", "Writecode thickSnow-stack in "},
    {"SnowDensity", "name of the densSnow-stack in ", "Writecode densSnow-stack in "},
    {"upperIndexSnow", "name of the upperIndexSnow_grid in ",
     "Writecode upperIndexSnow_writegrid in "}};

// Turns the enumerator into the one index shared by snowStacks_, layeredSnow_.outputs and
// kSnowOutputs. A new SnowStack value therefore needs its entry at the same position in all three,
// or a stack is registered under another one's identifier.
std::size_t At(SnowStack s)
{
    return static_cast<std::size_t>(s);
}

// Both section names serve twice: in the place named by an error message and as the key into the
// table of value ranges, so they have to match the spelling used there.
constexpr const char* kModel = "[LayeredSnowModel]";
constexpr const char* kProperties = "[LayeredSnowProperties]";
// The keys of a snow type's block that the table of value ranges gives a range.
constexpr const char* kTypeKeys[] = {"layers",    "theta_res",  "theta_sat",
                                     "thickness", "ksat",       "alpha",
                                     "Par_n",     "DryDensity", "DryThermalConduct"};

// Tells whether c could continue a key. The cast is needed because std::isalnum is undefined for
// negative values, which a plain char can have for non-ASCII letters.
bool IsKeyCharacter(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Ends the run through Fail and so never returns; callers use the parsed number afterwards without
// a further test. A comma in the word, as in "0,45", brings the hint on the decimal separator,
// while a word such as "0.45m" is told to be written alone.
[[noreturn]] void NotANumber(DiagnosticsLog* log, const std::string& place, const std::string& word,
                             const std::string& what)
{
    Fail(log, errc::ControlFileEntry,
         "error in control file, " + place + ": the word \"" + word + "\" for " + what +
             " is not a number" +
             (word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                  : " (write the number alone)"));
}

// The numbers of a snow type's block (it starts at line first of file): its code, the first word,
// and every value of the keys of kTypeKeys, each a whole word in its range of the table.
void CheckSnowTypeNumbers(DiagnosticsLog* log, const std::string& file, long first, int type,
                          const std::string& block)
{
    auto place = [&](std::size_t at)
    {
        const long line =
            first + static_cast<long>(std::count(block.begin(), block.begin() + at, '\n'));
        return file + ", line " + std::to_string(line) + ", " + kProperties + ", snow type " +
               std::to_string(type);
    };
    // NextWord moves this position past the word it returns, so the same variable must not be
    // reused for another string without setting it back to 0.
    std::size_t at = 0;
    const std::string code = NextWord(block, at);
    double v = 0;
    if (!ParseWholeNumber(code, v))
        NotANumber(log, place(0), code, "the snow type");
    CheckValue(log, place(0), ValueRangeOf(kProperties, "type line, code"), v);
    // Searches the raw text for each key instead of using parsed values, so that a bad number can
    // be reported with its line. The search resumes one character after each hit, hence a key that
    // is written twice has both of its value lists checked.
    for (const char* key : kTypeKeys)
    {
        const std::string k = key;
        for (std::size_t hit = block.find(k); hit != std::string::npos;
             hit = block.find(k, hit + 1))
        {
            const std::size_t end = hit + k.size();
            // Accepts the hit only as a whole word. In "ksat_top" the text "ksat" is followed by
            // an underscore and is passed over, and a hit at the very start or end of the block
            // has no neighbour to test on that side.
            if ((hit > 0 && IsKeyCharacter(block[hit - 1])) ||
                (end < block.size() && IsKeyCharacter(block[end])))
                continue;
            // Only blanks and tabs may stand between the key and its "=". A key name that occurs
            // elsewhere, for instance in running text, is not followed by "=" and is skipped
            // without an error.
            const std::size_t equals = block.find_first_not_of(" \t", end);
            if (equals == std::string::npos || block[equals] != '=')
                continue;
            // The list of values ends at the next ";" or "}", whichever comes first, and at the
            // end of the block when neither follows. It may therefore run over several lines.
            const std::size_t stop = block.find_first_of(";}", equals);
            const std::string values = block.substr(
                equals + 1, stop == std::string::npos ? std::string::npos : stop - equals - 1);
            const ValueRange& range = ValueRangeOf(kProperties, "key " + k);
            std::size_t w = 0;
            // An empty word marks the end of the list, so a key without values passes here
            // unreported. For "alpha = 3.5 2.0;" the loop checks 3.5 and then 2.0 against the same
            // range.
            for (std::string word = NextWord(values, w); !word.empty(); word = NextWord(values, w))
            {
                if (!ParseWholeNumber(word, v))
                    NotANumber(log, place(hit), word, k);
                // The place is that of the key, not of the single word: in a list that runs over
                // several lines the message names the line where the key stands.
                CheckValue(log, place(hit), range, v);
            }
        }
    }
}
} // namespace

// --- "[LayeredSnowModel]" --------------------------------------------------------------------------

int unsatzonmodellklasse::ReadLayeredSnowModel()
{
    // The switch is cleared before the section is looked for, so a control file without
    // "[LayeredSnowModel]" leaves the snow model off and the method returns 0.
    LayeredSnowSettings& s = layeredSnow_;
    s.active = 0;
    ReopenControl();
    if (FindSection("[LayeredSnowModel]", false))
    {
        const std::string place = controlFileName_;
        // Checks a value just read against the range filed under its line number. It has to follow
        // its Value call directly, because the place in the message is taken from the control file
        // as it stands at that moment.
        auto check = [&](int line, ControlTarget t)
        {
            // The target is either an int or a double; both are widened to double so that one
            // range check serves them.
            const double v =
                std::holds_alternative<int*>(t) ? *std::get<int*>(t) : *std::get<double*>(t);
            CheckValue(log_, ControlValuePlace(place, controlFile_, kModel),
                       ValueRangeOf(kModel, "line " + std::to_string(line)), v);
        };
        Value("%d", &s.active, "");
        check(1, &s.active);
        // The heat settings must have been read before this method runs, since the test looks at
        // heat_.active. The pack depends on heat transfer: RestructureCellSnow works on the heat
        // column and its temperatures without asking whether they exist.
        if (s.active > 0 && heat_.active <= 0)
        {
            if (log_)
                *log_ << "ERROR:\n-----------------\n Error in model configuration: when using "
                         "[LayeredSnowModel], [heat_transfer] must be used as well.\n"
                      << "It is currently not implemented to rout water through the snow without "
                         "accounting\n"
                      << "for the temperature of the snow pack. So you need to either switch "
                         "heat_transfer on or LayeredSnowModel off\n-----------------\n"
                      << kEndEntry;
            // The entry above is the report; no second one.
            Fail(static_cast<DiagnosticsLog*>(nullptr), errc::LayeredSnowWithoutHeat, "");
        }
        // With the switch at 0 or below, the remaining lines of the section are not read, and the
        // settings keep the values they had.
        if (s.active > 0)
        {
            // Each number in its range of the table of value ranges
            // (tables/value_ranges_snow.cpp), named by the file, its line and the section.
            const std::pair<ControlTarget, const char*> lines[] = {
                {&s.method, " method of layered snow model "},
                {&s.maxDensity, " dLayeredSnowMaxDensity"},
                {&s.maxDensity2, " dLayeredSnowMaxDensity"},
                {&s.tOffsetFreshSnow, " dTOffsetFreshSnow"},
                {&s.drainageDensitySnow, " dDrainageDensitiySnow"},
                {&s.waterHoldingCapacity, " dWaterHoldingCapacity"},
                {&s.seEffectiveness, " dSEeffectiveness"},
                {&s.seEffectivenessSoil, " dSEeffectivenessSoil"}};
            for (int k = 0; k < 8; ++k)
            {
                const ControlTarget& t = lines[k].first;
                Value(std::holds_alternative<int*>(t) ? "%d" : "%lf", t, lines[k].second);
                check(k + 2, t);
            }
            const ValueRange& writeCode = ValueRangeOf(kModel, "write code lines");
            // Runs over the settings but indexes kSnowOutputs as well, so outputs must not have
            // more elements than that table, which has ten.
            for (std::size_t i = 0; i < s.outputs.size(); ++i)
            {
                GridOutput(s.outputs[i], kSnowOutputs[i].name, kSnowOutputs[i].code);
                CheckValue(log_, ControlValuePlace(place, controlFile_, kModel), writeCode,
                           s.outputs[i].code);
            }
        }
    }
    // Reached with and without the section, so that each ReopenControl is matched by a close on
    // the normal way out.
    CloseControl();
    return s.active;
}

// --- "[LayeredSnowProperties]" ---------------------------------------------------------------------

void unsatzonmodellklasse::ReadLayeredSnowProperties()
{
    ReopenControl();
    FindSection("[LayeredSnowProperties]", true);
    // Stays 0 if nothing is read into it, in which case the table below gets only its element 0.
    int n = 0;
    Value("%d", &n, "number of snow types in [LayeredSnowProperties]");
    CheckValue(log_, ControlValuePlace(controlFileName_, controlFile_, kProperties),
               ValueRangeOf(kProperties, "line 1"), n);
    snowTable_.clear();
    // One element more than there are types, because types count from 1. The bound at 0 keeps a
    // negative n from turning into a huge unsigned size.
    snowTable_.reserve(static_cast<std::size_t>(std::max(0, n)) + 1);
    // Element 0 is no snow type; its Code holds the number of types. For n = 3 the codes are 3, 1,
    // 2, 3.
    for (int i = 0; i <= n; ++i)
        snowTable_.emplace_back().Code = i == 0 ? n : i;
    for (int i = 1; i <= n; ++i)
    {
        SoilEntry& type = snowTable_[static_cast<std::size_t>(i)];
        // The position has to be taken before the block is read; it is what turns offsets in the
        // block back into line numbers of the control file.
        const long start = std::ftell(controlFile_);
        const std::string block = ReadSnowTypeBlock(i);
        // Keys and numbers are checked on the text before ReadBlock interprets it, so a misspelt
        // key or a bad number is reported with its line first.
        CheckSoilBlockKeys(log_, controlFile_, start, block, "[LayeredSnowProperties], snow type ");
        CheckSnowTypeNumbers(log_, controlFileName_,
                             ControlFileScanner::PlaceOf(controlFile_, start).line, i, block);
        type.ReadBlock(log_, block);
        // Comparing each type with the one before it is enough to make all counts equal. The snow
        // stacks have a single number of levels for the whole grid, so types of different depth
        // could not share them.
        if (i >= 2)
        {
            const SoilEntry& previous = snowTable_[static_cast<std::size_t>(i - 1)];
            if (type.LayerCount != previous.LayerCount)
                Fatal(errc::SoilRowUnreadable,
                      "the numbers of snow layers has to be equal for all snow types\n(here: snow "
                      "type " +
                          std::to_string(type.Code) + ": " + std::to_string(type.LayerCount) +
                          " layers, but snow type " + std::to_string(previous.Code) + ": " +
                          std::to_string(previous.LayerCount) + " layers)\n\n");
        }
    }
    CloseControl();
    CompleteSnowTypes();
}

// Returns the text from the current file position up to and including the line with the first "}".
// The type number is not used: the blocks are taken in the order in which they stand in the file.
std::string unsatzonmodellklasse::ReadSnowTypeBlock(int /*type*/)
{
    char line[4096];
    std::string text;
    if (std::fgets(line, sizeof line, controlFile_))
        text = line;
    // Just one of the three marks in the first line is enough to accept the block. An empty text,
    // as at the end of the file, has none of them and stops the run here too.
    if (text.find("MultipleHorizons") == std::string::npos &&
        text.find("method") == std::string::npos && text.find('{') == std::string::npos)
        Fatal(errc::SoilRowUnreadable,
              "entries in [LayeredSnowProperties] must use the MultipleHorizons syntax, i.e. no "
              "very-old-style soil table entries are allowed here\n\n");
    // A line longer than the buffer arrives in pieces that are joined again by the appending. If
    // the file ends before a "}", the loop stops and the text read so far is returned.
    while (text.find('}') == std::string::npos && std::fgets(line, sizeof line, controlFile_))
        text += line;
    return text;
}

// Fills what the blocks left open. A value below 0 counts as not given and takes the heat transfer
// constant, while a 0 is kept as entered. Runs after all types are read, and the heat constants
// have to be set by then.
void unsatzonmodellklasse::CompleteSnowTypes()
{
    const HeatTransferConstants& k = heat_.constants;
    for (std::size_t t = 1; t < snowTable_.size(); ++t)
    {
        SoilEntry& type = snowTable_[t];
        for (int j = 0; j <= type.LayerCount; ++j)
        {
            const auto l = static_cast<std::size_t>(j);
            // The size test comes first because the arrays need not have an element for every
            // level up to LayerCount; a shorter array is left as it is.
            if (l < type.DryDensity.size() && type.DryDensity[l] < 0)
                type.DryDensity[l] = k.dTModRhoDrySoil;
            if (l < type.DryHeatCapacity.size() && type.DryHeatCapacity[l] < 0)
                type.DryHeatCapacity[l] = k.dTModCDrySoil;
            if (l < type.DryThermalConduct.size() && type.DryThermalConduct[l] < 0)
                type.DryThermalConduct[l] = k.dTModLamDrySoil;
        }
        if (type.KMinFrozenSoil < 0)
            type.KMinFrozenSoil = k.dTModKmin;
        // A pass of its own, so the tables of a type are built after all its defaults are in
        // place. They use the same freezing factor that RestructureCellSnow passes on later.
        for (int j = 0; j <= type.LayerCount; ++j)
            type.BuildHeadTables(j, k.dTModFactor);
    }
}

// --- the snow stacks -------------------------------------------------------------------------------

int unsatzonmodellklasse::CreateLayeredSnowStacks()
{
    // Looked up first and once; the grids found are kept in snowModelGrids_ for the column step.
    FindSnowModelGrids();
    if (pool_->FirstFreeEntry() == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid, "no more free grids in memeory, (max. " +
                                    std::to_string(GridPool::kFullPosition) + ")!");
    // Has to be known before any stack is made or read: MakeSnowEntry allocates with it and
    // ReadSnowStacks compares the files with it. Since ReadLayeredSnowProperties insists on equal
    // counts, the maximum is the count of every type.
    snowLayers_ = 0;
    for (std::size_t t = 1; t < snowTable_.size(); ++t)
        snowLayers_ = std::max(snowLayers_, snowTable_[t].LayerCount);
    if (!snowTable_.empty())
        snowTable_[0].LayerCount = snowLayers_;
    // Read modes 1 and 3 continue from stored stacks, every other mode starts without snow. Either
    // way the downward flux below is not read but starts at 0.
    if (readMode_ == 1 || readMode_ == 3)
        ReadSnowStacks();
    else
        ColdStartSnowStacks();
    // "q_down_Snow" last, as in a cold start: levels 1..Ns and its grid 0 in own cells.
    SoilGridEntry& q = MakeSnowEntry(SnowStack::QDown, true);
    const double nodata = domain_.nodata;
    ForEachRow(q.firstRow, q.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       const bool own = IsOwnCell(r, c);
                       // Level 0 carries no flux and stays nodata even in own cells; levels 1 to
                       // snowLayers_ start at 0 there.
                       for (int l = 0; l <= snowLayers_; ++l)
                           q.stack[r][c][l] = own && l >= 1 ? 0.0 : nodata;
                       q.grid[r][c] = own ? 0.0 : nodata;
                   }
               });
    RegisterSnowEntry(SnowStack::QDown);
    return q.index;
}

// Collects the grids shared with the snow model by their identifiers. Each is optional: one that
// is not found stays a null pointer, so users have to test it before access, as SnowGridsAtCellEnd
// does.
void unsatzonmodellklasse::FindSnowModelGrids()
{
    const auto optional = [&](const char* identifier) -> Grid
    {
        const int entry = FindGrid(identifier, false);
        return entry > 0 ? (*pool_)[entry].grid : nullptr;
    };
    SnowModelGrids& g = snowModelGrids_;
    g.surftemp = optional("surftemp");
    g.energyBalance = optional("EnergyBalance");
    g.surftempOnGlacier = optional("surftemp_onGlacier");
    g.energyBalanceOnGlacier = optional("EnergyBalance_onGlacier");
    g.rainFraction = optional("rain_fraction");
    g.solid = optional("snowstorage_solid");
    g.liquid = optional("snowstorage_liquid");
    g.total = optional("snow_storage_total");
    g.melt = optional("melt_from_snowcover");
    g.outflow = optional("snowcover_outflow");
}

// Allocates the grid and, if asked, the stack for the rows this process holds, without registering
// them. The caller fills the values and then calls RegisterSnowEntry. The owned mark is what makes
// ReleaseLayeredSnow free the memory.
SoilGridEntry& unsatzonmodellklasse::MakeSnowEntry(SnowStack s, bool stack)
{
    SoilGridEntry& e = snowStacks_[At(s)];
    RowRange(Rows::Held, e.firstRow, e.lastRow);
    if (stack)
        e.stack =
            AllocMatrix3D(e.firstRow, e.lastRow, 1, domain_.ncols, snowLayers_, domain_.nrows);
    e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
    e.owned = true;
    return e;
}

// Registers an entry that is already allocated. An entry without a stack, such as the upper index,
// counts as one level.
void unsatzonmodellklasse::RegisterSnowEntry(SnowStack s)
{
    SoilGridEntry& e = snowStacks_[At(s)];
    const SoilOutputSetting& o = layeredSnow_.outputs[At(s)];
    RegisterEntry(e, kSnowOutputs[At(s)].identifier, o.name, o.code, e.stack ? snowLayers_ : 1);
}

// Continues a run from stored stacks. Unlike the cold start it allocates no stack itself:
// ReadStack delivers each one, and the entry takes it over together with the duty to free it.
void unsatzonmodellklasse::ReadSnowStacks()
{
    const SnowStack order[] = {
        SnowStack::Theta,  SnowStack::GeodeticHeights, SnowStack::HydraulicHeads, SnowStack::Solid,
        SnowStack::Liquid, SnowStack::Thickness,       SnowStack::Density};
    const auto readStack = [&](SnowStack s)
    {
        SoilGridEntry& e = snowStacks_[At(s)];
        const std::string& name = layeredSnow_.outputs[At(s)].name;
        Stack stack = nullptr;
        const int levels = ReadStack(name, stack, false);
        e.stack = stack;
        e.owned = true;
        RowRange(Rows::Held, e.firstRow, e.lastRow);
        e.grid = matrix(e.firstRow, e.lastRow, domain_.ncols, domain_.nrows);
        // The column step runs over levels 1 to snowLayers_ without a further test, so a file with
        // another number of levels has to stop the run here.
        if (levels != snowLayers_)
            Fatal(errc::SoilStackLevels,
                  std::string(s == SnowStack::Theta ? "wrong number of snow levels in stack "
                                                    : "wrong number of levels in stack ") +
                      name + " (there are " + std::to_string(levels) + " level, it must be " +
                      std::to_string(snowLayers_));
        RegisterSnowEntry(s);
    };
    for (SnowStack s : order)
        readStack(s);
    // The upper index is one value per cell, so it is read as a plain grid and its entry has no
    // stack.
    SoilGridEntry& u = snowStacks_[At(SnowStack::UpperIndex)];
    Grid grid = nullptr;
    ReadGrid(layeredSnow_.outputs[At(SnowStack::UpperIndex)].name, grid, GridReadOptions{});
    u.grid = grid;
    u.owned = true;
    RowRange(Rows::Held, u.firstRow, u.lastRow);
    RegisterSnowEntry(SnowStack::UpperIndex);
    // The temperature stack exists only with heat transfer; SnowCellStart asks for it under the
    // same condition.
    if (heat_.active > 0)
        readStack(SnowStack::Temperature);
    // Temperatures from a stored state must not be initialised again, so the mark that a cold
    // start sets is cleared.
    snowTemperatureInitPending_ = false;
}

// Starts every own cell without snow: solid and liquid are 0, while thickness, density and
// temperature are nodata. SnowCellStart later recognises an empty level by its solid water of 0,
// not by the nodata in the other stacks.
void unsatzonmodellklasse::ColdStartSnowStacks()
{
    ColdStartSnowHeights();
    const double nodata = domain_.nodata;
    const int Ns = snowLayers_;
    // Stacks of one value in own cells (nodata elsewhere); thickness, density and temperature
    // are nodata in every cell.
    const auto fill = [&](SnowStack s, double ownValue, bool everyCellNodata)
    {
        SoilGridEntry& e = MakeSnowEntry(s, s != SnowStack::UpperIndex);
        ForEachRow(e.firstRow, e.lastRow,
                   [&](int r)
                   {
                       for (int c = 1; c <= domain_.ncols; ++c)
                       {
                           const bool own = IsOwnCell(r, c);
                           const double v = own && !everyCellNodata ? ownValue : nodata;
                           if (e.stack)
                               for (int l = 0; l <= Ns; ++l)
                                   e.stack[r][c][l] = v;
                           // The grid of a stack starts at 0 in own cells even where the stack
                           // itself is nodata. The upper index has no stack, so its grid takes the
                           // value: with 3 levels each own cell starts at 3.
                           e.grid[r][c] = e.stack ? (own ? 0.0 : nodata) : v;
                       }
                   });
        RegisterSnowEntry(s);
    };
    fill(SnowStack::Solid, 0.0, false);
    fill(SnowStack::Liquid, 0.0, false);
    fill(SnowStack::Thickness, 0.0, true);
    fill(SnowStack::Density, 0.0, true);
    fill(SnowStack::UpperIndex, Ns, false);
    if (heat_.active > 0)
    {
        fill(SnowStack::Temperature, 0.0, true);
        // The stack holds only nodata so far; the mark records that the snow temperatures still
        // have to be initialised.
        snowTemperatureInitPending_ = true;
    }
}

// Gives every own cell the geometry and the dry state of snow type 1, whatever other types the
// table has. The soil's geodetic heights must already be filled, because the snow levels are
// stacked on top of them.
void unsatzonmodellklasse::ColdStartSnowHeights()
{
    const SoilEntry& type = snowTable_[1];
    const int Ns = snowLayers_;
    const double nodata = domain_.nodata;
    Stack hgeo = grids_[static_cast<std::size_t>(SoilGrid::GeodeticHeads)].stack;
    SoilGridEntry& g = MakeSnowEntry(SnowStack::GeodeticHeights, true);
    SoilGridEntry& t = MakeSnowEntry(SnowStack::Theta, true);
    SoilGridEntry& h = MakeSnowEntry(SnowStack::HydraulicHeads, true);
    ForEachRow(g.firstRow, g.lastRow,
               [&](int r)
               {
                   for (int c = 1; c <= domain_.ncols; ++c)
                   {
                       double* G = g.stack[r][c];
                       double* th = t.stack[r][c];
                       double* hh = h.stack[r][c];
                       const bool own = IsOwnCell(r, c);
                       g.grid[r][c] = t.grid[r][c] = h.grid[r][c] = own ? 0.0 : nodata;
                       // Cells outside the own area are nodata at all levels, including level 0,
                       // and need no heights from the soil.
                       if (!own)
                       {
                           for (int l = 0; l <= Ns; ++l)
                               G[l] = th[l] = hh[l] = nodata;
                           continue;
                       }
                       // The lower boundary of the lowest snow level is level 0 of the soil's
                       // heights, which joins the two parts of the column without a gap.
                       G[Ns] = hgeo[r][c][0];
                       for (int k = Ns - 1; k >= 0; --k)
                           G[k] = G[k + 1] + type.thickness[static_cast<std::size_t>(k)];
                       // Every level starts at its residual water content. This has to come before
                       // the heads, which take their suction from it.
                       for (int k = 1; k <= Ns; ++k)
                           th[k] = type.theta_res[static_cast<std::size_t>(k)];
                       // The head is the height of the level's middle less the suction at its
                       // water content. Boundaries at 100.8 and 101.0 m and a suction of 5 m give
                       // 100.9 - 5 = 95.9 m.
                       for (int k = Ns; k >= 1; --k)
                           hh[k] = 0.5 * (G[k - 1] + G[k]) - type.SuctionAtWaterContent(k, th[k]);
                       // Level 0 stands for the top of the pack: the head of level 1 raised by
                       // half that level's thickness.
                       hh[0] = hh[1] + 0.5 * type.thickness[1];
                   }
               });
    // Registered in the order of the cold start: heights, water contents, heads.
    RegisterSnowEntry(SnowStack::GeodeticHeights);
    RegisterSnowEntry(SnowStack::Theta);
    RegisterSnowEntry(SnowStack::HydraulicHeads);
}

// Frees only entries marked as owned and then resets every entry, so no pointer to freed memory
// remains in snowStacks_.
void unsatzonmodellklasse::ReleaseLayeredSnow()
{
    for (SoilGridEntry& e : snowStacks_)
    {
        if (e.owned)
        {
            // The entry leaves the pool before its memory is freed, so the pool does not go on
            // listing a grid that is gone. An index of 0 or less means there is nothing to take
            // out.
            if (e.index > 0)
                ReleaseGrid(e.index);
            FreeMatrix3D(e.stack, e.firstRow, e.lastRow);
            FreeMatrix(e.grid, e.firstRow, e.lastRow, domain_.ncols);
        }
        e = SoilGridEntry();
    }
}
