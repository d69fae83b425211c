#pragma once

#include <getopt.h>

#include <cstdio>
#include <string>

#include "tool_log.h"

// What the tools share in reading their command lines with getopt_long,
// and in refusing them.

// "--name" of the option whose value is `id` in the table `options`: an
// error names an option by its long name, whichever form was typed.
inline std::string LongOptionName(const option* options, int id) {
    for (const option* o = options; o->name != nullptr; ++o)
        if (o->val == id) return std::string("--") + o->name;
    return "?";
}

// What getopt_long found wrong with the option it has just read, when it
// returned ':' (no value) or '?' (unknown, ambiguous or given a value it
// does not take). getopt_long must run with opterr = 0 and a leading ':'
// in its short options.
inline std::string GetoptError(int got, char** argv) {
    const std::string text = optind > 0 ? argv[optind - 1] : "";
    const bool is_long = text.rfind("--", 0) == 0;
    const std::string name =
        is_long ? text.substr(0, text.find('=')) : "-" + std::string(1, static_cast<char>(optopt));
    if (got == ':') return name + " needs a value";
    if (is_long && text.find('=') != std::string::npos && optopt != 0) return name + " takes no value";
    return (is_long ? "unknown or ambiguous option " : "unknown option ") + name;
}

// A command line the tool cannot take: one line, the tool's name first and
// where to read more last, and exit status 2.
inline int UsageError(const char* tool, const std::string& why) {
    LogText(LogLevel::Error, std::string(tool) + ": " + why + "; try '" + tool + " --help'");
    return 2;
}

// A run that cannot start (a file, a line or the plug-in refused): one line
// and exit status 2.
inline int Fatal(const char* tool, const std::string& why) {
    LogText(LogLevel::Error, std::string(tool) + ": " + why);
    return 2;
}
