#pragma once
// What the console of a captured log shows for finished entries, per process.

#include "core/process/transport.h"

#include <string>
#include <vector>

// The console text of finished entries with the given texts (level prefixes removed) as the
// first process shows them; other processes show nothing.
inline std::string ConsoleEntries(const std::vector<std::string>& texts)
{
    if (transport::Rank() != 0)
        return "";
    std::string out;
    for (const std::string& t : texts)
        out += t + (transport::IsDistributed() ? "\n(mpi-rank  0) " : "\n");
    return out;
}

inline std::string ConsoleEntry(const std::string& text)
{
    return ConsoleEntries({text});
}
