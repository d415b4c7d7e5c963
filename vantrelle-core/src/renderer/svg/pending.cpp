/*
 * Turns SVG text into a running clock renderer in two stages. create parses the metadata and the
 * first style on the calling thread, starts the worker's drawing with a GPU channel, builds the
 * compositor, sends the compositor's image maker and size down that channel, and shows a first
 * loading frame. poll then checks the worker's receiver without blocking. While nothing has
 * arrived it turns the loading indicator; on a failure or a closed channel it drops the receiver.
 * When a prepared drawing arrives, take_drawing moves the compositor, the style and the worker's
 * renderers into a new SvgClockRenderer.
 */
#include "vantrelle-core/src/renderer/svg/pending.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/metadata/parser.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/renderer/local_time.hpp"

#include <algorithm>
#include <utility>

#include "vantrelle-core/src/renderer/svg/loading_indicator.hpp"

namespace vantrelle_core::renderer::svg {

namespace {

// Metadata colours run 0–255 per channel and the GPU's run 0–1: 255, 128, 0 becomes 1.0, about
// 0.502 and 0.0. With no background the colour is opaque black, and alpha is always 1.
platform::gpu::Color clear_color_of(FaceMetadata const& metadata)
{
    if (!metadata.background)
        return { 0.0, 0.0, 0.0, 1.0 };
    auto const& rgb = *metadata.background;
    return { rgb.r / 255.0, rgb.g / 255.0, rgb.b / 255.0, 1.0 };
}

void log_elements(FaceMetadata const& metadata)
{
    if (metadata.elements.empty()) {
        platform::log::info(
            RENDERER_LOG_TARGET, "No clock elements found in metadata - rendering as static SVG");
        return;
    }
    platform::log::info(RENDERER_LOG_TARGET, "Found {} clock elements in metadata", metadata.elements.size());
    for (auto const& element : metadata.elements)
        platform::log::debug(RENDERER_LOG_TARGET, "  - {}: {}", element.id, element.transform.fmt_debug());
}

}

PendingSvgRenderer::PendingSvgRenderer(
    std::unique_ptr<frame::Compositor> compositor, StyleState style, timing::PhaseTimer timer)
    : m_style(std::move(style))
    , m_compositor(std::move(compositor))
    , m_timer(std::move(timer))
{
}

PendingSvgRenderer::PendingSvgRenderer(PendingSvgRenderer&&) noexcept = default;
PendingSvgRenderer& PendingSvgRenderer::operator=(PendingSvgRenderer&&) noexcept = default;
PendingSvgRenderer::~PendingSvgRenderer() = default;

std::expected<PendingSvgRenderer, RendererError> PendingSvgRenderer::create(std::string svg_text,
    settings::SettingsMap const& settings, std::shared_ptr<ClockWindow const> window,
    std::shared_ptr<timing::Clock const> clock)
{
    return create(std::move(svg_text), settings, std::move(window), std::move(clock), {});
}

std::expected<PendingSvgRenderer, RendererError> PendingSvgRenderer::create(std::string svg_text,
    settings::SettingsMap const& settings, std::shared_ptr<ClockWindow const> window,
    std::shared_ptr<timing::Clock const> clock, PendingSvgRendererTools tools)
{
    // A null clock falls back to the system clock, and the preparation tools carry that same
    // clock, so the worker and the frames read one time source.
    if (!clock)
        clock = timing::system_clock();
    tools.preparation.clock = clock;

    platform::log::debug(RENDERER_LOG_TARGET, "Using SVG content: {} bytes", svg_text.size());
    timing::PhaseTimer timer("Startup");
    platform::log::debug(RENDERER_LOG_TARGET, "Parsing metadata...");
    // The rasteriser starts now, so that it is ready when the drawing starts; it reads the
    // metadata's markers, then draws the face.
    auto rasteriser = tools.preparation.make_rasteriser();
    if (!rasteriser)
        return std::unexpected(RendererError::other(std::move(rasteriser.error())));
    (*rasteriser)->start_budget();
    // The markers the rasteriser can open are passed into the parse, which is why the rasteriser
    // has to exist before the metadata is parsed.
    auto metadata = metadata::parse_face_metadata(
        svg_text, settings, { .open_markers = metadata::svg_markers_in(**rasteriser) });
    if (!metadata)
        return std::unexpected(RendererError::other(std::move(metadata.error())));
    auto const clear_color = clear_color_of(*metadata);
    log_elements(*metadata);

    StyleState style { .source_svg = std::move(svg_text), .metadata = std::move(*metadata) };
    // The frames show the view's time; this first style only prepares the face, so a time the
    // calendar cannot hold prepares it at midnight.
    auto first = style.update(local_clock_time(clock->wall_now()).value_or(ClockTime {}));
    // update yields an error, nothing to draw, or a styled face; the first two both end creation.
    if (!first)
        return std::unexpected(RendererError::other(std::move(first.error())));
    if (!first->has_value())
        return std::unexpected(RendererError::other("The first style of the face gave nothing to draw"));
    StyledFace styled = std::move(**first);
    timer.phase("metadata parse");

    // The drawing starts at once, on the window's size as it is now: its texts are parsed and
    // its preview drawn while the GPU is set up here, and it gets the GPU when that is done.
    // Should the set-up fail, the GPU's channel closes and the drawing ends unheard.
    auto [gpu_sender, gpu_receiver] = make_channel<ReadyGpu>();
    // The size is read before the compositor exists, and each side is raised to at least 1 in the
    // description below for a window that reports zero.
    auto const early_size = window->inner_size();
    // The element descriptions are cloned before the originals move into the worker, so this
    // object keeps its own set for the clock renderer.
    auto clone_elements = metadata::clone_element_descriptions(styled.elements);
    auto receiver = start_first_drawing({
        .background_svg = styled.background_svg,
        .element_svg = styled.element_svg,
        .elements = std::move(styled.elements),
        .window = { std::max(early_size.width, 1u), std::max(early_size.height, 1u) },
        .size_factor = styled.size_factor,
        .gpu = std::move(gpu_receiver),
        .tools = tools.preparation,
        .rasteriser = std::move(*rasteriser),
    });

    // If this fails, the return drops gpu_sender unsent, which is the channel closing that the
    // comment above relies on.
    auto compositor = frame::make_compositor(std::move(window), tools.compositor);
    if (!compositor)
        return std::unexpected(std::move(compositor.error()));
    timer.phase("GPU setup");

    // Because create is a static member, it fills the private fields of pending directly; from
    // here the compositor is reached through made, since pending now owns it.
    PendingSvgRenderer pending(std::move(*compositor), std::move(style), std::move(timer));
    auto& made = *pending.m_compositor;
    pending.m_clear_color = clear_color;
    pending.m_window_size = { made.width(), made.height() };
    pending.m_size_factor = styled.size_factor;
    pending.m_clock = clock;
    pending.m_element_svg = std::move(styled.element_svg);
    pending.m_background_svg = std::move(styled.background_svg);
    pending.m_elements = std::move(clone_elements);
    // The worker gets the compositor's own size, which may differ from early_size if the window
    // changed in the meantime.
    std::move(gpu_sender)
        .send({
            .gpu = { .images = made.images(), .device_memory = made.device_memory() },
            .window = pending.m_window_size,
        });

    pending.m_loading =
        std::make_unique<LoadingIndicator>(pending.m_window_size.width, pending.m_window_size.height, clock);
    // The first loading frame is shown before create returns, so the window shows the indicator
    // while the worker runs.
    pending.m_loading->draw_frame(made);

    // Without a thread the first poll reports the failure, as for a worker that failed.
    if (receiver)
        pending.m_receiver = std::move(*receiver);
    else
        pending.m_start_failure = std::move(receiver.error());
    // Moved last: tools.preparation was already handed to the worker above, and take_drawing later
    // reads acquire and preparation from m_tools.
    pending.m_tools = std::move(tools);
    return pending;
}

PollResult PendingSvgRenderer::poll()
{
    // A start failure is reported once, because the exchange clears it; with no receiver, later
    // polls report pending.
    if (m_start_failure)
        return PreparationFailed { *std::exchange(m_start_failure, std::nullopt) };
    if (!m_receiver)
        return PreparationPending {};
    auto received = m_receiver->try_receive();
    // The worker is still busy, so the indicator draws, but only if its 16 ms interval has passed.
    if (std::holds_alternative<NothingYet>(received)) {
        if (m_loading)
            m_loading->draw_frame(*m_compositor);
        return PreparationPending {};
    }
    // The worker's end of the channel went away without sending any message.
    if (std::holds_alternative<ClosedWithoutMessage>(received)) {
        m_receiver.reset();
        return PreparationFailed { "Renderer preparation panicked" };
    }
    auto& message = std::get<PreparationMessage>(received);
    if (auto* failed = std::get_if<Failed>(&message)) {
        m_receiver.reset();
        return PreparationFailed { std::move(failed->message) };
    }
    if (auto* drawing = std::get_if<PreparedDrawing>(&message))
        return take_drawing(std::move(*drawing));
    // Not a message of this job: thrown away. The channel is spent, so the next poll finds
    // it closed.
    return PreparationPending {};
}

PollResult PendingSvgRenderer::take_drawing(PreparedDrawing drawing)
{
    // The receiver is reset first, so that no path out of here, including the failure below,
    // leaves a spent receiver behind.
    m_receiver.reset();
    m_timer.phase("preview preparation");
    m_timer.total();

    auto background = m_compositor->images()->make(pixels_of(drawing.preview), "Background");
    // On this failure the compositor and the loading indicator stay with this object.
    if (!background)
        return PreparationFailed { std::move(background.error()) };

    m_loading.reset();
    // The clock's frames come through the tools' seam; the loading indicator's went to the
    // window as it is.
    if (auto* gpu = dynamic_cast<frame::GpuCompositor*>(m_compositor.get()))
        gpu->acquire_with(m_tools.acquire);
    // Everything this object held moves into the clock renderer; afterwards m_compositor is null
    // and m_loading is empty, so this object draws no more loading frames.
    auto renderer = std::make_unique<SvgClockRenderer>(SvgClockRendererParts {
        .compositor = std::move(m_compositor),
        .background = std::move(*background),
        .renderers = std::move(drawing.renderers),
        .element_svg = std::move(m_element_svg),
        .background_svg = std::move(m_background_svg),
        .elements = std::move(m_elements),
        .style = std::move(m_style),
        .clear_color = m_clear_color,
        .face_size = drawing.face_size,
        .size_factor = m_size_factor,
        .tools = m_tools.preparation,
    });
    return PreparationReady<SvgClockRenderer> { std::move(renderer) };
}

timing::Clock::Instant PendingSvgRenderer::next_loading_frame() const
{
    // A last frame at instant T asks for T + 16 ms; with no indicator, or none drawn yet, the
    // answer is now, meaning draw at once.
    if (m_loading) {
        if (auto const last = m_loading->last_frame())
            return *last + LoadingIndicator::frame_interval;
    }
    return m_clock->now();
}

}
