/*
 * Implements the built-in functions that call_function falls back to, and finds them by name. Each
 * function takes one Value, most of them a tuple of arguments, reads it through small helpers that
 * return the first EvalError they meet, and gives a Value or that error. builtin_table pairs every
 * name with a factory: most factories hand out one constant FieldlessFunction object per function,
 * while the float predicates get a new FloatPredicateFunction on each lookup. While compiling, the
 * names are checked for duplicates and sorted into a length index, so lookup_builtin_function
 * narrows the search by the name's length and then searches only that length's names.
 */
#include "sumwright/src/function/builtin.hpp"

#include "platform/text/white_space.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/utypes.h>

namespace sumwright {

namespace {

using Result = std::expected<Value, EvalError>;
using Tuple = Value::Tuple;

// Messages of the failures that only these functions can meet.
constexpr std::string_view text_too_long_for_case_mapping = "the text is too long to change its letter case";
constexpr std::string_view case_mapping_failed = "the letter case of the text could not be changed";

// `contains` and `contains_any` name the accepted needle kinds in this order in their error.
std::vector<ValueType> needle_kinds()
{
    return { ValueType::String, ValueType::Int, ValueType::Float, ValueType::Boolean };
}

// The kinds `len` accepts, in the order its error names them.
std::vector<ValueType> length_kinds() { return { ValueType::String, ValueType::Tuple }; }

// Argument forms -------------------------------------------------------------------------------

std::expected<Tuple const*, EvalError> tuple_argument(Value const& argument)
{
    // The pointer borrows the argument's elements and is valid only while the argument lives.
    if (auto const* elements = argument.tuple_if())
        return elements;
    return std::unexpected(EvalError::ExpectedTuple { argument.clone() });
}

std::expected<Tuple const*, EvalError> tuple_of_length(Value const& argument, std::uint64_t length)
{
    auto elements = tuple_argument(argument);
    if (!elements)
        return elements;
    // E.g. (1, 2, 3) where two elements are wanted gives ExpectedTupleOfLength with 2 and a copy
    // of the whole tuple.
    if ((*elements)->size() != length)
        return std::unexpected(EvalError::ExpectedTupleOfLength { length, argument.clone() });
    return elements;
}

// Only an Int is accepted; a Float such as 2.0 is refused and not converted.
std::expected<std::int64_t, EvalError> int_argument(Value const& value)
{
    if (auto const* number = value.int_if())
        return *number;
    return std::unexpected(EvalError::ExpectedInt { value.clone() });
}

// Gives Value::as_number the same form as int_argument, so either can be passed as Read to
// pair_argument.
std::expected<double, EvalError> number_argument(Value const& value) { return value.as_number(); }

// Both elements of a pair, each read by `Read`; the first that fails gives the error.
template <auto Read>
using ReadValue = typename decltype(Read(std::declval<Value const&>()))::value_type;

template <auto Read>
std::expected<std::pair<ReadValue<Read>, ReadValue<Read>>, EvalError> pair_argument(Value const& argument)
{
    // Exactly two elements; for (1, "x") read as numbers, the error comes from "x".
    auto elements = tuple_of_length(argument, 2);
    if (!elements)
        return std::unexpected(std::move(elements.error()));
    auto a = Read((**elements)[0]);
    if (!a)
        return std::unexpected(std::move(a.error()));
    auto b = Read((**elements)[1]);
    if (!b)
        return std::unexpected(std::move(b.error()));
    return std::pair { *a, *b };
}

// Numbers --------------------------------------------------------------------------------------

template <auto F>
Result number_to_float(Value const& argument)
{
    // The result is a Float even for an Int argument: floor of 3 gives 3.0.
    auto x = argument.as_number();
    if (!x)
        return std::unexpected(std::move(x.error()));
    return Value::of_float(F(*x));
}

template <auto F>
Result two_numbers_to_float(Value const& argument)
{
    // Both elements are read through Value::as_number and handed to F in their tuple order.
    auto numbers = pair_argument<number_argument>(argument);
    if (!numbers)
        return std::unexpected(std::move(numbers.error()));
    return Value::of_float(F(numbers->first, numbers->second));
}

// Uses atanh(x) = 0.5 * log1p(2x / (1 - x)). For x = 0.5: difference 0.5, sum 1, quotient 2,
// log1p(2) = ln 3, about 1.0986, so the result is about 0.5493. At x = 1 the quotient is 2 / 0,
// infinity under IEEE 754, so the result is infinity.
double atanh_by_log1p(double x)
{
    double const difference = 1.0 - x;
    double const sum = x + x;
    return 0.5 * std::log1p(sum / difference);
}

Result absolute_value(Value const& argument)
{
    // Clears the sign bit alone, so -0.0 becomes 0.0 and a NaN keeps its payload; the value stays
    // a Float.
    if (auto const* x = argument.float_if())
        return Value::of_float(
            std::bit_cast<double>(std::bit_cast<std::uint64_t>(*x) & ~(std::uint64_t { 1 } << 63)));
    if (auto const* n = argument.int_if()) {
        // The smallest Int has no positive counterpart: that is the overflow of a negation.
        if (*n == std::numeric_limits<std::int64_t>::min())
            return std::unexpected(EvalError::NegateError { argument.clone() });
        // An Int stays an Int: abs(-5) gives 5.
        return Value::of_int(*n < 0 ? -*n : *n);
    }
    // Strings, Booleans, tuples and the empty value are refused.
    return std::unexpected(EvalError::ExpectedNumber { argument.clone() });
}

// Named functions of one double, so each has one address to give as a template argument to
// make_predicate.
bool is_nan(double x) { return std::isnan(x); }
bool is_finite(double x) { return std::isfinite(x); }
bool is_infinite(double x) { return std::isinf(x); }
bool is_normal(double x) { return std::isnormal(x); }

// Floats and Ints are gathered apart and compared across kinds only at the end, so that an Int
// keeps its exact value. The result is always one of the elements.
enum class Extreme { Smallest, Largest };

// An empty tuple has no smallest or largest element.
constexpr CountRange at_least_one_element { 1, std::numeric_limits<std::uint64_t>::max() };

template <Extreme Which>
Result extreme_element(Value const& argument)
{
    // Any element that is not an Int or a Float fails with ExpectedNumber, also after a best value
    // has been found.
    auto elements = tuple_argument(argument);
    if (!elements)
        return std::unexpected(std::move(elements.error()));
    if ((*elements)->empty())
        return std::unexpected(EvalError::WrongFunctionArgumentCount { at_least_one_element, 0 });

    auto better = [](auto candidate, auto best) {
        return Which == Extreme::Smallest ? candidate < best : candidate > best;
    };

    // Kept per kind: whether an Int was seen and the best one, whether any Float was seen, whether
    // any of those was not NaN, and the best Float.
    bool any_int = false;
    std::int64_t best_int = 0;
    bool any_float = false;
    bool any_comparable_float = false;
    double best_float = 0.0;

    for (auto const& element : **elements) {
        if (auto const* x = element.float_if()) {
            if (!any_float)
                best_float = *x; // kept only while every float seen is NaN
            any_float = true;
            if (std::isnan(*x))
                continue;
            if (!any_comparable_float || better(*x, best_float))
                best_float = *x;
            any_comparable_float = true;
        } else if (auto const* n = element.int_if()) {
            // Ints are compared as Ints, so neighbours above 2^53 such as 2^53 and 2^53 + 1 stay
            // apart.
            if (!any_int || better(*n, best_int))
                best_int = *n;
            any_int = true;
        } else {
            return std::unexpected(EvalError::ExpectedNumber { element.clone() });
        }
    }

    // With no Float the answer is an Int, and with no Int a Float; (NaN) alone gives NaN, since
    // the first Float is kept while no other qualifies.
    if (!any_float)
        return Value::of_int(best_int);
    if (!any_int)
        return Value::of_float(best_float);
    // NaN elements are passed over; against a tie the Float wins.
    if (!any_comparable_float || better(static_cast<double>(best_int), best_float))
        return Value::of_int(best_int);
    // E.g. min of (3, 2.5, NaN): the NaN is skipped, 2.5 beats 3.0, so Float 2.5 is returned. For
    // (NaN, 1) no Float qualifies and Int 1 is returned.
    return Value::of_float(best_float);
}

// Choice and membership ------------------------------------------------------------------------

Result choose(Value const& argument)
{
    // Takes (condition, then, else). Both branches were evaluated before this call, and only the
    // chosen one is copied out.
    auto elements = tuple_of_length(argument, 3);
    if (!elements)
        return std::unexpected(std::move(elements.error()));
    auto const& tuple = **elements;
    // Only a Boolean condition is accepted; no other kind is converted.
    auto const* condition = tuple[0].boolean_if();
    if (!condition)
        return std::unexpected(EvalError::ExpectedBoolean { tuple[0].clone() });
    return (*condition ? tuple[1] : tuple[2]).clone();
}

std::expected<void, EvalError> check_needle(Value const& needle)
{
    // Tuples and the empty value cannot be searched for.
    if (needle.is_tuple() || needle.is_empty())
        return std::unexpected(EvalError::ExpectedOneOf { needle_kinds(), needle.clone() });
    return {};
}

// Linear search by Value::eq; stops at the first equal element.
bool holds(Tuple const& haystack, Value const& needle)
{
    for (auto const& element : haystack) {
        if (element.eq(needle))
            return true;
    }
    return false;
}

// The tuple searched and what is looked for in it.
std::expected<std::pair<Tuple const*, Value const*>, EvalError> haystack_and(Value const& argument)
{
    // The argument is (haystack, needle); the first element must be a tuple, and both pointers
    // borrow from the argument.
    auto elements = tuple_of_length(argument, 2);
    if (!elements)
        return std::unexpected(std::move(elements.error()));
    auto haystack = tuple_argument((**elements)[0]);
    if (!haystack)
        return std::unexpected(std::move(haystack.error()));
    return std::pair { *haystack, &(**elements)[1] };
}

Result contains(Value const& argument)
{
    auto search = haystack_and(argument);
    if (!search)
        return std::unexpected(std::move(search.error()));
    auto const [haystack, needle] = *search;
    if (auto checked = check_needle(*needle); !checked)
        return std::unexpected(std::move(checked.error()));
    return Value::of_boolean(holds(*haystack, *needle));
}

Result contains_any(Value const& argument)
{
    auto search = haystack_and(argument);
    if (!search)
        return std::unexpected(std::move(search.error()));
    auto const [haystack, needle_tuple] = *search;
    auto needles = tuple_argument(*needle_tuple);
    if (!needles)
        return std::unexpected(std::move(needles.error()));
    // Every needle is checked, also after one has been found.
    bool found = false;
    // E.g. contains_any((1, 2), (2, (3))) fails on the tuple needle even though 2 was found. An
    // empty needle tuple gives false.
    for (auto const& needle : **needles) {
        if (auto checked = check_needle(needle); !checked)
            return std::unexpected(std::move(checked.error()));
        found = found || holds(*haystack, needle);
    }
    return Value::of_boolean(found);
}

Result length(Value const& argument)
{
    // Lengths of texts are in bytes of UTF-8.
    if (auto const* text = argument.string_if())
        return Value::of_int(static_cast<std::int64_t>(text->size()));
    // A tuple counts its own elements, not those of nested tuples.
    if (auto const* elements = argument.tuple_if())
        return Value::of_int(static_cast<std::int64_t>(elements->size()));
    return std::unexpected(EvalError::ExpectedOneOf { length_kinds(), argument.clone() });
}

Result type_name(Value const& argument)
{
    static constexpr std::array<std::string_view, 6> names { "string", "float", "int", "boolean", "tuple",
        "empty" };
    // The names are picked by the numeric value of argument.type(), so their order has to follow
    // the order of ValueType's enumerators.
    return Value::of_string(std::string { names[static_cast<std::size_t>(argument.type())] });
}

// Texts ----------------------------------------------------------------------------------------

enum class LetterCase { Lower, Upper };

// Full default case mapping of the root locale, so one character may become several and a
// word-final capital sigma lower-cases to the final small sigma.
template <LetterCase Target>
Result change_case(Value const& argument)
{
    auto const* text = argument.string_if();
    if (!text)
        return std::unexpected(EvalError::ExpectedString { argument.clone() });
    // ICU takes an int32 length, so longer texts are refused before the cast below.
    if (text->size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return std::unexpected(EvalError::Custom { std::string { text_too_long_for_case_mapping } });

    std::string mapped;
    // Reserves the input's size as a first guess; mapping may make the text longer, and the sink
    // then grows the string.
    mapped.reserve(text->size());
    // The sink appends ICU's output to mapped.
    icu::StringByteSink<std::string> sink(&mapped);
    icu::StringPiece const source(text->data(), static_cast<std::int32_t>(text->size()));
    UErrorCode status = U_ZERO_ERROR;
    constexpr char const* root_locale = "";
    if constexpr (Target == LetterCase::Lower)
        icu::CaseMap::utf8ToLower(root_locale, 0, source, sink, nullptr, status);
    else
        icu::CaseMap::utf8ToUpper(root_locale, 0, source, sink, nullptr, status);
    // Any ICU failure gives the generic message; nothing written so far is returned.
    if (U_FAILURE(status))
        return std::unexpected(EvalError::Custom { std::string { case_mapping_failed } });
    return Value::of_string(std::move(mapped));
}

Result trim(Value const& argument)
{
    auto const* text = argument.string_if();
    if (!text)
        return std::unexpected(EvalError::ExpectedString { argument.clone() });
    // The helper's result is copied into a new string for the Value.
    return Value::of_string(std::string { platform::text::trim_white_space(*text) });
}

// Any kind is accepted and turned into its text by Value::to_text.
Result text_of(Value const& argument) { return Value::of_string(argument.to_text()); }

bool is_character_boundary(std::string_view text, std::uint64_t offset)
{
    // The end offset counts as a boundary and any offset past it does not. Inside the text, a
    // UTF-8 byte of the form 10xxxxxx continues a character: in "é", stored as C3 A9, offset 1 is
    // not a boundary.
    if (offset >= text.size())
        return offset == text.size();
    return (static_cast<unsigned char>(text[offset]) & 0xC0) != 0x80;
}

// A byte offset into a text: a negative one is no index.
std::expected<std::uint64_t, EvalError> offset_argument(Value const& value)
{
    // A Float is refused by int_argument before the sign is looked at.
    auto offset = int_argument(value);
    if (!offset)
        return std::unexpected(std::move(offset.error()));
    if (*offset < 0)
        return std::unexpected(EvalError::InvalidIndex {});
    return static_cast<std::uint64_t>(*offset);
}

// A piece of the text by byte offsets, start included, end excluded.
Result substring(Value const& argument)
{
    // Takes (text, start) or (text, start, end); a missing end means the end of the text.
    // ("hello", 1, 3) gives "el" and ("hello", 2) gives "llo".
    auto elements = argument.as_tuple_in_range(CountRange { 2, 3 });
    if (!elements)
        return std::unexpected(std::move(elements.error()));
    auto const* text = (*elements)[0].string_if();
    if (!text)
        return std::unexpected(EvalError::ExpectedString { (*elements)[0].clone() });
    auto start = offset_argument((*elements)[1]);
    if (!start)
        return std::unexpected(std::move(start.error()));
    std::uint64_t end = text->size();
    if (elements->size() == 3) {
        auto given_end = offset_argument((*elements)[2]);
        if (!given_end)
            return std::unexpected(std::move(given_end.error()));
        end = *given_end;
    }
    auto const begin = *start;
    // The range check comes first, so is_character_boundary only ever sees offsets within or at
    // the end of the text.
    if (begin > end || end > text->size())
        return std::unexpected(EvalError::InvalidIndex {});
    if (!is_character_boundary(*text, begin) || !is_character_boundary(*text, end))
        return std::unexpected(EvalError::InvalidIndex {});
    return Value::of_string(text->substr(begin, end - begin));
}

// Bits -----------------------------------------------------------------------------------------

template <auto F>
Result two_ints_to_int(Value const& argument)
{
    // Both elements must be Ints; F gets them in tuple order.
    auto ints = pair_argument<int_argument>(argument);
    if (!ints)
        return std::unexpected(std::move(ints.error()));
    return Value::of_int(F(ints->first, ints->second));
}

Result bit_not(Value const& argument)
{
    auto a = int_argument(argument);
    if (!a)
        return std::unexpected(std::move(a.error()));
    // Two's complement: bitnot(0) gives -1 and bitnot(5) gives -6.
    return Value::of_int(~*a);
}

// Counts act by their low six bits alone: 64 leaves the value as it is, -1 shifts by 63.
unsigned shift_count(std::int64_t count)
{
    return static_cast<unsigned>(static_cast<std::uint64_t>(count) & 63u);
}

std::int64_t shift_left(std::int64_t value, std::int64_t count)
{
    // Shifts as unsigned, so bits pushed past the top are dropped and no signed overflow happens:
    // shl(1, 63) gives the smallest Int.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(value) << shift_count(count));
}

// Arithmetic: copies of the sign bit come in from the left.
std::int64_t shift_right(std::int64_t value, std::int64_t count)
{
    unsigned const shift = shift_count(count);
    std::uint64_t const bits = static_cast<std::uint64_t>(value);
    std::uint64_t shifted = bits >> shift;
    // For a negative value, the mask sets the top `shift` bits that the unsigned shift cleared.
    // shr(-8, 1): the unsigned shift clears the sign bit, the mask sets it again, and the result
    // is -4.
    if (value < 0 && shift != 0)
        shifted |= ~(~std::uint64_t { 0 } >> shift);
    return static_cast<std::int64_t>(shifted);
}

// The table ------------------------------------------------------------------------------------

using Function = Result (*)(Value const&);

// The functions without fields: one object type per function, and one constant object of each
// that every lookup and every copy hands out, so that a call of a built-in allocates nothing.
template <Function F>
class FieldlessFunction final : public BuiltinFunction {
public:
    // Calls F directly; there is no state to read.
    std::expected<Value, EvalError> call(Value const& argument) const override { return F(argument); }
    // A copy is a box around this same constant object.
    BuiltinFunctionBox clone_box() const override { return BuiltinFunctionBox(this); }

private:
    // Does nothing, so releasing a box never touches the shared constant object.
    void release() const override { }
};

// constinit makes each object constant-initialized, so it exists before any dynamic initialization
// can look up a function.
template <Function F>
constinit FieldlessFunction<F> const fieldless_function {};

using Factory = BuiltinFunctionBox (*)();

template <Function F>
BuiltinFunctionBox make_fieldless()
{
    return BuiltinFunctionBox(&fieldless_function<F>);
}

template <FloatPredicateFunction::Predicate P>
BuiltinFunctionBox make_predicate()
{
    // Unlike the fieldless functions, each lookup of a predicate creates a new object on the heap.
    return BuiltinFunctionBox(new FloatPredicateFunction(P));
}

// A name and the factory that builds a fresh box on each lookup.
struct BuiltinEntry {
    std::string_view name;
    Factory make { nullptr };
};

template <auto F>
constexpr BuiltinEntry unary(std::string_view name)
{
    // The four makers below wrap F in the Function adapter that fits its argument form: one
    // number, a pair of numbers, a pair of Ints, or the Value as given.
    return { name, make_fieldless<number_to_float<F>> };
}
template <auto F>
constexpr BuiltinEntry binary(std::string_view name)
{
    return { name, make_fieldless<two_numbers_to_float<F>> };
}
template <auto F>
constexpr BuiltinEntry bitwise(std::string_view name)
{
    return { name, make_fieldless<two_ints_to_int<F>> };
}
template <Function F>
constexpr BuiltinEntry plain(std::string_view name)
{
    return { name, make_fieldless<F> };
}
template <FloatPredicateFunction::Predicate P>
constexpr BuiltinEntry predicate(std::string_view name)
{
    return { name, make_predicate<P> };
}

// The order here sets only the order of builtin_function_names; lookup goes through length_index.
constexpr std::array builtin_table {
    unary<[](double x) { return std::log(x); }>("math::ln"),
    binary<[](double a, double b) { return std::log(a) / std::log(b); }>("math::log"),
    unary<[](double x) { return std::log2(x); }>("math::log2"),
    unary<[](double x) { return std::log10(x); }>("math::log10"),
    unary<[](double x) { return std::exp(x); }>("math::exp"),
    unary<[](double x) { return std::exp2(x); }>("math::exp2"),
    binary<[](double a, double b) { return std::pow(a, b); }>("math::pow"),
    unary<[](double x) { return std::cos(x); }>("math::cos"),
    unary<[](double x) { return std::acos(x); }>("math::acos"),
    unary<[](double x) { return std::cosh(x); }>("math::cosh"),
    unary<[](double x) { return std::acosh(x); }>("math::acosh"),
    unary<[](double x) { return std::sin(x); }>("math::sin"),
    unary<[](double x) { return std::asin(x); }>("math::asin"),
    unary<[](double x) { return std::sinh(x); }>("math::sinh"),
    unary<[](double x) { return std::asinh(x); }>("math::asinh"),
    unary<[](double x) { return std::tan(x); }>("math::tan"),
    unary<[](double x) { return std::atan(x); }>("math::atan"),
    unary<[](double x) { return std::tanh(x); }>("math::tanh"),
    unary<atanh_by_log1p>("math::atanh"),
    binary<[](double y, double x) { return std::atan2(y, x); }>("math::atan2"),
    unary<[](double x) { return std::sqrt(x); }>("math::sqrt"),
    unary<[](double x) { return std::cbrt(x); }>("math::cbrt"),
    binary<[](double a, double b) { return std::hypot(a, b); }>("math::hypot"),
    unary<[](double x) { return std::floor(x); }>("floor"),
    unary<[](double x) { return std::round(x); }>("round"),
    unary<[](double x) { return std::ceil(x); }>("ceil"),
    predicate<is_nan>("math::is_nan"),
    predicate<is_finite>("math::is_finite"),
    predicate<is_infinite>("math::is_infinite"),
    predicate<is_normal>("math::is_normal"),
    plain<absolute_value>("math::abs"),
    plain<type_name>("typeof"),
    plain<extreme_element<Extreme::Smallest>>("min"),
    plain<extreme_element<Extreme::Largest>>("max"),
    plain<choose>("if"),
    plain<contains>("contains"),
    plain<contains_any>("contains_any"),
    plain<length>("len"),
    plain<change_case<LetterCase::Lower>>("str::to_lowercase"),
    plain<change_case<LetterCase::Upper>>("str::to_uppercase"),
    plain<trim>("str::trim"),
    plain<text_of>("str::from"),
    plain<substring>("str::substring"),
    bitwise<[](std::int64_t a, std::int64_t b) { return a & b; }>("bitand"),
    bitwise<[](std::int64_t a, std::int64_t b) { return a | b; }>("bitor"),
    bitwise<[](std::int64_t a, std::int64_t b) { return a ^ b; }>("bitxor"),
    plain<bit_not>("bitnot"),
    bitwise<shift_left>("shl"),
    bitwise<shift_right>("shr"),
};
// Adding or removing an entry has to change this count as well. The count must also stay below
// 256, since length_index stores positions as uint8_t.
static_assert(builtin_table.size() == 49);

// The names in table order, for builtin_function_names.
constexpr std::array<std::string_view, builtin_table.size()> builtin_names = [] {
    std::array<std::string_view, builtin_table.size()> names {};
    for (std::size_t i = 0; i < builtin_table.size(); ++i)
        names[i] = builtin_table[i].name;
    return names;
}();

// The lookup first branches on the name's length, then searches the few names of that length
// by their bytes. The index is worked out while compiling.
constexpr std::size_t longest_name = [] {
    // The largest name size, which bounds both the lookup and the size of LengthIndex::begin.
    std::size_t longest = 0;
    for (auto const& entry : builtin_table)
        longest = std::max(longest, entry.name.size());
    return longest;
}();

// One-byte positions are enough while the table has at most 256 entries.
struct LengthIndex {
    // Table positions ordered by name length, and by name within one length.
    std::array<std::uint8_t, builtin_table.size()> entries {};
    // Entries of names of length n are entries[begin[n]] to entries[begin[n + 1]].
    std::array<std::uint8_t, longest_name + 2> begin {};
};

constexpr LengthIndex length_index = [] {
    LengthIndex index;
    for (std::size_t i = 0; i < builtin_table.size(); ++i)
        index.entries[i] = static_cast<std::uint8_t>(i);
    // Sorting by length first groups each length together; sorting by name within a group lets
    // lower_bound search it.
    std::sort(index.entries.begin(), index.entries.end(), [](std::uint8_t a, std::uint8_t b) {
        auto const& x = builtin_table[a].name;
        auto const& y = builtin_table[b].name;
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    std::size_t position = 0;
    // begin[length] is the first position whose name is at least that long. For this table
    // begin[2] = 0, begin[3] = 1 and begin[4] = 6: "if" alone has two letters, and "len", "max",
    // "min", "shl", "shr" have three. The loop runs to longest_name + 1, so the last group also
    // has its end.
    for (std::size_t length = 0; length <= longest_name + 1; ++length) {
        while (position < index.entries.size() && builtin_table[index.entries[position]].name.size() < length)
            ++position;
        index.begin[length] = static_cast<std::uint8_t>(position);
    }
    return index;
}();

// A duplicate name would leave one of its entries unreachable by the search.
constexpr bool names_are_unique = [] {
    for (std::size_t i = 0; i < builtin_table.size(); ++i) {
        for (std::size_t j = i + 1; j < builtin_table.size(); ++j) {
            if (builtin_table[i].name == builtin_table[j].name)
                return false;
        }
    }
    return true;
}();
static_assert(names_are_unique);

}

FloatPredicateFunction::FloatPredicateFunction(Predicate predicate)
    : m_predicate(predicate)
{
    // A null predicate stops the program here, so call never calls through null.
    if (!m_predicate)
        std::abort();
}

std::expected<Value, EvalError> FloatPredicateFunction::call(Value const& argument) const
{
    // The number from Value::as_number is tested, and the answer is a Boolean.
    auto x = argument.as_number();
    if (!x)
        return std::unexpected(std::move(x.error()));
    return Value::of_boolean(m_predicate(*x));
}

BuiltinFunctionBox FloatPredicateFunction::clone_box() const
{
    // A new object with the same predicate, independent of this one.
    return BuiltinFunctionBox(new FloatPredicateFunction(m_predicate));
}

void BuiltinFunctionRelease::operator()(BuiltinFunction const* function) const
{
    // A null box has nothing to release; otherwise the function decides what release means for it.
    if (function != nullptr)
        function->release();
}

BuiltinFunctionBox lookup_builtin_function(std::string_view identifier)
{
    // Longer names cannot be built-ins; returning here also keeps identifier.size() + 1 within
    // begin.
    if (identifier.size() > longest_name)
        return nullptr;
    auto const first = length_index.entries.begin() + length_index.begin[identifier.size()];
    auto const last = length_index.entries.begin() + length_index.begin[identifier.size() + 1];
    // The range holds the names of exactly this length, sorted, so lower_bound finds the only
    // candidate. "min" is searched among "len", "max", "min", "shl", "shr".
    auto const found = std::lower_bound(first, last, identifier,
        [](std::uint8_t entry, std::string_view name) { return builtin_table[entry].name < name; });
    if (found == last || builtin_table[*found].name != identifier)
        return nullptr;
    // Each successful lookup builds a new box through the entry's factory.
    return builtin_table[*found].make();
}

// A view of a static array, valid for the whole run.
std::span<const std::string_view> builtin_function_names() { return builtin_names; }

}
