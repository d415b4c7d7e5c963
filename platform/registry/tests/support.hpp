#pragma once
// Test support for the registry's tests and those of its users: values' bytes, a folder of
// the test's own and the files in it as bytes.
#include "platform/registry/registry.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::testing {

inline std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> result;
    for (int v : values)
        result.push_back(static_cast<std::uint8_t>(v));
    return result;
}

// A fresh folder under the test temporary directory, named from `prefix`, removed at the end
// (made writable first, for tests that take the right away).
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::string_view prefix)
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        m_path = pattern;
    }
    ~TemporaryFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions(
            m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(TemporaryFolder const&) = delete;
    TemporaryFolder& operator=(TemporaryFolder const&) = delete;

    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline std::string read_text(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The text as the registry editor writes it: UTF-16LE after its byte-order mark.
inline std::string utf16_file(std::string_view utf8)
{
    auto const units = to_utf16le(utf8);
    return "\xff\xfe" + std::string(units.begin(), units.end());
}

}
