#include "core/gridio/endstate.h"

#include "core/gridio/statelock.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/interrupt.h"
#include "core/process/transport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace endstate
{

volatile std::sig_atomic_t g_pending = 0;

namespace
{
namespace fs = std::filesystem;

constexpr const char* kJournalName = "end_state.journal";
constexpr const char* kJournalHead = "talvo end state journal";
constexpr const char* kJournalEnd = "end";
// "copy\t<a copy of the journal>" and "home\t<the folder of the staging lists>" lines.
constexpr const char* kCopyKey = "copy";
constexpr const char* kHomeKey = "home";
constexpr const char* kListPrefix = "end_state_";
constexpr const char* kListSuffix = ".staged";
// Message tag of the gathered pairs (far from the tags of the grid exchanges).
constexpr int kPairsTag = 31000;

// A file of the end state: its temporary and final name and, in a journal, the temporary
// file's size in bytes (-1: not noted, a journal of an older version).
struct Entry
{
    std::string temporary;
    std::string final;
    long long bytes = -1;
};

struct Journal
{
    std::vector<std::string> copies;
    std::string home;
    std::vector<Entry> entries;
    bool ended = false; // its "end" line read: the journal is whole
};

// The staging of this process's run. Written outside parallel regions only.
struct Staging
{
    bool on = false;
    DiagnosticsLog* log = nullptr;
    std::vector<std::string> folders; // the home folder first
    std::vector<Entry> pairs;
    std::set<std::string> finals;
    std::FILE* list = nullptr;
    // The files are the first process's (gathered for the journal): a stop removes none.
    bool handedOver = false;
    long stopAfterFiles = 0;   // 0: off
    long stopAfterRenames = 0; // 0: off
    long failRename = 0;       // 0: off
    std::string pauseFile;     // empty: off
    long written = 0;
};
Staging g_staging;

std::string Folder(const std::string& folder)
{
    return folder.empty() ? std::string(".") : folder;
}

std::string InFolder(const std::string& folder, const std::string& name)
{
    return (fs::path(Folder(folder)) / name).string();
}

std::string ListPath(const std::string& folder, int process)
{
    return InFolder(folder, kListPrefix + std::to_string(process) + kListSuffix);
}

std::string FolderOf(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// One spelling of a folder, for comparisons and for the journal.
std::string Canonical(const std::string& folder)
{
    std::error_code failed;
    const fs::path canonical = fs::weakly_canonical(fs::path(Folder(folder)), failed);
    return failed ? fs::absolute(Folder(folder)).lexically_normal().string() : canonical.string();
}

std::vector<std::string> Distinct(const std::vector<std::string>& folders)
{
    std::vector<std::string> distinct;
    std::set<std::string> seen;
    for (const std::string& f : folders)
        if (seen.insert(Canonical(f)).second)
            distinct.push_back(Canonical(f));
    return distinct;
}

long EnvironmentCount(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : 0;
}

// Syncs a file or folder to the disk; false when it cannot be opened or synced.
bool SyncPath(const std::string& path, bool directory)
{
    const int fd = ::open(path.empty() ? "." : path.c_str(),
                          O_RDONLY | (directory ? O_DIRECTORY : 0) | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

std::string ErrorText()
{
    return std::strerror(errno);
}

// "<temporary>\t<final>" lines of a staging list; a line cut short (no tab, no line break) ends
// it: the file it would name was never created.
std::vector<Entry> ReadList(const std::string& path)
{
    std::vector<Entry> entries;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && !in.eof())
    {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            break;
        entries.push_back({line.substr(0, tab), line.substr(tab + 1), -1});
    }
    return entries;
}

Journal ReadJournal(const std::string& path)
{
    Journal j;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && !in.eof())
    {
        if (line == kJournalEnd)
        {
            j.ended = true;
            break;
        }
        if (line == kJournalHead)
            continue;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            break;
        const std::string first = line.substr(0, tab);
        const std::string rest = line.substr(tab + 1);
        if (first == kCopyKey)
            j.copies.push_back(rest);
        else if (first == kHomeKey)
            j.home = rest;
        else
        {
            Entry e{first, rest, -1};
            const std::size_t size = rest.find('\t');
            if (size != std::string::npos)
            {
                e.final = rest.substr(0, size);
                e.bytes = std::strtoll(rest.c_str() + size + 1, nullptr, 10);
            }
            j.entries.push_back(e);
        }
    }
    return j;
}

std::string JournalText(const Journal& j)
{
    std::string text = std::string(kJournalHead) + "\n";
    for (const std::string& c : j.copies)
        text += std::string(kCopyKey) + "\t" + c + "\n";
    text += std::string(kHomeKey) + "\t" + j.home + "\n";
    for (const Entry& e : j.entries)
        text += e.temporary + "\t" + e.final + "\t" + std::to_string(e.bytes) + "\n";
    return text + kJournalEnd + "\n";
}

std::vector<std::string> StagingLists(const std::string& folder)
{
    std::vector<std::string> lists;
    std::error_code failed;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(Folder(folder)), failed))
    {
        const std::string name = e.path().filename().string();
        const std::string suffix = kListSuffix;
        if (name.rfind(kListPrefix, 0) == 0 && name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), std::string::npos, suffix) == 0)
            lists.push_back(e.path().string());
    }
    std::sort(lists.begin(), lists.end());
    return lists;
}

