// Drawing offscreen on the software rasteriser and reading the pixels back.
#include "platform/gpu/tests/gpu_test_support.hpp"

#include <atomic>
#include <thread>

namespace platform::gpu::testing {
namespace {

// What a new target reads as before any draw, and what a target keeps when no submission drawing
// into it succeeded.
constexpr Rgba transparent { 0, 0, 0, 0 };
constexpr Rgba white { 255, 255, 255, 255 };

// A textured-quad pipeline: the texture sampled at the vertices' coordinates.
struct Textured {
    // The bind-group layout the pipeline was made with; bind takes its layout as a separate
    // argument, so groups can also be built against another, equal layout.
    BindGroupLayout layout;
    RenderPipeline pipeline;
    Sampler sampler;
    // Holds quad_indices, shared by every quad drawn with this pipeline.
    Buffer indices;

    // Back faces are culled with counter-clockwise front faces, so the quad's corner order is
    // checked by every draw. Blending is premultiplied alpha: with an opaque source, src * 1 + dst
    // * (1 - 1) leaves exactly the sampled colour, which is why tests can compare pixels exactly.
    static Textured make(Device const& device)
    {
        auto shader = device.create_shader_module_spirv(
            glsl_module("Textured Shader", textured_vertex, textured_fragment));
        EXPECT_TRUE(shader.has_value()) << shader.error().text();
        auto layout = device.create_bind_group_layout(texture_layout_descriptor());
        EXPECT_TRUE(layout.has_value()) << layout.error().text();
        auto pipeline_layout = device.create_pipeline_layout(
            { .label = "Textured Pipeline Layout", .bind_group_layouts = { &*layout } });
        EXPECT_TRUE(pipeline_layout.has_value());
        auto pipeline = device.create_render_pipeline(RenderPipelineDescriptor {
            .label = "Textured Pipeline",
            .layout = &*pipeline_layout,
            .vertex = { .module = &*shader, .buffers = quad_vertex_layout() },
            .primitive = { .front_face = FrontFace::Ccw, .cull_mode = CullMode::Back },
            .fragment = FragmentState { .module = &*shader,
                .targets = { { .format = TextureFormat::Rgba8Unorm,
                    .blend = BlendState::premultiplied_alpha() } } },
        });
        EXPECT_TRUE(pipeline.has_value()) << pipeline.error().text();
        // The sampler is given only a label; every other setting is the device's default.
        auto sampler = device.create_sampler({ .label = "Nearest Sampler" });
        auto indices = device.create_buffer_init(
            { .label = "Index Buffer", .contents = bytes(quad_indices), .usage = BufferUsage::Index });
        EXPECT_TRUE(sampler.has_value() && indices.has_value());
        return Textured { std::move(*layout), std::move(*pipeline), std::move(*sampler),
            std::move(*indices) };
    }

