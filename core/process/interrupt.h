#pragma once
// SIGINT handling shared by the driver and the file readers and writers. The driver registers
// its handler once; readers and writers defer SIGINT while they work (IgnoreInterrupt or an
// InterruptScope) and hand a signal that came meanwhile to the handler when they are done. A
// signal is never dropped: without a registered handler a deferred one ends the process with
// SIGINT's default action when the deferral ends.

// The handler that SIGINT goes to (the driver's OnInterrupt); null means the default action.
void SetRunInterruptHandler(void (*handler)(int));
// Ends a deferral and leaves SIGINT to the registered handler (the default action without one);
// a SIGINT that came during the deferral is raised now.
void ArmInterruptHandler();
// The same as ArmInterruptHandler. (Readers that run before the driver's handler is registered
// leave SIGINT to the default action this way; once it is registered, SIGINT stays with it all
// the time, so that a signal during the set-up is not lost either.)
void DisarmInterruptHandler();
// Defers SIGINT while a reader or writer works: a signal is noted, not acted upon, until the
// next ArmInterruptHandler or DisarmInterruptHandler.
void IgnoreInterrupt();
// Whether a SIGINT came during the current deferral (for the tests).
bool InterruptDeferred();

// Fault switch for the tests: TALVO_FAULT_SIGNAL=<signal>@<point>[@<count>] (signal INT or TERM)
// raises that signal in this process the count-th time (default 1) the program passes the named
// point, so that a test sends a signal at a fixed point instead of after a delay. The points
// are named where RaiseSignalAt is called ("grid-read", "grid-write", "spin-up", "end-state").
void RaiseSignalAt(const char* point);

// Defers SIGINT for the lifetime of the scope; on leaving it (also by a failure) onLeave ends the
// deferral (ArmInterruptHandler or DisarmInterruptHandler, which are the same now).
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
