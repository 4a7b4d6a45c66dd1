// "[SpinUp]": the spin-up settings and the hydrologic response units (HRUs), the groups of cells
// that share one class key and whose master cell the sub-models compute for all during spin-up.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "core/process/exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace
{
struct ClassGrid
{
    std::string identifier;
    double width = 1;
    bool squareRoot = false;
    Grid rows = nullptr;
};

// The numbering of the units of this process: a new class key gets the next number and makes
// its cell the unit's master cell.
class HruNumbering
{
  public:
    HruNumbering(std::vector<HruRecord>& hrus, Grid zone, Grid owner, double nodata, int process)
        : hrus_(hrus), zone_(zone), owner_(owner), nodata_(nodata), process_(process)
    {
    }
    // A valid cell of this process (none as owner grid with one process: every valid cell is
    // ours).
    bool Owned(int r, int c) const
    {
        return zone_[r][c] > nodata_ && (!owner_ || owner_[r][c] == process_);
    }
    // Gives cell (r, c) the number of key in hru, and in master when the key is new.
    void Number(const std::string& key, int r, int c, Grid hru, Grid master)
    {
        const auto found = numbers_.find(key);
        const bool isNew = found == numbers_.end();
        std::uint64_t n = 0;
        if (isNew)
        {
            n = hrus_.size();
            numbers_.emplace(key, n);
            hrus_.push_back(HruRecord{n, key, r, c});
        }
        else
            n = found->second;
        hru[r][c] = static_cast<double>(n);
        if (isNew)
            master[r][c] = static_cast<double>(n);
    }

  private:
    std::vector<HruRecord>& hrus_;
    std::map<std::string, std::uint64_t> numbers_;
    Grid zone_;
    Grid owner_;
    double nodata_;
    int process_;
};

// The class key of cell (r, c): the classes of the class grids in their order, up to the first
// grid without a value, each as "%04.0lf'". A class above 9999 is fatal (code 1031).
std::string ClassKey(DiagnosticsLog* log, const std::vector<ClassGrid>& classes, int r, int c,
                     double nodata)
{
    std::string key;
    for (const ClassGrid& g : classes)
    {
        double v = g.rows[r][c];
        if (v == nodata)
            break;
        if (g.squareRoot)
            v = std::sqrt(std::fabs(v));
        const double cls = std::floor(v / g.width);
        if (cls > 9999)
        {
            char text[64];
            std::snprintf(text, sizeof text, "%g", cls);
            Fail(log, errc::HruClassTooLarge,
                 std::string("Creating HRUs resulted in a re-classify result of ") + text +
                     " for grid " + g.identifier + " at row=" + std::to_string(r) +
                     " and col=" + std::to_string(c) +
                     ". Only 10'000 Classes are allowed for each grid. Choose a "
                     "larger class width or use lg2 spacing to reduce the amount "
                     "of HRUs.");
        }
        char part[64];
        std::snprintf(part, sizeof part, "%04.0lf'", cls);
        key += part;
    }
    return key;
}
} // namespace

void defaultini::ReadSpinUp(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCnt,
                            std::vector<HruRecord>*& hruList)
{
    if (log_)
        *log_ << "DEBUG: Creating HRUs" << kEndEntry;
    hrus_.assign(1, HruRecord{});
    hruList = &hrus_;
    spinUp = 0;
    doTemperaturePreSpinUp = 0;
    repeatCnt = 0;
    int numGrids = 0;
    if (!ReadSpinUpSwitches(spinUp, doTemperaturePreSpinUp, repeatCnt, numGrids))
        return;
    int hruPosition = 0;
    int masterPosition = 0;
    if (numGrids > 0)
        ClassifyHrus(numGrids, hruPosition, masterPosition);
    else
        NumberHruGrid(hruPosition, masterPosition);
    WriteHruGrids(hruPosition, masterPosition);
}

