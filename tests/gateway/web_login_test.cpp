// The status page beyond the loopback: logins from a users file made by
// `orvo-host http-user`, an operator's commands, the bearer token
// Prometheus scrapes with, failed logins throttled, HTTPS with a
// certificate the test makes. The page in headless Chromium through
// Selenium and chromedriver, Debian's Prometheus, curl, openssl; one
// simulated unit over TCP.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "background_sim.h"
#include "child_process.h"
#include "free_port.h"
#include "loopback_connect.h"
#include "tool_commands.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

bool Installed(const std::string& command) {
    return RunProcess({"sh", "-c", "command -v " + command}).exit_status == 0;
}

class WebLoginTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testing::TempDir() + "orvo-login-" + std::to_string(getpid());
        ASSERT_EQ(system(("rm -rf " + dir + " && mkdir -p " + dir).c_str()), 0);
        line = StartSimulatedLine(SimulatedLineKind::Tcp, {"--steady", "--unit", "1"}, sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
        config = dir + "/host.toml";
        std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\n";
        users = dir + "/users";
        ASSERT_EQ(AddUser("op", "operator", "op-secret-1").exit_status, 0);
        ASSERT_EQ(AddUser("view", "viewer", "view-secret-2").exit_status, 0);
        token = dir + "/token";
        std::ofstream(token) << "scrape-token-0123456789abcdef\n";
        chmod(token.c_str(), 0600);
    }
    void TearDown() override {
        host.reset();
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    ProcessResult AddUser(const std::string& name, const std::string& role, const std::string& password) const {
        std::vector<std::string> argv = HostCommand({"http-user", users, name, role});
        std::string command;
        for (const std::string& word : argv) command += "'" + word + "' ";
        return RunProcess({"sh", "-c", "printf '%s\\n' '" + password + "' | " + command});
    }
    std::vector<std::string> HostArgs(std::vector<std::string> more) const {
        std::vector<std::string> argv = line;
        argv.insert(argv.end(), {"--config", config, "--rounds", "0", "--interval", "0.3", "--format", "none"});
        argv.insert(argv.end(), more.begin(), more.end());
        return HostCommand(argv);
    }
    void StartHost(std::vector<std::string> more = {}) {
        port = FreeLoopbackPort();
        std::vector<std::string> web = {"--http", std::to_string(port), "--http-users", users, "--http-token-file", token};
        web.insert(web.end(), more.begin(), more.end());
        std::vector<std::string> argv = HostArgs(web);
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\""});
        host = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(host->first_line(), "started");
        for (int i = 0; i < 100 && Curl({"-o", "/dev/null", "-w", "%{http_code}", Url("/health")}).out != "200"; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::string Url(const std::string& path) const { return scheme + "://127.0.0.1:" + std::to_string(port) + path; }
    std::string Origin() const { return scheme + "://127.0.0.1:" + std::to_string(port); }
    ProcessResult Curl(std::vector<std::string> args) const {
        args.insert(args.begin(), {"curl", "-s", "--max-time", "10"});
        if (!ca.empty()) args.insert(args.begin() + 1, {"--cacert", ca});
        return RunProcess(args);
    }
    // A login through the form, its cookie in `jar`; the session's CSRF token.
    std::string LogIn(const std::string& name, const std::string& password, const std::string& jar) const {
        Curl({"-c", jar, "-o", "/dev/null", "-H", "Origin: " + Origin(), "--data",
              "name=" + name + "&password=" + password, Url("/login")});
        const std::string session = Curl({"-b", jar, Url("/api/session")}).out;
        const std::size_t at = session.find("\"csrf\":\"");
        return at == std::string::npos ? "" : session.substr(at + 8, 64);
    }
    // A command as the page sends it: status and body.
    std::pair<int, std::string> Command(const std::string& jar, const std::string& csrf, const std::string& origin) const {
        const ProcessResult got = Curl({"-b", jar, "-w", "\n%{http_code}", "-H", "Origin: " + origin, "-H",
                                        "X-CSRF-Token: " + csrf, "-H", "Content-Type: application/json", "--data",
                                        "{\"command\":\"set-temp\",\"args\":[\"27\"]}", Url("/api/units/7/commands")});
        const std::size_t end = got.out.rfind('\n');
        return {std::atoi(got.out.c_str() + end + 1), got.out.substr(0, end)};
    }
    int Status(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {"-o", "/dev/null", "-w", "%{http_code}"};
        all.insert(all.end(), args.begin(), args.end());
        return std::atoi(Curl(all).out.c_str());
    }
    ProcessResult Browser(const std::string& name, const std::string& password, const std::string& role) const {
        return RunProcess({"/usr/bin/python3", ORVO_SOURCE_DIR "/tests/web/page_login.py", Url(""), name, password, role,
                           "AHU_1"},
                          120);
    }
    bool BrowserHere() const {
        return Installed("chromedriver") && RunProcess({"/usr/bin/python3", "-c", "import selenium"}).exit_status == 0;
    }

    std::string dir, config, users, token, ca, scheme = "http";
    int port = 0;
    std::unique_ptr<BackgroundProcess> sim, host;
    std::vector<std::string> line;
};

