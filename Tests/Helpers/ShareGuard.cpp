// Keeps the private ssh server of a test share from outliving the test:
// started by the test with its own id, the server's program and arguments,
// it starts the server as its child and, when the test ends (however it
// ends: the kernel tells this process) or asks it to end, kills the server
// and every process the server started, stopped ones included.

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

namespace {

// The processes below `root`, found through /proc.
std::set<pid_t> descendants(pid_t root)
{
    std::multimap<pid_t, pid_t> children;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            const pid_t pid = pid_t(std::strtol(entry->d_name, nullptr, 10));
            if (pid <= 0)
                continue;
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
            FILE* file = std::fopen(path, "r");
            if (!file)
                continue;
            char line[1024] = {};
            const bool read = std::fgets(line, sizeof line, file) != nullptr;
            std::fclose(file);
            const char* close = read ? std::strrchr(line, ')') : nullptr;
            int parent = 0;
            if (close && std::sscanf(close + 1, " %*c %d", &parent) == 1)
                children.emplace(pid_t(parent), pid);
        }
        ::closedir(proc);
    }
    std::set<pid_t> found;
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        const pid_t at = next.back();
        next.pop_back();
        const auto [from, to] = children.equal_range(at);
        for (auto it = from; it != to; ++it)
            if (found.insert(it->second).second)
                next.push_back(it->second);
    }
    return found;
}

void killAll()
{
    for (int round = 0; round < 5; ++round) {
        const std::set<pid_t> all = descendants(::getpid());
        if (all.empty())
            return;
        for (const pid_t pid : all)
            ::kill(pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::usleep(20000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: the guard ends with the test.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (argc < 3 || ::getppid() != pid_t(std::strtol(argv[1], nullptr, 10)))
        return 1;
    // Whatever the server leaves behind becomes this process's to end.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGTERM);
    sigaddset(&wanted, SIGCHLD);
    sigaddset(&wanted, SIGINT);
    sigaddset(&wanted, SIGHUP);
    sigprocmask(SIG_BLOCK, &wanted, nullptr);

    const pid_t server = ::fork();
    if (server == 0) {
        sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    if (server < 0)
        return 1;
    for (;;) {
        int signal = 0;
        if (sigwait(&wanted, &signal) != 0)
            continue;
        if (signal == SIGCHLD) {
            bool serverEnded = false;
            int status = 0;
            pid_t ended;
            while ((ended = ::waitpid(-1, &status, WNOHANG)) > 0)
                serverEnded = serverEnded || ended == server;
            if (!serverEnded)
                continue;
        }
        killAll();
        return 0;
    }
}
