// The status server as its users meet it: curl for /api/units and
// /api/history, Prometheus's own text parser (python3-prometheus-client)
// for /metrics, and headless Chromium for the page. Two simulated units
// over TCP, the second silent, so that one is online and one offline.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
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

// Each test gets a directory, a simulated line, a port and a running host of its own. SetUp starts
// the simulator first, because the host's command line is built from what StartSimulatedLine
// returns, then waits on Ready before the test body sends requests. Derived fixtures keep this
// sequence and vary it through the two virtual methods, SimulatedUnits and Ready.
class WebTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run side by side apart. Tests within one process
        // get the same name one after another, so TearDown has to remove the directory.
        dir = testing::TempDir() + "orvo-web-" + std::to_string(getpid());
        ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
        // The returned arguments are how a host reaches the simulated line; an empty list means
        // the simulator did not start. A failed ASSERT here skips the test body, yet TearDown
        // still runs.
        line = StartSimulatedLine(SimulatedLineKind::Tcp, SimulatedUnits(), sim);
        ASSERT_FALSE(line.empty()) << sim->Errors();
        config = dir + "/host.toml";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the host starts. One unit is named and the other is not, which gives the tests
        // both kinds of id: "AHU 1" becomes AHU_1, and the nameless unit with dev_id 8 becomes
        // dev8.
        std::ofstream(config) << "[[unit]]\nstation = 1\ndev_id = 7\nname = \"AHU 1\"\n"
                                 "[[unit]]\nstation = 2\ndev_id = 8\n";
        port = FreeLoopbackPort();
        std::vector<std::string> argv = line;
        // The short interval and timeout keep the tests quick, and other numbers here depend on
        // them: with --offline-after 2 the silent unit is offline after two rounds, and the ETag
        // test sleeps for more than two intervals of 0.3 s.
        argv.insert(argv.end(), {"--config", config, "--http", std::to_string(port), "--history", dir + "/h.db",
                                 "--rounds", "0", "--interval", "0.3", "--commit-interval", "0.3", "--timeout", "200",
                                 "--offline-after", "2", "--retry-max", "1",
                                 "--format", "jsonl"});
        argv = HostCommand(argv);
        // With sh -c, the first argument after the script is $0 and the rest are $@, so this runs
        // the host command unchanged. The echo gives first_line something to read while the host's
        // own output is discarded. Because of exec the host takes the shell's place, so stopping
        // the process and reading its exit status concern the host itself.
        argv.insert(argv.begin(), {"sh", "-c", "echo started; exec \"$0\" \"$@\" >/dev/null"});
        host = std::make_unique<BackgroundProcess>(argv);
        ASSERT_EQ(host->first_line(), "started");
        // "started" shows that the shell ran, not that the server listens yet. Until it does, Get
        // returns an empty string and Ready stays false. The loop gives up after 200 pauses of 100
        // ms, about 20 s plus the requests' own time, without failing; the test's expectations
        // then report what is absent.
        for (int i = 0; i < 200 && !Ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Unit 2 is silent.
    virtual std::vector<std::string> SimulatedUnits() const {
        return {"--steady", "--unit", "1,2", "--fault", "silent", "--fault-unit", "2", "--fault-count", "0"};
    }
    // Ready once the silent unit has gone offline, in the second round,
    // whose commit comes before the page hears of it.
    virtual bool Ready() const { return Get("/api/units").find("\"state\":\"offline\"") != std::string::npos; }
    void TearDown() override {
        // host is null when SetUp failed before starting it. Otherwise every test also checks that
        // the host ends with status 0, and it has to end before the directory holding its history
        // database is removed.
        if (host) {
            EXPECT_EQ(host->Interrupt(15), 0) << host->Errors();
        }
        EXPECT_EQ(system(("rm -rf " + dir).c_str()), 0);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
    std::string Get(const std::string& path) const {
        // curl runs without -f, so the body of an error answer is returned too, which the check of
        // the "since is after until" text needs. No answer within ten seconds gives an empty
        // string or a partial body.
        return RunProcess({"curl", "-s", "--max-time", "10", Url(path)}).out;
    }
    // The body is thrown away and -w prints the code, so the output is just the number. curl
    // prints 000 when no answer came, which becomes 0. The caller's arguments must include the URL
    // and may add options such as -X.
    int Status(const std::vector<std::string>& curl_args) const {
        std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10"};
        argv.insert(argv.end(), curl_args.begin(), curl_args.end());
        return std::atoi(RunProcess(argv).out.c_str());
    }
    // A Chromium of its own, headless, with a profile in `dir`.
    ProcessResult Browser(const std::vector<std::string>& args) const {
        // The virtual time budget lets the page's timers run ahead by up to 10 s before the DOM is
        // dumped or the screenshot taken, so scripts have time to fetch and draw. The caller's
        // arguments choose which of the two is produced.
        std::vector<std::string> argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                         "--user-data-dir=" + dir + "/profile", "--virtual-time-budget=10000",
                                         "--window-size=1240,1560"};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(Url("/"));
        return RunProcess(argv, 60);
    }

    std::string dir, config;
    int port = 0;
    // Members are destroyed in reverse order, so the host goes before the simulator it polls.
    std::unique_ptr<BackgroundProcess> sim, host;
    // Kept after SetUp so that a test can start a second host on the same line.
    std::vector<std::string> line;
};

