#pragma once
// The one shape of every cell loop: rows first..last on the OpenMP threads with the run-time
// schedule. Nothing may leave a parallel region, so a failure on any thread is caught there and
// the first one is rethrown after the loop.

#include <exception>
#include <mutex>

template <class Body> void ForEachRow(int first, int last, Body&& body)
{
    std::exception_ptr failure;
    std::mutex failureLock;
#pragma omp parallel for schedule(runtime)
    for (int r = first; r <= last; ++r)
    {
        try
        {
            body(r);
        }
        catch (...)
        {
            std::lock_guard<std::mutex> hold(failureLock);
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
