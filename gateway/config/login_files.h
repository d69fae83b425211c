#pragma once

#include <string>
#include <vector>

#include "web_users.h"

// The status page's users file and bearer token, read at the start (and
// so at a reload). A file that every user may read or write is refused:
// it holds what lets one in.
bool ReadLoginUsers(const std::string& path, std::vector<WebUser>& users, std::string& error);
bool ReadLoginToken(const std::string& path, std::string& token, std::string& error);

// The HTTPS key: refused when others may read it.
bool KeyIsPrivate(const std::string& path, std::string& error);

// `orvo-host http-user FILE NAME ROLE`: the password from the terminal,
// twice, or one line of standard input; the user's line written or
// replaced in FILE, which is left with mode 0640. The exit status.
int WriteLoginUser(const std::string& path, const std::string& name, const std::string& role);