    // Fills the two bindings texture_layout_descriptor declares: the view at 0, this pipeline's
    // sampler at 1.
    BindGroup bind(Device const& device, TextureView const& view, BindGroupLayout const& with) const
    {
        auto group = device.create_bind_group({ .label = "texture_bind_group",
            .layout = &with,
            .entries = { { .binding = 0, .resource = &view }, { .binding = 1, .resource = &sampler } } });
        EXPECT_TRUE(group.has_value()) << group.error().text();
        return std::move(*group);
    }
};

// CopyDst is in the usage so a test can rewrite the vertices later with write_buffer between
// submissions.
Buffer quad_buffer(Device const& device, std::array<float, 20> vertices)
{
    auto buffer = device.create_buffer_init({ .label = "Vertex Buffer",
        .contents = bytes(vertices),
        .usage = BufferUsage::Vertex | BufferUsage::CopyDst });
    EXPECT_TRUE(buffer.has_value());
    return std::move(*buffer);
}

// Red is fixed at 0x80, green is y * 40 and blue is x * 40, so pixel (3, 2) is (128, 80, 120,
// 255). Every pixel differs up to 7 x 7; from 7 on, the uint8_t cast wraps (7 * 40 = 280 becomes
// 24).
std::vector<Rgba> gradient(uint32_t width, uint32_t height)
{
    std::vector<Rgba> pixels;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.push_back({ static_cast<uint8_t>(0x80), static_cast<uint8_t>(y * 40),
                static_cast<uint8_t>(x * 40), 0xFF });
    return pixels;
}

// Sets the pipeline, vertex buffer, 16-bit index buffer and bind group, then draws the six
// indices: the quad's two triangles.
void draw_quad(RenderPassEncoder& pass, Textured const& t, Buffer const& vertices, BindGroup const& group)
{
    pass.set_pipeline(t.pipeline);
    pass.set_vertex_buffer(0, vertices);
    pass.set_index_buffer(t.indices, IndexFormat::Uint16);
    pass.set_bind_group(0, group);
    pass.draw_indexed(6);
}

// A texture and its view bound to the textured pipeline, kept together for the draws.
struct BoundTexture {
    Texture texture;
    TextureView view;
    BindGroup group;
};

// Takes the texture by value and moves it into the result, keeping it together with the view and
// group made from it.
BoundTexture bind_texture(Device const& device, Textured const& t, Texture texture)
{
    auto view = texture.create_view();
    EXPECT_TRUE(view.has_value()) << view.error().text();
    BindGroup group = t.bind(device, *view, t.layout);
    return { std::move(texture), std::move(*view), std::move(group) };
}

// One encoder whose one pass draws the quad into `target`, submitted; "<name> Encoder" and
// "<name> Pass" label them.
Result<void> draw_in_one_pass(Device const& device, Queue const& queue, TextureView const& target,
    Textured const& t, Buffer const& vertices, BindGroup const& group, std::string const& name,
    LoadOp load_op = LoadOp::Clear)
{
    // The pass lives in an inner block so it is let go before finish, as in every test here. The
    // submission's result is returned rather than checked, so callers can also expect failures, as
    // the feedback test does.
    auto encoder = device.create_command_encoder({ .label = name + " Encoder" });
    {
        auto pass = encoder->begin_render_pass(
            { .label = name + " Pass", .color_attachments = { { .view = &target, .load_op = load_op } } });
        draw_quad(pass, t, vertices, group);
    }
    return queue.submit(encoder->finish());
}

// Every pixel full red, no green, opaque, and this blue within a step of rounding.
void expect_opaque_red_with_blue(std::vector<Rgba> const& pixels, int blue)
{
    // The tolerance of one is for rounding the clear value: 0.5 * 255 = 127.5 may store as 127 or
    // 128, and 0.25 * 255 = 63.75 as 63 or 64.
    for (Rgba const& p : pixels) {
        EXPECT_EQ(p.r, 255);
        EXPECT_EQ(p.g, 0);
        EXPECT_NEAR(p.b, blue, 1);
        EXPECT_EQ(p.a, 255);
    }
}

// A white texture on a quad over the left half of what it is drawn into.
struct WhiteLeftHalf {
    Textured t;
    BoundTexture source;
    Buffer vertices;
};

class Offscreen : public GpuTest {
protected:
    // A 2 x 2 white texture on quad(-1, -1, 0, 1), which spans x from -1 to 0: on a target 4
    // pixels wide, columns 0 and 1.
    WhiteLeftHalf white_left_half()
    {
        Textured t = Textured::make(*device_);
        BoundTexture source = bind_texture(*device_, t, upload(2, 2, std::vector<Rgba>(4, white)));
        Buffer vertices = quad_buffer(*device_, quad(-1, -1, 0, 1));
        return { std::move(t), std::move(source), std::move(vertices) };
    }
};

// A clear value of (1, 0, 0.5, 1) becomes (255, 0, 127 or 128, 255) in every one of the 32 pixels.
TEST_F(Offscreen, ClearFillsEveryPixel)
{
    Texture target = make_target(8, 4);
    auto view = target.create_view();
    auto encoder = device_->create_command_encoder({ .label = "Clear Encoder" });
    encoder->begin_render_pass({ .label = "Clear Pass",
        .color_attachments = {
            { .view = &*view, .load_op = LoadOp::Clear, .clear_value = { 1.0, 0.0, 0.5, 1.0 } } } });
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    expect_opaque_red_with_blue(read_back(target), 128);
}

TEST_F(Offscreen, NewTexturesReadAsTransparentBlack)
{
    Texture target = make_target(3, 3);
    for (Rgba const& p : read_back(target))
        EXPECT_EQ(p, transparent);
}

// The first row of the pixmap lands at the top, values pass unchanged, and the quad's
// counter-clockwise faces survive back-face culling.
TEST_F(Offscreen, TexturedQuadIsUprightWithValuesUnchanged)
{
    // Every pixel of the gradient differs, so any flip, shift or channel swap shows up as a
    // mismatch.
    auto const pixels = gradient(4, 4);
    Textured t = Textured::make(*device_);
    BoundTexture source = bind_texture(*device_, t, upload(4, 4, pixels));
    Buffer vertices = quad_buffer(*device_, quad(-1, -1, 1, 1));
    Texture target = make_target(4, 4);
    auto view = target.create_view();
    // A full-target quad over a texture of the same 4 x 4 size: each pixel centre falls inside its
    // own texel, so the target should equal the uploaded pixels exactly.
    ASSERT_TRUE(draw_in_one_pass(*device_, *queue_, *view, t, vertices, source.group, "Quad").has_value());
    EXPECT_EQ(read_back(target), pixels);
}

// Three passes in one encoder: the first only clears target to blue and is let go at once; the
// second loads target and draws the white left half; the third clears the other texture to green.
// Columns 0 and 1 read white, columns 2 and 3 keep the first pass's blue, which shows that Load
// kept it and that the third clear touched only its own attachment.
TEST_F(Offscreen, PassesInOneEncoderLoadOrClear)
{
    auto [t, source, left_half] = white_left_half();
    Texture target = make_target(4, 2, "Loaded Target");
    Texture other = make_target(4, 2, "Cleared Target");
    auto view = target.create_view();
    auto other_view = other.create_view();

    auto encoder = device_->create_command_encoder({ .label = "Passes Encoder" });
    encoder->begin_render_pass(
        { .label = "First", .color_attachments = { { .view = &*view, .clear_value = { 0, 0, 1, 1 } } } });
    {
        auto pass = encoder->begin_render_pass(
            { .label = "Second", .color_attachments = { { .view = &*view, .load_op = LoadOp::Load } } });
        draw_quad(pass, t, left_half, source.group);
    }
    encoder->begin_render_pass({ .label = "Third",
        .color_attachments = { { .view = &*other_view, .clear_value = { 0, 1, 0, 1 } } } });
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());

