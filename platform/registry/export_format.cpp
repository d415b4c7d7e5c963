#include "platform/registry/export_format.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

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

// The form in which a name's line is written.
std::string format_line(std::string_view name, Value const& value)
{
    return fmt::format("{}={}", name.empty() ? std::string("@") : quoted(name), format_data(value));
}

// ---- Lines of the file as stored ------------------------------------------------------

enum class Encoding { Utf8, Utf16le };

// A logical line: its bytes in the file from `begin`, the line end of its last physical line
// from `content_end` to `end` (empty for a last line without one), and its text as UTF-8
// with the physical lines joined and their line ends removed. Most lines are one line of a
// UTF-8 file, whose text is the file's bytes before `content_end`; the others keep their own.
struct FileLine {
    std::size_t begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
    std::optional<std::string> own_text;

    std::string_view text(std::string_view file) const
    {
        return own_text ? std::string_view(*own_text) : file.substr(begin, content_end - begin);
    }
};

struct Layout {
    Encoding encoding = Encoding::Utf8;
    std::size_t body = 0; // past the byte-order mark
    std::vector<FileLine> lines;
    std::string_view first_line_end; // the file's first line end as stored; empty when none
};

struct PhysicalLine {
    std::size_t begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
    std::string decoded; // the UTF-16 line's text; a UTF-8 one is read in place
};

// The physical line from `at`; a carriage return before the line feed belongs to the line end.
PhysicalLine physical_line(std::string_view file, std::size_t at, Encoding encoding)
{
    PhysicalLine line { .begin = at };
    if (encoding == Encoding::Utf8) {
        auto const feed = file.find('\n', at);
        line.end = feed == std::string_view::npos ? file.size() : feed + 1;
        line.content_end = feed == std::string_view::npos ? file.size() : feed;
        if (line.content_end > at && file[line.content_end - 1] == '\r')
            --line.content_end;
        return line;
    }
    auto const unit_is = [&](std::size_t i, char c) { return file[i] == c && file[i + 1] == '\0'; };
    std::size_t i = at;
    while (i + 1 < file.size() && !unit_is(i, '\n'))
        i += 2;
    bool const fed = i + 1 < file.size();
    line.end = fed ? i + 2 : file.size();
    line.content_end = fed ? i : file.size();
    if (line.content_end >= at + 2 && (line.content_end - at) % 2 == 0 && unit_is(line.content_end - 2, '\r'))
        line.content_end -= 2;
    auto const content = file.substr(at, line.content_end - at);
    line.decoded = from_utf16le(std::span(reinterpret_cast<std::uint8_t const*>(content.data()), content.size()));
    return line;
}

// The file's logical lines: physical ones joined where one ends in a backslash, as the
// export wraps long hex data.
Layout scan(std::string_view file)
{
    Layout layout;
    if (file.starts_with("\xff\xfe")) {
        layout.encoding = Encoding::Utf16le;
        layout.body = 2;
    } else if (file.starts_with("\xef\xbb\xbf")) {
        layout.body = 3;
    }
    layout.lines.reserve(static_cast<std::size_t>(std::ranges::count(file, '\n')) + 1);
    FileLine pending;
    bool continuing = false;
    for (std::size_t at = layout.body; at < file.size();) {
        auto const physical = physical_line(file, at, layout.encoding);
        at = physical.end;
        if (layout.first_line_end.empty())
            layout.first_line_end = file.substr(physical.content_end, physical.end - physical.content_end);
        std::string_view line = layout.encoding == Encoding::Utf8
            ? file.substr(physical.begin, physical.content_end - physical.begin)
            : std::string_view(physical.decoded);
        if (continuing)
            line = trim(line);
        else
            pending.begin = physical.begin;
        auto const trimmed_end = line.find_last_not_of(blanks);
        bool const continues = trimmed_end != std::string_view::npos && line[trimmed_end] == '\\' && line.front() != '[';
        if (!continuing && !continues && layout.encoding == Encoding::Utf8) {
            layout.lines.push_back(FileLine { .begin = physical.begin, .content_end = physical.content_end, .end = physical.end });
            continue;
        }
        if (continues)
            line = line.substr(0, trimmed_end);
        if (!pending.own_text)
            pending.own_text.emplace();
        *pending.own_text += line;
        pending.content_end = physical.content_end;
        pending.end = physical.end;
        continuing = continues;
        if (!continuing)
            layout.lines.push_back(std::exchange(pending, {}));
    }
    if (continuing)
        layout.lines.push_back(std::move(pending));
    return layout;
}

// A line that gives a value of the key.
struct ValueLine {
    std::size_t line = 0; // in the layout's lines
    std::string name;
    std::optional<Value> value; // none for "name"=-
};

struct KeyLines {
    std::vector<ValueLine> values; // in file order
    // Where a new value goes: after the last line of the key's last section that is neither
    // blank nor a comment, or after its header when it has none.
    std::optional<std::size_t> insert_after;
};

