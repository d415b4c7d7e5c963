#include "vantrelle-core/src/renderer/svg/glyph.hpp"

#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/timing/duration.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

namespace vantrelle_core::renderer::svg {

namespace {

namespace pg = platform::gpu;
using timing::seconds_f32;
using vantrelle_core::svg::CroppedElement;

struct ErrorText {
    std::string_view wrong_transform;
    std::string_view marker_not_resolved;
};
constexpr ErrorText errors {
    .wrong_transform = "GlyphRenderer requires Sprite transform with glyphs, got {}",
    .marker_not_resolved = "Marker '{}' of element '{}' was not resolved",
};

// Half away from zero, then saturated into the signed 32-bit range; NaN gives 0.
int32_t rounded_i32(float value)
{
    if (std::isnan(value))
        return 0;
    float const rounded = std::round(value);
    if (rounded >= 2147483648.0f)
        return std::numeric_limits<int32_t>::max();
    if (rounded < -2147483648.0f)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(rounded);
}

std::array<float, 4> rect_floats(GlyphRect const& rect)
{
    return { static_cast<float>(rect.x), static_cast<float>(rect.y), static_cast<float>(rect.width),
        static_cast<float>(rect.height) };
}

// The quad of the window pixels (left, top) to (right, bottom); 64-bit sums so that a
// saturated position plus a size cannot wrap.
gpu::Quad rect_quad(
    int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t window_width, uint32_t window_height)
{
    return gpu::pixel_quad(static_cast<float>(left), static_cast<float>(top), static_cast<float>(right),
        static_cast<float>(bottom), window_width, window_height);
}

gpu::Quad glyph_quad(GlyphRect const& rect, uint32_t window_width, uint32_t window_height)
{
    return rect_quad(rect.x, rect.y, int64_t { rect.x } + rect.width, int64_t { rect.y } + rect.height,
        window_width, window_height);
}

std::expected<std::vector<CroppedElement>, std::string> rasterize_glyphs(
    SvgTree const& tree, std::string_view prefix, float scale)
{
    uint32_t const count = count_sprite_frames(tree, prefix);
    std::vector<CroppedElement> cropped;
    cropped.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        auto glyph =
            vantrelle_core::svg::rasterize_element_cropped(tree, fmt::format("{}_{}", prefix, i), scale);
        if (!glyph)
            return std::unexpected(std::move(glyph.error()));
        cropped.push_back(std::move(*glyph));
    }
    return cropped;
}

std::expected<std::vector<Glyph>, std::string> create_glyph_textures(
    PrepareContext const& context, std::string_view prefix, std::vector<CroppedElement> const& cropped)
{
    std::vector<Glyph> glyphs;
    glyphs.reserve(cropped.size());
    for (std::size_t i = 0; i < cropped.size(); ++i) {
        auto const& element = cropped[i];
        auto texture = gpu::upload_texture(context.device, context.queue, element.pixmap,
            fmt::format("Glyph {} Texture", fmt::format("{} {}", prefix, i)));
        if (!texture)
            return std::unexpected(std::move(texture.error()));
        glyphs.push_back({
            .visible = element.visible,
            .origin = element.origin,
            .width = element.pixmap.width(),
            .height = element.pixmap.height(),
            .texture = std::move(*texture),
        });
    }
    return glyphs;
}

float band_center_y(std::span<Glyph const> glyphs)
{
    if (glyphs.empty())
        return 0;
    float top = glyphs.front().visible.top;
    float bottom = glyphs.front().visible.bottom;
    for (auto const& glyph : glyphs) {
        top = std::min(top, glyph.visible.top);
        bottom = std::max(bottom, glyph.visible.bottom);
    }
    return (top + bottom) / 2;
}

// Every ordered pair, so that a fade never makes a GPU object while drawing.
std::expected<std::vector<pg::BindGroup>, std::string> create_fade_bind_groups(
    PrepareContext const& context, std::string_view prefix, std::span<Glyph const> glyphs)
{
    auto const& fade = context.resources->fade_pipeline;
    std::vector<pg::BindGroup> bind_groups;
    bind_groups.reserve(glyphs.size() * glyphs.size());
    for (std::size_t from = 0; from < glyphs.size(); ++from) {
        for (std::size_t to = 0; to < glyphs.size(); ++to) {
            auto bind_group = context.device.create_bind_group({
                .label = fmt::format("{} Fade {} to {}", prefix, from, to),
                .layout = &fade.digits_layout,
                .entries = {
                    { .binding = 0, .resource = &glyphs[from].texture.view },
                    { .binding = 1, .resource = &glyphs[to].texture.view },
                    { .binding = 2, .resource = &fade.sampler },
                },
            });
            if (!bind_group)
                return std::unexpected(bind_group.error().text());
            bind_groups.push_back(std::move(*bind_group));
        }
    }
    return bind_groups;
}

std::expected<std::shared_ptr<GlyphSet const>, std::string> build_glyph_set(
    PrepareContext const& context, std::string_view prefix)
{
    auto const document = vantrelle_core::svg::tree_size(context.tree);
    float const scale = std::min(static_cast<float>(context.canvas_width) / document.width,
        static_cast<float>(context.canvas_height) / document.height);
    auto cropped = rasterize_glyphs(context.tree, prefix, scale);
    if (!cropped)
        return std::unexpected(std::move(cropped.error()));
    auto glyphs = create_glyph_textures(context, prefix, *cropped);
    if (!glyphs)
        return std::unexpected(std::move(glyphs.error()));
    auto fade_bind_groups = create_fade_bind_groups(context, prefix, *glyphs);
    if (!fade_bind_groups)
        return std::unexpected(std::move(fade_bind_groups.error()));
    float const center_y = band_center_y(*glyphs);
    return std::make_shared<GlyphSet const>(GlyphSet {
        .glyphs = std::move(*glyphs),
        .fade_bind_groups = std::move(*fade_bind_groups),
        .center_y = center_y,
        .face_origin = {
            .x = (static_cast<float>(context.window_width) - static_cast<float>(context.face_width)) / 2,
            .y = (static_cast<float>(context.window_height) - static_cast<float>(context.face_height)) / 2,
        },
        .scale = scale,
    });
}

std::expected<std::vector<pg::Buffer>, std::string> create_glyph_quads(
    PrepareContext const& context, std::string_view id, std::span<GlyphRect const> rects)
{
    std::vector<pg::Buffer> quads;
    quads.reserve(rects.size());
    for (std::size_t i = 0; i < rects.size(); ++i) {
        auto const quad = glyph_quad(rects[i], context.window_width, context.window_height);
        auto buffer = context.device.create_buffer_init({
            .label = fmt::format("{} Glyph {} Vertices", id, i),
            .contents = gpu::bytes_of(quad),
            .usage = pg::BufferUsage::Vertex,
        });
        if (!buffer)
            return std::unexpected(buffer.error().text());
        quads.push_back(std::move(*buffer));
    }
    return quads;
}

}

