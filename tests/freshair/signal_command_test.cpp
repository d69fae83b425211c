/*
 * Drives commands 310 and 320 through the device fixture: 310 takes a JSON text naming a set point
 * and its value, 320 pulses a coil. A typical test sends a text with ControlText, reads the writes
 * from host.requests or host.log, feeds answers back with AnswerRegister or AnswerCoils, and asks
 * Outcome for the verdict: -1 while undecided, 1 for success, -2 for a wrong echo. Order matters,
 * because an answer counts only in a step that awaits one, as device.poll_step shows. Case tables
 * cover value conversion, refused texts and the ids each run_mode accepts; other tests hold the
 * nesting and size limits.
 */
#include <cstring>
#include <string>
#include <vector>

#include <json/reader.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_text.h"
#include "device_fixture.h"
#include "gateway_stack.h"
#include "json_depth.h"
#include "row_name.h"

namespace {

using ::testing::ElementsAre;

// Both arguments are pasted in unescaped, so set_value_json must bring its own quotes: R"("26")"
// yields the JSON string "26", while 55 yields a number. That is also how the tables below pass
// null, arrays and objects as SetValue.
std::string SetValueDoc(const std::string& id, const std::string& set_value_json) {
    return R"({"signal_id":")" + id + R"(","SetValue":)" + set_value_json + "}";
}

using SignalCommandTest = DeviceTest;

// Follows one set point from text to verdict: 26 times ten is 260, which goes to register 50393
// and is kept in cmd_expect. cmd_result stays -1 until the register's echo arrives; an echo of 260
// matches, ends the exchange with 0 and turns the outcome to 1.
TEST_F(SignalCommandTest, TemperatureSetPointAndItsEcho) {
    EXPECT_EQ(ControlText(310, SetValueDoc("6016A2101001", R"("26")")), 0);
    EXPECT_EQ(ret_len, -12345) << "ret_len untouched";
    EXPECT_EQ(device.poll_step, 106);
    EXPECT_EQ(device.cmd_expect, 260);
    EXPECT_EQ(device.cmd_result, -1);
    // The log keeps the order of calls: the port is opened before the write, and no reset may
    // appear until the echo has been answered.
    EXPECT_THAT(host.log, ElementsAre("open_port", "write_register 50393 260"));
    EXPECT_EQ(AnswerRegister(260), 0);
    EXPECT_EQ(Outcome(), 1);
    EXPECT_EQ(host.log.back(), "reset");
}

// A wrong echo still finishes the exchange: the answer returns 0 and the reset follows as after a
// success. Only the outcome tells them apart, here 250 against the expected 260.
TEST_F(SignalCommandTest, WrongEchoOfASetPointIsMinusTwo) {
    ControlText(310, SetValueDoc("6016A2101001", R"("26")"));
    EXPECT_EQ(AnswerRegister(250), 0);
    EXPECT_EQ(Outcome(), -2);
    EXPECT_EQ(host.log.back(), "reset");
}

// The humidity set point has its own step, 110, and its own register, 50418, but shares the
// scaling: the number 55 is written as 550. The acceptance table below reaches the same register
// through 6016A2201001.
TEST_F(SignalCommandTest, HumiditySetPointByItsOtherId) {
    EXPECT_EQ(ControlText(310, SetValueDoc("150800340010", "55")), 0);
    EXPECT_EQ(device.poll_step, 110);
    EXPECT_THAT(host.requests, ElementsAre("write_register 50418 550"));
}

// "SetValue" as JSON text, and the register value written.
struct SetValueCase {
    // Raw JSON, quotes included, because the string "26" and the number 26 are separate inputs to
    // the conversion.
    const char* set_value;
    // The unsigned 16-bit register value after scaling, so negative set points appear wrapped: -5
    // becomes -50, listed as 65486.
    int written;  // -1: refused, nothing written
};

class SetValueConversionTest : public DeviceTest,
                               public ::testing::WithParamInterface<SetValueCase> {};

// The fraction is dropped before the multiplication, so 23.5 gives 230 and not 235, and -2.5 gives
// -20, stored as 65516. The product is then cut to its low sixteen bits: 7000 gives 70000, less
// 65536 is 4464.
TEST_P(SetValueConversionTest, WholeUnitsTimesTenLowSixteenBits) {
    const SetValueCase& c = GetParam();
    // The return value is 0 even for a value that gets refused; -1 is kept for a text that cannot
    // be read as a command. Whether a write went out must therefore be checked separately.
    EXPECT_EQ(ControlText(310, SetValueDoc("6016A2101001", c.set_value)), 0) << c.set_value;
    if (c.written < 0) {
        EXPECT_TRUE(host.requests.empty()) << c.set_value;
        // A refused value leaves the device in the entry step 310 with no result, so no later
        // answer can be mistaken for its echo.
        EXPECT_EQ(device.poll_step, 310);
        EXPECT_EQ(device.cmd_result, -1);
        return;
    }
    // An assertion that stops the test, since the echo answered below makes sense only if this
    // exact write is outstanding.
    ASSERT_THAT(host.requests,
                ElementsAre("write_register 50393 " + std::to_string(c.written)))
        << c.set_value;
    EXPECT_EQ(device.cmd_expect, c.written);
    // The echo carries the wrapped value, so for -5 the device has to compare 65486 with 65486; a
    // cmd_expect of -50 would never match.
    EXPECT_EQ(AnswerRegister(static_cast<std::uint16_t>(c.written)), 0);
    EXPECT_EQ(Outcome(), 1);
}

// Strings are read up to the first character that does not fit a decimal integer: "  12abc" gives
// 12 and so 120, "0x10" stops at the x and gives 0. The int range is checked before the scaling:
// 2147483647 is accepted and wraps to 65526, while 2147483648 is refused. The booleans both write
// 0, so true does not count as one.
INSTANTIATE_TEST_SUITE_P(
    Values, SetValueConversionTest,
    ::testing::Values(SetValueCase{R"("26")", 260}, SetValueCase{R"("23.5")", 230},
                      SetValueCase{R"("")", 0}, SetValueCase{R"("abc")", 0},
                      SetValueCase{R"("-5")", 65486}, SetValueCase{R"("7000")", 4464},
                      SetValueCase{"55", 550}, SetValueCase{"true", 0}, SetValueCase{"false", 0},
                      SetValueCase{R"("  12abc")", 120}, SetValueCase{"-3", 65506},
                      SetValueCase{R"("300000000")", 24064},  // 3e9 mod 65536
                      SetValueCase{R"("2147483647")", 65526},
                      SetValueCase{R"("-2147483648")", 0},
                      // Integer parts an int cannot hold are refused.
                      SetValueCase{R"("99999999999")", -1}, SetValueCase{R"("2147483648")", -1},
                      SetValueCase{R"("-2147483649")", -1},
                      SetValueCase{R"("999999999999999999999999")", -1},
                      // Numbers count by value: text forms such as 1e+20 would read as 1.
                      SetValueCase{"99999999999999999999", -1}, SetValueCase{"1e300", -1},
                      SetValueCase{"-1e300", -1}, SetValueCase{"2147483648", -1},
                      SetValueCase{"-2147483649", -1}, SetValueCase{"18446744073709551615", -1},
                      SetValueCase{"2147483647", 65526}, SetValueCase{"23.5", 230},
                      SetValueCase{"-2.5", 65516}, SetValueCase{"1e2", 1000},
                      SetValueCase{"26.0", 260}, SetValueCase{"1e-7", 0},
                      // Decimal, whatever the leading digits.
                      SetValueCase{R"("010")", 100}, SetValueCase{R"("0x10")", 0},
                      SetValueCase{"null", -1}, SetValueCase{"[26]", -1},
                      SetValueCase{R"({"v":26})", -1}),
    NamedBy(&SetValueCase::set_value));

// The command text of 310, and whether it is refused as invalid (-1) or
// quietly (0); nothing is written either way.
struct RefusedTextCase {
    // Doubles as the case's test name and as the label in failure messages, because some of the
    // texts are far too long to print.
    const char* what;
    std::string text;
    // -1 when the text does not parse or breaks a limit, 0 when it parses but names no set point
    // with a value.
    int result;
};

class RefusedSetValueTest : public DeviceTest,
                            public ::testing::WithParamInterface<RefusedTextCase> {};

// Both kinds of refusal must look the same from outside apart from the return value: step 310,
// cmd_result -1, no request.
TEST_P(RefusedSetValueTest, NothingWritten) {
    const RefusedTextCase& c = GetParam();
    EXPECT_EQ(ControlText(310, c.text), c.result) << c.what;
    EXPECT_TRUE(host.requests.empty()) << c.what;
    EXPECT_EQ(device.poll_step, 310) << c.what;
    EXPECT_EQ(device.cmd_result, -1) << c.what;
    EXPECT_EQ(Outcome(), -1);
}

// The two bracket cases test different things: one level over the limit with every bracket closed,
// and a long run of openers that never closes. "too long" is a valid command followed by blanks,
// so its size alone gets it refused. Ids are compared exactly, which is why a lower-case letter or
// a trailing space is enough to miss, and a coil's id is unknown to 310.
INSTANTIATE_TEST_SUITE_P(
    Texts, RefusedSetValueTest,
    ::testing::Values(
        RefusedTextCase{"not json", "not json", -1}, RefusedTextCase{"empty", "", -1},
        RefusedTextCase{"truncated", R"({"signal_id":"6016A2101001","SetValue":)", -1},
        RefusedTextCase{"too deep", std::string(kMaxCommandNesting + 1, '[') +
                                        std::string(kMaxCommandNesting + 1, ']'),
                        -1},
        RefusedTextCase{"far too deep", std::string(100000, '['), -1},
        RefusedTextCase{"too long", SetValueDoc("6016A2101001", "26") +
                                        std::string(kMaxCommandTextBytes, ' '),
                        -1},
        RefusedTextCase{"array root", R"(["6016A2101001", 26])", 0},
        RefusedTextCase{"null root", "null", 0},
        RefusedTextCase{"no SetValue", R"({"signal_id":"6016A2101001"})", 0},
        RefusedTextCase{"no signal_id", R"({"SetValue":"26"})", 0},
        RefusedTextCase{"empty signal_id", SetValueDoc("", "26"), 0},
        RefusedTextCase{"pulse id", SetValueDoc("140800280010", "26"), 0},
        RefusedTextCase{"lower case", SetValueDoc("6016a2101001", "26"), 0},
        RefusedTextCase{"id with a space", SetValueDoc("6016A2101001 ", "26"), 0},
        RefusedTextCase{"array id", R"({"signal_id":["6016A2101001"],"SetValue":1})", 0},
        RefusedTextCase{"object id", R"({"signal_id":{"a":1},"SetValue":1})", 0}),
    NamedBy(&RefusedTextCase::what));

// Pins the limit from the allowed side, as "too deep" does from the other: the same text with one
// more pair of brackets returns -1 instead of 0.
TEST_F(SignalCommandTest, NestingJustWithinTheLimitIsParsed) {
    // Deep but allowed: parsed, then refused as a root that is not an object.
    const std::string text =
        std::string(kMaxCommandNesting, '[') + std::string(kMaxCommandNesting, ']');
    EXPECT_EQ(ControlText(310, text), 0);
    // Brackets inside strings do not count as nesting.
    EXPECT_EQ(ControlText(310, R"({"signal_id":"6016A2101001","SetValue":"1","x":"[[[[[[[[[[[["})"),
              0);
    // One write in total: the bracket text sent nothing, and the second text's SetValue of "1"
    // became 10.
    EXPECT_THAT(host.requests, ElementsAre("write_register 50393 10"));
}

// Texts that once slipped past a bracket count that ignored comments, and
// overflowed a gateway thread's stack in the reader's recursion.
std::vector<std::string> HostileNestingTexts() {
    // Far deeper than the limit, yet balanced, so that a counter misled by the surrounding quotes
    // or comments would come out at zero and let the text through. In the third text, for
    // instance, 600 closers in the comment would cancel the 600 real openers.
    const std::string open(600, '['), close(600, ']');
    return {
        "/*\"*/" + open + close + "/*\"*/",  // a quote inside a comment
        "//\"\n" + open + close,              // the same in a line comment
        "/*" + close + "*/" + open + close,   // closers in a comment first
        "[\"\\\"\"," + open + close + "]",  // an escaped quote inside a string
        std::string(kMaxCommandTextBytes, '['),
        std::string(kMaxCommandTextBytes / 2, '{') ,
        "{\"a\":" + std::string(kMaxCommandTextBytes - 10, '['),
    };
}

TEST_F(SignalCommandTest, NoTextNestsTheReaderDeeperThanTheLimit) {
    for (const std::string& text : HostileNestingTexts()) {
        // Each mode is paired with a code that parses JSON in it. 320 in mode 1 compares raw text
        // instead and would return 0 without ever reaching the reader.
        for (int mode : {1, 2}) {
            device.run_mode = mode;
            const int code = mode == 1 ? 310 : 320;
            // Starts at a value other than the expected -1, so a command that never ran cannot
            // pass.
            int result = 0;
            RunOnGatewayStack([&] { result = ControlText(code, text); });
            EXPECT_EQ(result, -1) << code << ": " << text.substr(0, 12);
        }
    }
    EXPECT_TRUE(host.requests.empty());
}

// What the reader accepts within the limit is handled as ever, comments and
// all.
TEST_F(SignalCommandTest, CommentsTheReaderAcceptsAreNoObstacle) {
    struct Case { const char* text; const char* write; };
    const Case cases[] = {
        {R"({"signal_id":"6016A2101001","SetValue":"26"} // [[[[[[[[[[)", "write_register 50393 260"},
        {R"(/* [[[[[[[[[[ " */ {"signal_id":"6016A2101001","SetValue":"27"})", "write_register 50393 270"},
        {"// {\n{\"signal_id\":\"6016A2101001\",\"SetValue\":28}", "write_register 50393 280"},
        {R"({"signal_id":"6016A2101001","x":"\"[[[[[[[[[[[[","SetValue":29})", "write_register 50393 290"},
    };
    // Every case is a complete command, so the proof that brackets in comments and strings are not
    // counted is the write itself, with a different value per case to show which text was read.
    for (const Case& c : cases) {
        // Requests pile up across commands; without clearing, the second case would also find the
        // first one's write.
        host.Clear();
        int result = -9;
        RunOnGatewayStack([&] { result = ControlText(310, c.text); });
        EXPECT_EQ(result, 0) << c.text;
        EXPECT_THAT(host.requests, ElementsAre(c.write)) << c.text;
    }
}

TEST_F(SignalCommandTest, ADocumentOfExactlyTheByteLimitIsRead) {
    std::string doc = SetValueDoc("6016A2101001", R"("26")");
    // The blanks go in just before the closing brace, so they lie inside the document and cannot
    // be dropped as trailing space. Their number brings the text to exactly the limit.
    doc.insert(doc.size() - 1, std::string(kMaxCommandTextBytes - doc.size(), ' '));
    ASSERT_EQ(doc.size(), static_cast<std::size_t>(kMaxCommandTextBytes));
    EXPECT_EQ(ControlText(310, doc), 0);
    // One byte more is refused, although the added blank changes nothing in the JSON. The single
    // write expected below belongs to the first call.
    EXPECT_EQ(ControlText(310, doc + " "), -1);
    EXPECT_THAT(host.requests, ElementsAre("write_register 50393 260"));
}

// Every text the command reader takes within the depth is parsed as the
// reader parses it; the depth check refuses only what is deeper.
TEST(CommandReaderAgreement, TextsWithinTheDepthParseAsTheReaderParsesThem) {
    const char* const texts[] = {
        R"({"a":1})", R"({"a":1,})", "[1,]", "[,1]", "[1,,2]", R"({"a" 1})", "'a'",
        R"({1:2})", "NaN", "-Infinity", "[-Infinity]", "\xEF\xBB\xBF{}", "{} extra", "{}}",
        "[]]", "/* open comment", "// only a comment", "", "  ", R"("a\"b")", R"("\u00e9")",
        R"("\ud800")", "1e400", "-0", "01", "-", "[[[[[[[1]]]]]]]", "[[[[[[[[1]]]]]]]]",
        "[[[[[[[[]]]]]]]]", "[[[[[[[[[]]]]]]]]]",
        R"({"a":{"b":{"c":{"d":{"e":{"f":{"g":1}}}}}}})", "{\"a\":1 /* c */ , \"b\":2}",
        R"({"a":1,"a":2})", "tru", "true", "nul", "[\"\x01\"]", "\"\n\"",
    };
    // Each text goes through both parsers. If the plain reader accepts it but the result is nested
    // beyond the limit, ours must refuse; otherwise both must agree on success, and on the value
    // when they succeed. Odd inputs such as a trailing comma or a byte order mark thus need no
    // expected result here: the reader supplies it.
    for (const char* text : texts) {
        const int size = static_cast<int>(std::strlen(text));
        Json::Value ours, reader_root;
        const bool ours_ok = ParseCommandDocument(text, size, ours);
        Json::Reader reader;
        const bool reader_ok = reader.parse(text, text + size, reader_root, true);
        if (reader_ok && JsonDepth(reader_root) > kMaxCommandNesting) {
            EXPECT_FALSE(ours_ok) << text;
            continue;
        }
        EXPECT_EQ(ours_ok, reader_ok) << text;
        if (ours_ok && reader_ok) {
            EXPECT_EQ(ours, reader_root) << text;
        }
    }
}

// A null text of no bytes is the empty text, for both codes in every run
// mode: the same result, the same step, nothing written.
TEST_F(SignalCommandTest, ANullTextOfNoBytesIsTheEmptyText) {
    struct Case {
        int code, run_mode, result;
    };
    // The results follow from how each mode treats the text: 310, and 320 in mode 2, parse it and
    // find no JSON, hence -1; 320 in mode 1 compares it with the ids and in mode 3 ignores it,
    // hence 0.
    for (const Case& c : {Case{310, 1, -1}, Case{320, 1, 0}, Case{320, 2, -1}, Case{320, 3, 0}}) {
        for (const char* text : {static_cast<const char*>(nullptr), ""}) {
            device.run_mode = c.run_mode;
            // A step neither code uses, so the check below proves that the call itself moved the
            // device to its entry step even though it refused the text.
            device.poll_step = 17;
            host.Clear();
            EXPECT_EQ(Control(c.code, text, 0), c.result) << c.code << " mode " << c.run_mode;
            EXPECT_EQ(device.poll_step, c.code) << c.code << " mode " << c.run_mode;
            EXPECT_EQ(Outcome(), -1);
            EXPECT_TRUE(host.requests.empty());
        }
    }
}

// The length argument bounds the text, not a terminating zero: the buffer runs on past len, and
// the command is still carried out.
TEST_F(SignalCommandTest, TextIsExactlyInLenBytes) {
    const std::string doc = SetValueDoc("6016A2101001", "26") + "garbage that is not read";
    const int len = static_cast<int>(SetValueDoc("6016A2101001", "26").size());
    EXPECT_EQ(Control(310, doc.data(), len), 0);
    EXPECT_THAT(host.requests, ElementsAre("write_register 50393 260"));
}

// A signal id, the code and run mode it is sent with, and the write that
// must follow (empty: nothing written).
struct AcceptanceCase {
    const char* id;
    int code;
    int run_mode;
    const char* write;
};

class SignalAcceptanceTest : public DeviceTest,
                             public ::testing::WithParamInterface<AcceptanceCase> {};

// 310 accepts its ids in every run mode listed, even 0 and -3. 320 depends on the mode: mode 1
// knows two ids for each coil, mode 2 only the ones starting with 1408, and modes 0 and 3 none. An
// unknown id is no error, so the result is 0 throughout.
TEST_P(SignalAcceptanceTest, ByCodeAndRunMode) {
    const AcceptanceCase& c = GetParam();
    device.run_mode = c.run_mode;
    std::string text;
    // The text's form follows the code and mode: 310 needs a value beside the id, 320 takes the
    // bare id in mode 1 and a JSON object otherwise.
    if (c.code == 310)
        text = SetValueDoc(c.id, "20");
    else if (c.run_mode == 1)
        text = c.id;
    else
        text = std::string(R"({"signal_id":")") + c.id + R"("})";
    EXPECT_EQ(ControlText(c.code, text), 0);
    if (*c.write == '\0')
        EXPECT_TRUE(host.requests.empty()) << c.id << " mode " << c.run_mode;
    else
        EXPECT_THAT(host.requests, ElementsAre(c.write)) << c.id << " mode " << c.run_mode;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignalAcceptanceTest,
    ::testing::Values(
        AcceptanceCase{"6016A2101001", 310, 1, "write_register 50393 200"},
        AcceptanceCase{"150800310010", 310, 2, "write_register 50393 200"},
        AcceptanceCase{"6016A2201001", 310, 0, "write_register 50418 200"},
        AcceptanceCase{"150800340010", 310, 7, "write_register 50418 200"},
        AcceptanceCase{"6016A2101001", 310, -3, "write_register 50393 200"},
        AcceptanceCase{"601500201001", 320, 1, "write_bit 1 1"},
        AcceptanceCase{"140800280010", 320, 1, "write_bit 1 1"},
        AcceptanceCase{"601500200001", 320, 1, "write_bit 2 1"},
        AcceptanceCase{"140800300010", 320, 1, "write_bit 2 1"},
        AcceptanceCase{"601500201001", 320, 2, ""},
        AcceptanceCase{"140800280010", 320, 2, "write_bit 1 1"},
        AcceptanceCase{"601500200001", 320, 2, ""},
        AcceptanceCase{"140800300010", 320, 2, "write_bit 2 1"},
        AcceptanceCase{"140800300010", 320, 3, ""},
        AcceptanceCase{"140800280010", 320, 0, ""},
        AcceptanceCase{"6016A2101001", 320, 1, ""},
        AcceptanceCase{"140800280010", 310, 1, ""},
        AcceptanceCase{"601500201001", 310, 1, ""}),
    NamedBy(&AcceptanceCase::id));

// A pulse is two writes, on and then off. The answer to the first returns 1 because the release
// goes out at once and step 201 waits for it; the outcome stays -1 until the release is answered
// as well.
TEST_F(SignalCommandTest, CoilOnePulseInModeOne) {
    EXPECT_EQ(ControlText(320, "601500201001"), 0);
    EXPECT_EQ(device.poll_step, 100);
    EXPECT_EQ(device.cmd_expect, -1) << "a pulse leaves cmd_expect alone";
    EXPECT_EQ(AnswerCoils({1}), 1);
    EXPECT_EQ(device.poll_step, 201);
    EXPECT_EQ(Outcome(), -1);
    EXPECT_EQ(AnswerCoils({0}), 0);
    EXPECT_EQ(Outcome(), 1);
    EXPECT_THAT(host.log, ElementsAre("open_port", "write_bit 1 1", "write_bit 1 0"))
        << "coil 1's release ends the pulse without a reset";
}

// What coil 1's pulse leaves without its reset: no request outstanding, and
// the next round runs whole and ends in the reset that clears the rest.
TEST_F(SignalCommandTest, CoilOnePulseLeavesTheNextRoundWhole) {
    ControlText(320, "601500201001");
    AnswerCoils({1});
    EXPECT_EQ(AnswerCoils({0}), 0);
    EXPECT_EQ(device.OutstandingRequest().function, 0) << "the release's answer ended it";
    EXPECT_TRUE(device.IsProcessing()) << "as during any exchange, until the next round's reset";
    host.Clear();
    device.RefreshStatus();
    const std::uint16_t word = 1;
    const std::uint8_t coils[12] = {};
    int last = 1;
    // Plays back a whole status round of fourteen answers: eight single registers, one block of
    // twelve bits, then five single bits. Only the last may return 0, which is why last is checked
    // after the loop.
    for (int i = 0; i < 14; ++i)
        last = i < 8 ? device.AnswerRegisters(&word, 1) : device.AnswerBits(coils, i == 8 ? 12 : 1);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(host.requests.size(), 14u);
    EXPECT_EQ(host.published.size(), 1u);
    EXPECT_FALSE(device.IsProcessing());
    EXPECT_EQ(device.OutstandingRequest().function, 0);
    EXPECT_EQ(Outcome(), 1) << "a round leaves the pulse's outcome";
}

// The same two writes as for coil 1, with steps 102 and 301, but here the release's answer is
// followed by a reset.
TEST_F(SignalCommandTest, CoilTwoPulseInModeTwo) {
    device.run_mode = 2;
    EXPECT_EQ(ControlText(320, R"({"signal_id":"140800300010"})"), 0);
    EXPECT_EQ(device.poll_step, 102);
    EXPECT_EQ(AnswerCoils({1}), 1);
    EXPECT_EQ(device.poll_step, 301);
    EXPECT_EQ(AnswerCoils({0}), 0);
    EXPECT_EQ(Outcome(), 1);
    EXPECT_THAT(host.log,
                ElementsAre("open_port", "write_bit 2 1", "write_bit 2 0", "reset"));
}

TEST_F(SignalCommandTest, ReleaseStepIsStoredBeforeTheReleaseIsSent) {
    ControlText(320, "601500200001");
    AnswerCoils({1});
    // Holds the step as it stood when each request left. Were the release sent before its step was
    // stored, the second entry would read 102, and an immediate answer would be judged by the
    // wrong step.
    EXPECT_THAT(host.steps_at_request, ElementsAre(102, 301));
}

// The id must match in length as well as content, so thirteen bytes with the final zero miss. JSON
// is not parsed in this mode either: the object names an id that works bare, yet nothing is
// written.
TEST_F(SignalCommandTest, ModeOneTakesTheRawTextByteForByte) {
    const std::string with_nul("601500201001", 13);  // terminating NUL counted
    EXPECT_EQ(Control(320, with_nul.data(), 13), 0);
    EXPECT_EQ(ControlText(320, R"({"signal_id":"140800280010"})"), 0);
    EXPECT_EQ(ControlText(320, ""), 0);
    EXPECT_TRUE(host.requests.empty());
    EXPECT_EQ(device.poll_step, 320);
}

// In mode 2 an unreadable text returns -1, while a document without a usable string id returns 0.
// A bare id, valid in mode 1, falls in the second group.
TEST_F(SignalCommandTest, ModeTwoRefusals) {
    device.run_mode = 2;
    EXPECT_EQ(ControlText(320, "not json"), -1);
    EXPECT_EQ(ControlText(320, std::string(5000, '[')), -1);
    EXPECT_EQ(ControlText(320, "[1]"), 0);
    EXPECT_EQ(ControlText(320, R"({"signal_id":""})"), 0);
    EXPECT_EQ(ControlText(320, R"({"signal_id":null})"), 0);
    EXPECT_EQ(ControlText(320, R"({"signal_id":[1]})"), 0);
    EXPECT_EQ(ControlText(320, R"({"signal_id":{"x":1}})"), 0);
    EXPECT_EQ(ControlText(320, "140800300010"), 0) << "a bare number is JSON, but no object";
    EXPECT_TRUE(host.requests.empty());
    EXPECT_EQ(device.cmd_result, -1);
}

// Even a text that is not JSON returns 0, which shows that the mode is checked before any parsing.
// The entry step is stored all the same.
TEST_F(SignalCommandTest, OtherModesDoNothingWhateverTheInput) {
    device.run_mode = 3;
    EXPECT_EQ(ControlText(320, "not json"), 0);
    EXPECT_EQ(ControlText(320, "140800300010"), 0);
    EXPECT_TRUE(host.requests.empty());
    EXPECT_EQ(device.poll_step, 320);
}

// After a refusal the device rests in step 310 or 320 with no request of its own, so a stray
// answer returns 1 and must not become a result.
TEST_F(SignalCommandTest, AnswersInTheEntryStepsAreIgnored) {
    ControlText(310, "not json");
    EXPECT_EQ(AnswerRegister(1), 1);
    ControlText(320, "nothing");
    EXPECT_EQ(AnswerRegister(1), 1);
    EXPECT_EQ(Outcome(), -1);
}

}  // namespace