// Removes path; a file that is not there counts as removed.
bool Remove(const std::string& path)
{
    return std::remove(path.c_str()) == 0 || errno == ENOENT;
}

[[noreturn]] void JournalKept(DiagnosticsLog* log, const std::string& journal,
                              const std::string& what)
{
    Fail(log, errc::StateFileLost,
         "the end state noted in " + journal + " cannot be put in place: " + what +
             "; the journal is kept, and the next start in its folder completes it (the folders "
             "hold the earlier state or a part of the new one until then)");
}

// Renames every temporary file of the journal that is still there onto its final name, in the
// journal's order, and syncs the folders; returns how many it renamed. A temporary file that is
// not there was renamed before when its final file has the size noted; otherwise it is lost. The
// fault switches count the renames. Any failure: StateFileLost, the journal kept.
int PutInPlace(DiagnosticsLog* log, const Journal& j, const std::string& journal, long stopAfter,
               long failAt)
{
    int renamed = 0;
    std::set<std::string> folders;
    for (const Entry& e : j.entries)
    {
        folders.insert(FolderOf(e.final));
        std::error_code failed;
        if (!fs::exists(e.temporary, failed))
        {
            const bool there = fs::is_regular_file(e.final, failed);
            const auto bytes = there ? fs::file_size(e.final, failed) : 0;
            if (there && !failed && (e.bytes < 0 || static_cast<long long>(bytes) == e.bytes))
                continue; // renamed before
            JournalKept(log, journal,
                        e.temporary + " is missing and " + e.final +
                            (there ? " holds " + std::to_string(bytes) + " bytes, not the " +
                                         std::to_string(e.bytes) + " noted"
                                   : " is missing too") +
                            ": a file of the end state is lost");
        }
        const bool fault = failAt > 0 && renamed + 1 == failAt;
        if (fault)
            errno = EIO;
        if (fault || std::rename(e.temporary.c_str(), e.final.c_str()) != 0)
            JournalKept(log, journal,
                        e.temporary + " cannot be renamed onto " + e.final + " (" + ErrorText() +
                            ")");
        ++renamed;
        if (stopAfter > 0 && renamed == stopAfter)
        {
            for (const std::string& f : folders)
                SyncPath(f, true);
            std::raise(SIGKILL);
        }
    }
    for (const std::string& f : folders)
        if (!SyncPath(f, true))
            JournalKept(log, journal,
                        "the folder " + f + " cannot be synced (" + ErrorText() + ")");
    return renamed;
}

