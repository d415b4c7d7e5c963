/*
 * Draws a frame's looks on the GPU. begin_frame acquires the target image. end_frame has
 * GpuPainter write every layer's uniforms once, then record one scissored render pass for the
 * current look. During a cross-fade it also draws the old look whole into an offscreen texture and
 * blends it over with an opacity uniform, then submits and presents. GpuPainter grows its uniform
 * and vertex buffers on demand and keeps backdrop uniforms and fade bind groups across frames.
 * begin_frame must come before end_frame, which consumes the acquired image, and write_uniforms
 * must run for a frame before encode_look can draw it.
 */
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"

#include "platform/log/log.hpp"
#include "vantrelle-core/src/renderer/svg/damage.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace vantrelle_core::renderer::frame {

namespace {

namespace pg = platform::gpu;

constexpr std::string_view log_target = "vantrelle_core::renderer::frame::gpu";

// Wraps the surface's current texture; whether it keeps the last frame is the surface's answer.
class SurfaceFrame final : public FrameImage {
public:
    explicit SurfaceFrame(pg::SurfaceTexture texture)
        : m_texture(std::move(texture))
    {
    }
    pg::Texture const& texture() const override { return m_texture.texture(); }
    void present() override { m_texture.present(); }
    bool keeps_last_frame() const override { return m_texture.keeps_contents(); }
    void present_changed(std::span<pg::PixelRect const> changed) override { m_texture.present(changed); }

private:
    pg::SurfaceTexture m_texture;
};

// How much larger the target's pixels are than the layout's, across and down.
std::array<float, 2> stretch_of(Frame const& frame, uint32_t target_width, uint32_t target_height)
{
    // A layout 400x300 drawn into 800x600 gives {2, 2}. The max with 1 keeps an empty layout from
    // dividing by zero.
    return { static_cast<float>(target_width) / static_cast<float>(std::max(frame.layout_width, 1u)),
        static_cast<float>(target_height) / static_cast<float>(std::max(frame.layout_height, 1u)) };
}

// The dynamic shader's uniform for a layer: its turn as a matrix, column after column. The
// face the fragments are tested against is in the target's pixels, which are the layout's
// stretched where they differ.
gpu::Transform layer_transform(
    Layer const& layer, Frame const& frame, uint32_t target_width, uint32_t target_height)
{
    auto const& t = layer.turn;
    auto const [sx, sy] = stretch_of(frame, target_width, target_height);
    // The box's corner turned about the pivot, in double: the shader turns only the small
    // offsets from it.
    double const dx = double(layer.box[0]) - layer.pivot[0];
    double const dy = double(layer.box[1]) - layer.pivot[1];
    // Example: corner (10, 20), pivot (50, 50), so dx = -40 and dy = -30. With no turn (a = d = 1,
    // b = c = 0) the origin is (10, 20). With a quarter turn (a = 0, b = -1, c = 1, d = 0) it is
    // (0 + 30 + 50, -40 + 0 + 50) = (80, 10).
    float const origin_x = static_cast<float>(t.a * dx + t.b * dy + layer.pivot[0]);
    float const origin_y = static_cast<float>(t.c * dx + t.d * dy + layer.pivot[1]);
    // Columns (a, c) and (b, d) turn, and the fourth column carries the turned origin as the
    // translation. The box and pivot stay in layout units, with the layout's size in the pivot's
    // last two floats, while only the face is scaled to the target.
    return {
        .matrix = { t.a, t.c, 0.0f, 0.0f, t.b, t.d, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, origin_x, origin_y,
            0.0f, 1.0f },
        .pivot = { layer.pivot[0], layer.pivot[1], static_cast<float>(frame.layout_width),
            static_cast<float>(frame.layout_height) },
        .box = layer.box,
        .face = { layer.clip[0] * sx, layer.clip[1] * sy, layer.clip[2] * sx, layer.clip[3] * sy },
    };
}

// The fade shader's uniform, and the quad round both of its rectangles. The shader finds
// its texels from the target's pixels, so the rectangles are stretched to them.
gpu::Fade layer_fade(Layer const& layer, Frame const& frame, uint32_t target_width, uint32_t target_height)
{
    auto const [sx, sy] = stretch_of(frame, target_width, target_height);
    auto const stretched = [&](std::array<float, 4> const& r) {
        return std::array { r[0] * sx, r[1] * sy, r[2] * sx, r[3] * sy };
    };
    return {
        .from_rect = stretched(layer.box), .to_rect = stretched(layer.next_box), .progress = layer.progress
    };
}

gpu::Quad fade_quad(Layer const& layer, Frame const& frame)
{
    // The layout-space box round both rectangles. Example: box {10, 10, 20, 20} and next_box {15,
    // 5, 10, 30} give left 10, top 5, right max(30, 25) = 30 and bottom max(30, 35) = 35.
    float const left = std::min(layer.box[0], layer.next_box[0]);
    float const top = std::min(layer.box[1], layer.next_box[1]);
    float const right = std::max(layer.box[0] + layer.box[2], layer.next_box[0] + layer.next_box[2]);
    float const bottom = std::max(layer.box[1] + layer.box[3], layer.next_box[1] + layer.next_box[3]);
    return gpu::pixel_quad(left, top, right, bottom, frame.layout_width, frame.layout_height);
}

// Rounds up to a multiple: aligned(80, 256) = 256, aligned(512, 256) = 512. The alignment must not
// be zero.
uint64_t aligned(uint64_t size, uint64_t alignment) { return (size + alignment - 1) / alignment * alignment; }

// Holds only when drawn() yields a GpuImage, as it does for images from GpuImageMaker and for
// deferred images resolved through one.
GpuImage const& gpu_image(LayerImage const& image) { return static_cast<GpuImage const&>(image.drawn()); }

}

