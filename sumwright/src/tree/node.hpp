#pragma once
// The operator tree: nodes built from a formula's tokens by precedence, without recursion.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "sumwright/src/error.hpp"
#include "sumwright/src/token/token.hpp"
#include "sumwright/src/tree/operator.hpp"

namespace sumwright {

class EvaluationContext;

// Deepest tree a formula may build. Copying and printing a tree, and copying, comparing,
// printing and releasing the tuples that its evaluation makes, recurse once per level, so the
// depth is bounded when the tree is built. (Evaluation and releasing a tree do not recurse.)
inline constexpr std::size_t max_tree_depth = 1000;

class Node {
public:
    // GCC 12 warns that the moved Operator's Value may be uninitialized: the variant's move
    // reads every alternative's storage on paths its index rules out (a Value always holds one,
    // Empty at the least).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
    explicit Node(Operator op)
        : op(std::move(op))
    {
    }
#pragma GCC diagnostic pop
    Node(Operator op, std::vector<Node> children);
    Node(Node&&) noexcept = default;
    Node& operator=(Node&& other) noexcept;
    Node(Node const&) = delete;
    Node& operator=(Node const&) = delete;
    // Releases a subtree of any depth without recursion.
    ~Node();

    // Inserts new_node at the place its precedence gives, along the right edge of this tree.
    std::expected<void, EvalError> insert_by_precedence(Node new_node, bool is_root);

    // Defined with the evaluation: the node's value, or the first error depth first.
    std::expected<Value, EvalError> evaluate(EvaluationContext const& context) const;

    Node clone() const;
    // Levels of the tree: a node without children has depth 1. Iterative.
    std::size_t depth() const;
    // kind[children] with leaves as their value or identifier: Add[1, Mul[2, 3]].
    void fmt_tree(std::string& out) const;
    std::string tree() const;

    std::vector<Node> children;
    Operator op;
    // The levels of this subtree as the tree builder grew it, so that a tree too deep is
    // refused while it grows rather than after the last token. Only the builder keeps it; it is
    // never more than the depth the subtree has in the finished tree, as nodes only sink.
    std::size_t height = 1;
};

// The root node of the tree of a formula's tokens, or the first error.
std::expected<Node, EvalError> build_operator_tree(std::vector<Token> tokens);

// Closes the sequences on top of the root stack into the entries below them.
std::expected<void, EvalError> collapse_root_stack(std::vector<Node>& root_stack);

}
