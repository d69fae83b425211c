/*
 * Turns command requests and results into one-line JSON and back, for both ends of the control
 * socket. What SocketRequestText writes is read by ParseSocketRequest, and what SocketReply or
 * SocketRefusal writes by ParseSocketReply, so a key changed on one side needs the same change on
 * the other. Reading checks the shape and the number ranges; whether the command exists and the
 * line has the unit is left to CommandService.
 */
#include "commands/command_wire.h"

#include <exception>
#include <memory>
#include <utility>

#include <json/value.h>
#include <json/writer.h>

#include "compact_json.h"
#include "outside_json.h"

namespace {

// A request is one flat object: a list of texts is its deepest part.
bool ReadJson(const std::string& text, Json::Value& document) {
    std::string ignored;
    return ReadOutsideJson(text, JsonBounds{kMostSocketRequestBytes, 2, true}, document, ignored);
}

}  // namespace

bool ParseSocketRequest(const std::string& line, CommandRequest& request, std::string& why) {
    const char* form = "a request is {\"command\":NAME,\"args\":[TEXT...],\"station\":N,\"dev_id\":N}";
    Json::Value document;
    // isObject comes before the lookups, since JsonCpp's operator[] with a key raises an error on
    // an array or a number.
    if (!ReadJson(line, document) || !document.isObject() || !document["command"].isString() ||
        !document["args"].isArray()) {
        why = form;
        return false;
    }
    // Filled from here on, so a request that fails a later check is left half done; use it only on
    // true.
    request = CommandRequest{};
    request.origin.door = CommandOrigin::Door::ControlSocket;
    request.name = document["command"].asString();
    for (const Json::Value& arg : document["args"]) {
        if (!arg.isString()) {
            why = "every argument is a string";
            return false;
        }
        request.args.push_back(arg.asString());
    }
    const Json::Value& station = document["station"];
    // An absent member reads as null, so leaving station out and sending null mean the same: not
    // named.
    if (!station.isNull()) {
        if (!station.isInt() || station.asInt() < 0 || station.asInt() > 247) {
            why = "station is a number from 0 to 247";
            return false;
        }
        request.station = station.asInt();
    }
    const Json::Value& dev_id = document["dev_id"];
    if (!dev_id.isNull()) {
        // isUInt and not isInt, as ids past 2147483647 do not fit an int.
        if (!dev_id.isUInt()) {
            why = "dev_id is a number from 0 to 4294967295";
            return false;
        }
        request.dev_id = dev_id.asUInt();
    }
    return true;
}

std::string SocketRequestText(const CommandRequest& request) {
    Json::Value document;
    document["command"] = request.name;
    // Made an array first: with no arguments it goes out as [], where a null would be refused by
    // ParseSocketRequest.
    document["args"] = Json::Value(Json::arrayValue);
    for (const std::string& arg : request.args) document["args"].append(arg);
    if (request.station) document["station"] = *request.station;
    if (request.dev_id) document["dev_id"] = *request.dev_id;
    // Every byte as it was typed, not re-encoded as UTF-8: a raw command's
    // bytes reach the service as they left the command line.
    return CompactJson(document) + "\n";
}

std::string SocketReply(const CommandResult& result) {
    switch (result.status) {
        case CommandResult::Status::Ran:
            return "{\"code\":" + std::to_string(result.code) + ",\"result\":" + std::to_string(result.result) +
                   ",\"outcome\":" + std::to_string(result.outcome) + "}\n";
        case CommandResult::Status::NotSent:
            return "{\"not_sent\":" + Json::valueToQuotedString(result.reason.c_str()) + "}\n";
        case CommandResult::Status::Refused: break;
    }
    return SocketRefusal(result.reason);
}

// Quoting escapes quotes and line ends within `why`, so the reply stays one line.
std::string SocketRefusal(const std::string& why) {
    return "{\"error\":" + Json::valueToQuotedString(why.c_str()) + "}\n";
}

// True means the line was understood, not that the command ran: a refusal returns true too, with
// its status and reason.
bool ParseSocketReply(const std::string& line, CommandResult& result, std::string& why) {
    Json::Value answer;
    result = CommandResult{};
    if (!ReadJson(line, answer) || !answer.isObject()) {
        why = "the running service answered: " + line;
        return false;
    }
    for (const auto& [key, status] : {std::pair{"error", CommandResult::Status::Refused},
                                      std::pair{"not_sent", CommandResult::Status::NotSent}})
        if (answer[key].isString()) {
            result.status = status;
            result.reason = answer[key].asString();
            return true;
        }
    // Neither refused nor unsent: the line counts as a command that ran only with all three
    // numbers.
    if (!answer["code"].isInt() || !answer["result"].isInt() || !answer["outcome"].isInt()) {
        why = "the running service answered: " + line;
        return false;
    }
    result.status = CommandResult::Status::Ran;
    result.code = answer["code"].asInt();
    result.result = answer["result"].asInt();
    result.outcome = answer["outcome"].asInt();
    return true;
}
