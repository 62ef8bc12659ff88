#pragma once
// Work that may wait for ever, such as a read of another process's memory
// through /proc (the kernel makes it wait while that process's memory map is
// locked, and a thread of it paging in from a hung file system can keep it
// locked), done on threads of a pool of its own and waited for only until a
// deadline. Past the deadline, work not yet started is dropped and work under
// way is abandoned: its thread stays with it and its result is thrown away.
//
// Each piece of work names what it waits on (a process). While an abandoned
// piece of one source is still under way, later pieces of that source are
// given up at once rather than started: a source that hangs holds one
// thread, however often it is asked again. Besides the threads so held, the
// pool keeps a few of its own for new work. Its threads are never ended
// (they wait for work when idle), so the pool outlives every caller.
// Safe from any thread.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dravelyn::AbandonableWork {

using Clock = std::chrono::steady_clock;

struct Piece {
    // What the work waits on, for the rule above.
    std::string source;
    // The work: what it read, or none. Must not throw (a throw counts as none).
    std::function<std::optional<std::string>()> work;
};

// Runs the pieces side by side and waits for them until `deadline`. The
// results in the order of the pieces: none for a piece that gave none, was
// given up, or had not finished by the deadline.
std::vector<std::optional<std::string>> run(std::vector<Piece> pieces, Clock::time_point deadline);

// Called on the waiting thread, outside the pool's lock, with a piece's index
// and what it gave, as soon as the piece has finished.
using Landed = std::function<void(std::size_t index, const std::optional<std::string>& result)>;

// The same, handing each piece to `landed` as it finishes, in the order they
// finish, so that a caller need not wait for the slowest piece to use the
// others. Pieces that had not finished by the deadline are never handed on.
std::vector<std::optional<std::string>> run(std::vector<Piece> pieces, Clock::time_point deadline,
                                            const Landed& landed);

// Runs each work (named by the source of the same index) as a piece, as run
// does, and gives what each returned: none for a work that had not finished
// by the deadline or was given up. Each Result is handed over whole.
template <typename Result>
std::vector<std::optional<Result>> runEach(const std::vector<std::string>& sources,
                                           std::vector<std::function<Result()>> works, Clock::time_point deadline)
{
    std::vector<std::shared_ptr<std::optional<Result>>> kept(works.size());
    std::vector<Piece> pieces(works.size());
    for (std::size_t i = 0; i < works.size(); ++i) {
        // An abandoned work still writes its own place, which it keeps alive.
        kept[i] = std::make_shared<std::optional<Result>>();
        pieces[i].source = i < sources.size() ? sources[i] : std::string();
        if (works[i])
            pieces[i].work = [place = kept[i], work = std::move(works[i])]() -> std::optional<std::string> {
                *place = work();
                return std::string();
            };
    }
    const std::vector<std::optional<std::string>> done = run(std::move(pieces), deadline);
    std::vector<std::optional<Result>> results(done.size());
    for (std::size_t i = 0; i < done.size(); ++i)
        if (done[i])
            results[i] = std::move(*kept[i]);
    return results;
}

// How many abandoned pieces are still under way now.
std::size_t heldThreads();

} // namespace dravelyn::AbandonableWork
