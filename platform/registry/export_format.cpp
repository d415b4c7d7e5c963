#include "platform/registry/export_format.hpp"

#include "platform/text/cut.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <functional>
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

// The kind before a value's ":", as it is compared: trimmed and in lower case.
std::string kind_of(std::string_view text)
{
    std::string kind(trim(text));
    std::ranges::transform(kind, kind.begin(), lower_ascii);
    return kind;
}

// The type number of a kind whose data is a list of bytes: "hex" or "hex(N)".
std::optional<std::uint32_t> list_type(std::string_view kind)
{
    if (kind == "hex")
        return type::binary;
    if (!kind.starts_with("hex(") || !kind.ends_with(')'))
        return std::nullopt;
    auto const number = parse_hex(kind.substr(4, kind.size() - 5), 8);
    if (!number)
        return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

// The text after a value line's name and "=", or none for a line that names no value.
std::optional<std::string_view> data_of(std::string_view line, std::string* name = nullptr)
{
    if (line.starts_with('@')) {
        line.remove_prefix(1);
    } else if (auto quoted_name = take_quoted(line)) {
        if (name)
            *name = std::move(*quoted_name);
    } else {
        return std::nullopt;
    }
    line = trim(line);
    if (!line.starts_with('='))
        return std::nullopt;
    return line.substr(1);
}

// A value line whose data is a list of bytes: the only kind of line that a backslash at its
// end continues, as the export wraps long lists. A comment or a text ending in one does not go on.
bool starts_byte_list(std::string_view line)
{
    auto const data = data_of(trim(line));
    if (!data)
        return false;
    auto const colon = data->find(':');
    return colon != std::string_view::npos && list_type(kind_of(data->substr(0, colon)));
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
    auto const kind = kind_of(text.substr(0, colon));
    auto const rest = text.substr(colon + 1);
    if (kind == "dword") {
        auto const value = parse_hex(trim(rest), 8);
        if (!value)
            return std::nullopt;
        return Parsed { dword_value(static_cast<std::uint32_t>(*value)) };
    }
    auto const type_number = list_type(kind);
    if (!type_number)
        return std::nullopt;
    auto bytes = parse_bytes(rest);
    if (!bytes)
        return std::nullopt;
    return Parsed { Value { .type = *type_number, .data = std::move(*bytes) } };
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
        return fmt::format("dword:{:08x}",
            static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16))
                | (static_cast<std::uint32_t>(d[3]) << 24));
    }
    std::string result =
        value.type == type::binary ? std::string("hex:") : fmt::format("hex({:x}):", value.type);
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

// Where a logical line stands in the file: its bytes from `begin`, and the line end of its
// last physical line from `content_end` to `end` (empty for a last line without one).
struct Span {
    std::size_t begin = 0;
    std::size_t content_end = 0;
    std::size_t end = 0;
    // A byte list whose last line asks to go on where nothing may follow (the end of the file,
    // a section): a line written right after it would be read as part of it.
    bool open = false;

    bool has_line_end() const { return end > content_end; }
};

// What a walk over the lines learnt of the file as a whole.
struct FileForm {
    Encoding encoding = Encoding::Utf8;
    std::size_t body = 0; // past the byte-order mark
    std::size_t end = 0; // past the last whole unit: an odd-sized UTF-16 file ends in a stray byte
    std::string_view first_line_end; // as stored; empty when there is none
    bool ends_with_line_end = true; // false when the last line has none
};

// The physical line from `at` to `form.end`, and the text of a UTF-16 one (a UTF-8 one is read
// in place). A line ends in a line feed, a carriage return and a line feed, or a carriage
// return alone.
Span physical_line(std::string_view file, std::size_t at, FileForm const& form, std::string& decoded)
{
    Span line { .begin = at };
    if (form.encoding == Encoding::Utf8) {
        auto const body = file.substr(at, form.end - at);
        line.content_end = at + static_cast<std::size_t>(std::ranges::find_if(body, [](char c) {
            return c == '\n' || c == '\r';
        }) - body.begin());
        line.end = line.content_end;
        if (line.end < form.end)
            line.end += file.substr(line.end, 2) == "\r\n" ? 2 : 1;
        return line;
    }
    auto const unit_is = [&](std::size_t i, char c) {
        return i + 1 < form.end && file[i] == c && file[i + 1] == '\0';
    };
    std::size_t i = at;
    while (i < form.end && !unit_is(i, '\n') && !unit_is(i, '\r'))
        i += 2;
    line.content_end = i;
    line.end = i;
    if (i < form.end)
        line.end += unit_is(i, '\r') && unit_is(i + 2, '\n') ? 4 : 2;
    auto const content = file.substr(at, line.content_end - at);
    decoded = from_utf16le(std::span(reinterpret_cast<std::uint8_t const*>(content.data()), content.size()));
    return line;
}

