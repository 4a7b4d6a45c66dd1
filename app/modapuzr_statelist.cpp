// What a state holds (core/gridio/statelist.h): written into the first process's state file at
// the run's end, once every grid and stack of the end state is written, and compared by a
// restart once its set-up has read every grid: a grid read that the list names must hold the
// listed bytes, a section the list names must be in the file, and a grid that a switched-on
// sub-model reads only when it is there is named when the state lacks it.

#include "app/modapuzr.h"
#include "core/errors.h"
#include "core/gridio/endstate.h"
#include "core/gridio/gridreader.h"
#include "core/gridio/statelist.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"
#include "soil/frame/statefile.h"

#include <algorithm>
#include <cinttypes>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

// Ties a stored state to the grid files written with it, by name, byte count and checksum.
// FinishStateFile measures the noted files at the end of a run and writes them as a list into the
// state file, together with the names of its sections. On a restart CheckStateList lets the first
// process hold the files read against that list and then spreads the result, so that all processes
// stop or continue together. Both sides shorten paths relative to the state file's folder, which
// is what makes the names match.
std::string FolderOf(const std::string& path)
{
    return fs::path(path).parent_path().string();
}

std::string Checksum(std::uint64_t checksum)
{
    // Sixteen hex digits and the terminator fit into 24 characters. Leading zeros are kept, so 255
    // becomes 00000000000000ff and two checksums in a message line up.
    char text[24];
    std::snprintf(text, sizeof text, "%016" PRIx64, checksum);
    return text;
}

// Returns a pointer into list.entries, or null when the file is not named. The pointer holds only
// while the list lives and its entries stay unchanged.
const statelist::Entry* Listed(const statelist::Contents& list, const std::string& folder,
                               const std::string& path)
{
    // The list holds names relative to the state file's folder, so the path has to be shortened in
    // the same way before the two are compared.
    const std::string name = statelist::RelativeName(folder, path);
    const auto at = std::find_if(list.entries.begin(), list.entries.end(),
                                 [&](const statelist::Entry& e) { return e.file == name; });
    return at == list.entries.end() ? nullptr : &*at;
}

bool Exists(const std::string& path)
{
    // With the error_code overload a path that cannot be queried counts as not there. The throwing
    // overload would raise an exception that the catch (int) in CheckStateList does not take.
    std::error_code failed;
    return fs::is_regular_file(path, failed);
}

// The first process's comparison (CheckStateList).
void CompareStateList(DiagnosticsLog* log, const std::string& statePath)
{
    const statelist::Contents list = statelist::ReadSection(log, statePath);
    const std::string folder = FolderOf(statePath);
    const std::string where = " in the list " + std::string(statelist::kSection) + " (line " +
                              std::to_string(list.line) + ") of the storage content file " +
                              statePath;
    // A state without the list is no failure: the section and checksum comparisons are skipped,
    // but the search for expected grids below still runs.
    if (!list.present && log)
        *log << "WARNING: the storage content file " << statePath << " holds no section "
             << statelist::kSection
             << " (a file of an older version): the grids and stacks this restart reads are not "
                "compared with the state its run wrote"
             << kEndEntry;
    if (list.present)
    {
        // Every section the list names is in the file.
        const std::vector<std::string> held = statelist::SectionsOf(statePath);
        for (const std::string& section : list.sections)
            if (std::find(held.begin(), held.end(), section) == held.end())
                Fail(log, errc::StateSectionMissing,
                     "the storage content file " + statePath + " holds no section " + section +
                         ", which its run wrote (it is named" + where +
                         "): was the section deleted or its header line changed? The run cannot "
                         "continue that state exactly");
        // Every grid and stack read that the list names holds the bytes the run wrote.
        for (const auto& [path, reader] : GridFilesRead())
        {
            const statelist::Entry* e = Listed(list, folder, path);
            // A file that the list does not name is passed over, because GridFilesRead can also
            // return grids that are no part of the state.
            if (!e)
                continue;
            long long bytes = -1;
            std::uint64_t checksum = 0;
            if (!statelist::Measure(path, bytes, checksum))
                Fail(log, errc::StateGridChanged,
                     "the state grid " + path + " (read for " + reader +
                         ") cannot be read again to compare it with the state's list");
            // One difference is enough to fail. Equal sizes with different checksums mean that the
            // contents were changed in place.
            if (bytes != e->bytes || checksum != e->checksum)
                Fail(log, errc::StateGridChanged,
                     "the state grid " + path + " (read for " + reader + ") holds " +
                         std::to_string(bytes) + " bytes of checksum " + Checksum(checksum) +
                         ", but the run that wrote the state wrote " + e->identifier +
                         " there as " + std::to_string(e->bytes) + " bytes of checksum " +
                         Checksum(e->checksum) + where +
                         ": it is no file of that state (copied from another run, or changed "
                         "since); put the file that run wrote in its place, or start from "
                         "another state");
        }
    }
    // The grids read only when they are there.
    for (const statelist::Expectation& x : statelist::Expectations())
    {
        // Without a list nothing counts as named, so in this loop a missing grid can then lead to
        // a warning but not to a failure.
        const statelist::Entry* e = list.present ? Listed(list, folder, x.path) : nullptr;
        // The grid may also lie there under its name with .nc appended, and either file counts as
        // present.
        const bool there = Exists(x.path) || Exists(x.path + ".nc");
        if (e && !there)
            Fail(log, errc::StateGridChanged,
                 "the state grid " + x.path + " of " + x.identifier +
                     " is missing, though the run that wrote the state wrote it (it is named" +
                     where + "): put that file in its place, or start from another state");
        // This test has to follow the failure above, which must also strike when there is no log.
        // A grid that is named and there needs no warning.
        if (e || !log)
            continue;
        // A grid that is there while the state has no list gets no message of its own, since the
        // warning about the absent section already covers it.
        if (there && list.present)
            *log << "WARNING: the state grid " << x.path << " of " << x.identifier
                 << " is read, but the state's list " << statelist::kSection << " in " << statePath
                 << " does not name it: it is no grid of the run that wrote that state, so the "
                    "run does not continue it exactly"
                 << kEndEntry;
        else if (!there)
            *log << "WARNING: the state in " << statePath << " holds no " << x.identifier
                 << ", which this run holds as state (it reads " << x.path << "): " << x.without
                 << ", so the run does not continue the earlier one exactly; for a restart that "
                    "does, the run that writes the state writes it at its end (write code 3) "
                    "under the name this run reads"
                 << kEndEntry;
    }
}
} // namespace

