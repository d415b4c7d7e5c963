#include "vantrelle-core/src/renderer/svg/workers.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/svg/log_targets.hpp"
#include "vantrelle-core/src/svg/raster.hpp"
#include "vantrelle-core/src/timing/duration.hpp"

#include "vantrelle-core/src/renderer/frame/deferred.hpp"
#include "vantrelle-core/src/renderer/svg/badge.hpp"
#include "vantrelle-core/src/renderer/svg/digit.hpp"
#include "vantrelle-core/src/renderer/svg/glyph.hpp"
#include "vantrelle-core/src/renderer/svg/hand.hpp"
#include "vantrelle-core/src/renderer/svg/sprite.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace vantrelle_core::renderer::svg {

namespace {

using vantrelle_core::svg::parse_svg_tree;
using vantrelle_core::svg::rasterize_svg;
using vantrelle_core::svg::tree_size;

constexpr uint64_t bytes_per_pixel = 4;

std::string mebibytes(uint64_t bytes)
{
    return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
}

std::unique_ptr<ElementRenderer> create_badge(PreparationTools const& tools)
{
    if (tools.create_badge)
        return tools.create_badge();
    return BadgeRenderer::create();
}

// Each body ends without a message on anything thrown (a pixmap too large to allocate, a
// library's exception): the receiver then sees the channel closed.
template <typename Body>
void guarded(std::string_view job, Body&& body)
{
    try {
        body();
    } catch (std::exception const& error) {
        platform::log::debug(RENDERER_LOG_TARGET, "The {} job ended on an exception: {}", job, error.what());
    } catch (...) {
        platform::log::debug(RENDERER_LOG_TARGET, "The {} job ended on an exception", job);
    }
}

uint64_t texture_bytes(uint32_t width, uint32_t height)
{
    return uint64_t { width } * height * bytes_per_pixel;
}

// What is rasterised fitted into the canvas comes out at the face's size, a pixel a side at
// least.
uint64_t face_sized_texture_bytes(PixelSize face)
{
    return texture_bytes(std::max(face.width, 1u), std::max(face.height, 1u));
}

// The element text fitted into the canvas, as the part renderers rasterise it.
vantrelle_core::svg::FittedSize fitted_canvas(TextureEstimateContext const& at)
{
    return vantrelle_core::svg::fitted_size(tree_size(at.tree), at.canvas.width, at.canvas.height);
}

// The texture a part rasterised over its own pixel box takes, that box worked out from the
// tree's bounds as the rasteriser does.
uint64_t part_texture_bytes(std::string_view id, TextureEstimateContext const& at)
{
    auto const box = vantrelle_core::svg::part_pixel_box(at.tree.ink_bounds(id), fitted_canvas(at));
    return texture_bytes(box.width, box.height);
}

using vantrelle_core::svg::Rasteriser;
using TreePointer = std::unique_ptr<SvgTree>;

// The preparation's rasteriser: the one the job was given, else a new one; its time budget
// starts now.
std::expected<std::unique_ptr<Rasteriser>, std::string> job_rasteriser(
    std::unique_ptr<Rasteriser> given, PreparationTools const& tools)
{
    if (!given) {
        auto made = tools.make_rasteriser();
        if (!made)
            return made;
        given = std::move(*made);
    }
    given->start_budget();
    return given;
}

std::expected<TreePointer, std::string> parse_element_svg(
    Rasteriser& rasteriser, std::string_view element_svg)
{
    auto tree = parse_svg_tree(rasteriser, element_svg);
    if (!tree)
        return std::unexpected(fmt::format("Failed to parse SVG: {}", tree.error()));
    return tree;
}

// Decoded images take memory before any texture is made of them: together no more than the
// textures may.
platform::svg::ImageLimits image_limits(SharedGpu const& gpu, PreparationTools const& tools, PixelSize window)
{
    platform::svg::ImageLimits limits;
    if (auto const budget = texture_budget(gpu, tools, window))
        limits.max_total_pixels = std::min(limits.max_total_pixels, budget->bytes / bytes_per_pixel);
    return limits;
}

std::expected<void, std::string> check_budget(SharedGpu const& gpu, SvgTree& tree,
    std::span<ElementDescription const> elements, DrawingSizes const& sizes, PreparationTools const& tools)
{
    auto const budget = texture_budget(gpu, tools, sizes.window);
    auto const limits = image_limits(gpu, tools, sizes.window);
    tree.limit_image_pixels(limits.max_total_pixels);
    // Images decoded before the budget was known count against it too.
    if (budget && tree.decoded_image_pixels() > limits.max_total_pixels)
        return std::unexpected(fmt::format("The face's images decode to {} pixels, past the {} that {} holds",
            tree.decoded_image_pixels(), limits.max_total_pixels, budget->source));
    TextureEstimateContext const at { .tree = tree, .canvas = sizes.canvas, .face = sizes.face };
    auto checked = budget ? check_texture_budget(elements, at, budget->bytes, budget->source)
                          : check_texture_budget(elements, at, std::nullopt);
    // Measuring the parts decodes their images: one refused is the reason, whatever the sum.
    if (auto refusal = tree.refusal())
        return std::unexpected(std::move(*refusal));
    return checked;
}

// The element text parsed, and the drawing checked against the budget before anything of it
// is rasterised.
std::expected<TreePointer, std::string> parse_within_budget(Rasteriser& rasteriser, SharedGpu const& gpu,
    std::string_view element_svg, std::span<ElementDescription const> elements, DrawingSizes const& sizes,
    PreparationTools const& tools)
{
    auto tree = parse_element_svg(rasteriser, element_svg);
    if (!tree)
        return tree;
    if (auto checked = check_budget(gpu, **tree, elements, sizes, tools); !checked)
        return std::unexpected(std::move(checked.error()));
    return tree;
}

// One renderer per element from the parsed element text, prepared, in order, and the badge last.
// One element's renderer, made and prepared.
std::expected<std::unique_ptr<ElementRenderer>, std::string> prepare_element(ElementDescription description,
    PrepareContext const& context, PreparationTools const& tools,
    std::shared_ptr<timing::Clock const> const& clock)
{
    std::string const id = description.id;
    platform::log::debug(RENDERER_LOG_TARGET, "  Creating renderer for element '{}'", id);
    auto const noted = clock->now();
    auto renderer = tools.create_element ? tools.create_element(std::move(description))
                                         : create_element_renderer(std::move(description), clock);
    if (!renderer)
        return renderer;
    if (auto prepared = (*renderer)->prepare(context); !prepared)
        return std::unexpected(std::move(prepared.error()));
    platform::log::debug(RENDERER_LOG_TARGET, "  Element '{}' prepared in {}", id,
        timing::format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now() - noted)));
    return renderer;
}

