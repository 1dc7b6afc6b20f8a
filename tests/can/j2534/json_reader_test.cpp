/*
 * Checks passthru_json::Parse on three kinds of input. The first is a full document that mixes
 * every value type. The second is a list of malformed texts, each of which must fail and give a
 * reason. The third is a set of numbers whose AsInteger result depends on whether they are written
 * as whole numbers that fit in std::int64_t. Objects are searched by name with Find, and the
 * result's fields (type, text, boolean, items) are read directly.
 */
#include "can/j2534/json_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using passthru_json::Parse;
using passthru_json::Value;

TEST(JsonReader, ReadsADeviceFileWithEveryKindOfValue)
{
    // The text starts with three raw bytes before the opening brace and uses every string escape.
    // Parse must accept both. The escapes, surrogate pair included, must come out in text as the
    // UTF-8 bytes checked below.
    const std::string text = "\xEF\xBB\xBF"
                             R"({ "NAME": "A \"quoted\" \\ name\t\u00e9\ud83d\ude00/\/",
        "CAN": 1, "ISO15765": true, "J1850PWM": false, "SCI": null,
        "LIST": [1, -2.5e3, {"deep": []}], "EMPTY": {} })";
    Value root;
    std::string why;
    ASSERT_TRUE(Parse(text, root, &why)) << why;
    ASSERT_EQ(Value::Type::Object, root.type);
    ASSERT_NE(nullptr, root.Find("NAME"));
    EXPECT_EQ("A \"quoted\" \\ name\t\xC3\xA9\xF0\x9F\x98\x80//", root.Find("NAME")->text);
    std::int64_t can = 0;
    ASSERT_TRUE(root.Find("CAN")->AsInteger(can));
    EXPECT_EQ(1, can);
    EXPECT_TRUE(root.Find("ISO15765")->boolean);
    EXPECT_EQ(Value::Type::Null, root.Find("SCI")->type);
    ASSERT_EQ(3u, root.Find("LIST")->items.size());
    EXPECT_FALSE(root.Find("LIST")->items[1].AsInteger(can)); // not a whole number as written
    EXPECT_EQ(nullptr, root.Find("name")); // names match exactly
}

TEST(JsonReader, RefusesMalformedInput)
{
    // Each text breaks one rule: it is cut short, is missing or has extra punctuation, uses bare
    // or single-quoted names, has a leading zero, or has an unfinished number or literal. Others
    // have trailing content, a bad escape or lone surrogate, a raw control byte, invalid UTF-8, a
    // repeated name, or nesting that is too deep. The length-16 constructor keeps the embedded
    // zero byte, where a C string would end.
    const std::string cases[] = {
        "",
        "   ",
        "{",
        "{\"CAN\": 1",
        "{\"CAN\" 1}",
        "{\"CAN\": 1,}",
        "{CAN: 1}",
        "{'CAN': 1}",
        "{\"CAN\": 01}",
        "{\"CAN\": 1.}",
        "{\"CAN\": -}",
        "{\"CAN\": 1e}",
        "{\"CAN\": tru}",
        "{\"CAN\": 1} trailing",
        "{\"CAN\": 1}{}",
        "{\"A\": \"unterminated}",
        "{\"A\": \"bad \\x escape\"}",
        "{\"A\": \"short \\u12\"}",
        "{\"A\": \"lone \\ud800 high\"}",
        "{\"A\": \"lone \\udc00 low\"}",
        "{\"A\": \"nul \\u0000 inside\"}",
        "{\"A\": \"raw\ttab\"}",
        std::string("{\"A\": \"raw\0nul\"}", 16),
        "{\"A\": \"\xC3\"}", // cut multi-byte character
        "{\"A\": \"\xC0\xAF\"}", // overlong encoding
        "{\"A\": \"\xED\xA0\x80\"}", // encoded surrogate
        "{\"A\": \"\xFF\"}",
        "{\"A\": 1, \"A\": 2}", // repeated name
        std::string(100000, '['), // nesting far too deep
        std::string(200, '[') + std::string(200, ']'),
    };
    for (const std::string& text : cases) {
        Value root;
        std::string why;
        EXPECT_FALSE(Parse(text, root, &why)) << text.substr(0, 40);
        // A refusal must always carry a non-empty reason, so callers can report why the file was
        // rejected.
        EXPECT_FALSE(why.empty()) << text.substr(0, 40);
    }
}

TEST(JsonReader, WholeNumbersOnlyAsIntegers)
{
    // The cases sit at the edges of std::int64_t: both limits fit and one past the top does not. A
    // decimal point or an exponent makes AsInteger refuse even when the value itself is whole.
    const std::pair<const char*, bool> cases[] = {
        {"0", true},
        {"-0", true},
        {"9223372036854775807", true},
        {"-9223372036854775808", true},
        {"9223372036854775808", false},
        {"1.0", false},
        {"1e2", false},
        {"123456789012345678901", false},
    };
    for (const auto& [text, whole] : cases) {
        Value value;
        // Parse is called here with no reason pointer, so that argument can be left out.
        ASSERT_TRUE(Parse(text, value)) << text;
        std::int64_t n = 0;
        EXPECT_EQ(whole, value.AsInteger(n)) << text;
    }
}

} // namespace
