// Runs a command (the test suites) and then fails if any process it
// started is still running: a unit simulator, a broker or a browser that a
// test forgot to stop. The guard is the command's subreaper, so a process
// orphaned anywhere below it comes back to it, whatever its environment or
// process group. Leftovers are named, stopped, and turn the exit non-zero.
//   leftover_guard COMMAND [ARG...]
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The children of this process as /proc shows them.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: comm may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == getpid() && state != 'Z') children.push_back(pid);
    }
    closedir(proc);
    return children;
}

std::string CommandLine(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

void ReapAll() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: leftover_guard COMMAND [ARG...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("leftover_guard: prctl");
        return 2;
    }
    const pid_t command = fork();
    if (command == 0) {
        execvp(argv[1], argv + 1);
        std::perror("leftover_guard: exec");
        _exit(127);
    }
    int status = 0;
    while (waitpid(command, &status, 0) < 0) {
    }
    const int exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    // A process stopped at the very end may still be on its way out.
    std::vector<pid_t> left;
    for (int waited = 0; waited < 50; ++waited) {
        ReapAll();
        left = Children();
        if (left.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (left.empty()) return exit_status;
    for (pid_t pid : left)
        std::fprintf(stderr, "leftover_guard: still running after the suite: %d %s\n", pid,
                     CommandLine(pid).c_str());
    // Stop them and whatever they started in turn, until none is left.
    for (int round = 0; round < 50 && !(left = Children()).empty(); ++round) {
        for (pid_t pid : left) kill(pid, round < 20 ? SIGTERM : SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ReapAll();
    }
    return exit_status != 0 ? exit_status : 1;
}