    auto const loaded = read_back(target);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(loaded[y * 4 + x], (x < 2 ? white : Rgba { 0, 0, 255, 255 })) << x << "," << y;
    for (Rgba const& p : read_back(other))
        EXPECT_EQ(p, (Rgba { 0, 255, 0, 255 }));
}

// Draws touch only the scissor rectangle of the moment; the rest keeps what was loaded. A
// rectangle that leaves the target is a recording mistake.
TEST_F(Offscreen, TheScissorRectangleBoundsEachDraw)
{
    Textured t = Textured::make(*device_);
    BoundTexture source = bind_texture(*device_, t, upload(2, 2, std::vector<Rgba>(4, white)));
    Buffer whole = quad_buffer(*device_, quad(-1, -1, 1, 1));
    Texture target = make_target(6, 4);
    auto view = target.create_view();
    auto encoder = device_->create_command_encoder({ .label = "Scissor Encoder" });
    {
        auto pass = encoder->begin_render_pass({ .label = "Scissor Pass",
            .color_attachments = { { .view = &*view, .clear_value = { 0, 0, 1, 1 } } } });
        // Scissor (1, 1, 2, 2) covers columns 1 and 2 of rows 1 and 2; the second one, (5, 0, 1,
        // 1), covers only the top-right pixel, since rows are read back top first.
        pass.set_scissor_rect(1, 1, 2, 2);
        draw_quad(pass, t, whole, source.group);
        pass.set_scissor_rect(5, 0, 1, 1);
        draw_quad(pass, t, whole, source.group);
    }
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    auto const pixels = read_back(target);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 6; ++x) {
            bool const drawn = (x >= 1 && x < 3 && y >= 1 && y < 3) || (x == 5 && y == 0);
            // Both draws are of the whole-target quad, so only the scissor decides which pixels
            // turn white; all others keep the blue clear.
            EXPECT_EQ(pixels[y * 6 + x], (drawn ? white : Rgba { 0, 0, 255, 255 })) << x << "," << y;
        }