// The processes have to agree on whether stateListPath_ is empty, because those that go on meet in
// the reduction below.
void ModellApplication::CheckStateList()
{
    if (stateListPath_.empty())
        return;
    int code = 0;
    if (transport::Rank() == 0)
    {
        // The failure is held back as a number so that the first process still reaches the
        // reduction. If it left here, the others would wait for it.
        try
        {
            CompareStateList(log_, stateListPath_);
        }
        catch (int failed)
        {
            code = failed;
        }
    }
    // The other processes bring 0, so a code of 17 on the first one becomes 17 on all of them, and
    // all throw it. This works for positive codes only, as a negative one would lose against the
    // zeros.
    code = transport::MaxReduceBroadcast(code);
    if (code != 0)
        throw code;
}

// Returns whether the end state is lost: true if the caller already says so or if the assembly
// reports it. A process without a stateFile_ hands the caller's value back unchanged.
bool ModellApplication::FinishStateFile(bool lost)
{
    // The notes are fetched ahead of the early return, so this also happens on a process that
    // holds no state file.
    std::vector<statelist::Entry> files = statelist::TakeNotes();
    if (!stateFile_)
        return lost;
    // Every process has written its part of the stacks the processes write together.
    if (transport::IsDistributed())
        transport::Barrier();
    StateFileAssembly& state = *stateFile_;
    state.Write(StateWriter::Contents,
                [&](std::FILE* f)
                {
                    const std::string folder = FolderOf(state.Path());
                    for (statelist::Entry& e : files)
                    {
                        // While the end state is staged, the bytes lie under the staged name. The
                        // list still gets the final name, because that is where a restart looks
                        // for them.
                        const std::string written =
                            endstate::Staging() ? endstate::StagedName(e.file) : e.file;
                        if (!statelist::Measure(written, e.bytes, e.checksum))
                        {
                            *log_ << "FATAL: the file " << written
                                  << " of the end state cannot be read for the state's list"
                                  << kEndEntry;
                            // Throwing keeps an entry without valid measurements out of the list.
                            throw errc::StateFileLost;
                        }
                        // The name is shortened only after measuring, as the relative form would
                        // be looked up from the working directory.
                        e.file = statelist::RelativeName(folder, e.file);
                    }
                    // The section names come from the temporary file itself, so the other sections
                    // have to be written before this one. A section added later would not be
                    // listed, and a restart would not notice its loss.
                    statelist::WriteSection(f, statelist::SectionsOf(state.TemporaryPath()), files);
                });
    state.Finish();
    // Lost is asked after Finish, so that a failure while finishing counts too, and before the
    // reset destroys the assembly that state refers to.
    const bool stateLost = lost || state.Lost();
    stateFile_.reset();
    return stateLost;
}
