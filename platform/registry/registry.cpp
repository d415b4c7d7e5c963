#include "platform/registry/registry.hpp"

#include "platform/text/utf16.hpp"

namespace platform::registry {

namespace {

using platform::text::replacement_character;

void append_unit(std::vector<std::uint8_t>& bytes, char16_t unit)
{
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
}

// The character at the front of a UTF-8 text and its length; a byte that does not start
// a well-formed sequence is one U+FFFD.
std::pair<char32_t, std::size_t> next_utf8(std::string_view text)
{
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char const lead = byte(0);
    if (lead < 0x80)
        return { lead, 1 };
    std::size_t length = 0;
    char32_t c = 0;
    char32_t smallest = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2, c = lead & 0x1f, smallest = 0x80;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3, c = lead & 0x0f, smallest = 0x800;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4, c = lead & 0x07, smallest = 0x10000;
    } else {
        return { replacement_character, 1 };
    }
    if (text.size() < length)
        return { replacement_character, 1 };
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return { replacement_character, 1 };
        c = (c << 6) | (byte(i) & 0x3f);
    }
    if (c < smallest || (c >= 0xd800 && c <= 0xdfff) || c > 0x10ffff)
        return { replacement_character, 1 };
    return { c, length };
}

}

std::vector<std::uint8_t> to_utf16le(std::string_view utf8)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(utf8.size() * 2);
    while (!utf8.empty()) {
        auto const [c, length] = next_utf8(utf8);
        utf8.remove_prefix(length);
        if (c < 0x10000) {
            append_unit(bytes, static_cast<char16_t>(c));
        } else {
            append_unit(bytes, static_cast<char16_t>(0xd800 + ((c - 0x10000) >> 10)));
            append_unit(bytes, static_cast<char16_t>(0xdc00 + ((c - 0x10000) & 0x3ff)));
        }
    }
    return bytes;
}

std::string from_utf16le(std::span<std::uint8_t const> bytes)
{
    return text::utf16_to_utf8(bytes.size() / 2, [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); });
}

Value dword_value(std::uint32_t value)
{
    return Value { .type = type::dword,
        .data = { static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24) } };
}

Value qword_value(std::uint64_t value)
{
    Value result { .type = type::qword };
    for (int shift = 0; shift < 64; shift += 8)
        result.data.push_back(static_cast<std::uint8_t>(value >> shift));
    return result;
}

Value string_value(std::string_view utf8)
{
    Value result { .type = type::sz, .data = to_utf16le(utf8) };
    result.data.push_back(0);
    result.data.push_back(0);
    return result;
}

std::string folded_name(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    return folded;
}

void ValueSet::set(std::string_view name, Value value)
{
    auto const [slot, added] = m_index.try_emplace(folded_name(name), m_entries.size());
    if (added)
        m_entries.emplace_back(NamedValue { std::string(name), std::move(value) });
    else
        m_entries[slot->second]->value = std::move(value);
}

bool ValueSet::remove(std::string_view name)
{
    auto const slot = m_index.find(folded_name(name));
    if (slot == m_index.end())
        return false;
    m_entries[slot->second].reset();
    m_index.erase(slot);
    return true;
}

Value const* ValueSet::find(std::string_view name) const
{
    auto const slot = m_index.find(folded_name(name));
    return slot == m_index.end() ? nullptr : &m_entries[slot->second]->value;
}

void ValueSet::reserve(std::size_t count)
{
    m_entries.reserve(count);
    m_index.reserve(count);
}

std::vector<NamedValue> ValueSet::in_order() const
{
    std::vector<NamedValue> values;
    values.reserve(m_index.size());
    for (auto const& entry : m_entries)
        if (entry)
            values.push_back(*entry);
    return values;
}

}