    auto faulty = device_->create_command_encoder({ .label = "Faulty Scissor Encoder" });
    {
        auto pass = faulty->begin_render_pass({ .label = "Faulty Scissor Pass",
            .color_attachments = { { .view = &*view, .load_op = LoadOp::Load } } });
        // Starting at x = 4 with a width of 3 reaches column 7, past the 6-pixel-wide target; the
        // call itself returns nothing, and the mistake comes back from submit with the rectangle
        // quoted.
        pass.set_scissor_rect(4, 0, 3, 1);
    }
    auto submitted = queue_->submit(faulty->finish());
    ASSERT_FALSE(submitted.has_value());
    EXPECT_NE(submitted.error().message.find("the scissor rectangle (4, 0, 3 x 1) leaves the attachment"),
        std::string::npos)
        << submitted.error().message;
}

// A texture in a surface format is drawn into and then sampled in the same encoder, with
// its channels in their places.
TEST_F(Offscreen, SurfaceFormatTextureIsRenderedThenSampled)
{
    Textured t = Textured::make(*device_);
    // A Bgra8Unorm texture is cleared to (1, 0, 0.25, 1) by one pass and sampled by the next into
    // an Rgba8Unorm target. Expecting red 255 and blue near 64 catches swapped red and blue
    // channels, which would show 64 in red and 255 in blue.
    auto frame = device_->create_texture({ .label = "Crossfade Old Frame",
        .size = { 4, 4, 1 },
        .format = TextureFormat::Bgra8Unorm,
        .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding });
    ASSERT_TRUE(frame.has_value()) << frame.error().text();
    BoundTexture old_frame = bind_texture(*device_, t, std::move(*frame));
    Buffer vertices = quad_buffer(*device_, quad(-1, -1, 1, 1));
    Texture target = make_target(4, 4);
    auto view = target.create_view();
    auto encoder = device_->create_command_encoder({ .label = "Old Frame Encoder" });
    encoder->begin_render_pass({ .label = "Old Frame Pass",
        .color_attachments = { { .view = &old_frame.view, .clear_value = { 1.0, 0.0, 0.25, 1.0 } } } });
    {
        // This second pass samples what the first pass of the same encoder wrote into old_frame,
        // so it also checks that the earlier write is seen.
        auto pass = encoder->begin_render_pass(
            { .label = "Lay Over Pass", .color_attachments = { { .view = &*view } } });
        draw_quad(pass, t, vertices, old_frame.group);
    }
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    expect_opaque_red_with_blue(read_back(target), 64);
}

TEST_F(Offscreen, SamplingTheTextureThePassDrawsIntoIsRefused)
{
    Textured t = Textured::make(*device_);
    Texture target = make_target(2, 2, "Feedback");
    auto view = target.create_view();
    // The group binds a view of the very texture the pass then draws into, so the submission must
    // fail and quote that reason.
    BindGroup group = t.bind(*device_, *view, t.layout);
    Buffer vertices = quad_buffer(*device_, quad(-1, -1, 1, 1));
    auto submitted = draw_in_one_pass(*device_, *queue_, *view, t, vertices, group, "Feedback");
    ASSERT_FALSE(submitted.has_value());
    EXPECT_NE(submitted.error().message.find("which the pass draws into"), std::string::npos)
        << submitted.error().message;
}

