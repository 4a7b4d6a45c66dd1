#include "core/log/appendfile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// The bytes the fault switch lets a flush of path write, or -1.
long FaultBytes(const std::string& path)
{
    const char* setting = std::getenv("TALVO_FAULT_DISK_FULL");
    if (!setting)
        return -1;
    const std::string text = setting;
    const std::size_t at = text.rfind('@');
    const std::size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (at == std::string::npos || text.substr(0, at) != name)
        return -1;
    return std::strtol(text.c_str() + at + 1, nullptr, 10);
}
} // namespace

LineAppend::LineAppend(const std::string& path) : path_(path)
{
    file_ = std::fopen(path.c_str(), "a");
    if (file_ && std::fseek(file_, 0, SEEK_END) == 0)
        length_ = std::ftell(file_);
}

LineAppend::~LineAppend()
{
    if (file_)
        std::fclose(file_);
}

bool LineAppend::Close()
{
    if (!file_)
        return false;
    const bool written = std::ferror(file_) == 0 && std::fflush(file_) == 0;
    int failure = written ? 0 : errno;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (closed && written)
    {
        const long fault = FaultBytes(path_);
        if (fault < 0)
            return true;
        // As a full disk: a part of the lines written, then the failure.
        if (::truncate(path_.c_str(), length_ + fault) != 0)
            return true;
        failure = ENOSPC;
    }
    else if (failure == 0)
        failure = errno;
    error_ = std::strerror(failure);
    // Back to the last complete line of the flush before.
    if (::truncate(path_.c_str(), length_) != 0)
        error_ += std::string("; it cannot be cut back to its complete lines either (") +
                  std::strerror(errno) + ")";
    return false;
}