std::vector<GlyphRect> glyph_pixel_positions(GlyphSet const& set, CanvasPosition position)
{
    float const s = set.scale;
    std::vector<GlyphRect> rects;
    rects.reserve(set.glyphs.size());
    for (auto const& glyph : set.glyphs) {
        float const middle = (glyph.visible.left + glyph.visible.right) / 2;
        rects.push_back({
            .x = rounded_i32((position.x - middle + glyph.origin.x) * s + set.face_origin.x),
            .y = rounded_i32((position.y - set.center_y + glyph.origin.y) * s + set.face_origin.y),
            .width = glyph.width,
            .height = glyph.height,
        });
    }
    return rects;
}

std::expected<std::unique_ptr<GlyphRenderer>, std::string> GlyphRenderer::create(
    ElementDescription description, std::shared_ptr<timing::Clock const> clock)
{
    auto const* sprite = description.transform.sprite_if();
    if (sprite == nullptr || !sprite->glyphs)
        return std::unexpected(fmt::format(errors.wrong_transform, description.transform.fmt_debug()));
    if (!sprite->glyphs->position)
        return std::unexpected(
            fmt::format(errors.marker_not_resolved, sprite->glyphs->marker, description.id));
    if (!clock)
        clock = timing::system_clock();
    return std::unique_ptr<GlyphRenderer>(new GlyphRenderer(std::move(description), std::move(clock)));
}

