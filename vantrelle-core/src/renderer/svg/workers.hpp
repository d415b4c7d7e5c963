#pragma once
// The slow work of a drawing, each job on a detached thread of its own that reports through
// a one-message channel: the first drawing (preview background and element renderers), the
// full-size background, and a new style. Also the factory of element renderers.
#include "platform/gpu/gpu.hpp"
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/svg/channel.hpp"
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/sizes.hpp"
#include "vantrelle-core/src/renderer/svg/style.hpp"
#include "vantrelle-core/src/timing/clock.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantrelle_core::renderer::svg {

using vantrelle_core::svg::Pixmap;
using ElementRenderers = std::vector<std::unique_ptr<ElementRenderer>>;

// The one message of a preparation job.
struct PreparedDrawing {
    Pixmap preview;
    ElementRenderers renderers; // in drawing order, the badge last
    PixelSize face_size;
};
struct FullSizeBackground {
    Pixmap background; // at canvas size
};
struct PreparedStyle {
    Pixmap background; // at canvas size
    ElementRenderers renderers;
    PixelSize face_size;
    std::string element_svg;
    std::string background_svg;
    std::optional<Fade> fade;
    float size_factor = metadata::default_size_factor;
};
struct Failed {
    std::string message;
};
using PreparationMessage = std::variant<PreparedDrawing, FullSizeBackground, PreparedStyle, Failed>;
using PreparationSender = Sender<PreparationMessage>;
using PreparationReceiver = Receiver<PreparationMessage>;

using ElementFactory = std::function<std::expected<std::unique_ptr<ElementRenderer>, std::string>(ElementDescription)>;
using BadgeFactory = std::function<std::unique_ptr<ElementRenderer>()>;
// Runs the body on a new thread that nobody joins; the system's text when none can be had.
using ThreadStarter = std::function<std::expected<void, std::string>(std::move_only_function<void()> body)>;

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body);

// What the preparation is made with. Tests put fakes in place of the real parts.
struct PreparationTools {
    ThreadStarter start_thread = start_detached_thread;
    ElementFactory create_element = {}; // empty: create_element_renderer
    BadgeFactory create_badge = {};     // empty: the BadgeRenderer
    // Texture bytes one drawing may take; none: half of the device memory the GPU reports.
    std::optional<uint64_t> texture_budget;
    std::shared_ptr<timing::Clock const> clock = timing::system_clock();
};

// The GPU objects a worker shares with the event-loop thread.
struct SharedGpu {
    platform::gpu::Device device;
    platform::gpu::Queue queue;
    std::shared_ptr<gpu::RenderResources const> resources;
};

struct FirstDrawingJob {
    std::string background_svg;
    std::string element_svg;
    std::vector<ElementDescription> elements;
    PixelSize window;
    float size_factor = metadata::default_size_factor;
    SharedGpu gpu;
    PreparationTools tools;
};

struct NewStyleJob {
    StyledFace style;
    PixelSize window;
    SharedGpu gpu;
    PreparationTools tools;
};

// Worker bodies: they return nothing and report through the channel. Every failure they
// meet, an SVG text that does not parse included, is sent as `Failed` with its text; only
// what they throw ends them without a message.
void prepare_first_drawing(PreparationSender sender, FirstDrawingJob job);
void render_full_size_background(PreparationSender sender, std::string background_svg, PixelSize canvas);
void prepare_new_style(PreparationSender sender, NewStyleJob job);

// Starts a worker body on its own thread with a new channel; the receiver, or the text of
// the thread that could not be started.
std::expected<PreparationReceiver, std::string> start_first_drawing(FirstDrawingJob job);
std::expected<PreparationReceiver, std::string> start_full_size_background(ThreadStarter const& start_thread,
    std::string background_svg, PixelSize canvas);
std::expected<PreparationReceiver, std::string> start_new_style(NewStyleJob job);

// One renderer per element, prepared, in order, and the badge last.
// What every renderer of one preparation is prepared from; refers to `gpu`, `tree` and
// `glyph_sets`, which must outlive it.
PrepareContext make_prepare_context(SharedGpu const& gpu, std::string_view svg_text, SvgTree const& tree,
    GlyphSetCache& glyph_sets, PixelSize window, PixelSize canvas, PixelSize face);

std::expected<ElementRenderers, std::string> create_element_renderers(SharedGpu const& gpu,
    std::string_view element_svg, std::vector<ElementDescription> elements, PixelSize window, PixelSize canvas,
    PixelSize face, PreparationTools const& tools = {});

// The renderer an element's transform asks for.
std::expected<std::unique_ptr<ElementRenderer>, std::string> create_element_renderer(ElementDescription description,
    std::shared_ptr<timing::Clock const> clock = timing::system_clock());

// The texture bytes an element may take at most at that face size: one face-sized texture
// a frame (a glyph set once per prefix; see `seen_glyph_sets`).
uint64_t estimated_texture_bytes(ElementDescription const& description, SvgTree const& tree, PixelSize face,
    std::vector<std::string>& seen_glyph_sets);

}
