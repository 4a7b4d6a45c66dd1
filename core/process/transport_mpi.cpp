// The process layer over MPI. This is the only file of the model that includes mpi.h; it is
// compiled twice, once against OpenMPI and once against MPICH.

#include "core/process/transport.h"

#include <mpi.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace transport
{

static_assert(sizeof(MPI_Request) <= sizeof(std::uint64_t), "MPI_Request must fit a handle");

namespace
{
int CountOf(std::size_t bytes)
{
    // Every message of the model is far below 2 GiB: a row strip, a record table or a header.
    if (bytes > static_cast<std::size_t>(INT32_MAX))
        MPI_Abort(MPI_COMM_WORLD, 1);
    return static_cast<int>(bytes);
}

std::uint64_t ToHandle(MPI_Request r)
{
    std::uint64_t h = 0;
    std::memcpy(&h, &r, sizeof r);
    return h;
}

MPI_Request FromHandle(std::uint64_t h)
{
    MPI_Request r;
    std::memcpy(&r, &h, sizeof r);
    return r;
}

// CountedCalls: MPI is called from the main thread only, but a count costs a relaxed atomic add
// and stays sound if another thread asks for the rank.
std::atomic<std::uint64_t> g_queries{0};
std::atomic<std::uint64_t> g_exchanges{0};
void CountQuery()
{
    g_queries.fetch_add(1, std::memory_order_relaxed);
}
void CountExchange()
{
    g_exchanges.fetch_add(1, std::memory_order_relaxed);
}

// The user operation of ReduceRecordsWith: handed through this process-wide pointer, set just
// before the collective call (the reduction runs inside it, on the calling thread).
RecordCombine g_combine = nullptr;

void CombineRecords(void* in, void* inout, int* len, MPI_Datatype*)
{
    g_combine(static_cast<const double*>(in), static_cast<double*>(inout),
              static_cast<std::size_t>(*len));
}
} // namespace

void Start(int* argc, char*** argv)
{
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
}

void Stop()
{
    MPI_Finalize();
}

void AbortAll(int code)
{
    // A single process has no other process to end. Through an abort, MPICH's launcher now and
    // then sees the process gone before the abort's message and reports a crash (status 1,
    // "Hangup") instead of the run's status, so one process finishes the library and exits with
    // its status itself.
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (Size() == 1 && !finalized)
    {
        MPI_Finalize();
        std::exit(ExitStatus(code));
    }
    MPI_Abort(MPI_COMM_WORLD, ExitStatus(code));
    std::exit(ExitStatus(code));
}

int Rank()
{
    CountQuery();
    int r = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &r);
    return r;
}

int Size()
{
    CountQuery();
    int s = 1;
    MPI_Comm_size(MPI_COMM_WORLD, &s);
    return s;
}

bool IsDistributed()
{
    return true;
}

long MaxTag()
{
    void* value = nullptr;
    int flag = 0;
    MPI_Comm_get_attr(MPI_COMM_WORLD, MPI_TAG_UB, &value, &flag);
    return flag ? *static_cast<int*>(value) : 32767; // 32767 is the least the standard allows
}

double WallTime()
{
    return MPI_Wtime();
}

CallCounts CountedCalls()
{
    return {g_queries.load(std::memory_order_relaxed), g_exchanges.load(std::memory_order_relaxed)};
}

void Barrier()
{
    CountExchange();
    MPI_Barrier(MPI_COMM_WORLD);
}

int MaxReduceBroadcast(int value)
{
    CountExchange();
    int result = value;
    MPI_Reduce(&value, &result, 1, MPI_INT, MPI_MAX, 0, MPI_COMM_WORLD);
    MPI_Bcast(&result, 1, MPI_INT, 0, MPI_COMM_WORLD);
    return result;
}

void Broadcast(void* data, std::size_t bytes, int root)
{
    CountExchange();
    MPI_Bcast(data, CountOf(bytes), MPI_BYTE, root, MPI_COMM_WORLD);
}

void ReduceSum(double* values, std::size_t count, int root)
{
    CountExchange();
    if (Rank() == root)
        MPI_Reduce(MPI_IN_PLACE, values, CountOf(count), MPI_DOUBLE, MPI_SUM, root, MPI_COMM_WORLD);
    else
        MPI_Reduce(values, nullptr, CountOf(count), MPI_DOUBLE, MPI_SUM, root, MPI_COMM_WORLD);
}