// The result refers into `units`, which must outlive it; passing a temporary would leave it
// dangling.
const Json::Value& UnitOf(const Json::Value& units, const std::string& id) {
    for (const Json::Value& u : units["units"])
        if (u["id"].asString() == id) return u;
    // Static, so that a reference to it stays valid. Looking up a member of a null constant value
    // gives null again, so an absent unit shows up as failed expectations rather than a crash.
    static const Json::Value none;
    return none;
}

TEST_F(WebTest, UnitsAreWhatTheSimulatedUnitsServed) {
    const Json::Value units = Parse(Get("/api/units"));
    const Json::Value& ahu = UnitOf(units, "AHU_1");
    EXPECT_EQ(ahu["name"].asString(), "AHU 1");
    EXPECT_EQ(ahu["station"].asInt(), 1);
    EXPECT_EQ(ahu["dev_id"].asInt(), 7);
    EXPECT_EQ(ahu["state"].asString(), "online");
    EXPECT_FALSE(ahu["last_round"].asString().empty());
    // A unit that never completed a round has no last round, not 1970's.
    const Json::Value& never = UnitOf(units, "dev8");
    EXPECT_TRUE(!never.isMember("last_round") || never["last_round"].isNull() ||
                never["last_round"].asString().empty())
        << never["last_round"].asString();
    const Json::Value& v = ahu["values"];
    // These are the simulator's fixed readings. The 23.5 is expected again in the history below,
    // in the metrics and on the page, so a change to the simulator's value has to be followed in
    // all of them.
    EXPECT_DOUBLE_EQ(v["indoor_temperature"].asDouble(), 23.5);
    EXPECT_DOUBLE_EQ(v["indoor_humidity"].asDouble(), 55.6);
    EXPECT_DOUBLE_EQ(v["energy_total"].asDouble(), 43.21);
    EXPECT_DOUBLE_EQ(v["temperature_set_point"].asDouble(), 26.0);
    EXPECT_EQ(v["unit_state"].asString(), "on");
    EXPECT_TRUE(v["leak_alarm"].asBool());
    EXPECT_FALSE(v["phase_sequence_alarm"].asBool());
    const Json::Value& dead = UnitOf(units, "dev8");
    EXPECT_EQ(dead["state"].asString(), "offline");
    EXPECT_FALSE(dead["offline_since"].asString().empty());
    EXPECT_FALSE(dead["next_try"].asString().empty());
    EXPECT_EQ(units["fields"][0]["label"].asString(), "室内温度");
    EXPECT_EQ(units["fields"][0]["label_en"].asString(), "Indoor temperature");
    EXPECT_THAT(units["line"]["device"].asString(), HasSubstr("127.0.0.1:"));
    // The silent unit had to fail in two rounds before Ready let the test begin, hence at least
    // two timeouts.
    EXPECT_GE(units["line"]["timeouts"].asInt(), 2);

    const Json::Value history = Parse(Get("/api/history?dev_id=7&points=5"));
    ASSERT_EQ(history["series"].size(), 4u);
    EXPECT_EQ(history["series"][0]["key"].asString(), "indoor_temperature");
    // How many samples are committed by now depends on timing, so just the bounds are checked: at
    // least one point, at most the five asked for. The readings do not vary, so even the first
    // point's minimum is exact.
    EXPECT_GE(history["series"][0]["points"].size(), 1u);
    EXPECT_LE(history["series"][0]["points"].size(), 5u) << "downsampled to the points asked for";
    EXPECT_DOUBLE_EQ(history["series"][0]["points"][0][1].asDouble(), 23.5) << "[ms, min, mean, max]";
    EXPECT_EQ(Status({Url("/api/history?dev_id=x")}), 400);
    EXPECT_EQ(Status({Url("/api/history?dev_id=7&points=2001")}), 400);
    const std::string reversed = "/api/history?dev_id=7&since=2026-07-02T00:00:00Z&until=2026-07-01T00:00:00Z";
    EXPECT_EQ(Status({Url(reversed)}), 400) << "a window that ends before it starts";
    EXPECT_THAT(Get(reversed), HasSubstr("since is after until"));
    // Read-only: nothing is taken but GET and HEAD, and another method is
    // told which are.
    for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
        // -d sends a body along, so the refusal is tested with content present. The status is
        // checked on /api/units and the Allow header on /metrics, which covers two paths.
        EXPECT_EQ(Status({"-X", method, "-d", "x=1", Url("/api/units")}), 405) << method;
        const std::string headers =
            RunProcess({"curl", "-s", "-o", "/dev/null", "-D", "-", "--max-time", "10", "-X", method, "-d", "x=1",
                        Url("/metrics")})
                .out;
        EXPECT_THAT(headers, HasSubstr("Allow: GET, HEAD")) << method;
    }
    EXPECT_EQ(Status({Url("/nothing-here")}), 404);
}