// Makes the images of parts prepared side by side one at a time, as the compositor's maker
// is used by one thread at a time.
class SerialImageMaker final : public frame::ImageMaker {
public:
    explicit SerialImageMaker(std::shared_ptr<frame::ImageMaker const> images)
        : m_images(std::move(images))
    {
    }

    std::expected<frame::SharedImage, std::string> make(
        frame::PixelsView pixels, std::string_view label) const override
    {
        std::lock_guard const hold(m_mutex);
        return m_images->make(pixels, label);
    }
    uint32_t max_side() const override { return m_images->max_side(); }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<frame::ImageMaker const> m_images;
};

// One renderer per element from the parsed element text, prepared, in order, and the badge
// last. With more than one rasteriser in the tools, the elements are shared out among this
// thread, on `tree`, and threads of their own, each with a rasteriser and a tree of its own:
// each takes the next element not yet taken, so a slow part does not hold up the others.
std::expected<ElementRenderers, std::string> make_element_renderers(SharedGpu const& gpu,
    std::string_view element_svg, SvgTree const& tree, std::vector<ElementDescription> elements,
    DrawingSizes const& sizes, PreparationTools const& tools)
{
    GlyphSetCache glyph_sets;
    auto const text_rasteriser =
        std::make_shared<vantrelle_core::svg::SharedRasteriser>(tools.make_rasteriser);
    auto const clock = tools.clock ? tools.clock : timing::system_clock();
    std::size_t const side_by_side =
        std::clamp<std::size_t>(tools.rasterisers, 1, std::max<std::size_t>(elements.size(), 1));
    SharedGpu shared = gpu;
    if (side_by_side > 1)
        shared.images = std::make_shared<SerialImageMaker>(gpu.images);

    using Made = std::expected<std::unique_ptr<ElementRenderer>, std::string>;
    std::vector<std::optional<Made>> made(elements.size());
    std::atomic<std::size_t> next { 0 };
    std::atomic<bool> failed { false };
    auto const work = [&](SvgTree const& worker_tree) {
        PrepareContext const context = make_prepare_context(shared, element_svg, worker_tree, glyph_sets,
            sizes.window, sizes.canvas, sizes.face, text_rasteriser);
        for (std::size_t i = next++; i < elements.size() && !failed; i = next++) {
            made[i] = prepare_element(std::move(elements[i]), context, tools, clock);
            if (!*made[i])
                failed = true;
        }
    };

    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < side_by_side; ++k) {
        try {
            helpers.emplace_back([&] {
                // A helper that cannot be had leaves its share to the others.
                try {
                    auto rasteriser = job_rasteriser(nullptr, tools);
                    if (!rasteriser)
                        return;
                    auto own = parse_element_svg(**rasteriser, element_svg);
                    if (!own)
                        return;
                    (*own)->limit_image_pixels(image_limits(gpu, tools, sizes.window).max_total_pixels);
                    work(**own);
                } catch (...) {
                    platform::log::debug(RENDERER_LOG_TARGET, "A part's helper ended on an exception");
                }
            });
        } catch (std::system_error const&) {
            break;
        }
    }
    work(tree);
    for (auto& helper : helpers)
        helper.join();

    ElementRenderers renderers;
    renderers.reserve(elements.size() + 1);
    // Elements are taken in order, so every one before a failed one was made: the first failure
    // in order is the one a drawing made one part after another meets.
    for (auto& part : made) {
        if (!part)
            break;
        if (!*part)
            return std::unexpected(std::move(part->error()));
        renderers.push_back(std::move(**part));
    }
    if (renderers.size() != elements.size())
        return std::unexpected(std::string("Not every element of the face could be prepared"));

    PrepareContext const context = make_prepare_context(
        shared, element_svg, tree, glyph_sets, sizes.window, sizes.canvas, sizes.face, text_rasteriser);
    auto badge = create_badge(tools);
    if (auto prepared = badge->prepare(context); !prepared)
        return std::unexpected(std::move(prepared.error()));
    renderers.push_back(std::move(badge));
    return renderers;
}

