#pragma once
// A dialog back end without a window, for tests: it keeps every control as a record, and its
// event loop plays a scripted user, one step per turn, each step acting on the controls and
// raising at most one event.
#include "platform/dialog/dialog.hpp"

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::dialog {

class FakeBackend final : public Backend {
public:
    enum class Kind { Label, TextInput, Button, CheckBox, DropDown };

    struct Control {
        Kind kind = Kind::Label;
        std::string text; // a label's, input's, button's or check box's text
        Rect rect;
        bool checked = false;
        std::vector<std::string> items;
        std::optional<std::size_t> selection;
    };

    struct ShownError {
        std::string title;
        std::string text;
    };

    using Step = std::function<std::optional<Event>(FakeBackend&)>;

    // ---- The scripted user -------------------------------------------------------------
    // Steps run in order inside `run`; a loop that runs out of steps before `quit` fails.
    void script(std::vector<Step> steps) { m_steps.assign(steps.begin(), steps.end()); }
    // The chooser's answers in order: a colour chosen, or none for Cancel. With none left
    // the chooser is cancelled.
    void answer_chooser(std::vector<std::optional<Colour>> answers)
    {
        m_chooser_answers.assign(answers.begin(), answers.end());
    }
    // Creating the control with this id fails.
    void fail_at_control(ControlId id) { m_failing_control = id; }

    // ---- What the dialog did -------------------------------------------------------------
    std::optional<std::string> const& title() const { return m_title; }
    // The client size the window has now.
    std::pair<int, int> client_size() const { return m_client_size; }
    std::vector<Control> const& controls() const { return m_controls; }
    Control const& control(ControlId id) const { return m_controls.at(id - 1); }
    // The first control of that kind with exactly that text.
    std::optional<ControlId> find(Kind kind, std::string_view text) const;
    // The first control of that kind whose top edge is at y.
    std::optional<ControlId> find_at(Kind kind, int y) const;
    std::optional<ControlId> focused() const { return m_focus; }
    std::vector<ShownError> const& errors() const { return m_errors; }
    // The colour each opening of the chooser started from.
    std::vector<Colour> const& chooser_openings() const { return m_chooser_openings; }
    bool running() const { return m_running; }

    // The user's own edits.
    void type(ControlId control, std::string_view text) { m_controls.at(control - 1).text = text; }
    void toggle(ControlId control)
    {
        m_controls.at(control - 1).checked = !m_controls.at(control - 1).checked;
    }
    void select(ControlId control, std::optional<std::size_t> index)
    {
        m_controls.at(control - 1).selection = index;
    }

    // ---- Backend -------------------------------------------------------------------------
    std::expected<void, std::string> create_window(std::string_view title, int width, int height) override;
    void set_client_size(int width, int height) override { m_client_size = { width, height }; }
    std::expected<ControlId, std::string> add_label(std::string_view text, Rect rect) override;
    std::expected<ControlId, std::string> add_text_input(std::string_view text, Rect rect) override;
    std::expected<ControlId, std::string> add_button(std::string_view caption, Rect rect) override;
    std::expected<ControlId, std::string> add_check_box(
        std::string_view caption, bool checked, Rect rect) override;
    std::expected<ControlId, std::string> add_drop_down(
        std::span<std::string_view const> items, std::optional<std::size_t> selected, Rect rect) override;
    std::string text(ControlId control) const override { return m_controls.at(control - 1).text; }
    void set_text(ControlId control, std::string_view text) override
    {
        m_controls.at(control - 1).text = text;
    }
    bool checked(ControlId control) const override { return m_controls.at(control - 1).checked; }
    std::optional<std::size_t> selection(ControlId control) const override
    {
        return m_controls.at(control - 1).selection;
    }
    void focus(ControlId control) override { m_focus = control; }
    void show_error(std::string_view title, std::string_view text) override;
    bool choose_colour(ColourChooserState& state) override;
    std::expected<void, std::string> run(std::function<void(Event)> const& handler) override;
    void quit() override { m_quit = true; }

private:
    std::expected<ControlId, std::string> add(Control control);

    std::optional<std::string> m_title;
    std::pair<int, int> m_client_size;
    std::vector<Control> m_controls;
    std::optional<ControlId> m_focus;
    std::vector<ShownError> m_errors;
    std::deque<Step> m_steps;
    std::deque<std::optional<Colour>> m_chooser_answers;
    std::vector<Colour> m_chooser_openings;
    std::optional<ControlId> m_failing_control;
    bool m_quit = false;
    bool m_running = false;
};

}