// Requests as bytes on one connection, and what comes back until the
// server closes it: each status line in order, and no body after HEAD.
std::string Exchange(int port, const std::string& request) {
    const int fd = ConnectLoopback(port);
    std::string got;
    if (fd < 0) return got;
    // MSG_NOSIGNAL turns a write to a connection the server has closed into an error return
    // instead of a SIGPIPE that would end the test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        // Idle polls are counted over the whole exchange; data arriving does not reset the count.
        for (int waited = 0; waited < 100;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                ++waited;
                continue;
            }
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            // Zero means the server closed and a negative value is an error such as a reset.
            // Either way the bytes received so far are kept.
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
    }
    close(fd);
    return got;
}

// Searches the raw stream without separating heads from bodies, so it relies on no body containing
// "HTTP/1.". For "HTTP/1.1 200 OK\r\nHost..." it takes the text up to the first line end,
// "HTTP/1.1 200 OK".
std::vector<std::string> StatusLines(const std::string& answers) {
    std::vector<std::string> lines;
    for (std::size_t at = answers.find("HTTP/1."); at != std::string::npos; at = answers.find("HTTP/1.", at + 1))
        lines.push_back(answers.substr(at, answers.find("\r\n", at) - at));
    return lines;
}

TEST_F(WebTest, RawRequestsGetTheAnswersHttpAsksFor) {
    struct Row {
        const char* what;
        std::string request;
        std::vector<std::string> statuses;
    };
    // No Connection header: HTTP/1.1 keeps the connection open after this request, so others can
    // follow on it.
    const std::string get_units = "GET /api/units HTTP/1.1\r\nHost: x\r\n\r\n";
    // The number of answers matters as much as their text. In the POST row 3 of 100000 announced
    // bytes are sent, so a server that waited for the rest would give no status line. In the last
    // row a whole second request follows the first, and a second 200 would fail the comparison.
    const Row rows[] = {
        {"three requests sent at once, answered in order, the last closing",
         get_units + "HEAD /metrics HTTP/1.1\r\nHost: x\r\n\r\n" +
             "GET /nothing HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", "HTTP/1.1 404 Not Found"}},
        {"HTTP/1.0, closed after its answer", "GET /metrics HTTP/1.0\r\n\r\n", {"HTTP/1.0 200 OK"}},
        {"a line that is no request", "garbage\r\n\r\n", {"HTTP/1.1 400 Bad Request"}},
        {"a body with a method that writes: refused before it is read",
         "POST /api/units HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nabc",
         {"HTTP/1.1 405 Method Not Allowed"}},
        {"a GET that says a body follows: answered, and closed", 
         "GET /api/units HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n" + get_units, {"HTTP/1.1 200 OK"}},
    };
    for (const Row& row : rows) {
        const std::string answers = Exchange(port, row.request);
        EXPECT_EQ(StatusLines(answers), row.statuses) << row.what << "\n" << answers.substr(0, 400);
    }
    // HEAD: the length of what GET would send, and nothing of it.
    const std::string head = Exchange(port, "HEAD /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_THAT(head, HasSubstr("Content-Length: "));
    EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "") << head;
}

