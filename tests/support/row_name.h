#pragma once

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// A table row's name for GoogleTest, made of what the row shows: a failed
// row reads "a_short_echo_then_the_right_one_3", not "Row3". GoogleTest
// takes letters, digits and underscores; the index keeps names unique.
inline std::string RowName(const std::string& text, std::size_t index) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        if (name.size() >= 60) break;
        if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        name += c;
        gap = false;
    }
    return (name.empty() ? "row" : name) + "_" + std::to_string(index);
}

inline std::string RowText(const char* text) { return text != nullptr ? text : ""; }
inline std::string RowText(const std::string& text) { return text; }
inline std::string RowText(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The name generator of a table whose rows say what they show in `field`.
template <typename Row, typename Field>
auto NamedBy(Field Row::*field) {
    return [field](const ::testing::TestParamInfo<Row>& info) { return RowName(RowText(info.param.*field), info.index); };
}
