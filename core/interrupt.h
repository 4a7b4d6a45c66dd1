#pragma once
// SIGINT handling shared by the driver and the file writers. The driver registers its handler
// once; writers of buffered output ignore SIGINT while they write and re-arm it afterwards,
// header writers and readers restore the default action instead.

// The handler that ArmInterruptHandler installs (the driver's OnInterrupt); null means the
// default action.
void SetRunInterruptHandler(void (*handler)(int));
// Installs the registered handler for SIGINT again.
void ArmInterruptHandler();
// Restores SIGINT's default action.
void DisarmInterruptHandler();
// Ignores SIGINT (while a writer works).
void IgnoreInterrupt();
