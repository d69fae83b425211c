// A request's query as the history route receives it.
#include "http_query.h"
#include "row_name.h"

#include <map>
#include <string>

#include <gtest/gtest.h>

namespace {

struct QueryCase {
    const char* query;
    std::map<std::string, std::string> arguments;
};

class QueryArgumentsTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryArgumentsTest, AsAFormSendsIt) { EXPECT_EQ(QueryArguments(GetParam().query), GetParam().arguments); }

INSTANTIATE_TEST_SUITE_P(
    Rows, QueryArgumentsTest,
    ::testing::Values(
        QueryCase{"", {}},
        QueryCase{"dev_id=1&points=20", {{"dev_id", "1"}, {"points", "20"}}},
        // An offset the page encodes, and one a hand-typed URL leaves bare.
        QueryCase{"since=2027-01-15T00%3A00%3A00%2B08%3A00", {{"since", "2027-01-15T00:00:00+08:00"}}},
        QueryCase{"since=2027-01-15T00:00:00+08:00", {{"since", "2027-01-15T00:00:00 08:00"}}},
        QueryCase{"dev_id=1&dev_id=2", {{"dev_id", "1"}}},                    // the first is kept
        QueryCase{"flag&&=x&dev%5Fid=3", {{"flag", ""}, {"", "x"}, {"dev_id", "3"}}},
        QueryCase{"a=%&b=%4&c=%zz&d=%41", {{"a", "%"}, {"b", "%4"}, {"c", "%zz"}, {"d", "A"}}},
        QueryCase{"a=%00b", {{"a", std::string("\0b", 2)}}}),
    NamedBy(&QueryCase::query));

}  // namespace