// Whether the parts, made before the compositor is there, fit the budget of a compositor that
// keeps its images in this process's memory: they are kept here as pixels meanwhile. Those
// that do not fit wait for the compositor, whose budget decides.
bool fits_before_compositor(SvgTree const& tree, FirstDrawingJob const& job, DrawingSizes const& sizes)
{
    auto const budget = texture_budget(SharedGpu {}, job.tools, sizes.window);
    if (!budget)
        return true;
    TextureEstimateContext const at { .tree = tree, .canvas = sizes.canvas, .face = sizes.face };
    return check_texture_budget(job.elements, at, budget->bytes, budget->source).has_value()
        && !tree.refusal();
}

template <typename Body>
std::expected<PreparationReceiver, std::string> start_job(ThreadStarter const& start_thread, Body body)
{
    auto [sender, receiver] = make_channel<PreparationMessage>();
    auto started = start_thread(
        [sender = std::move(sender), body = std::move(body)]() mutable { body(std::move(sender)); });
    if (!started)
        return std::unexpected(std::move(started.error()));
    return std::move(receiver);
}

}

namespace {

// Workers are never joined, so one may still run when the process exits. The exit then tears
// down the libraries' global state under it (libxml2 frees its locks, static objects go); so
// while a worker runs, the exit ends the process at once with its status instead. Never
// destroyed, as it is read at exit.
std::atomic<int>& running_workers()
{
    static auto* const count = new std::atomic<int>(0);
    return *count;
}

void exit_without_teardown_while_workers_run(int status, void*)
{
    if (running_workers().load() == 0)
        return;
    std::fflush(nullptr);
    std::_Exit(status);
}

}

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body)
{
    [[maybe_unused]] static bool const exit_guarded =
        on_exit(exit_without_teardown_while_workers_run, nullptr) == 0;
    ++running_workers();
    try {
        std::thread([body = std::move(body)]() mutable {
            body();
            // What the job holds goes while it still counts as running.
            body = nullptr;
            --running_workers();
        }).detach();
    } catch (std::system_error const& error) {
        --running_workers();
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

void prepare_first_drawing(PreparationSender sender, FirstDrawingJob job)
{
    guarded("first drawing", [&] {
        auto const failed = [&](std::string message) {
            std::move(sender).send(Failed { std::move(message) });
        };
        auto rasteriser = job_rasteriser(std::move(job.rasteriser), job.tools);
        if (!rasteriser)
            return failed(std::move(rasteriser.error()));
        auto tree = parse_svg_tree(**rasteriser, job.background_svg);
        if (!tree)
            return failed(std::move(tree.error()));
        auto sizes = drawing_sizes(job.window, job.size_factor, tree_size(**tree));
        auto element_tree = parse_element_svg(**rasteriser, job.element_svg);
        if (!element_tree)
            return failed(std::move(element_tree.error()));
        // The documents go before the drawing is sent: what the renderers keep of the
        // rasteriser is then theirs alone.
        auto const send = [&](PreparedDrawing drawing) {
            tree->reset();
            element_tree->reset();
            std::move(sender).send(std::move(drawing));
        };

        // Drawn before the GPU is there, the preview's images are held to the face's limits
        // alone; after, to the textures' budget too.
        platform::svg::ImageLimits limits;
        auto const rasterize_preview = [&] {
            platform::log::debug(RENDERER_LOG_TARGET, "Rendering preview background...");
            return rasterize_svg(**rasteriser, job.background_svg, sizes.preview.width, sizes.preview.height,
                vantrelle_core::svg::default_max_pixmap_side, limits);
        };
        // While the compositor is set up, the preview is drawn for the window as it is, and the
        // parts too unless a budget of the tools' own must refuse them first: their images are
        // kept as pixels until the compositor that makes them is there. A window that comes
        // in another size has its parts made again.
        std::optional<SharedGpu> gpu;
        std::optional<std::expected<Pixmap, std::string>> preview;
        if (auto* ready = std::get_if<SharedGpu>(&job.gpu)) {
            gpu = *ready;
        } else {
            preview = rasterize_preview();
            auto deferred = std::make_shared<frame::DeferredImageMaker>();
            // A part that fails here fails again, with its text, once the compositor is there.
            std::optional<ElementRenderers> early;
            if (!job.tools.texture_budget && *preview && fits_before_compositor(**element_tree, job, sizes)) {
                platform::log::debug(RENDERER_LOG_TARGET, "Creating element renderers...");
                SharedGpu const provisional { .images = deferred };
                auto made = make_element_renderers(provisional, job.element_svg, **element_tree,
                    metadata::clone_element_descriptions(job.elements), sizes, job.tools);
                if (made)
                    early = std::move(*made);
            }
            auto handed = std::get<GpuReceiver>(job.gpu).receive();
            if (!handed)
                return;
            gpu = std::move(handed->gpu);
            if (handed->window != job.window) {
                sizes = drawing_sizes(handed->window, job.size_factor, tree_size(**tree));
                preview.reset();
            } else if (early) {
                if (auto checked = check_budget(*gpu, **element_tree, job.elements, sizes, job.tools);
                    !checked)
                    return failed(std::move(checked.error()));
                if (auto made = deferred->resolve(gpu->images); !made)
                    return failed(std::move(made.error()));
                return send(PreparedDrawing { std::move(**preview), std::move(*early), sizes.face });
            }
        }
        if (auto checked = check_budget(*gpu, **element_tree, job.elements, sizes, job.tools); !checked)
            return failed(std::move(checked.error()));
        limits = image_limits(*gpu, job.tools, sizes.window);
        if (!preview)
            preview = rasterize_preview();
        if (!*preview)
            return failed(std::move(preview->error()));

        platform::log::debug(RENDERER_LOG_TARGET, "Creating element renderers...");
        auto renderers = make_element_renderers(
            *gpu, job.element_svg, **element_tree, std::move(job.elements), sizes, job.tools);
        if (!renderers)
            return failed(std::move(renderers.error()));
        send(PreparedDrawing { std::move(**preview), std::move(*renderers), sizes.face });
    });
}

void render_full_size_background(PreparationSender sender,
    vantrelle_core::svg::RasteriserFactory const& make_rasteriser, std::string background_svg,
    PixelSize canvas, uint32_t max_side)
{
    guarded("full size background", [&] {
        auto rasteriser = make_rasteriser();
        if (!rasteriser) {
            std::move(sender).send(Failed { std::move(rasteriser.error()) });
            return;
        }
        auto background = rasterize_svg(**rasteriser, background_svg, canvas.width, canvas.height, max_side);
        if (!background) {
            std::move(sender).send(Failed { std::move(background.error()) });
            return;
        }
        std::move(sender).send(FullSizeBackground { std::move(*background) });
    });
}

void prepare_new_style(PreparationSender sender, NewStyleJob job)
{
    guarded("new style", [&] {
        auto& style = job.style;
        auto const failed = [&](std::string message) {
            std::move(sender).send(Failed { std::move(message) });
        };
        auto rasteriser = job_rasteriser(nullptr, job.tools);
        if (!rasteriser)
            return failed(std::move(rasteriser.error()));
        auto tree = parse_svg_tree(**rasteriser, style.background_svg);
        if (!tree)
            return failed(std::move(tree.error()));
        auto const sizes = drawing_sizes(job.window, style.size_factor, tree_size(**tree));
        tree->reset();
        auto element_tree =
            parse_within_budget(**rasteriser, job.gpu, style.element_svg, style.elements, sizes, job.tools);
        if (!element_tree)
            return failed(std::move(element_tree.error()));
        auto background = rasterize_svg(**rasteriser, style.background_svg, sizes.canvas.width,
            sizes.canvas.height, job.gpu.images->max_side(), image_limits(job.gpu, job.tools, sizes.window));
        if (!background)
            return failed(std::move(background.error()));
        // The renderer keeps the style's elements, to check the budget again on a resize.
        auto elements = metadata::clone_element_descriptions(style.elements);
        auto renderers = make_element_renderers(
            job.gpu, style.element_svg, **element_tree, std::move(style.elements), sizes, job.tools);
        if (!renderers)
            return failed(std::move(renderers.error()));
        element_tree->reset();
        std::move(sender).send(PreparedStyle {
            .background = std::move(*background),
            .renderers = std::move(*renderers),
            .face_size = sizes.face,
            .element_svg = std::move(style.element_svg),
            .background_svg = std::move(style.background_svg),
            .elements = std::move(elements),
            .fade = style.fade,
            .size_factor = style.size_factor,
        });
    });
}

std::expected<PreparationReceiver, std::string> start_first_drawing(FirstDrawingJob job)
{
    auto const start_thread = job.tools.start_thread;
    return start_job(start_thread, [job = std::move(job)](PreparationSender sender) mutable {
        prepare_first_drawing(std::move(sender), std::move(job));
    });
}

std::expected<PreparationReceiver, std::string> start_full_size_background(
    PreparationTools const& tools, std::string background_svg, PixelSize canvas, uint32_t max_side)
{
    return start_job(tools.start_thread,
        [make_rasteriser = tools.make_rasteriser, background_svg = std::move(background_svg), canvas,
            max_side](PreparationSender sender) mutable {
            render_full_size_background(
                std::move(sender), make_rasteriser, std::move(background_svg), canvas, max_side);
        });
}

std::expected<PreparationReceiver, std::string> start_new_style(NewStyleJob job)
{
    auto const start_thread = job.tools.start_thread;
    return start_job(start_thread, [job = std::move(job)](PreparationSender sender) mutable {
        prepare_new_style(std::move(sender), std::move(job));
    });
}

uint64_t hand_texture_bytes(ElementDescription const& hand, TextureEstimateContext const& at)
{
    return part_texture_bytes(hand.id, at);
}

// One value's texture at a time, over the box of the value shown. No layout of the face's
// text bounds that box for every value: a longer number reaches further, on the side its
// anchor sets. The box is clipped to the fitted canvas, so that is the bound that always holds.
uint64_t digit_texture_bytes(ElementDescription const&, TextureEstimateContext const& at)
{
    auto const fitted = fitted_canvas(at);
    return texture_bytes(fitted.width, fitted.height);
}

uint64_t sprite_texture_bytes(ElementDescription const& sprite, TextureEstimateContext const& at)
{
    uint32_t const count = count_sprite_frames(at.tree, sprite.id);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i)
        bytes += part_texture_bytes(fmt::format("{}_{}", sprite.id, i), at);
    return bytes;
}

// The glyph renderer's scale and crop: each glyph's ink box times the fit, rounded up. A glyph
// without a box is never drawn.
uint64_t glyph_set_texture_bytes(std::string_view prefix, TextureEstimateContext const& at)
{
    float const scale = fit_scale(tree_size(at.tree), at.canvas);
    uint32_t const count = count_sprite_frames(at.tree, prefix);
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < count; ++i) {
        auto const box = at.tree.ink_bounds(fmt::format("{}_{}", prefix, i));
        if (!box)
            continue;
        bytes += texture_bytes(saturating_u32(std::ceil(static_cast<float>(box->width) * scale)),
            saturating_u32(std::ceil(static_cast<float>(box->height) * scale)));
    }
    return bytes;
}