// Removes the staging lists of folder (after their files are in place); a list that stays
// fails with StateFileLost, the journal kept.
void RemoveStagingLists(DiagnosticsLog* log, const std::string& folder, const std::string& journal)
{
    for (const std::string& list : StagingLists(folder))
        if (!Remove(list))
            JournalKept(log, journal,
                        "the staging list " + list + " cannot be removed (" + ErrorText() + ")");
}

// Removes the journal's copies, the last step of putting an end state in place.
void RemoveJournal(DiagnosticsLog* log, const Journal& j, const std::string& journal)
{
    std::vector<std::string> copies = j.copies;
    copies.push_back(journal);
    for (const std::string& c : copies)
        if (!Remove(c) || !SyncPath(FolderOf(c), true))
            JournalKept(log, journal, "its copy " + c + " cannot be removed (" + ErrorText() + ")");
}

void WriteJournalCopy(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".partial";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
        Fail(g_staging.log, errc::StateFileLost,
             "cannot create the journal " + temporary + " of the end state (" + ErrorText() + ")");
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                         std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0 ||
        !SyncPath(FolderOf(path), true))
        Fail(g_staging.log, errc::StateFileLost,
             "cannot write the journal " + path + " of the end state (" + ErrorText() + ")");
}

void RemoveOwnFiles()
{
    if (g_staging.list)
        std::fclose(g_staging.list);
    g_staging.list = nullptr;
    if (g_staging.handedOver)
        return; // the journal's now, or its staging list's for the next start
    for (const Entry& p : g_staging.pairs)
        std::remove(p.temporary.c_str());
    if (g_staging.on && !g_staging.folders.empty())
        std::remove(ListPath(g_staging.folders.front(), transport::Rank()).c_str());
}

void End()
{
    if (g_staging.list)
        std::fclose(g_staging.list);
    g_staging = Staging();
    g_pending = 0;
}

std::string PairsText(const std::vector<Entry>& pairs)
{
    std::string text;
    for (const Entry& p : pairs)
        text += p.temporary + "\t" + p.final + "\n";
    return text;
}

// The first process: every process's pairs, its own first, each final name once. The others
// hand theirs over.
std::vector<Entry> GatherPairs()
{
    std::vector<Entry> all = g_staging.pairs;
    const int size = transport::Size();
    if (transport::Rank() != 0)
    {
        // Handed over before they are sent: once the first process has them, they may be in
        // its journal, and this process must not remove them, whatever stops it.
        g_staging.handedOver = true;
        const std::string text = PairsText(g_staging.pairs);
        const std::uint64_t bytes = text.size();
        transport::Send(&bytes, sizeof bytes, 0, kPairsTag);
        if (bytes > 0)
            transport::Send(text.data(), text.size(), 0, kPairsTag);
        return all;
    }
    for (int p = 1; p < size; ++p)
    {
        std::uint64_t bytes = 0;
        transport::Recv(&bytes, sizeof bytes, p, kPairsTag);
        std::string text(bytes, '\0');
        if (bytes > 0)
            transport::Recv(&text[0], text.size(), p, kPairsTag);
        std::size_t at = 0;
        while (at < text.size())
        {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            const std::size_t tab = line.find('\t');
            all.push_back({line.substr(0, tab), line.substr(tab + 1), -1});
            at = end + 1;
        }
    }
    std::vector<Entry> unique;
    std::set<std::string> seen;
    for (const Entry& p : all)
        if (seen.insert(p.final).second)
            unique.push_back(p);
    return unique;
}

