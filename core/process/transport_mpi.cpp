// The process layer over MPI. This is the only file of the model that includes mpi.h; it is
// compiled twice, once against OpenMPI and once against MPICH.

#include "core/process/transport.h"

#include "core/process/failure.h"
#include "core/process/transport_inflight.h"

#include <mpi.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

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

// --- Failure notices ---------------------------------------------------------------------------
// A process whose run fails sends every other process a notice (its code, the number of
// collective calls it has completed and the process that failed) on a communicator of their own,
// whose receives stay posted from Start on. Every wait of this file waits for those receives
// together with its own requests, inside the MPI library, so a process that waits for a failed
// one stops with the failure's code instead of waiting until the abort ends it: it unwinds and
// writes what its complete steps produced, sends its own notice and, in AbortAll, waits for the
// notice of every other process before the abort, so that no process is ended before it has
// written its lines.
//
// A collective call number j stops its wait only on a notice from a process that has completed
// fewer than j calls: that process never takes part in call j, so call j cannot complete
// anywhere. A notice from a process that has completed call j lets the wait go on, as call j
// completes for all (the failure stops the process at a later call). So no process is ever left
// waiting alone in a collective call that the others have given up. The collective calls whose
// result depends on the order of additions (the sums, the record reduction) and the collective
// file calls keep their blocking form, entered after a barrier that is waited for this way:
// once the barrier has completed, every process enters the call.
// code, completed collective calls, the process whose failure it passes on
constexpr int kNoticeWords = 3;
MPI_Comm g_noticeComm = MPI_COMM_NULL;
std::vector<MPI_Request> g_noticeRequests; // per process; MPI_REQUEST_NULL for this one
std::vector<long long> g_notices;          // kNoticeWords per process
std::vector<char> g_noticeArrived;         // per process
long long g_completedCollectives = 0;
bool g_announced = false; // this process has sent its notice
int g_stopSource = -1;    // the process whose notice stopped this one

// The arrived notice of the process that completed the fewest collective calls, -1 for none.
int EarliestNotice()
{
    int earliest = -1;
    for (std::size_t p = 0; p < g_noticeArrived.size(); ++p)
        if (g_noticeArrived[p] &&
            (earliest < 0 || g_notices[kNoticeWords * p + 1] <
                                 g_notices[kNoticeWords * static_cast<std::size_t>(earliest) + 1]))
            earliest = static_cast<int>(p);
    return earliest;
}

// Stops this process for the notice from process source: passes the failure on and throws its
// code.
[[noreturn]] void StopFor(int source)
{
    const long long* notice = &g_notices[kNoticeWords * static_cast<std::size_t>(source)];
    const int code = static_cast<int>(notice[0]);
    g_stopSource = static_cast<int>(notice[2]);
    AnnounceFailure(code);
    throw code;
}

// Between two tests of the abort's wait for the notices: the processor is given up now and then,
// so that processes that share a core (more processes than cores) still move on.
void Pause(long& tests)
{
    if (++tests % 64 == 0)
        std::this_thread::yield();
}

// The requests of one wait followed by the notices' receives, and the completed ones' indices:
// kept between waits, so that a step's waits allocate nothing once they have grown (MPI is
// called from the main thread only).
std::vector<MPI_Request> g_waitSet;
std::vector<int> g_waitCompleted;

// Waits inside the MPI library until some of the count requests complete or a notice arrives
// (the library's own wait: no polling loop of ours between its passes). Completed requests are
// MPI_REQUEST_NULL afterwards; arrived notices are taken. Returns whether a notice arrived.
bool WaitSomeOrNotice(MPI_Request* requests, std::size_t count)
{
    g_waitSet.assign(requests, requests + count);
    g_waitSet.insert(g_waitSet.end(), g_noticeRequests.begin(), g_noticeRequests.end());
    g_waitCompleted.resize(g_waitSet.size());
    int completed = 0;
    MPI_Waitsome(static_cast<int>(g_waitSet.size()), g_waitSet.data(), &completed,
                 g_waitCompleted.data(), MPI_STATUSES_IGNORE);
    std::copy(g_waitSet.begin(), g_waitSet.begin() + static_cast<std::ptrdiff_t>(count), requests);
    bool notice = false;
    for (int i = 0; completed != MPI_UNDEFINED && i < completed; ++i)
    {
        const auto k = static_cast<std::size_t>(g_waitCompleted[static_cast<std::size_t>(i)]);
        if (k < count)
            continue;
        g_noticeRequests[k - count] = MPI_REQUEST_NULL;
        g_noticeArrived[k - count] = 1;
        notice = true;
    }
    return notice;
}

