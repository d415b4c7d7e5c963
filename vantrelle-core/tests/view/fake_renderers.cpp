#include "vantrelle-core/tests/view/fake_renderers.hpp"

#include "platform/log/log.hpp"

#include <algorithm>

namespace vantrelle_core::view::testing {

PreparingRenderer::Poll FakePreparation::poll()
{
    auto const now = m_script->clock->now();
    ++m_script->polls;
    if (m_script->preparation_fails_with)
        return Failed { *m_script->preparation_fails_with };
    if (m_script->ready_at && now >= *m_script->ready_at)
        return Ready { std::make_unique<FakeRenderer>(m_script->clock_renderer) };
    if (now >= next_loading_frame())
        m_script->loading_frames.push_back(now);
    return Pending {};
}

Instant FakePreparation::next_loading_frame() const
{
    if (m_script->loading_frames.empty())
        return m_script->clock->now();
    return m_script->loading_frames.back() + 16ms;
}

Backends fake_backends(std::shared_ptr<Script> script)
{
    return {
        .prepare_svg = [script](std::string svg_text, SettingsMap const&, std::shared_ptr<ClockWindow const>,
                           std::shared_ptr<timing::Clock const>)
            -> std::expected<std::unique_ptr<PreparingRenderer>, RendererError> {
            script->svg_text = std::move(svg_text);
            if (script->prepare_error)
                return std::unexpected(*script->prepare_error);
            return std::make_unique<FakePreparation>(script);
        },
        .message_screen = [script](std::shared_ptr<ClockWindow const>)
            -> std::expected<std::unique_ptr<Renderer>, RendererError> {
            ++script->message_screens;
            if (script->message_error)
                return std::unexpected(*script->message_error);
            return std::make_unique<FakeRenderer>(script->message_renderer);
        },
    };
}

LogCapture::LogCapture(std::string filter)
{
    auto lines = m_lines;
    // "[time LEVEL target] message\n"
    (void)platform::log::install({ .filter = std::move(filter), .style = platform::log::Style::Never },
        platform::log::Capture { [lines](std::string_view line) {
            if (line.ends_with('\n'))
                line.remove_suffix(1);
            auto const space = line.find(' ');
            auto const close = line.find("] ");
            Line parsed;
            if (space != std::string_view::npos && close != std::string_view::npos && close > space) {
                auto head = line.substr(space + 1, close - space - 1);
                auto const level_end = head.find(' ');
                parsed.level = std::string { head.substr(0, level_end) };
                auto target = head.substr(level_end);
                target.remove_prefix(std::min(target.find_first_not_of(' '), target.size()));
                parsed.target = std::string { target };
                parsed.message = std::string { line.substr(close + 2) };
            } else {
                parsed.message = std::string { line };
            }
            lines->push_back(std::move(parsed));
        } });
}

LogCapture::~LogCapture()
{
    (void)platform::log::install({}, platform::log::Capture { [](std::string_view) { } });
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> messages;
    for (auto const& line : *m_lines)
        messages.push_back(line.message);
    return messages;
}

bool LogCapture::contains(std::string_view message) const
{
    return std::ranges::any_of(*m_lines, [&](Line const& line) { return line.message == message; });
}

}