// The first process puts the gathered files in place (Commit, step 3).
void PutStateInPlace(std::vector<Entry> entries)
{
    DiagnosticsLog* const log = g_staging.log;
    for (Entry& e : entries)
    {
        std::error_code failed;
        const auto bytes = fs::file_size(e.temporary, failed);
        if (failed)
            Fail(log, errc::StateFileLost,
                 "the temporary file " + e.temporary +
                     " of the end state is missing: the state in the folders is the earlier one");
        e.bytes = static_cast<long long>(bytes);
    }
    Journal j;
    // A copy in each folder named at Begin and in each folder that holds a file of the end
    // state: a later run that continues the state reads some of it from its input folder, and
    // looks there before it knows the state file's name.
    std::vector<std::string> named = g_staging.folders;
    for (const Entry& e : entries)
        named.push_back(FolderOf(e.final));
    const std::vector<std::string> folders = Distinct(named);
    j.home = folders.front();
    for (const std::string& f : folders)
        j.copies.push_back(InFolder(f, kJournalName));
    j.entries = std::move(entries);
    const std::string text = JournalText(j);
    const std::string journal = j.copies.front();
    // From the first copy on, the files are the journal's.
    g_staging.handedOver = true;
    for (const std::string& c : j.copies)
        WriteJournalCopy(c, text);
    PutInPlace(log, j, journal, g_staging.stopAfterRenames, g_staging.failRename);
    RemoveStagingLists(log, j.home, journal);
    j.copies.erase(j.copies.begin());
    RemoveJournal(log, j, journal);
}

// Whether another run that is still running stages its end state in folder (its lock is there):
// its journal and temporary files are its own, and this start leaves them alone.
bool LeftToItsRun(DiagnosticsLog* log, const std::string& folder)
{
    std::string holder;
    if (!statelock::HeldByAnother(folder, &holder))
        return false;
    if (log)
        *log << "WARNING: the folder " << folder << " is the end state's folder of another run "
             << "that is still running (" << holder << "): its staged files there are its own, "
             << "this start leaves them alone" << kEndEntry;
    return true;
}

void RecoverFolder(DiagnosticsLog* log, const std::string& folder, bool& rolled)
{
    const std::string journal = InFolder(folder, kJournalName);
    std::remove((journal + ".partial").c_str());
    std::error_code failed;
    if (fs::exists(journal, failed))
    {
        Journal j = ReadJournal(journal);
        if (j.ended)
        {
            const int renamed = PutInPlace(log, j, journal, 0, 0);
            if (log)
                *log << "WARNING: the run that wrote " << journal
                     << " ended while it put its end state in place: the remaining " << renamed
                     << " of its " << static_cast<long>(j.entries.size())
                     << " files are renamed into place now, so the state in the folders is that "
                        "run's, complete"
                     << kEndEntry;
            // Its staging lists name only files of the journal (a journal of an older version
            // names no home: its lists lie beside it).
            RemoveStagingLists(log, j.home.empty() ? folder : j.home, journal);
            RemoveJournal(log, j, journal);
            rolled = true;
        }
        else
            std::remove(journal.c_str()); // cut short: it was never renamed into place
    }
    long removed = 0;
    std::string first;
    for (const std::string& list : StagingLists(folder))
    {
        for (const Entry& p : ReadList(list))
            if (std::remove(p.temporary.c_str()) == 0)
            {
                if (first.empty())
                    first = p.temporary;
                ++removed;
            }
        std::remove(list.c_str());
    }
    if (removed > 0 && log)
        *log << "WARNING: an earlier run ended before its end state was complete: its " << removed
             << " temporary file(s) (" << first << (removed > 1 ? ", ..." : "")
             << ") are removed; the state in the folders is the earlier one, untouched"
             << kEndEntry;
    SyncPath(Folder(folder), true);
}
} // namespace

std::string StagedName(const std::string& finalPath)
{
    return finalPath + ".partial";
}

void Begin(DiagnosticsLog* log, const std::vector<std::string>& folders)
{
    End();
    g_staging.on = true;
    g_staging.log = log;
    g_staging.folders = folders.empty() ? std::vector<std::string>{""} : folders;
    g_staging.stopAfterFiles = EnvironmentCount("TALVO_FAULT_STOP_IN_STATE");
    g_staging.stopAfterRenames = EnvironmentCount("TALVO_FAULT_STOP_IN_STATE_RENAME");
    g_staging.failRename = EnvironmentCount("TALVO_FAULT_FAIL_STATE_RENAME");
    const char* pause = std::getenv("TALVO_FAULT_PAUSE_IN_STATE");
    g_staging.pauseFile = pause ? pause : "";
}

