#pragma once
// The end state of a run: the grids and stacks a later run continues from (written at the run's
// end) and the state files. They appear in their folders all together or not at all, at any
// process count, whatever ends the processes on the way.
//
// While a run stages (Begin .. Commit), every file of the end state is written under a temporary
// name beside its final name (StagedName: "<final>.partial"). Before a process creates such a
// file it notes the pair in its staging list "<folder>/end_state_<process>.staged" (one
// "<temporary>\t<final>" line each), so that a later start finds what a killed run left. The
// folder is that of the state files, where a later run that continues the state looks.
// Commit, at the run's end, is collective:
//   1. every process syncs the files it staged and says whether its state is whole;
//   2. when any process's state is not whole, every process removes its temporary files: the
//      state in the folders stays the earlier one;
//   3. otherwise the first process gathers every process's pairs, writes them to the journal
//      "<folder>/end_state.journal" (written under a temporary name, synced and renamed,
//      so that it is there whole or not at all; its last line is "end"), renames every temporary
//      file onto its final name in the journal's order, syncs the folders, removes the staging
//      lists and then the journal.
// Recover, at a run's start, finishes what an earlier run left: a journal is rolled forward
// (the renames not yet done are done) and logged; temporary files named by staging lists without
// a journal are removed and logged (the earlier state is untouched).
//
// The folder is the one shared by every process. Files, not messages, are the only
// thing Target and Written touch; Commit and Recover use the process layer's collectives.
//
// Fault switches for the tests, read from the environment at Begin:
//   TALVO_FAULT_STOP_IN_STATE=<n>: the process kills itself (SIGKILL) once it has written n files
//     of the end state;
//   TALVO_FAULT_STOP_IN_STATE_RENAME=<n>: the first process kills itself after n renames;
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

// Starts staging the end state of a run; its staging lists and journal go into folder (that of
// its state files). Every process calls it.
void Begin(DiagnosticsLog* log, const std::string& folder);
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
// earlier one and returns false. Without staging: returns wholeHere.
bool Commit(bool wholeHere);
// A run that fails: removes this process's temporary files and its staging list; no rename.
// Not collective (the other processes may have stopped anywhere).
void Abandon();

// Collective, at a run's start, before anything reads a state: finishes what a killed run left
// in each of folders (see above; a folder named twice is looked at once). The first process does
// the file work and logs it.
void Recover(DiagnosticsLog* log, const std::vector<std::string>& folders);

// 1 while this process has staged files of the end state that are not yet in place: a signal
// handler may read it.
extern volatile std::sig_atomic_t g_pending;

} // namespace endstate
