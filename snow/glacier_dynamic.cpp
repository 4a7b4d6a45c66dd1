// Dynamic glaciers of the snow model (glacier methods 11 to 13): the rest of "[ice_firn]", the
// glacier grids with the firn levels, the glacier list, the snow step of a glacier cell with its
// two snow covers, the cumulative mass balance and, once a year on the configured date, the
// firn ageing, new glaciers on deep snow packs and the area change of every glacier
// (glacier_list.h), worked on the first process over gathered grids.

#include "snow/snowmod.h"

#include "core/calendar/calendar.h"
#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/log/textutil.h"
#include "core/model/controlfile.h"
#include "core/process/transport.h"
#include "tables/value_ranges.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <utility>
#include <vector>

namespace
{
constexpr const char* kFatalBar = "\n-----------Fatal Error:----------\n";
constexpr const char* kReadBar = "\n------------- Fatal Error: -------------\n";
constexpr const char* kIceFirn = "[ice_firn]";
constexpr const char* kDynamic = " (methods 11 to 13)";
} // namespace

// --- set-up --------------------------------------------------------------------------------------

void schneemodellklasse::SetUpDynamicGlacier()
{
    wholeGridOnRank0_ = true;
    if (processNumber_ == 0)
    {
        snowFirstRow_ = 1;
        snowLastRow_ = domain_.nrows;
    }
    glacierFraction_ = RequireRows("GlacierizedCells");
    glacierCodes_ = RequireRows("GlacierCodes");
}

// Every glacier cell needs a code, and a cold start needs glaciers with codes; a run that reads
// the glacier state of an earlier run continues it even when every glacier of that run vanished
// (the run goes on without glaciers, as the earlier one would have). Fractions outside 0..1
// count as their bound wherever they are used; the set-up says how many there are. Runs on the
// first process after the section is read.
void schneemodellklasse::CheckGlacierCodes()
{
    bool glacier = false, coded = false;
    GlacierFractionBounds bounds;
    for (int r = snowFirstRow_; r <= snowLastRow_; ++r)
        for (int c = std::max(rowExtents_[r].first, 1); c <= rowExtents_[r].last; ++c)
        {
            if (subbasinGrid_[r][c] != domain_.nodata)
                bounds.Add(glacierFraction_[r][c], domain_.nodata, r, c);
            if (glacierFraction_[r][c] > 0)
            {
                glacier = true;
                if (glacierCodes_[r][c] == domain_.nodata)
                    Fatal(errc::GlacierSetUp,
                          std::string(kFatalBar) +
                              "There is a cell in the GlacierizedCells-grid having no valid value "
                              "in \nGlacierCodes (must be an integer ID for each separate "
                              "glacier) at row " +
                              std::to_string(r) + " and col " + std::to_string(c));
            }
            if (subbasinGrid_[r][c] != domain_.nodata && glacierCodes_[r][c] > 0)
                coded = true;
        }
    ReportGlacierFractionBounds(bounds);
    if (readGlacierGrids_ == 1)
        return;
    if (!glacier)
        Fatal(errc::GlacierSetUp, std::string(kFatalBar) +
                                      "There are no glacierized cells in GlacierizedCells-grid "
                                      "(all nodata or equal to 0)!");
    if (!coded)
    {
        const GridPoolEntry& e = (*pool_)[FindGrid("GlacierCodes", false)];
        Fatal(errc::GlacierSetUp, "\n----------- Fatal Error: ----------\nThe GlacierCodes grid (" +
                                      e.fileName.value_or("") +
                                      ")contains nodata values only. \nDynamic glacier modelling "
                                      "will not be possible without \ndistinct glacier codes for "
                                      "each glacier");
    }
}

void schneemodellklasse::GlacierFractionBounds::Add(double f, double nodata, int r, int c)
{
    if (f == nodata)
        return;
    if (f > 0)
        ++glacierCells;
    if (f >= 0 && f <= 1)
        return;
    if (above + below == 0)
    {
        firstRow = r;
        firstColumn = c;
    }
    if (f > 1)
    {
        highest = above > 0 ? std::max(highest, f) : f;
        ++above;
    }
    else
    {
        lowest = below > 0 ? std::min(lowest, f) : f;
        ++below;
    }
}

void schneemodellklasse::ReportGlacierFractionBounds(const GlacierFractionBounds& b)
{
    if (b.above + b.below == 0 || !log_)
        return;
    const int entry = FindGrid("GlacierizedCells", false);
    const std::string file = entry > 0 ? (*pool_)[entry].fileName.value_or("") : std::string();
    std::ostringstream text;
    text << "WARNING: the glacier grid GlacierizedCells (" << file << ") holds fractions outside "
         << "0..1 in " << b.above + b.below << " basin cells, the first in row " << b.firstRow
         << ", column " << b.firstColumn << ":";
    if (b.above > 0)
        text << " " << b.above << " above 1 (up to " << b.highest << "), which count as 1"
             << (b.below > 0 ? ";" : "");
    if (b.below > 0)
        text << " " << b.below << " below 0 (down to " << b.lowest << "), which count as 0";
    if (2 * b.above > b.glacierCells)
        text << ". Most of its glacier cells hold fractions above 1: suspect the units (percent "
                "where a fraction of the cell belongs)";
    *log_ << text.str() << kEndEntry;
}

