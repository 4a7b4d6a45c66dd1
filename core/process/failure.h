#pragma once
// A failure on one process, as the process layer passes it on. A process whose run fails
// announces it to every other process (AnnounceFailure). A process that waits in a function of
// transport.h for a process that has failed throws that process's code instead of waiting for
// ever, and announces the failure itself; a collective call that every process has entered
// still completes everywhere. So a failure on any process ends every process through its own
// catch of the code, where each writes what its complete steps produced; transport::AbortAll
// then announces the failure too and waits until every other process has come to its own
// AbortAll, its writes done, before it ends them all. The serial build has nothing to pass on.

namespace transport
{

// Sends this process's failure with its code to every other process (once; later calls do
// nothing; nothing is waited for).
void AnnounceFailure(int code);
// The process whose failure stopped this one's wait, -1 while none did.
int StoppedBy();

} // namespace transport
