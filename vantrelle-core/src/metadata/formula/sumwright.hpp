#pragma once
// The face dialect of the formula language, compiled: `$name` variables, word operators and
// bare #rrggbb colours are rewritten into the plain language, which is tokenized and built
// into an operator tree; the face's options become the formula's variables.
#include "sumwright/src/sumwright.hpp"
#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/src/settings/settings.hpp"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrelle_core::metadata::formula {

// Face options as (name, value) pairs, in the order of their names; names without "__".
using FormulaVariables = std::vector<std::pair<std::string, sumwright::Value>>;

class CompiledFormula final : public Formula {
public:
    CompiledFormula(sumwright::Node root, FormulaVariables variables);

    std::expected<FormulaValue, std::string> evaluate(ClockTime const* time) const override;
    bool uses_variable(std::string_view name) const override;

    // The evaluation of the tree itself, without the cached result; the same results.
    std::expected<FormulaValue, std::string> evaluate_tree(ClockTime const* time) const;

    sumwright::Node const& root() const { return m_root; }
    FormulaVariables const& variables() const { return m_variables; }

private:
    sumwright::Node m_root;
    FormulaVariables m_variables;
    // The one result, value or message, of a formula that reads no clock variable.
    std::optional<std::expected<FormulaValue, std::string>> m_constant;
};

// The source compiled with the options as variables, or the message describe_eval_error gives.
std::expected<std::unique_ptr<CompiledFormula>, std::string> compile_formula(
    std::string_view source, settings::SettingsMap const& options);

// The source in the plain language: $x as __x, word operators as symbols, #rrggbb as "#rrggbb".
std::string rewrite_formula(std::string_view source);

// Appends the run of ASCII letters, digits, '_' and ':' that starts at `position` in `source`;
// gives its length (0 when none starts there).
std::size_t take_identifier_chars(std::string_view source, std::size_t position, std::string& out);

// Appends one pair per option, in the map's order.
void options_to_variables(settings::SettingsMap const& options, FormulaVariables& variables);

// The message for the face author; speaks of variables as $name.
std::string describe_eval_error(sumwright::EvalError const& error);

// What one evaluation sees: the clock variables (when a time is given) and the face options,
// and the colour functions ahead of the built-ins. Built on the stack for each evaluation.
class FormulaContext final : public sumwright::EvaluationContext {
public:
    FormulaContext(ClockTime const* time, FormulaVariables const& variables);

    sumwright::Value const* get_value(std::string_view identifier) const override;
    std::expected<sumwright::Value, sumwright::EvalError> call_function(
        std::string_view identifier, sumwright::Value const& argument) const override;

private:
    bool m_has_time = false;
    sumwright::Value m_hour;
    sumwright::Value m_minute;
    sumwright::Value m_second;
    sumwright::Value m_millisecond;
    sumwright::Value m_hour12;
    FormulaVariables const& m_variables;
};

}
