// The built-in face's formulas, compiled once and evaluated as every frame does, beside
// muparserx and muparser on the same arithmetic. Ends with a table of ns per evaluation and
// the ratios against the two other parsers.
#include "vantrelle-core/src/metadata/formula/formula.hpp"
#include "vantrelle-core/src/metadata/formula/sumwright.hpp"
#include "vantrelle-core/src/settings/settings.hpp"

#include <benchmark/benchmark.h>
#include <mpParser.h>
#include <muParser.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using vantrelle_core::metadata::formula::ClockTime;
using vantrelle_core::metadata::formula::ValueExpression;
using vantrelle_core::settings::OptionValue;
using vantrelle_core::settings::SettingsMap;

struct FaceFormula {
    char const* label;
    char const* source; // the face's own text
    char const* muparserx; // the same in muparserx, or nullptr
    char const* muparser; // the same in muparser, or nullptr
};

// The hands, the beam and the glass of the built-in face, then its style formulas.
constexpr std::array<FaceFormula, 9> face_formulas { {
    { "hour_hand", "$hour * 30 + $minute * 0.5", "hour * 30 + minute * 0.5", "hour * 30 + minute * 0.5" },
    { "minute_hand", "$minute * 6 + $second * 0.1", "minute * 6 + second * 0.1",
        "minute * 6 + second * 0.1" },
    { "second_hand", "$second * 6", "second * 6", "second * 6" },
    { "beam", "($second % 4 * 1000 + $millisecond) * 0.09", "(mod(second, 4) * 1000 + millisecond) * 0.09",
        "(mod(second, 4) * 1000 + millisecond) * 0.09" },
    { "glass_rotation", "0", "0", "0" }, { "show_glass", "$glass", "glass", "glass" },
    { "show_seconds", "$seconds", "seconds", "seconds" }, { "tint", "$color", "color", nullptr },
    { "size", "$size", "face_size", "face_size" }, // size is a muparserx built-in
} };

SettingsMap face_options()
{
    SettingsMap options;
    options.insert("glass", OptionValue::boolean(true));
    options.insert("seconds", OptionValue::boolean(true));
    options.insert("color", OptionValue::color({ 0, 204, 0 }));
    options.insert("size", OptionValue::number(90));
    return options;
}

// A different instant every frame, so nothing can be folded away.
ClockTime frame_time(std::uint64_t frame)
{
    // Frame counts milliseconds, each field taken by division and modulo; for example frame
    // 3,723,016 gives hour 1 (3,723,016 / 3,600,000), minute 2 (62 % 60), second 3 (3,723 % 60)
    // and millisecond 16.
    return ClockTime {
        .hour = static_cast<std::uint32_t>(frame / 3600000 % 24),
        .minute = static_cast<std::uint32_t>(frame / 60000 % 60),
        .second = static_cast<std::uint32_t>(frame / 1000 % 60),
        .millisecond = static_cast<std::uint32_t>(frame % 1000),
    };
}

// Compiles all nine in the order of face_formulas, so an index into the returned vector names the
// same formula as in the array, which BM_Face and BM_Tree rely on. A failing formula aborts the
// program rather than letting a benchmark run with fewer.
std::vector<ValueExpression> compile_face()
{
    SettingsMap const options = face_options();
    std::vector<ValueExpression> expressions;
    for (auto const& formula : face_formulas) {
        auto expression = ValueExpression::create(formula.source, options);
        if (!expression) {
            std::fprintf(stderr, "%s\n", expression.error().c_str());
            std::abort();
        }
        expressions.push_back(std::move(*expression));
    }
    return expressions;
}

// Every iteration one frame 16 ms after the one before, its time handed to `evaluate`.
template <typename Evaluate>
void each_frame(benchmark::State& state, Evaluate const& evaluate)
{
    // Incremented before use, so the first frame handed out is 16 ms and every later one moves 16
    // ms on.
    std::uint64_t frame = 0;
    for (auto _ : state)
        evaluate(frame_time(frame += 16));
}

void evaluate_one(ValueExpression const& expression, ClockTime const& time)
{
    // A failed evaluation aborts the whole run rather than skipping one benchmark.
    auto value = expression.formula()->evaluate(&time);
    if (!value)
        std::abort();
    benchmark::DoNotOptimize(value);
}

void BM_Face(benchmark::State& state, std::size_t index)
{
    // Compiled outside the timed loop, so only evaluation is measured.
    auto const expressions = compile_face();
    each_frame(state, [&](ClockTime const& time) { evaluate_one(expressions[index], time); });
}

void BM_FaceAllNine(benchmark::State& state)
{
    auto const expressions = compile_face();
    each_frame(state, [&](ClockTime const& time) {
        for (auto const& expression : expressions)
            evaluate_one(expression, time);
    });
}

// The pointers point into `expressions`, so the vector passed in must outlive the result; each
// caller keeps it as a local for the whole benchmark.
std::vector<vantrelle_core::metadata::formula::CompiledFormula const*> compiled_formulas(
    std::vector<ValueExpression> const& expressions)
{
    using vantrelle_core::metadata::formula::CompiledFormula;
    std::vector<CompiledFormula const*> compiled;
    for (auto const& expression : expressions)
        compiled.push_back(dynamic_cast<CompiledFormula const*>(expression.formula().get()));
    return compiled;
}

