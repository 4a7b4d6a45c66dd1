#pragma once
// What a run does with each file: the files it reads as input and the files it writes, each
// under one spelling of its path, so that no output is written over an input or over another
// output. A path of a file that exists when claimed meets the claims of the same file (device
// and inode) under another path too: a hard link of an input is that input. An input or output is claimed before the file is opened; a claim that meets an
// earlier one of the other kind (or an output claimed by another writer) returns the text of
// the clash, which the caller raises with its own code. Held per process; the set-up of a run
// starts with Start(), and before the first Start() nothing is kept or checked (a reader or
// writer used alone, as in a unit test). Not thread-safe: only the set-up and the serial parts
// of a step claim.

#include <string>

class DiagnosticsLog;

namespace fileuse
{
// One spelling of a path for comparisons: absolute, without "." and "..", links resolved as far
// as the path exists.
std::string ComparablePath(const std::string& path);

// Why path cannot be read as a file: empty when it is a regular file that can be opened for
// reading, or when it does not exist (the caller's open names that itself); else the fault as
// it is ("is a directory", "is not a regular file (a device, pipe or socket)", "cannot be read
// (permission denied)"), to follow the path's name.
std::string NotReadableReason(const std::string& path);

// Forgets every claim and keeps the claims from now on (the start of a run's set-up).
void Start();
// Forgets every claim and keeps none until the next Start().
void Stop();

// Notes that who reads path as input. The text of the clash (naming both) when an output of
// the run is written into the same file, else empty.
std::string ClaimInput(const std::string& path, const std::string& who);

// Notes that who writes path; writer tells writers apart (the object that writes, so that two
// outputs of one description are told apart too). The text of the clash (naming both) when the
// run reads the file as input or another writer writes into it, else empty. The same writer may
// claim its file again (a file reopened each step).
std::string ClaimOutput(const std::string& path, const std::string& who, const void* writer);

// ClaimOutput, ending the run on a clash: with errc::OutputOverInput when the run reads path as
// input, errc::OutputSameFile when another writer writes into it (the message names both).
void ClaimOutputOrFail(DiagnosticsLog* log, const std::string& path, const std::string& who,
                       const void* writer);

// The first reader that claimed path as input (empty when none).
std::string InputReader(const std::string& path);

// This process's claims, inputs and outputs, as bytes for another process to check its own
// outputs against (AddClaimsOf): the inputs are read and most outputs written by the first
// process, while a file whose name comes with a step's date (a dump file) is claimed by the
// process that writes it.
std::string ClaimsAsBytes();
// Adds the claims of another process (ClaimsAsBytes there) beside this process's own: an output
// of this process claimed later under the name of one of them clashes as with a claim of its
// own. A file this process claimed itself stays its own claim (its writer may claim it again).
// False, and nothing added, when the bytes are not such claims.
bool AddClaimsOf(const std::string& bytes);
} // namespace fileuse