// Entries 22 to 52 of "[ice_firn]".
void schneemodellklasse::ReadDynamicGlacierSection()
{
    std::FILE* f = controlFile_;
    std::string& b = lineBuffer_;
    const std::string n = name_;
    auto value = [&](const char* format, ControlTarget t, const std::string& prompt)
    { ReadControlValue(f, format, t, prompt + n, b); };
    auto pair = [&](StatId id, const std::string& prompt)
    {
        ReadControlValuePair(f, "%s%d", &stats_[id].fileName, &stats_[id].code, prompt + n, b);
        CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, "statistic lines, word 2"),
                  stats_[id].code);
    };
    // A number in its range of the table of value ranges (tables/value_ranges_snow.cpp), named
    // by the file, its line and the section.
    auto check = [&](const std::string& where, double v)
    { CheckRead(PlaceRead(kIceFirn), ValueRangeOf(kIceFirn, where), v); };
    auto grid = [&](GridId id, const std::string& namePrompt, const std::string& codePrompt)
    {
        value("%s", &grids_[id].fileName, namePrompt);
        value("%d", &grids_[id].writeCode, codePrompt);
        check("write code lines", grids_[id].writeCode);
    };
    const std::string cell = "glacierized fraction of cell) ";
    pair(kStatSnowMeltOnIce, "name of the qSnowOnGlac-statistic-file for ");
    value("%d", &readGlacierGrids_, "read grid parameter for glacier model ");
    check(std::string("line 24") + kDynamic, readGlacierGrids_);
    ReadFirnLines();
    grid(kFirnWE, "name of the firn stack for ", "write code for the firn stack in ");
    pair(kStatFirnWE, "name of the firn-statistic-file for ");
    grid(kMassBalance, "name of the glacier mass balance grid for ",
         "write code for glacier mass balance grid in ");
    grid(kOldMassBalance, "name of the glacier mass balance grid (old reference) for ",
         "write code for glacier mass balance grid (old reference) in ");
    pair(kStatMassBalanceSubbasin, "name of the glacier mass balance statistics file (1) for ");
    pair(kStatMassBalanceGlacierPart, "name of the glacier mass balance statistics file (2) for ");
    value("%lf", &glacierParams_.melt.debrisScaling,
          "global debris scaling factor (requirede when using a debris_on_glaciers grid) ");
    // The debris factor scales the ice melt: below 0 the ice would grow above the melt threshold.
    check(std::string("line 37") + kDynamic, glacierParams_.melt.debrisScaling);
    pair(kStatSnowWithoutGlaciers, "name of the snow statistics for snow on glacier for ");
    grid(kSolidOnGlacier, "name of the snow storage grid (solid fraction of WE, " + cell + "for ",
         "write code for snow storage grid (solid fraction of WE, " + cell + "in ");
    grid(kLiquidOnGlacier, "name of the snow storage grid (liquid fraction of WE, " + cell + "for ",
         "write code for snow storage grid (liquid fraction of WE, " + cell + "in ");
    grid(kTotalOnGlacier, "name of the snow storage grid (total on " + cell + "for ",
         "write code for snow storage grid (total on " + cell + "in ");
    grid(kSnowMeltOnGlacier,
         "name of the snow snow melt grid (incl. rain, total on " + cell + "for ",
         "write code for snow melt grid (incl. rain, total on " + cell + "in ");
    grid(kSurfTempOnGlacier,
         "name of the snow surface temperature grid (incl. rain, total on " + cell + "for ",
         "write code for snow surface temperature  (incl. rain, total on " + cell + "in ");
    grid(kSnowTempOnGlacier,
         "name of the snow temperature grid (incl. rain, total on " + cell + "for ",
         "write code for snow temperature grid (incl. rain, total on " + cell + "in ");
    grid(kSnowEvaporationOnGlacier,
         "name of the snow evaporation grid (incl. rain, total on " + cell + "for ",
         "write code for snow evaporation grid (incl. rain, total on " + cell + "in ");
    ReadNewGlacierLine();
}

bool schneemodellklasse::ReadNumberLine(const char* section, const char* what, int count,
                                        double* values, std::string* places)
{
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    std::string place = PlaceRead(section);
    std::size_t at = 0;
    for (int k = 0; k < count; ++k)
    {
        std::string word = NextWord(line, at);
        // A line that ends before the numbers do continues on the next (as the numbers have
        // always been read), up to the end of the file.
        while (word.empty() && !std::feof(controlFile_))
        {
            ControlFileScanner::SkipRestOfLine(controlFile_, line);
            place = PlaceRead(section);
            at = 0;
            word = NextWord(line, at);
        }
        if (word.empty() || !std::strchr("0123456789+-.", word[0]))
            return false;
        if (!ParseWholeNumber(word, values[k]))
            Fatal(errc::ControlFileEntry,
                  "error in control file, " + place + ": the word \"" + word + "\" of " + what +
                      " is not a number" +
                      (word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                           : " (write the number alone)"));
        places[k] = place;
    }
    return true;
}