// Whether the arrived notices stop collective call number call: one from a process that has
// completed fewer calls, which never takes part in it.
void StopIfLeftAlone(long long call)
{
    const int earliest = EarliestNotice();
    if (earliest >= 0 && g_notices[kNoticeWords * static_cast<std::size_t>(earliest) + 1] < call)
        StopFor(earliest);
}

// Waits for the collective request of this process's next collective call (see above).
void AbandonCollectiveBuffer();

// A stop leaves the request pending (a non-blocking collective can be neither freed nor
// cancelled) and keeps the call's buffer (CollectiveBuffer) until the process ends.
void WaitCollective(MPI_Request& request)
{
    const long long call = g_completedCollectives + 1;
    try
    {
        // A notice taken in an earlier wait may already rule this call out.
        StopIfLeftAlone(call);
        while (request != MPI_REQUEST_NULL)
            if (WaitSomeOrNotice(&request, 1))
                StopIfLeftAlone(call);
    }
    catch (int)
    {
        AbandonCollectiveBuffer();
        throw;
    }
    g_completedCollectives = call;
}

// The barrier before a blocking collective call: once it completes, every process enters it.
void EnterTogether()
{
    MPI_Request request;
    MPI_Ibarrier(MPI_COMM_WORLD, &request);
    WaitCollective(request);
}

// --- Buffers that outlive a stop ----------------------------------------------------------------
// A stop leaves requests pending whose buffers the caller's unwinding would free. A receive is
// cancelled and waited for (a cancelled receive completes whatever the other processes do). A
// send is not cancelled (deprecated since MPI-4.0, and not honoured by every library) and a
// non-blocking collective cannot be: both work on copies that this file owns, and a stop hands
// their copies to g_abandoned, kept until the process ends (the abort follows), so that the
// library never touches freed memory. In a run without a stop the copies are reused: an exchange
// allocates nothing once they have grown.
//
// A request list's handles name these boxes, a receive's too (its box holds no bytes): a request's
// value cannot name its send, since a library may hand every send that completed at once the
// same value (MPICH does for small messages).
struct SendCopy
{
    MPI_Request request = MPI_REQUEST_NULL;
    std::vector<char> bytes;
    bool receive = false; // a receive's box: no copy
    std::size_t slot = 0; // its place in g_sendsInFlight while in flight
};
std::vector<std::unique_ptr<SendCopy>> g_sendsInFlight;
std::vector<std::unique_ptr<SendCopy>> g_freeSendCopies;
std::vector<char> g_collectiveBuffer;
std::vector<std::unique_ptr<SendCopy>> g_abandonedSends;
// Moved here, a buffer keeps its memory (a moved vector hands its block on).
std::vector<std::vector<char>> g_abandonedBuffers;

// A copy of the bytes to send (none for a receive's box), in flight until released or abandoned.
SendCopy* TakeSendCopy(const void* data, std::size_t bytes, bool receive = false)
{
    std::unique_ptr<SendCopy> copy;
    if (g_freeSendCopies.empty())
        copy = std::make_unique<SendCopy>();
    else
    {
        copy = std::move(g_freeSendCopies.back());
        g_freeSendCopies.pop_back();
    }
    const char* from = static_cast<const char*>(data);
    copy->bytes.assign(from, from + bytes);
    copy->receive = receive;
    copy->slot = g_sendsInFlight.size();
    g_sendsInFlight.push_back(std::move(copy));
    return g_sendsInFlight.back().get();
}

// The handle of a box in a request list, and back.
std::uint64_t BoxHandle(SendCopy* box)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(box));
}
SendCopy* BoxOf(std::uint64_t handle)
{
    return reinterpret_cast<SendCopy*>(static_cast<std::uintptr_t>(handle));
}

// Takes copy out of the sends in flight: back to the pool once its send completed, or kept for
// good when a stop left it.
// The last send in flight takes its place.
void SettleSendCopy(SendCopy* copy, bool completed)
{
    const std::size_t i = copy->slot;
    if (i >= g_sendsInFlight.size() || g_sendsInFlight[i].get() != copy)
        return;
    std::unique_ptr<SendCopy> c = std::move(g_sendsInFlight[i]);
    if (i + 1 < g_sendsInFlight.size())
    {
        g_sendsInFlight[i] = std::move(g_sendsInFlight.back());
        g_sendsInFlight[i]->slot = i;
    }
    g_sendsInFlight.pop_back();
    c->request = MPI_REQUEST_NULL;
    (completed ? g_freeSendCopies : g_abandonedSends).push_back(std::move(c));
}