uint64_t background_texture_bytes(TextureEstimateContext const& at)
{
    return face_sized_texture_bytes(at.face);
}

uint64_t estimated_texture_bytes(ElementDescription const& description, TextureEstimateContext const& at,
    std::vector<std::string>& seen_glyph_sets)
{
    auto const& transform = description.transform;
    if (transform.rotate_if())
        return hand_texture_bytes(description, at);
    if (transform.text_if())
        return digit_texture_bytes(description, at);
    auto const& glyphs = transform.sprite_if()->glyphs;
    if (!glyphs)
        return sprite_texture_bytes(description, at);
    if (std::ranges::find(seen_glyph_sets, glyphs->prefix) != seen_glyph_sets.end())
        return 0;
    seen_glyph_sets.push_back(glyphs->prefix);
    return glyph_set_texture_bytes(glyphs->prefix, at);
}

std::optional<TextureBudget> texture_budget(
    SharedGpu const& gpu, PreparationTools const& tools, PixelSize window)
{
    if (tools.texture_budget)
        return TextureBudget { .bytes = *tools.texture_budget };
    if (gpu.device_memory && *gpu.device_memory != 0)
        return TextureBudget { .bytes = *gpu.device_memory / 2 };
    // Images the compositor keeps in this process's memory: a quarter of the machine's, and no
    // more than the window's size a number of times over, which is room for the larger images
    // of a larger screen.
    uint64_t const window_images =
        uint64_t { cpu_budget_window_images } * texture_bytes(window.width, window.height);
    auto const pages = ::sysconf(_SC_PHYS_PAGES);
    auto const page = ::sysconf(_SC_PAGESIZE);
    uint64_t budget = window_images;
    if (pages > 0 && page > 0)
        budget = std::min(budget, static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) / 4);
    if (budget == 0)
        return std::nullopt;
    return TextureBudget { .bytes = budget, .source = cpu_budget_source };
}

