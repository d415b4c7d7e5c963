/*
 * Implements the test back end. Controls are records in m_controls, and id n is at index n-1. run
 * plays the scripted steps one per turn and passes any event a step returns to the handler, until
 * something calls quit. The colour chooser answers from a queue and logs the colour each opening
 * started from. Errors are stored instead of shown.
 */
#include "platform/dialog/fake.hpp"

#include <fmt/format.h>

namespace platform::dialog {

std::optional<ControlId> FakeBackend::find(Kind kind, std::string_view text) const
{
    // Returns the first match in creation order, so when several controls share a text the lowest
    // id wins.
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i].kind == kind && m_controls[i].text == text)
            return static_cast<ControlId>(i + 1);
    }
    return std::nullopt;
}

std::optional<ControlId> FakeBackend::find_at(Kind kind, int y) const
{
    for (std::size_t i = 0; i < m_controls.size(); ++i) {
        if (m_controls[i].kind == kind && m_controls[i].rect.y == y)
            return static_cast<ControlId>(i + 1);
    }
    return std::nullopt;
}

std::expected<void, std::string> FakeBackend::create_window(std::string_view title, int width, int height)
{
    // A window exists once a title is stored. The title is never cleared, so every later call
    // fails.
    if (m_title)
        return std::unexpected("The fake dialog already has a window");
    m_title = std::string(title);
    m_client_size = { width, height };
    return {};
}

std::expected<ControlId, std::string> FakeBackend::add(Control control)
{
    if (!m_title)
        return std::unexpected("The fake dialog has no window for its controls");
    // The id is counted before the push. A refused control is not stored, so the next add gets the
    // same id and is refused again.
    auto const id = static_cast<ControlId>(m_controls.size() + 1);
    if (m_failing_control == id)
        return std::unexpected(fmt::format("The fake dialog refuses control {}", id));
    m_controls.push_back(std::move(control));
    return id;
}

std::expected<ControlId, std::string> FakeBackend::add_label(std::string_view text, Rect rect)
{
    return add({ .kind = Kind::Label, .text = std::string(text), .rect = rect });
}

std::expected<ControlId, std::string> FakeBackend::add_text_input(std::string_view text, Rect rect)
{
    return add({ .kind = Kind::TextInput, .text = std::string(text), .rect = rect });
}

std::expected<ControlId, std::string> FakeBackend::add_button(std::string_view caption, Rect rect)
{
    return add({ .kind = Kind::Button, .text = std::string(caption), .rect = rect });
}

std::expected<ControlId, std::string> FakeBackend::add_check_box(
    std::string_view caption, bool checked, Rect rect)
{
    return add({ .kind = Kind::CheckBox, .text = std::string(caption), .rect = rect, .checked = checked });
}

std::expected<ControlId, std::string> FakeBackend::add_drop_down(
    std::span<std::string_view const> items, std::optional<std::size_t> selected, Rect rect)
{
    // The views are copied into strings, since the caller's items need not outlive the call.
    Control control { .kind = Kind::DropDown, .rect = rect, .selection = selected };
    for (auto const item : items)
        control.items.emplace_back(item);
    return add(std::move(control));
}

void FakeBackend::show_error(std::string_view title, std::string_view text)
{
    m_errors.push_back({ std::string(title), std::string(text) });
}

bool FakeBackend::choose_colour(ColourChooserState& state)
{
    // Every opening is logged, cancelled ones too. Each opening takes one answer; a nullopt answer
    // or an empty queue leaves state untouched.
    m_chooser_openings.push_back(state.current);
    if (m_chooser_answers.empty())
        return false;
    auto const answer = m_chooser_answers.front();
    m_chooser_answers.pop_front();
    if (!answer)
        return false;
    state.current = *answer;
    return true;
}

std::expected<void, std::string> FakeBackend::run(std::function<void(Event)> const& handler)
{
    // Resetting the flag lets a second run start after an earlier quit. Quit is checked only after
    // a whole step, so a step or handler that calls quit ends the loop after that turn. Steps not
    // yet played stay queued.
    m_quit = false;
    m_running = true;
    while (!m_quit) {
        if (m_steps.empty()) {
            m_running = false;
            return std::unexpected("The scripted user ran out of steps before the dialog ended");
        }
        auto const step = std::move(m_steps.front());
        m_steps.pop_front();
        if (auto const event = step(*this))
            handler(*event);
    }
    m_running = false;
    return {};
}

}
