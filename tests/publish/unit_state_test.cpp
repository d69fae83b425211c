// A unit's state as values (the status page's units) and as text (the
// broker's state topic) give the same fields and numbers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

#include "orvo_freshair_data.h"
#include "state_fields.h"
#include "unit_state.h"

namespace {

std::string Text(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// A record with every word at `word` and every flag byte at `flag`.
std::vector<std::uint8_t> Record(std::uint16_t word, std::uint8_t flag) {
    std::vector<std::uint8_t> record(sizeof(OrvoFreshAir_Data_t), flag);
    for (const StateField& field : kStateFields) {
        if (field.kind == StateField::Running || field.kind == StateField::Alarm) continue;
        record[field.offset] = static_cast<std::uint8_t>(word & 0xFF);
        record[field.offset + 1] = static_cast<std::uint8_t>(word >> 8);
    }
    return record;
}

TEST(UnitStateTest, TheValuesAreTheTextsFields) {
    // Zero, whole and fractional tenths and hundredths, the top of the
    // register, a unit state past the names.
    for (const std::uint16_t word : {0, 1, 5, 9, 10, 50, 105, 235, 240, 4321, 65535}) {
        for (const std::uint8_t flag : {0, 1}) {
            const std::vector<std::uint8_t> record = Record(word, flag);
            const std::string text = UnitStateJson(record, "2027-01-02T10:00:00+00:00", "");
            Json::Value parsed;
            std::string why;
            const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
            ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &parsed, &why)) << why;
            parsed.removeMember("time");
            parsed.removeMember("report");
            EXPECT_EQ(Text(UnitStateValues(record)), Text(parsed)) << "word " << word << ", flags " << int{flag};
        }
    }
}

TEST(UnitStateTest, ARecordOfTheWrongSizeHasNoValues) {
    EXPECT_TRUE(UnitStateValues({}).isNull());
    EXPECT_TRUE(UnitStateValues(std::vector<std::uint8_t>(sizeof(OrvoFreshAir_Data_t) + 1)).isNull());
}

}  // namespace