std::expected<void, std::string> check_texture_budget(std::span<ElementDescription const> elements,
    TextureEstimateContext const& at, std::optional<uint64_t> budget, std::string_view budget_source)
{
    if (!budget)
        return {};
    auto const refusal = [&](std::string_view what, uint64_t needed) {
        return std::unexpected(fmt::format("{} needs up to {} of textures at a face of {}x{}, which takes "
                                           "the drawing past {}, {}",
            what, mebibytes(needed), at.face.width, at.face.height, mebibytes(*budget), budget_source));
    };
    uint64_t const background = background_texture_bytes(at);
    if (background > *budget)
        return refusal("The background", background);
    uint64_t total = background;
    std::vector<std::string> seen_glyph_sets;
    for (auto const& description : elements) {
        uint64_t const needed = estimated_texture_bytes(description, at, seen_glyph_sets);
        if (needed > *budget - total)
            return refusal(fmt::format("Element '{}'", description.id), needed);
        total += needed;
    }
    return {};
}

PrepareContext make_prepare_context(SharedGpu const& gpu, std::string_view svg_text, SvgTree const& tree,
    GlyphSetCache& glyph_sets, PixelSize window, PixelSize canvas, PixelSize face,
    std::shared_ptr<vantrelle_core::svg::SharedRasteriser> text_rasteriser)
{
    return PrepareContext {
        .images = gpu.images,
        .svg_text = svg_text,
        .tree = tree,
        .glyph_sets = glyph_sets,
        .text_rasteriser = std::move(text_rasteriser),
        .window_width = window.width,
        .window_height = window.height,
        .canvas_width = canvas.width,
        .canvas_height = canvas.height,
        .face_width = face.width,
        .face_height = face.height,
    };
}

