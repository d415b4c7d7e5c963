/*
 * Connects face formulas to the sumwright expression library. compile_formula rewrites the face
 * syntax with rewrite_formula, tokenizes it, builds the operator tree and turns the options into
 * variables; CompiledFormula then evaluates that tree through a FormulaContext, which answers
 * variable reads from the clock or the options and colour function calls, and converts the
 * library's value back into a FormulaValue. describe_eval_error rewords library errors so that
 * names show with '$' again.
 */
#include "vantrelle-core/src/metadata/formula/sumwright.hpp"

#include "platform/text/excerpt.hpp"
#include "vantrelle-core/src/metadata/formula/color.hpp"

#include <array>

namespace vantrelle_core::metadata::formula {

namespace {

using sumwright::EvalError;
using sumwright::Value;

struct WordOperator {
    std::string_view word;
    std::string_view symbol;
};

// Case-sensitive: AND stays a name.
constexpr std::array<WordOperator, 7> word_operators { {
    { "and", "&&" },
    { "or", "||" },
    { "not", "!" },
    { "lt", "<" },
    { "le", "<=" },
    { "gt", ">" },
    { "ge", ">=" },
} };

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_identifier_char(char c)
{
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == ':';
}

// The names the compiler gives variable references.
constexpr std::string_view variable_prefix = "__";

// Each "__" becomes '$', so a library message about __hour reads $hour; three underscores in a row
// give "$_".
std::string replace_prefix_marks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '_' && i + 1 < text.size() && text[i + 1] == '_') {
            out += '$';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string debug_text(std::string_view text)
{
    std::string out;
    sumwright::fmt_debug_string(text, out);
    return out;
}

}

// Appends the identifier characters from position onwards and returns how many there were, 0 when
// the next character is not one.
std::size_t take_identifier_chars(std::string_view source, std::size_t position, std::string& out)
{
    std::size_t end = position;
    while (end < source.size() && is_identifier_char(source[end]))
        ++end;
    out.append(source.substr(position, end - position));
    return end - position;
}

// Every character that the rewriting looks at is ASCII, and no byte of a multi-byte UTF-8
// sequence is, so working on bytes gives the same text as working on characters.
std::string rewrite_formula(std::string_view source)
{
    std::string out;
    out.reserve(source.size() + 16);
    bool in_string = false;
    std::size_t i = 0;
    while (i < source.size()) {
        char const c = source[i];
        if (in_string) {
            out += c;
            ++i;
            if (c == '"') {
                in_string = false;
            } else if (c == '\\' && i < source.size()) {
                out += source[i];
                ++i;
            }
            continue;
        }
        if (c == '"') {
            out += c;
            in_string = true;
            ++i;
        } else if (c == '$') {
            // $name becomes __name; a lone '$' becomes just "__".
            out += variable_prefix;
            i += 1 + take_identifier_chars(source, i + 1, out);
        } else if (is_ascii_letter(c)) {
            // The whole run of identifier characters is taken before matching, so only a word that
            // is exactly an operator changes: "band" and "order" stay names, and so does "AND".
            std::string run;
            i += take_identifier_chars(source, i, run);
            std::string_view symbol;
            for (auto const& op : word_operators) {
                if (op.word == run)
                    symbol = op.symbol;
            }
            if (symbol.empty()) {
                out += run;
            } else {
                // The symbol is padded with spaces so it stays apart from whatever stands next to
                // the word: $a and$b gives __a  && __b.
                out += ' ';
                out += symbol;
                out += ' ';
            }
        } else if (c == '#') {
            // A colour literal is '#' plus six letters or digits that parse_color accepts; it is
            // written as a quoted text in the form format_color gives, which color_of_text later
            // reads back.
            std::size_t end = i + 1;
            while (end < source.size() && (is_ascii_letter(source[end]) || is_ascii_digit(source[end])))
                ++end;
            std::string_view const literal = source.substr(i, end - i);
            auto const color = literal.size() == 7 ? settings::parse_color(literal) : std::nullopt;
            if (color) {
                out += '"';
                out += settings::format_color(*color);
                out += '"';
            } else {
                // Any other '#' literal, such as #abc, is copied unchanged for the tokenizer to
                // judge.
                out += literal;
            }
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Each option becomes a variable of the same name: a truth value a Boolean, a colour a colour
// text, a time format the Int 12 or 24, and any other alternative an Int.
void options_to_variables(settings::SettingsMap const& options, FormulaVariables& variables)
{
    for (auto const& [name, option] : options) {
        Value value = std::visit(
            [](auto const& v) -> Value {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, bool>)
                    return Value::of_boolean(v);
                else if constexpr (std::is_same_v<T, settings::Rgb>)
                    return Value::of_string(settings::format_color(v));
                else if constexpr (std::is_same_v<T, settings::TimeFormat>)
                    return Value::of_int(v == settings::TimeFormat::Hours12 ? 12 : 24);
                else
                    return Value::of_int(std::int64_t { v });
            },
            option.payload());
        variables.emplace_back(name, std::move(value));
    }
}

std::string describe_eval_error(EvalError const& error)
{
    // A read of __name that nothing binds is reported with '$'; an unbound identifier without the
    // prefix was written without '$', so the message shows the right spelling.
    if (auto const* unbound = error.get_if<EvalError::VariableNotBound>()) {
        std::string_view const identifier = unbound->identifier;
        if (identifier.size() >= 2 && identifier.starts_with(variable_prefix))
            return "unknown variable $" + platform::text::excerpt(identifier.substr(2));
        return "unknown name " + platform::text::excerpt(identifier)
            + ": variables are written with $, such as $hour";
    }
    return replace_prefix_marks(error.display());
}

std::expected<std::unique_ptr<CompiledFormula>, std::string> compile_formula(
    std::string_view source, settings::SettingsMap const& options)
{
    auto tokens = sumwright::tokenize(rewrite_formula(source));
    if (!tokens)
        return std::unexpected(describe_eval_error(tokens.error()));
    auto root = sumwright::build_operator_tree(std::move(*tokens));
    if (!root)
        return std::unexpected(describe_eval_error(root.error()));
    FormulaVariables variables;
    variables.reserve(options.size());
    options_to_variables(options, variables);
    return std::make_unique<CompiledFormula>(std::move(*root), std::move(variables));
}

// Without a time the clock values are left empty and m_has_time stays false, so the clock names
// fall through to the options.
FormulaContext::FormulaContext(ClockTime const* time, FormulaVariables const& variables)
    : m_has_time(time != nullptr)
    , m_hour(time ? Value::of_int(time->hour) : Value {})
    , m_minute(time ? Value::of_int(time->minute) : Value {})
    , m_second(time ? Value::of_int(time->second) : Value {})
    , m_millisecond(time ? Value::of_int(time->millisecond) : Value {})
    , m_hour12(time ? Value::of_int((time->hour + 11u) % 12u + 1u) : Value {})
    , m_variables(variables)
{
}

Value const* FormulaContext::get_value(std::string_view identifier) const
{
    if (identifier.size() < 2 || !identifier.starts_with(variable_prefix))
        return nullptr;
    std::string_view const name = identifier.substr(2);
    // With a time the clock names come first, so an option named like a clock variable is hidden.
    if (m_has_time) {
        // By length first, then the bytes: no map, no allocation.
        switch (name.size()) {
        case 4:
            if (name == "hour")
                return &m_hour;
            break;
        case 6:
            if (name == "minute")
                return &m_minute;
            if (name == "second")
                return &m_second;
            if (name == "hour12")
                return &m_hour12;
            break;
        case 11:
            if (name == "millisecond")
                return &m_millisecond;
            break;
        default:
            break;
        }
    }
    for (auto const& [variable, value] : m_variables) {
        if (variable == name)
            return &value;
    }
    return nullptr;
}

std::expected<Value, EvalError> FormulaContext::call_function(
    std::string_view identifier, Value const& argument) const
{
    ColorFunctionInfo const* function = find_color_function(identifier);
    // Only mix, darken and lighten can be called; any other name is an unbound function.
    if (!function)
        return std::unexpected(EvalError { EvalError::FunctionNotBound { std::string { identifier } } });
    auto const usage_error = [&] {
        return std::unexpected(
            EvalError { EvalError::Custom { "write " + std::string { function->usage } } });
    };
    // The arguments arrive as one tuple; a single argument is not a tuple and gets the usage
    // message, as do too few or too many.
    auto const* elements = argument.tuple_if();
    if (!elements || elements->size() != function->color_count + 1)
        return usage_error();
    // A missing colour text or a share that as_number rejects gives the usage message, such as
    // "write mix(color, color, share)".
    auto const colors = collect_color_arguments(std::span { *elements }.first(function->color_count));
    auto const share = elements->back().as_number();
    if (!colors || !share)
        return usage_error();
    // The blend goes back to the library as a colour text, so colour functions can be nested.
    return Value::of_string(settings::format_color(mix_colors(function->kind, *colors, *share)));
}

CompiledFormula::CompiledFormula(sumwright::Node root, FormulaVariables variables)
    : m_root(std::move(root))
    , m_variables(std::move(variables))
{
    // Evaluation is pure: what a formula gives depends only on the clock variables it reads
    // (with or without a time) and on the options, which never change.
    bool reads_clock = false;
    // A formula that reads none of the five clock names gives the same result at every time, so it
    // is evaluated once here, without a time.
    for (std::string_view const name : { "hour", "minute", "second", "millisecond", "hour12" })
        reads_clock = reads_clock || uses_variable(name);
    if (!reads_clock)
        m_constant = evaluate_tree(nullptr);
}

std::expected<FormulaValue, std::string> CompiledFormula::evaluate(ClockTime const* time) const
{
    // Once m_constant is set, it answers every call whatever the time.
    if (m_constant)
        return *m_constant;
    return evaluate_tree(time);
}

std::expected<FormulaValue, std::string> CompiledFormula::evaluate_tree(ClockTime const* time) const
{
    FormulaContext const context { time, m_variables };
    auto result = m_root.evaluate(context);
    if (!result)
        return std::unexpected(describe_eval_error(result.error()));
    Value const& value = *result;
    // Library numbers, Int or Float, both become doubles; a text is a colour only when
    // color_of_text accepts it, and anything else is an error naming what came out.
    if (auto const* x = value.float_if())
        return FormulaValue::number(*x);
    if (auto const* n = value.int_if())
        return FormulaValue::number(static_cast<double>(*n));
    if (auto const* b = value.boolean_if())
        return FormulaValue::boolean(*b);
    if (auto const* text = value.string_if()) {
        if (auto const color = color_of_text(*text))
            return FormulaValue::color(*color);
        return std::unexpected("gives the text " + platform::text::excerpt(debug_text(*text)) + ", not a value");
    }
    return std::unexpected(std::string { "gives no value" });
}

bool CompiledFormula::uses_variable(std::string_view name) const
{
    // The whole identifier must match: "hour" matches __hour but not __hour12.
    auto const matches = [&](std::string_view identifier) {
        return identifier.size() == variable_prefix.size() + name.size()
            && identifier.starts_with(variable_prefix) && identifier.substr(variable_prefix.size()) == name;
    };
    // Pre-order walk with an explicit stack of (node, next child) positions.
    std::vector<std::pair<sumwright::Node const*, std::size_t>> stack;
    stack.emplace_back(&m_root, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->children.size()) {
            stack.pop_back();
            continue;
        }
        // next is advanced before emplace_back, which may move the stack's storage and leave the
        // node and next bindings dangling.
        sumwright::Node const& child = node->children[next++];
        auto const kind = child.op.kind();
        // Both reading and assigning a variable count as a use; the root itself is not tested,
        // only the nodes below it.
        if ((kind == sumwright::OperatorKind::VariableIdentifierRead
                || kind == sumwright::OperatorKind::VariableIdentifierWrite)
            && matches(child.op.identifier()))
            return true;
        stack.emplace_back(&child, 0);
    }
    return false;
}

}
