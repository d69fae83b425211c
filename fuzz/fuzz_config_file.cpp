// A configuration file as a user or a package writes it, through the TOML
// reader and the options' checks, as `orvo-host --config FILE [COMMAND]`
// reads it. Nothing may crash, and a file taken prints back
// (--print-config) to a file that reads to the same options.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/config_text.h"
#include "config/host_options.h"
#include "tool_log.h"
#include "utf8_text.h"

namespace {

const std::string& Dir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/orvo-fuzz-config-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        TheToolLog().level = LogLevel::Error;  // a readable password's warning, and such
        return std::string(pattern);
    }();
    return dir;
}

void Write(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    close(fd);
}

// The options of `path` with the command `command`; false when refused.
bool Read(const std::string& path, const std::vector<std::string>& command, HostOptions& options) {
    std::vector<std::string> words = {"orvo-host", "--config", path};
    words.insert(words.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::string error;
    return ParseHostOptions(static_cast<int>(words.size()), argv.data(), options, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static const std::vector<std::string> kCommands[] = {{}, {"set-temp", "22"}, {"history"}};
    const std::vector<std::string>& command = kCommands[data[0] % 3];
    const std::string file = Dir() + "/host.toml", again = Dir() + "/again.toml";
    Write(file, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    HostOptions options;
    if (!Read(file, command, options)) return 0;
    const std::string printed = ConfigText(options);
    if (!IsUtf8(printed)) return 0;  // --print-config refuses it, as a file could not hold it
    // The password itself is never printed: what is printed reads without it.
    if (options.mqtt.password_given && options.mqtt.password_file.empty()) return 0;
    Write(again, printed);
    HostOptions reread;
    if (!Read(again, command, reread) || ConfigText(reread) != printed) std::abort();
    return 0;
}
