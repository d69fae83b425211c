#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The gateway's health as /health and its health topic give it:
// {"status":"ok","units":N}, or {"status":"unwell","units":N,"reasons":[...]}.
std::string HealthJson(const std::vector<std::string>& reasons, std::size_t units);
