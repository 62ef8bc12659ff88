#pragma once
// How the program ends once asked to quit, so that nothing outside it can
// hold the exit or the next start: a task stuck in the kernel (a mount whose
// server went away) holds no data, and is left behind.
//
// Quit (the menu, the tray), closing the last window, and the signals a
// session's end or a terminal sends (SIGTERM, SIGHUP, SIGINT) take the same
// path: a signal only writes a byte to a pipe, which the event loop reads
// and turns into a quit.
//
// 1. Every live cancel flag is set, so that every clean, Put Back and
//    emptying stops at its next item; the windows go, and the
//    single-instance lock and socket are let go, so that a new start is the
//    first copy at once (prepare(), when the application is about to quit,
//    before anything else hears of it).
// 2. What holds data is written: the history waits a bounded time for its
//    writer, as it does at every quit (its own handler, after the one above).
// 3. The work pools get a bounded time to drain: a job that moved or deleted
//    something writes its record into the history's journal from where it
//    ran (the main loop has ended). The settings are written.
// 4. The process ends without tearing anything down (leave()): teardown
//    would wait for every pool without bound. A record the history could not
//    write by then is in its journal, which the next start takes in.
//
// Main thread only, but catchQuitSignals(), which may come first of all.

#include <chrono>

class QApplication;

namespace dravelyn {

class SingleInstance;

namespace AppExit {

// How long the end of the program waits for the work pools.
constexpr std::chrono::milliseconds poolWait{2000};

// Turns SIGTERM, SIGHUP and SIGINT into a byte on a pipe from now on (call
// before anything that may take long, before the application is made); the
// event loop reads it once prepare() has run and quits. A signal that came
// before that is not lost.
void catchQuitSignals();

// Call right after the application object is made: when it is about to
// quit, every live cancel flag is set, its windows are hidden and `instance`
// is released first of all; and a caught signal quits it.
void prepare(QApplication& app, SingleInstance& instance);

// Call once the event loop has returned `status`: waits at most `wait` for
// the work pools, writes the settings and ends the process with `status`.
[[noreturn]] void leave(int status, std::chrono::milliseconds wait = poolWait);

} // namespace AppExit
} // namespace dravelyn
