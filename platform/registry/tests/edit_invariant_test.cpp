// Edits of files as a person may leave them, generated from fixed seeds: comments and texts
// with backslashes, other sections, headers with text after them, byte lists wrapped over
// lines or left open, every kind of line end, a last line without one, UTF-8 and UTF-16 of
// either parity. After each set or removal the value reads as asked, every other value of
// every section reads as before, and the bytes outside the lines of the edited value are
// those of the file before.
#include "platform/registry/export_format.hpp"
#include "platform/registry/tests/support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {
namespace {

using testing::bytes;

constexpr std::string_view key_path = "Software\\Vantrelle\\Orvex";
// The sections a generated file may hold, ours first.
constexpr std::array<std::string_view, 3> section_paths { key_path, "Software\\Other",
    "Software\\Vantrelle\\Orvex\\Sub" };
constexpr std::array<std::string_view, 6> section_spellings { "Software\\Vantrelle\\Orvex",
    "Software\\Vantrelle\\Orvex", "software\\VANTRELLE\\orvex", "Software\\Other",
    "Software\\Vantrelle\\Orvex\\Sub", "Software\\Vantrelle\\Orvex\\Sub" };
constexpr std::array<std::string_view, 5> names { "size", "SIZE", "color", "bin", "a" };
constexpr std::array<std::string_view, 5> comments { "; faces live in C:\\Faces\\", "; plain", ";\\",
    "  ; indented \\  ", "; [HKEY_CURRENT_USER\\Software\\Other]" };
constexpr std::array<std::string_view, 4> texts { "#00ff00", "C:\\\\Faces\\\\", "ends in \\\\", "" };
constexpr std::array<std::string_view, 5> unreadable { "\"size\"=dword:zz", "garbage \\",
    "\"a\"=\"unterminated \\", "\"color\" = dword: \\", "[unclosed" };
constexpr std::array<std::string_view, 3> line_ends { "\n", "\r\n", "\r" };
// What follows a header's "]": blanks or a comment leave it the header, other text does not.
constexpr std::array<std::string_view, 7> header_tails { "", "", "  ", " ; mine", "\t; C:\\Faces\\", ";",
    " x" };

class Random {
public:
    explicit Random(std::uint32_t seed)
        : m_engine(seed)
    {
    }
    std::size_t below(std::size_t count) { return m_engine() % count; }
    bool one_in(std::size_t count) { return below(count) == 0; }
    template <typename T, std::size_t N>
    T const& pick(std::array<T, N> const& items)
    {
        return items[below(N)];
    }

private:
    std::mt19937 m_engine;
};

using Lines = std::vector<std::string>;

std::string quoted_name(Random& random) { return fmt::format("\"{}\"", random.pick(names)); }

// One entry of a file: one physical line, or those of a byte list wrapped over several.
constexpr std::size_t kind_count = 12;
std::array<std::function<Lines(Random&)>, kind_count> const entry_kinds {
    [](Random&) { return Lines { "Windows Registry Editor Version 5.00" }; },
    [](Random& r) { return Lines { r.one_in(2) ? "" : "  " }; },
    [](Random& r) { return Lines { std::string(r.pick(comments)) }; },
    [](Random& r) {
        auto const& spelling = r.pick(section_spellings);
        return Lines { fmt::format("[HKEY_CURRENT_USER\\{}]{}", spelling, r.pick(header_tails)) };
    },
    [](Random&) { return Lines { fmt::format("[HKEY_CURRENT_USER\\{}]", section_spellings[0]) }; },
    [](Random& r) { return Lines { fmt::format("{}=dword:{:08x}", quoted_name(r), r.below(300)) }; },
    [](Random& r) { return Lines { fmt::format("{}=\"{}\"", quoted_name(r), r.pick(texts)) }; },
    [](Random& r) { return Lines { fmt::format("{} = hex:{:02x},02", quoted_name(r), r.below(256)) }; },
    [](Random& r) {
        Lines lines { fmt::format("{}=hex(7):41,00,\\", quoted_name(r)) };
        for (std::size_t i = r.below(2); i > 0; --i)
            lines.push_back("  42,00,\\");
        lines.push_back(r.one_in(2) ? "  00,00" : "00,00   ");
        return lines;
    },
    // A byte list left open, whole or ending in a comma.
    [](Random& r) { return Lines { fmt::format("{}=hex:01{}\\", quoted_name(r), r.one_in(2) ? "," : "") }; },
    [](Random& r) { return Lines { fmt::format("{}=-", quoted_name(r)) }; },
    [](Random& r) { return Lines { std::string(r.pick(unreadable)) }; },
};
// How often each kind comes: sections and byte lists, where edits go wrong, come often.
constexpr std::array<std::size_t, kind_count> kind_weights { 1, 2, 2, 3, 3, 3, 2, 2, 2, 4, 1, 2 };

std::size_t pick_kind(Random& random)
{
    std::size_t total = 0;
    for (auto const weight : kind_weights)
        total += weight;
    auto chosen = random.below(total);
    std::size_t kind = 0;
    while (chosen >= kind_weights[kind])
        chosen -= kind_weights[kind++];
    return kind;
}

using Values = std::map<std::string, Value>; // by folded name

Values values_of(std::string_view file, std::string_view section)
{
    Values values;
    for (auto& [name, value] : read_export(file, section).in_order())
        values.emplace(folded_name(name), std::move(value));
    return values;
}

// A generated file, entry by entry: its bytes, its text in UTF-8 without the last line end
// (for telling which names an entry gives), and whether it lies in the key's section (every
// line that starts with "[" starts a section, ours when its header is followed by nothing but
// blanks or a ";" comment); then the whole and what each section holds.
struct Generated {
    std::vector<std::string> entries;
    std::vector<std::string> texts;
    std::vector<bool> ours;
    bool stray_byte = false;
    std::string file;
    std::array<Values, section_paths.size()> values;
};

Generated generate(Random& random)
{
    bool const utf16 = random.one_in(3);
    Generated generated { .stray_byte = utf16 && random.one_in(2) };
    auto const encode = [&](std::string_view text) {
        if (!utf16)
            return std::string(text);
        auto const units = to_utf16le(text);
        return std::string(units.begin(), units.end());
    };
    std::string const our_header = fmt::format("[HKEY_CURRENT_USER\\{}]", key_path);
    bool in_ours = false;
    auto const add = [&](std::string bytes, std::string text) {
        auto const first = std::string_view(text).substr(0, text.find_first_of("\r\n"));
        auto const start = first.find_first_not_of(" \t");
        if (start != std::string_view::npos && first[start] == '[') {
            auto const header = first.substr(start);
            auto const tail = header.substr(std::min(header.size(), our_header.size()));
            auto const after_blanks = tail.substr(std::min(tail.size(), tail.find_first_not_of(" \t")));
            in_ours = folded_name(header.substr(0, our_header.size())) == folded_name(our_header)
                && (after_blanks.empty() || after_blanks.starts_with(';'));
        }
        generated.entries.push_back(std::move(bytes));
        generated.texts.push_back(std::move(text));
        generated.ours.push_back(in_ours);
    };
    if (utf16)
        add("\xff\xfe", "");
    else if (random.one_in(5))
        add("\xef\xbb\xbf", "");
    std::string_view const usual_end = random.pick(line_ends);
    std::string_view previous_end;
    std::size_t const count = random.below(14);
    for (std::size_t i = 0; i < count; ++i) {
        auto const lines = entry_kinds[i == 0 && random.one_in(2) ? 0 : pick_kind(random)](random);
        std::string text;
        std::string content; // the text without its last line end
        for (std::size_t l = 0; l < lines.size(); ++l) {
            std::string_view end = random.one_in(4) ? random.pick(line_ends) : usual_end;
            if (i + 1 == count && l + 1 == lines.size() && random.one_in(3))
                end = {};
            // A lone CR before an empty line that ends in LF would make one CRLF of the two.
            if (previous_end == "\r" && lines[l].empty() && end.starts_with('\n'))
                end = "\r";
            text += lines[l];
            content = text;
            text += end;
            previous_end = end;
        }
        add(encode(text), std::move(content));
    }
    if (generated.stray_byte)
        add("\x01", "");
    for (auto const& entry : generated.entries)
        generated.file += entry;
    for (std::size_t i = 0; i < section_paths.size(); ++i)
        generated.values[i] = values_of(generated.file, section_paths[i]);
    return generated;
}

bool mentions(std::string_view text, std::string_view name)
{
    return folded_name(text).find(fmt::format("\"{}\"", folded_name(name))) != std::string::npos;
}

bool ends_in_backslash(std::string_view text)
{
    auto const last = text.find_last_not_of(" \t");
    return last != std::string_view::npos && text[last] == '\\';
}

// Where the edited lines may lie: from an entry of the key's section that gives the name,
// through the entries that follow one ending in a backslash (a wrapped list goes on in them).
// Each `next` entry index that such a run may end before.
std::vector<std::size_t> run_ends(Generated const& generated, std::size_t first, std::string_view name)
{
    std::vector<std::size_t> ends;
    if (first >= generated.entries.size() || !generated.ours[first]
        || !mentions(generated.texts[first], name))
        return ends;
    for (std::size_t next = first + 1;; ++next) {
        ends.push_back(next);
        if (next >= generated.entries.size() || !ends_in_backslash(generated.texts[next - 1]))
            return ends;
    }
}

// The file after a set: the entries before some point, any text, the entries after it; the
// point is a run of the name's lines, the end of an entry of the key's section, or the end of
// a file without a section of the key (where the section is added).
bool only_the_lines_changed(Generated const& generated, std::string_view after, std::string_view name)
{
    std::string_view const file = generated.file;
    std::vector<std::size_t> offsets { 0 };
    for (auto const& entry : generated.entries)
        offsets.push_back(offsets.back() + entry.size());
    bool const has_section = std::ranges::find(generated.ours, true) != generated.ours.end();
    for (std::size_t first = 0; first < offsets.size(); ++first) {
        auto ends = run_ends(generated, first, name);
        if ((first + 1 == offsets.size() && !has_section) || (first > 0 && generated.ours[first - 1]))
            ends.push_back(first);
        for (auto const next : ends) {
            auto const head = file.substr(0, offsets[first]);
            auto const tail = file.substr(offsets[next]);
            if (after.size() >= head.size() + tail.size() && after.starts_with(head) && after.ends_with(tail))
                return true;
        }
    }
    return false;
}

// The file after a removal: the entries with runs of the name's lines taken out.
bool only_the_lines_removed(Generated const& generated, std::string_view after, std::string_view name)
{
    std::set<std::pair<std::size_t, std::size_t>> tried; // entry, offset in `after`
    std::function<bool(std::size_t, std::size_t)> matches = [&](std::size_t entry, std::size_t at) {
        if (entry == generated.entries.size())
            return at == after.size();
        if (!tried.emplace(entry, at).second)
            return false;
        if (after.substr(at).starts_with(generated.entries[entry])
            && matches(entry + 1, at + generated.entries[entry].size()))
            return true;
        for (auto const next : run_ends(generated, entry, name))
            if (matches(next, at))
                return true;
        return false;
    };
    return matches(0, 0);
}

// A file with a stray byte reads as the same file without it.
std::string broken_reading(Generated const& generated)
{
    if (!generated.stray_byte)
        return {};
    auto const whole = std::string_view(generated.file).substr(0, generated.file.size() - 1);
    for (std::size_t i = 0; i < section_paths.size(); ++i)
        if (generated.values[i] != values_of(whole, section_paths[i]))
            return fmt::format("section {} does not read as its whole units alone", section_paths[i]);
    return {};
}

// The edit, with what it must answer and leave; empty when it holds.
std::string broken_invariant(
    Generated const& generated, std::string_view name, std::optional<Value> const& value)
{
    std::string_view const before = generated.file;
    auto const edited = value ? export_with_value(before, key_path, name, *value)
                              : export_without_value(before, key_path, name);
    auto expected = generated.values[0];
    auto const held = expected.find(folded_name(name));
    bool const already = value ? held != expected.end() && held->second == *value : held == expected.end();
    if (generated.stray_byte)
        return edited && (*edited || !already) ? "an edit of a file with a stray byte answered success" : "";
    if (!edited)
        return fmt::format("the edit was refused: {}", edited.error());
    if (!*edited)
        return already ? std::string() : "no change, though the value is not as asked";
    auto const& after = **edited;
    if (value)
        expected[folded_name(name)] = *value;
    else
        expected.erase(folded_name(name));
    if (values_of(after, key_path) != expected)
        return "the key's values are not the old ones with the edit";
    for (std::size_t i = 1; i < section_paths.size(); ++i)
        if (values_of(after, section_paths[i]) != generated.values[i])
            return fmt::format("the values of {} changed", section_paths[i]);
    if (!(value ? only_the_lines_changed(generated, after, name)
                : only_the_lines_removed(generated, after, name)))
        return fmt::format("bytes outside the value's lines changed: {:?}", after);
    return {};
}

TEST(ExportEdits, KeepEveryOtherValueAndByte)
{
    std::array<Value, 6> const values { dword_value(90), dword_value(0x5a5a), string_value("#abcdef"),
        string_value("C:\\Faces\\"), Value { type::binary, bytes({ 1, 2, 3 }) }, Value { type::binary, {} } };
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        Random random(seed);
        auto const generated = generate(random);
        ASSERT_EQ(broken_reading(generated), "") << fmt::format("seed {}, file {:?}", seed, generated.file);
        for (int edit = 0; edit < 3; ++edit) {
            auto const name = random.pick(names);
            auto const value = random.one_in(3) ? std::nullopt : std::optional(random.pick(values));
            auto const broken = broken_invariant(generated, name, value);
            ASSERT_EQ(broken, "") << fmt::format(
                "seed {}, {} \"{}\", file {:?}", seed, value ? "set" : "remove", name, generated.file);
        }
    }
}

}
}
