#pragma once

#include <string>

// The plug-in loaded when --plugin is not given: the one beside the tool's
// lib dir in a build tree, else the installed one, in the plug-in
// directory relative to the tool's prefix (or absolute).
std::string DefaultPluginPath();

// The framework library this process runs on: our stand-in, which
// orvo-host is built on as a gateway's host is built on its own.
std::string FrameworkInUse();