// A uniform with a dynamic offset chooses both the rectangle and the colour of each draw.
char const* rect_vertex = R"(#version 450
layout(set = 0, binding = 0) uniform Rect { vec4 color; vec4 bounds; } rect;
void main() {
    const vec2 corners[6] = vec2[](vec2(0, 0), vec2(1, 0), vec2(1, 1), vec2(0, 0), vec2(1, 1), vec2(0, 1));
    vec2 c = corners[gl_VertexIndex];
    gl_Position = vec4(mix(rect.bounds.xy, rect.bounds.zw, c), 0.0, 1.0);
})";
// The fragment stage declares the same uniform block at set 0, binding 0 as the vertex stage, so
// one 32-byte slice supplies both the colour and the rectangle: bounds.xy is one corner and
// bounds.zw the opposite one, and the six corners from gl_VertexIndex draw it without any vertex
// buffer.
char const* rect_fragment = R"(#version 450
layout(set = 0, binding = 0) uniform Rect { vec4 color; vec4 bounds; } rect;
layout(location = 0) out vec4 color;
void main() { color = rect.color; })";

struct RectPipeline {
    BindGroupLayout layout;
    RenderPipeline pipeline;

    // The binding has a dynamic offset and is visible to both stages; the pipeline has no vertex
    // buffers, since its shader makes positions from the vertex index alone.
    static RectPipeline make(Device const& device)
    {
        auto shader =
            device.create_shader_module_spirv(glsl_module("Rect Shader", rect_vertex, rect_fragment));
        auto layout = device.create_bind_group_layout({ .label = "Rect Layout",
            .entries = { { .binding = 0,
                .visibility = ShaderStage::Vertex | ShaderStage::Fragment,
                .type = BufferBindingLayout { .has_dynamic_offset = true } } } });
        EXPECT_TRUE(shader.has_value() && layout.has_value());
        auto pipeline_layout = device.create_pipeline_layout(
            { .label = "Rect Pipeline Layout", .bind_group_layouts = { &*layout } });
        auto pipeline = device.create_render_pipeline({ .label = "Rect Pipeline",
            .layout = &*pipeline_layout,
            .vertex = { .module = &*shader },
            .primitive = { .cull_mode = CullMode::Back },
            .fragment = FragmentState {
                .module = &*shader, .targets = { { .format = TextureFormat::Rgba8Unorm } } } });
        EXPECT_TRUE(pipeline.has_value()) << pipeline.error().text();
        return RectPipeline { std::move(*layout), std::move(*pipeline) };
    }
};

TEST_F(Offscreen, DynamicOffsetsSelectTheUniforms)
{
    RectPipeline p = RectPipeline::make(*device_);
    // 128 floats make 512 bytes. The left slice (red, bounds -1, -1 to 0, 1) starts at float 0 and
    // the right slice (green, bounds 0, -1 to 1, 1) at float 64, which is byte 256, the second
    // offset used below.
    std::array<float, 128> uniforms {};
    const std::array<float, 8> left { 1, 0, 0, 1, -1, -1, 0, 1 };
    const std::array<float, 8> right { 0, 1, 0, 1, 0, -1, 1, 1 };
    std::copy(left.begin(), left.end(), uniforms.begin());
    std::copy(right.begin(), right.end(), uniforms.begin() + 64);
    auto buffer = device_->create_buffer_init({ .label = "Rect Uniforms",
        .contents = bytes(uniforms),
        .usage = BufferUsage::Uniform | BufferUsage::CopyDst });
    ASSERT_TRUE(buffer.has_value());
    auto group = device_->create_bind_group({ .label = "Rect Bind Group",
        .layout = &p.layout,
        .entries = { { .binding = 0, .resource = BufferBinding { .buffer = &*buffer, .size = 32 } } } });
    ASSERT_TRUE(group.has_value()) << group.error().text();
    Texture target = make_target(4, 2);
    auto view = target.create_view();
    auto encoder = device_->create_command_encoder({ .label = "Rect Encoder" });
    {
        auto pass =
            encoder->begin_render_pass({ .label = "Rect Pass", .color_attachments = { { .view = &*view } } });
        pass.set_pipeline(p.pipeline);
        // Offset 0 draws the red left half and offset 256 the green right half, so on the 4 x 2
        // target columns 0 and 1 read red and 2 and 3 green.
        for (uint32_t offset : { 0u, 256u }) {
            pass.set_bind_group(0, *group, std::array { offset });
            pass.draw(6);
        }
    }
    ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
    auto const pixels = read_back(target);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(pixels[y * 4 + x], (x < 2 ? Rgba { 255, 0, 0, 255 } : Rgba { 0, 255, 0, 255 }))
                << x << "," << y;
}