TEST_F(WebLoginTest, HttpUserWritesOneLineAUserAndReplacesIt) {
    struct stat st {};
    ASSERT_EQ(stat(users.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    std::ifstream in(users);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("op:operator:\\$y\\$.+"));
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("view:viewer:\\$y\\$.+"));
    EXPECT_EQ(lines[0].find("op-secret-1"), std::string::npos) << "never the password";
    const ProcessResult again = AddUser("op", "viewer", "another-pass");
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("replaced op as viewer"));
    std::ifstream reread(users);
    std::vector<std::string> now;
    for (std::string l; std::getline(reread, l);) now.push_back(l);
    ASSERT_EQ(now.size(), 2u);
    EXPECT_THAT(now[0], ::testing::StartsWith("op:viewer:$y$"));
    EXPECT_EQ(AddUser("x", "admin", "pw").exit_status, 1) << "a role is viewer or operator";
}

// Every route but /health, the form and its style needs a login: a
// browser is sent to the form, anything else told 401.
TEST_F(WebLoginTest, EveryRouteButHealthNeedsALogin) {
    StartHost();
    EXPECT_EQ(Status({Url("/health")}), 200);
    EXPECT_EQ(Status({Url("/login")}), 200);
    EXPECT_EQ(Status({Url("/")}), 303);
    for (const char* path : {"/api/units", "/metrics", "/api/history?dev_id=7", "/api/session", "/app.js"})
        EXPECT_EQ(Status({Url(path)}), 401) << path;
    EXPECT_EQ(Status({"-H", "Authorization: Bearer scrape-token-0123456789abcdef", Url("/metrics")}), 200);
    EXPECT_EQ(Status({"-H", "Authorization: Bearer wrong-token-0123456789abcdef", Url("/metrics")}), 401);
    const std::string jar = dir + "/jar";
    EXPECT_EQ(LogIn("view", "view-secret-2", jar).size(), 64u);
    EXPECT_EQ(Status({"-b", jar, Url("/api/units")}), 200);
    EXPECT_EQ(Status({"-X", "DELETE", Url("/api/units")}), 405) << "the methods' rules stay";
}

// An operator's command runs, is said with the user and the address; a
// viewer's, one from another origin and one without the session's CSRF
// token are refused with 403, and write nothing.
TEST_F(WebLoginTest, OnlyAnOperatorsSameOriginRequestWrites) {
    StartHost();
    const std::string viewer = dir + "/viewer", operator_jar = dir + "/operator";
    const std::string viewer_csrf = LogIn("view", "view-secret-2", viewer);
    EXPECT_EQ(Command(viewer, viewer_csrf, Origin()).first, 403);
    const std::string csrf = LogIn("op", "op-secret-1", operator_jar);
    ASSERT_EQ(csrf.size(), 64u);
    EXPECT_EQ(Command(operator_jar, csrf, "http://evil.example").first, 403);
    EXPECT_EQ(Command(operator_jar, "", Origin()).first, 403);
    EXPECT_EQ(Command(operator_jar, viewer_csrf, Origin()).first, 403) << "another session's token";
    EXPECT_THAT(host->Errors(), Not(HasSubstr("command set-temp"))) << "nothing was written";
    const auto ran = Command(operator_jar, csrf, Origin());
    EXPECT_EQ(ran.first, 200) << ran.second;
    EXPECT_THAT(ran.second, HasSubstr("\"outcome\":1"));
    EXPECT_THAT(host->ErrorsOnceSaid("command set-temp"),
                HasSubstr("command set-temp 27 for unit 1 \"AHU 1\" from the status page op at 127.0.0.1"));
    // A cross-site form post: no login it could ride, and no write.
    EXPECT_EQ(Status({"-b", operator_jar, "-H", "Origin: http://evil.example", "--data", "name=op&password=x",
                      Url("/login")}),
              403);
    EXPECT_EQ(Status({"-b", operator_jar, "-H", "Origin: " + Origin(), "-H", "X-CSRF-Token: " + csrf, "-X", "POST",
                      Url("/logout")}),
              303);
    EXPECT_EQ(Status({"-b", operator_jar, Url("/api/units")}), 401) << "the session ended";
}