// One formula through the tree evaluation alone, without the result cache of constant formulas.
void BM_Tree(benchmark::State& state, std::size_t index)
{
    auto const expressions = compile_face();
    // `expressions` stays alive until the end of this function because `formula` points into it.
    auto const* formula = compiled_formulas(expressions)[index];
    each_frame(state, [&](ClockTime const& time) {
        auto value = formula->evaluate_tree(&time);
        benchmark::DoNotOptimize(value);
    });
}

// The same nine through the tree evaluation alone.
void BM_FaceAllNineTree(benchmark::State& state)
{
    auto const expressions = compile_face();
    auto const compiled = compiled_formulas(expressions);
    each_frame(state, [&](ClockTime const& time) {
        for (auto const* formula : compiled) {
            auto value = formula->evaluate_tree(&time);
            benchmark::DoNotOptimize(value);
        }
    });
}

void BM_FaceAllNineAsNumbers(benchmark::State& state)
{
    auto const expressions = compile_face();
    each_frame(state, [&](ClockTime const& time) {
        for (auto const& expression : expressions)
            benchmark::DoNotOptimize(expression.evaluate_number(&time));
    });
}

// muparserx has no remainder operator: mod(a, b) as fmod.
class MuparserxMod final : public mup::ICallback {
public:
    // Registers a function named "mod" taking two arguments, which the beam formula's muparserx
    // text calls.
    MuparserxMod()
        : ICallback(mup::cmFUNC, "mod", 2)
    {
    }
    // fmod keeps the sign of the dividend; the clock's seconds are never negative, so this matches
    // the face's `%`, e.g. fmod(7, 4) = 3.
    void Eval(mup::ptr_val_type& result, mup::ptr_val_type const* arguments, int) override
    {
        *result = std::fmod(arguments[0]->GetFloat(), arguments[1]->GetFloat());
    }
    mup::char_type const* GetDesc() const override { return "mod(a, b) - remainder of a / b"; }
    // The parser works on clones of registered tokens, so each clone is a plain copy of this
    // stateless callback.
    mup::IToken* Clone() const override { return new MuparserxMod(*this); }
};

// muparserx: the clock values and the options as variables of the parser.
struct MuparserxFace {
    // The parser is given the addresses of these members, so set() changes what the next Eval
    // reads without redefining anything.
    mup::Value hour { mup::int_type(0) }, minute { mup::int_type(0) }, second { mup::int_type(0) },
        millisecond { mup::int_type(0) };
    mup::Value glass { true }, seconds { true }, color { mup::string_type("#00cc00") },
        size { mup::int_type(90) };
    std::unique_ptr<mup::ParserX> parser;

    // The one Eval at the end parses and compiles the expression here, outside the timed loop; any
    // ParserError on the way aborts.
    explicit MuparserxFace(char const* expression)
        : parser(std::make_unique<mup::ParserX>(mup::pckALL_NON_COMPLEX))
    {
        try {
            parser->DefineVar("hour", mup::Variable(&hour));
            parser->DefineVar("minute", mup::Variable(&minute));
            parser->DefineVar("second", mup::Variable(&second));
            parser->DefineVar("millisecond", mup::Variable(&millisecond));
            parser->DefineVar("glass", mup::Variable(&glass));
            parser->DefineVar("seconds", mup::Variable(&seconds));
            parser->DefineVar("color", mup::Variable(&color));
            parser->DefineVar("face_size", mup::Variable(&size));
            parser->DefineFun(mup::ptr_cal_type(new MuparserxMod));
            parser->SetExpr(expression);
            parser->Eval(); // compiles
        } catch (mup::ParserError const& error) {
            std::fprintf(stderr, "muparserx: %s: %s\n", expression, error.GetMsg().c_str());
            std::abort();
        }
    }

    // Assigns in place, so the variables bound in the constructor see the new time.
    void set(ClockTime const& time)
    {
        hour = mup::int_type(time.hour);
        minute = mup::int_type(time.minute);
        second = mup::int_type(time.second);
        millisecond = mup::int_type(time.millisecond);
    }
};

// Uses its own loop instead of each_frame so that a ParserError can stop the benchmark with
// SkipWithError and a break.
void BM_Muparserx(benchmark::State& state, std::size_t index)
{
    MuparserxFace face { face_formulas[index].muparserx };
    std::uint64_t frame = 0;
    for (auto _ : state) {
        face.set(frame_time(frame += 16));
        try {
            // Eval returns a reference; its address is handed on so the result counts as used.
            mup::Value const& value = face.parser->Eval();
            benchmark::DoNotOptimize(&value);
        } catch (mup::ParserError const& error) {
            state.SkipWithError(error.GetMsg().c_str());
            break;
        }
    }
}

// muparser's DefineFun takes a plain function of two doubles, hence this free function beside the
// muparserx callback.
double mod(double a, double b) { return std::fmod(a, b); }