// One answer as curl received it, undecoded: its status, its headers by
// their lower-case names, and its body's bytes.
struct Fetched {
    // Stays 0 when no status line was read.
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    // An absent header and an empty one both give "", so tests for absence count the entries in
    // `headers` instead. The name must be given in lower case.
    std::string Header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? "" : found->second;
    }
};

// Each call reuses the same two files in `dir`, so calls must follow one another. curl is not
// given --compressed, so it neither asks for gzip nor unpacks it; what the server sees is decided
// by `headers`.
Fetched Fetch(const std::string& dir, const std::string& url, const std::vector<std::string>& headers) {
    std::vector<std::string> argv = {"curl", "-s", "--max-time", "10", "-D", dir + "/fetched.head", "-o",
                                     dir + "/fetched.body", url};
    for (const std::string& h : headers) argv.insert(argv.end(), {"-H", h});
    // Without this, the body left by the previous call would be read as the answer to this one.
    unlink((dir + "/fetched.body").c_str());  // curl writes none for a 304
    RunProcess(argv);
    Fetched f;
    std::ifstream head(dir + "/fetched.head");
    for (std::string line; std::getline(head, line);) {
        // Header lines end in \r\n and getline removes just the \n; a leftover \r would spoil
        // every comparison of a value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // For "HTTP/1.1 200 OK" the number is read from behind the first space, giving 200.
        if (line.rfind("HTTP/", 0) == 0) f.status = std::atoi(line.c_str() + line.find(' ') + 1);
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        // tolower is undefined for negative values, which a plain char can hold, hence the cast.
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // The split is at the first ": ", so later colons stay in the value. A repeated header
        // keeps its last value.
        f.headers[name] = line.substr(colon + 2);
    }
    std::ifstream body(dir + "/fetched.body", std::ios::binary);
    // If curl wrote no file, the stream did not open and the body comes out empty.
    f.body.assign(std::istreambuf_iterator<char>(body), std::istreambuf_iterator<char>());
    return f;
}

// gzip's own reading of a body; empty when it is no whole gzip stream.
std::string Gunzipped(const std::string& dir, const std::string& packed) {
    std::ofstream(dir + "/packed.gz", std::ios::binary) << packed;
    const ProcessResult out = RunProcess({"gzip", "-dc", dir + "/packed.gz"});
    // Plain bytes sent under a gzip label make gzip fail, and the empty result then fails the
    // comparisons in the caller.
    return out.exit_status == 0 ? out.out : "";
}

