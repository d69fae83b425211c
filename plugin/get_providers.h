#pragma once

#include <memory>
#include <vector>

#include "provider.h"

// The plug-in's one entry point, looked up by the host under this plain
// name. Host and plug-in share the standard library, so a vector can cross.
extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers();
