#include "core/gridio/statelock.h"

#include "core/errors.h"
#include "core/log/diaglog.h"
#include "core/process/transport.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace statelock
{

namespace
{
namespace fs = std::filesystem;

constexpr const char* kLockName = "end_state.lock";
constexpr const char* kHead = "talvo end state lock";

// The locks this process holds: the lock file's name and its open descriptor (flock held on it,
// or -1 where the file system has no flock and the record alone keeps other runs out).
struct Held
{
    int fd = -1;
    bool kernelLock = false;
};
std::map<std::string, Held> g_held; // by lock file name (of the folder's canonical spelling)
std::string g_started;              // the run's start, set by its first Take

std::string Canonical(const std::string& folder)
{
    const fs::path f(folder.empty() ? std::string(".") : folder);
    std::error_code failed;
    const fs::path canonical = fs::weakly_canonical(f, failed);
    return failed ? fs::absolute(f).lexically_normal().string() : canonical.string();
}

std::string HostName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0)
        return "?";
    return host;
}

std::string NowUtc()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    ::gmtime_r(&now, &t);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t);
    return text;
}

struct Record
{
    long process = 0; // 0: no record
    std::string host;
    std::string started;
    std::string controlFile;

    std::string Text() const
    {
        return "process " + std::to_string(process) + " on " + host + ", started " + started +
               ", control file " + controlFile;
    }
};

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    off_t at = 0;
    for (;;)
    {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

Record Parse(const std::string& text)
{
    Record r;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string key = line.substr(0, tab), value = line.substr(tab + 1);
        if (key == "process")
            r.process = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "host")
            r.host = value;
        else if (key == "started")
            r.started = value;
        else if (key == "control file")
            r.controlFile = value;
    }
    return r;
}

// Whether the process of a record still runs (on this host; a record of another host counts as
// running: it cannot be looked at from here).
bool StillRuns(const Record& r)
{
    if (r.process <= 0)
        return false;
    if (r.host != HostName())
        return true;
    if (r.process == static_cast<long>(::getpid()))
        return false;
    return ::kill(static_cast<pid_t>(r.process), 0) == 0 || errno == EPERM;
}

bool NoFlock(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

// What taking the lock of one folder found.
struct Outcome
{
    bool heldByAnother = false;
    Record holder; // the run that holds it, or the killed run whose lock is taken over
    bool stale = false;
};

Outcome TakeOne(DiagnosticsLog* log, const std::string& path, const std::string& controlFile)
{
    Outcome o;
    for (;;)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            // A folder that is missing fails the run's own writes there, with their message.
            const int error = errno;
            if (log && error != ENOENT && error != ENOTDIR)
                *log << "WARNING: the lock " << path << " of the end state's folder cannot be "
                     << "created (" << std::strerror(error) << "): another run in that folder "
                     << "is not kept out" << kEndEntry;
            return o;
        }
        bool kernelLock = true;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            const int error = errno;
            const Record r = Parse(ReadAll(fd));
            if (!NoFlock(error) || StillRuns(r))
            {
                ::close(fd);
                o.heldByAnother = true;
                o.holder = r;
                return o;
            }
            kernelLock = false; // no flock here: the record decides, and it names no runner
        }
        // A run that ended removed the file after we opened it: lock the one in the folder now.
        struct stat opened
        {
        }, named{};
        if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
            opened.st_ino != named.st_ino || opened.st_dev != named.st_dev)
        {
            ::close(fd);
            continue;
        }
        const Record earlier = Parse(ReadAll(fd));
        if (earlier.process > 0)
        {
            o.stale = true;
            o.holder = earlier;
        }
        const std::string text = std::string(kHead) + "\nprocess\t" + std::to_string(::getpid()) +
                                 "\nhost\t" + HostName() + "\nstarted\t" + g_started +
                                 "\ncontrol file\t" + controlFile + "\n";
        const bool written =
            ::ftruncate(fd, 0) == 0 &&
            ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()) &&
            ::fsync(fd) == 0;
        const int error = errno;
        if (!written && log)
            *log << "WARNING: the record of the lock " << path << " cannot be written ("
                 << std::strerror(error) << ")" << kEndEntry;
        g_held[path] = Held{fd, kernelLock};
        return o;
    }
}
} // namespace

std::string LockPath(const std::string& folder)
{
    return (fs::path(Canonical(folder)) / kLockName).string();
}

void Take(DiagnosticsLog* log, const std::vector<std::string>& folders,
          const std::string& controlFile)
{
    std::string message;
    if (transport::Rank() == 0)
    {
        if (g_started.empty())
            g_started = NowUtc();
        std::error_code failed;
        const fs::path absolute = fs::absolute(controlFile, failed);
        const std::string control = failed ? controlFile : absolute.lexically_normal().string();
        std::set<std::string> seen;
        for (const std::string& folder : folders)
        {
            const std::string path = LockPath(folder);
            if (g_held.count(path) != 0 || !seen.insert(path).second)
                continue;
            const Outcome o = TakeOne(log, path, control);
            if (o.heldByAnother)
            {
                message = "the folder " + Canonical(folder) +
                          " of this run's end state is in use by another run that is still "
                          "running (" +
                          (o.holder.process > 0 ? o.holder.Text()
                                                : std::string("its record not yet written")) +
                          "; its lock " + path +
                          "): two runs whose end states meet in one folder would mix them; "
                          "give this run folders of its own or start it when the other has ended";
                break;
            }
            if (o.stale && log)
                *log << "WARNING: the lock " << path << " was left by a run that ended without "
                     << "releasing it (" << o.holder.Text() << ": killed?); that run no "
                     << "longer holds it, and this run takes it over" << kEndEntry;
        }
    }
    // Every process learns the outcome from the first one, and all end together.
    std::uint64_t bytes = message.size();
    if (transport::IsDistributed())
    {
        transport::Broadcast(&bytes, sizeof bytes, 0);
        message.resize(bytes);
        if (bytes > 0)
            transport::Broadcast(&message[0], bytes, 0);
    }
    if (bytes == 0)
        return;
    Release();
    Fail(log, errc::StateFolderInUse, message);
}

bool HeldByAnother(const std::string& folder, std::string* holder)
{
    const std::string path = LockPath(folder);
    if (g_held.count(path) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool held = false;
    const Record r = Parse(ReadAll(fd));
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        held = !NoFlock(errno) || StillRuns(r);
    ::close(fd);
    if (held && holder)
        *holder = r.process > 0 ? r.Text() : std::string("its record not yet written");
    return held;
}

void Release()
{
    for (auto& [path, held] : g_held)
    {
        // Removed while still locked: a run that opened the file before keeps no lock on it
        // (it checks that the name still leads to the file it locked).
        ::unlink(path.c_str());
        ::close(held.fd);
    }
    g_held.clear();
    g_started.clear();
}

} // namespace statelock