TEST_F(WebLoginTest, ThreeWrongPasswordsDelayTheFourthTry) {
    StartHost();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Status({"-H", "Origin: " + Origin(), "--data", "name=op&password=wrong", Url("/login")}), 303);
    const ProcessResult fourth = Curl({"-D", "-", "-o", "/dev/null", "-H", "Origin: " + Origin(), "--data",
                                       "name=op&password=op-secret-1", Url("/login")});
    EXPECT_THAT(fourth.out, HasSubstr("429"));
    EXPECT_THAT(fourth.out, ::testing::ContainsRegex("[Rr]etry-[Aa]fter: [1-9]"));
    const std::string said = host->ErrorsOnceSaid("is refused for");
    EXPECT_THAT(said, HasSubstr("http: a failed login from 127.0.0.1 as 'op' (3 in a row)"));
    EXPECT_THAT(said, HasSubstr("http: a login from 127.0.0.1 as 'op' is refused for"));
    EXPECT_THAT(said, Not(HasSubstr("wrong"))) << "never the password";
}

TEST_F(WebLoginTest, AnOperatorSetsThePointInTheBrowserAndIsRefusedAfterTheLogout) {
    if (!BrowserHere()) GTEST_SKIP() << "no chromedriver or python3-selenium (scripts/install-deps test)";
    StartHost();
    const ProcessResult run = Browser("op", "op-secret-1", "operator");
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err << host->Errors();
    EXPECT_THAT(run.out, HasSubstr("the next round shows the set point: 27.3"));
    EXPECT_THAT(run.out, ::testing::ContainsRegex("the coil's button '.+' ran: .*outcome 1"));
    EXPECT_THAT(run.out, HasSubstr("refused after the logout"));
}

TEST_F(WebLoginTest, AViewerSeesNoControlsInTheBrowser) {
    if (!BrowserHere()) GTEST_SKIP() << "no chromedriver or python3-selenium (scripts/install-deps test)";
    StartHost();
    const ProcessResult run = Browser("view", "view-secret-2", "viewer");
    EXPECT_EQ(run.exit_status, 0) << run.out << run.err << host->Errors();
    EXPECT_THAT(run.out, HasSubstr("a viewer has no controls"));
}

