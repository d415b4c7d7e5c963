/*
 * Turns WGSL source text into an ast::Module for a restricted subset of the language. parse
 * tokenizes the source, then a Parser walks the token vector by recursive descent, with
 * module-level declarations (structs, globals, functions) leading down through blocks and
 * statements to a precedence chain of expression methods. Every method returns std::expected, and
 * the first error travels straight back up through run; there is no recovery. All methods share
 * one cursor, m_index, and one nesting counter, m_depth, which DepthGuard raises for type names,
 * blocks, if statements, expressions and primary expressions. Words in the refused table, pointers
 * and increments are rejected with their own messages.
 */
#include "platform/gpu/wgsl/parser.hpp"

#include <array>
#include <charconv>

namespace platform::wgsl {

namespace {

using ast::Expr;
using ast::ExprKind;
using ast::ExprPtr;
using ast::Stmt;
using ast::StmtKind;
using ast::StmtPtr;

// Words the subset refuses where a statement or declaration may stand, with what they are.
struct RefusedWord {
    // The keyword exactly as it appears in the token text.
    std::string_view word;
    // A plural description that is placed first in the error message, as in "loops ('for') are not
    // supported".
    std::string_view what;
};

// The search is linear and order does not matter, since each word appears once. Several words
// share one description, so all six loop keywords report as "loops".
constexpr std::array refused_words = {
    RefusedWord { "loop", "loops" },
    RefusedWord { "for", "loops" },
    RefusedWord { "while", "loops" },
    RefusedWord { "break", "loops" },
    RefusedWord { "continue", "loops" },
    RefusedWord { "continuing", "loops" },
    RefusedWord { "switch", "switch statements" },
    RefusedWord { "override", "pipeline-overridable constants" },
    RefusedWord { "alias", "type aliases" },
    RefusedWord { "enable", "extensions" },
    RefusedWord { "requires", "language extensions" },
    RefusedWord { "diagnostic", "diagnostic directives" },
    RefusedWord { "const_assert", "constant assertions" },
};

// Returns the description for a refused keyword, or nullopt for any other word. It is consulted at
// module scope, at the start of a statement and for a primary expression, so these words cannot be
// used as names either.
std::optional<std::string_view> refused_word(std::string_view word)
{
    for (auto const& entry : refused_words)
        if (entry.word == word)
            return entry.what;
    return std::nullopt;
}

// Plain "=" is part of the set, so statement() handles simple and compound assignment on a single
// path and keeps the operator text. The shifting forms only match if the tokenizer yields "<<="
// and ">>=" as single tokens.
bool is_compound_assignment(std::string_view op)
{
    constexpr std::array ops = { std::string_view("="), std::string_view("+="), std::string_view("-="),
        std::string_view("*="), std::string_view("/="), std::string_view("%="), std::string_view("&="),
        std::string_view("|="), std::string_view("^="), std::string_view("<<="), std::string_view(">>=") };
    for (auto candidate : ops)
        if (candidate == op)
            return true;
    return false;
}

// Used by relational() to parse one comparison, and by expression() to reject a second comparison
// that follows the first.
bool is_relational(std::string_view op)
{
    return op == "==" || op == "!=" || op == "<" || op == "<=" || op == ">" || op == ">=";
}

// A parenthesised expression or a unary one, as the operands of bitwise and shift operators must be.
bool is_unary_operand(Expr const& expr) { return expr.parenthesised || expr.kind != ExprKind::Binary; }

// Holds the tokens and a cursor into them. It is built once per parse call and used through run.
class Parser {
public:
    // Takes the token vector by value and moves it in. The last token serves as a sentinel that
    // peek and next never move past.
    explicit Parser(std::vector<Token> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    // Parses global declarations until the End token. On the first failure the partly built module
    // is dropped and only the error is returned.
    std::expected<ast::Module, Error> run()
    {
        ast::Module module;
        while (peek().kind != TokenKind::End) {
            if (auto ok = global_declaration(module); !ok)
                return std::unexpected(ok.error());
        }
        return module;
    }

private:
    template <typename T>
    using Result = std::expected<T, Error>;

    // Clamps the index to the last token, so looking beyond the end returns that final token and
    // never reads out of range. For example, with 3 tokens and m_index 2, peek(5) reads index 2.
    // This relies on the vector never being empty.
    Token const& peek(std::size_t ahead = 0) const
    {
        std::size_t index = std::min(m_index + ahead, m_tokens.size() - 1);
        return m_tokens[index];
    }

    // Only punctuation and identifier tokens can match, so a numeric token whose text happens to
    // equal the argument never counts. Keywords are identifier tokens here, which is why
    // at("else") works.
    bool at(std::string_view text) const
    {
        auto const& token = peek();
        return (token.kind == TokenKind::Punct || token.kind == TokenKind::Identifier) && token.text == text;
    }

    // Returns the current token and advances, except on the last token, where the cursor stays
    // put. The returned reference points into m_tokens, which nothing in this class resizes after
    // construction.
    Token const& next()
    {
        Token const& token = peek();
        if (m_index + 1 < m_tokens.size())
            ++m_index;
        return token;
    }

    // Builds messages such as "expected ';', found '}'". At the End token the found part reads
    // "end of input" rather than quoting the token text.
    Error unexpected(std::string_view wanted) const
    {
        auto const& token = peek();
        std::string found = token.kind == TokenKind::End ? "end of input" : "'" + token.text + "'";
        return error_at(token.pos, "expected " + std::string(wanted) + ", found " + found);
    }

    // Consumes the token only on a match. On a mismatch the cursor is left unchanged and the error
    // names the wanted text in quotes.
    Result<Token> expect(std::string_view text)
    {
        if (!at(text))
            return std::unexpected(unexpected("'" + std::string(text) + "'"));
        return next();
    }

    // Accepts any identifier token, keywords included. Callers that care about reserved words
    // check the text themselves.
    Result<Token> identifier(std::string_view what)
    {
        if (peek().kind != TokenKind::Identifier)
            return std::unexpected(unexpected(what));
        return next();
    }

    // A closing '>' of a template list; splits '>>' and '>=' as the template rule asks.
    Result<void> close_template()
    {
        // Indexes m_tokens directly rather than going through peek, because the token has to be
        // changed in place. For ">>" the first character is erased and the column advances by one,
        // so a single ">" is left as the current token for the enclosing list. For example, in
        // array<vec4<f32>> the inner close turns ">>" into ">", and the outer close consumes it.
        // ">=" leaves "=", and ">>=" leaves ">=".
        auto& token = m_tokens[std::min(m_index, m_tokens.size() - 1)];
        if (token.kind == TokenKind::Punct
            && (token.text == ">>" || token.text == ">=" || token.text == ">>=")) {
            token.text.erase(0, 1);
            ++token.pos.column;
            return {};
        }
        // A plain '>' is consumed normally. Any other token gives "expected '>'".
        if (auto ok = expect(">"); !ok)
            return std::unexpected(ok.error());
        return {};
    }

    // Raises the shared depth for the lifetime of a scope and lowers it in the destructor, so
    // every return path, error returns included, restores the count. Copying is deleted so the
    // decrement cannot happen twice.
    class DepthGuard {
    public:
        explicit DepthGuard(std::size_t& depth)
            : m_depth(depth)
        {
            ++m_depth;
        }
        ~DepthGuard() { --m_depth; }
        DepthGuard(DepthGuard const&) = delete;
        DepthGuard& operator=(DepthGuard const&) = delete;
        // Checked after the increment, so with max_nesting N the guarded entry at level N+1 is the
        // first to fail.
        bool too_deep() const { return m_depth > max_nesting; }

    private:
        std::size_t& m_depth;
    };

    // The error points at the current token, which is where the over-deep construct begins.
    Error too_deep() const
    {
        return error_at(peek().pos, "nesting is deeper than " + std::to_string(max_nesting) + " levels");
    }

    // Reads zero or more "@name" or "@name(args)" entries. Each argument must be an identifier or
    // an integer token and is kept as the whole token. A comma before ')' is accepted, "@a()"
    // gives empty args, and reaching the end of input inside the list fails because End is neither
    // kind of token.
    Result<std::vector<ast::Attribute>> attributes()
    {
        std::vector<ast::Attribute> result;
        while (at("@")) {
            Position pos = next().pos;
            auto name = identifier("an attribute name");
            if (!name)
                return std::unexpected(name.error());
            ast::Attribute attribute { .pos = pos, .name = name->text, .args = {} };
            if (at("(")) {
                next();
                while (!at(")")) {
                    auto const& token = peek();
                    if (token.kind != TokenKind::Identifier && token.kind != TokenKind::Int)
                        return std::unexpected(unexpected("an attribute argument"));
                    attribute.args.push_back(next());
                    if (!at(")")) {
                        if (auto ok = expect(","); !ok)
                            return std::unexpected(ok.error());
                    }
                }
                // Consumes the closing ')', which the loop condition has just seen.
                next();
            }
            result.push_back(std::move(attribute));
        }
        return result;
    }

    // Parses a name, optionally followed by a template list whose entries are nested type names or
    // an integer count, as in array<f32, 4>. Nested parameters recurse into type_name, so the
    // depth guard bounds how deeply types can nest.
    Result<ast::TypeName> type_name()
    {
        DepthGuard guard(m_depth);
        if (guard.too_deep())
            return std::unexpected(too_deep());
        auto name = identifier("a type");
        if (!name)
            return std::unexpected(name.error());
        ast::TypeName result { .pos = name->pos, .name = name->text, .params = {}, .count = std::nullopt };
        if (at("<")) {
            next();
            while (true) {
                // The count text loses one trailing 'u' or 'i' suffix. A "0x" or "0X" prefix is
                // skipped and base 16 is used, because from_chars does not accept the prefix. For
                // example, "0x10u" becomes "0x10" and parses as 16. The whole remainder must be
                // consumed and the value must fit in uint32_t and be nonzero, so "0" and
                // "4294967296" are both rejected.
                if (peek().kind == TokenKind::Int) {
                    Token const& count = next();
                    std::string digits = count.text;
                    if (digits.ends_with('u') || digits.ends_with('i'))
                        digits.pop_back();
                    uint32_t value = 0;
                    int base = 10;
                    std::size_t skip = 0;
                    if (digits.starts_with("0x") || digits.starts_with("0X")) {
                        base = 16;
                        skip = 2;
                    }
                    auto [end, ec] =
                        std::from_chars(digits.data() + skip, digits.data() + digits.size(), value, base);
                    if (ec != std::errc {} || end != digits.data() + digits.size() || value == 0)
                        return std::unexpected(error_at(
                            count.pos, "array size '" + count.text + "' is not a positive 32-bit count"));
                    result.count = value;
                } else {
                    auto param = type_name();
                    if (!param)
                        return std::unexpected(param.error());
                    result.params.push_back(std::move(*param));
                }
                // Entries continue only after a comma. A comma directly before '>' is not
                // accepted, because the next pass expects an integer or a type.
                if (!at(","))
                    break;
                next();
            }
            // Uses close_template rather than expect(">"), so closers such as ">>" that end two
            // lists at once are split.
            if (auto ok = close_template(); !ok)
                return std::unexpected(ok.error());
        }
        return result;
    }

    // A stray ';' at module scope is skipped. Attributes are read before the keyword and passed on
    // to functions and globals. Refused words are checked before the keyword dispatch, so they get
    // their own message, and 'let' gets a hint to use 'const' instead.
    Result<void> global_declaration(ast::Module& module)
    {
        if (at(";")) {
            next();
            return {};
        }
        auto attrs = attributes();
        if (!attrs)
            return std::unexpected(attrs.error());
        auto const& token = peek();
        if (token.kind != TokenKind::Identifier)
            return std::unexpected(unexpected("a declaration"));
        if (auto what = refused_word(token.text))
            return std::unexpected(
                error_at(token.pos, std::string(*what) + " ('" + token.text + "') are not supported"));
        if (token.text == "struct") {
            // The error points at the first attribute, and any later attributes are not examined.
            if (!attrs->empty())
                return std::unexpected(error_at(attrs->front().pos,
                    "attribute '@" + attrs->front().name + "' is not supported on a struct"));
            return struct_declaration(module);
        }
        if (token.text == "fn")
            return function_declaration(module, std::move(*attrs));
        if (token.text == "var" || token.text == "const")
            return global_variable(module, std::move(*attrs));
        if (token.text == "let")
            return std::unexpected(error_at(token.pos, "'let' is not allowed at module scope; use 'const'"));
        return std::unexpected(unexpected("a declaration"));
    }

    // Consumes the 'struct' keyword, then reads members of the form "name: type", separated by
    // commas, with a comma allowed before '}'. Each member's type field is left
    // default-initialised. A struct without members is rejected after its '}', and the error
    // points at the keyword.
    Result<void> struct_declaration(ast::Module& module)
    {
        Position pos = next().pos;
        auto name = identifier("a struct name");
        if (!name)
            return std::unexpected(name.error());
        if (auto ok = expect("{"); !ok)
            return std::unexpected(ok.error());
        ast::Struct result { .pos = pos, .name = name->text, .members = {} };
        while (!at("}")) {
            auto attrs = attributes();
            if (!attrs)
                return std::unexpected(attrs.error());
            auto member = identifier("a member name");
            if (!member)
                return std::unexpected(member.error());
            if (auto ok = expect(":"); !ok)
                return std::unexpected(ok.error());
            auto type = type_name();
            if (!type)
                return std::unexpected(type.error());
            result.members.push_back(ast::Member { .pos = member->pos,
                .name = member->text,
                .type_name = std::move(*type),
                .attributes = std::move(*attrs),
                .type = {} });
            if (!at("}")) {
                if (auto ok = expect(","); !ok)
                    return std::unexpected(ok.error());
            }
        }
        next();
        if (result.members.empty())
            return std::unexpected(error_at(pos, "struct '" + result.name + "' has no members"));
        module.structs.push_back(std::move(result));
        return {};
    }

    // The keyword decides the kind. Only 'var' may carry a template, "<space, ...>", whose first
    // word becomes the address space. The type and the initializer are each optional, and a ';'
    // must follow.
    Result<void> global_variable(ast::Module& module, std::vector<ast::Attribute> attrs)
    {
        Token const& keyword = next();
        ast::Global global;
        global.pos = keyword.pos;
        global.kind = keyword.text == "const" ? ast::GlobalKind::Const : ast::GlobalKind::Var;
        global.attributes = std::move(attrs);
        if (global.kind == ast::GlobalKind::Var && at("<")) {
            next();
            // Stores the position of the address-space word itself, not of the '<' before it.
            global.address_space_pos = peek().pos;
            auto space = identifier("an address space");
            if (!space)
                return std::unexpected(space.error());
            global.address_space = space->text;
            // Any words after a comma are read as access modes. The loop stops at the first token
            // that is not a comma.
            while (at(",")) {
                next();
                auto access = identifier("an access mode");
                if (!access)
                    return std::unexpected(access.error());
            }
            if (auto ok = close_template(); !ok)
                return std::unexpected(ok.error());
        }
        auto name = identifier("a variable name");
        if (!name)
            return std::unexpected(name.error());
        global.name = name->text;
        if (at(":")) {
            next();
            auto type = type_name();
            if (!type)
                return std::unexpected(type.error());
            global.type_name = std::move(*type);
        }
        if (at("=")) {
            next();
            auto value = expression();
            if (!value)
                return std::unexpected(value.error());
            global.value = std::move(*value);
        }
        if (auto ok = expect(";"); !ok)
            return std::unexpected(ok.error());
        module.globals.push_back(std::move(global));
        return {};
    }

    // Consumes 'fn', then reads parameters of the form "attrs name: type", separated by commas,
    // with a comma allowed before ')'. After "->", return attributes come before the return type,
    // which is optional. The body must be a braced block.
    Result<void> function_declaration(ast::Module& module, std::vector<ast::Attribute> attrs)
    {
        Position pos = next().pos;
        auto name = identifier("a function name");
        if (!name)
            return std::unexpected(name.error());
        ast::Function function;
        function.pos = pos;
        function.name = name->text;
        function.attributes = std::move(attrs);
        if (auto ok = expect("("); !ok)
            return std::unexpected(ok.error());
        while (!at(")")) {
            auto param_attrs = attributes();
            if (!param_attrs)
                return std::unexpected(param_attrs.error());
            auto param = identifier("a parameter name");
            if (!param)
                return std::unexpected(param.error());
            if (auto ok = expect(":"); !ok)
                return std::unexpected(ok.error());
            auto type = type_name();
            if (!type)
                return std::unexpected(type.error());
            function.params.push_back(ast::Param { .pos = param->pos,
                .name = param->text,
                .type_name = std::move(*type),
                .attributes = std::move(*param_attrs),
                .type = {} });
            if (!at(")")) {
                if (auto ok = expect(","); !ok)
                    return std::unexpected(ok.error());
            }
        }
        // Consumes the ')' that ended the parameter loop.
        next();
        if (at("->")) {
            next();
            auto return_attrs = attributes();
            if (!return_attrs)
                return std::unexpected(return_attrs.error());
            function.return_attributes = std::move(*return_attrs);
            auto type = type_name();
            if (!type)
                return std::unexpected(type.error());
            function.return_type_name = std::move(*type);
        }
        auto body = block();
        if (!body)
            return std::unexpected(body.error());
        function.body = std::move(*body);
        module.functions.push_back(std::move(function));
        return {};
    }

    // Counts as one nesting level. Empty ';' statements are skipped rather than added to the body.
    Result<std::vector<StmtPtr>> block()
    {
        DepthGuard guard(m_depth);
        if (guard.too_deep())
            return std::unexpected(too_deep());
        if (auto ok = expect("{"); !ok)
            return std::unexpected(ok.error());
        std::vector<StmtPtr> body;
        while (!at("}")) {
            // Without this check, end of input inside a block would reach statement() and be
            // reported as a missing expression rather than a missing '}'.
            if (peek().kind == TokenKind::End)
                return std::unexpected(unexpected("'}'"));
            if (at(";")) {
                next();
                continue;
            }
            auto stmt = statement();
            if (!stmt)
                return std::unexpected(stmt.error());
            body.push_back(std::move(*stmt));
        }
        next();
        return body;
    }

    // Chooses the statement form from its first token, and the statement takes that token's
    // position. Blocks, declarations, if, return and discard are recognised by their keyword.
    // Anything else must be a postfix expression followed by an assignment operator, or a call.
    Result<StmtPtr> statement()
    {
        auto stmt = std::make_unique<Stmt>();
        Token const& token = peek();
        stmt->pos = token.pos;
        if (token.kind == TokenKind::Punct && token.text == "@")
            return std::unexpected(error_at(token.pos, "attributes on statements are not supported"));
        if (token.kind == TokenKind::Punct && token.text == "{") {
            stmt->kind = StmtKind::Block;
            auto body = block();
            if (!body)
                return std::unexpected(body.error());
            stmt->body = std::move(*body);
            return stmt;
        }
        if (token.kind == TokenKind::Identifier) {
            if (auto what = refused_word(token.text))
                return std::unexpected(
                    error_at(token.pos, std::string(*what) + " ('" + token.text + "') are not supported"));
            if (token.text == "let" || token.text == "var" || token.text == "const")
                return declaration(std::move(stmt));
            if (token.text == "if")
                return if_statement(std::move(stmt));
            if (token.text == "return") {
                next();
                stmt->kind = StmtKind::Return;
                if (!at(";")) {
                    auto value = expression();
                    if (!value)
                        return std::unexpected(value.error());
                    stmt->value = std::move(*value);
                }
                if (auto ok = expect(";"); !ok)
                    return std::unexpected(ok.error());
                return stmt;
            }
            if (token.text == "discard") {
                next();
                stmt->kind = StmtKind::Discard;
                if (auto ok = expect(";"); !ok)
                    return std::unexpected(ok.error());
                return stmt;
            }
            if (token.text == "fn" || token.text == "struct")
                return std::unexpected(
                    error_at(token.pos, "'" + token.text + "' is only allowed at module scope"));
        }
        // Punctuation other than '(' or '*' cannot begin an expression statement, so it is
        // reported as a missing statement.
        if (token.kind == TokenKind::Punct && token.text != "(" && token.text != "*")
            return std::unexpected(unexpected("a statement"));
        auto target = postfix_expression();
        if (!target)
            return std::unexpected(target.error());
        // Rejected with a dedicated message rather than a generic one.
        if (at("++") || at("--"))
            return std::unexpected(
                error_at(peek().pos, "increment and decrement statements are not supported"));
        // The operator text goes into name, and the left side into target. For example, "x.y +=
        // 1;" gives name "+=", target Member(x, y) and value Literal 1.
        if (peek().kind == TokenKind::Punct && is_compound_assignment(peek().text)) {
            stmt->kind = StmtKind::Assign;
            stmt->name = next().text;
            stmt->target = std::move(*target);
            auto value = expression();
            if (!value)
                return std::unexpected(value.error());
            stmt->value = std::move(*value);
        } else if ((*target)->kind == ExprKind::Call) {
            stmt->kind = StmtKind::Call;
            stmt->value = std::move(*target);
        } else {
            return std::unexpected(unexpected("an assignment or a function call"));
        }
        if (auto ok = expect(";"); !ok)
            return std::unexpected(ok.error());
        return stmt;
    }

    // Consumes let, var or const. Only 'var' may take an address-space template, and that space
    // must be "function". 'let' and 'const' need an initializer, and 'var' needs a type or an
    // initializer. For example, "var x;" and "let y: f32;" both fail.
    Result<StmtPtr> declaration(StmtPtr stmt)
    {
        Token const& keyword = next();
        stmt->kind = keyword.text == "let" ? StmtKind::Let
            : keyword.text == "var"        ? StmtKind::Var
                                           : StmtKind::Const;
        if (stmt->kind == StmtKind::Var && at("<")) {
            next();
            auto space = identifier("an address space");
            if (!space)
                return std::unexpected(space.error());
            if (space->text != "function")
                return std::unexpected(error_at(
                    space->pos, "address space '" + space->text + "' is not allowed inside a function"));
            if (auto ok = close_template(); !ok)
                return std::unexpected(ok.error());
        }
        auto name = identifier("a name");
        if (!name)
            return std::unexpected(name.error());
        stmt->name = name->text;
        if (at(":")) {
            next();
            auto type = type_name();
            if (!type)
                return std::unexpected(type.error());
            stmt->type_name = std::move(*type);
        }
        if (at("=")) {
            next();
            auto value = expression();
            if (!value)
                return std::unexpected(value.error());
            stmt->value = std::move(*value);
        } else if (stmt->kind != StmtKind::Var) {
            return std::unexpected(unexpected("'=' and a value"));
        } else if (!stmt->type_name) {
            return std::unexpected(error_at(stmt->pos, "'var " + stmt->name + "' needs a type or a value"));
        }
        if (auto ok = expect(";"); !ok)
            return std::unexpected(ok.error());
        return stmt;
    }

    // Adds a nesting level on top of those of its body block. The condition is a full expression
    // with no parentheses required. "else if" recurses, so each link of an else-if chain adds
    // another level, and max_nesting limits how long a chain can be.
    Result<StmtPtr> if_statement(StmtPtr stmt)
    {
        DepthGuard guard(m_depth);
        if (guard.too_deep())
            return std::unexpected(too_deep());
        next();
        stmt->kind = StmtKind::If;
        auto condition = expression();
        if (!condition)
            return std::unexpected(condition.error());
        stmt->value = std::move(*condition);
        auto body = block();
        if (!body)
            return std::unexpected(body.error());
        stmt->body = std::move(*body);
        if (at("else")) {
            next();
            if (at("if")) {
                // The chained if becomes the only statement of else_body and takes the position of
                // its 'if' token.
                auto nested = std::make_unique<Stmt>();
                nested->pos = peek().pos;
                auto chained = if_statement(std::move(nested));
                if (!chained)
                    return std::unexpected(chained.error());
                stmt->else_body.push_back(std::move(*chained));
            } else {
                auto else_body = block();
                if (!else_body)
                    return std::unexpected(else_body.error());
                stmt->else_body = std::move(*else_body);
            }
        }
        return stmt;
    }

    // Builds a two-operand node positioned at its operator, with the left operand first.
    ExprPtr binary(Position pos, std::string op, ExprPtr lhs, ExprPtr rhs)
    {
        auto expr = std::make_unique<Expr>();
        expr->kind = ExprKind::Binary;
        expr->pos = pos;
        expr->text = std::move(op);
        expr->operands.push_back(std::move(lhs));
        expr->operands.push_back(std::move(rhs));
        return expr;
    }

    // Operator mixing follows the language: '&&' and '||' do not mix without parentheses,
    // nor do '&', '|' and '^', whose operands (like those of shifts) are unary expressions,
    // and comparisons do not chain.
    Result<ExprPtr> expression()
    {
        // Parenthesised expressions, indexes and call arguments all re-enter here, so this guard
        // bounds recursion through them.
        DepthGuard guard(m_depth);
        if (guard.too_deep())
            return std::unexpected(too_deep());
        auto lhs = relational();
        if (!lhs)
            return std::unexpected(lhs.error());
        ExprPtr result = std::move(*lhs);
        // The first operator fixes which one may repeat, and the loop builds left-associative
        // nodes. For example, a || b || c becomes ((a || b) || c), while a || b && c stops at '&&'
        // and the check below reports it.
        if (at("||") || at("&&")) {
            std::string op = peek().text;
            while (at(op)) {
                Position pos = next().pos;
                auto rhs = relational();
                if (!rhs)
                    return std::unexpected(rhs.error());
                result = binary(pos, op, std::move(result), std::move(*rhs));
            }
        } else if (at("&") || at("|") || at("^")) {
            if (!is_unary_operand(*result))
                return std::unexpected(error_at(
                    peek().pos, "operator '" + peek().text + "' needs parentheses around its left operand"));
            std::string op = peek().text;
            while (at(op)) {
                Position pos = next().pos;
                auto rhs = unary_expression();
                if (!rhs)
                    return std::unexpected(rhs.error());
                result = binary(pos, op, std::move(result), std::move(*rhs));
            }
        }
        // Any logical, bitwise or relational operator left over here means operators were mixed.
        // For example, in a < b < c, relational() takes a < b and the second '<' is reported.
        if (at("||") || at("&&") || at("&") || at("|") || at("^")
            || (peek().kind == TokenKind::Punct && is_relational(peek().text)))
            return std::unexpected(error_at(peek().pos,
                "operator '" + peek().text + "' needs parentheses to mix with the operator before it"));
        return result;
    }

    // Parses at most one comparison, between two shift-level operands.
    Result<ExprPtr> relational()
    {
        auto lhs = shift();
        if (!lhs)
            return std::unexpected(lhs.error());
        if (peek().kind == TokenKind::Punct && is_relational(peek().text)) {
            Token const& op = next();
            auto rhs = shift();
            if (!rhs)
                return std::unexpected(rhs.error());
            return binary(op.pos, op.text, std::move(*lhs), std::move(*rhs));
        }
        return lhs;
    }

    // Parses at most one shift. Its left side must pass is_unary_operand and its right side is a
    // single unary expression, so "a + b << 2" is rejected, and "(a + b) << 2" is accepted.
    Result<ExprPtr> shift()
    {
        auto lhs = additive();
        if (!lhs)
            return std::unexpected(lhs.error());
        if (at("<<") || at(">>")) {
            if (!is_unary_operand(**lhs))
                return std::unexpected(error_at(
                    peek().pos, "operator '" + peek().text + "' needs parentheses around its left operand"));
            Token const& op = next();
            auto rhs = unary_expression();
            if (!rhs)
                return std::unexpected(rhs.error());
            return binary(op.pos, op.text, std::move(*lhs), std::move(*rhs));
        }
        return lhs;
    }

    // A loop rather than recursion, so a - b - c becomes ((a - b) - c).
    Result<ExprPtr> additive()
    {
        auto lhs = multiplicative();
        if (!lhs)
            return std::unexpected(lhs.error());
        ExprPtr result = std::move(*lhs);
        while (at("+") || at("-")) {
            Token const& op = next();
            auto rhs = multiplicative();
            if (!rhs)
                return std::unexpected(rhs.error());
            result = binary(op.pos, op.text, std::move(result), std::move(*rhs));
        }
        return result;
    }

    // Left-associative in the same way: a / b * c becomes ((a / b) * c).
    Result<ExprPtr> multiplicative()
    {
        auto lhs = unary_expression();
        if (!lhs)
            return std::unexpected(lhs.error());
        ExprPtr result = std::move(*lhs);
        while (at("*") || at("/") || at("%")) {
            Token const& op = next();
            auto rhs = unary_expression();
            if (!rhs)
                return std::unexpected(rhs.error());
            result = binary(op.pos, op.text, std::move(result), std::move(*rhs));
        }
        return result;
    }

    // Prefix operators are gathered in a loop, so a long run of them costs no stack.
    Result<ExprPtr> unary_expression()
    {
        // '*' and '&' in prefix position are refused. The run of prefixes is still capped at
        // max_nesting.
        std::vector<Token> prefixes;
        while (at("-") || at("!") || at("~") || at("*") || at("&")) {
            if (at("*") || at("&"))
                return std::unexpected(error_at(peek().pos, "pointers are not supported"));
            if (prefixes.size() >= max_nesting)
                return std::unexpected(too_deep());
            prefixes.push_back(next());
        }
        auto operand = postfix_expression();
        if (!operand)
            return std::unexpected(operand.error());
        ExprPtr result = std::move(*operand);
        // Prefixes are applied from the innermost outwards, so "-!x" becomes Unary('-', Unary('!',
        // x)).
        for (auto it = prefixes.rbegin(); it != prefixes.rend(); ++it) {
            auto expr = std::make_unique<Expr>();
            expr->kind = ExprKind::Unary;
            expr->pos = it->pos;
            expr->text = it->text;
            expr->operands.push_back(std::move(result));
            result = std::move(expr);
        }
        return result;
    }

    // Member accesses and indexes are chained in a loop. The chain is capped at max_nesting with
    // its own counter rather than m_depth. For example, a.b[0] becomes Index(Member(a, b), 0). The
    // member name is stored as text, so swizzles such as v.xyz take the same path.
    Result<ExprPtr> postfix_expression()
    {
        auto primary = primary_expression();
        if (!primary)
            return std::unexpected(primary.error());
        ExprPtr result = std::move(*primary);
        std::size_t chain = 0;
        while (at(".") || at("[")) {
            if (++chain > max_nesting)
                return std::unexpected(too_deep());
            Token const& op = next();
            auto expr = std::make_unique<Expr>();
            expr->pos = op.pos;
            if (op.text == ".") {
                auto member = identifier("a member name or swizzle");
                if (!member)
                    return std::unexpected(member.error());
                expr->kind = ExprKind::Member;
                expr->text = member->text;
                expr->operands.push_back(std::move(result));
            } else {
                auto index = expression();
                if (!index)
                    return std::unexpected(index.error());
                if (auto ok = expect("]"); !ok)
                    return std::unexpected(ok.error());
                expr->kind = ExprKind::Index;
                expr->operands.push_back(std::move(result));
                expr->operands.push_back(std::move(*index));
            }
            result = std::move(expr);
        }
        return result;
    }

    // Handles literals, parenthesised expressions, true and false, names and calls. Number
    // literals are given abstract int or abstract float types, taken from the token kind.
    Result<ExprPtr> primary_expression()
    {
        DepthGuard guard(m_depth);
        if (guard.too_deep())
            return std::unexpected(too_deep());
        Token const& token = peek();
        auto expr = std::make_unique<Expr>();
        expr->pos = token.pos;
        if (token.kind == TokenKind::Int || token.kind == TokenKind::Float) {
            expr->kind = ExprKind::Literal;
            expr->text = token.text;
            expr->type =
                Type::scalar_of(token.kind == TokenKind::Int ? Scalar::AbstractInt : Scalar::AbstractFloat);
            next();
            return expr;
        }
        if (token.kind == TokenKind::Punct && token.text == "(") {
            next();
            auto inner = expression();
            if (!inner)
                return std::unexpected(inner.error());
            if (auto ok = expect(")"); !ok)
                return std::unexpected(ok.error());
            (*inner)->parenthesised = true;
            return inner;
        }
        if (token.kind != TokenKind::Identifier)
            return std::unexpected(unexpected("an expression"));
        if (token.text == "true" || token.text == "false") {
            expr->kind = ExprKind::Literal;
            expr->text = token.text;
            expr->type = Type::scalar_of(Scalar::Bool);
            next();
            return expr;
        }
        if (auto what = refused_word(token.text))
            return std::unexpected(
                error_at(token.pos, std::string(*what) + " ('" + token.text + "') are not supported"));
        // Only names of generic types open a template list here; elsewhere '<' is less-than.
        if (peek(1).kind == TokenKind::Punct && peek(1).text == "<"
            && (lookup_generic_type(token.text) || refused_type(token.text))) {
            // Names known to lookup_generic_type or refused_type are parsed as templated types,
            // such as vec3<f32>, which must be followed by '('. On this path expr->text stays
            // empty and the name is held only in type_name.
            auto type = type_name();
            if (!type)
                return std::unexpected(type.error());
            expr->type_name = std::move(*type);
            if (!at("("))
                return std::unexpected(unexpected("'(' after the type"));
        } else {
            expr->text = next().text;
        }
        // A name without '(' becomes an Identifier node.
        if (!at("(")) {
            expr->kind = ExprKind::Identifier;
            return expr;
        }
        next();
        expr->kind = ExprKind::Call;
        // For a call without a template, such as f32(x) or foo(x), the name is stored both in text
        // and in a parameterless type_name.
        if (!expr->type_name)
            expr->type_name =
                ast::TypeName { .pos = expr->pos, .name = expr->text, .params = {}, .count = std::nullopt };
        // Arguments are full expressions separated by commas, with a comma allowed before ')'.
        while (!at(")")) {
            auto arg = expression();
            if (!arg)
                return std::unexpected(arg.error());
            expr->operands.push_back(std::move(*arg));
            if (!at(")")) {
                if (auto ok = expect(","); !ok)
                    return std::unexpected(ok.error());
            }
        }
        next();
        return expr;
    }

    // Changed only by close_template, which splits closing tokens in place.
    std::vector<Token> m_tokens;
    // The cursor never goes past the last token.
    std::size_t m_index = 0;
    // Current nesting depth. It is changed only through DepthGuard.
    std::size_t m_depth = 0;
};

}

// A tokenizer error is returned unchanged. Otherwise a new Parser is built for this call, so no
// state carries over between parses.
std::expected<ast::Module, Error> parse(std::string_view source)
{
    auto tokens = tokenize(source);
    if (!tokens)
        return std::unexpected(tokens.error());
    return Parser(std::move(*tokens)).run();
}

}