bool ends_in_backslash(std::string_view line)
{
    auto const last = line.find_last_not_of(blanks);
    return last != std::string_view::npos && line[last] == '\\';
}

// Visits each logical line, with its text as UTF-8 (line ends removed), in file order:
// physical lines are joined where a byte list's line ends in a backslash, unless the next one
// starts a section. Nothing of the file is copied but a line that is joined or decoded.
using LineVisit = std::function<void(Span const&, std::string_view text)>;

FileForm for_each_line(std::string_view file, LineVisit const& visit)
{
    FileForm form { .end = file.size() };
    if (file.starts_with("\xff\xfe")) {
        form.encoding = Encoding::Utf16le;
        form.body = 2;
        form.end = file.size() - file.size() % 2;
    } else if (file.starts_with("\xef\xbb\xbf")) {
        form.body = 3;
    }
    Span pending;
    std::string joined;
    std::string decoded;
    bool continuing = false;
    auto const end_joined = [&](bool open) {
        pending.open = open;
        visit(pending, joined);
        joined.clear();
        continuing = false;
    };
    for (std::size_t at = form.body; at < form.end;) {
        auto const physical = physical_line(file, at, form, decoded);
        at = physical.end;
        form.ends_with_line_end = physical.has_line_end();
        if (form.first_line_end.empty())
            form.first_line_end = file.substr(physical.content_end, physical.end - physical.content_end);
        std::string_view line = form.encoding == Encoding::Utf8
            ? file.substr(physical.begin, physical.content_end - physical.begin)
            : std::string_view(decoded);
        if (continuing && trim(line).starts_with('['))
            end_joined(true);
        if (continuing)
            line = trim(line);
        else
            pending = physical;
        bool const continues = ends_in_backslash(line) && (continuing || starts_byte_list(line));
        pending.content_end = physical.content_end;
        pending.end = physical.end;
        if (!continuing && !continues) {
            visit(pending, line);
            continue;
        }
        joined += continues ? line.substr(0, line.find_last_not_of(blanks)) : line;
        continuing = true;
        if (!continues)
            end_joined(false);
    }
    if (continuing)
        end_joined(true);
    return form;
}

// A line that gives a value of the key.
struct ValueLine {
    Span span;
    std::string_view text; // trimmed; valid while it is visited
    std::string name;
    std::optional<Value> value; // none for "name"=-
};

std::optional<ValueLine> parse_value_line(std::string_view line)
{
    ValueLine result;
    auto const data = data_of(line, &result.name);
    if (!data)
        return std::nullopt;
    auto parsed = parse_data(*data);
    if (!parsed)
        return std::nullopt;
    result.value = std::move(parsed->value);
    return result;
}

// What a walk over the key's lines reports, in file order.
struct KeyVisit {
    // A line that gives a value, or removes one.
    std::function<void(ValueLine&)> value;
    // The key's section headers and every line of its sections that is neither blank nor a
    // comment: after the last of them is where a new value goes.
    std::function<void(Span const&)> content;
};

// Whether a trimmed line is the header `section`: the section alone, or followed by a ";"
// comment, blanks before it or not. With any other text after the "]" it is not.
bool is_header_of(std::string_view line, std::string_view section)
{
    if (line.size() < section.size() || !same_name(line.substr(0, section.size()), section))
        return false;
    auto const rest = trim(line.substr(section.size()));
    return rest.empty() || rest.starts_with(';');
}

FileForm for_each_key_line(std::string_view file, std::string_view key_path, KeyVisit const& visit)
{
    auto const wanted = section_of(key_path);
    bool in_key = false;
    return for_each_line(file, [&](Span const& span, std::string_view text) {
        std::string_view const line = trim(text);
        if (line.empty() || line.starts_with(';'))
            return;
        if (line.starts_with('[')) {
            in_key = is_header_of(line, wanted);
            if (in_key && visit.content)
                visit.content(span);
            return;
        }
        if (!in_key)
            return;
        if (visit.content)
            visit.content(span);
        if (auto value_line = parse_value_line(line)) {
            value_line->span = span;
            value_line->text = line;
            visit.value(*value_line);
        }
    });
}

// UTF-8 text in the file's encoding.
std::string encoded(std::string_view text, Encoding encoding)
{
    if (encoding == Encoding::Utf8)
        return std::string(text);
    auto const units = to_utf16le(text);
    return std::string(units.begin(), units.end());
}

std::string line_end_of(FileForm const& form)
{
    return form.first_line_end.empty() ? encoded("\n", form.encoding) : std::string(form.first_line_end);
}

