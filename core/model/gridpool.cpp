/*
 * Keeps a fixed table of entries in which grids are found by identifier, and manages the companion
 * grids that the entries own. Register checks a request, frees earlier companions, fills the entry
 * and allocates what the write code asks for; Release empties the entry but leaves the producer's
 * grid alone. The look-ups scan upward and stop at the first gap, so positions have to be filled
 * without holes. Require searches with FindIdentifier and ends in FailRequired when nothing
 * matches. Fail does not return, which is why some paths have no return statement.
 */
#include "core/model/gridpool.h"

#include "core/errors.h"
#include "core/memory_handling.h"

#include <new>

// 1001 slots let a position index the vector directly, including the unused 0 and the reporting
// position 1000. No method changes the size afterwards, so references to entries stay valid as
// long as the pool lives.
GridPool::GridPool() : entries_(static_cast<std::size_t>(kFullPosition) + 1) {}

std::unique_ptr<GridPool> GridPool::Create(DiagnosticsLog& log)
{
    try
    {
        // Both the object and the vector made by its constructor are allocated here, so the
        // handler covers a failure of either.
        return std::make_unique<GridPool>();
    }
    catch (const std::bad_alloc&)
    {
        Fail(log, errc::Memory, "no free memory for creating grids ");
    }
}

int GridPool::FirstFreeEntry() const
{
    // The file name alone decides whether an entry is free, so a released position is handed out
    // again before higher ones. Nothing is reserved: two calls without a Register between them
    // return the same position.
    for (int i = kFirstEntry; i <= kLastEntry; ++i)
        if (!entries_[static_cast<std::size_t>(i)].fileName)
            return i;
    return kFullPosition;
}

PoolEntryView GridPool::EntryView(int position) const
{
    const GridPoolEntry& e = (*this)[position];
    PoolEntryView v;
    v.grid = e.grid;
    v.stack = e.stack;
    v.levelCount = e.levelCount;
    v.firstRow = e.firstRow;
    v.lastRow = e.lastRow;
    // The view gets the address of the entry's text, not a copy, and null for none. Release
    // destroys that text, so a view must not be used after it.
    v.identifier = e.identifier ? &*e.identifier : nullptr;
    v.fileName = e.fileName ? &*e.fileName : nullptr;
    return v;
}

// --- look-up ----------------------------------------------------------------------------------

int GridPool::Find(const std::string& identifier, bool includeEmpty) const
{
    const GridPool& pool = *this;
    if (!pool[1].fileName)
        return 0; // an empty pool
    // Entry 1 is compared without the grid test of the loop below: it is found even while it has
    // no grid, and its missing grid does not end the scan.
    if (pool[1].identifier && *pool[1].identifier == identifier)
        return 1;
    for (int i = 2; i <= kLastEntry; ++i)
    {
        const GridPoolEntry& entry = pool[i];
        if (!entry.fileName)
            return 0;
        // An entry without a grid ends the scan and is not skipped: with a stack-only entry at 5,
        // a grid at 6 is found only with includeEmpty.
        if (!entry.grid && !includeEmpty)
            return 0;
        if (entry.identifier && *entry.identifier == identifier)
            return i;
    }
    return 0;
}

int GridPool::FindIdentifier(const std::string& identifier) const
{
    for (int i = kFirstEntry; i <= kLastEntry; ++i)
    {
        const GridPoolEntry& entry = (*this)[i];
        // The stop test here is the identifier, not the file name as in Find, so an entry that has
        // a file name but no identifier yet ends this scan.
        if (!entry.identifier)
            return 0;
        if (*entry.identifier == identifier)
            return i;
    }
    return 0;
}