std::expected<std::unique_ptr<FrameImage>, std::string> acquire_surface_frame(pg::Surface const& surface)
{
    auto texture = surface.get_current_texture();
    // The error text goes to begin_frame, which configures the surface again.
    if (!texture)
        return std::unexpected(texture.error().text());
    return std::make_unique<SurfaceFrame>(std::move(*texture));
}

GpuImage::GpuImage(gpu::GpuTexture texture, std::vector<pg::PixelRect> ink)
    : LayerImage(texture.texture.width(), texture.texture.height(), std::move(ink))
    , m_texture(std::move(texture))
{
}

GpuImageMaker::GpuImageMaker(pg::Device device, pg::Queue queue)
    : m_device(std::move(device))
    , m_queue(std::move(queue))
{
}

std::expected<SharedImage, std::string> GpuImageMaker::make(PixelsView pixels, std::string_view label) const
{
    // Ink is found from the same pixels that are uploaded, so it matches the texture texel for
    // texel.
    auto texture = gpu::upload_texture(m_device, m_queue,
        gpu::PixmapView { .width = pixels.width, .height = pixels.height, .data = pixels.data }, label);
    if (!texture)
        return std::unexpected(std::move(texture.error()));
    auto ink = svg::ink_rects({ reinterpret_cast<uint8_t const*>(pixels.data.data()), pixels.data.size() },
        pixels.width, pixels.height);
    return std::make_shared<GpuImage const>(std::move(*texture), std::move(ink));
}

std::expected<GpuPainter, std::string> GpuPainter::create(
    pg::Device device, pg::Queue queue, pg::TextureFormat format)
{
    auto resources = gpu::RenderResources::create(device, format);
    if (!resources)
        return std::unexpected(std::move(resources.error()));
    return GpuPainter(std::move(device), std::move(queue), std::move(*resources));
}

GpuPainter::GpuPainter(
    pg::Device device, pg::Queue queue, std::shared_ptr<gpu::RenderResources const> resources)
    : m_device(std::move(device))
    , m_queue(std::move(queue))
    , m_resources(std::move(resources))
    , m_uniform_alignment(std::max<uint32_t>(m_device.limits().min_uniform_buffer_offset_alignment, 16))
{
}

