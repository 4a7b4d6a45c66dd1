#pragma once
// Helpers of the configuration tests: the console text of a captured log without the process
// marks of the distributed builds, and a check that an entry was logged.

#include "core/process/transport.h"
#include "tests/support/test_support.h"

#include <string>

// The console text as the first process shows it, without the "(mpi-rank  0) " line starts.
inline std::string PlainConsole(CapturedLog& c)
{
    std::string text = c.Console();
    const std::string mark = "(mpi-rank  0) ";
    for (std::size_t p = text.find(mark); p != std::string::npos; p = text.find(mark, p))
        text.erase(p, mark.size());
    return text;
}

// The console text is written by the first process only.
inline void ExpectLogged(CapturedLog& c, const std::string& text)
{
    if (transport::Rank() == 0)
    {
        EXPECT_NE(PlainConsole(c).find(text), std::string::npos) << PlainConsole(c);
    }
}
