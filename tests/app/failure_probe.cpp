// A program that fails on one process in the middle of a run of exchanges, the way a sub-model's
// failure on one process ends a run. Each round opens with the agreement of the driver's step
// (MaxReduceBroadcast), after which the round before is complete on every process, and then
// exchanges as a step does: messages with the neighbours, a sum, a broadcast, a barrier.
// Process `failing` throws `code` in round `round`, after its messages and before the sum. Every
// process, when a code reaches its catch, writes the file "process_<rank>" in the current folder
// ("<complete rounds> <code> <process that stopped it, -1 for its own failure>") and ends through
// transport::AbortAll, as main does. Run by programs_check.py under each MPI.
//
//     failure_probe <failing process> <round> <code>

#include "core/process/failure.h"
#include "core/process/transport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const int failing = argc > 3 ? std::atoi(argv[1]) : 1;
    const int failingRound = argc > 3 ? std::atoi(argv[2]) : 3;
    const int code = argc > 3 ? std::atoi(argv[3]) : 1;
    const int rank = transport::Rank(), size = transport::Size();
    int complete = 0;
    try
    {
        for (int round = 1; round <= failingRound + 2; ++round)
        {
            transport::MaxReduceBroadcast(0);
            complete = round - 1;
            double sent[2] = {double(rank), double(round)}, left[2] = {}, right[2] = {};
            transport::RequestList requests;
            if (rank > 0)
            {
                transport::Isend(sent, sizeof sent, rank - 1, round, requests);
                transport::Irecv(left, sizeof left, rank - 1, round, requests);
            }
            if (rank + 1 < size)
            {
                transport::Isend(sent, sizeof sent, rank + 1, round, requests);
                transport::Irecv(right, sizeof right, rank + 1, round, requests);
            }
            transport::WaitAll(requests);
            if (rank == failing && round == failingRound)
                throw code;
            double sum = rank;
            transport::AllReduceSum(&sum, 1);
            int word = round;
            transport::Broadcast(&word, sizeof word, size - 1);
            transport::Barrier();
        }
    }
    catch (int c)
    {
        transport::AnnounceFailure(c);
        const std::string name = "process_" + std::to_string(rank);
        if (std::FILE* f = std::fopen(name.c_str(), "w"))
        {
            std::fprintf(f, "%d %d %d\n", complete, c, transport::StoppedBy());
            std::fclose(f);
        }
        transport::AbortAll(c);
    }
    transport::Stop();
    return 0;
}
