// The one reader of outside JSON: what it takes, and that every fault is a
// refusal with a reason, never an exception, whatever the nesting.
#include <string>

#include <gtest/gtest.h>

#include "outside_json.h"
#include "row_name.h"

namespace {

// Runs a table of texts through ReadOutsideJson, each with its own size and depth bounds, and
// checks the verdict and, for a refusal, the reason. Each row starts with a fresh value and
// reason, so rows share no state. The parsed value is not compared: a row that reads proves
// acceptance only.
struct Row {
    const char* what;
    std::string text;
    JsonBounds bounds;
    bool read;
    const char* why;  // a part of the reason, for a refusal
};

class OutsideJsonTest : public ::testing::TestWithParam<Row> {};

TEST_P(OutsideJsonTest, ReadsWithinItsBoundsOrSaysWhy) {
    const Row& row = GetParam();
    Json::Value value;
    std::string why;
    EXPECT_EQ(ReadOutsideJson(row.text, row.bounds, value, why), row.read) << why;
    if (!row.read) {
        // An empty row.why is found at position 0 of any reason, so those rows pin the refusal but
        // not its wording.
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << "one line: " << why;
    }
}

// The size bound is inclusive: a bracket, 61 spaces and a bracket make 63 bytes and pass a bound
// of 63, while 62 spaces make 64 and fail. Unclosed lists must be refused for their depth, not for
// the missing brackets.
INSTANTIATE_TEST_SUITE_P(
    Texts, OutsideJsonTest,
    ::testing::Values(
        Row{"a flat list at depth 1", R"(["a","b"])", {64, 1}, true, ""},
        Row{"a list in a list at depth 1", R"([["a"]])", {64, 1}, false, "nested deeper than 1"},
        Row{"a list in an object at depth 2", R"({"args":["a"]})", {64, 2}, true, ""},
        Row{"five lists at depth 2", "[[[[[", {64, 2}, false, "nested deeper than 2"},
        Row{"1500 lists at depth 2", std::string(1500, '['), {4096, 2}, false, "nested deeper than 2"},
        Row{"1500 objects at depth 2", std::string(1500, '{'), {4096, 2}, false, ""},
        Row{"one byte past the size", std::string("[") + std::string(62, ' ') + "]", {63, 1}, false,
            "larger than 63 bytes"},
        Row{"exactly the size", std::string("[") + std::string(61, ' ') + "]", {63, 1}, true, ""},
        Row{"text after the document", R"({"a":1} x)", {64, 1}, false, ""},
        Row{"a key twice, refused when asked", R"({"a":1,"a":2})", {64, 1, true}, false, "Duplicate key"},
        Row{"a key twice, taken otherwise", R"({"a":1,"a":2})", {64, 1}, true, ""},
        Row{"nothing", "", {64, 1}, false, ""},
        Row{"bytes that are not JSON", "\xff\xfe", {64, 1}, false, ""}),
    NamedBy(&Row::what));

}  // namespace