GlyphRenderer::GlyphRenderer(ElementDescription description, std::shared_ptr<timing::Clock const> clock)
    : m_description(std::move(description))
    , m_value_expr(m_description.transform.sprite_if()->value_expr)
    , m_prefix(m_description.transform.sprite_if()->glyphs->prefix)
    , m_marker(m_description.transform.sprite_if()->glyphs->marker)
    , m_position(*m_description.transform.sprite_if()->glyphs->position)
    , m_fade(m_description.transform.sprite_if()->glyphs->fade)
    , m_clock(std::move(clock))
{
}

// The cache stays locked through a whole build, so a set is rasterised once per preparation
// however many renderers name its prefix; a failed build leaves nothing behind.
std::expected<std::shared_ptr<GlyphSet const>, std::string> GlyphRenderer::shared_glyph_set(
    PrepareContext const& context) const
{
    std::scoped_lock lock(context.glyph_sets.mutex);
    auto& sets = context.glyph_sets.sets;
    if (auto found = sets.find(m_prefix); found != sets.end())
        return found->second;
    auto built = build_glyph_set(context, m_prefix);
    if (!built)
        return built;
    sets.emplace(m_prefix, *built);
    return built;
}

std::expected<void, std::string> GlyphRenderer::prepare(PrepareContext const& context)
{
    auto set = shared_glyph_set(context);
    if (!set)
        return std::unexpected(std::move(set.error()));
    auto rects = glyph_pixel_positions(**set, m_position);
    auto quads = create_glyph_quads(context, m_description.id, rects);
    if (!quads)
        return std::unexpected(std::move(quads.error()));

    std::optional<FadeObjects> fade_objects;
    if (m_fade) {
        auto vertices = context.device.create_buffer({
            .label = fmt::format("{} Fade Vertices", m_description.id),
            .size = sizeof(gpu::Quad),
            .usage = pg::BufferUsage::Vertex | pg::BufferUsage::CopyDst,
        });
        if (!vertices)
            return std::unexpected(vertices.error().text());
        auto uniform = context.device.create_buffer({
            .label = fmt::format("{} Fade Uniform", m_description.id),
            .size = sizeof(gpu::Fade),
            .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst,
        });
        if (!uniform)
            return std::unexpected(uniform.error().text());
        auto const& fade_pipeline = context.resources->fade_pipeline;
        auto bind_group = context.device.create_bind_group({
            .label = fmt::format("{} Fade", m_description.id),
            .layout = &fade_pipeline.uniform_layout,
            .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &*uniform } } },
        });
        if (!bind_group)
            return std::unexpected(bind_group.error().text());
        fade_objects = FadeObjects {
            .pipeline = fade_pipeline.pipeline,
            .vertices = std::move(*vertices),
            .uniform = std::move(*uniform),
            .bind_group = std::move(*bind_group),
        };
    }

    m_glyph_set = std::move(*set);
    m_glyph_rects = std::move(rects);
    m_glyph_quads = std::move(*quads);
    m_fade_objects = std::move(fade_objects);
    m_window_width = context.window_width;
    m_window_height = context.window_height;
    // The glyph shown stays, so it is drawn at once in the new size; a fade does not survive.
    m_digit_fade.reset();
    return {};
}

void GlyphRenderer::update(platform::gpu::Queue const& queue, ClockTime const& time)
{
    std::size_t const count = m_glyph_set ? m_glyph_set->glyphs.size() : 0;
    uint32_t const last = count == 0 ? 0 : static_cast<uint32_t>(count - 1);
    uint32_t const glyph = std::min(saturating_u32(m_value_expr.evaluate_number(&time)), last);
    auto const now = m_clock->now();

    if (!m_fade) {
        m_current_glyph = glyph;
        return;
    }
    if (m_current_glyph && *m_current_glyph != glyph) {
        // Replaces a running fade, which then starts from the glyph that was fading in.
        m_digit_fade = DigitFade { .start = now, .from = *m_current_glyph };
    } else if (m_digit_fade && now - m_digit_fade->start >= metadata::fade_nanoseconds(*m_fade)) {
        m_digit_fade.reset();
    }
    m_current_glyph = glyph;
    if (m_digit_fade && m_fade_objects && m_digit_fade->from < m_glyph_rects.size()
        && glyph < m_glyph_rects.size()) {
        m_fade_progress = fade_progress(now);
        write_fade(queue, m_fade_progress, glyph);
    }
}

