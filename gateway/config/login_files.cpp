/*
 * Reads the status page's users file and bearer token, and adds or replaces one user in such a
 * file. The readers go through PrivateEnough before ReadSmallFile, so a file open to every user is
 * refused before its content is read. They hand errors back as text, while WriteLoginUser prints
 * its own and returns an exit status.
 */
#include "config/login_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "config/small_file.h"
#include "tool_log.h"

namespace {

// Only the read and write bits for others count: 0640 passes, 0644 is refused and shown as mode
// 0644. `what` opens the message, a failed stat's included.
bool PrivateEnough(const std::string& path, const char* what, std::string& error) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        error = std::string(what) + " " + path + ": " + std::strerror(errno);
        return false;
    }
    if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        error = std::string(what) + " " + path + " may be read or written by every user (mode " + mode +
                "): chmod o-rwx " + path;
        return false;
    }
    return true;
}

}  // namespace

bool KeyIsPrivate(const std::string& path, std::string& error) { return PrivateEnough(path, "http-key", error); }

bool ReadLoginUsers(const std::string& path, std::vector<WebUser>& users, std::string& error) {
    std::string text;
    if (!PrivateEnough(path, "http-users", error) || !ReadSmallFile(path, "users file", 1 << 20, text, error))
        return false;
    std::string why;
    if (!ParseUsersText(text, users, why)) {
        error = "http-users " + path + ": " + why;
        return false;
    }
    // A file that parses but names nobody is refused too, as no one could log in with it.
    if (users.empty()) {
        error = "http-users " + path + " holds no user: add one with orvo-host http-user " + path + " NAME ROLE";
        return false;
    }
    return true;
}

bool ReadLoginToken(const std::string& path, std::string& token, std::string& error) {
    std::string text;
    if (!PrivateEnough(path, "http-token-file", error) || !ReadSmallFile(path, "token file", 4096, text, error))
        return false;
    // Without a line end find_first_of gives npos and substr takes the whole text. `token` is
    // assigned before the length test, so after false it may hold the short text.
    token = text.substr(0, text.find_first_of("\r\n"));
    if (token.size() < 16) {
        error = "http-token-file " + path + ": a token of at least 16 characters, on its first line";
        return false;
    }
    return true;
}

namespace {

// One line from standard input; from a terminal without its echo.
bool ReadPassword(const char* prompt, std::string& password) {
    // Piped input gets neither the prompt nor the terminal calls.
    const bool terminal = isatty(STDIN_FILENO) != 0;
    termios old {};
    if (terminal) {
        std::fputs(prompt, stderr);
        tcgetattr(STDIN_FILENO, &old);
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also drops what was typed before the echo went off.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool got = static_cast<bool>(std::getline(std::cin, password));
    if (terminal) {
        // The old settings come back before the result is looked at, so a failed read does not
        // leave the terminal without echo.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
        std::fputs("\n", stderr);
    }
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return got;
}

}  // namespace

int WriteLoginUser(const std::string& path, const std::string& name, const std::string& role_text) {
    const auto fail = [](const std::string& why) {
        std::fprintf(stderr, "orvo-host: http-user: %s\n", why.c_str());
        return 1;
    };
    WebUser user;
    user.name = name;
    if (!ParseRole(role_text, user.role)) return fail("the role is viewer or operator, not " + role_text);
    std::string password, again;
    if (!ReadPassword("password: ", password)) return fail("no password on standard input");
    // isatty comes first, so piped input is read once and needs no second line.
    if (isatty(STDIN_FILENO) && (!ReadPassword("again: ", again) || again != password))
        return fail("the two passwords differ");
    if (password.empty()) return fail("an empty password");
    std::string error;
    user.hash = HashPassword(password, error);
    if (user.hash.empty()) return fail(error);
    std::vector<WebUser> users;
    std::string text;
    // A missing file means an empty list; one that exists but cannot be read or parsed ends the
    // command instead of being replaced.
    if (access(path.c_str(), F_OK) == 0) {
        if (!ReadSmallFile(path, "users file", 1 << 20, text, error)) return fail(error);
        if (!ParseUsersText(text, users, error)) return fail(path + ": " + error);
    }
    bool replaced = false;
    for (WebUser& u : users)
        if (u.name == user.name) {
            u = user;
            replaced = true;
        }
    if (!replaced) users.push_back(user);
    std::vector<WebUser> checked;
    std::string lines;
    // The lines are built from all users and parsed back before anything is written, so a refusal
    // here leaves the old file untouched.
    for (const WebUser& u : users) lines += UserLine(u) + "\n";
    if (!ParseUsersText(lines, checked, error)) return fail(error);  // a name this file cannot hold
    // Written beside it and renamed over it: the file is whole or as it was.
    const std::string temporary = path + ".orvo-new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) return fail(temporary + ": " + std::strerror(errno));
    // The umask cuts the mode given to open (077 makes 0640 into 0600), and a leftover temporary
    // file keeps its old mode; fchmod settles both.
    fchmod(fd, 0640);
    // A short write counts as a failure, and fsync comes before the rename so that the new name
    // does not reach the disk ahead of its data.
    const bool written = write(fd, lines.data(), lines.size()) == static_cast<ssize_t>(lines.size()) && fsync(fd) == 0;
    close(fd);
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return fail(path + ": " + std::strerror(errno));
    }
    std::fprintf(stderr, "orvo-host: http-user: %s %s as %s in %s\n", replaced ? "replaced" : "added", user.name.c_str(),
                 RoleName(user.role), path.c_str());
    return 0;
}
