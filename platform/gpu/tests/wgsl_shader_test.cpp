// Shader modules made from WGSL text draw like their SPIR-V counterparts.
#include "platform/gpu/tests/gpu_test_support.hpp"
#include "platform/gpu/wgsl/tests/shipped_shaders.hpp"

namespace platform::gpu::testing {
namespace {

using platform::wgsl::test::static_shader;

using Wgsl = GpuTest;

TEST_F(Wgsl, StaticShaderDrawsTheTextureUpright)
{
    auto shader = device_->create_shader_module({ .label = "Static Shader", .wgsl = static_shader });
    if (!shader && shader.error().kind == ErrorKind::Unsupported)
        GTEST_SKIP() << shader.error().text();
    ASSERT_TRUE(shader.has_value()) << shader.error().text();
    auto layout = device_->create_bind_group_layout(texture_layout_descriptor());
    auto pipeline_layout = device_->create_pipeline_layout(
        { .label = "Static Pipeline Layout", .bind_group_layouts = { &*layout } });
    auto pipeline = device_->create_render_pipeline({ .label = "Static Pipeline",
        .layout = &*pipeline_layout,
        .vertex = { .module = &*shader, .buffers = quad_vertex_layout() },
        .primitive = { .front_face = FrontFace::Ccw, .cull_mode = CullMode::Back },
        .fragment = FragmentState { .module = &*shader,
            .targets = {
                { .format = TextureFormat::Rgba8Unorm, .blend = BlendState::premultiplied_alpha() } } } });
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().text();

    std::vector<Rgba> pixels;
    for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 3; ++x)
            pixels.push_back({ 0x80, static_cast<uint8_t>(y * 100), static_cast<uint8_t>(x * 100), 0xFF });
    Texture texture = upload(3, 3, pixels);
    auto texture_view = texture.create_view();
    auto sampler = device_->create_sampler({ .label = "Sampler" });
    auto group = device_->create_bind_group({ .label = "texture_bind_group",
        .layout = &*layout,
        .entries = {
            { .binding = 0, .resource = &*texture_view }, { .binding = 1, .resource = &*sampler } } });
    auto vertices = device_->create_buffer_init(
        { .label = "Vertex Buffer", .contents = bytes(quad(-1, -1, 1, 1)), .usage = BufferUsage::Vertex });
    auto indices = device_->create_buffer_init(
        { .label = "Index Buffer", .contents = bytes(quad_indices), .usage = BufferUsage::Index });
    ASSERT_TRUE(group.has_value() && vertices.has_value() && indices.has_value());

    Texture target = make_target(3, 3);
    auto view = target.create_view();
    auto encoder = device_->create_command_encoder({ .label = "Wgsl Encoder" });
    {
        auto pass =
            encoder->begin_render_pass({ .label = "Wgsl Pass", .color_attachments = { { .view = &*view } } });
        pass.set_pipeline(*pipeline);
        pass.set_bind_group(0, *group);
        pass.set_vertex_buffer(0, *vertices);
        pass.set_index_buffer(*indices, IndexFormat::Uint16);
        pass.draw_indexed(6);
    }
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    EXPECT_EQ(read_back(target), pixels);
}

TEST_F(Wgsl, TranslationErrorsNameTheShaderAndLine)
{
    auto shader = device_->create_shader_module({ .label = "Broken Shader", .wgsl = "\n\nfn vs_main( {" });
    ASSERT_FALSE(shader.has_value());
    if (shader.error().kind == ErrorKind::Unsupported)
        GTEST_SKIP() << shader.error().text();
    EXPECT_EQ(shader.error().kind, ErrorKind::Validation);
    EXPECT_NE(shader.error().message.find("\"Broken Shader\""), std::string::npos) << shader.error().message;
    EXPECT_NE(shader.error().message.find("line 3"), std::string::npos) << shader.error().message;
}

} // namespace
} // namespace platform::gpu::testing
