#pragma once
// The process layer: everything that passes between processes goes through these functions.
// Two implementations exist: transport_serial.cpp (one process, no messages) and
// transport_mpi.cpp (compiled once against OpenMPI and once against MPICH). Each program links
// exactly one of them; nothing else in the model includes the MPI header.
//
// Every function marked "collective" must be called by all processes in the same order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace transport
{

// Starts message passing (no-op in the serial build). Call once, first thing in main.
void Start(int* argc, char*** argv);
// Shuts message passing down. Call once, last thing in main.
void Stop();
// Ends every process at once with the exit status ExitStatus(code) (serial build: std::exit).
// The log holds the full code; the shell sees only the status.
[[noreturn]] void AbortAll(int code);
// A library holds a file of this process that it could not release (a netCDF file whose writing
// failed on a full disk): its exit handler would touch it (the HDF5 library's flushes it and
// crashes), so AbortAll ends the process without the exit handlers, its output streams flushed.
void SkipExitHandlers();

// The exit status a process ends with for a code: the operating system keeps only the low 8
// bits, so 1400 ends with 120. A non-zero code whose low 8 bits are 0 (256, 512, ...) would
// read as success: it ends with 255 instead.
inline int ExitStatus(int code)
{
    return code != 0 && (code & 0xFF) == 0 ? 255 : code;
}

// Number of this process (0 is the first) and number of processes.
int Rank();
int Size();
// True in the builds with message passing, even when they run as one process.
bool IsDistributed();
// Largest message tag the implementation accepts (the serial build answers INT32_MAX).
long MaxTag();
// Seconds since an arbitrary origin.
double WallTime();
// Calls so far to the functions whose answer or effect depends on the number of processes:
// queries (Rank, Size) and exchanges (the collectives, the messages, the shared file's
// collective calls). The serial build answers zeros. The unit tests' main reads them around
// every test, to run again at several processes only the tests that call the process layer.
struct CallCounts
{
    std::uint64_t queries = 0;
    std::uint64_t exchanges = 0;
};
CallCounts CountedCalls();

// Collective: all processes meet.
void Barrier();
// Collective: maximum of value over all processes, reduced to process 0 and broadcast to all.
int MaxReduceBroadcast(int value);
// Collective: broadcasts bytes from root to every process.
void Broadcast(void* data, std::size_t bytes, int root);
// Collective: element-wise sum of count doubles onto root, in place (other processes keep theirs).
void ReduceSum(double* values, std::size_t count, int root);
// Collective: element-wise sum / min / max of count doubles onto every process, in place.
void AllReduceSum(double* values, std::size_t count);
void AllReduceMin(double* values, std::size_t count);
void AllReduceMax(double* values, std::size_t count);
// A record-wise reduction operation: combines recordCount input records into the in-out records
// (records of the length given to the reduction). It must be commutative; it runs on whichever
// process the implementation chooses, inside the collective call.
using RecordCombine = void (*)(const double* in, double* inout, std::size_t recordCount);
// Collective: reduces recordCount records of recordLength doubles onto root with the user
// operation combine (root in place; the other processes keep theirs). Serial build: nothing.
void ReduceRecordsWith(double* records, std::size_t recordCount, std::size_t recordLength,
                       RecordCombine combine, int root);

// Non-blocking point-to-point messages of raw bytes; WaitAll completes them and empties the
// list. The buffers must stay untouched until WaitAll returns.
class RequestList
{
  public:
    RequestList() = default;
    RequestList(const RequestList&) = delete;
    RequestList& operator=(const RequestList&) = delete;
    ~RequestList();
    std::size_t Pending() const { return handles_.size(); }
    std::vector<std::uint64_t> handles_; // implementation handles, opaque here
};
void Isend(const void* data, std::size_t bytes, int dest, int tag, RequestList& requests);
void Irecv(void* data, std::size_t bytes, int source, int tag, RequestList& requests);
void WaitAll(RequestList& requests);
// True when every message of the list has completed (the list is then emptied, as by WaitAll);
// false leaves the list as it was. Never waits. An empty list is complete.
bool TestAll(RequestList& requests);
// Blocking forms.
void Send(const void* data, std::size_t bytes, int dest, int tag);
void Recv(void* data, std::size_t bytes, int source, int tag);

// A file opened by all processes together for binary grid and stack I/O. In the serial build it
// is plain file access. Every member returns false on failure (the caller reports the code);
// Open, SetSize and Close are collective.
class ParallelFile
{
  public:
    ParallelFile();
    ParallelFile(const ParallelFile&) = delete;
    ParallelFile& operator=(const ParallelFile&) = delete;
    ~ParallelFile();
    bool OpenRead(const std::string& path);
    bool OpenWrite(const std::string& path); // creates or opens for writing, never truncates
    bool SetSize(std::uint64_t bytes);       // collective; truncates or extends
    bool ReadAt(std::uint64_t offset, void* data, std::size_t bytes);
    bool WriteAt(std::uint64_t offset, const void* data, std::size_t bytes);
    std::uint64_t Size();
    bool Close(); // collective; harmless when not open
    bool IsOpen() const { return handle_ != 0; }

  private:
    std::uint64_t handle_ = 0; // implementation handle, opaque here
};

} // namespace transport