void schneemodellklasse::CheckWholeNumber(const std::string& place, const char* name, double v)
{
    if (v != std::floor(v))
        Fatal(errc::ControlFileEntry, "error in control file, " + place + ": " + name + " = " +
                                          FormatText("%g", v) + " is not a whole number");
}

// Lines 25 to 27, each number a whole word in its range; the rest of the line after the last
// number is a comment.
void schneemodellklasse::ReadFirnLines()
{
    glacier::GlacierListParameters& p = listParams_;
    const std::string dynamic = kDynamic;
    auto entry = [&](int line, int word) -> const ValueRange&
    {
        return ValueRangeOf(kIceFirn, "line " + std::to_string(line) + ", word " +
                                          std::to_string(word) + dynamic);
    };
    std::string place[4];
    double firn[3] = {0, 0, 0};
    if (!ReadNumberLine(kIceFirn, "the firn levels", 3, firn, place))
        Fatal(errc::GlacierSetUp, std::string(kReadBar) +
                                      "Could not read the three parameters firn_levels (int),\n"
                                      "firn_base (double), and deltafirnper100m (double)  \n"
                                      "for dynamic glacier modelling ");
    CheckWholeNumber(place[0], "firn levels", firn[0]);
    // The initial firn grows with the height above the firn base (mm per m): not below 0.
    for (int k = 0; k < 3; ++k)
        CheckRead(place[k], entry(25, k + 1), firn[k]);
    firnLevels_ = static_cast<int>(firn[0]);
    firnBase_ = firn[1];
    deltaFirn_ = firn[2];
    double date[2] = {0, 0};
    if (!ReadNumberLine(kIceFirn, "the yearly evaluation's date", 2, date, place))
        Fatal(errc::GlacierSetUp,
              std::string(kReadBar) +
                  "Could not read the two parameters GMBEvalDay (int 1...31)\n"
                  "and GMBEvalMonth (int 1..12) for dynamic glacier modelling ");
    CheckWholeNumber(place[0], "day of the yearly evaluation", date[0]);
    CheckWholeNumber(place[1], "month of the yearly evaluation", date[1]);
    CheckRead(place[0], entry(26, 1), date[0]);
    CheckRead(place[1], entry(26, 2), date[1]);
    GMBEvalDay_ = static_cast<int>(date[0]);
    GMBEvalMonth_ = static_cast<int>(date[1]);
    // The evaluation runs at the end of this day of every year: a day that some year lacks
    // (31 September, 29 February) would leave the glaciers unchanged without a word.
    const int monthDays = calendar::DaysInMonth(calendar::kCommonYear, GMBEvalMonth_);
    if (GMBEvalDay_ > monthDays)
        Fatal(errc::ParameterRange,
              place[1] + ": the day and month of the yearly evaluation " +
                  std::to_string(GMBEvalDay_) + " " + std::to_string(GMBEvalMonth_) +
                  " are no day of every year (day 1 to " + std::to_string(monthDays) +
                  " of month " + std::to_string(GMBEvalMonth_) + ")");
    double va[4] = {0, 0, 0, 0};
    if (!ReadNumberLine(kIceFirn, "the volume-area relation", 4, va, place))
        Fatal(errc::GlacierSetUp,
              std::string(kReadBar) +
                  "Could not read the four parameters VAscaling, VAexponent, numElevBands and "
                  "extraWeightFactorBand0\nfor Volume-Area-Relation in dynamic glacier modelling ");
    // V = c A^g: a volume that grows with the area (c, g > 0); at least one elevation band to
    // spread the area change over; the extra weight of the lowest band at least 0.
    CheckWholeNumber(place[2], "numElevBands", va[2]);
    CheckWholeNumber(place[3], "extraWeightFactorBand0", va[3]);
    for (int k = 0; k < 4; ++k)
        CheckRead(place[k], entry(27, k + 1), va[k]);
    p.VAscaling = va[0];
    p.VAexponent = va[1];
    p.numElevBands = static_cast<int>(va[2]);
    p.extraWeightFactorBand0 = static_cast<int>(va[3]);
}

