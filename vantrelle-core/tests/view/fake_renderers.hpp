#pragma once
// Renderers without a GPU for the view's and the App's tests: a renderer that records what
// it is asked, a preparation that paces its loading frames like the real indicator and hands
// over a renderer when the script says so, and the backends that make them.
#include "vantrelle-core/src/view.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrelle_core::view::testing {

using namespace std::chrono_literals;

struct RendererRecord {
    std::vector<ClockTime> frames;
    std::vector<std::pair<uint32_t, uint32_t>> resizes;
    std::optional<Instant> next_frame_time;
};

class FakeRenderer final : public Renderer {
public:
    explicit FakeRenderer(std::shared_ptr<RendererRecord> record)
        : m_record(std::move(record))
    {
    }

    void render(ClockTime const& time) override { m_record->frames.push_back(time); }
    void resize(uint32_t width, uint32_t height) override { m_record->resizes.emplace_back(width, height); }
    std::optional<Instant> next_frame_time() const override { return m_record->next_frame_time; }

private:
    std::shared_ptr<RendererRecord> m_record;
};

// What the fake backends do and what they saw.
struct Script {
    std::shared_ptr<timing::Clock const> clock;
    // The preparation finishes at the first poll at or after this instant (never when absent).
    std::optional<Instant> ready_at;
    std::optional<std::string> preparation_fails_with;
    std::optional<RendererError> prepare_error;
    std::optional<RendererError> message_error;

    std::string svg_text;
    std::vector<Instant> loading_frames;
    int polls = 0;
    int message_screens = 0;
    std::shared_ptr<RendererRecord> clock_renderer = std::make_shared<RendererRecord>();
    std::shared_ptr<RendererRecord> message_renderer = std::make_shared<RendererRecord>();
};

// 2026-12-16 12:00:00 UTC.
inline timing::Clock::WallTime const noon { std::chrono::seconds { 1'797'422'400 } };

// A manual clock at 1000 s and noon, and a script that reads the time from it.
struct ScriptedClock {
    std::shared_ptr<timing::ManualClock> clock =
        std::make_shared<timing::ManualClock>(Instant { 1000s }, noon);
    std::shared_ptr<Script> script = [&] {
        auto script = std::make_shared<Script>();
        script->clock = clock;
        return script;
    }();
};

// Draws a loading frame at most every 16 ms, as the loading indicator does.
class FakePreparation final : public PreparingRenderer {
public:
    explicit FakePreparation(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }

    Poll poll() override;
    Instant next_loading_frame() const override;

private:
    std::shared_ptr<Script> m_script;
};

Backends fake_backends(std::shared_ptr<Script> script);

}