// Requests left by a stop: a send's request is freed (the send may still complete) and its copy
// kept; a receive is cancelled and waited for, so that its buffer may go.
void LeaveRequests(MPI_Request* requests, SendCopy* const* copies, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        MPI_Request& r = requests[i];
        if (copies[i])
        {
            if (r != MPI_REQUEST_NULL)
                MPI_Request_free(&r);
            SettleSendCopy(copies[i], false);
        }
        else if (r != MPI_REQUEST_NULL)
        {
            MPI_Cancel(&r);
            MPI_Wait(&r, MPI_STATUS_IGNORE);
        }
    }
}

// The buffer of the next non-blocking collective call, bytes long (reused between calls).
char* CollectiveBuffer(std::size_t bytes)
{
    g_collectiveBuffer.resize(bytes);
    return g_collectiveBuffer.data();
}

// A stop leaves the current non-blocking collective call pending (its request cannot be freed or
// cancelled): its buffer is kept until the process ends.
void AbandonCollectiveBuffer()
{
    g_abandonedBuffers.push_back(std::move(g_collectiveBuffer));
    g_collectiveBuffer = std::vector<char>();
}

// Waits for point-to-point requests (copies[i]: the copy of a send, null for a receive); any
// notice stops the wait (the messages may never come), leaving the requests as LeaveRequests
// says. Completed sends give their copies back.
void WaitMessages(std::vector<MPI_Request>& requests, const std::vector<SendCopy*>& copies)
{
    const auto active = [&requests]
    {
        return std::any_of(requests.begin(), requests.end(),
                           [](const MPI_Request& r) { return r != MPI_REQUEST_NULL; });
    };
    bool stop = false;
    if (EarliestNotice() >= 0)
    {
        // A notice arrived before: the messages complete now or are given up.
        int done = 0;
        MPI_Testall(static_cast<int>(requests.size()), requests.data(), &done, MPI_STATUSES_IGNORE);
        stop = done == 0;
    }
    while (!stop && active())
        stop = WaitSomeOrNotice(requests.data(), requests.size());
    // Every message came: a notice that arrived with the last stops the next wait.
    if (!active())
    {
        for (SendCopy* c : copies)
            if (c)
                SettleSendCopy(c, true);
        return;
    }
    LeaveRequests(requests.data(), copies.data(), requests.size());
    StopFor(EarliestNotice());
}
} // namespace

void Start(int* argc, char*** argv)
{
    int provided = 0;
    MPI_Init_thread(argc, argv, MPI_THREAD_FUNNELED, &provided);
    const int size = Size(), rank = Rank();
    MPI_Comm_dup(MPI_COMM_WORLD, &g_noticeComm);
    g_noticeRequests.assign(static_cast<std::size_t>(size), MPI_REQUEST_NULL);
    g_notices.assign(kNoticeWords * static_cast<std::size_t>(size), 0);
    g_noticeArrived.assign(static_cast<std::size_t>(size), 0);
    for (int p = 0; p < size; ++p)
        if (p != rank)
            MPI_Irecv(&g_notices[kNoticeWords * static_cast<std::size_t>(p)], kNoticeWords,
                      MPI_LONG_LONG, p, 0, g_noticeComm,
                      &g_noticeRequests[static_cast<std::size_t>(p)]);
}

void Stop()
{
    // Every process must be here before the notices' receives go: a process that fails
    // meanwhile stops the others here, and the run ends as a failed one.
    try
    {
        EnterTogether();
    }
    catch (int code)
    {
        AbortAll(code);
    }
    for (MPI_Request& r : g_noticeRequests)
        if (r != MPI_REQUEST_NULL)
        {
            MPI_Cancel(&r);
            MPI_Wait(&r, MPI_STATUS_IGNORE);
        }
    MPI_Comm_free(&g_noticeComm);
    MPI_Finalize();
}

void AnnounceFailure(int code)
{
    if (g_announced || g_noticeComm == MPI_COMM_NULL)
        return;
    g_announced = true;
    static long long notice[kNoticeWords];
    const int rank = Rank();
    notice[0] = code;
    notice[1] = g_completedCollectives;
    notice[2] = g_stopSource >= 0 ? g_stopSource : rank;
    for (int p = 0; p < static_cast<int>(g_noticeRequests.size()); ++p)
        if (p != rank)
        {
            // Small enough to go at once; the request is not waited for (the abort follows).
            MPI_Request r;
            MPI_Isend(notice, kNoticeWords, MPI_LONG_LONG, p, 0, g_noticeComm, &r);
            MPI_Request_free(&r);
        }
}