// Text written after a stray byte would be out of step with the units before it, and dropping
// the byte would change what a person wrote: such a file is read, but not written.
std::expected<void, std::string> editable(std::string_view file, FileForm const& form)
{
    if (form.end == file.size())
        return {};
    return std::unexpected(std::string("its UTF-16 text ends in a stray byte (an odd size)"));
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
    ValueSet values;
    values.reserve(static_cast<std::size_t>(std::ranges::count(file, '\n')) + 1);
    for_each_key_line(file, key_path, { .value = [&](ValueLine& line) {
        if (line.value)
            values.set(line.name, std::move(*line.value));
        else
            values.remove(line.name);
    } });
    return values;
}

ExportIndex::ExportIndex(std::string file, std::string_view key_path)
    : m_file(std::move(file))
{
    std::string_view const stored = m_file;
    auto const in_file = [&](std::string_view text) {
        return text.data() >= stored.data() && text.data() + text.size() <= stored.data() + stored.size();
    };
    // A text seen while it is visited, kept: the file's own bytes where it is one of them.
    auto const kept = [&](std::string_view text) -> std::string_view {
        return in_file(text) ? text : std::string_view(m_own_texts.emplace_back(text));
    };
    for_each_key_line(stored, key_path, { .value = [&](ValueLine& line) {
        if (!line.value) {
            m_lines.erase(line.name);
            return;
        }
        auto const text = kept(line.text);
        if (auto const found = m_lines.find(line.name); found != m_lines.end()) {
            found->second = text;
            return;
        }
        // The name as written between the quotes when it has no escapes, as most have.
        auto const written = text.substr(1, line.name.size());
        m_lines.emplace(text.starts_with('"') && written == line.name ? written : kept(line.name), text);
    } });
}

std::optional<Value> ExportIndex::find(std::string_view name) const
{
    auto const found = m_lines.find(name);
    if (found == m_lines.end())
        return std::nullopt;
    auto line = parse_value_line(found->second);
    return line ? std::move(line->value) : std::nullopt;
}

std::size_t ExportIndex::FoldedHash::operator()(std::string_view name) const
{
    std::size_t hash = 14695981039346656037ull; // FNV-1a
    for (char const c : name)
        hash = (hash ^ static_cast<unsigned char>(lower_ascii(c))) * 1099511628211ull;
    return hash;
}

bool ExportIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const
{
    return same_name(a, b);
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

ExportEdit export_with_value(
    std::string_view file, std::string_view key_path, std::string_view name, Value const& value)
{
    std::optional<ValueLine> last; // of the name
    std::optional<Span> insert_after;
    auto const form = for_each_key_line(file, key_path,
        {
            .value =
                [&](ValueLine& line) {
                    if (same_name(line.name, name))
                        last = std::move(line);
                },
            .content = [&](Span const& span) { insert_after = span; },
        });
    auto const encode = [&](std::string_view text) { return encoded(text, form.encoding); };
    if (last && last->value == value)
        return std::nullopt;
    if (auto allowed = editable(file, form); !allowed)
        return std::unexpected(std::move(allowed.error()));
    if (last) {
        return spliced(
            file, last->span.begin, last->span.content_end, encode(format_line(last->name, value)));
    }
    auto const new_line = encode(format_line(name, value));
    // Right after a byte list that asks to go on, the new line would be read as part of it.
    if (insert_after && insert_after->open)
        return spliced(file, insert_after->begin, insert_after->begin, new_line + line_end_of(form));
    if (insert_after) {
        auto const at = insert_after->end;
        if (insert_after->has_line_end())
            return spliced(file, at, at,
                new_line
                    + std::string(file.substr(insert_after->content_end, at - insert_after->content_end)));
        return spliced(file, at, at, line_end_of(form) + new_line);
    }
    if (file.size() == form.body)
        return std::string(file)
            + encode(format_export(key_path, std::array { NamedValue { std::string(name), value } }));
    // The key's section at the end, after a blank line.
    auto const line_end = line_end_of(form);
    std::string text(file);
    if (!form.ends_with_line_end)
        text += line_end;
    text += line_end;
    text += encode(section_of(key_path));
    text += line_end;
    text += new_line;
    text += line_end;
    return text;
}

ExportEdit export_without_value(std::string_view file, std::string_view key_path, std::string_view name)
{
    std::vector<Span> lines; // of the name
    bool present = false;
    auto const form = for_each_key_line(file, key_path, { .value = [&](ValueLine& line) {
        if (!same_name(line.name, name))
            return;
        lines.push_back(line.span);
        present = line.value.has_value();
    } });
    if (!present)
        return std::nullopt;
    if (auto allowed = editable(file, form); !allowed)
        return std::unexpected(std::move(allowed.error()));
    return platform::text::without_ranges(file, lines, [](Span const& line) {
        return std::pair { line.begin, line.end };
    });
}

}
