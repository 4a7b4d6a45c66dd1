// Prints the table of value ranges (tables/value_ranges.h): "--markdown" as the reference
// docs/control-file.md shows it, "--tsv" one tab-separated line per entry for the checks.
#include "tables/value_ranges.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    const bool tsv = argc == 2 && std::strcmp(argv[1], "--tsv") == 0;
    const bool markdown = argc == 2 && std::strcmp(argv[1], "--markdown") == 0;
    if (!tsv && !markdown)
    {
        std::fprintf(stderr, "usage: value_ranges_print --markdown | --tsv\n");
        return 2;
    }
    std::fputs((tsv ? ValueRangesTsv() : ValueRangesMarkdown()).c_str(), stdout);
    return 0;
}
