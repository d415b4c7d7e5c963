// Shader modules made from WGSL text draw like their SPIR-V counterparts.
#include "platform/gpu/tests/gpu_test_support.hpp"
#include "platform/gpu/wgsl/tests/shipped_shaders.hpp"

namespace platform::gpu::testing {
namespace {

using platform::wgsl::test::dynamic_shader;

using Wgsl = GpuTest;

// The shipped shader that draws every part of a face, unturned over the whole 3 × 3 target:
// texture and sampler in group 0, the `Transform` uniform in group 1.
TEST_F(Wgsl, DynamicShaderDrawsAnUnturnedTextureUpright)
{
    // Makes the module straight from WGSL text. A back end that cannot take WGSL reports
    // Unsupported, and the test is skipped rather than failed, because the drawing path is not
    // what is missing.
    auto shader = device_->create_shader_module({ .label = "Dynamic Shader", .wgsl = dynamic_shader });
    if (!shader && shader.error().kind == ErrorKind::Unsupported)
        GTEST_SKIP() << shader.error().text();
    ASSERT_TRUE(shader.has_value()) << shader.error().text();
    auto layout = device_->create_bind_group_layout(texture_layout_descriptor());
    // The uniform binding has a dynamic offset, so binding this group later must pass exactly one
    // offset for it.
    auto transform_layout = device_->create_bind_group_layout({ .label = "transform_bind_group_layout",
        .entries = { { .binding = 0,
            .visibility = ShaderStage::Vertex | ShaderStage::Fragment,
            .type =
                BufferBindingLayout { .type = BufferBindingType::Uniform, .has_dynamic_offset = true } } } });
    ASSERT_TRUE(layout.has_value() && transform_layout.has_value());
    auto pipeline_layout = device_->create_pipeline_layout(
        { .label = "Dynamic Pipeline Layout", .bind_group_layouts = { &*layout, &*transform_layout } });
    // Back faces are culled with counter-clockwise as the front. A quad wound the other way would
    // draw nothing, and the read-back would not match. Every texel has alpha 0xFF, so the
    // premultiplied blend keeps the sampled color unchanged.
    auto pipeline = device_->create_render_pipeline({ .label = "Dynamic Pipeline",
        .layout = &*pipeline_layout,
        .vertex = { .module = &*shader, .buffers = quad_vertex_layout() },
        .primitive = { .front_face = FrontFace::Ccw, .cull_mode = CullMode::Back },
        .fragment = FragmentState { .module = &*shader,
            .targets = {
                { .format = TextureFormat::Rgba8Unorm, .blend = BlendState::premultiplied_alpha() } } } });
    ASSERT_TRUE(pipeline.has_value()) << pipeline.error().text();

    // The identity turn with the box's corner at the window's; window, box and face all 3 × 3.
    std::array<float, 28> const transform { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, //
        1.5f, 1.5f, 3, 3, 0, 0, 3, 3, 0, 0, 3, 3 };
    // The 28 floats make 112 bytes, and the group reads them from offset 0.
    auto transform_buffer = device_->create_buffer_init(
        { .label = "Transform Buffer", .contents = bytes(transform), .usage = BufferUsage::Uniform });
    ASSERT_TRUE(transform_buffer.has_value());
    auto transform_group = device_->create_bind_group({ .label = "transform_bind_group",
        .layout = &*transform_layout,
        .entries = { { .binding = 0, .resource = BufferBinding { .buffer = &*transform_buffer } } } });
    ASSERT_TRUE(transform_group.has_value()) << transform_group.error().text();

    // Each texel differs, in row-major order with y outermost: red 0x80, green y × 100, blue x ×
    // 100. For example, x = 2, y = 1 gives {0x80, 100, 200, 0xFF}. A flipped, mirrored or shifted
    // draw therefore changes the comparison.
    std::vector<Rgba> pixels;
    for (uint8_t y = 0; y < 3; ++y)
        for (uint8_t x = 0; x < 3; ++x)
            pixels.push_back({ 0x80, static_cast<uint8_t>(y * 100), static_cast<uint8_t>(x * 100), 0xFF });
    // The texture is the same 3 × 3 as the target, so each target pixel maps onto one texel.
    Texture texture = upload(3, 3, pixels);
    auto texture_view = texture.create_view();
    auto sampler = device_->create_sampler({ .label = "Sampler" });
    auto group = device_->create_bind_group({ .label = "texture_bind_group",
        .layout = &*layout,
        .entries = {
            { .binding = 0, .resource = &*texture_view }, { .binding = 1, .resource = &*sampler } } });
    // The quad spans clip space from -1 to 1 on both axes, so it covers the whole target.
    auto vertices = device_->create_buffer_init(
        { .label = "Vertex Buffer", .contents = bytes(quad(-1, -1, 1, 1)), .usage = BufferUsage::Vertex });
    auto indices = device_->create_buffer_init(
        { .label = "Index Buffer", .contents = bytes(quad_indices), .usage = BufferUsage::Index });
    ASSERT_TRUE(group.has_value() && vertices.has_value() && indices.has_value());

    Texture target = make_target(3, 3);
    auto view = target.create_view();
    auto encoder = device_->create_command_encoder({ .label = "Wgsl Encoder" });
    {
        // The block's scope ends the pass before the encoder is finished.
        auto pass =
            encoder->begin_render_pass({ .label = "Wgsl Pass", .color_attachments = { { .view = &*view } } });
        pass.set_pipeline(*pipeline);
        // There is one zero offset, for the transform group's single dynamic binding.
        uint32_t const offsets[] = { 0 };
        pass.set_bind_group(0, *group);
        pass.set_bind_group(1, *transform_group, offsets);
        pass.set_vertex_buffer(0, *vertices);
        pass.set_index_buffer(*indices, IndexFormat::Uint16);
        // Six indices are two triangles, and together they fill the quad.
        pass.draw_indexed(6);
    }
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    // The target must hold exactly the uploaded texels, in the same order.
    EXPECT_EQ(read_back(target), pixels);
}

TEST_F(Wgsl, TranslationErrorsNameTheShaderAndLine)
{
    auto shader = device_->create_shader_module({ .label = "Broken Shader", .wgsl = "\n\nfn vs_main( {" });
    ASSERT_FALSE(shader.has_value());
    // The Unsupported check comes before the kind check, so a back end without WGSL skips instead
    // of failing on Validation.
    if (shader.error().kind == ErrorKind::Unsupported)
        GTEST_SKIP() << shader.error().text();
    EXPECT_EQ(shader.error().kind, ErrorKind::Validation);
    EXPECT_NE(shader.error().message.find("\"Broken Shader\""), std::string::npos) << shader.error().message;
    EXPECT_NE(shader.error().message.find("line 3"), std::string::npos) << shader.error().message;
}

} // namespace
} // namespace platform::gpu::testing
