// A program that watches, through the MPI profiling interface (each MPI call below is the
// library's own, reached as PMPI_...), what the process layer leaves to the library when a
// failure notice stops a process: a send must never be cancelled, and no send or non-blocking
// collective may work on the caller's memory, which the stop's unwinding frees. Process 0 fails
// at once, right after posting its notice; every other process then waits in one exchange with
// it, which the notice stops:
//   messages   a send of 1 MiB to process 0 (too large to leave at once) and a receive from it
//   broadcast  a broadcast from process 0 of 1 MiB
//   minimum    an element-wise minimum over every process of 1 MiB of doubles
// Every stopped process writes the file "process_<rank>" in the current folder ("<code it
// stopped with> <sends cancelled> <calls on the caller's memory>"), taking half a second for it
// as a process with much to write does (its notice left when it stopped), and ends through
// transport::AbortAll, as main does; so does process 0, whose abort must not end the others
// before they have written. Run by notice_check.py under each MPI.
//
//     notice_probe <messages|broadcast|minimum> <code>

#include "core/process/failure.h"
#include "core/process/transport.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The caller's memory of the exchange in progress.
const char* g_callerFirst = nullptr;
const char* g_callerEnd = nullptr;
// Sends posted and not yet freed, by request.
std::vector<MPI_Request> g_sends;
int g_cancelledSends = 0;
int g_onCallerMemory = 0;

void Watch(const void* buffer, int count, MPI_Datatype type)
{
    if (buffer == MPI_IN_PLACE || !buffer || !g_callerFirst)
        return;
    int size = 0;
    PMPI_Type_size(type, &size);
    const char* first = static_cast<const char*>(buffer);
    const char* end = first + static_cast<long>(count) * size;
    if (first < g_callerEnd && g_callerFirst < end)
        ++g_onCallerMemory;
}
} // namespace

extern "C"
{
    int MPI_Isend(const void* buffer, int count, MPI_Datatype type, int dest, int tag,
                  MPI_Comm comm, MPI_Request* request)
    {
        Watch(buffer, count, type);
        const int result = PMPI_Isend(buffer, count, type, dest, tag, comm, request);
        g_sends.push_back(*request);
        return result;
    }

    int MPI_Request_free(MPI_Request* request)
    {
        g_sends.erase(std::remove(g_sends.begin(), g_sends.end(), *request), g_sends.end());
        return PMPI_Request_free(request);
    }

    int MPI_Cancel(MPI_Request* request)
    {
        if (std::find(g_sends.begin(), g_sends.end(), *request) != g_sends.end())
            ++g_cancelledSends;
        return PMPI_Cancel(request);
    }

    int MPI_Ibcast(void* buffer, int count, MPI_Datatype type, int root, MPI_Comm comm,
                   MPI_Request* request)
    {
        Watch(buffer, count, type);
        return PMPI_Ibcast(buffer, count, type, root, comm, request);
    }

    int MPI_Iallreduce(const void* in, void* out, int count, MPI_Datatype type, MPI_Op op,
                       MPI_Comm comm, MPI_Request* request)
    {
        Watch(in, count, type);
        Watch(out, count, type);
        return PMPI_Iallreduce(in, out, count, type, op, comm, request);
    }
}

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const std::string scenario = argc > 2 ? argv[1] : "messages";
    const int code = argc > 2 ? std::atoi(argv[2]) : 41;
    const int rank = transport::Rank();
    if (rank == 0)
    {
        transport::AnnounceFailure(code);
        transport::AbortAll(code);
    }
    constexpr std::size_t kBytes = 1 << 20;
    std::vector<char> caller(2 * kBytes, 'x');
    g_callerFirst = caller.data();
    g_callerEnd = caller.data() + caller.size();
    int stopped = 0;
    try
    {
        if (scenario == "messages")
        {
            transport::RequestList requests;
            transport::Isend(caller.data(), kBytes, 0, 5, requests);
            transport::Irecv(caller.data() + kBytes, kBytes, 0, 6, requests);
            transport::WaitAll(requests);
        }
        else if (scenario == "broadcast")
            transport::Broadcast(caller.data(), kBytes, 0);
        else
            transport::AllReduceMin(reinterpret_cast<double*>(caller.data()),
                                    kBytes / sizeof(double));
    }
    catch (int c)
    {
        stopped = c;
    }
    // The caller's memory goes, as a stop's unwinding frees it.
    g_callerFirst = g_callerEnd = nullptr;
    std::vector<char>().swap(caller);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string name = "process_" + std::to_string(rank);
    if (std::FILE* f = std::fopen(name.c_str(), "w"))
    {
        std::fprintf(f, "%d %d %d\n", stopped, g_cancelledSends, g_onCallerMemory);
        std::fclose(f);
    }
    transport::AbortAll(stopped != 0 ? stopped : 1);
}
