/*
 * Keeps, in two function-local statics, the end-state files noted by a run and the grids a restart
 * expects, and converts the list of files to and from its text section. Note stores an entry
 * unmeasured, TakeNotes hands the entries over and empties the store, and Measure and RelativeName
 * yield the size, checksum and name that a written line carries. WriteSection and ReadSection
 * share one line format, so a change to either needs the same change in the other. The statics
 * have no lock, so their callers must not run concurrently.
 */
#include "core/gridio/statelist.h"

#include "core/errors.h"
#include "core/log/diaglog.h"

#include <cinttypes>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

namespace statelist
{

namespace
{
namespace fs = std::filesystem;

// The vector keeps the order of the notes and the set rejects repeated paths; both must be emptied
// together.
struct Notes
{
    std::vector<Entry> entries;
    std::set<std::string> paths;
};
Notes& TheNotes()
{
    static Notes notes;
    return notes;
}

std::vector<Expectation>& TheExpectations()
{
    static std::vector<Expectation> expectations;
    return expectations;
}

// One spelling of a path: absolute, "." and ".." resolved as far as the path exists.
fs::path Spelled(const std::string& path)
{
    // Absolute first: of a relative path none of whose parts exists, weakly_canonical keeps it
    // relative.
    std::error_code failed;
    const fs::path p = fs::absolute(path.empty() ? fs::path(".") : fs::path(path), failed);
    const fs::path canonical = fs::weakly_canonical(p, failed);
    // The fallback only tidies the text of the path and follows no symbolic links.
    return failed ? p.lexically_normal() : canonical;
}
} // namespace

void Note(const std::string& identifier, const std::string& finalPath)
{
    Notes& n = TheNotes();
    // Paths are compared as plain text and the first identifier noted for a path stays. Bytes -1
    // and checksum 0 stand until the file is measured.
    if (n.paths.insert(finalPath).second)
        n.entries.push_back({-1, 0, identifier, finalPath});
}

std::vector<Entry> TakeNotes()
{
    std::vector<Entry> taken;
    taken.swap(TheNotes().entries);
    // Without this, a path noted again after the hand-over would be dropped as a duplicate.
    TheNotes().paths.clear();
    return taken;
}

bool Measure(const std::string& path, long long& bytes, std::uint64_t& checksum)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::uint64_t h = 14695981039346656037ULL; // FNV-1a, 64 bits
    long long n = 0;
    static thread_local std::vector<unsigned char> buffer(1 << 16);
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), f)) > 0)
    {
        for (std::size_t i = 0; i < got; ++i)
        {
            // XOR before multiplying is what makes this FNV-1a; the product wraps modulo 2^64.
            // Another order or constant would no longer match checksums in existing state files.
            h ^= buffer[i];
            h *= 1099511628211ULL;
        }
        n += static_cast<long long>(got);
    }
    // fread returns 0 both at the end and on an error, so the stream is asked before it is closed;
    // bytes and checksum stay untouched on failure.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return false;
    bytes = n;
    checksum = h;
    return true;
}

std::string RelativeName(const std::string& folder, const std::string& path)
{
    // lexically_relative compares text only, hence both sides get the same spelling first:
    // /run/out/y.grd seen from /run/state gives ../out/y.grd.
    return Spelled(path).lexically_relative(Spelled(folder)).generic_string();
}

std::vector<std::string> SectionsOf(const std::string& path)
{
    std::vector<std::string> sections;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (line.size() > 2 && line.front() == '[' && line.back() == ']' &&
            line.find_first_of(" \t") == std::string::npos)
            sections.push_back(line);
    return sections;
}

void WriteSection(std::FILE* file, const std::vector<std::string>& sections,
                  const std::vector<Entry>& entries)
{
    std::fprintf(file, "%s\n%zu (sections of this file)\n", kSection, sections.size());
    // The names without their brackets: a reader that looks for a section's header line finds
    // the section, never this list.
    for (const std::string& s : sections)
        std::fprintf(file, "%s\n", s.substr(1, s.size() - 2).c_str());
    std::fprintf(file,
                 "%zu (grids and stacks of the state: bytes, checksum, identifier, file beside "
                 "this one)\n",
                 entries.size());
    // Tabs end the checksum and the identifier, so an identifier may hold blanks but no tab.
    // Entries must be measured first: ReadSection refuses negative bytes.
    for (const Entry& e : entries)
        std::fprintf(file, "%lld %016" PRIx64 "\t%s\t%s\n", e.bytes, e.checksum,
                     e.identifier.c_str(), e.file.c_str());
}

Contents ReadSection(DiagnosticsLog* log, const std::string& path)
{
    Contents c;
    std::ifstream in(path);
    std::string line;
    long number = 0;
    while (std::getline(in, line))
    {
        ++number;
        if (line == kSection)
        {
            c.present = true;
            c.line = number;
            break;
        }
    }
    if (!c.present)
        return c;
    // The parsing after each call relies on this not returning. number is captured by reference,
    // so the message gives the count at the time of failure.
    const auto fail = [&](const std::string& what)
    {
        Fail(log, errc::StateContentMismatch,
             "error in storage file content reading " + what + " of section " + kSection +
                 " in line " + std::to_string(number) + " of the storage content file " + path);
    };
    // A count followed by its label.
    const auto count = [&](const char* what)
    {
        if (!std::getline(in, line))
            fail(what);
        ++number;
        char* end = nullptr;
        const long n = std::strtol(line.c_str(), &end, 10);
        // strtol stops at the blank before the label; a line without digits leaves end at its
        // start, and an overflowing number exceeds the limit.
        if (end == line.c_str() || n < 0 || n > 1000000)
            fail(what);
        return n;
    };
    const long sections = count("the number of sections");
    for (long k = 0; k < sections; ++k)
    {
        const bool read = static_cast<bool>(std::getline(in, line));
        ++number;
        if (!read || line.empty() || line.find_first_of("[] \t") != std::string::npos)
            fail("a section's name");
        c.sections.push_back("[" + line + "]");
    }
    const long files = count("the number of grids and stacks");
    for (long k = 0; k < files; ++k)
    {
        if (!std::getline(in, line))
            fail("a grid's line");
        ++number;
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = tab == std::string::npos ? tab : line.find('\t', tab + 1);
        Entry e;
        char* end = nullptr;
        e.bytes = std::strtoll(line.c_str(), &end, 10);
        const char* hex = end;
        char* hexEnd = nullptr;
        e.checksum = std::strtoull(hex, &hexEnd, 16);
        // The checksum must end exactly at the first tab. In "42 00000000000000ff\ttheta\ttheta"
        // the hex digits end at index 19, which is tab, and tab2 is 25, so the identifier is the 5
        // characters from index 20.
        if (tab2 == std::string::npos || end == line.c_str() || e.bytes < 0 || hexEnd == hex ||
            static_cast<std::size_t>(hexEnd - line.c_str()) != tab)
            fail("a grid's line (bytes, checksum, identifier, file)");
        e.identifier = line.substr(tab + 1, tab2 - tab - 1);
        e.file = line.substr(tab2 + 1);
        if (e.file.empty())
            fail("a grid's file");
        c.entries.push_back(e);
    }
    return c;
}

void Expect(const std::string& identifier, const std::string& path, const std::string& without)
{
    TheExpectations().push_back({identifier, path, without});
}

const std::vector<Expectation>& Expectations()
{
    // This refers to the live list, so a later Expect or Forget can invalidate iterators and
    // elements taken from it.
    return TheExpectations();
}

void Forget()
{
    TakeNotes();
    TheExpectations().clear();
}

} // namespace statelist