// Every answer worth it goes as gzip to a client that takes it, and reads
// back (gzip's own decoder) as the plain answer; one that does not take
// it, or refuses it, gets the plain bytes.
TEST_F(WebTest, AnswersGoAsGzipToAClientThatTakesIt) {
    // The entries with same_bytes false can change between the two requests as the host goes on
    // polling, so for them just the beginning is compared.
    const struct {
        const char* path;
        bool same_bytes;  // a file: the same bytes, plain or packed
        const char* begins;
    } paths[] = {{"/", true, "<!DOCTYPE html>"}, {"/app.js", true, "//"}, {"/style.css", true, ""},
                 {"/dygraph.min.js", true, ""}, {"/api/units", false, "{\"fields\":"},
                 {"/metrics", false, "# HELP"}, {"/api/history?dev_id=7", false, "{\"dev_id\":7"}};
    for (const auto& p : paths) {
        const Fetched plain = Fetch(dir, Url(p.path), {});
        const Fetched packed = Fetch(dir, Url(p.path), {"Accept-Encoding: gzip"});
        ASSERT_EQ(packed.status, 200) << p.path;
        EXPECT_EQ(plain.headers.count("content-encoding"), 0u) << p.path;
        EXPECT_EQ(packed.Header("content-encoding"), "gzip") << p.path;
        EXPECT_EQ(packed.Header("vary"), "Accept-Encoding") << p.path;
        const std::string inflated = Gunzipped(dir, packed.body);
        EXPECT_THAT(inflated, ::testing::StartsWith(p.begins)) << p.path;
        if (p.same_bytes) {
            EXPECT_EQ(inflated, plain.body) << p.path;
        }
        // Above 4096 plain bytes the packed size counts double: 10000 plain bytes need a packed
        // body under 5000, while 3000 need merely one under 3000.
        EXPECT_LT(packed.body.size() * (plain.body.size() > 4096 ? 2 : 1), plain.body.size())
            << p.path << ": smaller, and half or less once past 4 KB";
    }
    // The pairs cover how the header is to be read: coding names ignore case, a weight of 0 is a
    // refusal, and an entry naming gzip outranks "*", so "*, gzip;q=0.0" gets plain bytes.
    const struct {
        const char* accept;
        bool gzip;
    } accepts[] = {{"gzip", true}, {"GZIP", true}, {"deflate, gzip;q=0.5", true}, {"*", true}, {"x-gzip", true},
                   {"gzip;q=0", false}, {"*;q=0", false}, {"*, gzip;q=0.0", false}, {"identity", false},
                   {"br, deflate", false}};
    for (const auto& a : accepts) {
        const Fetched f = Fetch(dir, Url("/app.js"), {std::string("Accept-Encoding: ") + a.accept});
        // Comparing with the expected flag checks both directions, so gzip sent unasked fails just
        // as gzip withheld does.
        EXPECT_EQ(f.headers.count("content-encoding") == 1, a.gzip) << a.accept;
    }
    // Too small to gain: the health's few bytes go as they are.
    EXPECT_EQ(Fetch(dir, Url("/health"), {"Accept-Encoding: gzip"}).headers.count("content-encoding"), 0u);
}

