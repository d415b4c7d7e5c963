/*
 * Checks build_operator_tree, which turns tokens from tokenize into a Node tree under a RootNode;
 * tree() prints it in bracket form so each case is one string compare. Cases pin precedence and
 * grouping, how an identifier becomes a read, a write or a function by the token after it, and how
 * parentheses open a nested RootNode. They also pin which malformed inputs fail with which kind.
 * Lower-level tests call insert_by_precedence and collapse_root_stack directly, read the
 * precedence table, and check that clone reproduces a tree.
 */
#include <string>

#include <gtest/gtest.h>

#include "sumwright/src/token/tokenizer.hpp"
#include "sumwright/src/tree/node.hpp"

namespace sumwright {
namespace {

// A tokenizer error is passed on as the same EvalError, so callers see one error type for both
// steps.
std::expected<Node, EvalError> build(std::string_view text)
{
    auto tokens = tokenize(text);
    if (!tokens)
        return std::unexpected(tokens.error());
    return build_operator_tree(std::move(*tokens));
}

struct ShapeCase {
    char const* text;
    char const* tree;
};

TEST(TreeTest, ShapesOfFormulas)
{
    // - and ^ group left (2 ^ 3 ^ 2 is Exp[Exp[2, 3], 2]), = groups right and += groups left. Neg
    // sits above Exp. A function name takes only the next operand, so f x * 2 is Mul[f[x], 2].
    // Comparisons share one level and apply left to right. Commas make a Tuple whose elements each
    // sit in a RootNode, and an empty slot is a bare RootNode. After an identifier, "-1" is
    // subtraction, while inside parentheses it is Neg.
    const ShapeCase cases[] = {
        { "", "RootNode" },
        { "()", "RootNode[RootNode]" },
        { "1 + 2 * 3", "RootNode[Add[1, Mul[2, 3]]]" },
        { "2 * 3 + 4", "RootNode[Add[Mul[2, 3], 4]]" },
        { "a - b - c", "RootNode[Sub[Sub[a, b], c]]" },
        { "2 ^ 3 ^ 2", "RootNode[Exp[Exp[2, 3], 2]]" },
        { "-2 ^ 2", "RootNode[Neg[Exp[2, 2]]]" },
        { "2 * -3", "RootNode[Mul[2, Neg[3]]]" },
        { "2 - -3", "RootNode[Sub[2, Neg[3]]]" },
        { "!a && b", "RootNode[And[Not[a], b]]" },
        { "a == b && c", "RootNode[And[Eq[a, b], c]]" },
        { "a || b && c", "RootNode[Or[a, And[b, c]]]" },
        { "a = b = c", "RootNode[Assign[a, Assign[b, c]]]" },
        { "a += b += c", "RootNode[AddAssign[AddAssign[a, b], c]]" },
        { "f x * 2", "RootNode[Mul[f[x], 2]]" },
        { "f g x", "RootNode[f[g[x]]]" },
        { "f(1, 2)", "RootNode[f[RootNode[Tuple[RootNode[1], RootNode[2]]]]]" },
        { "f()", "RootNode[f[RootNode]]" },
        { "f 2", "RootNode[f[2]]" },
        { "x -1", "RootNode[Sub[x, 1]]" },
        { "x - 1", "RootNode[Sub[x, 1]]" },
        { "(x) -1", "RootNode[Sub[RootNode[x], 1]]" },
        { "f(-1)", "RootNode[f[RootNode[Neg[1]]]]" },
        { "1, 2, 3", "RootNode[Tuple[RootNode[1], RootNode[2], RootNode[3]]]" },
        { "1,,2", "RootNode[Tuple[RootNode[1], RootNode, RootNode[2]]]" },
        { "1, 2,", "RootNode[Tuple[RootNode[1], RootNode[2], RootNode]]" },
        { "1; 2; 3", "RootNode[Chain[RootNode[1], RootNode[2], RootNode[3]]]" },
        { "1; 2, 3", "RootNode[Chain[RootNode[1], Tuple[RootNode[2], RootNode[3]]]]" },
        { "1; 2, 3; 4", "RootNode[Chain[RootNode[1], Chain[Tuple[RootNode[2], RootNode[3], 4]]]]" },
        { "(1, 2); 3", "RootNode[Chain[RootNode[RootNode[Tuple[RootNode[1], RootNode[2]]]], RootNode[3]]]" },
        { "2 + 3 ()", "RootNode[Add[2, RootNode[3]]]" },
        { "a > b == c < d", "RootNode[Lt[Eq[Gt[a, b], c], d]]" },
        { "x = 1 + 2", "RootNode[Assign[x, Add[1, 2]]]" },
        { "--x", "RootNode[Neg[Neg[x]]]" },
        { "\"s\" + 1.5 + true", "RootNode[Add[Add[\"s\", 1.5], true]]" },
        { "2 * (3 + 4)", "RootNode[Mul[2, RootNode[Add[3, 4]]]]" },
        { "f(x) + 1", "RootNode[Add[f[RootNode[x]], 1]]" },
    };
    for (ShapeCase const& c : cases) {
        auto tree = build(c.text);
        ASSERT_TRUE(tree.has_value()) << c.text << ": " << tree.error().display();
        EXPECT_EQ(tree->tree(), c.tree) << c.text;
        // The top node is RootNode even for empty input.
        EXPECT_EQ(tree->op.kind(), OperatorKind::RootNode) << c.text;
    }
}

TEST(TreeTest, IdentifierRolesFollowTheNextToken)
{
    // The tree is Assign[a, Add[Add[b, c[1]], d[2]]]. a is a write because = follows it, c and d
    // are functions because a parenthesis or a value follows them, and b is a read.
    auto tree = build("a = b + c(1) + d 2");
    ASSERT_TRUE(tree) << tree.error().display();
    // at() throws on a missing child, which fails the test instead of reading out of range.
    Node const& assign = tree->children.at(0);
    EXPECT_EQ(assign.children.at(0).op.kind(), OperatorKind::VariableIdentifierWrite);
    Node const& sum = assign.children.at(1);
    Node const& inner = sum.children.at(0);
    EXPECT_EQ(inner.children.at(0).op.kind(), OperatorKind::VariableIdentifierRead);
    EXPECT_EQ(inner.children.at(1).op.kind(), OperatorKind::FunctionIdentifier);
    EXPECT_EQ(sum.children.at(1).op.kind(), OperatorKind::FunctionIdentifier);
    EXPECT_EQ(sum.children.at(1).op.identifier(), "d");
}

struct FailureCase {
    char const* text;
    EvalErrorKind kind;
};

TEST(TreeTest, FailuresOfFormulas)
{
    // Two values side by side give AppendToLeafNode, a parenthesised group straight after a value
    // gives MisplacedParenthesis, and unbalanced parentheses report which side is unmatched.
    const FailureCase cases[] = {
        { "1, 2; 3", EvalErrorKind::UnmatchedClosingParenthesis },
        { "(", EvalErrorKind::UnmatchedOpeningParenthesis },
        { "((1)", EvalErrorKind::UnmatchedOpeningParenthesis },
        { ")", EvalErrorKind::UnmatchedClosingParenthesis },
        { "1)", EvalErrorKind::UnmatchedClosingParenthesis },
        { "1, 2)", EvalErrorKind::UnmatchedClosingParenthesis },
        { "2 3", EvalErrorKind::AppendToLeafNode },
        { "2 !x", EvalErrorKind::AppendToLeafNode },
        { "2 f(1)", EvalErrorKind::AppendToLeafNode },
        { "(2) 3", EvalErrorKind::AppendToLeafNode },
        { "2 (3)", EvalErrorKind::MisplacedParenthesis },
        { "(1) (2)", EvalErrorKind::MisplacedParenthesis },
        { "2 + 3 (4)", EvalErrorKind::MisplacedParenthesis },
    };
    for (FailureCase const& c : cases) {
        auto tree = build(c.text);
        ASSERT_FALSE(tree.has_value()) << c.text << " gave " << tree->tree();
        EXPECT_EQ(tree.error().kind(), c.kind) << c.text << ": " << tree.error().display();
    }
}

TEST(TreeTest, InsertionWithoutRootFlagRefusesHigherPrecedence)
{
    Node mul(Operator(OperatorKind::Mul));
    // With the root flag false, Add (95) cannot go under Mul (100), which binds tighter.
    auto inserted = mul.insert_by_precedence(Node(Operator(OperatorKind::Add)), false);
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().kind(), EvalErrorKind::AppendToHigherPrecedence);
    Node leaf(Operator::constant(Value::of_int(1)));
    // A constant is a leaf and takes no child, even with the flag true.
    EXPECT_EQ(leaf.insert_by_precedence(Node(Operator(OperatorKind::Neg)), true).error().kind(),
        EvalErrorKind::AppendToLeafNode);
}

TEST(TreeTest, CollapseOfAnEmptyStackFails)
{
    std::vector<Node> stack;
    // An empty stack reads as a ")" with no opening.
    EXPECT_EQ(collapse_root_stack(stack).error().kind(), EvalErrorKind::UnmatchedClosingParenthesis);
    std::vector<Node> crowded;
    crowded.emplace_back(Operator(OperatorKind::RootNode));
    crowded.back().children.emplace_back(Operator::constant(Value::of_int(1)));
    crowded.back().children.emplace_back(Operator::constant(Value::of_int(2)));
    // A RootNode holding two children is refused as a misplaced parenthesis.
    EXPECT_EQ(collapse_root_stack(crowded).error().kind(), EvalErrorKind::MisplacedParenthesis);
}

struct DebugCase {
    Operator op;
    char const* debug;
};

TEST(TreeTest, OperatorDebugForms)
{
    // Plain kinds print their name; kinds that carry data print a struct-like form with the string
    // escaped.
    const DebugCase cases[] = {
        { Operator(OperatorKind::Add), "Add" },
        { Operator(OperatorKind::RootNode), "RootNode" },
        { Operator(OperatorKind::OrAssign), "OrAssign" },
        { Operator(OperatorKind::Chain), "Chain" },
        { Operator::constant(Value::of_int(5)), "Const { value: Int(5) }" },
        { Operator::constant(Value::of_string("a\"")), "Const { value: String(\"a\\\"\") }" },
        { Operator::variable_read("x"), "VariableIdentifierRead { identifier: \"x\" }" },
        { Operator::variable_write("y"), "VariableIdentifierWrite { identifier: \"y\" }" },
        { Operator::function("math::sin"), "FunctionIdentifier { identifier: \"math::sin\" }" },
    };
    for (DebugCase const& c : cases)
        EXPECT_EQ(c.op.debug(), c.debug);
    auto tree = build("5 + x");
    ASSERT_TRUE(tree);
    // The parser builds the same data-carrying operators from "5 + x".
    EXPECT_EQ(tree->children[0].children[0].op.debug(), "Const { value: Int(5) }");
    EXPECT_EQ(tree->children[0].children[1].op.debug(), "VariableIdentifierRead { identifier: \"x\" }");
}

TEST(TreeTest, PrecedenceTable)
{
    struct Row {
        OperatorKind kind;
        int precedence;
    };
    // A higher number binds tighter: Exp 120 sits above Neg and Not at 110, then Mul 100 and Add
    // 95. RootNode at 200 and FunctionIdentifier at 190 are on top, and Chain at 0 is lowest.
    const Row rows[] = {
        { OperatorKind::RootNode, 200 },
        { OperatorKind::Add, 95 },
        { OperatorKind::Neg, 110 },
        { OperatorKind::Mul, 100 },
        { OperatorKind::Exp, 120 },
        { OperatorKind::Eq, 80 },
        { OperatorKind::And, 75 },
        { OperatorKind::Or, 70 },
        { OperatorKind::Not, 110 },
        { OperatorKind::Assign, 50 },
        { OperatorKind::OrAssign, 50 },
        { OperatorKind::Tuple, 40 },
        { OperatorKind::Chain, 0 },
        { OperatorKind::FunctionIdentifier, 190 },
    };
    for (Row const& row : rows)
        EXPECT_EQ(Operator(row.kind).precedence(), row.precedence) << operator_kind_name(row.kind);
    // A constant has RootNode's 200 whatever its value.
    EXPECT_EQ(Operator::constant(Value()).precedence(), 200);
    // Tuple takes any number of children.
    EXPECT_FALSE(Operator(OperatorKind::Tuple).max_children().has_value());
}

TEST(TreeTest, CloneCopiesTheWholeTree)
{
    auto tree = build("f(1, \"a\") + -x");
    ASSERT_TRUE(tree);
    // The copy must print the same shape and reach the same depth as the source.
    Node copy = tree->clone();
    EXPECT_EQ(copy.tree(), tree->tree());
    EXPECT_EQ(copy.depth(), tree->depth());
}

}
}
