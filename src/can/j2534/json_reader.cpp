/*
 * Turns JSON text into a Value tree by recursive descent: Parse builds a Parser over the text, and
 * only on success moves the result into the caller's Value, so a failed parse leaves it unchanged.
 * The Parser walks the text with a single cursor, pos_; each Parse method starts on its value's
 * first character and leaves the cursor just past it, and the first failure is recorded with that
 * cursor's offset. Numbers are kept as written and turned into integers only when Value::AsInteger
 * is asked, while Value::Find looks up object members afterwards.
 */
#include "can/j2534/json_reader.h"

#include <limits>
#include <set>

namespace passthru_json {

namespace {

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool Document(Value& out)
    {
        // The cursor starts after the byte-order mark rather than the text being cut, so the
        // offsets in error messages still count from the start of the file.
        if (text_.substr(0, 3) == "\xEF\xBB\xBF")
            pos_ = 3;
        SkipBlanks();
        if (!ParseValue(out, 0))
            return false;
        SkipBlanks();
        // Only blanks may follow the value; a second value, as in "1 2", fails at offset 2.
        if (pos_ != text_.size())
            return Fail("text after the value");
        return true;
    }

    const std::string& Error() const { return error_; }

private:
    bool Fail(const char* why)
    {
        // Only the first reason is kept, so the failures returned by the callers further out in
        // the recursion do not overwrite the innermost cause or its offset.
        if (error_.empty())
            error_ = std::string(why) + " at offset " + std::to_string(pos_);
        return false;
    }

    bool AtEnd() const { return pos_ >= text_.size(); }
    // Past the end Peek gives '\0', which matches no case or character test, so callers may
    // compare without checking bounds first; a raw zero byte in the text is refused the same way.
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }

    void SkipBlanks()
    {
        while (!AtEnd() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool Literal(std::string_view word)
    {
        // substr stops at the end of the text, so a cut-off word such as "tru" compares unequal
        // and fails instead of reading past the end.
        if (text_.substr(pos_, word.size()) != word)
            return Fail("unknown word");
        pos_ += word.size();
        return true;
    }

    bool ParseValue(Value& out, int depth)
    {
        // The top value has depth 0 and each container adds 1, so at most 64 containers nest
        // (depths 0 to 63) and the recursion stays bounded whatever the input.
        if (depth >= kMaxDepth)
            return Fail("nested too deeply");
        switch (Peek()) {
        case '{': return ParseObject(out, depth);
        case '[': return ParseArray(out, depth);
        case '"': out.type = Value::Type::String; return ParseString(out.text);
        case 't':
            out.type = Value::Type::Bool;
            out.boolean = true;
            return Literal("true");
        case 'f':
            out.type = Value::Type::Bool;
            out.boolean = false;
            return Literal("false");
        case 'n': out.type = Value::Type::Null; return Literal("null");
        default:
            if (Peek() == '-' || (Peek() >= '0' && Peek() <= '9'))
                return ParseNumber(out);
            return AtEnd() ? Fail("unexpected end") : Fail("unexpected character");
        }
    }

    bool ParseObject(Value& out, int depth)
    {
        out.type = Value::Type::Object;
        ++pos_; // '{'
        SkipBlanks();
        if (Peek() == '}') {
            ++pos_;
            return true;
        }
        // The set only detects repeated names; members keeps them in file order. The transparent
        // comparator allows lookups without building a string.
        std::set<std::string, std::less<>> names;
        for (;;) {
            SkipBlanks();
            // Blanks after ',' are skipped at the loop top, and a trailing comma as in {"a":1,}
            // fails here with "member name expected".
            if (Peek() != '"')
                return Fail("member name expected");
            std::string name;
            if (!ParseString(name))
                return false;
            if (!names.insert(name).second)
                return Fail("member name repeated");
            SkipBlanks();
            if (Peek() != ':')
                return Fail("':' expected");
            ++pos_;
            SkipBlanks();
            Value value;
            if (!ParseValue(value, depth + 1))
                return false;
            out.members.push_back({std::move(name), std::move(value)});
            SkipBlanks();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == '}') {
                ++pos_;
                return true;
            }
            return Fail("',' or '}' expected");
        }
    }

    bool ParseArray(Value& out, int depth)
    {
        out.type = Value::Type::Array;
        ++pos_; // '['
        SkipBlanks();
        if (Peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            SkipBlanks();
            Value item;
            // A trailing comma as in [1,] reaches ParseValue with ']' and fails as an unexpected
            // character.
            if (!ParseValue(item, depth + 1))
                return false;
            out.items.push_back(std::move(item));
            SkipBlanks();
            if (Peek() == ',') {
                ++pos_;
                continue;
            }
            if (Peek() == ']') {
                ++pos_;
                return true;
            }
            return Fail("',' or ']' expected");
        }
    }

    bool Digits()
    {
        const std::size_t start = pos_;
        while (Peek() >= '0' && Peek() <= '9')
            ++pos_;
        return pos_ > start;
    }

    bool ParseNumber(Value& out)
    {
        const std::size_t start = pos_;
        if (Peek() == '-')
            ++pos_;
        // A single 0 may not be followed by digits: "0" and "-0" pass, "01" fails, and "-" alone
        // fails in Digits.
        if (Peek() == '0') {
            ++pos_;
            if (Peek() >= '0' && Peek() <= '9')
                return Fail("leading zero");
        } else if (!Digits()) {
            return Fail("digit expected");
        }
        if (Peek() == '.') {
            ++pos_;
            if (!Digits())
                return Fail("digit expected after '.'");
        }
        if (Peek() == 'e' || Peek() == 'E') {
            ++pos_;
            if (Peek() == '+' || Peek() == '-')
                ++pos_;
            if (!Digits())
                return Fail("digit expected in exponent");
        }
        out.type = Value::Type::Number;
        // The number is kept as written, for example "-12.5e3"; any range check waits for
        // AsInteger.
        out.text.assign(text_.substr(start, pos_ - start));
        return true;
    }

    bool Hex4(std::uint32_t& out)
    {
        // pos_ never exceeds the text's size, so this subtraction cannot wrap.
        if (text_.size() - pos_ < 4)
            return Fail("short \\u escape");
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            // Each hex digit shifts in four bits: "00e9" gives 0, 0, 0xE, then 0xE9.
            out <<= 4;
            if (c >= '0' && c <= '9')
                out |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                out |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                out |= static_cast<std::uint32_t>(c - 'A' + 10);
            else
                return Fail("bad \\u escape");
        }
        return true;
    }

