/*
 * Implements the shared parts of the registry model: which error codes mean "not there", the
 * default `Key::change` that applies changes one at a time, conversion between UTF-8 text and the
 * UTF-16LE bytes that values hold, builders of little-endian integer and string values, and
 * `ValueSet`. `ValueSet` keeps values in a vector of slots in first-stored order, and a map from
 * folded name to slot index finds them without regard to ASCII case.
 */
#include "platform/registry/registry.hpp"

#include "platform/text/utf16.hpp"

#include <algorithm>
#include <array>

namespace platform::registry {

namespace {

constexpr std::array<std::uint32_t, 5> absent_codes {
    code::file_not_found,
    code::path_not_found,
    code::invalid_drive,
    code::bad_netpath,
    code::bad_net_name,
};

}

bool is_absent(std::uint32_t code) { return std::ranges::find(absent_codes, code) != absent_codes.end(); }

std::expected<void, Error> Key::change(std::span<Change const> changes)
{
    for (auto const& [name, value] : changes) {
        if (value) {
            if (auto set_now = set(name, *value); !set_now)
                return set_now;
            continue;
        }
        // A removal that fails only because the value is absent counts as done, so a missing value
        // never stops the later changes.
        if (auto removed = remove(name); !removed && !is_absent(removed.error().code))
            return removed;
    }
    return {};
}

std::vector<std::uint8_t> to_utf16le(std::string_view utf8)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(utf8.size() * 2);
    text::utf8_to_utf16(utf8, [&](char16_t unit) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    });
    return bytes;
}

std::string from_utf16le(std::span<std::uint8_t const> bytes)
{
    // The unit count `size() / 2` drops an odd last byte; each unit is low byte then high, so the
    // bytes 41 00 give 0x0041.
    return text::utf16_to_utf8(bytes.size() / 2,
        [&](std::size_t i) { return static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)); });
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
    // These two zero bytes are the terminating zero unit.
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
    // `try_emplace` offers the next slot index. When the folded name is already present, the old
    // slot stays and only its value changes, so setting "SIZE" after "size" keeps the name "size"
    // and its place.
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
    // The slot is emptied, not erased, so the indexes held in `m_index` for later slots stay
    // valid; setting the name again appends a new slot.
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
    // `m_index` counts only live values, while `m_entries` also holds emptied slots.
    values.reserve(m_index.size());
    for (auto const& entry : m_entries)
        if (entry)
            values.push_back(*entry);
    return values;
}

}
