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
#include <span>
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
    std::vector<ElementDescription> elements; // the shown elements the renderers were made for
    std::optional<Fade> fade;
    float size_factor = metadata::default_size_factor;
};
struct Failed {
    std::string message;
};
using PreparationMessage = std::variant<PreparedDrawing, FullSizeBackground, PreparedStyle, Failed>;
using PreparationSender = Sender<PreparationMessage>;
using PreparationReceiver = Receiver<PreparationMessage>;

using ElementFactory =
    std::function<std::expected<std::unique_ptr<ElementRenderer>, std::string>(ElementDescription)>;
using BadgeFactory = std::function<std::unique_ptr<ElementRenderer>()>;
// Runs the body on a new thread that nobody joins; the system's text when none can be had.
using ThreadStarter = std::function<std::expected<void, std::string>(std::move_only_function<void()> body)>;

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body);

// What the preparation is made with. Tests put fakes in place of the real parts.
struct PreparationTools {
    ThreadStarter start_thread = start_detached_thread;
    ElementFactory create_element = {}; // empty: create_element_renderer
    BadgeFactory create_badge = {}; // empty: the BadgeRenderer
    // Texture bytes one drawing may take; none: half of the device memory the GPU reports.
    std::optional<uint64_t> texture_budget;
    std::shared_ptr<timing::Clock const> clock = timing::system_clock();
    // Where each preparation parses and draws the face; the program's are processes of their own.
    vantrelle_core::svg::RasteriserFactory make_rasteriser = vantrelle_core::svg::in_process_rasteriser;
    // How many rasterisers prepare a drawing's parts side by side.
    uint32_t rasterisers = 1;
};

// What a worker shares with the event-loop thread of the compositor that draws the clock:
// its image maker, and the memory its device has for images (none: it does not say).
struct SharedGpu {
    std::shared_ptr<frame::ImageMaker const> images;
    std::optional<uint64_t> device_memory;
};

// The compositor's share of a first drawing that started while the compositor was still
// being set up, and the window's size, which the drawing is made for.
struct ReadyGpu {
    SharedGpu gpu;
    PixelSize window;
};
using GpuSender = Sender<ReadyGpu>;
using GpuReceiver = Receiver<ReadyGpu>;

struct FirstDrawingJob {
    std::string background_svg;
    std::string element_svg;
    std::vector<ElementDescription> elements;
    PixelSize window;
    float size_factor = metadata::default_size_factor;
    // The compositor's share, or the channel it comes through once it is set up: the job then
    // parses and draws the preview and the parts meanwhile, and ends without a message when
    // the channel closes empty.
    std::variant<SharedGpu, GpuReceiver> gpu;
    PreparationTools tools;
    // Started before the job, for the metadata; none: the job starts one with the tools.
    std::unique_ptr<vantrelle_core::svg::Rasteriser> rasteriser;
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
void render_full_size_background(PreparationSender sender,
    vantrelle_core::svg::RasteriserFactory const& make_rasteriser, std::string background_svg,
    PixelSize canvas, uint32_t max_side = vantrelle_core::svg::default_max_pixmap_side);
void prepare_new_style(PreparationSender sender, NewStyleJob job);

// Starts a worker body on its own thread with a new channel; the receiver, or the text of
// the thread that could not be started.
std::expected<PreparationReceiver, std::string> start_first_drawing(FirstDrawingJob job);
// The background is drawn within `max_side` pixels a side, the compositor's images' longest.
std::expected<PreparationReceiver, std::string> start_full_size_background(PreparationTools const& tools,
    std::string background_svg, PixelSize canvas,
    uint32_t max_side = vantrelle_core::svg::default_max_pixmap_side);
std::expected<PreparationReceiver, std::string> start_new_style(NewStyleJob job);

// What every renderer of one preparation is prepared from; refers to `gpu`, `tree` and
// `glyph_sets`, which must outlive it.
PrepareContext make_prepare_context(SharedGpu const& gpu, std::string_view svg_text, SvgTree const& tree,
    GlyphSetCache& glyph_sets, PixelSize window, PixelSize canvas, PixelSize face,
    std::shared_ptr<vantrelle_core::svg::SharedRasteriser> text_rasteriser = {});

// One renderer per element, prepared, in order, and the badge last.
std::expected<ElementRenderers, std::string> create_element_renderers(SharedGpu const& gpu,
    std::string_view element_svg, std::vector<ElementDescription> elements, PixelSize window,
    PixelSize canvas, PixelSize face, PreparationTools const& tools = {});
// The same from the tree already parsed from `element_svg`, whose images are then held to the
// texture budget too.
std::expected<ElementRenderers, std::string> create_element_renderers(SharedGpu const& gpu,
    std::string_view element_svg, SvgTree& tree, std::vector<ElementDescription> elements,
    DrawingSizes const& sizes, PreparationTools const& tools);

// The renderer an element's transform asks for.
std::expected<std::unique_ptr<ElementRenderer>, std::string> create_element_renderer(
    ElementDescription description, std::shared_ptr<timing::Clock const> clock = timing::system_clock());

// ---- Texture budget ----
// What the textures of one drawing are estimated from: the tree of its element text and the
// sizes it is prepared at. Nothing is rasterised for an estimate.
struct TextureEstimateContext {
    SvgTree const& tree;
    PixelSize canvas;
    PixelSize face;
};

// The texture bytes each kind of renderer allocates when prepared at those sizes, one
// function per kind, so that a renderer that changes what it allocates changes its own line.
// A hand and each sprite frame take their own pixel box; a digit, whose box changes with its
// value, is bounded by the fitted canvas.
uint64_t hand_texture_bytes(ElementDescription const& hand, TextureEstimateContext const& at);
uint64_t digit_texture_bytes(ElementDescription const& digit, TextureEstimateContext const& at);
uint64_t sprite_texture_bytes(ElementDescription const& sprite, TextureEstimateContext const& at);
// Every glyph of the set, cropped to its box as the glyph renderer draws it.
uint64_t glyph_set_texture_bytes(std::string_view prefix, TextureEstimateContext const& at);
// The full-size background.
uint64_t background_texture_bytes(TextureEstimateContext const& at);

// What the element adds to its drawing: its renderer's estimate; a glyph set counts for the
// first element of its prefix only (the prefixes counted so far are in `seen_glyph_sets`).
uint64_t estimated_texture_bytes(ElementDescription const& description, TextureEstimateContext const& at,
    std::vector<std::string>& seen_glyph_sets);

// What a budget is, for its refusal.
inline constexpr std::string_view gpu_budget_source = "half of the GPU memory";
inline constexpr std::string_view cpu_budget_source = "the images the CPU compositor keeps";
// The CPU compositor keeps at most this many images the size of the window.
inline constexpr uint32_t cpu_budget_window_images = 32;

struct TextureBudget {
    uint64_t bytes = 0;
    std::string_view source = gpu_budget_source;
};

// Image bytes one drawing may take at a window of that size: the tools' budget, or half of the
// device memory the GPU reports; where the compositor keeps images in this process's memory
// (it reports no device memory), the smaller of a quarter of the machine's memory and
// `cpu_budget_window_images` images the size of the window.
std::optional<TextureBudget> texture_budget(
    SharedGpu const& gpu, PreparationTools const& tools, PixelSize window);

// The background and the elements, summed from the descriptions alone: a drawing past the
// budget is refused before anything is rasterised, naming the element that takes it past.
std::expected<void, std::string> check_texture_budget(std::span<ElementDescription const> elements,
    TextureEstimateContext const& at, std::optional<uint64_t> budget,
    std::string_view budget_source = gpu_budget_source);

}