TEST_F(Offscreen, RecordingMistakesComeBackAtSubmitWithLabels)
{
    RectPipeline p = RectPipeline::make(*device_);
    auto buffer =
        device_->create_buffer({ .label = "Rect Uniforms", .size = 512, .usage = BufferUsage::Uniform });
    auto group = device_->create_bind_group({ .label = "Rect Bind Group",
        .layout = &p.layout,
        .entries = { { .binding = 0, .resource = BufferBinding { .buffer = &*buffer, .size = 32 } } } });
    ASSERT_TRUE(group.has_value());
    Texture target = make_target(2, 2);
    auto view = target.create_view();

    struct Case {
        char const* name;
        std::vector<uint32_t> offsets;
        bool with_pipeline;
        char const* expected;
    };
    // With a 512-byte buffer and a 32-byte binding: no offset breaks the one the layout needs; 4
    // is not a multiple of 256; 512 plus 32 bytes passes the end; and a draw with no pipeline set
    // is refused.
    const std::vector<Case> cases {
        { "no offset", {}, true, "needs 1 dynamic offsets, 0 given" },
        { "unaligned", { 4 }, true, "is not a multiple of 256" },
        { "beyond the buffer", { 512 }, true, "reaches beyond its buffer" },
        { "no pipeline", { 0 }, false, "draw without a pipeline" },
    };
    for (auto const& c : cases) {
        auto encoder = device_->create_command_encoder({ .label = "Faulty Encoder" });
        {
            auto pass = encoder->begin_render_pass(
                { .label = "Faulty Pass", .color_attachments = { { .view = &*view } } });
            if (c.with_pipeline)
                pass.set_pipeline(p.pipeline);
            pass.set_bind_group(0, *group, c.offsets);
            pass.draw(6);
        }
        auto submitted = queue_->submit(encoder->finish());
        ASSERT_FALSE(submitted.has_value()) << c.name;
        EXPECT_EQ(submitted.error().kind, ErrorKind::Validation) << c.name;
        EXPECT_NE(submitted.error().message.find(c.expected), std::string::npos)
            << c.name << ": " << submitted.error().message;
        // Every error must also quote the encoder's label, so a mistake recorded anywhere can be
        // traced to its encoder.
        EXPECT_NE(submitted.error().message.find("\"Faulty Encoder\""), std::string::npos)
            << submitted.error().message;
    }
    // None of the faulty submissions ran, so the target still reads as a new texture.
    for (Rgba const& px : read_back(target))
        EXPECT_EQ(px, transparent);
}

TEST_F(Offscreen, CreationErrorsNameTheObject)
{
    // 8193 is one past the 8192 that AdapterAndDeviceReportThemselves expects as the 2D texture
    // limit; the message must name both the object and the limit.
    auto big = device_->create_texture(
        { .label = "Huge", .size = { 8193, 1, 1 }, .usage = TextureUsage::TextureBinding });
    ASSERT_FALSE(big.has_value());
    EXPECT_NE(big.error().message.find("\"Huge\""), std::string::npos);
    EXPECT_NE(big.error().message.find("8192"), std::string::npos);
    auto empty = device_->create_buffer({ .label = "Nothing", .size = 0, .usage = BufferUsage::Vertex });
    ASSERT_FALSE(empty.has_value());
    EXPECT_NE(empty.error().message.find("\"Nothing\""), std::string::npos);
    auto buffer = device_->create_buffer(
        { .label = "Small", .size = 8, .usage = BufferUsage::Vertex | BufferUsage::CopyDst });
    // Four floats are 16 bytes, twice the 8-byte buffer, so the write is refused with the buffer's
    // label.
    const std::array<float, 4> four {};
    auto overflow = queue_->write_buffer(*buffer, 0, bytes(four));
    ASSERT_FALSE(overflow.has_value());
    EXPECT_NE(overflow.error().message.find("\"Small\""), std::string::npos);
    // Three words are not a SPIR-V module, and the refusal must be of the Validation kind.
    EXPECT_EQ(device_
                  ->create_shader_module_spirv(
                      { .label = "Bad", .entry_points = { { .name = "vs_main", .code = { 1, 2, 3 } } } })
                  .error()
                  .kind,
        ErrorKind::Validation);
}

