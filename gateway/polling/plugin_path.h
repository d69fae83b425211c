#pragma once

#include <string>

// The plug-in loaded when --plugin is not given: the one beside the tool's
// lib dir in a build tree, else the installed one, in the plug-in
// directory relative to the tool's prefix (or absolute).
std::string DefaultPluginPath();

// The framework library this process runs on: our stand-in, which
// orvo-host is built on as a gateway's host is built on its own.
std::string FrameworkInUse();

// The status server module (orvo-http.so): the build tree's lib dir, else
// the installed one beside the tool's prefix.
// With `tls`, orvo-https.so, the same server with TLS: only an HTTPS run
// maps OpenSSL.
std::string HttpModulePath(bool tls = false);

// The status page's files: installed beside the tool (../share/orvo-tools/www),
// or in the source tree for a build tree's tool.
std::string WwwDirectory();
