#pragma once
// The log lines a test writes while its capture lives. The capture is the process's logger
// until it goes; then a logger that drops every line takes its place, so that workers that
// outlive the test write into nothing.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::testing {

struct CaptureConfig {
    // The level filter in the logger's syntax.
    std::string filter = "info";
    // Sees every line as it is written, on the thread that writes it (to fail the test on some).
    std::function<void(std::string_view line)> watch;
};

class LogCapture {
public:
    // One line as the logger writes it: "[time LEVEL target] message\n".
    struct Line {
        std::string text; // the whole line, line end included
        std::string level;
        std::string target;
        std::string message; // continuation lines included, the line end not
    };

    explicit LogCapture(std::string filter = "info");
    explicit LogCapture(CaptureConfig config);
    ~LogCapture();
    LogCapture(LogCapture const&) = delete;
    LogCapture& operator=(LogCapture const&) = delete;

    // In the order written.
    std::vector<Line> lines() const;
    std::vector<std::string> messages() const;
    bool contains(std::string_view message) const;
    bool contains_prefix(std::string_view prefix) const;
    std::size_t count(std::string_view message) const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}
