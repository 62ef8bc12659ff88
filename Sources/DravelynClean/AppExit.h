#pragma once
// How the program ends once asked to quit, so that nothing outside it can
// hold the exit or the next start: a task stuck in the kernel (a mount whose
// server went away) holds no data, and is left behind.
//
// 1. The windows go, and the single-instance lock and socket are let go, so
//    that a new start is the first copy at once (prepare(), when the
//    application is about to quit, before anything else hears of it).
// 2. What holds data is written: the history waits for its writer, as it
//    does at every quit (its own handler, after the one above).
// 3. The work pools get a bounded time to drain; the settings are written.
// 4. The process ends without tearing anything down (leave()): teardown
//    would wait for every pool without bound.
//
// Main thread only.

#include <chrono>

class QApplication;

namespace dravelyn {

class SingleInstance;

namespace AppExit {

// How long the end of the program waits for the work pools.
constexpr std::chrono::milliseconds poolWait{2000};

// Call right after the application object is made: when it is about to
// quit, its windows are hidden and `instance` is released first of all.
void prepare(QApplication& app, SingleInstance& instance);

// Call once the event loop has returned `status`: waits at most `wait` for
// the work pools, writes the settings and ends the process with `status`.
[[noreturn]] void leave(int status, std::chrono::milliseconds wait = poolWait);

} // namespace AppExit
} // namespace dravelyn
