/*
 * Turns a face formula into a ValueExpression: create compiles the source with the options as
 * variables, refuses it unless it gives a value at midnight, and keeps the compiled form behind a
 * shared pointer so that copies share it. evaluate adds an excerpt of the source to any failure,
 * and evaluate_number reduces every outcome to a float.
 */
#include "vantrelle-core/src/metadata/formula/formula.hpp"

#include "platform/text/excerpt.hpp"
#include "sumwright/src/value.hpp"
#include "vantrelle-core/src/metadata/formula/sumwright.hpp"

#include <fmt/format.h>

#include <cfloat>
#include <cmath>

namespace vantrelle_core::metadata::formula {

namespace {

constexpr ClockTime midnight { .hour = 0, .minute = 0, .second = 0, .millisecond = 0 };

// Round to nearest, with the values beyond the float range as infinities (a plain cast of
// those would be undefined).
float narrow_to_float(double x)
{
    if (std::isnan(x))
        return NAN;
    // Floats near FLT_MAX are 2^104 apart, so from FLT_MAX plus half that gap the nearest rounding
    // is infinity, while anything between FLT_MAX and that point rounds down to FLT_MAX.
    constexpr double beyond = double(FLT_MAX) + 0x1p103; // half a unit past the largest float
    if (x >= beyond)
        return INFINITY;
    if (x <= -beyond)
        return -INFINITY;
    if (x > FLT_MAX)
        return FLT_MAX;
    if (x < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(x);
}

std::string fails(std::string_view source, std::string_view reason)
{
    return fmt::format("formula '{}' fails: {}", platform::text::excerpt(source), reason);
}

}

std::string debug_form(FormulaValue const& value)
{
    if (auto const* x = value.number_if()) {
        std::string number;
        sumwright::fmt_debug_float(*x, number);
        return "Number(" + number + ")";
    }
    if (auto const* b = value.boolean_if())
        return *b ? "Boolean(true)" : "Boolean(false)";
    // Neither a number nor a boolean leaves the Rgb alternative, so color_if is not null here.
    return "Color(" + settings::debug_form(*value.color_if()) + ")";
}

std::expected<ValueExpression, std::string> ValueExpression::create(
    std::string_view source, settings::SettingsMap const& options)
{
    auto compiled = compile_formula(source, options);
    if (!compiled)
        return std::unexpected(fmt::format(
            "formula '{}' does not parse: {}", platform::text::excerpt(source), compiled.error()));
    ValueExpression expression { std::string { source },
        std::shared_ptr<Formula const> { std::move(*compiled) } };
    // A formula that cannot give a value at midnight is refused while the face is read.
    if (auto const tried = expression.m_formula->evaluate(&midnight); !tried)
        return std::unexpected(fails(source, tried.error()));
    return expression;
}

std::expected<FormulaValue, std::string> ValueExpression::evaluate(ClockTime const* time) const
{
    auto value = m_formula->evaluate(time);
    if (!value)
        return std::unexpected(fails(m_source, value.error()));
    return *value;
}

float ValueExpression::evaluate_number(ClockTime const* time) const
{
    auto const value = m_formula->evaluate(time);
    // The failure message is dropped here; evaluate is the call that gives it.
    if (!value)
        return 0.0f;
    if (auto const* x = value->number_if())
        return narrow_to_float(*x);
    if (auto const* b = value->boolean_if())
        return *b ? 1.0f : 0.0f;
    // A colour has no number form, so it reads as 0.
    return 0.0f;
}

std::string ValueExpression::debug_form() const
{
    std::string out = "ValueExpression(";
    sumwright::fmt_debug_string(m_source, out);
    out += ')';
    return out;
}

}