std::expected<std::unique_ptr<GpuCompositor>, std::string> GpuCompositor::create(
    gpu::GpuContext context, AcquireFrame acquire)
{
    auto painter = GpuPainter::create(context.device, context.queue, context.config.format);
    if (!painter)
        return std::unexpected(std::move(painter.error()));
    // Built with new because the constructor is private, which std::make_unique cannot reach.
    return std::unique_ptr<GpuCompositor>(
        new GpuCompositor(std::move(context), std::move(*painter), std::move(acquire)));
}

GpuCompositor::GpuCompositor(gpu::GpuContext context, GpuPainter painter, AcquireFrame acquire)
    : m_context(std::move(context))
    , m_painter(std::move(painter))
    , m_images(std::make_shared<GpuImageMaker const>(m_context.device, m_context.queue))
    , m_acquire(acquire ? std::move(acquire) : AcquireFrame(acquire_surface_frame))
{
}

std::optional<uint64_t> GpuCompositor::device_memory() const
{
    uint64_t const memory = m_context.device.adapter_info().device_local_memory;
    // A reported size of zero is taken to mean unknown.
    if (memory == 0)
        return std::nullopt;
    return memory;
}

Capacity GpuCompositor::capacity() const
{
    uint32_t const side = m_context.device.limits().max_texture_dimension_2d;
    // The side is widened before squaring, so side * side cannot wrap in 32 bits.
    return { .max_side = side, .max_pixels = uint64_t { side } * side };
}

void GpuCompositor::resize(uint32_t width, uint32_t height)
{
    // The asked size is first fitted to the device's capacity. The old config is kept so a failed
    // configure can be undone.
    auto const size = fit_window(capacity(), width, height, "GPU");
    auto const before = m_context.config;
    m_context.config.width = size.width;
    m_context.config.height = size.height;
    // Frees the cross-fade texture of the old size now; ensure_old_frame makes one at the new size
    // when a fade needs it.
    m_old_frame.reset();
    auto configured = m_context.surface.configure(m_context.device, m_context.config);
    if (configured)
        return;
    // Frames go on at the size the surface had.
    m_context.config = before;
    (void)m_context.surface.configure(m_context.device, m_context.config);
    platform::log::warn(log_target, "Failed to configure the surface on resize: {}; frames keep {}x{}",
        configured.error().text(), before.width, before.height);
}

std::expected<bool, std::string> GpuCompositor::begin_frame()
{
    // Drops any image acquired by an earlier begin_frame that end_frame never consumed, before
    // acquiring the next one.
    m_frame.reset();
    auto frame = m_acquire(m_context.surface);
    if (!frame) {
        platform::log::debug(log_target, "Frame skipped, the surface is configured again: {}", frame.error());
        (void)m_context.surface.configure(m_context.device, m_context.config);
        return std::unexpected(std::move(frame.error()));
    }
    m_frame = std::move(*frame);
    // True lets the caller draw only the damaged rectangles, because the rest of the target still
    // shows the last frame.
    return m_frame->keeps_last_frame();
}

bool GpuPainter::reserve(std::optional<UniformRing>& ring, uint32_t slots, uint64_t slot_size,
    pg::BindGroupLayout const& layout, std::string_view label)
{
    if (ring && ring->slots >= slots)
        return true;
    // Growth at least doubles and never goes below 8 slots. Example: a ring of 8 asked for 9
    // becomes max(9, 8, 16) = 16, and one asked for 40 becomes 40.
    uint32_t const wanted = std::max({ slots, 8u, ring ? ring->slots * 2 : 0u });
    uint64_t const stride = aligned(slot_size, m_uniform_alignment);
    auto buffer = m_device.create_buffer({
        .label = fmt::format("{} Uniforms", label),
        .size = stride * wanted,
        .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst,
    });
    if (!buffer) {
        platform::log::warn(log_target, "Frame not drawn: {}", buffer.error().text());
        return false;
    }
    // The binding spans one slot_size, not the stride; each draw selects its slot with a dynamic
    // offset that is a multiple of the stride.
    auto bind_group = m_device.create_bind_group({
        .label = fmt::format("{} Bind Group", label),
        .layout = &layout,
        .entries = { { .binding = 0,
            .resource = pg::BufferBinding { .buffer = &*buffer, .offset = 0, .size = slot_size } } },
    });
    if (!bind_group) {
        platform::log::warn(log_target, "Frame not drawn: {}", bind_group.error().text());
        return false;
    }
    // The ring is replaced only after both objects exist, so any failure leaves the old, smaller
    // ring in place and the frame undrawn.
    ring =
        UniformRing { .buffer = std::move(*buffer), .bind_group = std::move(*bind_group), .slots = wanted };
    return true;
}

