/*
 * Starts commands in process groups of their own, with standard error going to a temporary file
 * and standard output to a file or a pipe. RunProcess polls until the command ends or its time is
 * up, then reads both files back. BackgroundProcess is constructed once a first line, the end of
 * the output or ten seconds without a byte is seen, and its destructor stops the group. Both go
 * through Spawn and then close their own copy of the descriptor they gave it.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

std::string TempFile() {
    char path[] = "/tmp/orvo-test-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    return path;
}

std::string Slurp(const std::string& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

pid_t Spawn(const std::vector<std::string>& argv, int out_fd, const std::string& err_path) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int in = open("/dev/null", O_RDONLY);
    const int err = open(err_path.c_str(), O_WRONLY | O_TRUNC);
    dup2(in, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // The tool gets its three streams and nothing else of the test's (or
    // of the test runner's): a test of its descriptors counts on that.
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    // A group numbered by the child's own pid lets kill(-pid) reach the processes the tool starts
    // as well.
    setpgid(0, 0);
    // A test that dies (a crash, or ctest's time-out) takes its tools with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the test died before prctl took effect, no death signal would ever come; a changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, int limit_seconds) {
    // Files rather than pipes: a tool that prints a lot cannot block on a full pipe while this
    // loop only waits.
    const std::string out_path = TempFile(), err_path = TempFile();
    const int out_fd = open(out_path.c_str(), O_WRONLY | O_TRUNC);
    const pid_t pid = Spawn(argv, out_fd, err_path);
    close(out_fd);
    ProcessResult result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // A death by signal is told as a shell tells it: SIGKILL (9) gives 128 + 9 = 137.
            result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            // This only reaps the killed child; its status is dropped, so exit_status stays -1.
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.out = Slurp(out_path);
    result.err = Slurp(err_path);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, bool hold_output)
    : err_path_(TempFile()) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_ = Spawn(argv, pipe_fds[1], err_path_);
    // With this write end still open, read would never see the end of the output of a tool that
    // exits without a full line.
    close(pipe_fds[1]);
    // Ready when the first line is out; give up after ten seconds.
    pollfd ready{pipe_fds[0], POLLIN, 0};
    char c = 0;
    // One byte at a time, so that nothing after the newline is taken out of the pipe.
    while (poll(&ready, 1, 10000) > 0 && read(pipe_fds[0], &c, 1) == 1 && c != '\n')
        first_line_ += c;
    if (hold_output) held_output_ = pipe_fds[0];
    else close(pipe_fds[0]);
}

BackgroundProcess::~BackgroundProcess() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (held_output_ >= 0) close(held_output_);
    unlink(err_path_.c_str());
}

int BackgroundProcess::Interrupt(int signal_number, int limit_seconds) {
    kill(pid_, signal_number);
    int status = 0;
    for (int waited = 0; waited < limit_seconds * 1000; waited += 5) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Already reaped: the destructor must not signal a pid that the system may have given
            // to another process.
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The process is still running and pid_ is kept, so another call or the destructor can still
    // stop it.
    return -1;
}

std::string BackgroundProcess::Errors() const { return Slurp(err_path_); }

std::string BackgroundProcess::ErrorsOnceSaid(const std::string& text, int limit_seconds) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
    std::string said = Errors();
    while (said.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        said = Errors();
    }
    return said;
}
