// The grid-pool operations of modelobject: registration, look-up and release of pool entries.
// Look-ups scan from entry 1 and stop at the first free entry, so a grid registered behind a
// gap is invisible; every process registers in the same order, so positions agree everywhere.

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/model/modelobject.h"

int modelobject::FindGrid(const std::string& identifier, bool includeEmpty)
{
    if (!pool_)
        return 0;
    const GridPool& pool = *pool_;
    if (!pool[1].fileName)
        return 0; // an empty pool
    if (pool[1].identifier && *pool[1].identifier == identifier)
        return 1;
    for (int i = 2; i <= GridPool::kLastEntry; ++i)
    {
        const GridPoolEntry& entry = pool[i];
        if (!entry.fileName)
            return 0;
        if (!entry.grid && !includeEmpty)
            return 0;
        if (entry.identifier && *entry.identifier == identifier)
            return i;
    }
    return 0;
}

// Position of the first entry with the identifier, scanning until the first entry without an
// identifier (an entry without a grid does not end the scan); 0 when there is none.
int modelobject::ScanIdentifier(const std::string& identifier) const
{
    if (!pool_)
        return 0;
    for (int i = GridPool::kFirstEntry; i <= GridPool::kLastEntry; ++i)
    {
        const GridPoolEntry& entry = (*pool_)[i];
        if (!entry.identifier)
            return 0;
        if (*entry.identifier == identifier)
            return i;
    }
    return 0;
}

int modelobject::RequireGrid(const std::string& identifier)
{
    if (int position = ScanIdentifier(identifier))
        return position;
    Fatal(errc::RequiredGridMissing,
          "\n---------------- !!! ERROR !!!  --------------------------\n" + identifier +
              " not found in memory,\nThese data are needed within " + name_ +
              " \nif they are interpolated data, please specify an interpolator for\n" +
              identifier +
              " in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n");
}

namespace
{
// The message of a failed look-up of alternatives; list is "a, b or c" (or "a, b, c or d").
std::string NoneOfMessage(const std::string& list, const std::string& objectName)
{
    return "\n---------------- !!! ERROR !!!  ------------------------------------\n"
           "Wether " +
           list + " \nwhere found in memory,\nOne of these data sets has to be present within " +
           objectName +
           " \nIf the data are to be interpolated, please specify an interpolatior for\n" + list +
           " in the control file,\nor read it as a standard grid \n"
           "-----------------------------------------------------------------------\n";
}
} // namespace

int modelobject::RequireOneOf3Grids(const std::string& first, const std::string& second,
                                    const std::string& third)
{
    for (const std::string* id : {&first, &second, &third})
        if (int position = ScanIdentifier(*id))
            return position;
    Fatal(errc::RequiredGridMissing, NoneOfMessage(first + ", " + second + " or " + third, name_));
}

int modelobject::RequireOneOf4Grids(const std::string& first, const std::string& second,
                                    const std::string& third, const std::string& fourth)
{
    for (const std::string* id : {&first, &second, &third, &fourth})
        if (int position = ScanIdentifier(*id))
            return position;
    Fatal(errc::RequiredGridMissing,
          NoneOfMessage(first + ", " + second + ", " + third + " or " + fourth, name_));
}

void modelobject::FreeCompanions(GridPoolEntry& entry)
{
    for (Grid* companion : {&entry.sumGrid, &entry.sumCount, &entry.minimumGrid, &entry.maximumGrid,
                            &entry.vegetationGrid})
    {
        FreeMatrix(*companion, entry.firstRow, entry.lastRow, domain_.ncols);
        *companion = nullptr;
    }
    entry.sumName.clear();
    entry.minimumName.clear();
    entry.maximumName.clear();
    entry.vegetationName.clear();
}

void modelobject::RegisterGrid(int index, const std::string& fileName, Grid grid, Stack stack,
                               int levelCount, const std::string& identifier, int writeCode,
                               int firstRow, int lastRow)
{
    if (index == GridPool::kFullPosition)
        Fatal(errc::NoFreeGrid,
              "no free grid in memory,(max. " + std::to_string(GridPool::kFullPosition) + ")!");
    if (!pool_)
        Fatal(errc::NoFreeGrid, "no grid pool given to " + name_);
    if (index < GridPool::kFirstEntry || index > GridPool::kLastEntry)
        Fatal(errc::NoFreeGrid, "grid pool position " + std::to_string(index) +
                                    " is not one of 1.." + std::to_string(GridPool::kLastEntry) +
                                    " (grid " + identifier.substr(0, 100) + " in " + name_ + ")");
    CheckLength(fileName, GridPoolEntry::kMaxFileNameLength,
                "file name of grid " + identifier.substr(0, 100));
    CheckLength(identifier, GridPoolEntry::kMaxIdentifierLength, "grid identifier");

    GridPoolEntry& entry = (*pool_)[index];
    entry.fileName = fileName;
    if (!entry.outputName)
    {
        entry.outputName = fileName;
        entry.ownsOutputName = 1;
    }
    entry.identifier = identifier;
    entry.grid = grid;
    entry.stack = stack;
    entry.levelCount = levelCount;
    entry.stepCounter = 0;
    entry.extremesStarted = 0;
    entry.digit1 = writeCode % 10;
    entry.digit2 = (writeCode % 100) / 10;
    const int digit3 = (writeCode % 1000) / 100;
    entry.minimumFlag = (digit3 == 1 || digit3 == 3) ? 1 : 0;
    entry.maximumFlag = (digit3 == 2 || digit3 == 3) ? 1 : 0;
    entry.digit4 = (writeCode % 10000) / 1000;
    entry.firstRow = firstRow;
    entry.lastRow = lastRow;

    // Companions of an earlier registration of this entry are replaced, not leaked.
    FreeCompanions(entry);
    auto companion = [&]() { return matrix(firstRow, lastRow, domain_.ncols, domain_.nrows); };
    if (entry.digit2 != 0)
    {
        entry.sumGrid = companion();
        entry.sumCount = companion();
        entry.sumName = fileName;
    }
    if (entry.minimumFlag)
    {
        entry.minimumGrid = companion();
        entry.minimumName = fileName;
    }
    if (entry.maximumFlag)
    {
        entry.maximumGrid = companion();
        entry.maximumName = fileName;
    }
    if (entry.digit4 != 0)
    {
        entry.vegetationGrid = companion();
        entry.vegetationName = fileName;
    }

    // Digit 1 = 8: the grid is written at once under its output name followed by ".filled".
    if (entry.digit1 == 8)
        OutputGrid(index, true, false);
}

void modelobject::ReleaseGrid(int index)
{
    if (!pool_ || index < GridPool::kFirstEntry || index > GridPool::kFullPosition)
        return;
    GridPoolEntry& entry = (*pool_)[index];
    entry.fileName.reset();
    entry.identifier.reset();
    entry.levelCount = 0;
    entry.grid = nullptr;
    entry.stack = nullptr;
    entry.stepCounter = 0;
    entry.digit1 = 0;
    FreeCompanions(entry);
    if (entry.ownsOutputName == 1)
    {
        entry.outputName.reset();
        entry.ownsOutputName = 0;
    }
}
