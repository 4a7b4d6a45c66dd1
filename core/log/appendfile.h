#pragma once
// A per-step text file appended to in one flush, so that it ends at a complete line whatever
// fails: its length is noted when it is opened, and a write or close that fails (a full disk)
// cuts it back to that length, so that it ends with the last line of the flush before.
//
// Fault switch for the tests: TALVO_FAULT_DISK_FULL=<file name>@<bytes>: a flush of the file of
// that name (the last part of its path) writes only bytes of its lines and fails as a full disk
// does.

#include <cstdio>
#include <string>

class LineAppend
{
  public:
    // Opens path for appending; File() is null when it cannot be opened.
    explicit LineAppend(const std::string& path);
    // Closes a file still open without a check (a failure on the way).
    ~LineAppend();
    LineAppend(const LineAppend&) = delete;
    LineAppend& operator=(const LineAppend&) = delete;

    std::FILE* File() const { return file_; }
    // Closes the file; false when a write or the close failed, the file then cut back to its
    // length at the opening (Error() says why).
    bool Close();
    const std::string& Error() const { return error_; }
    // The message of a failed Close, for the FATAL entry: "<what> <path> cannot be written
    // (<why>): it ends with its complete lines before <firstMissing>", where firstMissing names
    // the first line not in the file ("the step of 2001-09-05 01:00").
    std::string FailureText(const std::string& what, const std::string& firstMissing) const
    {
        return what + " " + path_ + " cannot be written (" + error_ +
               "): it ends with its complete lines before " + firstMissing;
    }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    long length_ = 0; // bytes before this flush
    std::string error_;
};