std::expected<ElementRenderers, std::string> create_element_renderers(SharedGpu const& gpu,
    std::string_view element_svg, std::vector<ElementDescription> elements, PixelSize window,
    PixelSize canvas, PixelSize face, PreparationTools const& tools)
{
    auto rasteriser = job_rasteriser(nullptr, tools);
    if (!rasteriser)
        return std::unexpected(std::move(rasteriser.error()));
    auto tree = parse_element_svg(**rasteriser, element_svg);
    if (!tree)
        return std::unexpected(std::move(tree.error()));
    return create_element_renderers(gpu, element_svg, **tree, std::move(elements),
        { .window = window, .canvas = canvas, .face = face }, tools);
}

std::expected<ElementRenderers, std::string> create_element_renderers(SharedGpu const& gpu,
    std::string_view element_svg, SvgTree& tree, std::vector<ElementDescription> elements,
    DrawingSizes const& sizes, PreparationTools const& tools)
{
    if (auto checked = check_budget(gpu, tree, elements, sizes, tools); !checked)
        return std::unexpected(std::move(checked.error()));
    return make_element_renderers(gpu, element_svg, tree, std::move(elements), sizes, tools);
}

std::expected<std::unique_ptr<ElementRenderer>, std::string> create_element_renderer(
    ElementDescription description, std::shared_ptr<timing::Clock const> clock)
{
    using Result = std::expected<std::unique_ptr<ElementRenderer>, std::string>;
    auto const boxed = [](auto made) -> Result {
        if (!made)
            return std::unexpected(std::move(made.error()));
        return std::unique_ptr<ElementRenderer>(std::move(*made));
    };
    auto const& transform = description.transform;
    if (transform.rotate_if())
        return boxed(HandRenderer::create(std::move(description)));
    if (transform.text_if())
        return boxed(DigitRenderer::create(std::move(description)));
    if (transform.sprite_if()->glyphs)
        return boxed(GlyphRenderer::create(std::move(description), std::move(clock)));
    return boxed(SpriteRenderer::create(std::move(description)));
}

}
