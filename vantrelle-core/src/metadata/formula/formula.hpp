#pragma once
// A face formula as the clock sees it: what it gives (FormulaValue), the compiled form behind
// the Formula interface, and ValueExpression, which keeps a formula with its source text.
#include "vantrelle-core/src/settings/settings.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace vantrelle_core::metadata::formula {

using settings::Rgb;

// The local time of one frame as formulas read it.
struct ClockTime {
    std::uint32_t hour = 0; // 0 to 23
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0; // 0 to 999

    friend constexpr bool operator==(ClockTime const&, ClockTime const&) = default;
};

enum class FormulaValueKind : std::uint8_t { Number, Boolean, Color };

// What a formula gives: a number, a truth value or a colour.
class FormulaValue {
public:
    using Payload = std::variant<double, bool, Rgb>;

    static constexpr FormulaValue number(double value)
    {
        return FormulaValue { Payload { std::in_place_index<0>, value } };
    }
    static constexpr FormulaValue boolean(bool value)
    {
        return FormulaValue { Payload { std::in_place_index<1>, value } };
    }
    static constexpr FormulaValue color(Rgb value)
    {
        return FormulaValue { Payload { std::in_place_index<2>, value } };
    }

    constexpr FormulaValueKind kind() const { return static_cast<FormulaValueKind>(m_payload.index()); }
    constexpr Payload const& payload() const { return m_payload; }

    constexpr double const* number_if() const { return std::get_if<0>(&m_payload); }
    constexpr bool const* boolean_if() const { return std::get_if<1>(&m_payload); }
    constexpr Rgb const* color_if() const { return std::get_if<2>(&m_payload); }

    friend constexpr bool operator==(FormulaValue const&, FormulaValue const&) = default;

private:
    constexpr explicit FormulaValue(Payload payload)
        : m_payload(payload)
    {
    }

    Payload m_payload;
};

// Number(1.5), Boolean(true), Color((0, 204, 0))
std::string debug_form(FormulaValue const& value);

// A compiled formula; never changed once built, so it may be evaluated from any thread.
class Formula {
public:
    virtual ~Formula() = default;
    // Without a time (nullptr) the clock variables are unbound.
    virtual std::expected<FormulaValue, std::string> evaluate(ClockTime const* time) const = 0;
    // True when the formula reads or assigns $name anywhere (name without the '$').
    virtual bool uses_variable(std::string_view name) const = 0;
};

// One face formula: the source as the face wrote it and its compiled form, which copies share.
class ValueExpression {
public:
    // Compiles the source with the face's options as variables and tries it once at midnight.
    static std::expected<ValueExpression, std::string> create(
        std::string_view source, settings::SettingsMap const& options);

    // An error is "formula '<source>' fails: <reason>".
    std::expected<FormulaValue, std::string> evaluate(ClockTime const* time) const;
    // Numbers narrowed to float, true as 1 and false as 0; a colour or a failure gives 0.
    float evaluate_number(ClockTime const* time) const;

    std::string const& source() const { return m_source; }
    std::shared_ptr<Formula const> const& formula() const { return m_formula; }

    // ValueExpression("$second * 6")
    std::string debug_form() const;

private:
    ValueExpression(std::string source, std::shared_ptr<Formula const> formula)
        : m_source(std::move(source))
        , m_formula(std::move(formula))
    {
    }

    std::string m_source;
    std::shared_ptr<Formula const> m_formula;
};

}
