// Times a program's start: from its exec to the moment the X server maps
// its first top-level window, seen as a MapNotify on the root window (no
// polling). Runs two programs in turn, RUNS times each, and prints the
// median and the spread of each and the ratio of the medians, and the
// processor time each had spent by then (all its threads; other load on the
// machine moves it far less than the wall clock).
//
// Usage: dravelyn-bench-startup RUNS PROGRAM_A PROGRAM_B   (DISPLAY set, e.g.
// under Xvfb; see README.md). Each program is ended (SIGTERM) once it has
// mapped its window or after 10 s.

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The processor time all threads of a process have run, in ms.
double processorMs(pid_t pid)
{
    double total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, std::filesystem::directory_options::skip_permission_denied)) {
        std::ifstream stat(task.path() / "schedstat");
        unsigned long long ranNs = 0;
        if (stat >> ranNs)
            total += double(ranNs) / 1e6;
    }
    return total;
}

struct Start {
    double wallMs = -1;
    double cpuMs = 0;
};

// One start of `program`: ms from just before exec to its first mapped
// top-level window (negative when none was mapped in time), and the
// processor time it had used by then.
Start timedStart(xcb_connection_t* connection, const char* program)
{
    // Events of an earlier run are not this run's.
    xcb_flush(connection);
    while (xcb_generic_event_t* stale = xcb_poll_for_event(connection))
        std::free(stale);

    const Clock::time_point start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execl(program, program, static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    if (child < 0)
        return {};
    Start result;
    double& elapsed = result.wallMs;
    const int fd = xcb_get_file_descriptor(connection);
    while (elapsed < 0) {
        const double waited = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (waited > 10000)
            break;
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (event == nullptr) {
            if (xcb_connection_has_error(connection))
                break;
            pollfd wait{fd, POLLIN, 0};
            ::poll(&wait, 1, 50);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            result.cpuMs = processorMs(child);
        }
        std::free(event);
    }
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RUNS PROGRAM_A PROGRAM_B\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    const char* programs[2] = {argv[2], argv[3]};

    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);

    std::vector<double> times[2];
    std::vector<double> cpu[2];
    // One unmeasured start of each, so that both find their libraries in
    // the page cache.
    for (const char* program : programs)
        timedStart(connection, program);
    for (int run = 0; run < runs; ++run) {
        for (int which = 0; which < 2; ++which) {
            // Alternate which goes first, so that neither always follows the
            // other's exit.
            const int index = run % 2 == 0 ? which : 1 - which;
            const Start measured = timedStart(connection, programs[index]);
            if (measured.wallMs < 0) {
                std::fprintf(stderr, "%s mapped no window\n", programs[index]);
                return 1;
            }
            times[index].push_back(measured.wallMs);
            cpu[index].push_back(measured.cpuMs);
            ::usleep(100 * 1000);
        }
    }
    for (int index = 0; index < 2; ++index) {
        const auto [low, high] = std::minmax_element(times[index].begin(), times[index].end());
        std::printf("%s\n  median %7.1f ms  (fastest %7.1f, slowest %7.1f)  processor time median %7.1f ms  %d runs\n",
                    programs[index], median(times[index]), *low, *high, median(cpu[index]), runs);
    }
    std::printf("ratio A / B: %.2f wall clock, %.2f processor time\n", median(times[0]) / median(times[1]),
                median(cpu[0]) / median(cpu[1]));
    xcb_disconnect(connection);
    return 0;
}
