#pragma once

#include <string>

#include <gtest/gtest.h>

#include "child_process.h"

namespace {

// Whether `process` says `text` on standard error within `limit_seconds`,
// for a line it says just after an answer the test already has; a failure
// shows all it said.
inline ::testing::AssertionResult Said(const BackgroundProcess& process, const std::string& text,
                                       int limit_seconds = 10) {
    const std::string said = process.ErrorsOnceSaid(text, limit_seconds);
    if (said.find(text) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "never said \"" << text << "\"; it said:\n" << said;
}

}  // namespace
