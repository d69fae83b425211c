#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "http_routes.h"
#include "login_throttle.h"
#include "web_sessions.h"
#include "web_users.h"

// The page's logins, when a users file is given: every route but /health,
// the login form and its style needs a session (the form's cookie) or the
// scraper's bearer token (a viewer's). A browser without one is sent to
// the form (303), anything else told 401. A state-changing request needs
// its session's CSRF token in X-CSRF-Token and an Origin that is the
// page's own; an operator's role for a command.
class WebGate {
public:
    struct Settings {
        std::vector<WebUser> users;
        std::string token;  // the bearer token; empty: none
        std::chrono::seconds idle{8 * 3600};
    };
    // A command for `dev_id` with the control socket's request as `body`,
    // from `user` at `address`; answered through the reply.
    using Commands = std::function<void(unsigned dev_id, const std::string& body, const std::string& user,
                                        const std::string& address, HttpReply reply)>;
    WebGate(Settings settings, Commands commands);

    // For HttpRoutes::gate and ::post.
    std::optional<HttpAnswer> Gate(const HttpRequest& request);
    void Post(const HttpRequest& request, HttpReply reply);

private:
    struct Who {
        std::string name;
        WebUser::Role role;
        std::string csrf;  // empty for the bearer token
        std::string token;
    };
    std::optional<Who> Identify(const HttpRequest& request);
    HttpAnswer Login(const HttpRequest& request);
    static bool SameOrigin(const HttpRequest& request);

    Settings settings_;
    Commands commands_;
    WebSessions sessions_;
    LoginThrottle throttle_;
};

// The value of the cookie `name` in a Cookie header; empty when none.
std::string CookieValue(const std::string& header, const std::string& name);
