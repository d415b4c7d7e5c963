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
// number N (in hexadecimal) with its raw bytes; a line ending in a backslash goes on in
// the next one. The file is written as UTF-8; a UTF-8 or UTF-16LE byte-order mark is read.
#include "platform/registry/registry.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

struct NamedValue {
    std::string name;
    Value value;

    friend bool operator==(NamedValue const&, NamedValue const&) = default;
};

inline constexpr std::string_view root_key_name = "HKEY_CURRENT_USER";

// The values under the key's section ("[HKEY_CURRENT_USER\" + path + "]"), in file order,
// a later line of a name replacing an earlier one and "name"=- removing it. Lines that do
// not parse, and the lines of other sections, give nothing.
std::vector<NamedValue> parse_export(std::string_view text, std::string_view key_path);

// The whole file for the key and its values.
std::string format_export(std::string_view key_path, std::span<NamedValue const> values);

// Registry value names match without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

}
