// A program that ends through transport::AbortAll with the code given as its argument, the way
// main ends a run that fails: the last process aborts while the others wait in a barrier, which
// then throws the code to them (their catch ends through AbortAll too, as main's does). Run by
// programs_check.py to see the exit status the shell receives from each transport.

#include "core/process/transport.h"

#include <cstdlib>

int main(int argc, char** argv)
{
    transport::Start(&argc, &argv);
    const int code = argc > 1 ? std::atoi(argv[1]) : 0;
    if (transport::Rank() == transport::Size() - 1)
        transport::AbortAll(code);
    try
    {
        transport::Barrier();
    }
    catch (int stopped)
    {
        transport::AbortAll(stopped);
    }
    transport::Stop();
    return 0;
}
