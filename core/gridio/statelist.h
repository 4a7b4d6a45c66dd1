#pragma once
// The list of what a state holds: the grids and stacks a run writes at its end for a later run to
// continue from (write code digit 1 of 3; not the sums over the run, which start afresh), each
// with its size and a checksum of its bytes, and the sections of the first process's state
// file. That file keeps the list in its section "[state_list]", before its record
// "[state_file]":
//   [state_list]
//   <n> (sections of this file)
//   <section name, the header without its brackets>                        n lines
//   <m> (grids and stacks of the state: bytes, checksum, identifier, file)
//   <bytes> <checksum, 16 hex digits>\t<identifier>\t<file>                 m lines
// The file is named relative to the state file's folder ("theta", "../out/albedo.grd"), so that
// a state moved with its folder, or written by a run in another folder, lists the same names.
//
// A restart compares: every grid or stack it read that the list names must hold the bytes the
// list gives (a file copied from another run does not); a grid that a switched-on sub-model holds
// as state and reads only when it is there (Expect) is named when the list lacks it.
//
// Nothing here exchanges between processes; the notes and expectations are kept per process and
// used by the first one.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace statelist
{

inline constexpr const char* kSection = "[state_list]";

// A file of the state's list.
struct Entry
{
    long long bytes = -1;
    std::uint64_t checksum = 0;
    std::string identifier; // the grid's identifier in the pool
    std::string file;       // relative to the state file's folder
};

// What a state file's list holds; present false for a file without "[state_list]".
struct Contents
{
    bool present = false;
    long line = 0; // the line of "[state_list]"
    std::vector<std::string> sections;
    std::vector<Entry> entries;
};

// Notes a file of the end state (its final path) as the grid of identifier; each path once, in
// the order of the notes.
void Note(const std::string& identifier, const std::string& finalPath);
// The noted files (file: the final path as noted), forgotten here.
std::vector<Entry> TakeNotes();

// The size and checksum (FNV-1a, 64 bits) of the file's bytes: false when it cannot be read.
bool Measure(const std::string& path, long long& bytes, std::uint64_t& checksum);

// path relative to folder, in one spelling ("theta", "sub/x.grd", "../out/y.grd").
std::string RelativeName(const std::string& folder, const std::string& path);

// The section headers of a state file ("[name]" lines), in their order; none when it cannot be
// read.
std::vector<std::string> SectionsOf(const std::string& path);

// Writes the section (its header first).
void WriteSection(std::FILE* file, const std::vector<std::string>& sections,
                  const std::vector<Entry>& entries);
// The list of the state file at path. A section that cannot be read fails with
// errc::StateContentMismatch naming the file and the line.
Contents ReadSection(DiagnosticsLog* log, const std::string& path);

// A grid that a switched-on sub-model holds as state and reads at a restart only when its file is
// there: identifier, the file it reads (completed with the input folder), and what the run does
// without it.
struct Expectation
{
    std::string identifier;
    std::string path;
    std::string without;
};
void Expect(const std::string& identifier, const std::string& path, const std::string& without);
const std::vector<Expectation>& Expectations();

// Forgets the notes and expectations (a new run of the program).
void Forget();

} // namespace statelist