// The units change with a round alone: asked again with the tag of the
// snapshot the page holds, the answer is 304 without a body until the next
// round, then the new snapshot with a new tag.
TEST_F(WebTest, UnitsAreNotSentAgainUntilTheNextRound) {
    // Skips the 8 characters of "\r\nETag: " and takes the rest of the line, quotes included, so
    // the tag can go back unchanged in If-None-Match. The search is case-sensitive, unlike the
    // lookups through Fetch.
    auto tag_of = [](const std::string& answer) {
        const std::size_t at = answer.find("\r\nETag: ");
        return at == std::string::npos ? "" : answer.substr(at + 8, answer.find("\r\n", at + 8) - at - 8);
    };
    int not_modified = 0;
    // A round may end between the two requests of a pair, so either outcome is accepted each time,
    // provided the tag agrees with it. Ten pairs make it very unlikely that no 304 is seen at all.
    for (int i = 0; i < 10; ++i) {
        const std::string first = Exchange(port, "GET /api/units HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        ASSERT_EQ(StatusLines(first), std::vector<std::string>{"HTTP/1.1 200 OK"});
        const std::string tag = tag_of(first);
        ASSERT_FALSE(tag.empty()) << first.substr(0, 300);
        EXPECT_THAT(first, HasSubstr("\r\nCache-Control: no-cache\r\n"));
        const std::string again = Exchange(port, "GET /api/units HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + tag +
                                                     "\r\nConnection: close\r\n\r\n");
        if (StatusLines(again) == std::vector<std::string>{"HTTP/1.1 304 Not Modified"}) {
            ++not_modified;
            EXPECT_EQ(again.substr(again.find("\r\n\r\n") + 4), "") << "no body";
        } else {
            EXPECT_EQ(StatusLines(again), std::vector<std::string>{"HTTP/1.1 200 OK"});  // a round came between
            EXPECT_NE(tag_of(again), tag);
        }
    }
    EXPECT_GT(not_modified, 0) << "rounds are 0.3 s apart; two requests on the loopback take a millisecond";
    const std::string tag = Fetch(dir, Url("/api/units"), {}).Header("etag");
    // More than two intervals, to let a further round finish, so that the old tag no longer
    // matches.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const Fetched later = Fetch(dir, Url("/api/units"), {"If-None-Match: " + tag});
    EXPECT_EQ(later.status, 200);
    EXPECT_NE(later.Header("etag"), tag);
    EXPECT_FALSE(later.body.empty());
}

TEST_F(WebTest, MetricsParseWithPrometheusOwnParser) {
    const std::string text = Get("/metrics");
    std::ofstream(dir + "/metrics.txt") << text;
    // The script prints one line per sample: family, type, sample name, labels, value. Labels are
    // sorted, so the expectations below do not depend on the server's order. Text the parser
    // rejects raises an exception, which makes the exit status nonzero.
    const ProcessResult parsed = RunProcess(
        {"/usr/bin/python3", "-c",  // Debian's, with its python3-prometheus-client
         "import sys\n"
         "from prometheus_client.parser import text_string_to_metric_families\n"
         "for f in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
         "    for s in f.samples:\n"
         "        print(f.name, f.type, s.name, ','.join(k + '=' + v for k, v in sorted(s.labels.items())), s.value)\n",
         dir + "/metrics.txt"});
    ASSERT_EQ(parsed.exit_status, 0) << parsed.err << text;
    // The added newline lets the first line match "\n" + family like the others, which ties each
    // match to the start of a line.
    const std::string out = "\n" + parsed.out;
    // The parser names a counter's family without its _total.
    for (const char* family : {"orvo_up gauge", "orvo_round_duration_seconds summary", "orvo_unit_rounds counter",
                               "orvo_line_losses counter", "orvo_indoor_temperature_celsius gauge",
                               "orvo_alarm gauge", "orvo_build_info gauge", "orvo_energy_joules counter",
                               "orvo_history_wal_bytes gauge", "orvo_history_checkpoints counter",
                               "orvo_history_last_checkpoint_timestamp_seconds gauge",
                               "orvo_history_last_checkpoint_frames_left gauge", "orvo_history_checkpoint_stuck gauge"})
        EXPECT_THAT(out, HasSubstr(std::string("\n") + family + " ")) << family;
    EXPECT_THAT(out, HasSubstr("orvo_up gauge orvo_up dev_id=7,unit=AHU_1 1.0\n"));
    EXPECT_THAT(out, HasSubstr("orvo_up gauge orvo_up dev_id=8,unit=dev8 0.0\n"));
    EXPECT_THAT(out, HasSubstr("orvo_indoor_temperature_celsius dev_id=7,unit=AHU_1 23.5\n"));
    EXPECT_THAT(out, HasSubstr("orvo_alarm dev_id=7,name=leak_alarm,unit=AHU_1 1.0\n"));
    // The first digit must be 1 to 9, so at least one timeout has been counted without fixing how
    // many.
    EXPECT_THAT(out, ::testing::ContainsRegex("orvo_unit_rounds_total dev_id=8,result=timeout,unit=dev8 [1-9]"));
    // A timestamp would be a second number after the value, as in "} 23.5 1700000000000"; that is
    // what the pattern matches.
    EXPECT_THAT(text, Not(::testing::ContainsRegex("\\} [0-9.e+-]+ [0-9]+\n"))) << "no timestamps";
}

TEST_F(WebTest, TheBrowserShowsEachUnitItsStateAndChart) {
    const ProcessResult dom = Browser({"--dump-dom"});
    ASSERT_EQ(dom.exit_status, 0) << dom.err;
    const std::string& page = dom.out;
    EXPECT_THAT(page, ::testing::ContainsRegex(
                          "id=\"unit-AHU_1\"[^>]*data-state=\"online\""));
    EXPECT_THAT(page, ::testing::ContainsRegex("data-key=\"indoor_temperature\">.*?23\\.5 °C"));
    EXPECT_THAT(page, ::testing::ContainsRegex("id=\"unit-dev8\"[^>]*data-state=\"offline\""));
    EXPECT_THAT(page, HasSubstr("离线 offline"));
    // Either order of the two attributes is accepted, since it carries no meaning in HTML.
    EXPECT_THAT(page, ::testing::ContainsRegex("class=\"alarm-on\" data-key=\"leak_alarm\"|data-key=\"leak_alarm\" class=\"alarm-on\""));
    const std::size_t chart = page.find("id=\"chart-AHU_1\"");
    // An absent chart passes its npos on to `points`, so the one ASSERT below catches both an
    // absent chart and one that was not drawn.
    const std::size_t points = chart == std::string::npos ? chart : page.find("data-points=\"", chart);
    ASSERT_NE(points, std::string::npos) << "the chart was drawn";
    // The attribute must come before the next '>', or it would belong to a later element.
    ASSERT_LT(points, page.find('>', chart)) << "on the chart's own element";
    // 13 is the length of data-points=" with its opening quote; atoi then reads the digits and
    // stops at the closing quote.
    EXPECT_GE(std::atoi(page.c_str() + points + 13), 1);
    EXPECT_THAT(page, HasSubstr("<canvas"));
    const ProcessResult shot = Browser({"--screenshot=" ORVO_SCREENSHOT});
    EXPECT_EQ(shot.exit_status, 0) << shot.err;
    EXPECT_EQ(access(ORVO_SCREENSHOT, R_OK), 0) << "kept in the build tree";
}

// Both units answer, and both have history: the page asks for their
// windows one after the other, honouring the server's Retry-After, and
// draws both charts.
class WebTwoUnitsTest : public WebTest {
protected:
    std::vector<std::string> SimulatedUnits() const override { return {"--steady", "--unit", "1,2"}; }
    // With both units answering, the base class's wait for an offline unit would run to its limit.
    // This counts the last_round values that begin with the 2 of a year, so a null or empty one is
    // left out; two of them mean both units have completed a round.
    bool Ready() const override {
        const std::string units = Get("/api/units");
        std::size_t rounds = 0;
        for (std::size_t at = units.find("\"last_round\":\"2"); at != std::string::npos;
             at = units.find("\"last_round\":\"2", at + 1))
            ++rounds;
        return rounds == 2;
    }
};

TEST_F(WebTwoUnitsTest, EveryUnitWithHistoryGetsItsChart) {
    const ProcessResult dom = Browser({"--dump-dom"});
    ASSERT_EQ(dom.exit_status, 0) << dom.err;
    const std::string& page = dom.out;
    for (const char* chart : {"id=\"chart-AHU_1\"", "id=\"chart-dev8\""}) {
        SCOPED_TRACE(chart);
        const std::size_t at = page.find(chart);
        ASSERT_NE(at, std::string::npos);
        const std::size_t points = page.find("data-points=\"", at);
        ASSERT_NE(points, std::string::npos) << "drawn";
        EXPECT_LT(points, page.find('>', at)) << "on the chart's own element";
    }
    EXPECT_THAT(page, Not(HasSubstr("无历史")));
    // The freshness alone, not the value query's own words.
    EXPECT_THAT(page, HasSubstr("数据 data: 最新 current"));
    EXPECT_THAT(page, Not(HasSubstr("不支持变量")));
}

// Unit 2 answers for a while, falls silent long enough to go offline, and
// comes back: /health, with no login, follows it.
class WebHealthTest : public WebTwoUnitsTest {
protected:
    // The silence must begin late enough for Ready and the test's first look at /health to find
    // both units well, and it must end without help so that the return to 200 can be seen.
    std::vector<std::string> SimulatedUnits() const override {
        return {"--steady", "--unit", "1,2", "--fault", "silent", "--fault-unit", "2", "--fault-after", "60",
                "--fault-count", "12"};
    }
    std::pair<int, Json::Value> Health() const {
        const ProcessResult got =
            RunProcess({"curl", "-s", "-w", "\n%{http_code}", "--max-time", "10", Url("/health")});
        // -w puts the status on a line of its own after the body, as in {"status":"ok"} followed
        // by 200. Splitting at the last newline leaves any newlines within the body alone.
        const std::size_t end = got.out.rfind('\n');
        if (end == std::string::npos) return {0, Json::Value()};
        return {std::atoi(got.out.c_str() + end + 1), Parse(got.out.substr(0, end))};
    }
    // The first answer of /health that `check` takes, within a minute.
    std::pair<int, Json::Value> HealthWhen(const std::function<bool(int)>& check) const {
        std::pair<int, Json::Value> health;
        for (int i = 0; i < 300; ++i) {
            health = Health();
            if (check(health.first)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return health;
    }
};

TEST_F(WebHealthTest, HealthTurns503WhileAUnitIsSilentAnd200WhenItIsBack) {
    const auto well = Health();
    EXPECT_EQ(well.first, 200) << well.second.toStyledString();
    EXPECT_EQ(well.second["status"].asString(), "ok");
    EXPECT_EQ(well.second["units"].asInt(), 2);
    const auto unwell = HealthWhen([](int status) { return status == 503; });
    // Fatal, because if the 503 was not seen, the wait for 200 below would succeed at once and
    // prove nothing.
    ASSERT_EQ(unwell.first, 503) << host->Errors();
    EXPECT_EQ(unwell.second["status"].asString(), "unwell");
    ASSERT_GE(unwell.second["reasons"].size(), 1u);
    // The text stops before the word for the unit's state, so the test does not depend on which
    // one is given.
    EXPECT_THAT(unwell.second["reasons"][0].asString(), HasSubstr("unit 2 (dev id 8) is "));
    const auto back = HealthWhen([](int status) { return status == 200; });
    EXPECT_EQ(back.first, 200) << back.second.toStyledString() << host->Errors();
}

TEST_F(WebTest, APortInUseIsRefusedBeforePolling) {
    std::vector<std::string> argv = line;
    // The fixture's host still holds this port. --rounds 1 bounds the run should the second host
    // start after all, so the test would fail rather than hang.
    argv.insert(argv.end(), {"--http", std::to_string(port), "--rounds", "1"});
    const ProcessResult refused = RunProcess(HostCommand(argv));
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_THAT(refused.err, HasSubstr("--http: cannot listen on 127.0.0.1:" + std::to_string(port)));
}

}  // namespace