void AllReduceSum(double* values, std::size_t count)
{
    CountExchange();
    MPI_Allreduce(MPI_IN_PLACE, values, CountOf(count), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

void AllReduceMin(double* values, std::size_t count)
{
    CountExchange();
    MPI_Allreduce(MPI_IN_PLACE, values, CountOf(count), MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD);
}

void AllReduceMax(double* values, std::size_t count)
{
    CountExchange();
    MPI_Allreduce(MPI_IN_PLACE, values, CountOf(count), MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
}

void ReduceRecordsWith(double* records, std::size_t recordCount, std::size_t recordLength,
                       RecordCombine combine, int root)
{
    CountExchange();
    MPI_Datatype recordType;
    MPI_Type_contiguous(CountOf(recordLength), MPI_DOUBLE, &recordType);
    MPI_Type_commit(&recordType);
    MPI_Op op;
    MPI_Op_create(&CombineRecords, 1, &op);
    g_combine = combine;
    if (Rank() == root)
        MPI_Reduce(MPI_IN_PLACE, records, CountOf(recordCount), recordType, op, root,
                   MPI_COMM_WORLD);
    else
        MPI_Reduce(records, nullptr, CountOf(recordCount), recordType, op, root, MPI_COMM_WORLD);
    MPI_Op_free(&op);
    MPI_Type_free(&recordType);
}

RequestList::~RequestList()
{
    if (!handles_.empty())
        WaitAll(*this);
}

void Isend(const void* data, std::size_t bytes, int dest, int tag, RequestList& requests)
{
    CountExchange();
    MPI_Request r;
    MPI_Isend(data, CountOf(bytes), MPI_BYTE, dest, tag, MPI_COMM_WORLD, &r);
    requests.handles_.push_back(ToHandle(r));
}

void Irecv(void* data, std::size_t bytes, int source, int tag, RequestList& requests)
{
    CountExchange();
    MPI_Request r;
    MPI_Irecv(data, CountOf(bytes), MPI_BYTE, source, tag, MPI_COMM_WORLD, &r);
    requests.handles_.push_back(ToHandle(r));
}

void WaitAll(RequestList& requests)
{
    CountExchange();
    // Kept between calls, so that repeated exchanges allocate nothing once it has grown
    // (MPI is called from the main thread only).
    static std::vector<MPI_Request> rs;
    rs.clear();
    for (std::uint64_t h : requests.handles_)
        rs.push_back(FromHandle(h));
    MPI_Waitall(static_cast<int>(rs.size()), rs.data(), MPI_STATUSES_IGNORE);
    requests.handles_.clear();
}

bool TestAll(RequestList& requests)
{
    CountExchange();
    if (requests.handles_.empty())
        return true;
    static std::vector<MPI_Request> rs;
    rs.clear();
    for (std::uint64_t h : requests.handles_)
        rs.push_back(FromHandle(h));
    int done = 0;
    MPI_Testall(static_cast<int>(rs.size()), rs.data(), &done, MPI_STATUSES_IGNORE);
    // Not all complete: MPI leaves every request as it was, so the handles stay valid.
    if (done)
        requests.handles_.clear();
    return done != 0;
}

void Send(const void* data, std::size_t bytes, int dest, int tag)
{
    CountExchange();
    MPI_Send(data, CountOf(bytes), MPI_BYTE, dest, tag, MPI_COMM_WORLD);
}

void Recv(void* data, std::size_t bytes, int source, int tag)
{
    CountExchange();
    MPI_Recv(data, CountOf(bytes), MPI_BYTE, source, tag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
}

namespace
{
struct FileBox
{
    MPI_File file;
};
FileBox* AsBox(std::uint64_t handle)
{
    return reinterpret_cast<FileBox*>(static_cast<std::uintptr_t>(handle));
}
} // namespace

ParallelFile::ParallelFile() = default;
ParallelFile::~ParallelFile()
{
    // Closing is collective; an owner that is destroyed on one process only (a failure path)
    // must not block, so the destructor only frees the handle box.
    delete AsBox(handle_);
}

static std::uint64_t OpenWithMode(const std::string& path, int mode)
{
    CountExchange();
    auto* box = new FileBox;
    if (MPI_File_open(MPI_COMM_WORLD, path.c_str(), mode, MPI_INFO_NULL, &box->file) != MPI_SUCCESS)
    {
        delete box;
        return 0;
    }
    return reinterpret_cast<std::uintptr_t>(box);
}

bool ParallelFile::OpenRead(const std::string& path)
{
    Close();
    handle_ = OpenWithMode(path, MPI_MODE_RDONLY);
    return handle_ != 0;
}

bool ParallelFile::OpenWrite(const std::string& path)
{
    Close();
    handle_ = OpenWithMode(path, MPI_MODE_WRONLY | MPI_MODE_CREATE);
    return handle_ != 0;
}

bool ParallelFile::SetSize(std::uint64_t bytes)
{
    CountExchange();
    FileBox* box = AsBox(handle_);
    return box && MPI_File_set_size(box->file, static_cast<MPI_Offset>(bytes)) == MPI_SUCCESS;
}

bool ParallelFile::ReadAt(std::uint64_t offset, void* data, std::size_t bytes)
{
    FileBox* box = AsBox(handle_);
    if (!box)
        return false;
    MPI_Status status;
    if (MPI_File_read_at(box->file, static_cast<MPI_Offset>(offset), data, CountOf(bytes), MPI_BYTE,
                         &status) != MPI_SUCCESS)
        return false;
    int got = 0;
    MPI_Get_count(&status, MPI_BYTE, &got);
    return static_cast<std::size_t>(got) == bytes;
}

bool ParallelFile::WriteAt(std::uint64_t offset, const void* data, std::size_t bytes)
{
    FileBox* box = AsBox(handle_);
    if (!box)
        return false;
    MPI_Status status;
    if (MPI_File_write_at(box->file, static_cast<MPI_Offset>(offset), data, CountOf(bytes),
                          MPI_BYTE, &status) != MPI_SUCCESS)
        return false;
    int put = 0;
    MPI_Get_count(&status, MPI_BYTE, &put);
    return static_cast<std::size_t>(put) == bytes;
}

std::uint64_t ParallelFile::Size()
{
    FileBox* box = AsBox(handle_);
    MPI_Offset size = 0;
    if (!box || MPI_File_get_size(box->file, &size) != MPI_SUCCESS)
        return 0;
    return static_cast<std::uint64_t>(size);
}

bool ParallelFile::Close()
{
    CountExchange();
    FileBox* box = AsBox(handle_);
    handle_ = 0;
    if (!box)
        return true;
    bool ok = MPI_File_close(&box->file) == MPI_SUCCESS;
    delete box;
    return ok;
}

} // namespace transport