bool GpuPainter::reserve_vertices(uint32_t quads)
{
    if (m_fade_vertices && m_fade_vertex_slots >= quads)
        return true;
    // One Quad per fading layer, grown the same way as the uniform rings.
    uint32_t const wanted = std::max({ quads, 8u, m_fade_vertex_slots * 2 });
    auto buffer = m_device.create_buffer({
        .label = "Fade Vertices",
        .size = sizeof(gpu::Quad) * wanted,
        .usage = pg::BufferUsage::Vertex | pg::BufferUsage::CopyDst,
    });
    if (!buffer) {
        platform::log::warn(log_target, "Frame not drawn: {}", buffer.error().text());
        return false;
    }
    m_fade_vertices = std::move(*buffer);
    m_fade_vertex_slots = wanted;
    return true;
}

pg::BindGroup const* GpuPainter::backdrop(std::size_t index, Backdrop const& backdrop)
{
    // Each backdrop uniform and its bind group are made on first use and kept for every later
    // frame.
    auto& uniform = m_backdrops[index];
    if (!uniform) {
        auto buffer = m_device.create_buffer({
            .label = "Backdrop Uniform",
            .size = sizeof(gpu::Backdrop),
            .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst,
        });
        if (!buffer) {
            platform::log::warn(log_target, "Frame not drawn: {}", buffer.error().text());
            return nullptr;
        }
        auto bind_group = m_device.create_bind_group({
            .label = "Backdrop Bind Group",
            .layout = &m_resources->backdrop_layout,
            .entries = { { .binding = 0, .resource = pg::BufferBinding { .buffer = &*buffer } } },
        });
        if (!bind_group) {
            platform::log::warn(log_target, "Frame not drawn: {}", bind_group.error().text());
            return nullptr;
        }
        uniform = BackdropUniform { .buffer = std::move(*buffer), .bind_group = std::move(*bind_group) };
    }
    gpu::Backdrop const values { .clear = backdrop.clear, .face = backdrop.face };
    // The buffer is written only when the values change. A failed write leaves `written` as it
    // was, so the next frame tries again.
    if (uniform->written != values) {
        if (!m_queue.write_buffer(uniform->buffer, 0, gpu::bytes_of(values)))
            return nullptr;
        uniform->written = values;
    }
    return &uniform->bind_group;
}