int StoppedBy()
{
    return g_stopSource;
}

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
    // A single process has no other process to end. Through an abort, MPICH's launcher now and
    // then sees the process gone before the abort's message and reports a crash (status 1,
    // "Hangup") instead of the run's status, so one process finishes the library and exits with
    // its status itself.
    int finalized = 0;
    MPI_Finalized(&finalized);
    if (Size() == 1 && !finalized)
    {
        MPI_Finalize();
        if (g_skipExitHandlers)
        {
            std::fflush(nullptr);
            std::_Exit(ExitStatus(code));
        }
        std::exit(ExitStatus(code));
    }
    if (!finalized && g_noticeComm != MPI_COMM_NULL)
    {
        // Every other process writes what it holds and then comes here too. A stopped process
        // sends its notice when it stops, before it writes: the abort waits instead for the
        // word "written" (tag 1) that each process sends from here, so that it ends no process
        // amid its writes.
        AnnounceFailure(code);
        static int written = 1;
        const int rank = Rank(), size = Size();
        std::vector<int> words(static_cast<std::size_t>(size));
        std::vector<MPI_Request> requests;
        for (int p = 0; p < size; ++p)
            if (p != rank)
            {
                requests.emplace_back();
                MPI_Irecv(&words[static_cast<std::size_t>(p)], 1, MPI_INT, p, 1, g_noticeComm,
                          &requests.back());
                MPI_Request r;
                MPI_Isend(&written, 1, MPI_INT, p, 1, g_noticeComm, &r);
                MPI_Request_free(&r);
            }
        long tests = 0;
        for (int all = 0;;)
        {
            MPI_Testall(static_cast<int>(requests.size()), requests.data(), &all,
                        MPI_STATUSES_IGNORE);
            if (all)
                break;
            Pause(tests);
        }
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
    EnterTogether();
}

int MaxReduceBroadcast(int value)
{
    CountExchange();
    // The maximum does not depend on the order it is taken in: the non-blocking form, on this
    // file's buffer (the value and the result).
    int* both = reinterpret_cast<int*>(CollectiveBuffer(2 * sizeof(int)));
    both[0] = value;
    both[1] = value;
    MPI_Request request;
    MPI_Iallreduce(&both[0], &both[1], 1, MPI_INT, MPI_MAX, MPI_COMM_WORLD, &request);
    WaitCollective(request);
    return both[1];
}

void Broadcast(void* data, std::size_t bytes, int root)
{
    CountExchange();
    char* buffer = CollectiveBuffer(bytes);
    int rank = 0;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank); // not counted as a query of the caller's
    if (rank == root && bytes > 0)
        std::memcpy(buffer, data, bytes);
    MPI_Request request;
    MPI_Ibcast(buffer, CountOf(bytes), MPI_BYTE, root, MPI_COMM_WORLD, &request);
    WaitCollective(request);
    if (rank != root && bytes > 0)
        std::memcpy(data, buffer, bytes);
}

void ReduceSum(double* values, std::size_t count, int root)
{
    CountExchange();
    EnterTogether();
    if (Rank() == root)
        MPI_Reduce(MPI_IN_PLACE, values, CountOf(count), MPI_DOUBLE, MPI_SUM, root, MPI_COMM_WORLD);
    else
        MPI_Reduce(values, nullptr, CountOf(count), MPI_DOUBLE, MPI_SUM, root, MPI_COMM_WORLD);
}