// The optional last line: the snow pack that stays on a partly glacierized cell and the share of
// a cell a new glacier covers.
void schneemodellklasse::ReadNewGlacierLine()
{
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    const std::string place = PlaceRead(kIceFirn);
    double v[2] = {0, 0};
    int n = 0;
    std::size_t at = 0;
    for (std::string word = NextWord(line, at);
         n < 2 && !word.empty() && std::strchr("0123456789+-.", word[0]); word = NextWord(line, at))
    {
        if (!ParseWholeNumber(word, v[n]))
            Fatal(errc::ControlFileEntry,
                  "error in control file, " + place + ": the word \"" + word +
                      "\" of the line of new glaciers is not a number" +
                      (word.find(',') != std::string::npos ? " (the decimal separator is \".\")"
                                                           : " (write the number alone)"));
        ++n;
    }
    if (n >= 1)
        maxSnowPackToCreateGlacier_ = v[0];
    if (n >= 2)
        listParams_.relSizeNewGlacier = v[1];
    // The snow pack that starts a glacier is a water equivalent (mm, at least 0); the new
    // glacier covers a share of its cell above 0 (a glacier of no area would hold the water it
    // takes nowhere).
    const std::string dynamic = kDynamic;
    CheckRead(place, ValueRangeOf(kIceFirn, "line 53, word 1" + dynamic),
              maxSnowPackToCreateGlacier_);
    CheckRead(place, ValueRangeOf(kIceFirn, "line 53, word 2" + dynamic),
              listParams_.relSizeNewGlacier);
    if (n < 2 && log_)
        *log_ << "WARNING: \n------------- warning: -------------\n"
              << "Could not read the two optional parameters maxSnowPackToCreateGlacier (double),\n"
              << "and relSizeNewGlacier (double) for dynamic glacier modelling that will be used "
                 "for creating new glaciers\n"
              << "Setting default values of 1000 and 0.25, i.e. 1000 mm SWE will rmain on a cell "
                 "that is partly glacierized already, the rest is put into the glacier.\n"
              << "For cells with no existing glacier, the amount > 1000 will be used to create a "
                 "glacier that encompasses 25% of the cell"
              << kEndEntry;
}

// --- grids ---------------------------------------------------------------------------------------

