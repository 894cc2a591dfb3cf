// What the process does when it is told to end: SIGINT, SIGTERM and SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break and the closing of the console window on Windows. The cleanups that
// the console and the store registered run first (the progress line is erased, a
// temporary file is removed), then the process ends as that event would have ended it.
// termination_posix.cpp and termination_windows.cpp install each system's handlers.
#pragma once

namespace termination {

/// A cleanup run when the process is told to end. On POSIX it runs inside a signal
/// handler, so it may only make async-signal-safe calls and read what its owner keeps in
/// `volatile std::sig_atomic_t` flags and buffers filled before the flag is set.
using cleanup = void (*)();

/// Adds `action` to the cleanups, run in the order they were added; at most four. An
/// action added already is not added again, so an owner may call this each time it needs
/// the cleanup. The first call installs the handlers, which stay for the life of the
/// process. An ending signal that the parent had the process ignore stays ignored.
void on_termination(cleanup action);

}  // namespace termination
