#pragma once
// Test support for the registry's tests and those of its users: values' bytes, a folder of
// the test's own, the files in it as bytes, and a guard that ends a hang on a blocked file.
#include "platform/registry/registry.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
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

// The text, then a comment line that pads it out to exactly `size` bytes: the reader skips it
// and an edit keeps it.
inline std::string padded_to(std::string_view text, std::size_t size)
{
    std::string padded = std::string(text) + "; ";
    padded.append(size - padded.size() - 1, 'x');
    padded += '\n';
    return padded;
}

// Runs `unblock` once, after a deadline far beyond any run's, unless released first: for a
// test of a call that once waited for ever on a file (a FIFO, a held lock). Where it would
// still wait, the guard ends the wait and the test fails on what the call then did, rather
// than hanging. Released when it goes.
class HangGuard {
public:
    explicit HangGuard(
        std::function<void()> unblock, std::chrono::seconds deadline = std::chrono::seconds(30))
        : m_thread([this, unblock = std::move(unblock), deadline] {
            std::unique_lock lock(m_mutex);
            if (!m_released_signal.wait_for(lock, deadline, [this] { return m_released; })) {
                ADD_FAILURE() << "a call waited until the hang guard ended its wait";
                unblock();
            }
        })
    {
    }
    ~HangGuard()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_released_signal.notify_all();
        m_thread.join();
    }
    HangGuard(HangGuard const&) = delete;
    HangGuard& operator=(HangGuard const&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_released_signal;
    bool m_released = false;
    std::thread m_thread; // last: it starts once the members above are made
};

// What ends a wait in opening the FIFO: an open for writing, which never waits itself.
inline std::function<void()> opens_fifo(std::filesystem::path fifo)
{
    return [fifo = std::move(fifo)] {
        if (int const fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC); fd >= 0)
            ::close(fd);
    };
}

}
