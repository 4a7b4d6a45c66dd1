#pragma once
// Whether the kernel holds the 2 MiB page advice for an address of this process: the mapping
// that contains it carries "hg" among its VmFlags in /proc/self/smaps (Linux). An address in no
// mapping, or no smaps file, gives false.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

inline bool AdvisedForLargePages(const void* address)
{
    const auto a = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line))
    {
        std::uintptr_t begin = 0, end = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> begin >> dash >> end && dash == '-' &&
            line.find(':') > line.find(' '))
        {
            inside = a >= begin && a < end; // a mapping's first line: "begin-end perms ..."
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return (line + " ").find(" hg ") != std::string::npos;
    }
    return false;
}
