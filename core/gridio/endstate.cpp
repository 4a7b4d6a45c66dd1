#include "core/gridio/endstate.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
constexpr const char* kListPrefix = "end_state_";
constexpr const char* kListSuffix = ".staged";
// Message tag of the gathered pairs (far from the tags of the grid exchanges).
constexpr int kPairsTag = 31000;

using Pair = std::pair<std::string, std::string>; // temporary, final

void RecoverFolder(DiagnosticsLog* log, const std::string& folder);

// The staging of this process's run. Written outside parallel regions only.
struct Staging
{
    bool on = false;
    DiagnosticsLog* log = nullptr;
    std::string directory;
    std::vector<Pair> pairs;
    std::set<std::string> finals;
    std::FILE* list = nullptr;
    long stopAfterFiles = 0;   // 0: off
    long stopAfterRenames = 0; // 0: off
    std::string pauseFile;     // empty: off
    long written = 0;
};
Staging g_staging;

std::string InFolder(const std::string& directory, const std::string& name)
{
    return directory.empty() ? name : (fs::path(directory) / name).string();
}

std::string ListPath(const std::string& directory, int process)
{
    return InFolder(directory, kListPrefix + std::to_string(process) + kListSuffix);
}

long EnvironmentCount(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : 0;
}

void SyncPath(const std::string& path, bool directory)
{
    const int fd = ::open(path.empty() ? "." : path.c_str(),
                          O_RDONLY | (directory ? O_DIRECTORY : 0) | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

std::string FolderOf(const std::string& path)
{
    const fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

// "<temporary>\t<final>" lines; a line without a tab ends the list (a line cut short).
std::vector<Pair> ReadPairs(const std::string& path, bool& ended)
{
    std::vector<Pair> pairs;
    ended = false;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
    {
        if (line == kJournalEnd)
        {
            ended = true;
            break;
        }
        const std::size_t tab = line.find('\t');
        if (line == kJournalHead)
            continue;
        if (tab == std::string::npos || in.eof())
            break; // no line break: cut short
        pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return pairs;
}

std::string PairsText(const std::vector<Pair>& pairs)
{
    std::string text;
    for (const Pair& p : pairs)
        text += p.first + "\t" + p.second + "\n";
    return text;
}

std::vector<std::string> StagingLists(const std::string& directory)
{
    std::vector<std::string> lists;
    std::error_code failed;
    for (const fs::directory_entry& e :
         fs::directory_iterator(directory.empty() ? fs::path(".") : fs::path(directory), failed))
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

void RemoveStagingLists(const std::string& directory)
{
    for (const std::string& list : StagingLists(directory))
        std::remove(list.c_str());
}

// Renames every temporary file of pairs that still exists onto its final name, in order, and
// syncs the folders; returns how many it renamed. The fault switch counts the renames.
int RenameInPlace(const std::vector<Pair>& pairs, long stopAfter)
{
    int renamed = 0;
    std::set<std::string> folders;
    for (const Pair& p : pairs)
    {
        std::error_code failed;
        if (!fs::exists(p.first, failed))
            continue; // renamed before
        if (std::rename(p.first.c_str(), p.second.c_str()) == 0)
            ++renamed;
        folders.insert(FolderOf(p.second));
        if (stopAfter > 0 && renamed == stopAfter)
        {
            for (const std::string& f : folders)
                SyncPath(f, true);
            std::raise(SIGKILL);
        }
    }
    for (const std::string& f : folders)
        SyncPath(f, true);
    return renamed;
}

void WriteJournal(const std::string& journal, const std::vector<Pair>& pairs)
{
    const std::string temporary = journal + ".partial";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (!f)
        Fail(g_staging.log, errc::StateFileLost,
             "cannot create the journal " + temporary + " of the end state");
    const std::string text =
        std::string(kJournalHead) + "\n" + PairsText(pairs) + std::string(kJournalEnd) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size() &&
                         std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
    if (std::fclose(f) != 0 || !written || std::rename(temporary.c_str(), journal.c_str()) != 0)
        Fail(g_staging.log, errc::StateFileLost,
             "cannot write the journal " + journal + " of the end state");
    SyncPath(FolderOf(journal), true);
}

void RemoveOwnFiles()
{
    for (const Pair& p : g_staging.pairs)
        std::remove(p.first.c_str());
    if (g_staging.list)
        std::fclose(g_staging.list);
    g_staging.list = nullptr;
    if (g_staging.on)
        std::remove(ListPath(g_staging.directory, transport::Rank()).c_str());
}

void End()
{
    if (g_staging.list)
        std::fclose(g_staging.list);
    g_staging = Staging();
    g_pending = 0;
}

// The first process: every process's pairs, its own first, each final name once.
std::vector<Pair> GatherPairs()
{
    std::vector<Pair> all = g_staging.pairs;
    const int size = transport::Size();
    if (transport::Rank() != 0)
    {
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
            all.emplace_back(line.substr(0, tab), line.substr(tab + 1));
            at = end + 1;
        }
    }
    std::vector<Pair> unique;
    std::set<std::string> seen;
    for (const Pair& p : all)
        if (seen.insert(p.second).second)
            unique.push_back(p);
    return unique;
}
} // namespace

std::string StagedName(const std::string& finalPath)
{
    return finalPath + ".partial";
}

void Begin(DiagnosticsLog* log, const std::string& folder)
{
    End();
    g_staging.on = true;
    g_staging.log = log;
    g_staging.directory = folder;
    g_staging.stopAfterFiles = EnvironmentCount("TALVO_FAULT_STOP_IN_STATE");
    g_staging.stopAfterRenames = EnvironmentCount("TALVO_FAULT_STOP_IN_STATE_RENAME");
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
        if (!g_staging.list)
        {
            const std::string list = ListPath(g_staging.directory, transport::Rank());
            g_staging.list = std::fopen(list.c_str(), "w");
            if (!g_staging.list)
                Fail(g_staging.log, errc::StateFileLost,
                     "cannot create " + list + ", the list of the end state's temporary files");
        }
        // Noted before the file exists, so that a later start can remove what a killed run
        // left.
        // Absolute paths: a later start may run in another working folder.
        std::error_code failed;
        const fs::path absolute = fs::absolute(finalPath, failed);
        const std::string finalName = failed ? finalPath : absolute.string();
        const std::string line = StagedName(finalName) + "\t" + finalName + "\n";
        if (std::fputs(line.c_str(), g_staging.list) < 0 || std::fflush(g_staging.list) != 0)
            Fail(g_staging.log, errc::StateFileLost,
                 "cannot write the list of the end state's temporary files");
        g_staging.pairs.emplace_back(StagedName(finalName), finalName);
        g_pending = 1;
    }
    return staged;
}

void Written(const std::string&)
{
    if (!g_staging.on)
        return;
    ++g_staging.written;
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
    bool whole = wholeHere;
    for (const Pair& p : g_staging.pairs)
    {
        std::error_code failed;
        if (fs::exists(p.first, failed))
            SyncPath(p.first, false);
        else
            whole = false;
    }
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
    const std::vector<Pair> pairs = GatherPairs();
    if (transport::Rank() == 0 && !pairs.empty())
    {
        const std::string journal = InFolder(g_staging.directory, kJournalName);
        WriteJournal(journal, pairs);
        RenameInPlace(pairs, g_staging.stopAfterRenames);
        RemoveStagingLists(g_staging.directory);
        std::remove(journal.c_str());
        SyncPath(FolderOf(journal), true);
    }
    End();
    transport::Barrier();
    return true;
}

void Abandon()
{
    RemoveOwnFiles();
    End();
}

void Recover(DiagnosticsLog* log, const std::vector<std::string>& folders)
{
    if (transport::Rank() == 0)
    {
        std::set<std::string> seen;
        for (const std::string& folder : folders)
        {
            std::error_code failed;
            const fs::path canonical =
                fs::weakly_canonical(folder.empty() ? fs::path(".") : fs::path(folder), failed);
            if (seen.insert(failed ? folder : canonical.string()).second)
                RecoverFolder(log, folder);
        }
    }
    transport::Barrier();
}

namespace
{
void RecoverFolder(DiagnosticsLog* log, const std::string& folder)
{
    {
        const std::string journal = InFolder(folder, kJournalName);
        std::remove((journal + ".partial").c_str());
        bool ended = false;
        std::error_code failed;
        const std::vector<Pair> pairs =
            fs::exists(journal, failed) ? ReadPairs(journal, ended) : std::vector<Pair>();
        if (ended)
        {
            const int renamed = RenameInPlace(pairs, 0);
            if (log)
                *log << "WARNING: the run that wrote " << journal
                     << " ended while it put its end state in place: the remaining " << renamed
                     << " of its " << static_cast<long>(pairs.size())
                     << " files are renamed into place now, so the state in the folders is that "
                        "run's, complete"
                     << kEndEntry;
        }
        long removed = 0;
        std::string first;
        for (const std::string& list : StagingLists(folder))
        {
            bool unused = false;
            if (!ended)
                for (const Pair& p : ReadPairs(list, unused))
                    if (std::remove(p.first.c_str()) == 0)
                    {
                        if (first.empty())
                            first = p.first;
                        ++removed;
                    }
            std::remove(list.c_str());
        }
        std::remove(journal.c_str());
        if (removed > 0 && log)
            *log << "WARNING: an earlier run ended before its end state was complete: its "
                 << removed << " temporary file(s) (" << first << (removed > 1 ? ", ..." : "")
                 << ") are removed; the state in the folders is the earlier one, untouched"
                 << kEndEntry;
        SyncPath(folder.empty() ? std::string(".") : folder, true);
    }
}
} // namespace

} // namespace endstate