void AllReduceSum(double* values, std::size_t count)
{
    CountExchange();
    EnterTogether();
    MPI_Allreduce(MPI_IN_PLACE, values, CountOf(count), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
}

void AllReduceMin(double* values, std::size_t count)
{
    CountExchange();
    double* buffer = reinterpret_cast<double*>(CollectiveBuffer(count * sizeof(double)));
    std::copy(values, values + count, buffer);
    MPI_Request request;
    MPI_Iallreduce(MPI_IN_PLACE, buffer, CountOf(count), MPI_DOUBLE, MPI_MIN, MPI_COMM_WORLD,
                   &request);
    WaitCollective(request);
    std::copy(buffer, buffer + count, values);
}

void AllReduceMax(double* values, std::size_t count)
{
    CountExchange();
    double* buffer = reinterpret_cast<double*>(CollectiveBuffer(count * sizeof(double)));
    std::copy(values, values + count, buffer);
    MPI_Request request;
    MPI_Iallreduce(MPI_IN_PLACE, buffer, CountOf(count), MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD,
                   &request);
    WaitCollective(request);
    std::copy(buffer, buffer + count, values);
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
    EnterTogether();
    if (Rank() == root)
        MPI_Reduce(MPI_IN_PLACE, records, CountOf(recordCount), recordType, op, root,
                   MPI_COMM_WORLD);
    else
        MPI_Reduce(records, nullptr, CountOf(recordCount), recordType, op, root, MPI_COMM_WORLD);
    MPI_Op_free(&op);
    MPI_Type_free(&recordType);
}

namespace
{
// The requests of a list, the copies of its sends (null for a receive) and its receives' boxes.
void Unpack(const RequestList& requests, std::vector<MPI_Request>& rs,
            std::vector<SendCopy*>& copies, std::vector<SendCopy*>& receives)
{
    rs.clear();
    copies.clear();
    receives.clear();
    for (std::uint64_t h : requests.handles_)
    {
        SendCopy* box = BoxOf(h);
        rs.push_back(box->request);
        copies.push_back(box->receive ? nullptr : box);
        if (box->receive)
            receives.push_back(box);
    }
}
} // namespace

std::size_t MessagesInFlight()
{
    return g_sendsInFlight.size();
}

RequestList::~RequestList()
{
    if (handles_.empty())
        return;
    // Unwinding from a failure: the messages may never come, and the buffers go away.
    if (std::uncaught_exceptions() > 0)
    {
        std::vector<MPI_Request> rs;
        std::vector<SendCopy*> copies, receives;
        Unpack(*this, rs, copies, receives);
        LeaveRequests(rs.data(), copies.data(), rs.size());
        handles_.clear();
        return;
    }
    try
    {
        WaitAll(*this);
    }
    catch (int)
    {
        // Stopped by another process's failure: the next call of this process stops it again.
    }
}

void Isend(const void* data, std::size_t bytes, int dest, int tag, RequestList& requests)
{
    CountExchange();
    SendCopy* copy = TakeSendCopy(data, bytes);
    MPI_Isend(copy->bytes.data(), CountOf(bytes), MPI_BYTE, dest, tag, MPI_COMM_WORLD,
              &copy->request);
    requests.handles_.push_back(BoxHandle(copy));
}

void Irecv(void* data, std::size_t bytes, int source, int tag, RequestList& requests)
{
    CountExchange();
    SendCopy* box = TakeSendCopy(nullptr, 0, true);
    MPI_Irecv(data, CountOf(bytes), MPI_BYTE, source, tag, MPI_COMM_WORLD, &box->request);
    requests.handles_.push_back(BoxHandle(box));
}

void WaitAll(RequestList& requests)
{
    CountExchange();
    // Kept between calls, so that repeated exchanges allocate nothing once it has grown
    // (MPI is called from the main thread only).
    static std::vector<MPI_Request> rs;
    static std::vector<SendCopy*> copies, receives;
    Unpack(requests, rs, copies, receives);
    requests.handles_.clear();
    WaitMessages(rs, copies);
    for (SendCopy* box : receives)
        SettleSendCopy(box, true);
}

bool TestAll(RequestList& requests)
{
    CountExchange();
    if (requests.handles_.empty())
        return true;
    static std::vector<MPI_Request> rs;
    static std::vector<SendCopy*> copies, receives;
    Unpack(requests, rs, copies, receives);
    int done = 0;
    MPI_Testall(static_cast<int>(rs.size()), rs.data(), &done, MPI_STATUSES_IGNORE);
    // Not all complete: MPI leaves every request as it was, so the handles stay valid.
    if (done)
    {
        requests.handles_.clear();
        for (SendCopy* c : copies)
            if (c)
                SettleSendCopy(c, true);
        for (SendCopy* box : receives)
            SettleSendCopy(box, true);
    }
    return done != 0;
}

void Send(const void* data, std::size_t bytes, int dest, int tag)
{
    CountExchange();
    SendCopy* copy = TakeSendCopy(data, bytes);
    std::vector<MPI_Request> r(1);
    MPI_Isend(copy->bytes.data(), CountOf(bytes), MPI_BYTE, dest, tag, MPI_COMM_WORLD,
              &copy->request);
    r[0] = copy->request;
    WaitMessages(r, {copy});
}

void Recv(void* data, std::size_t bytes, int source, int tag)
{
    CountExchange();
    std::vector<MPI_Request> r(1);
    MPI_Irecv(data, CountOf(bytes), MPI_BYTE, source, tag, MPI_COMM_WORLD, &r[0]);
    WaitMessages(r, {nullptr});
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
    EnterTogether();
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
    EnterTogether();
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
    EnterTogether();
    bool ok = MPI_File_close(&box->file) == MPI_SUCCESS;
    delete box;
    return ok;
}

} // namespace transport