bool defaultini::ReadSpinUpSwitches(int& spinUp, int& doTemperaturePreSpinUp, int& repeatCnt,
                                    int& numGrids)
{
    // A copy left open by an earlier reader is closed first.
    CloseControlFile();
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "Error opening " + controlFileName_);
    int switchValue = 0;
    const bool section = FindSection("[SpinUp]", false);
    if (section)
    {
        ControlFileScanner::ReadNumber(log_, controlFile_, switchValue, "[SpinUp]",
                                       "SpinUp-switch ");
        CheckLineValue("[SpinUp]", "line 1", switchValue);
    }
    if (!section || switchValue == 0)
    {
        CloseControlFile();
        return false;
    }
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    ControlFileScanner::ReadNumber(log_, controlFile_, doTemperaturePreSpinUp, "[SpinUp]",
                                   "doTemperaturePreSpinUp ");
    CheckLineValue("[SpinUp]", "line 2, word 1 (switch on)", doTemperaturePreSpinUp);
    ControlFileScanner::ReadNumber(log_, controlFile_, repeatCnt, "[SpinUp]", "repeatCnt ");
    CheckLineValue("[SpinUp]", "line 2, word 2 (switch on)", repeatCnt);
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    ControlFileScanner::ReadNumber(log_, controlFile_, numGrids, "[SpinUp]", "numGrids ");
    CheckLineValue("[SpinUp]", "line 3 (switch on)", numGrids);
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    spinUp = switchValue;
    return true;
}

void defaultini::ClassifyHrus(int numGrids, int& hruPosition, int& masterPosition)
{
    std::string line;
    std::vector<ClassGrid> classes(static_cast<std::size_t>(numGrids));
    for (ClassGrid& g : classes)
    {
        char identifier[2401] = {0};
        char method[2401] = {0};
        if (std::fscanf(controlFile_, "%2400s %lf %2400s", identifier, &g.width, method) != 3)
            ReportControlFileError("[SpinUp]", " error reading HRU defintions ");
        ControlFileScanner::SkipRestOfLine(controlFile_, line);
        g.identifier = identifier;
        g.squareRoot = std::string(method).find("sqrt") != std::string::npos;
        // A width of 0 or below would make every class infinite or turn it around.
        if (!(g.width > 0))
            Fatal(errc::HruClassTooLarge, "Creating HRUs: the class width " +
                                              std::to_string(g.width) + " of grid " + g.identifier +
                                              " is not above 0. Choose a class width above 0.");
        if (FindGrid(g.identifier, false) == 0 && FindGrid("[" + g.identifier + "]", false) == 0)
        {
            // The grids whose identifiers begin with the word (the land-use grids are
            // "landuse1" and on, one per layer).
            std::string similar;
            for (int i = GridPool::kFirstEntry;
                 i < GridPool::kFullPosition && (*pool_)[i].identifier.has_value(); ++i)
                if ((*pool_)[i].identifier->rfind(g.identifier, 0) == 0)
                    similar += (similar.empty() ? "" : ", ") + *(*pool_)[i].identifier;
            const ControlFileScanner::Place p = ControlFileScanner::PlaceOf(
                controlFile_, std::max(0L, std::ftell(controlFile_) - 1));
            Fatal(errc::RequiredGridMissing,
                  "[SpinUp], line " + std::to_string(p.line) + " \"" + p.text +
                      "\": the class grid " + g.identifier + " is no grid of the model" +
                      (similar.empty() ? std::string() : " (its grids named so: " + similar + ")") +
                      ": give the identifier of a grid of [standard_grids] or of a "
                      "meteorological input's result grid");
        }
        const int position =
            RequireOneOf3Grids(g.identifier, "[" + g.identifier + "]", g.identifier);
        g.rows = (*pool_)[position].grid;
    }
    const int first = HeldFirstRow();
    const int last = HeldLastRow();
    const std::string full =
        "when trying to create HRU grid: no free grid found in memory (max position " +
        std::to_string(GridPool::kFullPosition) + ")";
    hruPosition = TakeFreeEntry(full);
    const Grid hru = OwnedGrid(first, last);
    RegisterGrid(hruPosition, "All_HydrologicResponseUnits", hru, nullptr, 1,
                 "HydrologicResponseUnits", 0, first, last);
    masterPosition = TakeFreeEntry(full);
    const Grid master = OwnedGrid(first, last);
    RegisterGrid(masterPosition, "Master_HydrologicResponseUnits", master, nullptr, 1,
                 "MasterHydrologicResponseUnits", 0, first, last);
    gridCount_ += 2;
    const double nodata = domain_.nodata;
    HruNumbering numbering(hrus_, (*pool_)[1].grid, OwnerGrid(), nodata, processNumber_);
    for (int r = first; r <= last; ++r)
    {
        const RowExtent& extent = rowExtents_[r];
        for (int c = extent.first; c >= 1 && c <= extent.last; ++c)
        {
            hru[r][c] = nodata;
            master[r][c] = nodata;
            // Only the cells of this process's band are classified: a class grid may hold no
            // more rows than the band (the coordinate grids), so its value is read after the
            // ownership test.
            if (r < domain_.firstRow || r > domain_.lastRow || !numbering.Owned(r, c) ||
                classes[0].rows[r][c] == nodata)
                continue;
            numbering.Number(ClassKey(log_, classes, r, c, nodata), r, c, hru, master);
        }
    }
    CloseControlFile();
}

