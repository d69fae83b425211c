#include "command_text.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>

#include <json/reader.h>

// The grammar of the command reader (a default Json::Reader: comments
// allowed, any root, nothing extra), bounded in depth. Rejecting too deep a
// text is the same library's own recursion check, thrown at the first level
// too many, so no hand-made scan can disagree with the reader about where a
// string or a comment begins.
std::unique_ptr<Json::CharReader> BoundedCommandReader() {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    builder["stackLimit"] = kMaxCommandNesting;
    builder["failIfExtra"] = false;
    builder["rejectDupKeys"] = false;
    builder["allowSpecialFloats"] = false;
    builder["skipBom"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

namespace {

// Each level below the root opens with a bracket, so a text with few enough
// brackets anywhere (in strings and comments too) cannot be too deep: the
// count only ever overstates the depth. Most command texts pass here, and
// only the rest take the bounded reader's exact look.
bool TooFewBracketsToNestTooDeep(const char* text, int size) {
    int brackets = 0;
    for (const char* p = text; p != text + size; ++p)
        if ((*p == '{' || *p == '[') && ++brackets >= kMaxCommandNesting) return false;
    return true;
}

}  // namespace

// False only for a text nested deeper than the limit. A syntax error is left
// to the command reader to judge: both readers stop recursing at their first
// error, so the reader can go no deeper than the bounded reader went.
bool CommandReader::WithinNesting(const char* text, int size) {
    if (TooFewBracketsToNestTooDeep(text, size)) return true;
    Json::Value ignored;
    try {
        readers_->bounded->parse(text, text + size, &ignored, nullptr);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool CommandReader::Parse(const char* text, int size, Json::Value& root) {
    if (text == nullptr || size < 0 || size > kMaxCommandTextBytes) return false;
    std::lock_guard<std::mutex> hold(lock_);
    if (!readers_) readers_ = std::make_unique<Readers>();
    if (!WithinNesting(text, size)) return false;
    try {
        return readers_->reader.parse(text, text + size, root, true);
    } catch (const std::exception&) {
        return false;
    }
}

bool ParseCommandDocument(const char* text, int size, Json::Value& root) {
    CommandReader reader;
    return reader.Parse(text, size, root);
}

namespace {

std::optional<std::uint16_t> TenthsOf(long long whole) {
    if (whole < INT_MIN || whole > INT_MAX) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(whole * 10) & 0xFFFFu);
}

}  // namespace

std::optional<std::string> MemberText(const Json::Value& object, const char* key) {
    const Json::Value& member = object[key];
    if (member.isNull() || member.isArray() || member.isObject()) return std::nullopt;
    try {
        return member.asString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::uint16_t> SetPointRegisterValue(const std::string& text) {
    errno = 0;
    const long long whole = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return std::nullopt;
    return TenthsOf(whole);
}

std::optional<std::uint16_t> SetPointRegisterValue(const Json::Value& object, const char* key) {
    const Json::Value& member = object[key];
    if (member.isInt64()) return TenthsOf(member.asInt64());
    if (member.isUInt64()) return std::nullopt;  // above every int64, so above every int
    if (member.isDouble()) {
        const double whole = std::trunc(member.asDouble());
        if (!(whole >= INT_MIN && whole <= INT_MAX)) return std::nullopt;
        return TenthsOf(static_cast<long long>(whole));
    }
    const auto text = MemberText(object, key);
    if (!text) return std::nullopt;
    return SetPointRegisterValue(*text);
}
