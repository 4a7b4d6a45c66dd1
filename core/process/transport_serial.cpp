// The process layer of the build without message passing: one process, no messages; files are
// plain file access.

#include "core/process/transport.h"

#include "core/process/failure.h"
#include "core/process/transport_inflight.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace transport
{

// Answers the transport calls for a program that runs as one process. The process is rank 0 of 1,
// so the reductions and broadcasts leave the caller's buffer untouched: its own values are already
// the result. Point-to-point calls abort, while waiting and testing finish at once. ParallelFile
// keeps a stdio stream as an integer in handle_, where 0 means no open file, and its reads and
// writes seek to their own offset first.
void Start(int*, char***) {}
void Stop() {}
namespace
{
bool g_skipExitHandlers = false;
}
void SkipExitHandlers()
{
    g_skipExitHandlers = true;
}
void AbortAll(int code)
{
    if (g_skipExitHandlers)
    {
        // _Exit runs no exit handlers and need not flush stdio, so buffered output would be lost
        // without this flush.
        std::fflush(nullptr);
        std::_Exit(ExitStatus(code));
    }
    std::exit(ExitStatus(code));
}
void AnnounceFailure(int) {}
int StoppedBy()
{
    return -1;
}
int Rank()
{
    return 0;
}
int Size()
{
    return 1;
}
bool IsDistributed()
{
    return false;
}
long MaxTag()
{
    return INT_MAX;
}
double WallTime()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
CallCounts CountedCalls()
{
    return {};
}

void Barrier() {}
int MaxReduceBroadcast(int value)
{
    return value;
}
void Broadcast(void*, std::size_t, int) {}
void ReduceSum(double*, std::size_t, int) {}
void AllReduceSum(double*, std::size_t) {}
void AllReduceMin(double*, std::size_t) {}
void AllReduceMax(double*, std::size_t) {}
void ReduceRecordsWith(double*, std::size_t, std::size_t, RecordCombine, int) {}

RequestList::~RequestList() = default;
std::size_t MessagesInFlight()
{
    return 0;
}
// With one process there is no partner: a message to oneself is never used by the model.
void Isend(const void*, std::size_t, int, int, RequestList&)
{
    std::abort();
}
void Irecv(void*, std::size_t, int, int, RequestList&)
{
    std::abort();
}
void WaitAll(RequestList& requests)
{
    // Isend and Irecv abort before they could add a handle, so there is nothing to wait for.
    requests.handles_.clear();
}
bool TestAll(RequestList& requests)
{
    requests.handles_.clear();
    return true;
}
void Send(const void*, std::size_t, int, int)
{
    std::abort();
}
void Recv(void*, std::size_t, int, int)
{
    std::abort();
}

namespace
{
FILE* AsFile(std::uint64_t handle)
{
    return reinterpret_cast<FILE*>(static_cast<std::uintptr_t>(handle));
}
} // namespace

ParallelFile::ParallelFile() = default;
ParallelFile::~ParallelFile()
{
    Close();
}

bool ParallelFile::OpenRead(const std::string& path)
{
    Close();
    FILE* f = std::fopen(path.c_str(), "rb");
    handle_ = reinterpret_cast<std::uintptr_t>(f);
    return f != nullptr;
}

bool ParallelFile::OpenWrite(const std::string& path)
{
    Close();
    // "r+b" keeps the contents of an existing file; "w+b" would empty it, so it is tried only when
    // the first open fails, as for a new file.
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f)
        f = std::fopen(path.c_str(), "w+b");
    handle_ = reinterpret_cast<std::uintptr_t>(f);
    return f != nullptr;
}

bool ParallelFile::SetSize(std::uint64_t bytes)
{
    FILE* f = AsFile(handle_);
    // ftruncate works on the descriptor, past the stdio buffer; bytes still buffered could
    // otherwise be written after the cut and lengthen the file again.
    if (!f || std::fflush(f) != 0)
        return false;
    return ftruncate(fileno(f), static_cast<off_t>(bytes)) == 0;
}

bool ParallelFile::ReadAt(std::uint64_t offset, void* data, std::size_t bytes)
{
    FILE* f = AsFile(handle_);
    if (!f || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(data, 1, bytes, f) == bytes;
}

bool ParallelFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes)
{
    FILE* f = AsFile(handle_);
    // The seek also lets a write follow a read on the same update stream, which C requires.
    if (!f || fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    // True means stdio took the bytes; a disk error may show only at a later flush or in Close.
    return std::fwrite(data, 1, bytes, f) == bytes;
}

std::uint64_t ParallelFile::Size()
{
    FILE* f = AsFile(handle_);
    if (!f || fseeko(f, 0, SEEK_END) != 0)
        return 0;
    off_t end = ftello(f);
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

bool ParallelFile::Close()
{
    FILE* f = AsFile(handle_);
    // Cleared first because fclose ends the stream even when it fails; a second Close, such as the
    // destructor's, then does nothing and returns true.
    handle_ = 0;
    return !f || std::fclose(f) == 0;
}

} // namespace transport
