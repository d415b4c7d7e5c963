#include "platform/registry/export_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace platform::registry {

namespace {

constexpr std::string_view header = "Windows Registry Editor Version 5.00";
constexpr std::string_view blanks = " \t";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string_view trim(std::string_view text)
{
    auto const first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<std::uint8_t> hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<std::uint8_t>(c - '0');
    c = lower_ascii(c);
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint8_t>(c - 'a' + 10);
    return std::nullopt;
}

// One to `max_digits` hexadecimal digits and nothing else.
std::optional<std::uint64_t> parse_hex(std::string_view text, std::size_t max_digits)
{
    if (text.empty() || text.size() > max_digits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char const c : text) {
        auto const digit = hex_digit(c);
        if (!digit)
            return std::nullopt;
        value = value * 16 + *digit;
    }
    return value;
}

// The text as UTF-8: a UTF-16LE file (with its byte-order mark) converted, a UTF-8 mark dropped.
std::string decode_file(std::string_view text)
{
    if (text.starts_with("\xff\xfe")) {
        text.remove_prefix(2);
        return from_utf16le(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    }
    if (text.starts_with("\xef\xbb\xbf"))
        text.remove_prefix(3);
    return std::string(text);
}

// Physical lines joined where one ends in a backslash, as the export wraps long hex data.
std::vector<std::string> logical_lines(std::string_view text)
{
    std::vector<std::string> lines;
    std::string pending;
    bool continuing = false;
    while (!text.empty()) {
        auto const end = text.find('\n');
        auto line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view {} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (continuing)
            line = trim(line);
        auto const trimmed_end = line.find_last_not_of(blanks);
        bool const continues = trimmed_end != std::string_view::npos && line[trimmed_end] == '\\' && line.front() != '[';
        if (continues)
            line = line.substr(0, trimmed_end);
        pending += line;
        continuing = continues;
        if (!continuing) {
            lines.push_back(std::move(pending));
            pending.clear();
        }
    }
    if (!pending.empty())
        lines.push_back(std::move(pending));
    return lines;
}

// A quoted text at the front with \\ and \" escapes; advances past the closing quote.
std::optional<std::string> take_quoted(std::string_view& text)
{
    if (!text.starts_with('"'))
        return std::nullopt;
    std::string result;
    for (std::size_t i = 1; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '"') {
            text.remove_prefix(i + 1);
            return result;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            result += text[++i];
            continue;
        }
        result += c;
    }
    return std::nullopt;
}

// Comma-separated bytes of one or two hexadecimal digits each; an empty list is no bytes.
std::optional<std::vector<std::uint8_t>> parse_bytes(std::string_view text)
{
    std::vector<std::uint8_t> bytes;
    text = trim(text);
    if (text.empty())
        return bytes;
    for (;;) {
        auto const comma = text.find(',');
        auto const item = trim(text.substr(0, comma));
        auto const value = parse_hex(item, 2);
        if (!value)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(*value));
        if (comma == std::string_view::npos)
            return bytes;
        text = text.substr(comma + 1);
    }
}

// The data after "=": a value, or none for "-" (the value removed).
struct Parsed {
    std::optional<Value> value;
};

std::optional<Parsed> parse_data(std::string_view text)
{
    text = trim(text);
    if (text == "-")
        return Parsed {};
    if (text.starts_with('"')) {
        auto const content = take_quoted(text);
        if (!content || !trim(text).empty())
            return std::nullopt;
        return Parsed { string_value(*content) };
    }
    auto const colon = text.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string kind(trim(text.substr(0, colon)));
    std::ranges::transform(kind, kind.begin(), lower_ascii);
    auto const rest = text.substr(colon + 1);
    if (kind == "dword") {
        auto const value = parse_hex(trim(rest), 8);
        if (!value)
            return std::nullopt;
        return Parsed { dword_value(static_cast<std::uint32_t>(*value)) };
    }
    std::uint32_t type_number = 0;
    if (kind == "hex") {
        type_number = type::binary;
    } else if (kind.starts_with("hex(") && kind.ends_with(')')) {
        auto const number = parse_hex(std::string_view(kind).substr(4, kind.size() - 5), 8);
        if (!number)
            return std::nullopt;
        type_number = static_cast<std::uint32_t>(*number);
    } else {
        return std::nullopt;
    }
    auto bytes = parse_bytes(rest);
    if (!bytes)
        return std::nullopt;
    return Parsed { Value { .type = type_number, .data = std::move(*bytes) } };
}

std::string section_of(std::string_view key_path) { return fmt::format("[{}\\{}]", root_key_name, key_path); }

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    for (char const c : text) {
        if (c == '\\' || c == '"')
            result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

// The text of a REG_SZ that reads back to the same bytes and fits on one quoted line.
std::optional<std::string> plain_string(Value const& value)
{
    auto const& data = value.data;
    if (value.type != type::sz || data.size() < 2 || data.size() % 2 != 0 || data[data.size() - 1] != 0
        || data[data.size() - 2] != 0)
        return std::nullopt;
    auto const text = from_utf16le(std::span(data).first(data.size() - 2));
    if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return std::nullopt;
    if (string_value(text) != value)
        return std::nullopt;
    return text;
}

std::string format_data(Value const& value)
{
    if (auto const text = plain_string(value))
        return quoted(*text);
    if (value.type == type::dword && value.data.size() == 4) {
        auto const& d = value.data;
        return fmt::format("dword:{:08x}", static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16)) | (static_cast<std::uint32_t>(d[3]) << 24));
    }
    std::string result = value.type == type::binary ? std::string("hex:") : fmt::format("hex({:x}):", value.type);
    for (std::size_t i = 0; i < value.data.size(); ++i)
        fmt::format_to(std::back_inserter(result), "{}{:02x}", i == 0 ? "" : ",", value.data[i]);
    return result;
}

}

bool same_name(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

std::vector<NamedValue> parse_export(std::string_view file, std::string_view key_path)
{
    std::vector<NamedValue> values;
    auto const wanted = section_of(key_path);
    bool in_key = false;
    for (auto const& raw : logical_lines(decode_file(file))) {
        std::string_view line = trim(raw);
        if (line.empty() || line.starts_with(';'))
            continue;
        if (line.starts_with('[')) {
            in_key = same_name(line, wanted);
            continue;
        }
        if (!in_key)
            continue;
        std::string name;
        if (line.starts_with('@')) {
            line.remove_prefix(1);
        } else if (auto quoted_name = take_quoted(line)) {
            name = std::move(*quoted_name);
        } else {
            continue;
        }
        line = trim(line);
        if (!line.starts_with('='))
            continue;
        auto parsed = parse_data(line.substr(1));
        if (!parsed)
            continue;
        auto const existing = std::ranges::find_if(values, [&](NamedValue const& v) { return same_name(v.name, name); });
        if (!parsed->value) {
            if (existing != values.end())
                values.erase(existing);
        } else if (existing != values.end()) {
            existing->value = std::move(*parsed->value);
        } else {
            values.push_back(NamedValue { std::move(name), std::move(*parsed->value) });
        }
    }
    return values;
}

std::string format_export(std::string_view key_path, std::span<NamedValue const> values)
{
    std::string text = fmt::format("{}\n\n{}\n", header, section_of(key_path));
    for (auto const& [name, value] : values)
        fmt::format_to(std::back_inserter(text), "{}={}\n", name.empty() ? std::string("@") : quoted(name), format_data(value));
    text += '\n';
    return text;
}

}