namespace
{
// The message of a failed look-up of one grid.
std::string NotFoundMessage(const std::string& identifier, const std::string& requester)
{
    return "\n---------------- !!! ERROR !!!  --------------------------\n" + identifier +
           " not found in memory,\nThese data are needed within " + requester +
           " \nif they are interpolated data, please specify an interpolator for\n" + identifier +
           " in the control file or read it in as a standardfile,\n"
           "-----------------------------------------------------------\n";
}

// The message of a failed look-up of alternatives; list is "a, b or c" (or "a, b, c or d").
std::string NoneOfMessage(const std::string& list, const std::string& requester)
{
    return "\n---------------- !!! ERROR !!!  ------------------------------------\n"
           "Wether " +
           list + " \nwhere found in memory,\nOne of these data sets has to be present within " +
           requester +
           " \nIf the data are to be interpolated, please specify an interpolatior for\n" + list +
           " in the control file,\nor read it as a standard grid \n"
           "-----------------------------------------------------------------------\n";
}
} // namespace

int GridPool::Require(const std::vector<std::string>& alternatives, DiagnosticsLog* log,
                      const std::string& requester) const
{
    // Position 0 is not a valid entry, so the result of the look-up can serve directly as the
    // condition.
    for (const std::string& identifier : alternatives)
        if (int position = FindIdentifier(identifier))
            return position;
    FailRequired(alternatives, log, requester);
}

void GridPool::FailRequired(const std::vector<std::string>& alternatives, DiagnosticsLog* log,
                            const std::string& requester)
{
    if (alternatives.size() == 1)
        Fail(log, errc::RequiredGridMissing, NotFoundMessage(alternatives[0], requester));
    // "a, b or c": commas between all but the last two.
    std::string list;
    for (std::size_t i = 0; i < alternatives.size(); ++i)
    {
        // With three alternatives, i = 1 gets a comma and i = 2 gets " or ", because 2 + 1 equals
        // the size.
        if (i > 0)
            list += i + 1 == alternatives.size() ? " or " : ", ";
        list += alternatives[i];
    }
    Fail(log, errc::RequiredGridMissing, NoneOfMessage(list, requester));
}

// --- registration and release -----------------------------------------------------------------

namespace
{
// Fails with code 1402 when text is longer than limit characters; what names the text.
void CheckLength(DiagnosticsLog* log, const std::string& text, std::size_t limit,
                 const std::string& what)
{
    if (text.size() > limit)
        Fail(log, errc::NameTooLong,
             what + " longer than " + std::to_string(limit) +
                 " characters: " + text.substr(0, 100) + "...");
}
} // namespace

// Frees over the band stored in the entry, so it must run before firstRow and lastRow are
// overwritten, and with the ncols used for the allocation. Companions that were not allocated are
// passed to FreeMatrix as null. The borrowed vegetation look-up grids are left untouched.
void GridPool::FreeCompanions(GridPoolEntry& entry, memory_handling& allocator, int ncols)
{
    for (Grid* companion : {&entry.sumGrid, &entry.sumCount, &entry.minimumGrid, &entry.maximumGrid,
                            &entry.vegetationGrid})
    {
        allocator.FreeMatrix(*companion, entry.firstRow, entry.lastRow, ncols);
        *companion = nullptr;
    }
    entry.sumName.clear();
    entry.minimumName.clear();
    entry.maximumName.clear();
    entry.vegetationName.clear();
}

