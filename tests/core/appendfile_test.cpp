// A per-step file appended to in one flush ends at a complete line whatever fails: a flush that
// fails as on a full disk (the fault switch writes a part of its lines) cuts the file back.

#include "core/log/appendfile.h"
#include "tests/support/test_support.h"

#include <cstdlib>
#include <string>

TEST(LineAppend, AFailedFlushLeavesTheFileAtItsLastCompleteLine)
{
    TempDir dir;
    const std::string path = dir.File("reservoir_1.txt");
    WriteFile(path, "year\tmonth\n2001\t9\n");
    struct Case
    {
        const char* name;
        const char* fault; // TALVO_FAULT_DISK_FULL, or null
        bool written;
        const char* after;
    };
    const Case cases[] = {
        {"a flush that succeeds", nullptr, true, "year\tmonth\n2001\t9\n2001\t10\n"},
        {"the disk full after 3 bytes", "reservoir_1.txt@3", false,
         "year\tmonth\n2001\t9\n2001\t10\n"},
        {"the switch names another file", "reservoir_2.txt@3", true,
         "year\tmonth\n2001\t9\n2001\t10\n2001\t11\n"},
    };
    int month = 10;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        if (k.fault)
            setenv("TALVO_FAULT_DISK_FULL", k.fault, 1);
        LineAppend file(path);
        ASSERT_NE(file.File(), nullptr);
        std::fprintf(file.File(), "2001\t%d\n", k.written || !k.fault ? month : 99);
        EXPECT_EQ(file.Close(), k.written);
        unsetenv("TALVO_FAULT_DISK_FULL");
        if (!k.written)
            EXPECT_EQ(file.Error(), "No space left on device");
        else
            ++month;
        EXPECT_EQ(ReadFile(path), k.after);
    }
}
