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

// Ignores SIGINT for the lifetime of the scope; on leaving it (also by a failure) either
// re-installs the driver's handler (onLeave ArmInterruptHandler: buffered writers) or restores
// the default action (DisarmInterruptHandler: header writers, which run before the driver
// installs its handler).
class InterruptScope
{
  public:
    explicit InterruptScope(void (*onLeave)()) : onLeave_(onLeave) { IgnoreInterrupt(); }
    ~InterruptScope() { onLeave_(); }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

  private:
    void (*onLeave_)();
};