bool GpuPainter::write_uniforms(Frame const& frame, uint32_t target_width, uint32_t target_height)
{
    // m_frame records which frame these uniforms belong to, and encode_look refuses any other
    // frame.
    m_first_slot.clear();
    m_first_fade.clear();
    m_frame = &frame;
    // A fade's bind group that the last frame did not draw goes: its glyphs may be gone.
    std::erase_if(m_fade_groups, [](auto const& entry) { return !entry.second.used; });
    for (auto& [key, group] : m_fade_groups)
        group.used = false;
    // The current look's slots come first and the old look's follow.
    std::vector<Look const*> looks { &frame.look };
    if (frame.old_look)
        looks.push_back(&*frame.old_look);
    uint32_t transforms = 0, fades = 0;
    for (auto const* look : looks) {
        m_first_slot[look] = transforms;
        m_first_fade[look] = fades;
        // Example: the current look has 3 layers, one of them fading, and the old look has 2 plain
        // layers. The first slots are 0 and 2, the first fades are 0 and 1, and the counts are
        // transforms = 4, fades = 1.
        for (auto const& layer : look->layers)
            ++(layer.next != nullptr ? fades : transforms);
    }
    // The max with 1 keeps every buffer at least one slot, even for a frame without layers or
    // fades.
    if (!reserve(m_transforms, std::max(transforms, 1u), sizeof(gpu::Transform),
            m_resources->transform_bind_group_layout, "Layer Transform")
        || !reserve(m_fades, std::max(fades, 1u), sizeof(gpu::Fade),
            m_resources->fade_pipeline.uniform_layout, "Layer Fade")
        || !reserve_vertices(std::max(fades, 1u)))
        return false;
    uint64_t const transform_stride = aligned(sizeof(gpu::Transform), m_uniform_alignment);
    uint64_t const fade_stride = aligned(sizeof(gpu::Fade), m_uniform_alignment);
    // Staging buffers are laid out at the aligned stride. They are filled in the same
    // look-and-layer order as the counting pass above, so each slot index matches the one
    // encode_look computes.
    std::vector<std::byte> transform_bytes(transform_stride * std::max(transforms, 1u));
    std::vector<std::byte> fade_bytes(fade_stride * std::max(fades, 1u));
    std::vector<gpu::Quad> quads(std::max(fades, 1u));
    uint32_t transform = 0, fade = 0;
    for (auto const* look : looks) {
        for (auto const& layer : look->layers) {
            if (layer.next != nullptr) {
                auto const values = layer_fade(layer, frame, target_width, target_height);
                std::memcpy(fade_bytes.data() + fade_stride * fade, &values, sizeof values);
                quads[fade] = fade_quad(layer, frame);
                ++fade;
            } else {
                auto const values = layer_transform(layer, frame, target_width, target_height);
                std::memcpy(transform_bytes.data() + transform_stride * transform, &values, sizeof values);
                ++transform;
            }
        }
    }
    // A write that fails leaves the frame undrawn; the next one is drawn whole.
    return m_queue.write_buffer(m_transforms->buffer, 0, transform_bytes)
        && m_queue.write_buffer(m_fades->buffer, 0, fade_bytes)
        && m_queue.write_buffer(*m_fade_vertices, 0, std::as_bytes(std::span(quads)));
}

pg::BindGroup const* GpuPainter::fade_bind_group(LayerImage const& from, LayerImage const& to)
{
    // Keyed by the images' serials rather than their addresses.
    auto const key = std::pair { from.serial(), to.serial() };
    if (auto found = m_fade_groups.find(key); found != m_fade_groups.end()) {
        found->second.used = true;
        return &found->second.bind_group;
    }
    auto const& fade = m_resources->fade_pipeline;
    auto bind_group = m_device.create_bind_group({
        .label = "Glyph Fade",
        .layout = &fade.digits_layout,
        .entries = {
            { .binding = 0, .resource = &gpu_image(from).texture().view },
            { .binding = 1, .resource = &gpu_image(to).texture().view },
            { .binding = 2, .resource = &fade.sampler },
        },
    });
    if (!bind_group) {
        platform::log::warn(log_target, "A glyph's fade is not drawn: {}", bind_group.error().text());
        return nullptr;
    }
    // A new group starts with used = true, so it survives the next write_uniforms.
    return &m_fade_groups.emplace(key, FadeGroup { .bind_group = std::move(*bind_group) })
                .first->second.bind_group;
}

