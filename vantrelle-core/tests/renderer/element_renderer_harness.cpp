#include "vantrelle-core/tests/renderer/element_renderer_harness.hpp"

#include "vantrelle-core/src/renderer/gpu/vertex.hpp"
#include "vantrelle-core/src/svg/raster.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantrelle_core::renderer::svg::testing {

namespace pg = platform::gpu;

namespace {

platform::svg::Document parse(std::string const& svg)
{
    auto tree = vantrelle_core::svg::parse_svg_tree(svg);
    if (!tree)
        throw std::runtime_error(tree.error());
    return std::move(*tree);
}

uint32_t canvas_side(uint32_t window, float factor)
{
    return std::max<uint32_t>(1, static_cast<uint32_t>(std::round(static_cast<float>(window) * factor)));
}

}

TestFace::TestFace(std::string svg_text, uint32_t window_width, uint32_t window_height, float size_factor)
    : svg(std::move(svg_text))
    , tree(parse(svg))
    , window_width(window_width)
    , window_height(window_height)
    , canvas_width(canvas_side(window_width, size_factor))
    , canvas_height(canvas_side(window_height, size_factor))
{
    auto const fitted =
        vantrelle_core::svg::fitted_size(vantrelle_core::svg::tree_size(tree), canvas_width, canvas_height);
    face_width = fitted.width;
    face_height = fitted.height;
}

std::optional<ElementGpu> ElementGpu::open(std::string& why)
{
    auto gpu = gpu::testing::Offscreen::open(&why);
    if (!gpu)
        return std::nullopt;
    auto painter = frame::GpuPainter::create(gpu->device, gpu->queue, pg::TextureFormat::Rgba8Unorm);
    if (!painter) {
        why = painter.error();
        return std::nullopt;
    }
    SharedGpu shared { .images = std::make_shared<frame::GpuImageMaker const>(gpu->device, gpu->queue),
        .device_memory = gpu->device.adapter_info().device_local_memory };
    auto resources = painter->shared_resources();
    return ElementGpu { .gpu = std::move(*gpu),
        .resources = std::move(resources),
        .shared = std::move(shared),
        .painter = std::make_shared<frame::GpuPainter>(std::move(*painter)) };
}

PrepareContext ElementGpu::context(TestFace& face) const
{
    return make_prepare_context(shared, face.svg, face.tree, face.glyph_sets,
        { face.window_width, face.window_height }, { face.canvas_width, face.canvas_height },
        { face.face_width, face.face_height },
        std::make_shared<vantrelle_core::svg::SharedRasteriser>(vantrelle_core::svg::in_process_rasteriser));
}

Image ElementGpu::draw(ElementRenderer& renderer, TestFace const& face, ClockTime const& time) const
{
    renderer.update(time);
    std::vector<frame::Layer> layers;
    renderer.draw(layers);
    return draw_layers(std::move(layers), face);
}

Image ElementGpu::draw_layers(std::vector<frame::Layer> layers, TestFace const& face) const
{
    frame::Frame const frame {
        .look = { .layers = std::move(layers) },
        .layout_width = face.window_width,
        .layout_height = face.window_height,
    };
    auto target = gpu.target(face.window_width, face.window_height);
    auto view = target.create_view();
    auto encoder = gpu.device.create_command_encoder({ .label = "Element Test Encoder" });
    if (!view || !encoder)
        throw std::runtime_error("no target view or encoder");
    if (!painter->write_uniforms(frame, face.window_width, face.window_height))
        throw std::runtime_error("the layers' uniforms cannot be written");
    pg::PixelRect const whole { 0, 0, face.window_width, face.window_height };
    painter->encode_look(*encoder, *view, face.window_width, face.window_height, frame, frame.look,
        std::span { &whole, 1 }, pg::Color {});
    if (auto submitted = gpu.queue.submit(encoder->finish()); !submitted)
        throw std::runtime_error(submitted.error().text());
    return gpu.read(target);
}

OffscreenCompositor::OffscreenCompositor(ElementGpu const& gpu, uint32_t width, uint32_t height)
    : m_gpu(gpu)
    , m_width(width)
    , m_height(height)
    , m_target(gpu.gpu.target(width, height))
{
}

void OffscreenCompositor::resize(uint32_t width, uint32_t height)
{
    m_width = width;
    m_height = height;
    m_target = m_gpu.gpu.target(width, height);
    m_drawn = false;
}

bool OffscreenCompositor::end_frame(frame::Frame const& frame, std::span<pg::PixelRect const> rects, bool)
{
    auto view = m_target.create_view();
    auto encoder = m_gpu.gpu.device.create_command_encoder({ .label = "Offscreen Compositor Encoder" });
    if (!view || !encoder || !m_gpu.painter->write_uniforms(frame, m_width, m_height))
        return false;
    m_gpu.painter->encode_look(*encoder, *view, m_width, m_height, frame, frame.look, rects);
    if (!m_gpu.gpu.queue.submit(encoder->finish()))
        return false;
    m_drawn = true;
    return true;
}

metadata::ValueExpression formula(std::string_view source)
{
    auto expression = metadata::ValueExpression::create(source, {});
    if (!expression)
        throw std::runtime_error(expression.error());
    return std::move(*expression);
}

ElementDescription rotate(
    std::string id, std::string_view angle, std::optional<metadata::CanvasPosition> center)
{
    return { std::move(id), { metadata::ElementTransform::Rotate { formula(angle), center, std::nullopt } } };
}

ElementDescription text(std::string id, std::string_view value)
{
    return { std::move(id), { metadata::ElementTransform::Text { formula(value) } } };
}

ElementDescription sprite(std::string id, std::string_view value)
{
    return { std::move(id), { metadata::ElementTransform::Sprite { formula(value), std::nullopt } } };
}

bool transparent(Rgba pixel) { return pixel[3] == 0; }

int covered(Image const& image, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom)
{
    int count = 0;
    for (uint32_t y = top; y < bottom; ++y)
        for (uint32_t x = left; x < right; ++x)
            count += !transparent(image.at(x, y));
    return count;
}

int differing(Image const& image, vantrelle_core::svg::Pixmap const& pixmap, int dx, int dy, int tolerance)
{
    int count = 0;
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            int const px = int(x) - dx, py = int(y) - dy;
            bool const inside = px >= 0 && py >= 0 && px < int(pixmap.width()) && py < int(pixmap.height());
            Rgba expected {};
            if (inside)
                std::copy_n(pixmap.pixel(uint32_t(px), uint32_t(py)), 4, expected.begin());
            auto const actual = image.at(x, y);
            for (int i = 0; i < 4; ++i)
                if (std::abs(int(actual[i]) - int(expected[i])) > tolerance) {
                    ++count;
                    break;
                }
        }
    return count;
}

}
