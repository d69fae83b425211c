#pragma once

#include <string>

#include <json/value.h>
#include <json/writer.h>

// A document as one line of JSON, its UTF-8 text as it is (no \u escapes):
// what the tools put on a topic, a socket or an answer.
inline std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    return Json::writeString(writer, value);
}