void GpuPainter::encode_look(pg::CommandEncoder& encoder, pg::TextureView const& target,
    uint32_t target_width, uint32_t target_height, Frame const& frame, Look const& look,
    std::span<pg::PixelRect const> rects, std::optional<pg::Color> clear)
{
    bool const has_backdrop = look.backdrop.image != nullptr;
    // Slot 0 of the backdrop uniforms serves the frame's current look and slot 1 the old look.
    auto const* backdrop_group =
        has_backdrop ? backdrop(&look == &frame.look ? 0 : 1, look.backdrop) : nullptr;
    // Every pixel of a rectangle is written by the background, so what the target held
    // there needs no clear.
    auto pass = encoder.begin_render_pass({
        .label = "SvgClock Render Pass",
        .color_attachments = { { .view = &target,
            .load_op = clear ? pg::LoadOp::Clear : pg::LoadOp::Load,
            .store_op = pg::StoreOp::Store,
            .clear_value = clear.value_or(pg::Color {}) } },
    });
    // The pass is still begun and ended, so a requested clear happens even when nothing can be
    // drawn. Drawing needs the backdrop group, uniforms written for this very frame, and this look
    // counted among them.
    if ((has_backdrop && backdrop_group == nullptr) || m_frame != &frame || !m_first_slot.contains(&look)) {
        pass.end();
        return;
    }
    auto const& resources = *m_resources;
    // A part read texel for texel would not be where its quad is while the parts are
    // stretched from their layout's window to another.
    bool const layout_fits = frame.layout_width == target_width && frame.layout_height == target_height;
    uint64_t const transform_stride = aligned(sizeof(gpu::Transform), m_uniform_alignment);
    uint64_t const fade_stride = aligned(sizeof(gpu::Fade), m_uniform_alignment);
    // The whole look is drawn again inside each rectangle, and the scissor keeps writes inside it.
    for (auto const& rect : rects) {
        pass.set_scissor_rect(rect.x, rect.y, rect.width, rect.height);
        if (has_backdrop) {
            pass.set_pipeline(
                look.backdrop.exact ? resources.background_exact_pipeline : resources.background_pipeline);
            pass.set_bind_group(0, gpu_image(*look.backdrop.image).texture().bind_group);
            pass.set_bind_group(1, *backdrop_group);
            pass.draw(3, 1, 0, 0);
        }
        pass.set_index_buffer(resources.index_buffer, pg::IndexFormat::Uint16);
        // Slot counters restart at the look's first slots for every rectangle.
        uint32_t transform = m_first_slot[&look];
        uint32_t fade = m_first_fade[&look];
        for (auto const& layer : look.layers) {
            bool const fading = layer.next != nullptr;
            // The slot advances before any layer is skipped, so later layers still find their own
            // uniforms.
            uint32_t const slot = fading ? fade++ : transform++;
            if (!layer_touches(layer, layout_rect(frame, rect, target_width, target_height)))
                continue;
            if (fading) {
                auto const* group = fade_bind_group(*layer.image, *layer.next);
                // A fade whose bind group cannot be made skips only that layer.
                if (group == nullptr)
                    continue;
                uint32_t const offsets[] = { static_cast<uint32_t>(fade_stride * slot) };
                pass.set_pipeline(resources.fade_pipeline.pipeline);
                // The vertex buffer offset picks this fade's quad, one Quad per slot.
                pass.set_vertex_buffer(0, *m_fade_vertices, sizeof(gpu::Quad) * slot, sizeof(gpu::Quad));
                pass.set_bind_group(0, *group);
                pass.set_bind_group(1, m_fades->bind_group, offsets);
                pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
                continue;
            }
            uint32_t const offsets[] = { static_cast<uint32_t>(transform_stride * slot) };
            pass.set_pipeline(
                layer.exact && layout_fits ? resources.dynamic_exact_pipeline : resources.dynamic_pipeline);
            pass.set_vertex_buffer(0, resources.vertex_buffer);
            pass.set_bind_group(0, gpu_image(*layer.image).texture().bind_group);
            pass.set_bind_group(1, m_transforms->bind_group, offsets);
            pass.draw_indexed(gpu::QUAD_INDEX_COUNT);
        }
    }
    pass.end();
}

