#include "fileuse.h"

#include "core/errors.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include <sys/stat.h>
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
    // The file (device and inode) of every claimed path that existed when claimed -> the
    // comparable path it was first claimed under: a hard link of a claimed file is another path
    // of the same file, which no spelling of the path reveals.
    std::map<std::pair<dev_t, ino_t>, std::string> files;
};

Claims& TheClaims()
{
    static Claims claims;
    return claims;
}
// The key of path's claims: its comparable path, or the comparable path under which the same
// file (a hard link of it) was claimed first. With note, an existing file not claimed before is
// noted under path's key.
std::string ClaimKey(Claims& c, const std::string& path, bool note)
{
    const std::string key = ComparablePath(path);
    struct stat s
    {
    };
    if (::stat(path.c_str(), &s) != 0)
        return key;
    const std::pair<dev_t, ino_t> file(s.st_dev, s.st_ino);
    if (note)
        return c.files.emplace(file, key).first->second;
    const auto known = c.files.find(file);
    return known == c.files.end() ? key : known->second;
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
    const std::string key = ClaimKey(c, path, true);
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
    const std::string key = ClaimKey(c, path, true);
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
    Claims& c = TheClaims();
    const auto input = c.inputs.find(ClaimKey(c, path, false));
    return input == c.inputs.end() ? std::string() : input->second;
}

namespace
{
void PutText(std::string& bytes, const std::string& text)
{
    const std::uint64_t size = text.size();
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes += text;
}

bool TakeText(const std::string& bytes, std::size_t& at, std::string& text)
{
    std::uint64_t size = 0;
    if (bytes.size() - at < sizeof size)
        return false;
    std::memcpy(&size, bytes.data() + at, sizeof size);
    at += sizeof size;
    if (bytes.size() - at < size)
        return false;
    text.assign(bytes, at, static_cast<std::size_t>(size));
    at += static_cast<std::size_t>(size);
    return true;
}

} // namespace

std::string ClaimsAsBytes()
{
    // Per claim: its kind, the comparable path, the reader or writer and the path as first
    // claimed.
    const Claims& c = TheClaims();
    std::string bytes;
    auto put = [&](char kind, const std::string& key, const std::string& who)
    {
        const auto spelled = c.spelled.find(key);
        bytes += kind;
        PutText(bytes, key);
        PutText(bytes, who);
        PutText(bytes, spelled == c.spelled.end() ? key : spelled->second);
    };
    for (const auto& [key, reader] : c.inputs)
        put('I', key, reader);
    for (const auto& [key, writer] : c.outputs)
        put('O', key, writer.second);
    return bytes;
}

bool AddClaimsOf(const std::string& bytes)
{
    struct Claim
    {
        char kind = 0;
        std::string key, who, spelled;
    };
    std::vector<Claim> claims;
    for (std::size_t at = 0; at < bytes.size();)
    {
        Claim claim;
        claim.kind = bytes[at++];
        if ((claim.kind != 'I' && claim.kind != 'O') || !TakeText(bytes, at, claim.key) ||
            !TakeText(bytes, at, claim.who) || !TakeText(bytes, at, claim.spelled))
            return false;
        claims.push_back(std::move(claim));
    }
    Claims& c = TheClaims();
    if (!c.kept)
        return true;
    // The writer of every output of another process: no writer here is the same.
    static const int otherProcess = 0;
    for (const Claim& claim : claims)
    {
        // A file this process claimed stays its own: its writer may claim it again.
        if (c.outputs.count(claim.key) != 0 ||
            (claim.kind == 'O' && c.inputs.count(claim.key) != 0))
            continue;
        if (claim.kind == 'I')
            c.inputs.emplace(claim.key, claim.who);
        else
            c.outputs.emplace(claim.key, std::make_pair(&otherProcess, claim.who));
        c.spelled.emplace(claim.key, claim.spelled);
        // The file as this process sees it under that path, for its hard links.
        ClaimKey(c, claim.key, true);
    }
    return true;
}
} // namespace fileuse
