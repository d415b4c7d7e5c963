/*
 * Builds the operator tree from tokens with an explicit stack instead of recursion.
 * build_operator_tree starts the stack with an outer RootNode, and each '(' pushes a fresh
 * RootNode. Each other token becomes a node that insert_node places along the right edge of the
 * top entry by precedence. Each ')' folds the entries above the nearest RootNode into it with
 * collapse_root_stack and inserts that closed group into the entry below. Commas and semicolons
 * push Tuple and Chain entries whose elements are RootNodes. Heights are kept on the way so a tree
 * past max_tree_depth is refused early, and the destructor, move assignment and depth() avoid
 * recursion.
 */
#include "sumwright/src/tree/node.hpp"

#include <algorithm>
#include <utility>

namespace sumwright {

namespace {

// "The formula nests more than 1000 levels deep"
EvalError too_deep_error()
{
    return EvalError(EvalError::Custom {
        "the formula nests more than " + std::to_string(max_tree_depth) + " levels deep" });
}

// True when incoming should go below existing. That holds when existing binds more loosely, when
// incoming is a prefix operator, or when both share a precedence and nest from the right. For 1 -
// 2 - 3 the second Sub meets Sub (95 against 95, left to right) and gets false, so it takes Sub[1,
// 2] as its left child. For a = b = c the second Assign gets true and goes under the first.
bool binds_more_weakly(Operator const& existing, Operator const& incoming)
{
    return existing.precedence() < incoming.precedence() || incoming.is_prefix()
        || (existing.precedence() == incoming.precedence() && existing.is_right_to_left()
            && incoming.is_right_to_left());
}

// Leaves have a limit of 0, so they never have room; sequences have no limit.
bool has_room(Node const& node)
{
    std::optional<std::size_t> limit = node.op.max_children();
    return !limit || node.children.size() < *limit;
}

Node root_node() { return Node(Operator(OperatorKind::RootNode)); }

// Only parent's height is raised; nodes above parent keep theirs.
void adopt(Node& parent, Node child)
{
    parent.height = std::max(parent.height, child.height + 1);
    parent.children.push_back(std::move(child));
}

// A literal or a name: what both ends of an operand can be.
bool is_value_token(Token const& token)
{
    switch (token.kind()) {
    case TokenKind::Identifier:
    case TokenKind::FloatLiteral:
    case TokenKind::IntLiteral:
    case TokenKind::BooleanLiteral:
    case TokenKind::StringLiteral:
        return true;
    default:
        return false;
    }
}

// Decides whether a following '-' is Sub or Neg.
bool is_operand_end(Token const& token)
{
    return token.kind() == TokenKind::CloseParen || is_value_token(token);
}

// An identifier before such a token is a function call, as in f(x) or f x.
bool is_operand_start(Token const& token)
{
    return token.kind() == TokenKind::OpenParen || is_value_token(token);
}

// The node of a token other than a parenthesis.
Node node_for_token(Token& token, Token const* previous, Token const* next)
{
    // An operator token writes its kind: the prefix one unless an operand ends just before it. So
    // '-' after 2 is Sub, and at the start or after '(' it is Neg.
    if (auto const kind = operator_for_token(token.kind(), previous != nullptr && is_operand_end(*previous)))
        return Node(Operator(*kind));
    switch (token.kind()) {
    case TokenKind::FloatLiteral:
        return Node(Operator::constant(Value::of_float(token.float_value())));
    case TokenKind::IntLiteral:
        return Node(Operator::constant(Value::of_int(token.int_value())));
    case TokenKind::BooleanLiteral:
        return Node(Operator::constant(Value::of_boolean(token.boolean_value())));
    case TokenKind::StringLiteral:
        return Node(Operator::constant(Value::of_string(token.text())));
    case TokenKind::Identifier:
        // Before an assignment token the identifier is written to, before an operand it is a
        // function, and otherwise it is read.
        if (next != nullptr && next->is_assignment())
            return Node(Operator::variable_write(token.text()));
        if (next != nullptr && is_operand_start(*next))
            return Node(Operator::function(token.text()));
        return Node(Operator::variable_read(token.text()));
    default:
        break;
    }
    return root_node();
}

// A new Tuple or Chain node n arrives with t popped from the root stack.
std::expected<void, EvalError> insert_sequence(std::vector<Node>& stack, Node t, Node n)
{
    // Another element of the same sequence, so t gets an empty RootNode for it. After 1, 2 the
    // entry is Tuple[RootNode[1], RootNode[2]], and a comma adds a RootNode[] that the next tokens
    // fill.
    if (t.op.kind() == n.op.kind()) {
        adopt(t, root_node());
        stack.push_back(std::move(t));
        return {};
    }
    // The first separator at this level. The expression so far (t) becomes the first element, and
    // an empty RootNode goes below n so that collapse_root_stack can later fold n into it.
    if (t.op.kind() == OperatorKind::RootNode) {
        adopt(n, std::move(t));
        adopt(n, root_node());
        stack.push_back(root_node());
        stack.push_back(std::move(n));
        return {};
    }
    if (t.op.kind() == OperatorKind::Chain) {
        // n is a Tuple: it takes the chain's last element as its first. The chain keeps its
        // height: that element ends up deeper in it, inside n.
        Node last = std::move(t.children.back());
        t.children.pop_back();
        adopt(n, std::move(last));
        adopt(n, root_node());
        stack.push_back(std::move(t));
        stack.push_back(std::move(n));
        return {};
    }
    // t is a Tuple and n a Chain: close the tuple into the entries above the enclosing chain.
    while (!stack.empty() && stack.back().op.precedence() > Operator(OperatorKind::Chain).precedence()) {
        Node below = std::move(stack.back());
        stack.pop_back();
        adopt(below, std::move(t));
        t = std::move(below);
    }
    // With nothing left to hold n, this is reported as an unmatched ')'.
    if (stack.empty())
        return std::unexpected(EvalError(EvalError::UnmatchedClosingParenthesis {}));
    adopt(n, std::move(t));
    stack.push_back(std::move(n));
    return {};
}

// The top entry is always a RootNode, Tuple or Chain, since only those kinds are ever pushed. A
// sequence token goes to insert_sequence. Anything else goes into the top entry or, for a
// sequence, into its last element, a RootNode. Both calls pass is_root, so that entry takes n
// whatever its precedence.
std::expected<void, EvalError> insert_node(std::vector<Node>& stack, Node n)
{
    // Reached by 1, 2): collapse folds the Tuple into the outer RootNode, and popping that group
    // leaves the stack empty.
    if (stack.empty())
        return std::unexpected(EvalError(EvalError::UnmatchedClosingParenthesis {}));
    Node t = std::move(stack.back());
    stack.pop_back();
    if (n.op.is_sequence())
        return insert_sequence(stack, std::move(t), std::move(n));
    std::expected<void, EvalError> inserted;
    if (t.op.is_sequence()) {
        inserted = t.children.back().insert_by_precedence(std::move(n), true);
        // The element grew, not t, so t's height is raised here.
        t.height = std::max(t.height, t.children.back().height + 1);
    } else {
        inserted = t.insert_by_precedence(std::move(n), true);
    }
    // Nodes only sink as the tree grows: a tree too deep now is too deep at the end.
    bool const too_deep = t.height > max_tree_depth;
    stack.push_back(std::move(t));
    if (inserted && too_deep)
        return std::unexpected(too_deep_error());
    return inserted;
}

}

// A node is one level taller than its tallest child; one without children keeps 1.
Node::Node(Operator op, std::vector<Node> children)
    : children(std::move(children))
    , op(std::move(op))
{
    for (Node const& child : this->children)
        height = std::max(height, child.height + 1);
}

// The old contents move into old before other's are taken, so other stays valid even if it is a
// node inside this tree. The old subtree is then released by the non-recursive destructor.
Node& Node::operator=(Node&& other) noexcept
{
    if (this != &other) {
        Node old(std::move(*this));
        children = std::move(other.children);
        op = std::move(other.op);
        height = other.height;
    }
    return *this;
}

Node::~Node()
{
    if (children.empty())
        return;
    // Each popped node hands its children to pending, so every Node destroyed here has empty
    // children and returns at once.
    std::vector<Node> pending = std::move(children);
    while (!pending.empty()) {
        Node last = std::move(pending.back());
        pending.pop_back();
        for (Node& child : last.children)
            pending.push_back(std::move(child));
        // last now holds only emptied children, whose destruction does not recurse.
    }
}

// Walks down the right edge with s. At each node it appends new_node if there is room, or descends
// into the last child if that child binds more weakly. Otherwise new_node takes the last child as
// its own and replaces it. For 1 + 2 * 3, Add takes 1 from the full root and 2 fills Add. Mul
// stops at Const 2 and adopts it, and 3 descends through Add and Mul, giving Add[1, Mul[2, 3]].
std::expected<void, EvalError> Node::insert_by_precedence(Node new_node, bool is_root)
{
    Node* s = this;
    std::size_t descent = 0;
    while (true) {
        bool accepts = is_root || binds_more_weakly(s->op, new_node.op);
        if (!accepts)
            return std::unexpected(EvalError(EvalError::AppendToHigherPrecedence {}));
        if (s->op.is_leaf())
            return std::unexpected(EvalError(EvalError::AppendToLeafNode {}));
        if (has_room(*s)) {
            auto const height = new_node.height;
            s->children.push_back(std::move(new_node));
            // Only this node's height is raised: the check needs no more, and the nodes
            // between keep heights that are too low at worst, never too high.
            this->height = std::max(this->height, descent + 1 + height);
            return {};
        }
        Node& last = s->children.back();
        if (binds_more_weakly(last.op, new_node.op)) {
            // The right edge is bounded by the depth limit; this also bounds the work per token.
            if (++descent >= max_tree_depth)
                return std::unexpected(too_deep_error());
            s = &last;
            is_root = false;
            continue;
        }
        // Two operands in a row, as in 1 2: Const 1 does not bind more weakly than Const 2, and a
        // leaf cannot adopt it.
        if (new_node.op.is_leaf())
            return std::unexpected(EvalError(EvalError::AppendToLeafNode {}));
        bool new_is_root = new_node.op.kind() == OperatorKind::RootNode;
        // A group right after an operand at the top, as in 1 (2).
        if (s->op.kind() == OperatorKind::RootNode && new_is_root)
            return std::unexpected(EvalError(EvalError::MisplacedParenthesis {}));
        // A non-empty group cannot take the operand before it as a child, as in 2 + 1 (3), and no
        // group takes another group.
        if (new_is_root && (!new_node.children.empty() || last.op.kind() == OperatorKind::RootNode))
            return std::unexpected(EvalError(EvalError::MisplacedParenthesis {}));
        // The rotation: Mul adopting Const 2 under Add in 1 + 2 * 3.
        adopt(new_node, std::move(last));
        auto const height = new_node.height;
        s->children.back() = std::move(new_node);
        this->height = std::max(this->height, descent + 1 + height);
        return {};
    }
}

// Pops entries, adopting each into the one below, until the result is a RootNode, then pushes that
// back. For (a, b) the Tuple folds into the RootNode pushed by '('. Running out of entries first
// is an unmatched ')'.
std::expected<void, EvalError> collapse_root_stack(std::vector<Node>& root_stack)
{
    if (root_stack.empty())
        return std::unexpected(EvalError(EvalError::UnmatchedClosingParenthesis {}));
    Node x = std::move(root_stack.back());
    root_stack.pop_back();
    while (x.op.kind() != OperatorKind::RootNode) {
        if (root_stack.empty())
            return std::unexpected(EvalError(EvalError::UnmatchedClosingParenthesis {}));
        Node below = std::move(root_stack.back());
        root_stack.pop_back();
        adopt(below, std::move(x));
        x = std::move(below);
    }
    if (x.children.size() > 1)
        return std::unexpected(EvalError(EvalError::MisplacedParenthesis {}));
    root_stack.push_back(std::move(x));
    return {};
}

std::expected<Node, EvalError> build_operator_tree(std::vector<Token> tokens)
{
    std::vector<Node> stack;
    stack.push_back(root_node());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        Token& token = tokens[i];
        // Every entry of the stack ends up nested in the one below it.
        if (stack.size() > max_tree_depth)
            return std::unexpected(too_deep_error());
        if (token.kind() == TokenKind::OpenParen) {
            stack.push_back(root_node());
            continue;
        }
        std::expected<void, EvalError> step;
        if (token.kind() == TokenKind::CloseParen) {
            // Only the outer RootNode is left, as in 2), so there is nothing to close.
            if (stack.size() < 2)
                return std::unexpected(EvalError(EvalError::UnmatchedClosingParenthesis {}));
            if (auto collapsed = collapse_root_stack(stack); !collapsed)
                return std::unexpected(std::move(collapsed.error()));
            // The closed group is a RootNode, inserted like an operand; for () it has no children.
            Node group = std::move(stack.back());
            stack.pop_back();
            step = insert_node(stack, std::move(group));
        } else {
            Token const* previous = i > 0 ? &tokens[i - 1] : nullptr;
            Token const* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
            step = insert_node(stack, node_for_token(token, previous, next));
        }
        if (!step)
            return std::unexpected(std::move(step.error()));
    }
    // The final collapse folds open sequences into the outer RootNode. A RootNode from an unclosed
    // '(' stays above it, as in (1, which leaves two entries.
    if (auto collapsed = collapse_root_stack(stack); !collapsed)
        return std::unexpected(std::move(collapsed.error()));
    if (stack.size() > 1)
        return std::unexpected(EvalError(EvalError::UnmatchedOpeningParenthesis {}));
    if (stack.empty())
        return std::unexpected(EvalError(EvalError::UnmatchedClosingParenthesis {}));
    // Rotations can deepen the left side without a long right edge (1 + 1 + 1 + ...).
    if (stack.front().depth() > max_tree_depth)
        return std::unexpected(too_deep_error());
    return std::move(stack.front());
}