float GlyphRenderer::fade_progress(timing::Clock::Instant now) const
{
    float const duration = seconds_f32(metadata::fade_nanoseconds(*m_fade));
    // A clock that stood still or went back counts as the fade's start.
    float const elapsed = std::max(0.0f, seconds_f32(now - m_digit_fade->start));
    return duration == 0.0f ? 1.0f : std::min(1.0f, elapsed / duration);
}

void GlyphRenderer::write_fade(platform::gpu::Queue const& queue, float progress, uint32_t to) const
{

    auto const& from_rect = m_glyph_rects[m_digit_fade->from];
    auto const& to_rect = m_glyph_rects[to];
    gpu::Fade const fade {
        .from_rect = rect_floats(from_rect),
        .to_rect = rect_floats(to_rect),
        .progress = progress,
    };
    auto const quad = rect_quad(std::min(from_rect.x, to_rect.x), std::min(from_rect.y, to_rect.y),
        std::max(int64_t { from_rect.x } + from_rect.width, int64_t { to_rect.x } + to_rect.width),
        std::max(int64_t { from_rect.y } + from_rect.height, int64_t { to_rect.y } + to_rect.height),
        m_window_width, m_window_height);
    // A write that fails leaves the last frame's fade; drawing goes on.
    (void)queue.write_buffer(m_fade_objects->uniform, 0, gpu::bytes_of(fade));
    (void)queue.write_buffer(m_fade_objects->vertices, 0, gpu::bytes_of(quad));
}

void GlyphRenderer::render(platform::gpu::RenderPassEncoder& pass, ClockTime const&)
{
    if (!m_glyph_set || !m_current_glyph)
        return;
    auto const& set = *m_glyph_set;
    uint32_t const current = *m_current_glyph;
    if (m_digit_fade && m_fade_objects) {
        std::size_t const pair = std::size_t { m_digit_fade->from } * set.glyphs.size() + current;
        if (pair >= set.fade_bind_groups.size())
            return;
        uint32_t const offsets[] = { 0 };
        pass.set_pipeline(m_fade_objects->pipeline);
        pass.set_vertex_buffer(0, m_fade_objects->vertices);
        pass.set_bind_group(0, set.fade_bind_groups[pair]);
        pass.set_bind_group(1, m_fade_objects->bind_group, offsets);
        pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
        return;
    }
    if (current >= set.glyphs.size() || current >= m_glyph_quads.size())
        return;
    pass.set_vertex_buffer(0, m_glyph_quads[current]);
    pass.set_bind_group(0, set.glyphs[current].texture.bind_group);
    pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
}

DrawnState GlyphRenderer::drawn_state() const
{
    if (!m_glyph_set || !m_current_glyph || *m_current_glyph >= m_glyph_rects.size())
        return {};
    auto const quad_of = [](GlyphRect const& rect) {
        return box_quad(static_cast<float>(rect.x), static_cast<float>(rect.y),
            static_cast<float>(rect.width), static_cast<float>(rect.height));
    };
    auto const& to = m_glyph_rects[*m_current_glyph];
    bool const fading = m_digit_fade && m_fade_objects && m_digit_fade->from < m_glyph_rects.size();
    if (!fading)
        return { .quads = { quad_of(to) }, .key = { static_cast<float>(*m_current_glyph) } };
    auto const& from = m_glyph_rects[m_digit_fade->from];
    return { .quads = { quad_of(from), quad_of(to) },
        .key = {
            static_cast<float>(*m_current_glyph), static_cast<float>(m_digit_fade->from), m_fade_progress } };
}

}
