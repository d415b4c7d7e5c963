#pragma once
// The frame's list drawn on the GPU: one render pass that draws every layer inside each
// damaged rectangle (scissored), with the shared pipelines; a cross-fade's old look drawn
// whole into a texture of its own and laid over. Images are textures with their bind group.
#include "platform/gpu/gpu.hpp"
#include "vantrelle-core/src/renderer/frame/compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/context.hpp"
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/gpu/texture.hpp"
#include "vantrelle-core/src/renderer/gpu/vertex.hpp"

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace vantrelle_core::renderer::frame {

// The image one frame is drawn into and then shown.
class FrameImage {
public:
    virtual ~FrameImage() = default;
    virtual platform::gpu::Texture const& texture() const = 0;
    virtual void present() = 0;
    // True when the texture still holds the last frame presented, so that a frame may draw
    // only what changed.
    virtual bool keeps_last_frame() const { return false; }
    // Shows only these rectangles where the texture keeps the last frame (none: nothing).
    virtual void present_changed(std::span<platform::gpu::PixelRect const>) { present(); }
};

// Where frames are drawn: the surface's current texture, or, in tests, what they hand in.
using AcquireFrame =
    std::function<std::expected<std::unique_ptr<FrameImage>, std::string>(platform::gpu::Surface const&)>;
std::expected<std::unique_ptr<FrameImage>, std::string> acquire_surface_frame(
    platform::gpu::Surface const& surface);

class GpuImage final : public LayerImage {
public:
    GpuImage(gpu::GpuTexture texture, std::vector<platform::gpu::PixelRect> ink);
    gpu::GpuTexture const& texture() const { return m_texture; }

private:
    gpu::GpuTexture m_texture;
};

// Textures on one device, uploaded through its queue.
class GpuImageMaker final : public ImageMaker {
public:
    GpuImageMaker(platform::gpu::Device device, platform::gpu::Queue queue);
    std::expected<SharedImage, std::string> make(PixelsView pixels, std::string_view label) const override;
    // The device's largest texture.
    uint32_t max_side() const override { return m_device.limits().max_texture_dimension_2d; }

private:
    platform::gpu::Device m_device;
    platform::gpu::Queue m_queue;
};

// Draws looks with the shared pipelines of one device into targets of one format: the
// uniforms of a frame's layers, written once per frame, and one render pass per look.
class GpuPainter {
public:
    // Makes the pipelines; fails with the text of the object that could not be made.
    static std::expected<GpuPainter, std::string> create(
        platform::gpu::Device device, platform::gpu::Queue queue, platform::gpu::TextureFormat format);

    // The uniforms of every layer of the frame's looks, for a target of that size; false when
    // they cannot be written.
    bool write_uniforms(Frame const& frame, uint32_t target_width, uint32_t target_height);
    // Records one render pass that draws the look inside each rectangle, leaving the rest of
    // the target as it was (cleared first to `clear` when given). A look without a backdrop
    // image draws its layers alone. Uses the uniforms written for this frame.
    void encode_look(platform::gpu::CommandEncoder& encoder, platform::gpu::TextureView const& target,
        uint32_t target_width, uint32_t target_height, Frame const& frame, Look const& look,
        std::span<platform::gpu::PixelRect const> rects, std::optional<platform::gpu::Color> clear = {});

    std::shared_ptr<gpu::RenderResources const> const& shared_resources() const { return m_resources; }

private:
    // A uniform buffer of one slot per drawing, each at its own dynamic offset, with the
    // bind group that reads one slot; grown as frames need more.
    struct UniformRing {
        platform::gpu::Buffer buffer;
        platform::gpu::BindGroup bind_group;
        uint32_t slots = 0;
    };
    struct BackdropUniform {
        platform::gpu::Buffer buffer;
        platform::gpu::BindGroup bind_group;
        // What the buffer holds: written again only when it changes.
        std::optional<gpu::Backdrop> written;
    };

    GpuPainter(platform::gpu::Device device, platform::gpu::Queue queue,
        std::shared_ptr<gpu::RenderResources const> resources);

    bool reserve(std::optional<UniformRing>& ring, uint32_t slots, uint64_t slot_size,
        platform::gpu::BindGroupLayout const& layout, std::string_view label);
    bool reserve_vertices(uint32_t quads);
    platform::gpu::BindGroup const* backdrop(std::size_t index, Backdrop const& backdrop);
    platform::gpu::BindGroup const* fade_bind_group(LayerImage const& from, LayerImage const& to);

    platform::gpu::Device m_device;
    platform::gpu::Queue m_queue;
    std::shared_ptr<gpu::RenderResources const> m_resources;
    uint32_t m_uniform_alignment = 256;
    std::optional<UniformRing> m_transforms;
    std::optional<UniformRing> m_fades;
    // One for the look, one for the old look of a cross-fade.
    std::array<std::optional<BackdropUniform>, 2> m_backdrops;
    std::optional<platform::gpu::Buffer> m_fade_vertices;
    uint32_t m_fade_vertex_slots = 0;
    // The first slots of each look of this frame.
    std::map<Look const*, uint32_t> m_first_slot;
    std::map<Look const*, uint32_t> m_first_fade;
    Frame const* m_frame = nullptr;
    // The fades' bind groups by the serials of their two images, each with whether a frame
    // since the last uniforms used it; the others go, so that no texture outlives its glyphs.
    struct FadeGroup {
        platform::gpu::BindGroup bind_group;
        bool used = true;
    };
    std::map<std::pair<uint64_t, uint64_t>, FadeGroup> m_fade_groups;
};

class GpuCompositor final : public Compositor {
public:
    // Makes the pipelines; fails with the text of the object that could not be made.
    static std::expected<std::unique_ptr<GpuCompositor>, std::string> create(
        gpu::GpuContext context, AcquireFrame acquire = acquire_surface_frame);

    std::shared_ptr<ImageMaker const> images() const override { return m_images; }
    std::optional<uint64_t> device_memory() const override;
    // The device's largest texture.
    Capacity capacity() const override;
    uint32_t width() const override { return m_context.config.width; }
    uint32_t height() const override { return m_context.config.height; }
    void resize(uint32_t width, uint32_t height) override;
    std::expected<bool, std::string> begin_frame() override;
    bool end_frame(Frame const& frame, std::span<platform::gpu::PixelRect const> rects, bool whole) override;

    // Frames from now on come from `acquire` (tests hand in frames of their own).
    void acquire_with(AcquireFrame acquire) { m_acquire = std::move(acquire); }

    gpu::GpuContext const& context() const { return m_context; }
    GpuPainter const& painter() const { return m_painter; }

private:
    struct OldFrame {
        platform::gpu::Texture texture;
        platform::gpu::TextureView view;
        platform::gpu::Buffer opacity;
        platform::gpu::BindGroup bind_group;
    };

    GpuCompositor(gpu::GpuContext context, GpuPainter painter, AcquireFrame acquire);

    bool ensure_old_frame();

    gpu::GpuContext m_context;
    GpuPainter m_painter;
    std::shared_ptr<GpuImageMaker const> m_images;
    AcquireFrame m_acquire;
    std::unique_ptr<FrameImage> m_frame;
    std::optional<gpu::CrossfadePipeline> m_crossfade_pipeline;
    std::optional<OldFrame> m_old_frame;
};

}
