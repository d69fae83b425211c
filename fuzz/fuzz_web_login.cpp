// The page's logins as a client's bytes reach them: a request's method,
// target, cookie, authorization, origin, host, CSRF token and body, one a
// line, through the gate and the POST routes (the login form, the logout,
// an operator's command with the control socket's request as its body).
// Nothing may crash; every answer is one the routes give; and a command
// reaches the command service only on a session a good login made.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands/command_wire.h"
#include "web_gate.h"

namespace {

bool logged_in = false;  // a login with the right password has happened in this process

WebGate& TheGate() {
    static WebGate gate(
        [] {
            WebGate::Settings s;
            // sha512-crypt at 1000 rounds: a hash the gate takes, cheap enough to fuzz through.
            s.users.push_back({"op", WebUser::Role::Operator,
                               "$6$rounds=1000$fuzzsalt$LH7ZpGaK213zXN5BMXqRLAuuPlkWJQOI9sLPf6IHJaBz7LBnBDXzPUrv7.pFBP0Amjnpu."
                               "BYvyyJvdgYFFWrC1"});
            s.token = "fuzz-token-0123456789";
            return s;
        }(),
        [](unsigned, const std::string& body, const std::string&, const std::string&, HttpReply reply) {
            if (!logged_in) std::abort();  // a command with no login behind it
            CommandRequest request;
            std::string why;
            ParseSocketRequest(body, request, why);
            reply(HttpAnswer{200, "{}"});
        });
    return gate;
}

void Check(const HttpAnswer& answer) {
    switch (answer.status) {
        case 200: case 303: case 401: case 403: case 404: case 429: case 503: break;
        default: std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(8);
    std::size_t part = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && part + 1 < parts.size()) ++part;
        else parts[part] += static_cast<char>(data[i]);
    }
    HttpRequest request;
    request.method = parts[0];
    request.target = parts[1];
    request.address = "192.0.2.1";
    const char* names[] = {"cookie", "authorization", "origin", "host", "x-csrf-token"};
    for (std::size_t i = 0; i < 5; ++i)
        if (!parts[2 + i].empty()) request.headers[names[i]] = parts[2 + i];
    request.body = parts[7];
    CookieValue(request.Header("cookie"), "orvo_session");
    WebGate& gate = TheGate();
    if (request.method == "POST") {
        gate.Post(request, [&](HttpAnswer answer) {
            Check(answer);
            for (const auto& [name, value] : answer.headers)
                if (name == "Set-Cookie" && value.rfind("orvo_session=", 0) == 0 && value.find("Max-Age=0") == std::string::npos)
                    logged_in = true;
        });
    } else if (const std::optional<HttpAnswer> answer = gate.Gate(request)) {
        Check(*answer);
    }
    return 0;
}