// Recursive, one call per level, which the depth bound on building keeps within max_tree_depth.
Node Node::clone() const
{
    Node copy(op.clone());
    copy.height = height;
    copy.children.reserve(children.size());
    for (Node const& child : children)
        copy.children.push_back(child.clone());
    return copy;
}

// Depth first over (node, level) pairs, with the root at level 1.
std::size_t Node::depth() const
{
    std::size_t deepest = 0;
    std::vector<std::pair<Node const*, std::size_t>> pending { { this, 1 } };
    while (!pending.empty()) {
        auto [node, level] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, level);
        for (Node const& child : node->children)
            pending.emplace_back(&child, level + 1);
    }
    return deepest;
}

// Recursive, one call per level.
void Node::fmt_tree(std::string& out) const
{
    switch (op.kind()) {
    case OperatorKind::Const:
        op.value().fmt_display(out);
        break;
    case OperatorKind::VariableIdentifierWrite:
    case OperatorKind::VariableIdentifierRead:
    case OperatorKind::FunctionIdentifier:
        out += op.identifier();
        break;
    default:
        out += operator_kind_name(op.kind());
        break;
    }
    if (children.empty())
        return;
    out += '[';
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (i != 0)
            out += ", ";
        children[i].fmt_tree(out);
    }
    out += ']';
}

std::string Node::tree() const
{
    std::string out;
    fmt_tree(out);
    return out;
}

}