void GridPool::Register(const GridRegistration& r, memory_handling& allocator, int ncols, int nrows,
                        DiagnosticsLog* log, const std::string& requester)
{
    // A caller may pass the result of FirstFreeEntry on unchecked: a full pool then gets its own
    // message, ahead of the general range test.
    if (r.index == kFullPosition)
        Fail(log, errc::NoFreeGrid,
             "no free grid in memory,(max. " + std::to_string(kFullPosition) + ")!");
    if (r.index < kFirstEntry || r.index > kLastEntry)
        Fail(log, errc::NoFreeGrid,
             "grid pool position " + std::to_string(r.index) + " is not one of 1.." +
                 std::to_string(kLastEntry) + " (grid " + r.identifier.substr(0, 100) + " in " +
                 requester + ")");
    // All checks come before the first change to the entry, so a refused registration leaves it as
    // it was.
    CheckLength(log, r.fileName, GridPoolEntry::kMaxFileNameLength,
                "file name of grid " + r.identifier.substr(0, 100));
    CheckLength(log, r.identifier, GridPoolEntry::kMaxIdentifierLength, "grid identifier");

    GridPoolEntry& entry = (*this)[r.index];
    // An entry that holds another grid or stack stays as it is: overwriting it would leave its
    // owner's grid behind unseen.
    if ((entry.grid && entry.grid != r.grid) || (entry.stack && entry.stack != r.stack))
        Fail(log, errc::NoFreeGrid,
             "grid pool position " + std::to_string(r.index) + " holds " +
                 entry.identifier.value_or(std::string()).substr(0, 100) + " already (grid " +
                 r.identifier.substr(0, 100) + " of " + requester + ")");
    // Companions of an earlier registration of this entry are replaced, not leaked; they cover
    // that registration's band.
    FreeCompanions(entry, allocator, ncols);

    entry.fileName = r.fileName;
    // An output name that is already there wins. Registering the entry again under another file
    // name without a Release therefore keeps the first output name.
    if (!entry.outputName)
    {
        entry.outputName = r.fileName;
        entry.ownsOutputName = 1;
    }
    entry.identifier = r.identifier;
    entry.grid = r.grid;
    entry.stack = r.stack;
    entry.levelCount = r.levelCount;
    // A write code of 2315 gives digit1 = 5, digit2 = 1, digit3 = 3 and digit4 = 2: a sum grid
    // with its counts, both extremes and a vegetation grid are then allocated below.
    entry.digit1 = r.writeCode % 10;
    entry.digit2 = (r.writeCode % 100) / 10;
    const int digit3 = (r.writeCode % 1000) / 100;
    entry.minimumFlag = (digit3 == 1 || digit3 == 3) ? 1 : 0;
    entry.maximumFlag = (digit3 == 2 || digit3 == 3) ? 1 : 0;
    entry.digit4 = (r.writeCode % 10000) / 1000;
    // The owner sets this flag after registering, so it has to set it again after each further
    // registration.
    entry.runSum = false;
    entry.firstRow = r.firstRow;
    entry.lastRow = r.lastRow;

    // The periodic output starts over, as for an entry registered for the first time: a
    // second registration must not continue the date stamps (a spurious "_001" name) or keep
    // the vegetation grids looked up for the earlier one.
    entry.stepCounter = 0;
    entry.extremesStarted = 0;
    entry.stampCounter = 0;
    // Month and day 0 match no real date, so the first stamped name after a registration has
    // counter 0.
    entry.lastStamp = {};
    entry.vegetationStart = nullptr;
    entry.vegetationStop = nullptr;
    entry.vegetationDuration = nullptr;

    // The band is the one just stored in the entry, which FreeCompanions later uses to free these
    // grids.
    auto companion = [&]() { return allocator.matrix(r.firstRow, r.lastRow, ncols, nrows); };
    if (entry.digit2 != 0)
    {
        entry.sumGrid = companion();
        entry.sumCount = companion();
        entry.sumName = r.fileName;
    }
    if (entry.minimumFlag)
    {
        entry.minimumGrid = companion();
        entry.minimumName = r.fileName;
    }
    if (entry.maximumFlag)
    {
        entry.maximumGrid = companion();
        entry.maximumName = r.fileName;
    }
    if (entry.digit4 != 0)
    {
        entry.vegetationGrid = companion();
        entry.vegetationName = r.fileName;
    }
}

void GridPool::Release(int index, memory_handling& allocator, int ncols)
{
    // Position 1000 passes although Register refuses it; its entry exists, so clearing it is
    // harmless.
    if (index < kFirstEntry || index > kFullPosition)
        return;
    GridPoolEntry& entry = (*this)[index];
    // Without a file name and identifier the entry ends the scans of both look-ups: releasing
    // position 5 hides 6 and above until 5 is filled again.
    entry.fileName.reset();
    entry.identifier.reset();
    entry.levelCount = 0;
    entry.grid = nullptr;
    entry.stack = nullptr;
    entry.stepCounter = 0;
    entry.digit1 = 0;
    // The band is not reset by this method, because FreeCompanions still needs it here.
    FreeCompanions(entry, allocator, ncols);
    // An output name that Register did not make stays, and the next registration of this position
    // uses it.
    if (entry.ownsOutputName == 1)
    {
        entry.outputName.reset();
        entry.ownsOutputName = 0;
    }
}
