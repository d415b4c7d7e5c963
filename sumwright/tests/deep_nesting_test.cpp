// Formulas that nest very deeply must fail cleanly instead of exhausting the stack.
#include <string>

#include <gtest/gtest.h>

#include "sumwright/src/evaluate.hpp"
#include "sumwright/src/token/tokenizer.hpp"

namespace sumwright {
namespace {

// Appends count copies of piece after reserving the full length, so the up-to-100,000 appends
// never reallocate; a count of zero gives an empty string.
std::string repeat(std::string_view piece, std::size_t count)
{
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        out += piece;
    return out;
}

// The exact refusal text, built from max_tree_depth so the expectation follows the limit; the
// Custom kind supplies the "Error: " prefix.
std::string too_deep_message()
{
    return "Error: the formula nests more than " + std::to_string(max_tree_depth) + " levels deep";
}

// huge drives the parenthesis cases and the hand-built tree below, while the other deep cases use
// deep, twenty times the limit.
constexpr std::size_t huge = 100'000;
// Well past the limit, and quick enough under the sanitizers.
constexpr std::size_t deep = 20 * max_tree_depth;

// name only labels assertion failures; text is a formula that must tokenize but must not build.
struct DeepCase {
    char const* name;
    std::string text;
};

TEST(DeepNestingTest, VeryDeepFormulasFailWithAClearError)
{
    const DeepCase cases[] = {
        { "open parentheses", repeat("(", huge) },
        { "balanced parentheses", repeat("(", huge) + "1" + repeat(")", huge) },
        { "negations", repeat("-", deep) + "1" },
        { "nots", repeat("!", deep) + "true" },
        { "function chain", repeat("f ", deep) + "x" },
        { "left-deep sum", repeat("1 + ", deep) + "1" },
        { "left-deep power", "2" + repeat(" ^ 1", deep) },
        { "right-deep assignment", repeat("a = ", deep) + "1" },
        { "nested tuples", repeat("(1, ", deep) + "1" + repeat(")", deep) },
        { "nested calls", repeat("f(", deep) + "1" + repeat(")", deep) },
        { "mixed", repeat("-(1 + ", deep) + "1" + repeat(")", deep) },
    };
    EmptyContext context;
    // Tokenizing has to succeed for every case, so the refusal comes from build_operator_tree; the
    // unbalanced "open parentheses" case shows depth is refused before any unmatched-parenthesis
    // error.
    for (DeepCase const& c : cases) {
        auto tokens = tokenize(c.text);
        ASSERT_TRUE(tokens) << c.name;
        auto tree = build_operator_tree(std::move(*tokens));
        ASSERT_FALSE(tree.has_value()) << c.name;
        EXPECT_EQ(tree.error().kind(), EvalErrorKind::Custom) << c.name;
        EXPECT_EQ(tree.error().display(), too_deep_message()) << c.name;
    }
}

// A long right edge (a = a = ... = a) that then grows below it (+ 1 + 1 ...) is refused as
// soon as it passes the limit, with the same error, and a tree one level short still builds.
TEST(DeepNestingTest, TreesAreRefusedAsSoonAsTheyGrowTooDeep)
{
    // edge counts the "a=" links on the right spine and additions the "+1" terms grown under its
    // tip.
    struct Case {
        std::size_t edge;
        std::size_t additions;
        bool builds;
    };
    // In both building rows edge + additions equals max_tree_depth - 2 and the depth must come out
    // at exactly max_tree_depth, so one more link or one more addition crosses the limit; the
    // 32,000 row shows growth far past the limit still gives the same error.
    const Case cases[] = {
        { max_tree_depth - 3, 1, true },
        { max_tree_depth - 3, 2, false },
        { max_tree_depth - 2, 1, false },
        { max_tree_depth - 2, 32'000, false },
        { 10, max_tree_depth - 12, true },
        { 10, max_tree_depth - 11, false },
    };
    for (Case const& c : cases) {
        auto tokens = tokenize(repeat("a=", c.edge) + "a" + repeat("+1", c.additions));
        ASSERT_TRUE(tokens);
        auto tree = build_operator_tree(std::move(*tokens));
        // ASSERT stops the row before error() is read on a tree that built, or depth() on one that
        // did not.
        ASSERT_EQ(tree.has_value(), c.builds) << c.edge << " " << c.additions;
        if (c.builds)
            EXPECT_EQ(tree->depth(), max_tree_depth) << c.edge << " " << c.additions;
        else
            EXPECT_EQ(tree.error().display(), too_deep_message()) << c.edge << " " << c.additions;
    }
}

TEST(DeepNestingTest, FormulasWithinTheLimitEvaluate)
{
    EmptyContext context;
    std::size_t levels = max_tree_depth / 2 - 2;
    // Each level is a group node and a negation.
    auto negated = evaluate_text(repeat("-(", levels) + "1" + repeat(")", levels), context);
    ASSERT_TRUE(negated) << negated.error().display();
    // An even number of negations restores 1, an odd number yields -1.
    EXPECT_EQ(negated->debug(), levels % 2 == 0 ? "Int(1)" : "Int(-1)");

    std::size_t terms = max_tree_depth - 2;
    // terms additions of terms + 1 ones must sum to terms + 1.
    auto sum = evaluate_text(repeat("1 + ", terms) + "1", context);
    ASSERT_TRUE(sum) << sum.error().display();
    EXPECT_EQ(sum->debug(), "Int(" + std::to_string(terms + 1) + ")");

    // Tuples nest as deep as the tree, and their copies, comparison and printing follow.
    std::size_t nests = max_tree_depth / 3 - 1;
    std::string text = repeat("(1, ", nests) + "2" + repeat(")", nests);
    auto tuple = evaluate_text(text, context);
    ASSERT_TRUE(tuple) << tuple.error().display();
    Value copy = tuple->clone();
    EXPECT_TRUE(copy.eq(*tuple));
    // Display reproduces the input spacing, so for (1, (1, 2)) the rendered text matches the
    // formula character for character.
    EXPECT_EQ(copy.display().size(), text.size());
    // Both deep sides sit under one == node in a single formula.
    auto same = evaluate_text(text + " == " + text, context);
    ASSERT_TRUE(same) << same.error().display();
    EXPECT_EQ(same->debug(), "Boolean(true)");
}

TEST(DeepNestingTest, LongFlatFormulasAreFine)
{
    EmptyContext context;
    // Commas and semicolons chain without nesting, so twenty times the limit in length still
    // evaluates.
    auto tuple = evaluate_text(repeat("1, ", deep) + "1", context);
    ASSERT_TRUE(tuple) << tuple.error().display();
    EXPECT_EQ(tuple->tuple_if()->size(), deep + 1);
    // A semicolon chain yields its last value, 7.
    auto chain = evaluate_text(repeat("1; ", deep) + "7", context);
    ASSERT_TRUE(chain) << chain.error().display();
    EXPECT_EQ(chain->debug(), "Int(7)");
}

TEST(DeepNestingTest, DeepTreesAreReleasedWithoutRecursion)
{
    // Built by hand past the limit: only the builder checks depth, destruction must cope.
    Node root(Operator(OperatorKind::RootNode));
    // tip always points at the newest Neg; each node gets exactly one child, so the pointer into
    // children is never invalidated by a later emplace.
    Node* tip = &root;
    for (std::size_t i = 0; i < huge; ++i) {
        tip->children.emplace_back(Operator(OperatorKind::Neg));
        tip = &tip->children.back();
    }
    // depth counts the root too, giving huge Neg levels plus one.
    EXPECT_EQ(root.depth(), huge + 1);
    // Assigning a fresh root releases the moved 100,001-level chain, which must not overflow the
    // stack; afterwards only the new root remains.
    Node moved = std::move(root);
    moved = Node(Operator(OperatorKind::RootNode));
    EXPECT_EQ(moved.depth(), 1u);
}

}
}
