// "[SpinUp]": the spin-up settings and the hydrologic response units (HRUs), the groups of cells
// that share one class key and whose master cell the sub-models compute for all during spin-up.

#include "config/defltuzr.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/controlfile.h"
#include "core/process/exchange.h"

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
    const int first = HeldFirstRow();
    const int last = HeldLastRow();

    // A copy left open by an earlier reader is closed first.
    CloseControlFile();
    controlFile_ = std::fopen(controlFileName_.c_str(), "rt");
    if (!controlFile_)
        Fatal(errc::ControlFileOpen, "Error opening " + controlFileName_);
    int switchValue = 0;
    const bool section = FindSection("[SpinUp]", false);
    if (section)
        ControlFileScanner::ReadNumber(log_, controlFile_, switchValue, "[SpinUp]",
                                       "SpinUp-switch ");
    if (!section || switchValue == 0)
    {
        CloseControlFile();
        return;
    }
    std::string line;
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    ControlFileScanner::ReadNumber(log_, controlFile_, doTemperaturePreSpinUp, "[SpinUp]",
                                   "doTemperaturePreSpinUp ");
    ControlFileScanner::ReadNumber(log_, controlFile_, repeatCnt, "[SpinUp]", "repeatCnt ");
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    int numGrids = 0;
    ControlFileScanner::ReadNumber(log_, controlFile_, numGrids, "[SpinUp]", "numGrids ");
    ControlFileScanner::SkipRestOfLine(controlFile_, line);
    spinUp = switchValue;

    const Grid zone = (*pool_)[1].grid;
    const Grid owner = OwnerGrid(); // none with one process: every valid cell is ours
    const double nodata = domain_.nodata;
    auto owned = [&](int r, int c)
    { return zone[r][c] > nodata && (!owner || owner[r][c] == processNumber_); };
    // The number of a key on this process: a new key gets the next number and makes the cell
    // its master cell.
    std::map<std::string, std::uint64_t> numbers;
    auto numberOf = [&](const std::string& key, int r, int c, bool& isNew)
    {
        const auto found = numbers.find(key);
        isNew = found == numbers.end();
        if (!isNew)
            return found->second;
        const std::uint64_t n = hrus_.size();
        numbers.emplace(key, n);
        hrus_.push_back(HruRecord{n, key, r, c});
        return n;
    };

    int hruPosition = 0;
    int masterPosition = 0;
    Grid hru = nullptr;
    Grid master = nullptr;
    if (numGrids > 0)
    {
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
                Fatal(errc::HruClassTooLarge,
                      "Creating HRUs: the class width " + std::to_string(g.width) + " of grid " +
                          g.identifier + " is not above 0. Choose a class width above 0.");
            const int position =
                RequireOneOf3Grids(g.identifier, "[" + g.identifier + "]", g.identifier);
            g.rows = (*pool_)[position].grid;
        }
        const std::string full =
            "when trying to create HRU grid: no free grid found in memory (max position " +
            std::to_string(GridPool::kFullPosition) + ")";
        hruPosition = TakeFreeEntry(full);
        hru = OwnedGrid(first, last);
        RegisterGrid(hruPosition, "All_HydrologicResponseUnits", hru, nullptr, 1,
                     "HydrologicResponseUnits", 0, first, last);
        masterPosition = TakeFreeEntry(full);
        master = OwnedGrid(first, last);
        RegisterGrid(masterPosition, "Master_HydrologicResponseUnits", master, nullptr, 1,
                     "MasterHydrologicResponseUnits", 0, first, last);
        gridCount_ += 2;
        for (int r = first; r <= last; ++r)
        {
            const RowExtent& extent = rowExtents_[r];
            for (int c = extent.first; c >= 1 && c <= extent.last; ++c)
            {
                hru[r][c] = nodata;
                master[r][c] = nodata;
                if (classes[0].rows[r][c] == nodata || !owned(r, c))
                    continue;
                std::string key;
                for (const ClassGrid& g : classes)
                {
                    double v = g.rows[r][c];
                    if (v == nodata)
                        break;
                    hru[r][c] = 0;
                    if (g.squareRoot)
                        v = std::sqrt(std::fabs(v));
                    const double cls = std::floor(v / g.width);
                    if (cls > 9999)
                    {
                        char text[64];
                        std::snprintf(text, sizeof text, "%g", cls);
                        Fatal(errc::HruClassTooLarge,
                              std::string("Creating HRUs resulted in a re-classify result of ") +
                                  text + " for grid " + g.identifier +
                                  " at row=" + std::to_string(r) + " and col=" + std::to_string(c) +
                                  ". Only 10'000 Classes are allowed for each grid. Choose a "
                                  "larger class width or use lg2 spacing to reduce the amount "
                                  "of HRUs.");
                    }
                    char part[64];
                    std::snprintf(part, sizeof part, "%04.0lf'", cls);
                    key += part;
                }
                if (hru[r][c] != 0)
                    continue;
                bool isNew = false;
                const std::uint64_t n = numberOf(key, r, c, isNew);
                hru[r][c] = static_cast<double>(n);
                if (isNew)
                    master[r][c] = static_cast<double>(n);
            }
        }
        CloseControlFile();
    }
    else
    {
        CloseControlFile();
        hruPosition = FindGrid("HydrologicResponseUnits", false);
        if (hruPosition == 0)
            Fatal(errc::HruGridMissing,
                  "standard grid with identifier HydrologicResponseUnits not found (Hydrologic "
                  "Respond Units, HRU; used for SpinUp mode)");
        hru = (*pool_)[hruPosition].grid;
        masterPosition =
            TakeFreeEntry("when trying to create HRUMaster grid: no free grid found in memory "
                          "(max position " +
                          std::to_string(GridPool::kFullPosition) + ")");
        master = OwnedGrid(first, last);
        RegisterGrid(masterPosition, "MasterHydrologicResponseUnits", master, nullptr, 1,
                     "MasterHydrologicResponseUnits", 0, first, last);
        gridCount_ += 1;
        for (int r = domain_.firstRow; r <= domain_.lastRow; ++r)
        {
            const RowExtent& extent = rowExtents_[r];
            for (int c = extent.first; c >= 1 && c <= extent.last; ++c)
            {
                master[r][c] = nodata;
                // Cells outside the zone grid, of other processes or without a unit keep their
                // value: a missing value is no unit of its own.
                if (!owned(r, c) || hru[r][c] == nodata)
                    continue;
                char key[64];
                std::snprintf(key, sizeof key, "%0.lf", hru[r][c]);
                bool isNew = false;
                const std::uint64_t n = numberOf(key, r, c, isNew);
                hru[r][c] = static_cast<double>(n);
                if (isNew)
                    master[r][c] = static_cast<double>(n);
            }
        }
    }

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
