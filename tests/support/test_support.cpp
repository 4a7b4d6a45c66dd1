/*
 * Gives tests scratch folders, a log whose XML file lies in one, and helpers that write, read and
 * generate files or run a command. Building a shared TempDir is collective: every process must
 * take part, while only the first creates and later removes the folder. A failed ncgen run or
 * control file write marks the test failed but lets it go on.
 */
#include "tests/support/test_support.h"
#include "tests/support/control_file.h"

#include "core/process/transport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

TempDir::TempDir(bool shared)
{
    // A folder of this process's own asks nothing of the process layer: a test that uses one
    // alone behaves at several processes as at one (the unit tests' main counts the calls).
    const int rank = shared ? transport::Rank() : 0;
    // The size is fixed because every process must broadcast the same byte count; the zero fill
    // ends the name.
    std::vector<char> name(256, '\0');
    if (rank == 0)
    {
        std::string pattern = (fs::temp_directory_path() / "talvo-test-XXXXXX").string();
        std::copy(pattern.begin(), pattern.end(), name.begin());
        if (!mkdtemp(name.data()))
            throw std::runtime_error("cannot create a scratch folder");
    }
    if (shared)
    {
        transport::Broadcast(name.data(), name.size(), 0);
        owner_ = rank == 0;
    }
    path_ = name.data();
}

TempDir::~TempDir()
{
    if (owner_)
    {
        // With an error code remove_all reports failure without throwing, which a destructor must
        // not do.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
}

CapturedLog::CapturedLog(int threshold)
{
    xmlPath_ = dir_.File("diag.xml");
    log_ = std::make_unique<DiagnosticsLog>(xmlPath_, threshold, &console_);
    // Later reads use the name the log reports, not the one asked for.
    xmlPath_ = log_->FileName();
}

std::string CapturedLog::CloseAndReadXml()
{
    log_->Close();
    return ReadFile(xmlPath_);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& contents)
{
    std::ofstream out(path, std::ios::binary);
    out << contents;
}

std::string Capture(const std::string& command)
{
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

void MakeNetcdf(const std::string& path, const std::string& cdl, const std::string& kind)
{
    WriteFile(path + ".cdl", cdl);
    const std::string command = "ncgen -k " + kind + " -o '" + path + "' '" + path + ".cdl'";
    if (std::system(command.c_str()) != 0)
        ADD_FAILURE() << "ncgen failed: " << command;
}

std::string ControlFileBuilder::WriteTo(const std::string& path) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text_;
    // Closing flushes the buffer, so the check below also sees a write that fails only then.
    out.close();
    if (!out)
        ADD_FAILURE() << "cannot write the control file " << path;
    return path;
}
