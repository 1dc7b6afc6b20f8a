#pragma once
// A small, strict JSON reader for the pass-thru device files: objects, arrays, strings with
// every escape, numbers, true, false and null. Anything else (trailing text, bad escapes, control
// characters, malformed UTF-8, duplicate member names, nesting deeper than kMaxDepth) is refused
// with a reason; no input makes it crash or recurse without bound. A leading UTF-8 byte-order
// mark is skipped. Strings may not contain the character U+0000, since the values end up in C
// strings.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace passthru_json {

constexpr int kMaxDepth = 64;

struct Value {
    enum class Type { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    std::string text; // String: decoded UTF-8; Number: as written
    std::vector<Value> items; // Array
    struct Member; // a name and its value
    std::vector<Member> members; // Object, in file order

    // The member of an object named exactly `name`, or nullptr.
    const Value* Find(std::string_view name) const;
    // A number written as a plain integer (no fraction, no exponent) that fits 64 bits.
    bool AsInteger(std::int64_t& out) const;
};

// Defined once Value is complete (a std::pair of an incomplete Value is refused by some
// standard libraries' checks under clang).
struct Value::Member {
    std::string first;
    Value second;
};

// Parses one complete document. On failure returns false and, when `error` is given, says why.
bool Parse(std::string_view text, Value& out, std::string* error = nullptr);

} // namespace passthru_json
