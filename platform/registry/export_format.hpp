#pragma once
// The registry's text export format, in which the file back end keeps a key:
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Vantrelle\Orvex]
//   "size"=dword:0000005a
//   "color"="#00ff00"
//   "other"=hex(b):01,00,00,00,00,00,00,00
//
// Strings are quoted with \\ and \" escapes; "hex:" is REG_BINARY, "hex(N):" any type
// number N (in hexadecimal) with its raw bytes, a list that a backslash at the end of a line
// continues in the next one (unless that one starts a section). A line ends in LF, CRLF or a
// lone CR. A new file is written as UTF-8; a UTF-8 or UTF-16LE byte-order mark is read, and
// an edit keeps the file's encoding and line ends. A UTF-16 file of an odd size is read up to
// its stray last byte and refused an edit. A section's header may have a ";" comment after
// its "]" ("[HKEY_CURRENT_USER\...] ; mine"); with any other text there the line is no
// header of that section.
//
// A person may edit the file: an edit changes only the lines of the value it sets or
// removes, so comments, other sections and lines the reader skips stay byte for byte.
#include "platform/registry/registry.hpp"

#include <deque>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::registry {

inline constexpr std::string_view root_key_name = "HKEY_CURRENT_USER";

// The values under the key's section ("[HKEY_CURRENT_USER\" + path + "]"), a later line of a
// name replacing an earlier one and "name"=- removing it. Lines that do not parse, and the
// lines of other sections, give nothing.
ValueSet read_export(std::string_view file, std::string_view key_path);
// The same values in the order their names were first stored.
std::vector<NamedValue> parse_export(std::string_view file, std::string_view key_path);

// The key's values in a file, read once and found by name without regard to ASCII case, as
// read_export gives them; a value's data is parsed when it is asked for. It refers to the
// file's text that it holds, so it stays where it was made.
class ExportIndex {
public:
    ExportIndex(std::string file, std::string_view key_path);
    ExportIndex(ExportIndex const&) = delete;
    ExportIndex& operator=(ExportIndex const&) = delete;

    std::optional<Value> find(std::string_view name) const;

private:
    struct FoldedHash {
        std::size_t operator()(std::string_view name) const;
    };
    struct FoldedEqual {
        bool operator()(std::string_view a, std::string_view b) const;
    };

    std::string m_file;
    std::deque<std::string> m_own_texts; // lines and names that are not the file's bytes as they stand
    std::unordered_map<std::string_view, std::string_view, FoldedHash, FoldedEqual>
        m_lines; // name to its line
};

// The whole file for the key and its values.
std::string format_export(std::string_view key_path, std::span<NamedValue const> values);

// A file after an edit: its new text, none when it stays as it is, or why it cannot take the
// edit (words that follow the file's name).
using ExportEdit = std::expected<std::optional<std::string>, std::string>;

// The file with the value set: the last line that gives the name under the key rewritten
// (keeping the name as written there), or a new line after the key's last value line (the
// key's section added at the end when the file has none). None when the file already holds
// that value.
ExportEdit export_with_value(
    std::string_view file, std::string_view key_path, std::string_view name, Value const& value);
// The file without the value: every line that gives the name under the key removed. None
// when the key holds no value of that name.
ExportEdit export_without_value(std::string_view file, std::string_view key_path, std::string_view name);

// Registry value names match without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

}
