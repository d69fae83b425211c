/*
 * Reads and writes the lines of the users file and makes and checks password hashes with crypt(3).
 * ParseUsersText accepts a line only when its name, role and hash pass their tests, and
 * PasswordMatches later relies on the hash stored from it.
 */
#include "web_users.h"

#include <crypt.h>

#include <cstring>
#include <set>
#include <sstream>

const char* RoleName(WebUser::Role role) { return role == WebUser::Role::Operator ? "operator" : "viewer"; }

// The inverse of RoleName, so what UserLine writes can be read back. Case counts, and role is left
// alone on false.
bool ParseRole(const std::string& text, WebUser::Role& role) {
    if (text == "viewer") role = WebUser::Role::Viewer;
    else if (text == "operator") role = WebUser::Role::Operator;
    else return false;
    return true;
}

namespace {

// Leaving out ':' is what keeps a name from running into the role field.
bool NameIsPlain(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              c == '_'))
            return false;
    return true;
}

// yescrypt ($y$) or sha512-crypt ($6$): the hashes Debian's libcrypt makes
// and that are fit for a password today.
bool HashIsKnown(const std::string& hash) {
    return (hash.rfind("$y$", 0) == 0 || hash.rfind("$6$", 0) == 0) && hash.size() < 512 &&
           hash.find_first_of(": \t") == std::string::npos;
}

}  // namespace

// Stops at the first bad line; users then holds the lines before it, so use it only on true.
bool ParseUsersText(const std::string& text, std::vector<WebUser>& users, std::string& error) {
    users.clear();
    std::set<std::string> names;
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counted before blank lines and comments are skipped, so the number in error is the one
        // an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        // For "ann:viewer:$6$..." first is 3 and second is 10: the role is the 6 characters from
        // 4, the hash all that follows 10.
        const std::size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        WebUser user;
        const auto bad = [&](const char* why) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (second == std::string::npos) return bad("not NAME:ROLE:HASH");
        user.name = line.substr(0, first);
        user.hash = line.substr(second + 1);
        if (!NameIsPlain(user.name)) return bad("a name of 1 to 64 letters, digits, '.', '-' or '_'");
        if (!ParseRole(line.substr(first + 1, second - first - 1), user.role)) return bad("a role is viewer or operator");
        if (!HashIsKnown(user.hash)) return bad("a hash of crypt(3), yescrypt ($y$) or sha512-crypt ($6$)");
        if (!names.insert(user.name).second) return bad("the name is given twice");
        users.push_back(user);
    }
    return true;
}

std::string UserLine(const WebUser& user) { return user.name + ":" + RoleName(user.role) + ":" + user.hash; }

// The stored hash is also the setting for crypt_r, which reads the method and salt from its start;
// the right password gives the same string again.
bool PasswordMatches(const WebUser& user, const std::string& password) {
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* hashed = crypt_r(password.c_str(), user.hash.c_str(), &data);
    // libcrypt may report failure by a string beginning with '*' instead of null, so both are
    // tested.
    if (hashed == nullptr || hashed[0] == '*') return false;
    const std::size_t size = std::strlen(hashed);
    if (size != user.hash.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < size; ++i) differs |= static_cast<unsigned char>(hashed[i] ^ user.hash[i]);
    return differs == 0;
}

std::string HashPassword(const std::string& password, std::string& error) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // A count of 0 takes the library's default cost, and the null random bytes have it fetch its
    // own randomness.
    if (crypt_gensalt_rn("$y$", 0, nullptr, 0, salt, sizeof salt) == nullptr) {
        error = "cannot make a salt for yescrypt";
        return "";
    }
    crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* hashed = crypt_r(password.c_str(), salt, &data);
    if (hashed == nullptr || hashed[0] == '*') {
        error = "cannot hash the password";
        return "";
    }
    // hashed points into data, and the returned string copies it before data goes.
    return hashed;
}