void schneemodellklasse::CreateSubbasinGrid(GridId id, const std::string& identifier, int first,
                                            int last)
{
    CreateGrid(id, identifier, first, last, 0.0);
    Grid g = grids_[id].rows;
    for (int r = first; r <= last; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            g[r][c] = subbasinGrid_[r][c] == domain_.nodata ? domain_.nodata : 0.0;
}

void schneemodellklasse::CopyGrid(GridId id, const std::string& identifier, Grid from)
{
    grids_[id].fileName = identifier;
    CreateGrid(id, identifier, snowFirstRow_, snowLastRow_, 0.0);
    Grid g = grids_[id].rows;
    for (int r = snowFirstRow_; r <= snowLastRow_; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            g[r][c] = from[r][c];
}

void schneemodellklasse::SetUpDynamicGlacierGrids()
{
    const int sf = snowFirstRow_, sl = snowLastRow_;
    const int pf = packFirstRow_, pl = packLastRow_;
    if (readGlacierGrids_ == 1)
    {
        ReadFirnStack();
        ReadGlacierGrid(kMassBalance, "GlacierMassBalance", false, true);
        ReadGlacierGrid(kOldMassBalance, "OldGlacierMassBalance", false, true);
        CrossFillMassBalance();
        ReadGlacierGrid(kSolidOnGlacier, "SolidSnowStorage_onGlacier", false, false);
        ReadGlacierGrid(kLiquidOnGlacier, "LiquidSnowStorage_onGlacier", false, false);
        ReadGlacierGrid(kTotalOnGlacier, "TotalSnowStorage_onGlacier", false, false);
    }
    else
    {
        SetUpFirnStack();
        CreateSubbasinGrid(kMassBalance, "GlacierMassBalance", sf, sl);
        CreateSubbasinGrid(kOldMassBalance, "OldGlacierMassBalance", sf, sl);
        CreateSubbasinGrid(kSolidOnGlacier, "SolidSnowStorage_onGlacier", pf, pl);
        CreateSubbasinGrid(kLiquidOnGlacier, "LiquidSnowStorage_onGlacier", pf, pl);
        CreateSubbasinGrid(kTotalOnGlacier, "TotalSnowStorage_onGlacier", pf, pl);
    }
    if (IsEnergyBalance(method_))
    {
        if (readGlacierGrids_ == 1)
        {
            ReadGlacierGrid(kSurfTempOnGlacier, "surftemp_onGlacier", true, false);
            ReadGlacierGrid(kSnowTempOnGlacier, "snowtemp_onGlacier", true, false);
        }
        else
        {
            // As the ordinary pack temperatures: no snow, no temperature.
            TakeOrCreate(kSurfTempOnGlacier, "surftemp_onGlacier", pf, pl, domain_.nodata);
            TakeOrCreate(kSnowTempOnGlacier, "snowtemp_onGlacier", pf, pl, domain_.nodata);
        }
        grids_[kEnergyBalanceOnGlacier].fileName = "EnergyBalance_onGlacier";
        TakeOrCreate(kEnergyBalanceOnGlacier, "EnergyBalance_onGlacier", pf, pl, 0.0);
    }
    CopyGrid(kFractionOld, "GlacierizedCellsOld", glacierFraction_);
    CopyGrid(kCodesOld, "GlacierCodesOld", glacierCodes_);
    // The rows of the exchange and lake-cell grids, whose cells exist during an evaluation
    // only (HoldEvaluationGrids).
    columnExchangeRows_.assign(static_cast<std::size_t>(domain_.nrows) + 2, nullptr);
    lakeCellRows_.assign(static_cast<std::size_t>(domain_.nrows) + 2, nullptr);
    CreateSubbasinGrid(kSnowMeltOnGlacier, "SnowMelt_onGlacier", domain_.firstRow, domain_.lastRow);
    CreateSubbasinGrid(kSnowEvaporationOnGlacier, "SnowEvaporation_onGlacier", domain_.firstRow,
                       domain_.lastRow);
    if (processNumber_ == 0)
        BuildGlacierList();
    ShrinkFirnStackToBand();
    HoldListGridsWhole(false);
    ChooseShareGrids();
    HoldShareGridsWhole(false);
}

namespace
{
constexpr schneemodellklasse::GridId kListGrids[] = {
    schneemodellklasse::kFractionOld, schneemodellklasse::kCodesOld,
    schneemodellklasse::kMassBalance, schneemodellklasse::kOldMassBalance,
    schneemodellklasse::kFirnWE};
} // namespace

// Made at the set-up: the cells of no process are never written afterwards (the gathers and
// scatters move own cells, the cell steps visit own cells), so that is still their value. Grids
// read from a state are kept whole (their cells of no process hold what the files hold).
void schneemodellklasse::HoldListGridsWhole(bool whole)
{
    const int bf = domain_.firstRow, bl = domain_.lastRow;
    if (processNumber_ != 0 || processCount_ < 2 || readGlacierGrids_ == 1 ||
        (snowFirstRow_ == bf && snowLastRow_ == bl))
        return;
    if (whole == !listGridsCut_)
        return;
    for (GridId id : kListGrids)
    {
        SnowGrid& g = grids_[id];
        if (!g.rows)
            continue;
        if (whole)
        {
            WidenRows(g.rows, snowFirstRow_, snowLastRow_, domain_.ncols);
            for (int r = snowFirstRow_; r <= snowLastRow_; ++r)
                if (r < bf || r > bl)
                    for (int c = 1; c <= domain_.ncols; ++c)
                        g.rows[r][c] = ListGridStartValue(id, r, c);
        }
        else
            KeepRows(g.rows, bf, bl, domain_.ncols);
        g.firstRow = whole ? snowFirstRow_ : bf;
        g.lastRow = whole ? snowLastRow_ : bl;
        if (g.entry > 0)
        {
            (*pool_)[g.entry].firstRow = g.firstRow;
            (*pool_)[g.entry].lastRow = g.lastRow;
        }
    }
    listGridsCut_ = !whole;
}

double schneemodellklasse::ListGridStartValue(GridId id, int r, int c) const
{
    const double nodata = domain_.nodata;
    switch (id)
    {
    case kFractionOld:
        return glacierFraction_[r][c];
    case kCodesOld:
        return glacierCodes_[r][c];
    case kFirnWE:
    {
        // SetUpFirnStack: the sum of the levels.
        double v = 0;
        if (!StartFirnLevel(r, c, v))
            return nodata;
        double sum = 0;
        for (int k = 1; k <= firnLevels_; ++k)
            sum += v;
        return sum;
    }
    default: // the mass balances (CreateSubbasinGrid)
        return subbasinGrid_[r][c] == nodata ? nodata : 0.0;
    }
}

namespace
{
// Visits the cells of rows 1..nrows outside first..last that no other process owns
// ("MPIRegions" below 1: outside the zone grid), row by row: a gather into the first process's
// grid leaves them as they are.
template <class Visit>
void ForCellsNoGatherFills(Grid owners, int nrows, int ncols, int first, int last, Visit&& visit)
{
    for (int r = 1; r <= nrows; ++r)
        if (r < first || r > last)
            for (int c = 1; c <= ncols; ++c)
                if (!(owners[r][c] >= 1))
                    visit(r, c);
}

bool SameBits(double a, double b)
{
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
} // namespace

void schneemodellklasse::ChooseShareGrids()
{
    const char* const ids[] = {"GlacierizedCells", "GlacierCodes"};
    for (std::size_t k = 0; k < shareGrids_.size(); ++k)
    {
        HeldShareGrid& s = shareGrids_[k];
        s = HeldShareGrid{};
        if (k == 0 && IsSlide(method_))
            continue;
        const int entry = FindGrid(ids[k], false);
        if (entry <= 0)
            continue;
        const GridPoolEntry& e = (*pool_)[entry];
        if (e.grid && e.firstRow <= 1 && e.lastRow >= domain_.nrows && e.standard.periodCount <= 0)
            s.entry = entry;
    }
}

// The first cut also cuts the grid's companions (sums, extremes), which nothing reads beyond
// the band; the entry keeps the band and halo from then on, also while the grid itself is whole
// during an evaluation (which reads it alone).
void schneemodellklasse::HoldShareGridsWhole(bool whole)
{
    const int n = domain_.nrows, m = domain_.ncols;
    if (processNumber_ != 0 || processCount_ < 2 || !ownerGrid_ ||
        (domain_.firstRow <= 1 && domain_.lastRow >= n))
        return;
    const int first = std::max(1, domain_.firstRow - 1);
    const int last = std::min(n, domain_.lastRow + 1);
    for (HeldShareGrid& s : shareGrids_)
    {
        if (s.entry <= 0 || s.cut != whole)
            continue;
        GridPoolEntry& e = (*pool_)[s.entry];
        Grid g = e.grid;
        if (whole)
        {
            WidenRows(g, 1, n, m);
            auto run = s.kept.begin();
            std::int64_t taken = 0;
            ForCellsNoGatherFills(ownerGrid_, n, m, first, last,
                                  [&](int r, int c)
                                  {
                                      if (taken == run->first)
                                      {
                                          ++run;
                                          taken = 0;
                                      }
                                      g[r][c] = run->second;
                                      ++taken;
                                  });
            s.kept.clear();
        }
        else
        {
            s.kept.clear();
            ForCellsNoGatherFills(ownerGrid_, n, m, first, last,
                                  [&](int r, int c)
                                  {
                                      if (!s.kept.empty() &&
                                          SameBits(s.kept.back().second, g[r][c]))
                                          ++s.kept.back().first;
                                      else
                                          s.kept.emplace_back(1, g[r][c]);
                                  });
            KeepRows(g, first, last, m);
            if (e.firstRow != first || e.lastRow != last)
            {
                for (Grid companion :
                     {e.sumGrid, e.sumCount, e.minimumGrid, e.maximumGrid, e.vegetationGrid})
                    KeepRows(companion, first, last, m);
                e.firstRow = first;
                e.lastRow = last;
            }
        }
        s.cut = !whole;
    }
}

// The list is built: the first process keeps the firn levels of its band only (the other
// processes hold no more), and gathers them whole for each yearly evaluation. The sum grid
// stays whole, as the list reads it beside the shares.
void schneemodellklasse::ShrinkFirnStackToBand()
{
    const int bf = domain_.firstRow, bl = domain_.lastRow;
    if (!firnStack_ || (snowFirstRow_ == bf && snowLastRow_ == bl))
        return;
    Stack band = AllocMatrix3D(bf, bl, 1, domain_.ncols, firnLevels_, domain_.nrows);
    for (int r = bf; r <= bl; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
            std::copy(firnStack_[r][c], firnStack_[r][c] + firnLevels_ + 1, band[r][c]);
    FreeMatrix3D(firnStack_, snowFirstRow_, snowLastRow_);
    firnStack_ = band;
    (*pool_)[grids_[kFirnWE].entry].stack = band;
    ReleaseWholeFirn();
}

void schneemodellklasse::ReleaseWholeFirn()
{
    if (firnWhole_)
        FreeMatrix3D(firnWhole_, 1, domain_.nrows);
    firnWhole_ = nullptr;
    // The list borrows the band's stack until the next evaluation gathers the whole one.
    if (processNumber_ == 0 && glacierMethod_ > 10)
        glacierList_.Bind(log_, WholeGlacierGrids(), listParams_);
}

// The firn levels 1..n of a glacier cell start at (elevation - firn_base) x deltafirnper100m
// (mm per m), not below 0; level 0 and the grid hold their sum; other cells hold nodata.
void schneemodellklasse::SetUpFirnStack()
{
    SnowGrid& g = grids_[kFirnWE];
    const int sf = snowFirstRow_, sl = snowLastRow_, n = firnLevels_;
    firnStack_ = AllocMatrix3D(sf, sl, 1, domain_.ncols, n, domain_.nrows);
    g.rows = matrix(sf, sl, domain_.ncols, domain_.nrows);
    g.owned = true;
    g.firstRow = sf;
    g.lastRow = sl;
    for (int r = sf; r <= sl; ++r)
        for (int c = 1; c <= domain_.ncols; ++c)
        {
            double* level = firnStack_[r][c];
            double v = 0;
            if (!StartFirnLevel(r, c, v))
            {
                std::fill(level, level + n + 1, domain_.nodata);
                g.rows[r][c] = domain_.nodata;
                continue;
            }
            level[0] = 0;
            for (int k = 1; k <= n; ++k)
            {
                level[k] = v;
                level[0] += v;
            }
            g.rows[r][c] = level[0];
        }
    g.entry = NextFreeEntry();
    RegisterGrid(g.entry, g.fileName, g.rows, firnStack_, n, "firn_WE_stack", g.writeCode, sf, sl);
}

// The water equivalent of each firn level of a glacier cell at the start, mm: the firn grows
// with the height above the firn base. False for a cell of no sub-basin or without glacier.
bool schneemodellklasse::StartFirnLevel(int r, int c, double& level) const
{
    if (subbasinGrid_[r][c] == domain_.nodata || !(glacierFraction_[r][c] > 0))
        return false;
    level = std::max(0.0, (elevation_[r][c] - firnBase_) * deltaFirn_);
    return true;
}

glacier::GlacierGrids schneemodellklasse::WholeGlacierGrids()
{
    glacier::GlacierGrids w;
    w.nrows = domain_.nrows;
    w.ncols = domain_.ncols;
    w.nodata = domain_.nodata;
    w.cellSize = domain_.cellsize;
    w.extents = rowExtents_;
    w.rankedZone = subbasinGrid_;
    w.fraction = glacierFraction_;
    w.codes = glacierCodes_;
    w.codesOld = grids_[kCodesOld].rows;
    w.fractionOld = grids_[kFractionOld].rows;
    w.elevation = elevation_;
    w.firnWE = grids_[kFirnWE].rows;
    w.firnLevels = firnWhole_ ? firnWhole_ : firnStack_;
    w.firnCount = firnLevels_;
    w.massBalance = grids_[kMassBalance].rows;
    w.oldMassBalance = grids_[kOldMassBalance].rows;
    w.closed = lakeCellRows_.data();
    return w;
}

// The column exchange and the lake cells are needed at the yearly evaluation only, over all rows
// on the first process: their cells are allocated (zeroed) for it and given back after it, so
// that the first process does not carry two whole grids through the year.
void schneemodellklasse::HoldEvaluationGrids(bool hold)
{
    const int sf = snowFirstRow_, sl = snowLastRow_;
    const std::size_t width = static_cast<std::size_t>(domain_.ncols) + 2;
    const std::size_t cells = hold ? static_cast<std::size_t>(sl - sf + 1) * width : 0;
    for (auto [values, rows] : {std::pair{&columnExchangeCells_, &columnExchangeRows_},
                                std::pair{&lakeCellCells_, &lakeCellRows_}})
    {
        if (hold)
            values->assign(cells, 0.0);
        else
            std::vector<double>().swap(*values);
        for (int r = sf; r <= sl; ++r)
            (*rows)[static_cast<std::size_t>(r)] =
                hold ? values->data() + static_cast<std::size_t>(r - sf) * width : nullptr;
    }
}

// First process: the list from the codes, the initial volumes, the bands.
void schneemodellklasse::BuildGlacierList()
{
    glacierList_.Bind(log_, WholeGlacierGrids(), listParams_);
    glacierList_.CheckGlacierSubbasins();
    glacierList_.SetInitialVolumes();
}

void schneemodellklasse::ReleaseDynamicGlacier()
{
    if (firnStack_)
        FreeMatrix3D(firnStack_, snowFirstRow_, snowLastRow_);
    firnStack_ = nullptr;
    if (firnWhole_)
        FreeMatrix3D(firnWhole_, 1, domain_.nrows);
    firnWhole_ = nullptr;
    glacierList_ = glacier::GlacierList{};
}

// --- the snow step of a glacier cell -------------------------------------------------------------

// Both snow covers of the cell, then firn and ice once the snow on the glacier is gone: the index
// rules for methods 11 and 12 (which sublimate nothing), the snow method of the model for
// method 13. canopySnow: the canopy's snow as a cell mean (CanopySnow).
double schneemodellklasse::DynamicGlacierCell(int r, int c, double T, double P, double canopySnow,
                                              double& deposition)
{
    deposition = 0;
    glacier::GlacierIndexParameters p = glacierParams_;
    p.melt.Asnow = Asnow_;
    p.melt.Aice = Aice_;
    p.melt.T0 = T0_;
    p.melt.spd = 1440.0 / timeStep_;
    p.T0R = T0R_;
    p.transzone = transzone_;
    p.CWH = CWH_;
    p.nodata = domain_.nodata;
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    glacier::GlacierCellState s;
    s.solid = cell(kSolid);
    s.liquid = cell(kLiquid);
    s.total = cell(kTotal);
    s.hasSurface = true;
    s.gSolid = cell(kSolidOnGlacier);
    s.gLiquid = cell(kLiquidOnGlacier);
    s.gTotal = cell(kTotalOnGlacier);
    s.firnLevels = firnStack_[r][c];
    s.firnCount = firnLevels_;
    const double I = glacierRadiation_ ? glacierRadiation_[r][c] : 0.0;
    const double d =
        glacier::DebrisFactor(debris_ != nullptr, debris_ ? debris_[r][c] : 0.0, domain_.nodata);
    glacier::GlacierCellResult res;
    double vapour = 0;
    if (glacierMethod_ == 13)
        vapour = GlacierSurfaceSnow(r, c, T, P, canopySnow, s, res, deposition);
    else
    {
        res = glacier::IndexRuleCell(p, T, P, I, d, s, canopySnow);
        if (IsEnergyBalance(method_))
            WriteSnowEvaporation(r, c, 0.0);
        cell(kSnowFraction) = res.snow;
        cell(kRainFraction) = res.rain;
        cell(kOutflow) = res.outflow;
        cell(kMeltOutflow) = res.meltOutflow;
        // The canopy's snow brings no tracer.
        if (layeredSnowActive_ && res.snow > 0)
            UpdateSnowStack(r, c, false, 1.0, res.snow, T, snow::StackWater::Precipitation,
                            std::max(0.0, res.snow - canopySnow) / res.snow);
        StackMelt(r, c, res.taken, T);
    }
    cell(kSolid) = s.solid;
    cell(kLiquid) = s.liquid;
    cell(kSolidOnGlacier) = s.gSolid;
    cell(kLiquidOnGlacier) = s.gLiquid;
    cell(kTotalOnGlacier) = s.gSolid + s.gLiquid;
    cell(kSnowMeltOnGlacier) = res.snowMeltOnGlacier;
    cell(kMeltFirn) = res.firn;
    cell(kMeltIce) = res.ice;
    cell(kFirnWE) = s.firnLevels[0];
    return vapour;
}

// Glacier method 13: the model's snow method on the ordinary cover and on the glacier surface
// (which takes the snow and rain of the ordinary call, the canopy's snow and the deposition
// included), then firn and ice. The ordinary cover books as an ordinary cell does: its
// sublimation, its energy balance, and the deposition in the water input.
double schneemodellklasse::GlacierSurfaceSnow(int r, int c, double T, double P, double canopySnow,
                                              glacier::GlacierCellState& s,
                                              glacier::GlacierCellResult& res, double& deposition)
{
    auto cell = [&](GridId id) -> double& { return grids_[id].rows[r][c]; };
    const bool energy = IsEnergyBalance(method_);
    const bool balance = energy && heatTransferActive_;
    snow::SnowCellState o, gs;
    o.solid = s.solid;
    o.liquid = s.liquid;
    gs.solid = s.gSolid;
    gs.liquid = s.gLiquid;
    if (energy)
    {
        o.packTemp = cell(kSnowTemp);
        o.surfTemp = cell(kSurfTemp);
        gs.packTemp = cell(kSnowTempOnGlacier);
        gs.surfTemp = cell(kSurfTempOnGlacier);
        if (balance && grids_[kEnergyBalance].rows)
            o.energyBalance = cell(kEnergyBalance);
        if (balance && grids_[kEnergyBalanceOnGlacier].rows)
            gs.energyBalance = cell(kEnergyBalanceOnGlacier);
    }
    double dep = 0, sub = 0, gdep = 0, gsub = 0, M = 0, M2 = 0;
    const bool two = timeStep_ > 720;
    const double Tn = two ? temperatureNight_[r][c] : T;
    const double w1 = two ? nightFraction_ : 1.0;
    M = ComputeSnowCell(r, c, Tn, w1, canopySnow, P, o, false, dep, sub);
    M2 = ComputeSnowCell(r, c, Tn, w1, 0.0, P, gs, true, gdep, gsub);
    if (two)
    {
        const double nightSnow = cell(kSnowFraction), nightRain = cell(kRainFraction);
        M += ComputeSnowCell(r, c, T, dayFraction_, canopySnow, P, o, false, dep, sub);
        M2 += ComputeSnowCell(r, c, T, dayFraction_, 0.0, P, gs, true, gdep, gsub);
        WeighStepSplit(r, c, nightSnow, nightRain);
    }
    const double taken =
        snow::ReleaseMelt(M, CWH_, o.solid, o.liquid, res.outflow, res.meltOutflow);
    StackMelt(r, c, taken, T);
    cell(kOutflow) = res.outflow;
    cell(kMeltOutflow) = res.meltOutflow;
    if (dep != 0)
        waterInput_[r][c] = P + dep;
    if (energy)
    {
        cell(kSnowTemp) = o.packTemp;
        cell(kSurfTemp) = o.surfTemp;
        WriteSnowEvaporation(r, c, sub);
        cell(kSnowTempOnGlacier) = gs.packTemp;
        cell(kSurfTempOnGlacier) = gs.surfTemp;
        cell(kSnowEvaporationOnGlacier) = gsub != 0 ? -gsub : 0.0;
        if (balance && grids_[kEnergyBalance].rows)
            cell(kEnergyBalance) = o.energyBalance;
        if (balance && grids_[kEnergyBalanceOnGlacier].rows)
            cell(kEnergyBalanceOnGlacier) = gs.energyBalance;
    }
    s.solid = o.solid;
    s.liquid = o.liquid;
    s.gSolid = gs.solid;
    s.gLiquid = gs.liquid;
    glacier::GlacierIndexParameters p = glacierParams_;
    p.melt.method = 13;
    p.melt.Asnow = Asnow_;
    p.melt.Aice = Aice_;
    p.melt.T0 = T0_;
    p.melt.spd = 1440.0 / timeStep_;
    p.CWH = CWH_;
    p.nodata = domain_.nodata;
    const double I = glacierRadiation_ ? glacierRadiation_[r][c] : 0.0;
    const double d =
        glacier::DebrisFactor(debris_ != nullptr, debris_ ? debris_[r][c] : 0.0, domain_.nodata);
    glacier::SurfaceMeltAndFirnIce(p, T, I, d, M2, s, res);
    deposition = dep;
    return -sub;
}