// A frame with quad X, a write of quad Y, a frame with quad Y: each frame shows its own quad.
TEST_F(Offscreen, WriteBufferRunsBeforeTheNextSubmission)
{
    auto [t, source, vertices] = white_left_half();
    Texture first = make_target(4, 1, "First Frame");
    Texture second = make_target(4, 1, "Second Frame");
    auto first_view = first.create_view();
    auto second_view = second.create_view();

    auto frame = [&](TextureView const& view) {
        ASSERT_TRUE(
            draw_in_one_pass(*device_, *queue_, view, t, vertices, source.group, "Frame").has_value());
    };
    frame(*first_view);
    // Rewrites the vertices from the left half to the right half between the two submissions. The
    // first frame must still show the left half, so the write did not reach work already
    // submitted; the second must show the right half, so it did reach the next submission.
    ASSERT_TRUE(queue_->write_buffer(vertices, 0, bytes(quad(0, -1, 1, 1))).has_value());
    frame(*second_view);

    auto const a = read_back(first);
    auto const b = read_back(second);
    for (uint32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(a[x], x < 2 ? white : transparent) << "first frame, x " << x;
        EXPECT_EQ(b[x], x < 2 ? transparent : white) << "second frame, x " << x;
    }
}

// Workers upload textures and make bind groups (each with its own equal layout) while the
// main thread keeps submitting; afterwards every texture draws right.
TEST_F(Offscreen, WorkersUploadWhileTheMainThreadSubmits)
{
    // Four workers making six entries each fill the 24 entries of made.
    constexpr int workers = 4;
    constexpr int per_worker = 6;
    Textured t = Textured::make(*device_);
    Buffer vertices = quad_buffer(*device_, quad(-1, -1, 1, 1));
    struct Made {
        Rgba color;
        std::optional<Texture> texture;
        std::optional<TextureView> view;
        std::optional<BindGroup> group;
    };
    std::vector<Made> made(workers * per_worker);
    std::atomic<int> done { 0 };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w) {
        // Each worker captures its own copies of the device and queue values and writes only
        // entries w * per_worker to w * per_worker + 5, so no two threads touch one entry; the
        // main thread reads made only after joining them all.
        threads.emplace_back([&, w, device = *device_, queue = *queue_] {
            auto layout = device.create_bind_group_layout(texture_layout_descriptor());
            auto sampler = device.create_sampler({ .label = "Worker Sampler" });
            for (int i = 0; i < per_worker; ++i) {
                Made& m = made[w * per_worker + i];
                // Red is w * 60 (up to 180) and green i * 40 (up to 200), so each of the 24
                // colours is distinct.
                m.color = { static_cast<uint8_t>(w * 60), static_cast<uint8_t>(i * 40), 0x80, 0xFF };
                m.texture.emplace(
                    upload_on(device, queue, 4, 4, std::vector<Rgba>(16, m.color), "Worker Texture"));
                m.view.emplace(*m.texture->create_view());
                auto group = device.create_bind_group({ .label = "Worker Bind Group",
                    .layout = &*layout,
                    .entries = {
                        { .binding = 0, .resource = &*m.view }, { .binding = 1, .resource = &*sampler } } });
                m.group.emplace(std::move(*group));
                // A dropped texture must outlive the GPU's use of it.
                Texture dropped =
                    upload_on(device, queue, 8, 8, std::vector<Rgba>(64, m.color), "Dropped Texture");
            }
            done.fetch_add(1);
        });
    }
    Texture scratch = make_target(4, 4, "Scratch");
    auto scratch_view = scratch.create_view();
    // Keeps submitting empty clearing passes until every worker has counted itself done, so
    // submissions overlap the workers' uploads and bind-group creation.
    while (done.load() < workers) {
        auto encoder = device_->create_command_encoder({ .label = "Busy Encoder" });
        encoder->begin_render_pass(
            { .label = "Busy Pass", .color_attachments = { { .view = &*scratch_view } } });
        ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
        std::this_thread::yield();
    }
    for (auto& thread : threads)
        thread.join();

    for (Made const& m : made) {
        Texture target = make_target(2, 2);
        auto view = target.create_view();
        auto encoder = device_->create_command_encoder({ .label = "Check Encoder" });
        {
            auto pass = encoder->begin_render_pass(
                { .label = "Check Pass", .color_attachments = { { .view = &*view } } });
            // The group was made on a worker against that worker's own layout, while t.pipeline
            // was made with t.layout; drawing with it relies on equal layouts being accepted.
            draw_quad(pass, t, vertices, *m.group);
        }
        ASSERT_TRUE(queue_->submit(encoder->finish()).has_value());
        for (Rgba const& p : read_back(target))
            ASSERT_EQ(p, m.color);
    }
}

