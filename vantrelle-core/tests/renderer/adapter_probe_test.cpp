// The adapter probe in a child: its line, what the compositor's choice makes of the program's
// answer (or of its silence past the time limit), and the real probe on this machine.
#include "vantrelle-core/src/renderer/frame/choice.hpp"
#include "vantrelle-core/src/renderer/gpu/adapter_probe.hpp"

#include "platform/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <string>

namespace vantrelle_core::renderer {
namespace {

namespace pg = platform::gpu;
using frame::CompositorKind;
using frame::ProbeProgram;
using namespace std::chrono_literals;

// Long enough for a loaded machine; a probe that answers does so well before.
constexpr auto generous = std::chrono::milliseconds(60s);

// Each case is a probe's whole output and either the answer its first line holds or the reason
// parse_probe_line gives for holding none. The table pins the rules: only the first line counts,
// so text after it is ignored and a blank first line is silence; a last newline may be missing;
// the device type must match in case; an adapter needs a name and none needs a message; a quoted
// line in a reason shows unprintable bytes escaped.
TEST(ProbeLine, IsReadBackAsTheAnswerOrSaysWhyItHoldsNone)
{
    // An empty answer means the parse must fail, and why is the exact reason it must give.
    struct Case {
        std::string_view output;
        std::optional<gpu::ProbeAnswer> answer; // none: unusable
        std::string_view why;
    };
    using gpu::NoAdapter;
    using gpu::ProbedAdapter;
    Case const cases[] = {
        { "adapter Cpu llvmpipe (LLVM 15.0.6, 256 bits)\n",
            ProbedAdapter { pg::DeviceType::Cpu, "llvmpipe (LLVM 15.0.6, 256 bits)" }, "" },
        { "adapter DiscreteGpu AMD Radeon RX 6600\n",
            ProbedAdapter { pg::DeviceType::DiscreteGpu, "AMD Radeon RX 6600" }, "" },
        { "adapter IntegratedGpu Intel(R) UHD Graphics",
            ProbedAdapter { pg::DeviceType::IntegratedGpu, "Intel(R) UHD Graphics" }, "" },
        { "none Failed to find adapter: no driver\nmore\n", NoAdapter { "Failed to find adapter: no driver" },
            "" },
        { "", std::nullopt, "it said nothing" },
        { "\nadapter Cpu llvmpipe\n", std::nullopt, "it said nothing" },
        { "garbage\n", std::nullopt, "its line is neither an adapter nor none: \"garbage\"" },
        { "\x01\x02\n", std::nullopt, "its line is neither an adapter nor none: \"\\x01\\x02\"" },
        { "adapter Banana x\n", std::nullopt, "its line names no device type: \"adapter Banana x\"" },
        { "adapter cpu llvmpipe\n", std::nullopt, "its line names no device type: \"adapter cpu llvmpipe\"" },
        { "adapter Cpu\n", std::nullopt, "its line names no adapter: \"adapter Cpu\"" },
        { "none\n", std::nullopt, "it found no adapter but did not say why: \"none\"" },
    };
    // The expected answer picks the branch: a failure, an adapter compared by type and name, or no
    // adapter compared by its message.
    for (auto const& c : cases) {
        auto const parsed = gpu::parse_probe_line(c.output);
        if (!c.answer) {
            ASSERT_FALSE(parsed) << c.output;
            EXPECT_EQ(parsed.error(), c.why) << c.output;
        } else if (auto const* adapter = std::get_if<ProbedAdapter>(&*c.answer)) {
            // The text streamed after an assertion is only evaluated when it fails, that is when
            // parsed holds an error, so error() is read only then.
            ASSERT_TRUE(parsed) << c.output << ": " << parsed.error();
            auto const* got = std::get_if<ProbedAdapter>(&*parsed);
            ASSERT_NE(got, nullptr) << c.output;
            EXPECT_EQ(got->device_type, adapter->device_type) << c.output;
            EXPECT_EQ(got->name, adapter->name) << c.output;
        } else {
            ASSERT_TRUE(parsed) << c.output << ": " << parsed.error();
            auto const* got = std::get_if<NoAdapter>(&*parsed);
            ASSERT_NE(got, nullptr) << c.output;
            EXPECT_EQ(got->message, std::get<NoAdapter>(*c.answer).message) << c.output;
        }
    }
}

// probe_line writes what the probe found as the one line parse_probe_line reads: each line break
// in the name or the message becomes a space, so the carriage return and newline in the failure
// become two spaces, and a failure is written after none.
TEST(ProbeLine, SaysWhatTheProbeFoundOnOneLine)
{
    EXPECT_EQ(
        gpu::probe_line(pg::AdapterInfo { .name = "llvmpipe\n(LLVM)", .device_type = pg::DeviceType::Cpu }),
        "adapter Cpu llvmpipe (LLVM)");
    EXPECT_EQ(
        gpu::probe_line(pg::AdapterInfo { .name = "Radeon", .device_type = pg::DeviceType::VirtualGpu }),
        "adapter VirtualGpu Radeon");
    EXPECT_EQ(gpu::probe_line(std::unexpected(std::string("Failed to find adapter: no\r\ndriver"))),
        "none Failed to find adapter: no  driver");
}

// Runs a script through /bin/sh -c, so a case can fake a probe's output and exit code; the log
// then names /bin/sh as the probe.
ProbeProgram shell(std::string script)
{
    return { .path = "/bin/sh", .arguments = { "-c", std::move(script) } };
}

// Each fake probe's answer chooses the compositor; every answer that is not usable, the CPU's,
// and a line says why.
TEST(ProbedCompositor, FollowsTheAnswerAndFallsBackToTheCpuWithTheReason)
{
    // chosen is either the compositor or the message of the NoGpu error; logged empty means no
    // message may be logged at all, otherwise some message must start with it.
    struct Case {
        char const* what;
        ProbeProgram program;
        std::chrono::milliseconds limit;
        std::expected<CompositorKind, std::string> chosen; // the error: the message of NoGpu
        std::string_view logged;
    };
    // Only the too slow case uses probe_time_limit, which its message states as 1 s; a valid
    // answer that ends with a nonzero exit code still falls back, and only a none answer gives an
    // error instead of the CPU.
    Case const cases[] = {
        // The time limit ends the wait, however fast the machine.
        { "too slow", { .path = "/bin/sleep", .arguments = { "1000" } }, frame::probe_time_limit,
            CompositorKind::Cpu,
            "Compositing on the CPU: the GPU probe /bin/sleep gave no answer within its time limit of 1 s, "
            "and was "
            "stopped" },
        { "not there", { .path = "/nonexistent/orvex-gpu-probe" }, generous, CompositorKind::Cpu,
            "Compositing on the CPU: the GPU probe did not start: Cannot start "
            "/nonexistent/orvex-gpu-probe: " },
        { "garbage", shell("echo hello"), generous, CompositorKind::Cpu,
            "Compositing on the CPU: the GPU probe /bin/sh said nothing usable: its line is neither" },
        { "silent", shell("exit 0"), generous, CompositorKind::Cpu,
            "Compositing on the CPU: the GPU probe /bin/sh said nothing usable: it said nothing" },
        { "ends badly", shell("echo 'adapter DiscreteGpu Fake'; exit 3"), generous, CompositorKind::Cpu,
            "Compositing on the CPU: the GPU probe /bin/sh ended with exit code 3" },
        { "a GPU", shell("echo 'adapter DiscreteGpu Fake GPU'"), generous, CompositorKind::Gpu, "" },
        { "a CPU", shell("echo 'adapter Cpu Fake CPU'"), generous, CompositorKind::Cpu,
            "Compositing on the CPU: the adapter is Fake CPU (Cpu)" },
        { "no adapter", shell("echo 'none Failed to find adapter: none here'"), generous,
            std::unexpected(std::string("Failed to find adapter: none here")), "" },
    };
    for (auto const& c : cases) {
        // A fresh capture for each case, so its messages are this case's only.
        platform::testing::LogCapture log;
        auto const chosen = frame::probed_compositor(c.program, c.limit);
        auto const messages = log.messages();
        if (c.chosen) {
            ASSERT_TRUE(chosen) << c.what << ": " << chosen.error().message;
            EXPECT_EQ(*chosen, *c.chosen) << c.what;
        } else {
            ASSERT_FALSE(chosen) << c.what;
            EXPECT_EQ(chosen.error().kind, RendererError::NoGpu) << c.what;
            EXPECT_EQ(chosen.error().message, c.chosen.error()) << c.what;
        }
        // Logged texts are matched as prefixes, so the tails the cases leave out, such as the
        // reason a start failed, are not pinned.
        if (c.logged.empty())
            EXPECT_TRUE(messages.empty()) << c.what << ": " << fmt::format("{}", fmt::join(messages, "\n"));
        else
            EXPECT_TRUE(std::ranges::any_of(messages, [&](auto const& m) { return m.starts_with(c.logged); }))
                << c.what << ": " << fmt::format("{}", fmt::join(messages, "\n"));
    }
}

// The test command points the loader at the software driver only.
TEST(ProbedCompositor, TheRealProbeFindsTheSoftwareDriverACpuDevice)
{
    // probe_program locates the real probe; it must be found, at a path ending in the directory
    // and name checked next.
    auto const program = frame::probe_program();
    ASSERT_TRUE(program) << program.error();
    EXPECT_TRUE(program->path.ends_with("/vantrelle-windows/orvex-gpu-probe")) << program->path;
    platform::testing::LogCapture log;
    // A CPU device is an answer, not a failure: the CPU compositor is chosen and the reason logged
    // names the software driver's adapter.
    auto const chosen = frame::probed_compositor(*program, generous);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, CompositorKind::Cpu);
    EXPECT_TRUE(log.contains_prefix("Compositing on the CPU: the adapter is llvmpipe"))
        << fmt::format("{}", fmt::join(log.messages(), "\n"));
}

}
}
