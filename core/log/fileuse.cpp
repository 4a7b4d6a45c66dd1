#include "fileuse.h"

#include "core/errors.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include <unistd.h>

namespace fileuse
{
namespace
{
struct Claims
{
    bool kept = false;
    std::map<std::string, std::string> inputs; // comparable path -> first reader
    // comparable path -> the writer and its description
    std::map<std::string, std::pair<const void*, std::string>> outputs;
    std::map<std::string, std::string> spelled; // comparable path -> path as first claimed
};

Claims& TheClaims()
{
    static Claims claims;
    return claims;
}
} // namespace

std::string ComparablePath(const std::string& path)
{
    // Made absolute first: of a relative path none of whose parts exists yet (a file in the
    // working directory not yet written) weakly_canonical keeps the relative spelling, which
    // would not meet the absolute one of the same file claimed after it exists.
    std::error_code failed;
    const std::filesystem::path whole = std::filesystem::absolute(path, failed);
    if (failed)
        return std::filesystem::path(path).lexically_normal().string();
    std::filesystem::path p = std::filesystem::weakly_canonical(whole, failed);
    if (failed)
        p = whole.lexically_normal();
    return p.string();
}

std::string NotReadableReason(const std::string& path)
{
    std::error_code failed;
    const std::filesystem::file_status s = std::filesystem::status(path, failed);
    if (failed || s.type() == std::filesystem::file_type::not_found)
        return std::string();
    if (s.type() == std::filesystem::file_type::directory)
        return "is a directory, not a file";
    if (s.type() != std::filesystem::file_type::regular)
        return "is not a regular file (a device, pipe or socket)";
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot be read (") + std::strerror(errno) + ")";
    return std::string();
}

void Start()
{
    TheClaims() = Claims();
    TheClaims().kept = true;
}

void Stop()
{
    TheClaims() = Claims();
}

std::string ClaimInput(const std::string& path, const std::string& who)
{
    Claims& c = TheClaims();
    if (!c.kept)
        return std::string();
    const std::string key = ComparablePath(path);
    c.inputs.emplace(key, who);
    c.spelled.emplace(key, path);
    const auto output = c.outputs.find(key);
    if (output == c.outputs.end())
        return std::string();
    return "the file " + path + ", read as input by " + who + ", is the output " + c.spelled[key] +
           " of " + output->second.second + "; give the output a name of its own";
}

std::string ClaimOutput(const std::string& path, const std::string& who, const void* writer)
{
    Claims& c = TheClaims();
    if (!c.kept)
        return std::string();
    const std::string key = ComparablePath(path);
    const auto input = c.inputs.find(key);
    if (input != c.inputs.end())
        return "the output " + path + " of " + who + " would be written over " + c.spelled[key] +
               ", read as input by " + input->second + "; give the output a name of its own";
    const auto [output, isNew] = c.outputs.emplace(key, std::make_pair(writer, who));
    if (!isNew && output->second.first != writer)
        return "the output " + path + " of " + who + " is the same file as the output " +
               c.spelled[key] + " of " + output->second.second +
               " (both would be written into it); give each output a name of its own";
    c.spelled.emplace(key, path);
    return std::string();
}

void ClaimOutputOrFail(DiagnosticsLog* log, const std::string& path, const std::string& who,
                       const void* writer)
{
    const std::string clash = ClaimOutput(path, who, writer);
    if (!clash.empty())
        Fail(log, InputReader(path).empty() ? errc::OutputSameFile : errc::OutputOverInput, clash);
}

std::string InputReader(const std::string& path)
{
    const Claims& c = TheClaims();
    const auto input = c.inputs.find(ComparablePath(path));
    return input == c.inputs.end() ? std::string() : input->second;
}
} // namespace fileuse
