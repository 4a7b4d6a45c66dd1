#pragma once
// One run per state folder. A run takes a lock in each folder its end state is staged in (the
// folder of its state files and its output folder) before it reads or writes any state there,
// and keeps it to its end: two runs whose end states met in one folder would mix their files
// and each stage under the same temporary names.
//
// The lock is the file "end_state.lock" in the folder, locked with flock (the kernel releases
// it when the process ends, however it ends) and holding a record of the run that holds it:
//   talvo end state lock
//   process<TAB><process id>
//   host<TAB><host name>
//   started<TAB><date and time of the run's start, UTC>
//   control file<TAB><absolute name of the control file>
// A run that ends removes the file. A file whose lock is free but that holds a record was left by
// a run that was killed: the next run takes it over and logs a WARNING naming that run. Where the
// file system offers no flock, the record alone decides: a process of the record that still runs
// on this host holds the folder.
//
// Under several processes the first one does the file work (Take is collective) and every
// process ends with errc::StateFolderInUse when a folder is held by another run.

#include <string>
#include <vector>

class DiagnosticsLog;

namespace statelock
{

// The name of the lock file in folder ("" is the working folder).
std::string LockPath(const std::string& folder);

// Collective. Takes the lock of each of folders that this run does not hold yet (a folder named
// twice, in any spelling, once). A folder held by another run that is still running ends every
// process with errc::StateFolderInUse, the message naming the folder and that run (its process
// id, host, start and control file); the locks this run took are released first. A folder where
// no lock file can be created (missing, read-only) is not locked: the run's own writes there
// report that.
void Take(DiagnosticsLog* log, const std::vector<std::string>& folders,
          const std::string& controlFile);

// Whether a run other than this one, still running, holds the lock of folder; holder then
// describes it. Looks at the file only (not collective).
bool HeldByAnother(const std::string& folder, std::string* holder);

// Removes this process's lock files and frees the locks. Not collective; harmless when none is
// held.
void Release();

} // namespace statelock
