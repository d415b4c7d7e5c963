/*
 * Keeps keys as a map from path to value list, shared through one Contents object by the store and
 * every key it hands out, so a value set through one key is seen by the others and by peek. Each
 * Store and Key call first appends a Call to the log and then asks the fail hook, and an error
 * from the hook is returned before anything changes. Value names match through same_name, while
 * key paths match exactly. A snapshot holds its own copy of the values and refuses set and remove,
 * though its calls are still logged and checked with the hook.
 */
#include "platform/registry/fake.hpp"

#include "platform/registry/export_format.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform::registry {

namespace {

using Values = std::vector<std::pair<std::string, Value>>;

Values::iterator find(Values& values, std::string_view name)
{
    // Linear search for the first entry whose name matches without regard to ASCII case, so a set
    // of "Size" updates a value stored as "size" and keeps that stored spelling.
    return std::ranges::find_if(values, [&](auto const& entry) { return same_name(entry.first, name); });
}

std::optional<Error> record(FakeStore::Contents& contents, Call call)
{
    // The call is logged even when the hook then makes it fail, so a test sees every attempted
    // call.
    contents.calls.push_back(call);
    if (contents.fail)
        return contents.fail(call);
    return std::nullopt;
}

Error missing(std::string_view what)
{
    return Error { .code = code::file_not_found, .message = fmt::format("{} does not exist", what) };
}

Error read_only(std::string_view name)
{
    return Error { .code = code::access_denied,
        .message = fmt::format("Cannot write \"{}\": a snapshot is read-only", name) };
}

// A key of the store, or a snapshot of one: its own copy of the values, read-only, whose
// queries are still recorded.
class FakeKey final : public Key {
public:
    FakeKey(std::shared_ptr<FakeStore::Contents> contents, std::string path,
        std::optional<Values> frozen = std::nullopt)
        : m_contents(std::move(contents))
        , m_path(std::move(path))
        , m_frozen(std::move(frozen))
    {
    }

    std::expected<std::unique_ptr<Key>, Error> snapshot() const override
    {
        if (auto error = record(*m_contents, { Operation::Snapshot, m_path, {} }))
            return std::unexpected(*error);
        // Copies the values: a snapshot of a snapshot copies the frozen list, and any other key
        // copies the live list of its path.
        return std::make_unique<FakeKey>(m_contents, m_path, m_frozen ? *m_frozen : m_contents->keys[m_path]);
    }

    std::expected<Value, Error> query(std::string_view name) const override
    {
        if (auto error = record(*m_contents, { Operation::Query, m_path, std::string(name) }))
            return std::unexpected(*error);
        auto& values = m_frozen ? *m_frozen : m_contents->keys[m_path];
        auto const found = find(values, name);
        if (found == values.end())
            return std::unexpected(missing(name));
        return found->second;
    }

    std::expected<void, Error> set(std::string_view name, Value const& value) override
    {
        if (auto error = record(*m_contents, { Operation::Set, m_path, std::string(name) }))
            return std::unexpected(*error);
        // The hook is asked before the read-only check, so on a frozen key a hook error is
        // reported in place of the read-only error.
        if (m_frozen)
            return std::unexpected(read_only(name));
        auto& values = m_contents->keys[m_path];
        if (auto const found = find(values, name); found != values.end())
            found->second = value;
        else
            values.emplace_back(std::string(name), value);
        return {};
    }

    std::expected<void, Error> remove(std::string_view name) override
    {
        if (auto error = record(*m_contents, { Operation::Remove, m_path, std::string(name) }))
            return std::unexpected(*error);
        if (m_frozen)
            return std::unexpected(read_only(name));
        auto& values = m_contents->keys[m_path];
        auto const found = find(values, name);
        if (found == values.end())
            return std::unexpected(missing(name));
        values.erase(found);
        return {};
    }

private:
    std::shared_ptr<FakeStore::Contents> m_contents;
    std::string m_path;
    // Mutable so that the const query can hand the frozen list to find, which takes a non-const
    // reference.
    mutable std::optional<Values> m_frozen;
};

}

FakeStore::FakeStore()
    : m_contents(std::make_shared<Contents>())
{
}

std::expected<std::unique_ptr<Key>, Error> FakeStore::open(std::string_view path)
{
    if (auto error = record(*m_contents, { Operation::Open, std::string(path), {} }))
        return std::unexpected(*error);
    // An exact, case-sensitive lookup in the map, unlike the lookup of value names.
    if (!m_contents->keys.contains(std::string(path)))
        return std::unexpected(missing(path));
    return std::make_unique<FakeKey>(m_contents, std::string(path));
}

std::expected<std::unique_ptr<Key>, Error> FakeStore::create(std::string_view path)
{
    if (auto error = record(*m_contents, { Operation::Create, std::string(path), {} }))
        return std::unexpected(*error);
    // operator[] adds an empty key only when the path is absent, so an existing key keeps its
    // values.
    m_contents->keys[std::string(path)];
    return std::make_unique<FakeKey>(m_contents, std::string(path));
}

void FakeStore::put(std::string_view key_path, std::string_view name, Value value)
{
    auto& values = m_contents->keys[std::string(key_path)];
    if (auto const found = find(values, name); found != values.end())
        found->second = std::move(value);
    else
        values.emplace_back(std::string(name), std::move(value));
}

std::optional<Value> FakeStore::peek(std::string_view key_path, std::string_view name) const
{
    auto const key = m_contents->keys.find(std::string(key_path));
    if (key == m_contents->keys.end())
        return std::nullopt;
    // A copy, because find needs a mutable list and this method is const; the stored values are
    // left untouched.
    auto values = key->second;
    auto const found = find(values, name);
    if (found == values.end())
        return std::nullopt;
    return found->second;
}

}