bool GpuCompositor::ensure_old_frame()
{
    // The cross-fade pipeline is made once and kept. When any object is missing, false makes
    // end_frame show the new look alone.
    if (!m_crossfade_pipeline) {
        auto pipeline = gpu::CrossfadePipeline::create(m_context.device, m_context.config.format);
        if (!pipeline) {
            platform::log::warn(log_target, "The new style shows at once: {}", pipeline.error());
            return false;
        }
        m_crossfade_pipeline = std::move(*pipeline);
    }
    // An old-frame texture of the current size is reused.
    if (m_old_frame && m_old_frame->texture.width() == width() && m_old_frame->texture.height() == height())
        return true;
    m_old_frame.reset();
    auto texture = m_context.device.create_texture({
        .label = "Crossfade Old Frame",
        .size = { width(), height(), 1 },
        .format = m_context.config.format,
        .usage = pg::TextureUsage::TextureBinding | pg::TextureUsage::RenderAttachment,
    });
    if (!texture) {
        platform::log::warn(log_target, "The new style shows at once: {}", texture.error().text());
        return false;
    }
    auto view = texture->create_view();
    auto opacity = m_context.device.create_buffer({
        .label = "Crossfade Opacity",
        .size = sizeof(gpu::Opacity),
        .usage = pg::BufferUsage::Uniform | pg::BufferUsage::CopyDst,
    });
    if (!view || !opacity) {
        platform::log::warn(
            log_target, "The new style shows at once: {}", (!view ? view.error() : opacity.error()).text());
        return false;
    }
    auto bind_group = m_context.device.create_bind_group({
        .label = "Crossfade Bind Group",
        .layout = &m_crossfade_pipeline->layout,
        .entries = {
            { .binding = 0, .resource = &*view },
            { .binding = 1, .resource = pg::BufferBinding { .buffer = &*opacity, .offset = 0 } },
        },
    });
    if (!bind_group) {
        platform::log::warn(log_target, "The new style shows at once: {}", bind_group.error().text());
        return false;
    }
    m_old_frame = OldFrame { .texture = std::move(*texture),
        .view = std::move(*view),
        .opacity = std::move(*opacity),
        .bind_group = std::move(*bind_group) };
    return true;
}

bool GpuCompositor::end_frame(Frame const& frame, std::span<pg::PixelRect const> rects, bool whole)
{
    // Moving the image out means a second end_frame without begin_frame returns false, and any
    // failure below drops the image unpresented.
    auto image = std::move(m_frame);
    if (!image)
        return false;
    if (rects.empty()) {
        // No damage means nothing is written or drawn; the image is presented as unchanged.
        image->present_changed({});
        return true;
    }
    auto view = image->texture().create_view();
    if (!view || !m_painter.write_uniforms(frame, width(), height()))
        return false;
    auto encoder = m_context.device.create_command_encoder({ .label = "SvgClock Render Encoder" });
    if (!encoder)
        return false;
    // No clear is asked for: the rectangles are either repainted in full or still hold the last
    // frame.
    m_painter.encode_look(*encoder, *view, width(), height(), frame, frame.look, rects);

    bool drawn = true;
    if (frame.old_look && ensure_old_frame()) {
        // The old look is drawn over the whole window into its own texture, in the same encoder,
        // because the blend below covers every pixel.
        pg::PixelRect const window { 0, 0, width(), height() };
        m_painter.encode_look(
            *encoder, m_old_frame->view, width(), height(), frame, *frame.old_look, std::span { &window, 1 });
        float const opacity = frame.old_opacity;
        // The opacity is repeated in all four channels. The write's failure is ignored, and the
        // blend then uses whatever the buffer last held.
        gpu::Opacity const uniform { { opacity, opacity, opacity, opacity } };
        (void)m_context.queue.write_buffer(m_old_frame->opacity, 0, gpu::bytes_of(uniform));
        auto pass = encoder->begin_render_pass({
            .label = "Crossfade Render Pass",
            .color_attachments = { { .view = &*view,
                .load_op = pg::LoadOp::Load,
                .store_op = pg::StoreOp::Store } },
        });
        pass.set_pipeline(m_crossfade_pipeline->pipeline);
        pass.set_bind_group(0, m_old_frame->bind_group);
        // Three vertices and no vertex buffer, the same as the backdrop draw.
        pass.draw(3, 1, 0, 0);
        pass.end();
    }
    // A failed submit still presents the image but reports the frame as not drawn.
    if (auto submitted = m_context.queue.submit(encoder->finish()); !submitted) {
        platform::log::debug(log_target, "Frame not drawn: {}", submitted.error().text());
        drawn = false;
    }
    // A whole frame is presented in full, otherwise only the damaged rectangles are.
    if (whole)
        image->present();
    else
        image->present_changed(rects);
    return drawn;
}

}
