#pragma once
// Helpers shared by the unit tests: scratch folders, a captured diagnostics log, ExpectCode,
// file contents, and the output of command-line tools (ncgen, ncdump, gdalinfo).

#include "core/log/diaglog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// A fresh scratch folder, removed with its contents at the end of the test. Every process of a
// distributed test run gets its own folder unless shared is true (then all processes use the
// folder of process 0; creating it is collective).
class TempDir
{
  public:
    explicit TempDir(bool shared = false);
    ~TempDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    bool owner_ = true;
};

// Runs the rest of a scope with the working directory changed (files a sub-model names
// relative to it are written there); the previous one is restored at the scope's end.
class WorkingDirectory
{
  public:
    explicit WorkingDirectory(const std::string& dir) : previous_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

// A diagnostics log whose console goes into a string and whose XML file lies in a scratch folder.
class CapturedLog
{
  public:
    explicit CapturedLog(int threshold = 4);
    DiagnosticsLog& Log() { return *log_; }
    std::string Console() const { return console_.str(); }
    // Closes the log and returns the XML file's contents.
    std::string CloseAndReadXml();
    std::string XmlPath() const { return xmlPath_; }

  private:
    TempDir dir_;
    std::ostringstream console_;
    std::string xmlPath_;
    std::unique_ptr<DiagnosticsLog> log_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

// The bytes of values as the machine stores them (little-endian IEEE 754 here).
template <class T> std::string Bytes(const std::vector<T>& values)
{
    std::string out(values.size() * sizeof(T), '\0');
    if (!values.empty())
        std::memcpy(out.data(), values.data(), out.size());
    return out;
}

// Standard output of a shell command (empty when it cannot be started).
std::string Capture(const std::string& command);

// Makes the netCDF file path from a CDL text with ncgen; kind "nc4" (netCDF-4) or "classic".
// A failing ncgen fails the test.
void MakeNetcdf(const std::string& path, const std::string& cdl, const std::string& kind = "nc4");

// Runs body and expects it to throw the integer error code.
#define EXPECT_CODE(code, body)                                                                    \
    do                                                                                             \
    {                                                                                              \
        int thrown_ = -1;                                                                          \
        try                                                                                        \
        {                                                                                          \
            body;                                                                                  \
        }                                                                                          \
        catch (int c_)                                                                             \
        {                                                                                          \
            thrown_ = c_;                                                                          \
        }                                                                                          \
        EXPECT_EQ(thrown_, (code)) << "expected error code " << (code);                            \
    } while (0)
