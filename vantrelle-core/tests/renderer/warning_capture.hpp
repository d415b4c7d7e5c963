/*
 * Installs a log sink filtered to warnings that appends each written line to a shared list. On
 * destruction it installs a sink that drops every line.
 */
#pragma once
// Collects the warnings written while it lives.
#include "platform/log/log.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle_core::renderer::test_support {

class WarningCapture {
public:
    WarningCapture()
    {
        // The sink captures its own copy of the shared pointer, so the list it appends to stays
        // alive for as long as the installed sink holds it.
        auto lines = m_lines;
        auto installed = platform::log::install({ .filter = "warn" },
            platform::log::Capture { [lines](std::string_view line) { lines->emplace_back(line); } });
        EXPECT_TRUE(installed.has_value());
    }
    ~WarningCapture() { (void)platform::log::install({}, platform::log::Capture { [](std::string_view) { } }); }

    std::vector<std::string> const& lines() const { return *m_lines; }

private:
    std::shared_ptr<std::vector<std::string>> m_lines = std::make_shared<std::vector<std::string>>();
};

}
