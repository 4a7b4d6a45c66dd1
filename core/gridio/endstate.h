#pragma once
// The end state of a run: the grids and stacks a later run continues from (written at the run's
// end) and the state files. They appear in their folders all together or not at all, at any
// process count, whatever ends the processes on the way.
//
// Folders. Begin names the folders of the end state (the driver's one function for them): the
// first, the home folder, is that of the state files; the staging lists and the journal are
// written there, and a copy of the journal goes into each of the others (the run's output
// folder) and into every folder that holds a file of the end state: a later run that continues
// this state reads some of it from its input folder, and looks for a journal there before it
// reads anything (it does not know the state file's name yet).
//
// While a run stages (Begin .. Commit), every file of the end state is written under a temporary
// name beside its final name (StagedName: "<final>.partial"). Before a process creates such a
// file it notes the pair in its staging list "<home>/end_state_<process>.staged" (one
// "<temporary>\t<final>" line each, written and synced), so that a later start finds what a
// killed run left. Commit, at the run's end, is collective:
//   1. every process syncs the files it staged and the folders that hold them, and says whether
//      its state is whole;
//   2. when any process's state is not whole, every process removes its temporary files: the
//      state in the folders stays the earlier one;
//   3. otherwise the first process gathers every process's pairs (from then on the files are
//      its: a process that stops removes none of them), notes each temporary file's size and
//      writes the journal "end_state.journal" into every folder (under a temporary name, synced
//      and renamed, so that it is there whole or not at all; it names its copies, the home
//      folder and every "<temporary>\t<final>\t<bytes>"; its last line is "end"), renames every
//      temporary file onto its final name in the journal's order, syncs the folders, removes the
//      staging lists and then the journal's copies.
// A rename, sync or removal that fails there ends the run with errc::StateFileLost (64) and
// keeps the journal: the folders hold the earlier state, or the new one once the next start has
// completed the journal.
//
// Recover, at a run's start, before anything reads a grid, stack or state file, finishes what an
// earlier run left in each folder named: a journal is rolled forward (the renames not yet done
// are done) and logged; a temporary file that is missing counts as renamed only when its final
// file has the size the journal noted, otherwise the file is lost and the start ends with 64,
// the journal kept, as it does when a rename fails. Temporary files named by staging lists
// without a journal are removed and logged (the earlier state is untouched).
//
// The folders are shared by every process. Files, not messages, are the only thing Target and
// Written touch; Commit and Recover use the process layer's collectives.
//
// Fault switches for the tests, read from the environment at Begin:
//   TALVO_FAULT_STOP_IN_STATE=<n>: the process kills itself (SIGKILL) once it has written n files
//     of the end state;
//   TALVO_FAULT_STOP_IN_STATE_RENAME=<n>: the first process kills itself after n renames;
//   TALVO_FAULT_FAIL_STATE_RENAME=<n>: the first process's rename number n fails (as a rename
//     onto a full or read-only file system would);
//   TALVO_FAULT_PAUSE_IN_STATE=<path>: after its first file of the end state, the process creates
//     "<path>.waiting" and waits until the file path exists.

#include <csignal>
#include <string>
#include <vector>

class DiagnosticsLog;

namespace endstate
{

// The temporary name of a file of the end state: "<finalPath>.partial".
std::string StagedName(const std::string& finalPath);

// Starts staging the end state of a run. folders: the home folder (that of its state files: the
// staging lists and the journal) first, then the folders that get a copy of the journal; an
// empty name is the working folder. Every process calls it.
void Begin(DiagnosticsLog* log, const std::vector<std::string>& folders);
// Whether the run stages (between Begin and Commit or Abandon).
bool Staging();

// The name the file of the end state whose final name is finalPath is written under: while
// staging its temporary name (noted in the process's staging list first), otherwise finalPath.
// A collective file (a stack every process writes a part of) is named by every process alike.
std::string Target(const std::string& finalPath);
// After the file named by Target(finalPath) is complete and closed. (The fault switches count
// here.)
void Written(const std::string& finalPath);

// Collective, at the run's end after the last file of the end state: puts the staged files in
// place when every process's state is whole (wholeHere on every process) and returns true;
// otherwise removes this process's temporary files, logs that the state in the folders is the
// earlier one and returns false. Without staging: returns wholeHere. A rename, sync or removal
// that fails: errc::StateFileLost, the journal kept (above).
bool Commit(bool wholeHere);
// A run that fails: removes this process's temporary files and its staging list, unless they
// have been handed to the journal; no rename. Not collective (the other processes may have
// stopped anywhere).
void Abandon();

// Collective, at a run's start, before anything reads a state: finishes what a killed run left
// in each of folders (see above; a folder named twice is looked at once). The first process does
// the file work and logs it. Returns, on every process, whether a journal was rolled forward.
// A journal that cannot be completed: errc::StateFileLost, the journal kept.
bool Recover(DiagnosticsLog* log, const std::vector<std::string>& folders);

// 1 while this process has staged files of the end state that are not yet in place: a signal
// handler may read it.
extern volatile std::sig_atomic_t g_pending;

} // namespace endstate
