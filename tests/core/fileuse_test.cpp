// The claims of the files a run reads and writes: an output over an input, two outputs into one
// file (also under two spellings of its path), and files that cannot be read as files.
#include "core/log/fileuse.h"

#include "core/errors.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

TEST(FileUse, ClaimsMeetUnderEverySpellingOfAPath)
{
    TempDir dir;
    const std::string a = dir.File("a.txt");
    const std::string sameA = dir.Path() + "/./sub/../a.txt";
    int first = 0, second = 0;
    struct Case
    {
        const char* name;
        bool input; // the second claim: input (else output)
        const void* writer;
        std::string path; // of the second claim
        std::string clash;
    };
    // Each case after a first claim: a.txt read as input by "[temperature]" (input cases) or
    // written by writer first under the description "the statistic A" (output cases).
    const Case cases[] = {
        {"an output over an input", false, &first, sameA,
         "the output " + sameA + " of the statistic B would be written over " + a +
             ", read as input by [temperature]; give the output a name of its own"},
        {"an input that is an output", true, &second, sameA,
         "the file " + sameA + ", read as input by [temperature], is the output " + a +
             " of the statistic A; give the output a name of its own"},
        {"two outputs into one file", false, &second, sameA,
         "the output " + sameA + " of the statistic B is the same file as the output " + a +
             " of the statistic A (both would be written into it); give each output a name of "
             "its own"},
        {"the same writer again", false, &first, sameA, ""},
        {"another file", false, &second, dir.File("b.txt"), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        fileuse::Start();
        const bool inputFirst = std::string(c.name) == "an output over an input";
        if (inputFirst)
            EXPECT_EQ(fileuse::ClaimInput(a, "[temperature]"), "");
        else
            EXPECT_EQ(fileuse::ClaimOutput(a, "the statistic A", &first), "");
        const std::string clash = c.input
                                      ? fileuse::ClaimInput(c.path, "[temperature]")
                                      : fileuse::ClaimOutput(c.path, "the statistic B", c.writer);
        EXPECT_EQ(clash, c.clash);
    }
    // The first reader of a file is named to a second one.
    fileuse::Start();
    EXPECT_EQ(fileuse::InputReader(a), "");
    fileuse::ClaimInput(a, "[air_humidity]");
    EXPECT_EQ(fileuse::InputReader(sameA), "[air_humidity]");
    // After Stop() nothing is kept or checked (a reader or writer used alone).
    fileuse::Stop();
    EXPECT_EQ(fileuse::ClaimOutput(a, "the statistic A", &first), "");
    EXPECT_EQ(fileuse::ClaimInput(a, "[temperature]"), "");
    EXPECT_EQ(fileuse::InputReader(a), "");
}

TEST(FileUse, AFileNotYetWrittenMeetsItsAbsoluteSpelling)
{
    // A notes file of the working directory is claimed by its bare name before it exists; a
    // statistics file "out/../modell_0.log" claimed later is the same file.
    TempDir dir;
    ASSERT_EQ(::mkdir(dir.File("out").c_str(), 0755), 0);
    WorkingDirectory here(dir.Path());
    int notes = 0, statistic = 0;
    fileuse::Start();
    EXPECT_EQ(fileuse::ClaimOutput("modell_0.log", "the notes file", &notes), "");
    EXPECT_NE(fileuse::ClaimOutput("out/../modell_0.log", "the statistic", &statistic), "");
    EXPECT_EQ(fileuse::ComparablePath("modell_0.log"),
              fileuse::ComparablePath(dir.File("modell_0.log")));
    fileuse::Stop();
}

TEST(FileUse, AHardLinkIsTheFileItLinks)
{
    // temperature.txt read as input; its hard link link.txt (and a symbolic link, which the
    // spelling resolves) given as an output: the output is the input. Either order.
    TempDir dir;
    const std::string input = dir.File("temperature.txt");
    {
        std::FILE* f = std::fopen(input.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    const std::string hard = dir.File("link.txt"), soft = dir.File("soft.txt");
    ASSERT_EQ(::link(input.c_str(), hard.c_str()), 0);
    ASSERT_EQ(::symlink(input.c_str(), soft.c_str()), 0);
    int statistic = 0;
    for (const std::string& output : {hard, soft})
    {
        SCOPED_TRACE(output);
        fileuse::Start();
        fileuse::ClaimInput(input, "[temperature]");
        EXPECT_EQ(fileuse::ClaimOutput(output, "the statistic", &statistic),
                  "the output " + output + " of the statistic would be written over " + input +
                      ", read as input by [temperature]; give the output a name of its own");
        EXPECT_EQ(fileuse::InputReader(output), "[temperature]");
        fileuse::Start();
        EXPECT_EQ(fileuse::ClaimOutput(output, "the statistic", &statistic), "");
        EXPECT_EQ(fileuse::ClaimInput(input, "[temperature]"),
                  "the file " + input + ", read as input by [temperature], is the output " +
                      output + " of the statistic; give the output a name of its own");
    }
    fileuse::Stop();
}

TEST(FileUse, FilesThatCannotBeReadAsFiles)
{
    TempDir dir;
    const std::string file = dir.File("f.txt");
    const std::string folder = dir.File("d.txt");
    {
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.File("pipe").c_str(), 0644), 0);
    EXPECT_EQ(fileuse::NotReadableReason(file), "");
    EXPECT_EQ(fileuse::NotReadableReason(dir.File("missing.txt")), ""); // the open reports it
    EXPECT_EQ(fileuse::NotReadableReason(folder), "is a directory, not a file");
    EXPECT_EQ(fileuse::NotReadableReason(dir.File("pipe")),
              "is not a regular file (a device, pipe or socket)");
    EXPECT_EQ(fileuse::NotReadableReason("/dev/null"),
              "is not a regular file (a device, pipe or socket)");
    // A file without read permission (root reads it all the same).
    const std::string locked = dir.File("locked.txt");
    {
        std::FILE* f = std::fopen(locked.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    if (::geteuid() != 0)
    {
        EXPECT_EQ(fileuse::NotReadableReason(locked), "cannot be read (Permission denied)");
    }
    ::chmod(locked.c_str(), 0600);
}

TEST(FileUse, AClashEndsTheRunWithItsCode)
{
    // The writers claimed just before they write (the tracers' budget files at set-up, the dump
    // files of a step) end the run: over an input with 1540, into another output with 1561.
    TempDir dir;
    const std::string input = dir.File("temperature.txt");
    const std::string output = dir.File("out.txt");
    int statistic = 0, dump = 0;
    fileuse::Start();
    fileuse::ClaimInput(input, "[temperature]");
    CapturedLog log;
    EXPECT_CODE(errc::OutputOverInput,
                fileuse::ClaimOutputOrFail(&log.Log(), input, "a soil dump file", &dump));
    fileuse::ClaimOutputOrFail(&log.Log(), output, "the statistic A", &statistic);
    EXPECT_CODE(errc::OutputSameFile,
                fileuse::ClaimOutputOrFail(&log.Log(), output, "a soil dump file", &dump));
    fileuse::ClaimOutputOrFail(&log.Log(), output, "the statistic A", &statistic); // again: fine
    fileuse::Stop();
}

TEST(FileUse, ClaimsOfAnotherProcessMeetThisProcesssOutputs)
{
    // The first process's claims handed to another process: an output written there under the
    // name of one of its inputs (a dump file) ends with 1540 naming the input's reader, under
    // the name of one of its outputs with 1561 naming that output's writer, while the other
    // process's own claims stay its own.
    TempDir dir;
    const std::string input = dir.File("temperature.txt");
    const std::string sameInput = dir.Path() + "/./x/../temperature.txt";
    const std::string output = dir.File("temperature.stat");
    const std::string own = dir.File("modell_1.log");
    const std::string ownOutput = dir.File("modell_2.log");
    int notes = 0, dump = 0, statistic = 0;
    fileuse::Start();
    fileuse::ClaimInput(input, "[temperature]");
    fileuse::ClaimInput(own, "a reader on the first process");
    fileuse::ClaimOutput(output, "the statistic \"temperature\"", &statistic);
    fileuse::ClaimOutput(ownOutput, "the notes file of process 2", &notes);
    const std::string bytes = fileuse::ClaimsAsBytes();

    fileuse::Start(); // the other process
    EXPECT_EQ(fileuse::ClaimOutput(own, "the notes file of process 1", &notes), "");
    EXPECT_EQ(fileuse::ClaimOutput(ownOutput, "the notes file of process 2", &notes), "");
    ASSERT_TRUE(fileuse::AddClaimsOf(bytes));
    EXPECT_EQ(fileuse::ClaimOutput(sameInput, "a soil dump file", &dump),
              "the output " + sameInput + " of a soil dump file would be written over " + input +
                  ", read as input by [temperature]; give the output a name of its own");
    CapturedLog log;
    EXPECT_CODE(errc::OutputOverInput,
                fileuse::ClaimOutputOrFail(&log.Log(), input, "a snow dump file", &dump));
    EXPECT_EQ(fileuse::ClaimOutput(output, "a soil dump file", &dump),
              "the output " + output + " of a soil dump file is the same file as the output " +
                  output +
                  " of the statistic \"temperature\" (both would be written into it); give each "
                  "output a name of its own");
    EXPECT_CODE(errc::OutputSameFile,
                fileuse::ClaimOutputOrFail(&log.Log(), output, "a snow dump file", &statistic));
    EXPECT_EQ(fileuse::ClaimOutput(own, "the notes file of process 1", &notes), "");
    EXPECT_EQ(fileuse::ClaimOutput(ownOutput, "the notes file of process 2", &notes), "");

    // Bytes cut short, of another kind or empty: nothing, or nothing more, is added.
    fileuse::Start();
    EXPECT_FALSE(fileuse::AddClaimsOf(bytes.substr(0, bytes.size() - 3)));
    EXPECT_FALSE(fileuse::AddClaimsOf("X" + bytes.substr(1)));
    EXPECT_EQ(fileuse::InputReader(input), "");
    EXPECT_EQ(fileuse::ClaimOutput(output, "a soil dump file", &dump), "");
    EXPECT_TRUE(fileuse::AddClaimsOf(std::string()));
    fileuse::Stop();
}