TEST_F(Offscreen, AdapterAndDeviceReportThemselves)
{
    // Asks for the fallback adapter and expects the Vulkan backend on a CPU device, with the
    // limits the other tests rely on.
    auto adapter = instance_->request_adapter({ .force_fallback_adapter = true });
    ASSERT_TRUE(adapter.has_value());
    AdapterInfo info = adapter->info();
    EXPECT_FALSE(info.name.empty());
    EXPECT_EQ(to_string(info.backend), "Vulkan");
    EXPECT_EQ(to_string(info.device_type), "Cpu");
    EXPECT_EQ(device_->limits().max_texture_dimension_2d, 8192u);
    EXPECT_EQ(device_->limits().max_uniform_buffer_binding_size, 65536u);
}

// The validation layer switched on: any message it gives fails the test (in TearDown).
class Validated : public GpuTest {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp skips the test body, so machines without the layer report a skip
        // instead of a failure.
        if (!Instance::validation_available())
            GTEST_SKIP() << "the Khronos validation layer is not installed";
        open(true);
    }
};

TEST_F(Validated, DrawingGivesNoMessages)
{
    Textured t = Textured::make(*device_);
    BoundTexture source = bind_texture(*device_, t, upload(4, 4, gradient(4, 4)));
    Buffer vertices = quad_buffer(*device_, quad(-1, -1, 1, 1));
    Texture target = make_target(4, 4);
    auto view = target.create_view();
    // The first frame clears and the later two load, and each frame first rewrites the vertices
    // with the same quad, so the layer sees a write followed by a draw reading that buffer; the
    // picture must still equal the gradient.
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(queue_->write_buffer(vertices, 0, bytes(quad(-1, -1, 1, 1))).has_value());
        ASSERT_TRUE(draw_in_one_pass(*device_, *queue_, *view, t, vertices, source.group, "Validated",
            frame == 0 ? LoadOp::Clear : LoadOp::Load)
                        .has_value());
    }
    EXPECT_EQ(read_back(target), gradient(4, 4));
}

TEST(NoAdapter, MissingDriverIsACleanAnswer)
{
    char const* previous = std::getenv("VK_ICD_FILENAMES");
    std::string saved = previous ? previous : "";
    // Points the loader at a driver file that does not exist, so no adapter can be found.
    setenv("VK_ICD_FILENAMES", "/nonexistent/icd.json", 1);
    Instance instance = Instance::create();
    auto adapter = instance.request_adapter();
    // The variable is put back before any ASSERT, since a failing ASSERT returns at once and would
    // leave it changed for later tests.
    if (previous)
        setenv("VK_ICD_FILENAMES", saved.c_str(), 1);
    else
        unsetenv("VK_ICD_FILENAMES");
    ASSERT_FALSE(adapter.has_value());
    EXPECT_EQ(adapter.error().kind, ErrorKind::NoAdapter);
    EXPECT_NE(adapter.error().message.find("No graphics adapter"), std::string::npos)
        << adapter.error().message;
    // A default XlibWindow cannot become a surface either.
    EXPECT_FALSE(instance.create_surface(XlibWindow {}).has_value());
}

} // namespace
} // namespace platform::gpu::testing