std::optional<ValueLine> parse_value_line(std::string_view line)
{
    ValueLine result;
    if (line.starts_with('@')) {
        line.remove_prefix(1);
    } else if (auto quoted_name = take_quoted(line)) {
        result.name = std::move(*quoted_name);
    } else {
        return std::nullopt;
    }
    line = trim(line);
    if (!line.starts_with('='))
        return std::nullopt;
    auto parsed = parse_data(line.substr(1));
    if (!parsed)
        return std::nullopt;
    result.value = std::move(parsed->value);
    return result;
}

KeyLines key_lines(std::string_view file, Layout const& layout, std::string_view key_path)
{
    KeyLines result;
    auto const wanted = section_of(key_path);
    bool in_key = false;
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        std::string_view const line = trim(layout.lines[i].text(file));
        if (line.empty() || line.starts_with(';'))
            continue;
        if (line.starts_with('[')) {
            in_key = same_name(line, wanted);
            if (in_key)
                result.insert_after = i;
            continue;
        }
        if (!in_key)
            continue;
        result.insert_after = i;
        if (auto value_line = parse_value_line(line)) {
            value_line->line = i;
            result.values.push_back(std::move(*value_line));
        }
    }
    return result;
}

// The last line that gives the name, which holds its value.
ValueLine const* last_line_of(KeyLines const& key, std::string_view name)
{
    auto const found = std::ranges::find_if(key.values.rbegin(), key.values.rend(), [&](ValueLine const& v) { return same_name(v.name, name); });
    return found == key.values.rend() ? nullptr : &*found;
}

// UTF-8 text in the file's encoding.
std::string encoded(std::string_view text, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return std::string(text);
    auto const units = to_utf16le(text);
    return std::string(units.begin(), units.end());
}

std::string line_end_of(Layout const& layout)
{
    return layout.first_line_end.empty() ? encoded("\n", layout.encoding) : std::string(layout.first_line_end);
}

std::string spliced(std::string_view file, std::size_t from, std::size_t to, std::string_view replacement)
{
    std::string text;
    text.reserve(file.size() - (to - from) + replacement.size());
    text.append(file.substr(0, from)).append(replacement).append(file.substr(to));
    return text;
}

}

bool same_name(std::string_view a, std::string_view b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

ValueSet read_export(std::string_view file, std::string_view key_path)
{
    auto key = key_lines(file, scan(file), key_path);
    ValueSet values;
    values.reserve(key.values.size());
    for (auto& line : key.values) {
        if (line.value)
            values.set(line.name, std::move(*line.value));
        else
            values.remove(line.name);
    }
    return values;
}

std::vector<NamedValue> parse_export(std::string_view file, std::string_view key_path)
{
    return read_export(file, key_path).in_order();
}

std::string format_export(std::string_view key_path, std::span<NamedValue const> values)
{
    std::string text = fmt::format("{}\n\n{}\n", header, section_of(key_path));
    for (auto const& [name, value] : values)
        fmt::format_to(std::back_inserter(text), "{}\n", format_line(name, value));
    text += '\n';
    return text;
}

std::optional<std::string> export_with_value(std::string_view file, std::string_view key_path, std::string_view name,
    Value const& value)
{
    auto const layout = scan(file);
    auto const key = key_lines(file, layout, key_path);
    auto const encode = [&](std::string_view text) { return encoded(text, layout.encoding); };
    if (auto const* last = last_line_of(key, name)) {
        if (last->value == value)
            return std::nullopt;
        auto const& line = layout.lines[last->line];
        return spliced(file, line.begin, line.content_end, encode(format_line(last->name, value)));
    }
    auto const new_line = encode(format_line(name, value));
    if (key.insert_after) {
        auto const& after = layout.lines[*key.insert_after];
        if (after.end > after.content_end)
            return spliced(file, after.end, after.end, new_line + std::string(file.substr(after.content_end, after.end - after.content_end)));
        return spliced(file, after.end, after.end, line_end_of(layout) + new_line);
    }
    if (file.size() == layout.body)
        return std::string(file) + encode(format_export(key_path, std::array { NamedValue { std::string(name), value } }));
    // The key's section at the end, after a blank line.
    auto const line_end = line_end_of(layout);
    std::string text(file);
    if (layout.lines.back().end == layout.lines.back().content_end)
        text += line_end;
    text += line_end;
    text += encode(section_of(key_path));
    text += line_end;
    text += new_line;
    text += line_end;
    return text;
}

std::optional<std::string> export_without_value(std::string_view file, std::string_view key_path, std::string_view name)
{
    auto const layout = scan(file);
    auto const key = key_lines(file, layout, key_path);
    auto const* last = last_line_of(key, name);
    if (!last || !last->value)
        return std::nullopt;
    std::string text;
    text.reserve(file.size());
    std::size_t copied = 0;
    for (auto const& value_line : key.values) {
        if (!same_name(value_line.name, name))
            continue;
        auto const& line = layout.lines[value_line.line];
        text.append(file.substr(copied, line.begin - copied));
        copied = line.end;
    }
    text.append(file.substr(copied));
    return text;
}

}