// muparser: doubles only, so truth values are 0 and 1 and there is no colour.
struct MuparserFace {
    // Truth values are held as 1 and size as 90, the same values face_options gives the face's own
    // formulas.
    double hour = 0, minute = 0, second = 0, millisecond = 0, glass = 1, seconds = 1, size = 90;
    mu::Parser parser;

    explicit MuparserFace(char const* expression)
    {
        parser.DefineVar("hour", &hour);
        parser.DefineVar("minute", &minute);
        parser.DefineVar("second", &second);
        parser.DefineVar("millisecond", &millisecond);
        parser.DefineVar("glass", &glass);
        parser.DefineVar("seconds", &seconds);
        parser.DefineVar("face_size", &size);
        parser.DefineFun("mod", mod);
        try {
            parser.SetExpr(expression);
            // Eval once so that parsing happens here, not in the timed loop.
            parser.Eval(); // compiles
        } catch (mu::Parser::exception_type const& error) {
            std::fprintf(stderr, "muparser: %s: %s\n", expression, error.GetMsg().c_str());
            std::abort();
        }
    }

    void set(ClockTime const& time)
    {
        hour = time.hour;
        minute = time.minute;
        second = time.second;
        millisecond = time.millisecond;
    }
};

void BM_Muparser(benchmark::State& state, std::size_t index)
{
    MuparserFace face { face_formulas[index].muparser };
    each_frame(state, [&](ClockTime const& time) {
        face.set(time);
        benchmark::DoNotOptimize(face.parser.Eval());
    });
}

// Keeps the console output and collects ns per evaluation for the closing table.
class TableReporter final : public benchmark::ConsoleReporter {
public:
    // Coloured default output on a terminal, tabular output when stdout is redirected.
    TableReporter()
        : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular)
    {
    }

    // Records only plain iteration runs that did not fail, keyed by names such as
    // "Face/hour_hand"; aggregates are skipped, and with repetitions the last one overwrites the
    // earlier ones. The time is CPU per iteration in the run's unit, which is nanoseconds by
    // default.
    void ReportRuns(std::vector<Run> const& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (auto const& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }

    std::map<std::string, double> times;
};

void print_table(std::map<std::string, double> const& times)
{
    // A benchmark that was not run or failed reads as 0, which the table prints as 0.0 and which
    // keeps ratios from dividing by it.
    auto const find = [&](std::string const& name) -> double {
        auto const it = times.find(name);
        return it == times.end() ? 0.0 : it->second;
    };
    std::printf("\n%-16s %10s %10s %12s %12s %10s %10s\n", "formula", "orvex ns", "tree ns", "muparserx ns",
        "muparser ns", "x/tree", "mu/tree");
    // The sums add the nine single-formula times, to compare with the FaceAllNine runs, which
    // evaluate the nine in one loop.
    double total = 0.0;
    double tree_total = 0.0;
    for (auto const& formula : face_formulas) {
        std::string const label = formula.label;
        double const ours = find("Face/" + label);
        double const tree = find("Tree/" + label);
        double const x = find("Muparserx/" + label);
        double const mu = find("Muparser/" + label);
        total += ours;
        tree_total += tree;
        // Ratios are muparserx and muparser time over the tree time, e.g. 40 ns against 10 ns
        // prints 4.00; tint has no muparser text, so its mu/tree shows 0.00.
        std::printf("%-16s %10.1f %10.1f %12.1f %12.1f %10.2f %10.2f\n", formula.label, ours, tree, x, mu,
            tree > 0 ? x / tree : 0.0, tree > 0 && mu > 0 ? mu / tree : 0.0);
    }
    std::printf(
        "%-16s %10.1f %10.1f   (all nine in one loop: %.1f ns, as numbers: %.1f ns, tree only: %.1f ns)\n",
        "sum", total, tree_total, find("FaceAllNine"), find("FaceAllNineAsNumbers"), find("FaceAllNineTree"));
}

}

// Benchmarks are registered at run time because their names are built from the formula labels;
// registering before Initialize lets the command-line filter apply to them.
int main(int argc, char** argv)
{
    for (std::size_t i = 0; i < face_formulas.size(); ++i) {
        std::string const label = face_formulas[i].label;
        benchmark::RegisterBenchmark(("Face/" + label).c_str(), BM_Face, i);
        benchmark::RegisterBenchmark(("Tree/" + label).c_str(), BM_Tree, i);
        // A nullptr text in face_formulas means that parser has no benchmark for this formula.
        if (face_formulas[i].muparserx)
            benchmark::RegisterBenchmark(("Muparserx/" + label).c_str(), BM_Muparserx, i);
        if (face_formulas[i].muparser)
            benchmark::RegisterBenchmark(("Muparser/" + label).c_str(), BM_Muparser, i);
    }
    benchmark::RegisterBenchmark("FaceAllNine", BM_FaceAllNine);
    benchmark::RegisterBenchmark("FaceAllNineAsNumbers", BM_FaceAllNineAsNumbers);
    benchmark::RegisterBenchmark("FaceAllNineTree", BM_FaceAllNineTree);

    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the program with status 1 before anything runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Printed after Shutdown, so the table follows all console output.
    print_table(reporter.times);
    return 0;
}
