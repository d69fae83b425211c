/*
 * Decides who sent a request and whether it may go on. Gate lets a request pass by returning
 * nullopt and otherwise returns the answer itself; Post carries logins, logouts and commands. Both
 * learn the sender from Identify, which tries the bearer token first and the session cookie after
 * it. Login starts the session that later requests are found by.
 */
#include "web_gate.h"

#include <cstdlib>
#include <cstring>

#include <json/value.h>
#include <json/writer.h>

#include "compact_json.h"
#include "http_query.h"
#include "tool_log.h"

namespace {

constexpr const char* kCookie = "orvo_session";
constexpr const char* kPlain = "text/plain; charset=utf-8";

// With no '?' find gives npos and substr keeps the whole target, so "/login?failed=1" and "/login"
// name the same route.
std::string PathOf(const std::string& target) { return target.substr(0, target.find('?')); }

// For equal lengths every byte is read even after a difference, so the time taken does not tell
// where two secrets part; differs stays 0 only when each XOR is 0.
bool EqualInTime(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char differs = 0;
    for (std::size_t i = 0; i < a.size(); ++i) differs |= static_cast<unsigned char>(a[i] ^ b[i]);
    return differs == 0;
}

HttpAnswer Redirect(const std::string& to) {
    // A 303 has the browser fetch the new place with GET, so a posted form is not sent again.
    HttpAnswer answer{303, "", kPlain};
    answer.headers.emplace_back("Location", to);
    return answer;
}

HttpAnswer JsonAnswer(int status, const Json::Value& value) { return HttpAnswer{status, CompactJson(value) + "\n"}; }

HttpAnswer Error(int status, const std::string& why) {
    Json::Value error;
    error["error"] = why;
    return JsonAnswer(status, error);
}

// The clearing cookie keeps the name and Path of the one it replaces, or the browser would hold
// both; Max-Age=0 makes it drop the cookie at once.
std::string CookieOf(const std::string& token, bool tls, bool clear) {
    return std::string(kCookie) + "=" + (clear ? "" : token) + "; Path=/; HttpOnly; SameSite=Strict" +
           (tls ? "; Secure" : "") + (clear ? "; Max-Age=0" : "");
}

// The routes anyone may ask for: the health, and the form with its style.
bool Open(const std::string& path) { return path == "/health" || path == "/login" || path == "/style.css"; }

// A dev id from /api/units/DEV_ID/commands; false for another path.
bool CommandPath(const std::string& path, unsigned& dev_id) {
    const std::string head = "/api/units/", tail = "/commands";
    // The length test guards the subtraction below: "/api/units/commands" matches both head and
    // tail by sharing a slash, and its 19 characters less 20 would wrap round.
    // "/api/units/42/commands" has 22, which leaves the 2 of "42".
    if (path.size() <= head.size() + tail.size() || path.rfind(head, 0) != 0 ||
        path.compare(path.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    const std::string id = path.substr(head.size(), path.size() - head.size() - tail.size());
    // Ten digits cannot overflow strtoull, and the digit test keeps out the signs and blanks it
    // would take. 4294967296 passes here and is refused by the range test.
    if (id.empty() || id.size() > 10 || id.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long value = std::strtoull(id.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFULL) return false;
    dev_id = static_cast<unsigned>(value);
    return true;
}

}  // namespace

// Walks the header from ';' to ';' and returns the first match. In "a=1; orvo_session=ab" the
// first piece ends at 3, the second begins at 5 past the blank, its '=' is at 17, and the value is
// the 2 characters from 18.
std::string CookieValue(const std::string& header, const std::string& name) {
    std::size_t at = 0;
    while (at < header.size()) {
        const std::size_t end = std::min(header.find(';', at), header.size());
        std::size_t begin = header.find_first_not_of(' ', at);
        // An npos from either find is larger than end, so a blank piece or one without '=' is
        // passed over.
        if (begin < end) {
            const std::size_t equals = header.find('=', begin);
            if (equals < end && header.compare(begin, equals - begin, name) == 0 && equals - begin == name.size())
                return header.substr(equals + 1, end - equals - 1);
        }
        at = end + 1;
    }
    return "";
}

// sessions_ takes idle from settings_, not from the moved parameter; this relies on settings_
// being declared before sessions_ in the class.
WebGate::WebGate(Settings settings, Commands commands)
    : settings_(std::move(settings)), commands_(std::move(commands)), sessions_(settings_.idle) {}

// The match is exact, port included, and a request with no Origin is refused.
bool WebGate::SameOrigin(const HttpRequest& request) {
    const std::string origin = request.Header("origin"), host = request.Header("host");
    return !origin.empty() && !host.empty() && origin == (request.tls ? "https://" : "http://") + host;
}

std::optional<WebGate::Who> WebGate::Identify(const HttpRequest& request) {
    const std::string authorization = request.Header("authorization");
    // The test for an empty setting matters: without it a bare "Bearer " would equal an unset
    // token. A wrong bearer token is no refusal yet, as the cookie is still tried.
    if (!settings_.token.empty() && authorization.rfind("Bearer ", 0) == 0 &&
        EqualInTime(authorization.substr(7), settings_.token))
        return Who{"token", WebUser::Role::Viewer, "", ""};
    const std::string token = CookieValue(request.Header("cookie"), kCookie);
    if (token.empty()) return std::nullopt;
    // Find also restarts the idle time, so each request identified by its cookie keeps the session
    // alive.
    const auto session = sessions_.Find(token, WebSessions::Clock::now());
    if (!session) return std::nullopt;
    return Who{session->name, session->role, session->csrf, token};
}

std::optional<HttpAnswer> WebGate::Gate(const HttpRequest& request) {
    const std::string path = PathOf(request.target);
    if (Open(path)) return std::nullopt;
    const std::optional<Who> who = Identify(request);
    if (!who) {
        if (path == "/" || path == "/index.html") return Redirect("/login");
        HttpAnswer refused = Error(401, "log in first, or send the bearer token");
        refused.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"orvo-host\"");
        return refused;
    }
    // Answered here because the sender is known only at this point; the page can take from it the
    // CSRF token that Post wants back. For the bearer token csrf is empty.
    if (path == "/api/session") {
        Json::Value session;
        session["name"] = who->name;
        session["role"] = RoleName(who->role);
        session["csrf"] = who->csrf;
        return JsonAnswer(200, session);
    }
    return std::nullopt;
}

HttpAnswer WebGate::Login(const HttpRequest& request) {
    const auto now = LoginThrottle::Clock::now();
    const auto form = QueryArguments(request.body);
    const auto field = [&](const char* key) {
        const auto found = form.find(key);
        return found != form.end() ? found->second : std::string();
    };
    const std::string name = field("name"), password = field("password");
    // Asked before the password is hashed, so an address that must wait costs no crypt work.
    const auto wait = throttle_.Wait(request.address, now);
    if (wait > LoginThrottle::Clock::duration::zero()) {
        // Rounded up, so that a wait of 200 ms is told as 1 s and not as 0.
        const long long seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
        Log(LogLevel::Warning, "http: a login from %s as '%s' is refused for %lld s more, after failed tries",
            request.address.c_str(), name.c_str(), seconds);
        HttpAnswer answer = Error(429, "too many failed logins: try again in " + std::to_string(seconds) + " s");
        answer.retry_after = static_cast<int>(seconds);
        return answer;
    }
    const WebUser* user = nullptr;
    for (const WebUser& u : settings_.users)
        if (u.name == name) user = &u;
    // An unknown name and a wrong password get the same answer and both count as a failed try.
    if (user == nullptr || !PasswordMatches(*user, password)) {
        const int failed = throttle_.Failed(request.address, now);
        Log(LogLevel::Warning, "http: a failed login from %s as '%s' (%d in a row)", request.address.c_str(),
            name.c_str(), failed);
        return Redirect("/login?failed=1");
    }
    throttle_.Succeeded(request.address);
    const std::string token = sessions_.Start(*user, WebSessions::Clock::now());
    if (token.empty()) return Error(503, "no session can be made now");
    Log(LogLevel::Info, "http: %s logged in from %s as %s", user->name.c_str(), request.address.c_str(),
        RoleName(user->role));
    HttpAnswer answer = Redirect("/");
    answer.headers.emplace_back("Set-Cookie", CookieOf(token, request.tls, false));
    return answer;
}

void WebGate::Post(const HttpRequest& request, HttpReply reply) {
    const std::string path = PathOf(request.target);
    // A form posted from another site writes nothing, a login included.
    if (!SameOrigin(request)) return reply(Error(403, "a request from another origin"));
    // A login comes before the session and CSRF checks because it has neither yet; the origin
    // check above is what covers it.
    if (path == "/login") return reply(Login(request));
    const std::optional<Who> who = Identify(request);
    // An empty csrf marks the bearer token, which may not post. Without this test an empty
    // X-CSRF-Token would equal it below.
    if (!who || who->csrf.empty()) return reply(Error(401, "log in first"));
    if (!EqualInTime(request.Header("x-csrf-token"), who->csrf)) return reply(Error(403, "no CSRF token of this session"));
    if (path == "/logout") {
        // Ending the session makes the token useless even if the browser keeps the cookie.
        sessions_.End(who->token);
        HttpAnswer answer = Redirect("/login");
        answer.headers.emplace_back("Set-Cookie", CookieOf("", request.tls, true));
        return reply(answer);
    }
    unsigned dev_id = 0;
    if (!CommandPath(path, dev_id)) return reply(Error(404, "no such route"));
    if (who->role != WebUser::Role::Operator) return reply(Error(403, "a viewer sends no commands"));
    if (!commands_) return reply(Error(503, "commands are not taken here"));
    // From here the reply belongs to commands_, which has to answer it. The name is passed by
    // reference to a local of this call, so a handler that answers later must copy it.
    commands_(dev_id, request.body, who->name, request.address, std::move(reply));
}