    // cp is at most 0x10FFFF here, because Hex4 yields at most 0xFFFF and a surrogate pair at most
    // 0x10FFFF. For example 0xE9 becomes the bytes 0xC3 0xA9.
    static void AppendUtf8(std::string& out, std::uint32_t cp)
    {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool Escape(std::string& out)
    {
        if (AtEnd())
            return Fail("unterminated string");
        const char c = text_[pos_++];
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return Fail("bad escape");
        }
        std::uint32_t cp = 0;
        if (!Hex4(cp))
            return false;
        // A low surrogate is only valid right after a high one, which the branch below consumes.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
            return Fail("lone low surrogate");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (text_.substr(pos_, 2) != "\\u")
                return Fail("lone high surrogate");
            pos_ += 2;
            if (!Hex4(low))
                return false;
            if (low < 0xDC00 || low > 0xDFFF)
                return Fail("lone high surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (cp == 0)
            return Fail("U+0000 in a string");
        AppendUtf8(out, cp);
        return true;
    }

    // One UTF-8 encoded character starting at pos_ (first byte >= 0x80), copied when well formed.
    bool Utf8(std::string& out)
    {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
        const unsigned char lead = byte(pos_);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        // Leads 0x80 to 0xC1 (continuation bytes and overlong two-byte forms) and 0xF5 and above
        // fall to the failure branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            cp = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            cp = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            cp = lead & 0x07;
        } else {
            return Fail("malformed UTF-8");
        }
        // The length is checked before any continuation byte is read, so a character cut off at
        // the end of the text fails instead of reading past it.
        if (text_.size() - pos_ < length)
            return Fail("malformed UTF-8");
        for (std::size_t i = 1; i < length; ++i) {
            const unsigned char c = byte(pos_ + i);
            if ((c & 0xC0) != 0x80)
                return Fail("malformed UTF-8");
            cp = (cp << 6) | (c & 0x3F);
        }
        const std::uint32_t minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        // This refuses overlong forms such as E0 80 80 (value 0, below 0x800), encoded surrogates
        // and values above 0x10FFFF.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return Fail("malformed UTF-8");
        // The checked bytes are copied as they stand, not re-encoded.
        out.append(text_.substr(pos_, length));
        pos_ += length;
        return true;
    }

    bool ParseString(std::string& out)
    {
        ++pos_; // opening quote
        for (;;) {
            if (AtEnd())
                return Fail("unterminated string");
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw tabs and line breaks count as control characters too; inside a string they must
            // be written as escapes.
            if (c < 0x20)
                return Fail("control character in a string");
            if (c == '\\') {
                ++pos_;
                if (!Escape(out))
                    return false;
            } else if (c >= 0x80) {
                if (!Utf8(out))
                    return false;
            } else {
                out += static_cast<char>(c);
                ++pos_;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string error_;
};

} // namespace

const Value* Value::Find(std::string_view name) const
{
    // A name is only looked for in an object; any other type gives nullptr.
    if (type != Type::Object)
        return nullptr;
    // The first member with the name is returned, and since Parse refuses repeated names, a parsed
    // object has at most one.
    for (const auto& member : members)
        if (member.first == name)
            return &member.second;
    return nullptr;
}

bool Value::AsInteger(std::int64_t& out) const
{
    // "100" passes, while "1e2" and "1.0" are refused even though their values are whole.
    if (type != Type::Number || text.find_first_of(".eE") != std::string::npos)
        return false;
    const bool negative = text[0] == '-';
    const std::size_t first = negative ? 1 : 0;
    std::uint64_t magnitude = 0;
    for (std::size_t i = first; i < text.size(); ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // This test comes before the multiplication, so the unsigned magnitude is never allowed to
        // wrap.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        magnitude = magnitude * 10 + digit;
    }
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative number may reach 2^63: "-9223372036854775808" is accepted, while
    // "9223372036854775808" is refused.
    if (magnitude > limit + (negative ? 1 : 0))
        return false;
    out = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

bool Parse(std::string_view text, Value& out, std::string* error)
{
    Parser parser(text);
    Value value;
    // The document is read into a local Value, so out changes only on success.
    if (!parser.Document(value)) {
        if (error != nullptr)
            *error = parser.Error();
        return false;
    }
    out = std::move(value);
    return true;
}

} // namespace passthru_json