// Debian's Prometheus scrapes /metrics with the token from a file, as its
// authorization's credentials_file sends it; a job without it gets 401.
TEST_F(WebLoginTest, PrometheusScrapesWithTheBearerToken) {
    if (!Installed("prometheus")) GTEST_SKIP() << "prometheus is not installed (scripts/install-deps test)";
    StartHost();
    const int prometheus_port = FreeLoopbackPort();
    const std::string yml = dir + "/prometheus.yml";
    std::ofstream(yml) << "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                          "  - job_name: with_token\n    authorization:\n      credentials_file: "
                       << token << "\n    static_configs:\n      - targets: ['127.0.0.1:" << port << "']\n"
                       << "  - job_name: without\n    static_configs:\n      - targets: ['127.0.0.1:" << port << "']\n";
    BackgroundProcess prometheus({"sh", "-c",
                                  "echo started; exec prometheus --config.file=\"$0\" --storage.tsdb.path=\"$1\" "
                                  "--web.listen-address=127.0.0.1:\"$2\"",
                                  yml, dir + "/tsdb", std::to_string(prometheus_port)});
    const auto up = [&](const std::string& job) {
        const ProcessResult got = RunProcess({"curl", "-s", "--max-time", "5",
                                              "http://127.0.0.1:" + std::to_string(prometheus_port) +
                                                  "/api/v1/query?query=up%7Bjob%3D%22" + job + "%22%7D"});
        const std::size_t at = got.out.find("\"value\":[");
        if (at == std::string::npos) return std::string();
        const std::size_t quote = got.out.find(",\"", at);
        return quote == std::string::npos ? std::string() : got.out.substr(quote + 2, 1);
    };
    std::string with, without;
    for (int i = 0; i < 120 && (with.empty() || without.empty()); ++i) {
        with = up("with_token");
        without = up("without");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_EQ(with, "1") << prometheus.Errors();
    EXPECT_EQ(without, "0") << "401 without the token";
}

TEST_F(WebLoginTest, HttpsWithTheTestsCertificate) {
    const std::string key = dir + "/key.pem", cert = dir + "/cert.pem";
    ASSERT_EQ(RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                          "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"})
                  .exit_status,
              0);
    chmod(key.c_str(), 0644);
    const ProcessResult readable = RunProcess(
        HostArgs({"--rounds", "1", "--http", std::to_string(FreeLoopbackPort()), "--http-users", users, "--http-cert", cert,
                  "--http-key", key}));
    EXPECT_EQ(readable.exit_status, 2);
    EXPECT_THAT(readable.err, HasSubstr("may be read or written by every user"));
    chmod(key.c_str(), 0600);
    scheme = "https";
    ca = cert;
    StartHost({"--http-cert", cert, "--http-key", key});
    EXPECT_EQ(Status({Url("/health")}), 200);
    const std::string jar = dir + "/jar";
    const ProcessResult login = Curl({"-c", jar, "-D", "-", "-o", "/dev/null", "-H", "Origin: " + Origin(), "--data",
                                      "name=op&password=op-secret-1", Url("/login")});
    EXPECT_THAT(login.out, ::testing::ContainsRegex("[Ss]et-[Cc]ookie: orvo_session=[0-9a-f]{64}; Path=/; HttpOnly; "
                                                    "SameSite=Strict; Secure"));
    EXPECT_EQ(Status({"-b", jar, Url("/api/units")}), 200);
    EXPECT_NE(Curl({"--tls-max", "1.1", "-o", "/dev/null", Url("/health")}).exit_status, 0) << "TLS 1.2 and 1.3 only";
    // A client that opens the port and never begins its handshake is
    // closed, as one that never sends its header is in the clear.
    const int silent = ConnectLoopback(port);
    ASSERT_GE(silent, 0);
    pollfd wait{silent, POLLIN, 0};
    char byte = 0;
    EXPECT_EQ(poll(&wait, 1, 30000), 1) << "closed within the header's time";
    EXPECT_EQ(recv(silent, &byte, 1, 0), 0) << "and nothing said";
    close(silent);
    // HTTP to the HTTPS port: nothing comes back.
    const ProcessResult plain =
        RunProcess({"curl", "-s", "--max-time", "10", "-o", "-", "http://127.0.0.1:" + std::to_string(port) + "/health"});
    EXPECT_NE(plain.exit_status, 0);
    EXPECT_EQ(plain.out, "");
}

TEST_F(WebLoginTest, WhatCannotBeSafeIsRefusedAtTheStart) {
    const std::string open_users = dir + "/open-users";
    ASSERT_EQ(system(("cp " + users + " " + open_users + " && chmod 0644 " + open_users).c_str()), 0);
    const std::string free = std::to_string(FreeLoopbackPort());
    const struct {
        std::vector<std::string> args;
        const char* refusal;
    } kRefused[] = {
        {{"--http", "0.0.0.0:" + free}, "give --http-users FILE for logins, or --http-open if it is meant to be open"},
        {{"--http", free, "--http-users", open_users}, "may be read or written by every user (mode 0644)"},
        {{"--http", free, "--http-token-file", token}, "--http-token-file is a login: it needs --http-users"},
        {{"--http", free, "--http-users", users, "--http-cert", dir + "/c.pem"}, "HTTPS takes both --http-cert and --http-key"},
    };
    for (const auto& r : kRefused) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--rounds", "1"});
        const ProcessResult got = RunProcess(HostArgs(args));
        EXPECT_EQ(got.exit_status, 2) << r.refusal;
        EXPECT_THAT(got.err, HasSubstr(r.refusal));
    }
    // Meant to be open: it starts.
    const ProcessResult open = RunProcess(HostArgs({"--http", "0.0.0.0:" + std::to_string(FreeLoopbackPort()),
                                                    "--http-open", "--rounds", "1"}));
    EXPECT_EQ(open.exit_status, 0) << open.err;
}

}  // namespace
