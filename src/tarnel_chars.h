// The characters of S-expression text: the class of every byte (token,
// digit, octal and hex digit, white space) in one table, and the escapes of
// a quoted string. The scanner reads by them; the writers that must produce
// what it reads back (the advanced layout) and the dump's colours by class use
// the same ones.
#pragma once

#include <array>
#include <string_view>

namespace tarnel {

// The characters a token may hold; it may not start with a digit.
inline constexpr std::string_view token_chars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-./_:*+=";

// One table, so every membership test is a single load and a zero byte
// belongs to no class.
enum char_class : unsigned char {
    CC_TOKEN = 1,
    CC_DIGIT = 2,
    CC_OCTAL = 4,
    CC_HEX = 8,
    CC_SPACE = 16,
};

inline constexpr std::string_view decimal_chars = "0123456789";
inline constexpr std::string_view octal_chars = "01234567";
inline constexpr std::string_view hex_chars = "0123456789abcdefABCDEF";
inline constexpr std::string_view space_chars = " \t\n\v\f\r";

inline constexpr std::array<unsigned char, 256> char_classes = [] {
    std::array<unsigned char, 256> classes{};
    const auto mark = [&classes](std::string_view members, char_class cls) {
        for (const char ch : members) classes[static_cast<unsigned char>(ch)] |= cls;
    };
    mark(token_chars, CC_TOKEN);
    mark(decimal_chars, CC_DIGIT);
    mark(octal_chars, CC_OCTAL);
    mark(hex_chars, CC_HEX);
    mark(space_chars, CC_SPACE);
    return classes;
}();

inline bool in_class(int ch, char_class cls) {
    return (char_classes[static_cast<unsigned char>(ch)] & cls) != 0;
}

inline int whitespace_p(int ch) { return in_class(ch, CC_SPACE) ? 1 : 0; }

// Value of a hex digit of either case; callers test the class first.
constexpr int hex_value(int ch) {
    if (ch <= '9') return ch - '0';
    return (ch | 0x20) - 'a' + 10;
}

// The value of each hex digit of either case; -1 for every other byte.
inline constexpr std::array<signed char, 256> hex_digit_values = [] {
    std::array<signed char, 256> values{};
    for (signed char& value : values) value = -1;
    for (const char ch : hex_chars) values[static_cast<unsigned char>(ch)] = static_cast<signed char>(hex_value(ch));
    return values;
}();

// ---------------------------------------------------------------------------
// Escapes of a quoted string

struct escape_entry {
    char ch;
    int value;
};

// Escapes that stand for one value and return to the string at once.
inline constexpr std::array<escape_entry, 9> simple_escapes{{
    {'b', 0x08}, {'t', 0x09}, {'v', 0x0b}, {'n', 0x0a}, {'f', 0x0c}, {'r', 0x0d},
    {'"', '"'}, {'\'', '\''}, {'\\', '\\'},
}};

// The value of each simple escape by the character after its backslash;
// -1 for every other byte.
inline constexpr std::array<short, 256> simple_escape_values = [] {
    std::array<short, 256> values{};
    for (short& value : values) value = -1;
    for (const escape_entry& escape : simple_escapes)
        values[static_cast<unsigned char>(escape.ch)] = static_cast<short>(escape.value);
    return values;
}();

}  // namespace tarnel