void defaultini::NumberHruGrid(int& hruPosition, int& masterPosition)
{
    CloseControlFile();
    hruPosition = FindGrid("HydrologicResponseUnits", false);
    if (hruPosition == 0)
        Fatal(errc::HruGridMissing,
              "standard grid with identifier HydrologicResponseUnits not found (Hydrologic "
              "Respond Units, HRU; used for SpinUp mode)");
    const Grid hru = (*pool_)[hruPosition].grid;
    masterPosition =
        TakeFreeEntry("when trying to create HRUMaster grid: no free grid found in memory "
                      "(max position " +
                      std::to_string(GridPool::kFullPosition) + ")");
    const Grid master = OwnedGrid(HeldFirstRow(), HeldLastRow());
    RegisterGrid(masterPosition, "MasterHydrologicResponseUnits", master, nullptr, 1,
                 "MasterHydrologicResponseUnits", 0, HeldFirstRow(), HeldLastRow());
    gridCount_ += 1;
    const double nodata = domain_.nodata;
    HruNumbering numbering(hrus_, (*pool_)[1].grid, OwnerGrid(), nodata, processNumber_);
    for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
    {
        const RowExtent& extent = rowExtents_[r];
        for (int c = extent.first; c >= 1 && c <= extent.last; ++c)
        {
            master[r][c] = nodata;
            // Cells outside the zone grid or of other processes keep their value.
            if (!numbering.Owned(r, c))
                continue;
            // A valid cell without a unit value is a unit of its own: its key names the cell, so
            // it is never lumped with other such cells and the sub-models compute it as its own
            // master.
            char key[64];
            if (hru[r][c] == nodata)
                std::snprintf(key, sizeof key, "nodata@%d,%d", r, c);
            else
                std::snprintf(key, sizeof key, "%0.lf", hru[r][c]);
            numbering.Number(key, r, c, hru, master);
        }
    }
}

void defaultini::WriteHruGrids(int hruPosition, int masterPosition)
{
    // Every process writes its own part, then the first writes the gathered grids.
    for (const int position : {hruPosition, masterPosition})
    {
        char name[2500];
        std::snprintf(name, sizeof name, "%s_%03d", (*pool_)[position].fileName->c_str(),
                      processNumber_);
        WriteGrid(name, (*pool_)[position].grid, OutputForms());
    }
    for (const int position : {hruPosition, masterPosition})
    {
        MPIGatherGrid(*this, position);
        if (processNumber_ == 0)
            WriteGrid(*(*pool_)[position].fileName, (*pool_)[position].grid, OutputForms());
    }
}
