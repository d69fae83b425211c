#pragma once

#include <string>
#include <vector>

// The status page's users, one line each in the users file:
// NAME:ROLE:HASH, the hash crypt(3)'s (yescrypt, or sha512-crypt), never
// a password. A viewer reads the page, the API and /metrics; an operator
// also sends commands.
struct WebUser {
    enum class Role { Viewer, Operator };
    std::string name;
    Role role = Role::Viewer;
    std::string hash;
};

const char* RoleName(WebUser::Role role);
bool ParseRole(const std::string& text, WebUser::Role& role);

// The users of a file's text; false with `error` (its line) for a line
// that is not NAME:ROLE:HASH with a name of letters, digits, '.', '-' and
// '_', a known role and a crypt hash, or for a name given twice.
bool ParseUsersText(const std::string& text, std::vector<WebUser>& users, std::string& error);

// NAME:ROLE:HASH, as the file holds it.
std::string UserLine(const WebUser& user);

// Whether `password` is the user's, by crypt(3) in constant time.
bool PasswordMatches(const WebUser& user, const std::string& password);

// A new yescrypt hash of `password` with a fresh salt; empty with `error`.
std::string HashPassword(const std::string& password, std::string& error);
