/*
 * Implements the script-driven fakes. A preparation's poll reads the script's clock and counts
 * itself. It then returns a failure, or a renderer that writes to the script's clock_renderer
 * record, or Pending while recording a loading frame at most every 16 ms. The backends share the
 * script, record the SVG text and the message-screen calls, and return the script's errors when
 * they are set.
 */
#include "vantrelle-core/tests/view/fake_renderers.hpp"

namespace vantrelle_core::view::testing {

PreparingRenderer::Poll FakePreparation::poll()
{
    auto const now = m_script->clock->now();
    ++m_script->polls;
    // Failure is checked before readiness, so it wins when both are set.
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
    // With no frame yet, the next one is due now, so the first pending poll always records one.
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

}
