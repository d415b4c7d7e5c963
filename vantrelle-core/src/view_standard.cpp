// The view's standard renderers: the SVG clock on the GPU, and the message screen.
#include "vantrelle-core/src/renderer/message.hpp"
#include "vantrelle-core/src/renderer/svg/clock_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/pending.hpp"
#include "vantrelle-core/src/view.hpp"

#include "platform/rasteriser/rasteriser.hpp"

#include <mutex>
#include <vector>

namespace vantrelle_core::view {

namespace {

class SvgPreparation final : public PreparingRenderer {
public:
    explicit SvgPreparation(renderer::svg::PendingSvgRenderer pending)
        : m_pending(std::move(pending))
    {
    }

    Poll poll() override
    {
        auto result = m_pending.poll();
        if (auto* ready = std::get_if<renderer::PreparationReady<renderer::svg::SvgClockRenderer>>(&result))
            return Ready { std::move(ready->renderer) };
        if (auto* failed = std::get_if<renderer::PreparationFailed>(&result))
            return Failed { std::move(failed->message) };
        return Pending {};
    }

    Instant next_loading_frame() const override { return m_pending.next_loading_frame(); }

private:
    renderer::svg::PendingSvgRenderer m_pending;
};

// What a rasteriser of the program may take: the 6,000 × 4,000 photograph draws within it.
constexpr std::uint64_t rasteriser_memory_bytes = std::uint64_t { 256 } << 20;
// The parts of a drawing are prepared by this many rasterisers side by side.
constexpr std::uint32_t rasterisers_side_by_side = 2;

std::expected<std::unique_ptr<svg::Rasteriser>, std::string> start_rasteriser()
{
    auto started = platform::rasteriser::ProcessRasteriser::start({
        .program = platform::rasteriser::default_program(),
        .memory_bytes = rasteriser_memory_bytes,
    });
    if (!started)
        return std::unexpected(std::move(started.error()));
    return std::unique_ptr<svg::Rasteriser>(std::move(*started));
}

// Rasterisers started with the program, before its window, so that the first drawing finds
// them running; a preparation takes one, or starts its own once none is left.
class RasteriserPool {
public:
    explicit RasteriserPool(std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            if (auto started = start_rasteriser())
                m_ready.push_back(std::move(*started));
        }
    }

    std::expected<std::unique_ptr<svg::Rasteriser>, std::string> take()
    {
        {
            std::lock_guard const hold(m_mutex);
            if (!m_ready.empty()) {
                auto taken = std::move(m_ready.back());
                m_ready.pop_back();
                return taken;
            }
        }
        return start_rasteriser();
    }

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<svg::Rasteriser>> m_ready;
};

// Faces come from anywhere: each preparation parses and draws them in rasteriser processes of
// its own, held to the program's limits.
renderer::svg::PendingSvgRendererTools standard_tools(std::shared_ptr<RasteriserPool> const& pool)
{
    renderer::svg::PendingSvgRendererTools tools;
    tools.preparation.make_rasteriser = [pool] { return pool->take(); };
    tools.preparation.rasterisers = rasterisers_side_by_side;
    return tools;
}

}

Backends Backends::standard()
{
    auto pool = std::make_shared<RasteriserPool>(rasterisers_side_by_side);
    return {
        .prepare_svg = [pool](std::string svg_text, SettingsMap const& settings,
                           std::shared_ptr<ClockWindow const> window,
                           std::shared_ptr<timing::Clock const> clock)
            -> std::expected<std::unique_ptr<PreparingRenderer>, RendererError> {
            auto pending = renderer::svg::PendingSvgRenderer::create(
                std::move(svg_text), settings, std::move(window), std::move(clock), standard_tools(pool));
            if (!pending)
                return std::unexpected(std::move(pending.error()));
            return std::make_unique<SvgPreparation>(std::move(*pending));
        },
        .message_screen = [](std::shared_ptr<ClockWindow const> window)
            -> std::expected<std::unique_ptr<Renderer>, RendererError> {
            auto message = renderer::MessageRenderer::create(std::move(window), renderer::no_gpu_message());
            if (!message)
                return std::unexpected(std::move(message.error()));
            return std::move(*message);
        },
    };
}

}
