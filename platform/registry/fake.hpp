#pragma once
// An in-memory store for tests: keys and values as the registry holds them, every call
// recorded, and any call made to fail.
#include "platform/registry/registry.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::registry {

enum class Operation { Open, Create, Snapshot, Query, Set, Remove };

struct Call {
    Operation operation = Operation::Open;
    std::string key_path;
    std::string name; // empty for Open, Create and Snapshot

    friend bool operator==(Call const&, Call const&) = default;
};

class FakeStore final : public Store {
public:
    struct Contents {
        // Key path to its values; value names as first stored.
        std::map<std::string, std::vector<std::pair<std::string, Value>>> keys;
        std::vector<Call> calls;
        // Asked before each call; an error makes the call fail with it and change nothing.
        std::function<std::optional<Error>(Call const&)> fail;
    };

    FakeStore();

    std::expected<std::unique_ptr<Key>, Error> open(std::string_view path) override;
    std::expected<std::unique_ptr<Key>, Error> create(std::string_view path) override;

    // What the keys hold, and the hook; shared with every key this store opened.
    Contents& contents() { return *m_contents; }
    // Sets a value directly, making its key: for a test's starting state. Not recorded.
    void put(std::string_view key_path, std::string_view name, Value value);
    // A value as stored now, without recording a call.
    std::optional<Value> peek(std::string_view key_path, std::string_view name) const;

private:
    std::shared_ptr<Contents> m_contents;
};

}
