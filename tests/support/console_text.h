#pragma once
// What the console of a captured log (CapturedLog, test_support.h) shows for finished entries,
// per process: the first process shows every entry followed by ConsoleEntryEnd(), the others
// show nothing.

#include "core/process/transport.h"

#include <string>
#include <vector>

// What the console shows after an entry's end in this build.
inline std::string ConsoleEntryEnd()
{
    return transport::IsDistributed() ? "\n(mpi-rank  0) " : "\n";
}

// The console text of finished entries with the given texts (level prefixes removed) as the
// first process shows them; other processes show nothing.
inline std::string ConsoleEntries(const std::vector<std::string>& texts)
{
    if (transport::Rank() != 0)
        return "";
    std::string out;
    for (const std::string& t : texts)
        out += t + ConsoleEntryEnd();
    return out;
}

inline std::string ConsoleEntry(const std::string& text)
{
    return ConsoleEntries({text});
}
