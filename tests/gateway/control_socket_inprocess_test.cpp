// The control socket in the process, without a line behind it: requests
// read whole or refused, one command a wait, a client that says nothing
// left waiting, too many clients refused, and the path cleared at the end.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <json/value.h>
#include <modbus.h>

#include "commands/command_service.h"
#include "inputs/control_socket/control_socket.h"

namespace {

using ::testing::HasSubstr;

int Connect(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// What is there to read now, without waiting.
std::string Answer(int fd) {
    std::string got;
    char bytes[512];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, 0) > 0) {
        const ssize_t n = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (n <= 0) break;
        got.append(bytes, static_cast<std::size_t>(n));
    }
    return got;
}

class ControlSocketInProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = testing::TempDir() + "orvo-socket-" + std::to_string(getpid()) + ".sock";
        unlink(path.c_str());
        std::string error;
        socket = ControlSocket::Listen(path, error);
        ASSERT_NE(socket, nullptr) << error;
        context = modbus_new_tcp("127.0.0.1", 1);
        line = std::make_unique<ModbusLine>(context, "tcp test", ModbusLine::Kind::Tcp, 1, 100, nullptr);
    }
    void TearDown() override {
        socket.reset();
        line.reset();
        modbus_free(context);
    }
    void Work() { socket->Work(units, *line, service); }

    std::string path;
    std::unique_ptr<ControlSocket> socket;
    modbus_t* context = nullptr;
    std::unique_ptr<ModbusLine> line;
    std::vector<GatewayUnit> units;  // none: every command is refused before the line
    HostOptions options;
    Json::Value settings;
    CommandService service{options.units, settings};
};

TEST_F(ControlSocketInProcessTest, EachRequestIsAnsweredOnceItIsWhole) {
    const int whole = Connect(path), partial = Connect(path), silent = Connect(path);
    ASSERT_GE(whole, 0);
    const std::string request = "{\"command\":\"set-temp\",\"args\":[\"26\"],\"station\":3}\n";
    ASSERT_EQ(send(whole, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
    ASSERT_EQ(send(partial, request.data(), 10, 0), 10);
    Work();
    EXPECT_THAT(Answer(whole), HasSubstr("\"error\":\"this line has no unit at station 3"));
    EXPECT_EQ(Answer(partial), "") << "half a line waits for the rest";
    ASSERT_EQ(send(partial, request.data() + 10, request.size() - 10, 0), static_cast<ssize_t>(request.size() - 10));
    Work();
    EXPECT_THAT(Answer(partial), HasSubstr("no unit at station 3"));
    EXPECT_EQ(Answer(silent), "") << "a client that says nothing is left waiting, not answered";
    for (const int fd : {whole, partial, silent}) close(fd);
}

// Past the client's time, each is told what it did wrong: a silent one
// that nothing came, a half line that it never ended, and one that closed
// before its newline what a request is.
TEST_F(ControlSocketInProcessTest, AClientPastItsTimeIsToldWhy) {
    const int silent = Connect(path), partial = Connect(path), closed = Connect(path);
    ASSERT_EQ(send(partial, "{\"command\"", 10, 0), 10);
    ASSERT_EQ(send(closed, "{\"command\"", 10, 0), 10);
    shutdown(closed, SHUT_WR);
    Work();
    EXPECT_THAT(Answer(closed), HasSubstr("a request is one line of at most 8192 bytes, its newline included"));
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5300);
         std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Work();
    EXPECT_THAT(Answer(silent), HasSubstr("no request came within 5 s"));
    EXPECT_THAT(Answer(partial), HasSubstr("the request's line did not end within 5 s"));
    for (const int fd : {silent, partial, closed}) close(fd);
}

TEST_F(ControlSocketInProcessTest, TooManyClientsAreRefusedAtOnce) {
    // Each batch taken in before the next connects: the listen queue holds
    // only a few that wait.
    std::vector<int> clients;
    for (int batch = 0; batch < 3; ++batch) {
        for (int i = 0; i < 4; ++i) clients.push_back(Connect(path));
        Work();
    }
    int refused = 0;
    for (const int fd : clients) refused += Answer(fd).find("too many commands at once") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refused, 4) << "eight clients are served at a time";
    for (const int fd : clients) close(fd);
}

TEST_F(ControlSocketInProcessTest, TheSocketGoesWithTheService) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    socket.reset();
    EXPECT_NE(lstat(path.c_str(), &st), 0) << "the path is cleared when the service goes";
}

}  // namespace
