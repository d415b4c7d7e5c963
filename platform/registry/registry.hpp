#pragma once
// A per-user settings store in the Windows registry's model: keys, named by backslash paths
// under the current user's root, hold named values, each a type number and raw bytes.
// Value names match without regard to ASCII case, as the registry's do.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::registry {

// The registry's type numbers; any other number is kept as it is.
namespace type {
inline constexpr std::uint32_t none = 0;
inline constexpr std::uint32_t sz = 1; // REG_SZ
inline constexpr std::uint32_t expand_sz = 2; // REG_EXPAND_SZ
inline constexpr std::uint32_t binary = 3; // REG_BINARY
inline constexpr std::uint32_t dword = 4; // REG_DWORD, little-endian
inline constexpr std::uint32_t dword_big_endian = 5; // REG_DWORD_BIG_ENDIAN
inline constexpr std::uint32_t link = 6; // REG_LINK
inline constexpr std::uint32_t multi_sz = 7; // REG_MULTI_SZ
inline constexpr std::uint32_t qword = 11; // REG_QWORD, little-endian
}

struct Value {
    std::uint32_t type = type::none;
    std::vector<std::uint8_t> data;

    friend bool operator==(Value const&, Value const&) = default;
};

// The error codes of the system's registry calls that callers tell apart.
namespace code {
inline constexpr std::uint32_t file_not_found = 2; // no such key or value
inline constexpr std::uint32_t path_not_found = 3;
inline constexpr std::uint32_t access_denied = 5;
inline constexpr std::uint32_t invalid_drive = 15;
inline constexpr std::uint32_t write_fault = 29;
inline constexpr std::uint32_t sharing_violation = 32; // another program holds the key's file
inline constexpr std::uint32_t bad_netpath = 53;
inline constexpr std::uint32_t bad_net_name = 67;
inline constexpr std::uint32_t invalid_data = 13;
inline constexpr std::uint32_t disk_full = 112;
inline constexpr std::uint32_t invalid_name = 123;
}

// The codes by which the system says a key or value is not there.
bool is_absent(std::uint32_t code);

struct NamedValue {
    std::string name;
    Value value;

    friend bool operator==(NamedValue const&, NamedValue const&) = default;
};

// Registry value names match without regard to ASCII case: the form in which they match.
std::string folded_name(std::string_view name);

// A key's values as read at one moment, found by name without regard to ASCII case and kept
// in the order their names were first stored.
class ValueSet {
public:
    // Stores the value; one that replaces another keeps its place and its name as first stored.
    void set(std::string_view name, Value value);
    // False when there is no value of that name.
    bool remove(std::string_view name);
    Value const* find(std::string_view name) const;
    std::size_t size() const { return m_index.size(); }
    std::vector<NamedValue> in_order() const;
    // Room for this many names without growing.
    void reserve(std::size_t count);

private:
    std::vector<std::optional<NamedValue>> m_entries; // a removed value leaves its slot empty
    std::unordered_map<std::string, std::size_t> m_index; // folded name to its slot
};

// A system error: its code in the registry's numbering and a text that names what failed.
struct Error {
    std::uint32_t code = code::write_fault;
    std::string message;

    friend bool operator==(Error const&, Error const&) = default;
};

// One change of a key: the value set, or with none the value of that name removed.
struct Change {
    std::string_view name;
    std::optional<Value> value;
};

// An open key. Each call reads or replaces what is stored now; nothing is cached.
class Key {
public:
    virtual ~Key() = default;
    // Every value as stored now, read at once: a key whose queries give those values for as
    // long as it lives, at the cost of one read however many are asked. It cannot be written.
    virtual std::expected<std::unique_ptr<Key>, Error> snapshot() const = 0;
    // The value, or file_not_found when there is none of that name.
    virtual std::expected<Value, Error> query(std::string_view name) const = 0;
    // Creates or replaces the value.
    virtual std::expected<void, Error> set(std::string_view name, Value const& value) = 0;
    // file_not_found when there is no value of that name.
    virtual std::expected<void, Error> remove(std::string_view name) = 0;
    // The changes in order, a removal of a value that is not there being none. Here each is
    // a set or removal of its own, up to the first that fails; a back end that can make them
    // in one write makes them all or none.
    virtual std::expected<void, Error> change(std::span<Change const> changes);
};

// The current user's root of keys.
class Store {
public:
    virtual ~Store() = default;
    // An existing key, for reading; file_not_found when there is none.
    virtual std::expected<std::unique_ptr<Key>, Error> open(std::string_view path) = 0;
    // The key, made first when it does not exist, for reading and writing.
    virtual std::expected<std::unique_ptr<Key>, Error> create(std::string_view path) = 0;
};

// The store of this user: on Linux, one file per key under the configuration folder.
std::unique_ptr<Store> current_user_store();

// Text as the registry holds it: UTF-16LE units. `to_utf16le` adds no terminating zero.
std::vector<std::uint8_t> to_utf16le(std::string_view utf8);
// An odd last byte is ignored; units that do not form valid UTF-16 become U+FFFD.
std::string from_utf16le(std::span<std::uint8_t const> bytes);

// Plain little-endian forms of the integer types.
Value dword_value(std::uint32_t value);
Value qword_value(std::uint64_t value);
// A REG_SZ of the text with its terminating zero unit.
Value string_value(std::string_view utf8);

}
