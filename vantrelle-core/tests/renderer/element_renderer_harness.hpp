#pragma once
// Element renderers on the software Vulkan device: a face parsed into the record renderers
// are prepared from, and one renderer drawn alone the way a frame draws it, read back.
#include "vantrelle-core/src/metadata/model.hpp"
#include "vantrelle-core/src/renderer/frame/gpu_compositor.hpp"
#include "vantrelle-core/src/renderer/gpu/pipelines.hpp"
#include "vantrelle-core/src/renderer/svg/element_renderer.hpp"
#include "vantrelle-core/src/renderer/svg/workers.hpp"
#include "vantrelle-core/tests/renderer/gpu_harness.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantrelle_core::renderer::svg::testing {

using gpu::testing::Image;
using gpu::testing::Rgba;

// A face document with the sizes of one preparation.
struct TestFace {
    // The canvas is the window times the size factor; the face the document fitted into it.
    TestFace(std::string svg, uint32_t window_width, uint32_t window_height, float size_factor = 1.0f);

    std::string svg;
    platform::svg::Document tree;
    GlyphSetCache glyph_sets;
    uint32_t window_width = 0;
    uint32_t window_height = 0;
    uint32_t canvas_width = 0;
    uint32_t canvas_height = 0;
    uint32_t face_width = 0;
    uint32_t face_height = 0;
};

class ElementGpu {
public:
    // Fails the calling test (ASSERT in SetUp) when there is no device.
    static std::optional<ElementGpu> open(std::string& why);

    PrepareContext context(TestFace& face) const;
    // Updates the renderer, clears a window-sized target to transparent and draws what the
    // renderer draws alone, as the GPU compositor draws a frame's layers; then reads the
    // target back.
    Image draw(ElementRenderer& renderer, TestFace const& face, ClockTime const& time = {}) const;
    // The same for layers already described.
    Image draw_layers(std::vector<frame::Layer> layers, TestFace const& face) const;

    gpu::testing::Offscreen gpu;
    std::shared_ptr<gpu::RenderResources const> resources;
    // The image maker of the device, as a worker's preparation holds it.
    SharedGpu shared;
    std::shared_ptr<frame::GpuPainter> painter;
};

// Frames drawn by the GPU painter into one texture of the window's size that keeps the last
// frame, as the GPU compositor draws them; read back by the test.
class OffscreenCompositor final : public frame::Compositor {
public:
    OffscreenCompositor(ElementGpu const& gpu, uint32_t width, uint32_t height);

    std::shared_ptr<frame::ImageMaker const> images() const override { return m_gpu.shared.images; }
    std::optional<uint64_t> device_memory() const override { return m_gpu.shared.device_memory; }
    // The default limits' largest texture, as a device gives it.
    frame::Capacity capacity() const override
    {
        uint32_t const side = platform::gpu::Limits {}.max_texture_dimension_2d;
        return { .max_side = side, .max_pixels = uint64_t { side } * side };
    }
    uint32_t width() const override { return m_width; }
    uint32_t height() const override { return m_height; }
    void resize(uint32_t width, uint32_t height) override;
    std::expected<bool, std::string> begin_frame() override { return m_drawn; }
    bool end_frame(
        frame::Frame const& frame, std::span<platform::gpu::PixelRect const> rects, bool whole) override;

    Image read() const { return m_gpu.gpu.read(m_target); }

private:
    ElementGpu const& m_gpu;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    platform::gpu::Texture m_target;
    bool m_drawn = false;
};

// A test of element renderers: it fails in SetUp when there is no device.
class ElementGpuTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        gpu = ElementGpu::open(why);
        ASSERT_TRUE(gpu) << why;
    }

    std::optional<ElementGpu> gpu;
};

// A formula of the face without options; throws when it does not compile.
metadata::ValueExpression formula(std::string_view source);

ElementDescription rotate(
    std::string id, std::string_view angle, std::optional<metadata::CanvasPosition> center = {});
ElementDescription text(std::string id, std::string_view value);
ElementDescription sprite(std::string id, std::string_view value);

bool transparent(Rgba pixel);
// Pixels of the rectangle [left, right) x [top, bottom) whose alpha is not 0.
int covered(Image const& image, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom);
// Pixels of the image that differ by more than `tolerance` in a channel from the pixmap moved
// by (dx, dy) pixels; the pixmap is transparent beyond its edges.
int differing(
    Image const& image, vantrelle_core::svg::Pixmap const& pixmap, int dx = 0, int dy = 0, int tolerance = 2);

}