bool Staging()
{
    return g_staging.on;
}

std::string Target(const std::string& finalPath)
{
    if (!g_staging.on)
        return finalPath;
    const std::string staged = StagedName(finalPath);
    if (g_staging.finals.insert(finalPath).second)
    {
        const std::string home = g_staging.folders.front();
        if (!g_staging.list)
        {
            const std::string list = ListPath(home, transport::Rank());
            g_staging.list = std::fopen(list.c_str(), "w");
            if (!g_staging.list || !SyncPath(Folder(home), true))
                Fail(g_staging.log, errc::StateFileLost,
                     "cannot create " + list + ", the list of the end state's temporary files");
        }
        // Noted, and on the disk, before the file exists, so that a later start can remove
        // what a killed run left (also after a power loss). Absolute paths: a later start may
        // run in another working folder.
        std::error_code failed;
        const fs::path absolute = fs::absolute(finalPath, failed);
        const std::string finalName = failed ? finalPath : absolute.string();
        const std::string line = StagedName(finalName) + "\t" + finalName + "\n";
        if (std::fputs(line.c_str(), g_staging.list) < 0 || std::fflush(g_staging.list) != 0 ||
            ::fsync(::fileno(g_staging.list)) != 0)
            Fail(g_staging.log, errc::StateFileLost,
                 "cannot write the list of the end state's temporary files (" + ErrorText() + ")");
        g_staging.pairs.push_back({StagedName(finalName), finalName, -1});
        g_pending = 1;
    }
    return staged;
}

void Written(const std::string&)
{
    if (!g_staging.on)
        return;
    ++g_staging.written;
    RaiseSignalAt("end-state");
    if (g_staging.stopAfterFiles > 0 && g_staging.written == g_staging.stopAfterFiles)
        std::raise(SIGKILL);
    if (!g_staging.pauseFile.empty() && g_staging.written == 1)
    {
        std::FILE* waiting = std::fopen((g_staging.pauseFile + ".waiting").c_str(), "w");
        if (waiting)
            std::fclose(waiting);
        std::error_code failed;
        while (!fs::exists(g_staging.pauseFile, failed))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool Commit(bool wholeHere)
{
    if (!g_staging.on)
        return wholeHere;
    DiagnosticsLog* const log = g_staging.log;
    // The files and the folders that hold them on the disk before any journal names them.
    bool whole = wholeHere;
    std::set<std::string> folders;
    for (const Entry& p : g_staging.pairs)
    {
        std::error_code failed;
        if (!fs::exists(p.temporary, failed) || !SyncPath(p.temporary, false))
            whole = false;
        folders.insert(FolderOf(p.temporary));
    }
    for (const std::string& f : folders)
        if (!SyncPath(f, true))
            whole = false;
    if (transport::MaxReduceBroadcast(whole ? 0 : 1) != 0)
    {
        RemoveOwnFiles();
        if (log && transport::Rank() == 0)
            *log << "ERROR: the end state of this run is not written (a process could not write "
                    "its part): the state in the folders is the earlier one"
                 << kEndEntry;
        End();
        return false;
    }
    if (g_staging.list)
        std::fclose(g_staging.list);
    g_staging.list = nullptr;
    std::vector<Entry> pairs = GatherPairs();
    if (transport::Rank() == 0 && !pairs.empty())
        PutStateInPlace(std::move(pairs));
    End();
    transport::Barrier();
    return true;
}

void Abandon()
{
    RemoveOwnFiles();
    End();
}

bool Recover(DiagnosticsLog* log, const std::vector<std::string>& folders)
{
    bool rolled = false;
    if (transport::Rank() == 0)
        for (const std::string& folder : Distinct(folders))
            if (!LeftToItsRun(log, folder))
                RecoverFolder(log, folder, rolled);
    return transport::MaxReduceBroadcast(rolled ? 1 : 0) != 0;
}

} // namespace endstate
