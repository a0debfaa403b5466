/*
 * Recursive-descent parser that turns the source of a JavaScript module into an arena-allocated
 * tree, reporting the first error and stopping there. `parse_module` checks the input and starts a
 * `Parser`, which pulls tokens from its lexer and passes control from statements to expressions to
 * atoms. Child lists are gathered on one shared stack and copied to the arena when complete.
 * Object and array literals are parsed as expressions first and rewritten into patterns once an
 * `=`, `=>`, `in` or `of` shows that they are targets. What a function body may contain travels in
 * `ctx_`, saved and restored around each function.
 */
#include "js_syntax/parser.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/utf8.h"
#include "js_syntax/lexer.h"
#include "js_syntax/regexp.h"

namespace nv::js {
namespace {

// What the code being parsed may contain, per function.
enum Ctx : uint32_t {  // bit set
  C_AWAIT = 1 << 0,         // await expressions
  C_YIELD = 1 << 1,         // yield expressions
  C_RETURN = 1 << 2,        // return statements
  C_SUPER_PROP = 1 << 3,    // super.x, super[x]
  C_SUPER_CALL = 1 << 4,    // super(...)
  C_NEW_TARGET = 1 << 5,    // new.target
  C_NO_ARGUMENTS = 1 << 6,  // `arguments` is refused (field initializers, static blocks)
};

int binary_precedence(Tok t) {
  switch (t) {
    case Tok::PipePipe:
    case Tok::QuestionQuestion: return 1;
    case Tok::AmpAmp: return 2;
    case Tok::Pipe: return 3;
    case Tok::Caret: return 4;
    case Tok::Amp: return 5;
    case Tok::EqEq: case Tok::NotEq: case Tok::EqEqEq: case Tok::NotEqEq: return 6;
    case Tok::Lt: case Tok::Gt: case Tok::Le: case Tok::Ge: return 7;
    case Tok::Shl: case Tok::Shr: case Tok::UShr: return 8;
    case Tok::Plus: case Tok::Minus: return 9;
    case Tok::Star: case Tok::Slash: case Tok::Percent: return 10;
    case Tok::StarStar: return 11;
    default: return -1;
  }
}

// Must list the same tokens as `binary_precedence`, because `parse_expr_op` looks up both
// separately and trusts the operator whenever the precedence is not negative.
Op binary_op(Tok t) {
  switch (t) {
    case Tok::PipePipe: return Op::Or;
    case Tok::QuestionQuestion: return Op::Coalesce;
    case Tok::AmpAmp: return Op::And;
    case Tok::Pipe: return Op::BitOr;
    case Tok::Caret: return Op::BitXor;
    case Tok::Amp: return Op::BitAnd;
    case Tok::EqEq: return Op::Eq;
    case Tok::NotEq: return Op::NotEq;
    case Tok::EqEqEq: return Op::StrictEq;
    case Tok::NotEqEq: return Op::StrictNotEq;
    case Tok::Lt: return Op::Lt;
    case Tok::Gt: return Op::Gt;
    case Tok::Le: return Op::Le;
    case Tok::Ge: return Op::Ge;
    case Tok::Shl: return Op::Shl;
    case Tok::Shr: return Op::Shr;
    case Tok::UShr: return Op::UShr;
    case Tok::Plus: return Op::Add;
    case Tok::Minus: return Op::Sub;
    case Tok::Star: return Op::Mul;
    case Tok::Slash: return Op::Div;
    case Tok::Percent: return Op::Mod;
    case Tok::StarStar: return Op::Exp;
    default: return Op::None;
  }
}

// `Op::None` tells `parse_maybe_assign` that the expression ends here without an assignment.
Op assign_op(Tok t) {
  switch (t) {
    case Tok::Eq: return Op::Assign;
    case Tok::PlusEq: return Op::AddAssign;
    case Tok::MinusEq: return Op::SubAssign;
    case Tok::StarEq: return Op::MulAssign;
    case Tok::SlashEq: return Op::DivAssign;
    case Tok::PercentEq: return Op::ModAssign;
    case Tok::StarStarEq: return Op::ExpAssign;
    case Tok::ShlEq: return Op::ShlAssign;
    case Tok::ShrEq: return Op::ShrAssign;
    case Tok::UShrEq: return Op::UShrAssign;
    case Tok::AmpEq: return Op::BitAndAssign;
    case Tok::PipeEq: return Op::BitOrAssign;
    case Tok::CaretEq: return Op::BitXorAssign;
    case Tok::AmpAmpEq: return Op::AndAssign;
    case Tok::PipePipeEq: return Op::OrAssign;
    case Tok::QuestionQuestionEq: return Op::CoalesceAssign;
    default: return Op::None;
  }
}

bool is_logical(Op op) { return op == Op::Or || op == Op::And || op == Op::Coalesce; }

class Parser {
 public:
  Parser(std::string_view src, ParsedModule& out, TopLevelSink* sink)
      : out_(out), A(out.arena), lx_(src, out.arena, out.names, error_), sink_(sink) {}

  bool run() {
    try {
      // The lexer starts with a default token of type Eof, so the first real token must be read
      // before parsing; otherwise any source would look empty.
      lx_.next();
      out_.program = parse_program();
      return true;
    } catch (const ParseAbort&) {
      // A failure unwinds to this point from any depth, so a run records at most one error. The
      // partial tree is dropped by clearing `program`, but statements already given to the sink
      // have been delivered by then.
      out_.errors.push_back(std::move(error_));
      out_.program = nullptr;
      return false;
    }
  }

 private:
  // ---- plumbing ------------------------------------------------------------
  const Token& t() const { return lx_.cur(); }
  bool is(Tok k) const { return lx_.cur().type == k; }
  // A word written with escape sequences does not count as a keyword here. It then falls through
  // to the identifier paths, where `check_reserved` looks at the id alone and still refuses it if
  // it is reserved.
  bool is_word(NameId w) const {
    const Token& c = lx_.cur();
    return c.type == Tok::Name && c.name == w && !c.escaped;
  }
  static bool tok_is_word(const Token& c, NameId w) {
    return c.type == Tok::Name && c.name == w && !c.escaped;
  }
  void next() { lx_.next(); }
  bool eat(Tok k) {
    if (!is(k)) return false;
    next();
    return true;
  }
  bool eat_word(NameId w) {
    if (!is_word(w)) return false;
    next();
    return true;
  }
  [[noreturn]] void fail(uint32_t start, uint32_t end, std::string msg) {
    lx_.fail(start, end, std::move(msg));
  }
  [[noreturn]] void fail_node(const Node* n, std::string msg) { fail(n->start, n->end, std::move(msg)); }
  [[noreturn]] void unexpected() {
    const Token& c = t();
    if (c.type == Tok::Eof) fail(c.start, c.end, "Unexpected end of input");
    if (c.type == Tok::Name && is_reserved(c.name)) {
      // The ids from `kw_implements` up to the last reserved word are the strict mode ones.
      // `yield` gets the same message but sits earlier in `Word`, so it has to be named
      // separately.
      fail(c.start, c.end, c.name >= kw_implements || c.name == kw_yield
                               ? "Unexpected strict mode reserved word"
                               : "Unexpected reserved word");
    }
    fail(c.start, c.end, "Unexpected token '" + std::string(lx_.source().substr(c.start, c.end - c.start)) + "'");
  }
  void expect(Tok k) {
    if (!eat(k)) unexpected();
  }
  void expect_word(NameId w) {
    if (!eat_word(w)) unexpected();
  }
  // Automatic semicolon insertion: a statement may end without `;` at the end of input, before `}`
  // or before a token on a new line. Nothing is consumed, so callers can also use this as a plain
  // test.
  bool can_insert_semicolon() const {
    return is(Tok::Eof) || is(Tok::RBrace) || t().nl_before;
  }
  void semicolon() {
    if (!eat(Tok::Semi) && !can_insert_semicolon()) unexpected();
  }

  // The memory is zeroed, so children start as null, flags as 0 and lists as empty, and the parse
  // functions fill in only what they find. `name_id` needs its own value because 0 is a real id,
  // that of `await`.
  Node* node(Kind k, uint32_t start) {
    Node* n = static_cast<Node*>(A.alloc(sizeof(Node), alignof(Node)));
    std::memset(static_cast<void*>(n), 0, sizeof(Node));
    n->kind = k;
    n->start = start;
    n->name_id = kNoName;
    return n;
  }
  // Ends the node at the last token consumed, so it has to be called before anything beyond the
  // node is read. Calling it again later extends the node: for `let a;` the list ends at 5, and
  // after the semicolon the same node ends at 6.
  Node* finish(Node* n) {
    n->end = lx_.prev_end();
    return n;
  }
  // `mark` and `take` bracket a list under construction on `scratch_`. Lists nest, so an inner
  // list must be taken before the outer one pushes its next item; otherwise the inner items would
  // end up in the outer list.
  uint32_t mark() const { return static_cast<uint32_t>(scratch_.size()); }
  NodeList take(uint32_t m) {
    NodeList l;
    l.size = static_cast<uint32_t>(scratch_.size() - m);
    l.items = A.array<Node*>(l.size);
    // An empty list skips the copy, since memcpy must not be given a null pointer even for zero
    // bytes.
    if (l.size) std::memcpy(l.items, scratch_.data() + m, l.size * sizeof(Node*));
    scratch_.resize(m);
    return l;
  }

  // Counts recursion so that deeply nested input ends in a syntax error instead of exhausting the
  // native stack. Each recursive cycle of the grammar has to pass through one of these guards.
  // When the limit is exceeded the constructor throws and the destructor does not run; the count
  // is then off by one, which no longer matters because the parse is over.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxNestingDepth) p.too_deep();
    }
    ~DepthGuard() { --p.depth_; }
  };
  [[noreturn]] void too_deep() { fail(t().start, t().end, kTooDeepMessage); }

  // Saved per-function state.
  struct FunctionState {
    Parser& p;
    // Values of the enclosing function, put back by the destructor, also when an error unwinds the
    // stack.
    uint32_t ctx, label_base, loops, switches, yields, awaits;
    FunctionState(Parser& parser, uint32_t new_ctx)
        : p(parser),
          ctx(parser.ctx_),
          label_base(parser.label_base_),
          loops(parser.loop_depth_),
          switches(parser.switch_depth_),
          yields(parser.yield_count_),
          awaits(parser.await_count_) {
      // The new function starts outside any loop or switch, and moving `label_base_` up to the
      // current top hides the outer labels. A `break` or `continue` therefore cannot reach across
      // a function boundary.
      p.ctx_ = new_ctx;
      p.label_base_ = static_cast<uint32_t>(p.labels_.size());
      p.loop_depth_ = 0;
      p.switch_depth_ = 0;
    }
    ~FunctionState() {
      p.ctx_ = ctx;
      // The labels are cut back with the inner base, so this must come before `label_base_` is
      // restored.
      p.labels_.resize(p.label_base_);
      p.label_base_ = label_base;
      p.loop_depth_ = loops;
      p.switch_depth_ = switches;
      // Restoring the counts hides any `yield` or `await` inside the nested function from the
      // enclosing parentheses. In `(a = async () => { await x; }) => 1` the await belongs to the
      // inner function, and the outer arrow stays legal.
      p.yield_count_ = yields;
      p.await_count_ = awaits;
    }
  };

  // ---- identifiers -----------------------------------------------------------
  void check_reserved(const Token& c) {
    if (is_reserved(c.name)) {
      fail(c.start, c.end, c.name >= kw_implements || c.name == kw_yield
                               ? "Unexpected strict mode reserved word"
                               : "Unexpected reserved word");
    }
  }
  // Copies what it needs out of the token. `c` is usually a reference to the lexer's current
  // token, which the next call of `next()` overwrites, so callers build the node first and advance
  // afterwards.
  Node* ident_node(Kind k, const Token& c) {
    Node* n = node(k, c.start);
    n->end = c.end;
    n->name_id = c.name;
    n->str = c.value;
    n->aux = kNone;
    return n;
  }
  Node* parse_identifier_reference() {
    if (!is(Tok::Name)) unexpected();
    const Token& c = t();
    check_reserved(c);
    // `C_NO_ARGUMENTS` is inherited by arrow functions but not by ordinary functions, so `x = ()
    // => arguments` in a class field is refused while `x = function () { return arguments; }` is
    // accepted.
    if (c.name == w_arguments && (ctx_ & C_NO_ARGUMENTS))
      fail(c.start, c.end, "'arguments' is not allowed in class field initializer or static initialization block");
    Node* n = ident_node(Kind::IdentifierReference, c);
    next();
    return n;
  }
  // Used for declared names and, through `to_target` and `check_simple_target`, for names that are
  // assigned to: `eval = 1` is refused just like `let eval`.
  void check_binding_name(Node* n) {
    if (n->name_id == w_eval || n->name_id == w_arguments)
      fail_node(n, "Unexpected eval or arguments in strict mode");
  }
  Node* parse_binding_identifier() {
    if (!is(Tok::Name)) unexpected();
    const Token& c = t();
    check_reserved(c);
    Node* n = ident_node(Kind::BindingIdentifier, c);
    check_binding_name(n);
    next();
    return n;
  }
  // No check for reserved words: after a dot or as a property key, names such as `class` and
  // `default` are allowed.
  Node* parse_identifier_name() {
    if (!is(Tok::Name)) unexpected();
    Node* n = ident_node(Kind::IdentifierName, t());
    next();
    return n;
  }
  Node* parse_private_identifier() {
    Node* n = ident_node(Kind::PrivateIdentifier, t());
    use_private(n);
    next();
    return n;
  }
  void use_private(Node* n) {
    if (classes_.empty())
      fail_node(n, "Private field '#" + std::string(n->str) + "' must be declared in an enclosing class");
    // Only records the use. A private name may be used before the class element that declares it,
    // so `parse_class_body` resolves the uses once the whole body has been read.
    classes_.back().used.push_back(n);
  }

  // ---- program and statements -------------------------------------------------
  Node* parse_program() {
    Node* prog = node(Kind::Program, 0);
    // Top-level `await` is allowed in a module. The other bits stay off, so `return`, `super` and
    // `new.target` are refused outside functions and classes.
    ctx_ = C_AWAIT;
    uint32_t m = mark();
    while (!is(Tok::Eof)) {
      Node* stmt = parse_statement_list_item(true);
      scratch_.push_back(stmt);
      // The sink receives the statement while the rest of the source is still unread. `prog->list`
      // is filled only after the loop and is still empty at this point.
      if (sink_) sink_->statement(prog, stmt);
    }
    prog->list = take(m);
    // The program covers the whole source, including any comments and blanks after the last
    // statement, so `finish` would give too small an end.
    prog->end = static_cast<uint32_t>(lx_.source().size());
    return prog;
  }

  // With a line break in between, `async` is an ordinary identifier and `function` begins a
  // statement of its own.
  bool peek_is_function_without_newline() {
    Token n = lx_.peek();
    return tok_is_word(n, kw_function) && !n.nl_before;
  }

  Node* parse_statement_list_item(bool top_level) {
    DepthGuard g(*this);
    uint32_t start = t().start;
    if (is(Tok::At)) {
      // Decorators may stand before `export` or directly before `class`. In both cases `start` is
      // the position of the first `@`, so the resulting node includes them.
      NodeList decorators = parse_decorators();
      if (is_word(kw_export)) {
        if (!top_level) unexpected();
        return parse_export(start, decorators);
      }
      if (!is_word(kw_class)) unexpected();
      return parse_class(start, true, false, decorators);
    }
    if (is(Tok::Name) && !t().escaped) {
      switch (t().name) {
        case kw_function:
          return parse_function(start, Kind::FunctionDeclaration, false, false);
        case kw_class:
          return parse_class(start, true, false, NodeList{});
        // `let` is reserved in module code, so no lookahead is needed to tell a declaration from
        // an identifier with that name.
        case kw_let:
        case kw_const:
          return parse_var_statement(start);
        case w_async:
          if (peek_is_function_without_newline()) {
            next();
            return parse_function(start, Kind::FunctionDeclaration, true, false);
          }
          break;
        case kw_import: {
          Token n = lx_.peek();
          // `import(...)` and `import.meta` are expressions, so they leave the switch and are
          // parsed as an expression statement, also inside blocks. Any other `import` is a
          // declaration and is allowed at top level only.
          if (n.type == Tok::LParen || n.type == Tok::Dot) break;
          if (!top_level) unexpected();
          return parse_import(start);
        }
        case kw_export:
          if (!top_level) unexpected();
          return parse_export(start, NodeList{});
        default:
          break;
      }
    }
    return parse_statement(false);
  }

  Node* parse_substatement() {
    // The body of an `if`, loop or label calls back into the statement parser without passing
    // through `parse_statement_list_item`, so it needs its own guard. A long `else if` chain is
    // counted here as well.
    DepthGuard g(*this);
    return parse_statement(true);
  }

  // `sub` is set when the statement is the body of an `if`, a loop or a label, where declarations
  // other than `var` are not allowed.
  Node* parse_statement(bool sub) {
    uint32_t start = t().start;
    switch (t().type) {
      case Tok::LBrace:
        return parse_block();
      case Tok::Semi: {
        Node* n = node(Kind::EmptyStatement, start);
        next();
        return finish(n);
      }
      case Tok::Name:
        // An escaped keyword does not start a statement. It goes on to the expression parser,
        // which refuses it if the word is reserved.
        if (t().escaped) break;
        switch (t().name) {
          case kw_var:
            return parse_var_statement(start);
          case kw_if:
            return parse_if(start);
          case kw_for:
            return parse_for(start);
          case kw_while:
            return parse_while(start);
          case kw_do:
            return parse_do(start);
          case kw_return:
            return parse_return(start);
          case kw_break:
          case kw_continue:
            return parse_break_continue(start);
          case kw_throw:
            return parse_throw(start);
          case kw_try:
            return parse_try(start);
          case kw_switch:
            return parse_switch(start);
          case kw_debugger: {
            Node* n = node(Kind::DebuggerStatement, start);
            next();
            semicolon();
            return finish(n);
          }
          case kw_with:
            fail(t().start, t().end, "Strict mode code may not include a with statement");
          case kw_function:
            fail(t().start, t().end,
                 "In strict mode code, functions can only be declared at top level or inside a block.");
          case kw_class:
          case kw_let:
          case kw_const:
            if (sub) fail(t().start, t().end, "Lexical declaration cannot appear in a single-statement context");
            return parse_statement_list_item(false);
          case w_async:
            if (peek_is_function_without_newline()) {
              if (sub)
                fail(t().start, t().end,
                     "Async functions can only be declared at the top level or inside a block.");
              return parse_statement_list_item(false);
            }
            break;
          case kw_import: {
            Token n = lx_.peek();
            if (n.type != Tok::LParen && n.type != Tok::Dot) unexpected();
            break;
          }
          case kw_export:
            unexpected();
          default:
            break;
        }
        break;
      case Tok::At:
        if (sub) unexpected();
        return parse_statement_list_item(false);
      default:
        break;
    }
    // Expression statement or labelled statement.
    Node* expr = parse_expression(false);
    // A label is recognized only after it has been parsed as an expression: a bare identifier
    // followed by a colon. `(a): x` does not qualify, because the parentheses keep a node of their
    // own.
    if (expr->kind == Kind::IdentifierReference && is(Tok::Colon)) return parse_labeled(start, expr);
    Node* n = node(Kind::ExpressionStatement, start);
    n->a = expr;
    semicolon();
    return finish(n);
  }

  Node* parse_labeled(uint32_t start, Node* label) {
    next();  // ':'
    label->kind = Kind::LabelIdentifier;
    for (uint32_t i = label_base_; i < labels_.size(); ++i)
      if (labels_[i].name == label->name_id)
        fail_node(label, "Label '" + std::string(label->str) + "' has already been declared");
    // Each label stores where the statement it finally labels begins. In `a: b: for (;;) x;` label
    // `a` is first given position 3, where `b` starts. When `b` is parsed, the walk finds that
    // entry and moves it to 6, then pushes `b` with 6 as well. The loop at 6 thus marks both
    // labels as loop labels.
    uint32_t body_start = t().start;
    // Labels directly around this labelled statement label its body too.
    for (uint32_t i = static_cast<uint32_t>(labels_.size()); i-- > label_base_;) {
      if (labels_[i].stmt_start == start) labels_[i].stmt_start = body_start;
      else break;
    }
    labels_.push_back(Label{label->name_id, body_start, false});
    Node* n = node(Kind::LabeledStatement, start);
    n->a = label;
    // Only the plain `function` form is tested, to give the message at once; an async function is
    // refused by `parse_statement`, which runs with `sub` set.
    if (is_word(kw_function))
      fail(t().start, t().end, "In strict mode code, functions can only be declared at top level or inside a block.");
    n->b = parse_substatement();
    labels_.pop_back();
    return finish(n);
  }

  // Has to run before the loop body is parsed, because `continue a` inside the body checks the
  // `loop` flag. The labels of this loop lie together on top of the stack, so the first entry with
  // another position ends the walk.
  void mark_loop_labels(uint32_t loop_start) {
    for (uint32_t i = static_cast<uint32_t>(labels_.size()); i-- > label_base_;) {
      if (labels_[i].stmt_start == loop_start) labels_[i].loop = true;
      else break;
    }
  }
  Node* parse_loop_body() {
    // Only the body counts as being inside the loop; conditions and heads are parsed by the
    // callers outside this count.
    ++loop_depth_;
    Node* body = parse_substatement();
    --loop_depth_;
    return body;
  }

  Node* parse_block() {
    Node* n = node(Kind::BlockStatement, t().start);
    expect(Tok::LBrace);
    uint32_t m = mark();
    while (!eat(Tok::RBrace)) {
      if (is(Tok::Eof)) unexpected();
      scratch_.push_back(parse_statement_list_item(false));
    }
    n->list = take(m);
    return finish(n);
  }

  Node* parse_var_statement(uint32_t start) {
    Node* n = parse_var(start, false);
    semicolon();
    // `parse_var` has already finished the node without the semicolon; this second call extends
    // it.
    return finish(n);
  }

  // A variable declaration list; in a for head (`in_for`) the checks of
  // missing initializers are left to the caller and `in` is not an operator.
  Node* parse_var(uint32_t start, bool in_for) {
    Node* n = node(Kind::VariableDeclaration, start);
    // The keyword is still the current token here, so the kind of declaration must be read before
    // advancing.
    n->op = t().name == kw_var ? Op::Var : t().name == kw_let ? Op::Let : Op::Const;
    next();
    uint32_t m = mark();
    for (;;) {
      Node* d = node(Kind::VariableDeclarator, t().start);
      d->a = parse_binding_atom();
      if (eat(Tok::Eq)) {
        d->b = parse_maybe_assign(in_for);
      } else if (!in_for) {
        check_declarator_init(n, d);
      }
      scratch_.push_back(finish(d));
      if (!eat(Tok::Comma)) break;
    }
    n->list = take(m);
    return finish(n);
  }
  void check_declarator_init(Node* decl, Node* d) {
    if (d->b) return;
    // `const a;` and `let {a};` are errors, while `let a;` and `var a;` are fine. In a `for` head
    // this check waits until it is known that neither `in` nor `of` follows, since `for (const a
    // of b)` is legal.
    if (decl->op == Op::Const) fail_node(d, "Missing initializer in const declaration");
    if (d->a->kind != Kind::BindingIdentifier) fail_node(d, "Missing initializer in destructuring declaration");
  }

  Node* parse_if(uint32_t start) {
    Node* n = node(Kind::IfStatement, start);
    next();
    expect(Tok::LParen);
    n->a = parse_expression(false);
    expect(Tok::RParen);
    n->b = parse_substatement();
    // A nested `if` has already taken an `else` that follows it, so in `if (a) if (b) x; else y;`
    // the `else` belongs to the inner one.
    if (eat_word(kw_else)) n->c = parse_substatement();
    return finish(n);
  }

  Node* parse_while(uint32_t start) {
    mark_loop_labels(start);
    Node* n = node(Kind::WhileStatement, start);
    next();
    expect(Tok::LParen);
    n->a = parse_expression(false);
    expect(Tok::RParen);
    n->b = parse_loop_body();
    return finish(n);
  }

  Node* parse_do(uint32_t start) {
    mark_loop_labels(start);
    Node* n = node(Kind::DoWhileStatement, start);
    next();
    n->a = parse_loop_body();
    expect_word(kw_while);
    expect(Tok::LParen);
    n->b = parse_expression(false);
    expect(Tok::RParen);
    // The semicolon after `do ... while (...)` is optional even on the same line, so `do x();
    // while (y) z();` parses as two statements. `semicolon()` would refuse it.
    eat(Tok::Semi);
    return finish(n);
  }

  Node* parse_for(uint32_t start) {
    mark_loop_labels(start);
    next();  // for
    bool is_await = false;
    if (is_word(kw_await)) {
      if (!(ctx_ & C_AWAIT)) unexpected();
      is_await = true;
      next();
    }
    expect(Tok::LParen);
    if (is(Tok::Semi)) {
      if (is_await) unexpected();
      return parse_for_rest(start, nullptr);
    }
    // All three words are reserved, so each of them starts a declaration here.
    if (is_word(kw_var) || is_word(kw_let) || is_word(kw_const)) {
      Node* init = parse_var(t().start, true);
      // The in and of forms take exactly one declarator. `for (let a, b of c)` goes on as a
      // classic loop and fails at the missing `;`.
      if ((is_word(kw_in) || is_word(w_of)) && init->list.size == 1) {
        Node* d = init->list[0];
        if (d->b)
          fail_node(d, std::string(is_word(kw_in) ? "for-in" : "for-of") +
                           " loop variable declaration may not have an initializer.");
        if (is_word(kw_in) && is_await) unexpected();
        return parse_for_in(start, init, is_await);
      }
      if (is_await) unexpected();
      // Not an in or of loop after all, so the initializer checks that `parse_var` left out are
      // made now.
      for (Node* d : init->list) check_declarator_init(init, d);
      return parse_for_rest(start, init);
    }
    // Taken before parsing, because the current token will have moved past `async` when the check
    // is made.
    bool starts_with_async = is_word(w_async);
    // The head may be an expression or a target, and that shows only at the token after it. The
    // entries of object literals such as `{a = 1}` are therefore left pending from this mark on.
    uint32_t cover = cover_mark();
    Node* init;
    if (is_await && starts_with_async && tok_is_word(lx_.peek(), w_of)) {
      // `for await (async of x)`: the head of a for-await has no `;` form
      // and an arrow is no assignment target, so `async` here is the
      // identifier (the rule against `async of` is for `for (` only).
      init = parse_identifier_reference();
    } else {
      init = parse_expression(true, true);
    }
    if (is_word(kw_in) || is_word(w_of)) {
      bool of = is_word(w_of);
      if (of && !is_await && starts_with_async && init->kind == Kind::IdentifierReference)
        fail_node(init, "The left-hand side of a for-of loop may not be 'async'.");
      if (!of && is_await) unexpected();
      // A bare literal becomes a destructuring pattern; anything else must be a plain reference. A
      // literal in parentheses is still a ParenthesizedExpression and is refused by the second
      // branch.
      if (init->kind == Kind::ObjectExpression || init->kind == Kind::ArrayExpression) {
        to_target(init, false);
      } else {
        check_simple_target(init, of ? "Invalid left-hand side in for-of loop"
                                     : "Invalid left-hand side in for-in loop");
      }
      settle_covers(cover, true);
      return parse_for_in(start, init, is_await);
    }
    // The head is an ordinary initializer, so literals that are valid only as patterns are refused
    // before the loop is built.
    settle_covers(cover, false);
    if (is_await) unexpected();
    return parse_for_rest(start, init);
  }

  Node* parse_for_rest(uint32_t start, Node* init) {
    Node* n = node(Kind::ForStatement, start);
    n->a = init;
    expect(Tok::Semi);
    // Each part of the head may be left out; the missing ones stay null in the node, as in `for
    // (;;)`.
    if (!is(Tok::Semi)) n->b = parse_expression(false);
    expect(Tok::Semi);
    if (!is(Tok::RParen)) n->c = parse_expression(false);
    expect(Tok::RParen);
    n->d = parse_loop_body();
    return finish(n);
  }

  Node* parse_for_in(uint32_t start, Node* left, bool is_await) {
    // Read before advancing, since `next()` moves past the `in` or `of`.
    bool in = is_word(kw_in);
    Node* n = node(in ? Kind::ForInStatement : Kind::ForOfStatement, start);
    if (is_await) n->flags |= F_AWAIT;
    next();
    n->a = left;
    // `for (x in a, b)` takes a full comma expression, but `for (x of a, b)` does not and fails at
    // the comma.
    n->b = in ? parse_expression(false) : parse_maybe_assign(false);
    expect(Tok::RParen);
    n->d = parse_loop_body();
    return finish(n);
  }

  Node* parse_return(uint32_t start) {
    // The bit is set for functions and arrows only, so a static block and a field initializer
    // refuse `return` too, even when their class stands inside a function.
    if (!(ctx_ & C_RETURN)) fail(t().start, t().end, "Illegal return statement");
    Node* n = node(Kind::ReturnStatement, start);
    next();
    // Semicolon insertion is tried before the operand, so a `return` followed by a line break
    // returns nothing and the next line is a separate statement.
    if (!eat(Tok::Semi) && !can_insert_semicolon()) {
      n->a = parse_expression(false);
      semicolon();
    }
    return finish(n);
  }

  Node* parse_break_continue(uint32_t start) {
    bool is_break = t().name == kw_break;
    Node* n = node(is_break ? Kind::BreakStatement : Kind::ContinueStatement, start);
    uint32_t kw_end = t().end;
    next();
    // A name on the next line is not a label, so `break` followed by a line break and `a` is an
    // unlabelled break and then an expression statement.
    if (is(Tok::Name) && !t().nl_before) {
      const Token& c = t();
      Node* label = ident_node(Kind::LabelIdentifier, c);
      check_reserved(c);
      const Label* found = nullptr;
      // The search stops at `label_base_`, so labels of an enclosing function are reported as
      // undefined.
      for (uint32_t i = static_cast<uint32_t>(labels_.size()); i-- > label_base_;)
        if (labels_[i].name == c.name) {
          found = &labels_[i];
          break;
        }
      if (!found) fail(c.start, c.end, "Undefined label '" + std::string(c.value) + "'");
      // `a: { break a; }` is allowed without any loop, but `continue a` needs a label that
      // `mark_loop_labels` has marked.
      if (!is_break && !found->loop)
        fail(c.start, c.end,
             "Illegal continue statement: '" + std::string(c.value) + "' does not denote an iteration statement");
      n->a = label;
      next();
    } else if (is_break ? loop_depth_ + switch_depth_ == 0 : loop_depth_ == 0) {
      // An unlabelled `break` needs a surrounding loop or switch, an unlabelled `continue` a loop;
      // a switch alone is not enough for it.
      fail(start, kw_end, is_break ? "Illegal break statement" : "Illegal continue statement: no surrounding iteration statement");
    }
    semicolon();
    return finish(n);
  }

  Node* parse_throw(uint32_t start) {
    Node* n = node(Kind::ThrowStatement, start);
    next();
    // Unlike `return`, `throw` must have an operand, so a line break cannot end the statement
    // early and is an error.
    if (t().nl_before) fail(t().start, t().end, "Illegal newline after throw");
    n->a = parse_expression(false);
    semicolon();
    return finish(n);
  }

  Node* parse_try(uint32_t start) {
    Node* n = node(Kind::TryStatement, start);
    next();
    n->a = parse_block();
    if (is_word(kw_catch)) {
      Node* c = node(Kind::CatchClause, t().start);
      next();
      // The parameter is optional: `catch { }` leaves `c->a` null.
      if (eat(Tok::LParen)) {
        c->a = parse_binding_atom();
        expect(Tok::RParen);
      }
      c->b = parse_block();
      n->b = finish(c);
    }
    if (eat_word(kw_finally)) n->c = parse_block();
    if (!n->b && !n->c) fail(n->start, lx_.prev_end(), "Missing catch or finally after try");
    return finish(n);
  }

  Node* parse_switch(uint32_t start) {
    Node* n = node(Kind::SwitchStatement, start);
    next();
    expect(Tok::LParen);
    n->a = parse_expression(false);
    expect(Tok::RParen);
    expect(Tok::LBrace);
    // Raised after the discriminant, so only the cases count as being inside the switch.
    ++switch_depth_;
    uint32_t m = mark();
    bool has_default = false;
    while (!eat(Tok::RBrace)) {
      Node* c = node(Kind::SwitchCase, t().start);
      if (eat_word(kw_case)) {
        c->a = parse_expression(false);
      } else if (is_word(kw_default)) {
        if (has_default) fail(t().start, t().end, "More than one default clause in switch statement");
        has_default = true;
        next();
      } else {
        unexpected();
      }
      expect(Tok::Colon);
      // A nested list on the shared stack: the statements of the case are taken before the case
      // itself is pushed, so the outer list from `m` holds cases only.
      uint32_t cm = mark();
      while (!is(Tok::RBrace) && !is_word(kw_case) && !is_word(kw_default)) {
        if (is(Tok::Eof)) unexpected();
        scratch_.push_back(parse_statement_list_item(false));
      }
      c->list = take(cm);
      scratch_.push_back(finish(c));
    }
    --switch_depth_;
    n->list = take(m);
    return finish(n);
  }

  // ---- functions ---------------------------------------------------------------
  // `kind` is FunctionDeclaration or FunctionExpression; `default_export`
  // lets a declaration go without a name.
  Node* parse_function(uint32_t start, Kind kind, bool is_async, bool default_export) {
    Node* fn = node(kind, start);
    next();  // function
    bool generator = eat(Tok::Star);
    if (is_async) fn->flags |= F_ASYNC;
    if (generator) fn->flags |= F_GENERATOR;
    if (kind == Kind::FunctionDeclaration) {
      // `export default function () {}` may omit the name. In other declarations a missing name is
      // refused by `parse_binding_identifier`.
      if (!(default_export && is(Tok::LParen))) fn->a = parse_binding_identifier();
    } else if (is(Tok::Name)) {
      fn->a = parse_binding_identifier();
    }
    parse_function_rest(fn, is_async, generator, 0);
    return finish(fn);
  }

  // Parameters and body of `fn`; `extra` adds super/new.target rights.
  void parse_function_rest(Node* fn, bool is_async, bool generator, uint32_t extra) {
    // The parameters are parsed before the await and yield bits are added. In `async function f(a
    // = await x) {}` the word `await` is therefore an ordinary reserved word and is refused, while
    // the body may use it.
    FunctionState fs(*this, C_RETURN | C_NEW_TARGET | extra);
    fn->list = parse_params();
    ctx_ |= (is_async ? uint32_t(C_AWAIT) : 0u) | (generator ? uint32_t(C_YIELD) : 0u);
    fn->b = parse_function_body(fn->list);
  }

  NodeList parse_params() {
    expect(Tok::LParen);
    uint32_t m = mark();
    while (!eat(Tok::RParen)) {
      if (is(Tok::Ellipsis)) {
        Node* r = node(Kind::RestElement, t().start);
        next();
        r->a = parse_binding_atom();
        scratch_.push_back(finish(r));
        // A comma after the rest parameter is an error too. With `)` as the current token,
        // `continue` lets the loop condition consume it.
        if (!is(Tok::RParen)) fail(t().start, t().end, "Rest parameter must be last formal parameter");
        continue;
      }
      scratch_.push_back(parse_binding_element());
      // A comma before `)` is accepted after an ordinary parameter, so `(a, b,)` has two
      // parameters.
      if (!is(Tok::RParen)) expect(Tok::Comma);
    }
    return take(m);
  }

  // Arrow parameters have been through `to_target` by the time this runs, so plain names are
  // BindingIdentifier there too. Defaults, patterns and rest parameters make the list non-simple.
  static bool simple_params(NodeList params) {
    for (Node* p : params)
      if (p->kind != Kind::BindingIdentifier) return false;
    return true;
  }

  Node* parse_function_body(NodeList params) {
    Node* body = node(Kind::BlockStatement, t().start);
    expect(Tok::LBrace);
    uint32_t m = mark();
    bool prologue = true;
    while (!eat(Tok::RBrace)) {
      if (is(Tok::Eof)) unexpected();
      Node* s = parse_statement_list_item(false);
      // The directive prologue is the run of string statements at the start of the body; the first
      // statement that is not a directive ends it for good.
      if (prologue) prologue = directive(s, params);
      scratch_.push_back(s);
    }
    body->list = take(m);
    return finish(body);
  }

  // Marks `s` as a directive when it is one; false ends the prologue.
  bool directive(Node* s, NodeList params) {
    // `("use strict")` is no directive, because the parentheses have a node of their own.
    if (s->kind != Kind::ExpressionStatement || s->a->kind != Kind::StringLiteral) return false;
    Node* lit = s->a;
    // Compares the text as written between the quotes, so a string that spells the words with
    // escapes does not match. For a literal from 10 to 22 this takes the 10 characters from 11 on.
    std::string_view raw = lx_.source().substr(lit->start + 1, lit->end - lit->start - 2);
    s->flags |= F_DIRECTIVE;
    s->str = raw;
    if (raw == "use strict" && !simple_params(params))
      fail_node(lit, "Illegal 'use strict' directive in function with non-simple parameter list");
    return true;
  }

  // ---- classes -----------------------------------------------------------------
  struct ClassPrivates {
    std::unordered_map<NameId, uint8_t> declared;  // name -> kind bits
    // References that still have to be matched with a declaration, including those handed up by
    // nested classes.
    std::vector<Node*> used;
  };
  // Bits of the `declared` map. `P_OTHER` stands for methods, fields and auto-accessors, which
  // share their name with nothing.
  enum : uint8_t { P_GET = 1, P_SET = 2, P_OTHER = 4, P_STATIC = 8 };

  void declare_private(Node* key, uint8_t kind) {
    if (key->name_id == w_constructor) fail_node(key, "Classes may not have a private field named '#constructor'");
    auto [it, fresh] = classes_.back().declared.emplace(key->name_id, kind);
    if (fresh) return;
    uint8_t& k = it->second;
    // Only a getter and a setter of the same placement may share a name.
    bool pair = ((k & 3) == P_GET && (kind & 3) == P_SET) || ((k & 3) == P_SET && (kind & 3) == P_GET);
    // After a pair is merged the entry holds both bits, so a third accessor matches neither half
    // and is refused. `get #x` with `set #x` is fine; `static get #x` with an instance `set #x` is
    // not.
    if (pair && !(k & P_OTHER) && !(kind & P_OTHER) && (k & P_STATIC) == (kind & P_STATIC)) {
      k |= kind;
      return;
    }
    fail_node(key, "Identifier '#" + std::string(key->str) + "' has already been declared");
  }

  Node* parse_class(uint32_t start, bool statement, bool name_optional, NodeList decorators) {
    Node* cls = node(statement ? Kind::ClassDeclaration : Kind::ClassExpression, start);
    cls->list = decorators;
    next();  // class
    // In `class extends B {}` the word after `class` starts the heritage clause and is not a name.
    if (is(Tok::Name) && !is_word(kw_extends)) {
      cls->a = parse_binding_identifier();
    } else if (statement && !name_optional) {
      unexpected();
    }
    if (eat_word(kw_extends)) {
      DepthGuard g(*this);
      uint32_t s = t().start;
      Node* base = parse_expr_atom(false);
      // The base is an atom with its member accesses and calls, such as `a.b(c)`. Looser operators
      // are not consumed, so `class A extends b + c {}` fails at the `+`.
      cls->b = base->kind == Kind::ArrowFunctionExpression ? base : parse_subscripts(base, s, false);
    }
    // Whether there is a base class decides if the constructor may call `super(...)`.
    cls->c = parse_class_body(cls->b != nullptr);
    return finish(cls);
  }

  Node* parse_class_body(bool derived) {
    Node* body = node(Kind::ClassBody, t().start);
    expect(Tok::LBrace);
    // The entry is pushed after the heritage clause, so a private name used in `extends` refers to
    // a class further out.
    classes_.emplace_back();
    uint32_t m = mark();
    bool has_ctor = false;
    while (!eat(Tok::RBrace)) {
      if (eat(Tok::Semi)) continue;
      if (is(Tok::Eof)) unexpected();
      scratch_.push_back(parse_class_element(derived, has_ctor));
    }
    body->list = take(m);
    // Private names used here but declared in no class around them.
    ClassPrivates done = std::move(classes_.back());
    // The entry is moved out and popped before the uses are resolved, so that `classes_.back()` is
    // then the enclosing class. Names not declared here are passed on to it; in the outermost
    // class they are errors.
    classes_.pop_back();
    for (Node* use : done.used) {
      if (done.declared.count(use->name_id)) continue;
      if (classes_.empty())
        fail_node(use, "Private field '#" + std::string(use->str) + "' must be declared in an enclosing class");
      classes_.back().used.push_back(use);
    }
    return finish(body);
  }

  // Is the current token a modifier word (static, async, get, set,
  // accessor) rather than the element's name?
  bool modifier_follows(bool need_same_line) {
    // When the next token ends the element or starts its parameters or value, the word itself is
    // the name: `get = 1`, `static;` and `async() {}`. With `need_same_line`, a line break has the
    // same effect, so `async` and `x() {}` on separate lines are a field and a method.
    Token n = lx_.peek();
    if (need_same_line && n.nl_before) return false;
    switch (n.type) {
      case Tok::LParen:
      case Tok::Eq:
      case Tok::Semi:
      case Tok::RBrace:
      case Tok::Eof:
        return false;
      default:
        return true;
    }
  }

  static bool key_is_named(const Node* key, bool computed, std::string_view name) {
    // A computed key does not count, so `['constructor']() {}` is an ordinary method while
    // `'constructor'() {}` is the constructor.
    if (computed) return false;
    return (key->kind == Kind::IdentifierName || key->kind == Kind::StringLiteral) && key->str == name;
  }

  Node* parse_class_element(bool derived, bool& has_ctor) {
    uint32_t start = t().start;
    NodeList decorators = is(Tok::At) ? parse_decorators() : NodeList{};
    bool is_static = false, is_async = false, generator = false, accessor = false;
    Op kind = Op::Method;
    if (is_word(kw_static) && modifier_follows(false)) {
      // `static {` opens an initialization block instead of modifying an element, and a block
      // cannot be decorated.
      if (lx_.peek().type == Tok::LBrace) {
        if (decorators.size) unexpected();
        return parse_static_block(start);
      }
      is_static = true;
      next();
    }
    if (is_word(w_accessor) && modifier_follows(true)) {
      accessor = true;
      next();
    } else {
      if (is_word(w_async) && modifier_follows(true) && lx_.peek().type != Tok::Comma) {
        is_async = true;
        next();
      }
      if (eat(Tok::Star)) generator = true;
      // An accessor is never a generator: `get *m(){}` is refused below
      // (a field `get` needs a line break before the `*`), and after a
      // line break `get` is a field and `*m(){}` a generator method.
      if (!is_async && !generator && (is_word(w_get) || is_word(w_set)) && modifier_follows(false) &&
          lx_.peek().type != Tok::Star) {
        // Read the word before advancing; afterwards the current token is the property name.
        kind = t().name == w_get ? Op::Get : Op::Set;
        next();
      }
    }
    Node* key;
    bool computed = false;
    bool is_private = false;
    if (is(Tok::PrivateName)) {
      // This is a declaration, so unlike `parse_private_identifier` it records no use;
      // `declare_private` is called further down, when the kind is known.
      key = ident_node(Kind::PrivateIdentifier, t());
      is_private = true;
      next();
    } else {
      key = parse_property_name(computed);
    }
    // After `async`, `*`, `get` or `set` the element must be a method, so it takes this branch
    // even without a `(`, which `parse_params` then reports as missing.
    if (is(Tok::LParen) || is_async || generator || kind != Op::Method) {
      if (accessor) unexpected();
      Node* m = node(Kind::MethodDefinition, start);
      m->list = decorators;
      m->a = key;
      if (computed) m->flags |= F_COMPUTED;
      if (is_static) m->flags |= F_STATIC;
      bool ctor = !is_static && !is_private && key_is_named(key, computed, "constructor");
      if (ctor) {
        if (kind != Op::Method) fail_node(key, "Class constructor may not be an accessor");
        if (generator) fail_node(key, "Class constructor may not be a generator");
        if (is_async) fail_node(key, "Class constructor may not be an async method");
        if (has_ctor) fail_node(key, "A class may only have one constructor");
        has_ctor = true;
        // Set after the checks above, which need the original kind to tell an accessor from a
        // method.
        kind = Op::Constructor;
      }
      if (is_static && !is_private && key_is_named(key, computed, "prototype"))
        fail_node(key, "Classes may not have a static property named 'prototype'");
      if (is_private)
        declare_private(key, (kind == Op::Get ? P_GET : kind == Op::Set ? P_SET : P_OTHER) |
                                 (is_static ? P_STATIC : 0));
      m->op = kind;
      // Any method may use `super.x`, but `super(...)` is allowed only in the constructor of a
      // class with a base.
      m->b = parse_method(is_async, generator, kind,
                          C_SUPER_PROP | (ctor && derived ? uint32_t(C_SUPER_CALL) : 0u));
      return finish(m);
    }
    Node* f = node(Kind::PropertyDefinition, start);
    f->list = decorators;
    f->a = key;
    if (computed) f->flags |= F_COMPUTED;
    if (is_static) f->flags |= F_STATIC;
    if (accessor) f->flags |= F_ACCESSOR;
    if (key_is_named(key, computed, "constructor") && !is_private)
      fail_node(key, "Classes may not have a field named 'constructor'");
    if (is_static && !is_private && key_is_named(key, computed, "prototype"))
      fail_node(key, "Classes may not have a static property named 'prototype'");
    if (is_private) declare_private(key, P_OTHER | (is_static ? P_STATIC : 0));
    if (eat(Tok::Eq)) {
      // An initializer is treated like a method body of its own: `super.x` and `new.target` work,
      // while `arguments`, `return`, `await` and `yield` do not, whatever the surrounding function
      // allows. The key was parsed before this, so a computed key still follows the rules of the
      // surrounding code.
      FunctionState fs(*this, C_SUPER_PROP | C_NEW_TARGET | C_NO_ARGUMENTS);
      f->b = parse_maybe_assign(false);
    }
    // A field ends like a statement, so two fields on one line need a semicolon between them.
    semicolon();
    return finish(f);
  }

  Node* parse_static_block(uint32_t start) {
    Node* n = node(Kind::StaticBlock, start);
    next();  // static
    expect(Tok::LBrace);
    // Same rights as a field initializer. Loops and labels around the class are hidden as well, so
    // a `break` in the block cannot leave it.
    FunctionState fs(*this, C_SUPER_PROP | C_NEW_TARGET | C_NO_ARGUMENTS);
    uint32_t m = mark();
    while (!eat(Tok::RBrace)) {
      if (is(Tok::Eof)) unexpected();
      scratch_.push_back(parse_statement_list_item(false));
    }
    n->list = take(m);
    return finish(n);
  }

  // A method's function: from its '(' to its '}'.
  Node* parse_method(bool is_async, bool generator, Op kind, uint32_t extra) {
    // The function node starts at the `(`; the key and modifiers belong to the surrounding method
    // or property node.
    Node* fn = node(Kind::FunctionExpression, t().start);
    if (is_async) fn->flags |= F_ASYNC;
    if (generator) fn->flags |= F_GENERATOR;
    parse_function_rest(fn, is_async, generator, extra);
    // The number of parameters is checked once the whole function has been parsed. `set x(a = 1)
    // {}` passes, whereas `set x(...a) {}` does not.
    if (kind == Op::Get && fn->list.size != 0) fail_node(fn, "Getter must not have any formal parameters.");
    if (kind == Op::Set && (fn->list.size != 1 || fn->list[0]->kind == Kind::RestElement))
      fail_node(fn, "Setter must have exactly one formal parameter.");
    return finish(fn);
  }

  NodeList parse_decorators() {
    uint32_t m = mark();
    while (is(Tok::At)) {
      DepthGuard g(*this);
      Node* d = node(Kind::Decorator, t().start);
      next();
      Node* e;
      uint32_t s = t().start;
      // A decorator is either `@(expression)` or a dotted name with at most one call at its end,
      // such as `@a.b(c)`. The general expression parser is not used, because it would go on into
      // whatever follows the decorator.
      if (is(Tok::LParen)) {
        e = node(Kind::ParenthesizedExpression, s);
        next();
        e->a = parse_expression(false);
        expect(Tok::RParen);
        finish(e);
      } else {
        e = parse_identifier_reference();
        while (eat(Tok::Dot)) {
          Node* mem = node(Kind::MemberExpression, s);
          mem->a = e;
          mem->b = is(Tok::PrivateName) ? parse_private_identifier() : parse_identifier_name();
          e = finish(mem);
        }
        if (is(Tok::LParen)) {
          Node* call = node(Kind::CallExpression, s);
          call->a = e;
          call->list = parse_call_args(nullptr);
          e = finish(call);
        }
      }
      d->a = e;
      scratch_.push_back(finish(d));
    }
    return take(m);
  }

  // ---- modules -------------------------------------------------------------------
  Node* parse_module_export_name() {
    if (is(Tok::String)) {
      // An export name given as a string must be well-formed Unicode, so one with an unpaired
      // surrogate is refused.
      if (t().lone_surrogate) fail(t().start, t().end, "Invalid module export name: contains unpaired surrogate");
      return parse_literal();
    }
    return parse_identifier_name();
  }
  Node* parse_module_source() {
    if (!is(Tok::String)) unexpected();
    return parse_literal();
  }
  Node* parse_with_clause() {
    Node* w = node(Kind::WithClause, t().start);
    next();  // with
    expect(Tok::LBrace);
    uint32_t m = mark();
    std::unordered_set<std::string_view> keys;
    while (!eat(Tok::RBrace)) {
      Node* attr = node(Kind::ImportAttribute, t().start);
      attr->a = is(Tok::String) ? parse_literal() : parse_identifier_name();
      // Keys are compared by value, so `type` and `"type"` clash.
      if (!keys.insert(attr->a->str).second)
        fail_node(attr->a, "Import attribute has duplicate key '" + std::string(attr->a->str) + "'");
      expect(Tok::Colon);
      if (!is(Tok::String)) unexpected();
      attr->b = parse_literal();
      scratch_.push_back(finish(attr));
      if (!is(Tok::RBrace)) expect(Tok::Comma);
    }
    w->list = take(m);
    return finish(w);
  }

  Node* parse_import(uint32_t start) {
    Node* n = node(Kind::ImportDeclaration, start);
    next();  // import
    uint32_t m = mark();
    // `import "m"` has neither bindings nor `from`; it goes straight to the module source with an
    // empty list.
    if (!is(Tok::String)) {
      bool more = true;
      if (is(Tok::Name)) {
        Node* s = node(Kind::ImportDefaultSpecifier, t().start);
        s->b = parse_binding_identifier();
        scratch_.push_back(finish(s));
        // After a default import a comma must announce the namespace or the braces. `import a,
        // from "m"` fails because neither follows.
        more = eat(Tok::Comma);
      }
      if (more) {
        if (is(Tok::Star)) {
          Node* s = node(Kind::ImportNamespaceSpecifier, t().start);
          next();
          expect_word(w_as);
          s->b = parse_binding_identifier();
          scratch_.push_back(finish(s));
        } else if (is(Tok::LBrace)) {
          next();
          while (!eat(Tok::RBrace)) {
            Node* s = node(Kind::ImportSpecifier, t().start);
            // A copy, because the lexer overwrites its current token and the imported name may
            // turn out to be the local name as well.
            Token first = t();
            s->a = parse_module_export_name();
            if (eat_word(w_as)) {
              s->b = parse_binding_identifier();
            } else {
              // Without `as` the name becomes a binding, so it must be a plain unreserved
              // identifier. `import {default}` and `import {"a"}` are refused, though both are
              // fine when followed by `as x`.
              if (first.type != Tok::Name) unexpected();
              check_reserved(first);
              s->b = ident_node(Kind::BindingIdentifier, first);
              check_binding_name(s->b);
            }
            scratch_.push_back(finish(s));
            if (!is(Tok::RBrace)) expect(Tok::Comma);
          }
        } else {
          unexpected();
        }
      }
      expect_word(w_from);
    }
    n->list = take(m);
    n->a = parse_module_source();
    if (is_word(kw_with)) n->b = parse_with_clause();
    semicolon();
    return finish(n);
  }

  void add_export_name(Node* name_node, std::string_view name) {
    // One set serves the whole module, so a clash between `export let a` and a later `export {b as
    // a}` is found too.
    if (!exported_.insert(name).second)
      fail_node(name_node, "Duplicate export of '" + std::string(name) + "'");
  }
  // Collects the names a declaration pattern binds: `export const {a, b: [c, , d = 1]} = x`
  // exports `a`, `c` and `d`. Holes in array patterns are null, hence the first test.
  void add_bound_export_names(Node* pattern) {
    if (!pattern) return;
    switch (pattern->kind) {
      case Kind::BindingIdentifier:
        add_export_name(pattern, pattern->str);
        break;
      case Kind::ObjectPattern:
        for (Node* p : pattern->list) add_bound_export_names(p->kind == Kind::RestElement ? p->a : p->b);
        break;
      case Kind::ArrayPattern:
        for (Node* p : pattern->list) add_bound_export_names(p);
        break;
      case Kind::AssignmentPattern:
      case Kind::RestElement:
        add_bound_export_names(pattern->a);
        break;
      default:
        break;
    }
  }

  Node* parse_export(uint32_t start, NodeList decorators) {
    next();  // export
    // Decorators before `export` must belong to a class. After `default` each branch checks again,
    // because the class is not visible yet.
    if (decorators.size && !is_word(kw_class) && !is_word(kw_default)) unexpected();
    if (is(Tok::Star)) {
      Node* n = node(Kind::ExportAllDeclaration, start);
      next();
      if (eat_word(w_as)) {
        n->a = parse_module_export_name();
        add_export_name(n->a, n->a->str);
      }
      expect_word(w_from);
      n->b = parse_module_source();
      if (is_word(kw_with)) n->c = parse_with_clause();
      semicolon();
      return finish(n);
    }
    if (is_word(kw_default)) {
      Node* n = node(Kind::ExportDefaultDeclaration, start);
      // Built while `default` is still the current token, so a duplicate default export is
      // reported at that word.
      add_export_name(ident_node(Kind::IdentifierName, t()), "default");
      next();
      uint32_t s = t().start;
      if (is_word(kw_function)) {
        if (decorators.size) unexpected();
        n->a = parse_function(s, Kind::FunctionDeclaration, false, true);
      } else if (is_word(w_async) && peek_is_function_without_newline()) {
        if (decorators.size) unexpected();
        next();
        n->a = parse_function(s, Kind::FunctionDeclaration, true, true);
      } else if (is_word(kw_class)) {
        // With decorators before `export` the class node begins at the first decorator; otherwise
        // it begins at `class`.
        n->a = parse_class(decorators.size ? start : s, true, true, decorators);
      } else if (is(Tok::At)) {
        // Decorators may stand before `export` or after `default`, but not in both places.
        if (decorators.size) unexpected();
        NodeList ds = parse_decorators();
        if (!is_word(kw_class)) unexpected();
        n->a = parse_class(s, true, true, ds);
      } else {
        if (decorators.size) unexpected();
        n->a = parse_maybe_assign(false);
        // Only an expression needs the semicolon; the function and class forms end with their
        // closing brace.
        semicolon();
      }
      return finish(n);
    }
    Node* n = node(Kind::ExportNamedDeclaration, start);
    if (is(Tok::LBrace)) {
      next();
      uint32_t m = mark();
      while (!eat(Tok::RBrace)) {
        Node* s = node(Kind::ExportSpecifier, t().start);
        s->a = parse_module_export_name();
        // Without `as` both children are the same node. The rewriting further down therefore gives
        // `s->a` a new node instead of changing this one, and `s->b` remains a plain name.
        s->b = eat_word(w_as) ? parse_module_export_name() : s->a;
        scratch_.push_back(finish(s));
        if (!is(Tok::RBrace)) expect(Tok::Comma);
      }
      n->list = take(m);
      // Whether the names are local shows only after the closing brace: `export {default} from
      // "m"` is legal, `export {default}` is not. The checks on local names have to wait until
      // here.
      if (eat_word(w_from)) {
        n->b = parse_module_source();
        if (is_word(kw_with)) n->c = parse_with_clause();
      } else {
        // Without `from` the local names are references to declarations
        // of this module.
        for (Node* s : n->list) {
          Node* local = s->a;
          if (local->kind == Kind::StringLiteral) fail_node(local, "Unexpected string");
          if (is_reserved(local->name_id)) fail_node(local, "Unexpected reserved word");
          Node* ref = node(Kind::IdentifierReference, local->start);
          ref->end = local->end;
          ref->name_id = local->name_id;
          ref->str = local->str;
          ref->flags |= F_EXPORT_LOCAL;
          ref->aux = kNone;
          s->a = ref;
        }
      }
      // What is exported is the name after `as`, or the single name if there is none.
      for (Node* s : n->list) add_export_name(s->b, s->b->str);
      semicolon();
      return finish(n);
    }
    uint32_t s = t().start;
    Node* decl = nullptr;
    if (is_word(kw_var) || is_word(kw_let) || is_word(kw_const)) {
      decl = parse_var_statement(s);
      for (Node* d : decl->list) add_bound_export_names(d->a);
    } else if (is_word(kw_function)) {
      decl = parse_function(s, Kind::FunctionDeclaration, false, false);
    } else if (is_word(w_async) && peek_is_function_without_newline()) {
      next();
      decl = parse_function(s, Kind::FunctionDeclaration, true, false);
    } else if (is_word(kw_class)) {
      decl = parse_class(decorators.size ? start : s, true, false, decorators);
    } else if (is(Tok::At)) {
      NodeList ds = parse_decorators();
      if (!is_word(kw_class)) unexpected();
      decl = parse_class(s, true, false, ds);
    } else {
      unexpected();
    }
    // These declarations were parsed with a mandatory name, so `decl->a` is set.
    if (decl->kind != Kind::VariableDeclaration) add_export_name(decl->a, decl->a->str);
    n->a = decl;
    return finish(n);
  }

  // ---- patterns ----------------------------------------------------------------------
  Node* parse_binding_atom() {
    DepthGuard g(*this);
    uint32_t start = t().start;
    if (is(Tok::LBracket)) {
      Node* p = node(Kind::ArrayPattern, start);
      next();
      uint32_t m = mark();
      for (;;) {
        if (eat(Tok::RBracket)) break;
        if (is(Tok::Comma)) {
          // A hole in the pattern is kept as a null item: `[a, , b]` gives `a`, null and `b`. Code
          // walking these lists must expect null.
          scratch_.push_back(nullptr);
          next();
          continue;
        }
        if (is(Tok::Ellipsis)) {
          Node* r = node(Kind::RestElement, t().start);
          next();
          r->a = parse_binding_atom();
          scratch_.push_back(finish(r));
          // After a rest element only the closing bracket may follow, not even a comma.
          if (!is(Tok::RBracket)) fail(t().start, t().end, "Rest element must be last element");
          continue;
        }
        scratch_.push_back(parse_binding_element());
        if (!is(Tok::RBracket)) expect(Tok::Comma);
      }
      p->list = take(m);
      return finish(p);
    }
    if (is(Tok::LBrace)) {
      Node* p = node(Kind::ObjectPattern, start);
      next();
      uint32_t m = mark();
      while (!eat(Tok::RBrace)) {
        if (is(Tok::Ellipsis)) {
          Node* r = node(Kind::RestElement, t().start);
          next();
          // Object rest takes just a name, while array rest may be followed by another pattern.
          r->a = parse_binding_identifier();
          scratch_.push_back(finish(r));
          if (!is(Tok::RBrace)) fail(t().start, t().end, "Rest element must be last element");
          continue;
        }
        Node* prop = node(Kind::Property, t().start);
        prop->op = Op::Init;
        // Copied before the key is parsed, since in `{a}` the key is also the binding.
        Token first = t();
        bool computed = false;
        prop->a = parse_property_name(computed);
        if (computed) prop->flags |= F_COMPUTED;
        if (eat(Tok::Colon)) {
          prop->b = parse_binding_element();
        } else {
          // A string, number or computed key needs a colon and a target, as there is no name to
          // bind.
          if (first.type != Tok::Name || computed) unexpected();
          check_reserved(first);
          Node* id = ident_node(Kind::BindingIdentifier, first);
          check_binding_name(id);
          prop->flags |= F_SHORTHAND;
          if (is(Tok::Eq)) {
            next();
            // `{a = 1}` stores the name and its default together in an AssignmentPattern as the
            // value, just as `{a: a = 1}` would.
            Node* ap = node(Kind::AssignmentPattern, id->start);
            ap->a = id;
            ap->b = parse_maybe_assign(false);
            id = finish(ap);
          }
          prop->b = id;
        }
        scratch_.push_back(finish(prop));
        if (!is(Tok::RBrace)) expect(Tok::Comma);
      }
      p->list = take(m);
      return finish(p);
    }
    return parse_binding_identifier();
  }

  Node* parse_binding_element() {
    uint32_t start = t().start;
    Node* left = parse_binding_atom();
    if (!is(Tok::Eq)) return left;
    next();
    Node* ap = node(Kind::AssignmentPattern, start);
    ap->a = left;
    ap->b = parse_maybe_assign(false);
    return finish(ap);
  }

  // Property name of an object literal, pattern or class element.
  Node* parse_property_name(bool& computed) {
    // Set on each call, because callers use it to tell `[a]` from `a` after the brackets are gone
    // from the tree.
    computed = false;
    switch (t().type) {
      case Tok::LBracket: {
        next();
        computed = true;
        Node* key = parse_maybe_assign(false);
        expect(Tok::RBracket);
        return key;
      }
      case Tok::Name:
        return parse_identifier_name();
      case Tok::String:
      case Tok::Number:
      case Tok::BigInt:
        return parse_literal();
      default:
        unexpected();
    }
  }

  // Object and array literals met as assignment targets become patterns.
  // `binding` asks for binding patterns (arrow parameters).
  void to_target(Node* n, bool binding) {
    // Pattern kinds are accepted beside literal kinds because a part may have been converted
    // before. In `([{a} = {}]) => a` the inner `=` has already turned `{a}` into an assignment
    // pattern; the walk for the arrow visits it again and turns the reference into a binding.
    DepthGuard g(*this);
    switch (n->kind) {
      case Kind::IdentifierReference:
        check_binding_name(n);
        if (binding) n->kind = Kind::BindingIdentifier;
        return;
      case Kind::BindingIdentifier:
        return;
      case Kind::MemberExpression:
        if (binding) fail_node(n, "Invalid destructuring assignment target");
        return;
      case Kind::ParenthesizedExpression: {
        if (binding) fail_node(n, "Invalid destructuring assignment target");
        // `[(a)] = b` and `[(a.b)] = c` are allowed, but a parenthesized literal such as `[([a])]
        // = b` is not. Arrow parameters allow no parentheses at all.
        Node* inner = skip_parens(n);
        if (inner->kind == Kind::IdentifierReference) {
          check_binding_name(inner);
          return;
        }
        if (inner->kind == Kind::MemberExpression) return;
        fail_node(n, "Invalid destructuring assignment target");
      }
      case Kind::ObjectExpression:
      case Kind::ObjectPattern: {
        // A comma after the rest element leaves no trace in the list, so the flag set by the
        // literal parser is needed to refuse `{...a,} = b`.
        bool trailing = n->has(F_TRAILING_COMMA);
        n->kind = Kind::ObjectPattern;
        for (uint32_t i = 0; i < n->list.size; ++i) {
          Node* p = n->list[i];
          if (p->kind == Kind::SpreadElement || p->kind == Kind::RestElement) {
            if (i + 1 != n->list.size || trailing) fail_node(p, "Rest element must be last element");
            p->kind = Kind::RestElement;
            Node* arg = p->a;
            Node* inner = skip_parens(arg);
            // An object rest takes no nested pattern: a binding needs a bare name, an assignment a
            // name or member expression, possibly in parentheses.
            if (binding ? arg->kind != Kind::IdentifierReference && arg->kind != Kind::BindingIdentifier
                        : inner->kind != Kind::IdentifierReference && inner->kind != Kind::MemberExpression)
              fail_node(arg, "`...` must be followed by an assignable reference in assignment contexts");
            to_target(arg, binding);
            continue;
          }
          // Getters, setters and methods have no meaning in a pattern.
          if (p->op != Op::Init || p->has(F_METHOD)) fail_node(p, "Invalid destructuring assignment target");
          if (p->has(F_COVER_INIT)) {
            // The property was parsed as an assignment `a = 1`; changing its kind turns the right
            // side into the default value.
            p->b->kind = Kind::AssignmentPattern;
            to_target(p->b->a, binding);
            continue;
          }
          to_target(p->b, binding);
        }
        return;
      }
      case Kind::ArrayExpression:
      case Kind::ArrayPattern: {
        bool trailing = n->has(F_TRAILING_COMMA);
        n->kind = Kind::ArrayPattern;
        for (uint32_t i = 0; i < n->list.size; ++i) {
          Node* e = n->list[i];
          if (!e) continue;
          if (e->kind == Kind::SpreadElement || e->kind == Kind::RestElement) {
            if (i + 1 != n->list.size || trailing) fail_node(e, "Rest element must be last element");
            e->kind = Kind::RestElement;
            // `[...a = b] = c` is refused, because a rest element has no default.
            if (e->a->kind == Kind::AssignmentExpression || e->a->kind == Kind::AssignmentPattern)
              fail_node(e->a, "Rest element may not have a default initializer");
            to_target(e->a, binding);
            continue;
          }
          to_target(e, binding);
        }
        return;
      }
      case Kind::AssignmentExpression:
        // Only a plain `=` can be read as a default value, so `[a += 1] = b` is an error.
        if (n->op != Op::Assign) fail_node(n, "Invalid destructuring assignment target");
        n->kind = Kind::AssignmentPattern;
        to_target(n->a, binding);
        return;
      case Kind::AssignmentPattern:
        to_target(n->a, binding);
        return;
      case Kind::RestElement:
        to_target(n->a, binding);
        return;
      default:
        fail_node(n, "Invalid destructuring assignment target");
    }
  }

  void check_simple_target(Node* n, const char* message) {
    // `(a) = 1` and `(a.b) = 1` are valid. `a?.b = 1` is refused because its outermost node is a
    // ChainExpression.
    Node* inner = skip_parens(n);
    if (inner->kind == Kind::IdentifierReference) {
      check_binding_name(inner);
      return;
    }
    if (inner->kind == Kind::MemberExpression) return;
    fail_node(n, message);
  }

  // Object literals with `a = 1` properties (cover grammar) and duplicate
  // `__proto__` properties are valid only when they turn into patterns.
  // They are kept on a stack; whoever decides settles the entries pushed
  // since its mark.
  uint32_t cover_mark() const { return static_cast<uint32_t>(covers_.size()); }
  void settle_covers(uint32_t m, bool converted) {
    for (uint32_t i = m; i < covers_.size(); ++i) {
      Node* obj = covers_[i];
      // Converting the outer literal does not prove that each entry was converted. In `[{a = 1}.x]
      // = y` the array becomes a pattern, but the object only serves as the base of a member
      // access, stays an ObjectExpression and is reported here.
      if (!converted || obj->kind != Kind::ObjectPattern) {
        for (Node* p : obj->list) {
          // The shorthand default is looked for first. If there is none, the entry can only have
          // been pushed for a duplicate `__proto__`.
          if (p->kind == Kind::Property && p->has(F_COVER_INIT))
            fail_node(p, "Invalid shorthand property initializer");
        }
        fail_node(obj, "Duplicate __proto__ fields are not allowed in object literals");
      }
    }
    covers_.resize(m);
  }

  // ---- expressions ---------------------------------------------------------------------
  // `pending_covers`: the caller settles cover-grammar entries (array and
  // object elements, parenthesized items, call arguments of `async`).
  Node* parse_expression(bool no_in, bool pending_covers = false) {
    uint32_t start = t().start;
    Node* e = parse_maybe_assign(no_in, pending_covers);
    // A lone expression is returned as it is; only a comma creates a SequenceExpression.
    if (!is(Tok::Comma)) return e;
    uint32_t m = mark();
    scratch_.push_back(e);
    while (eat(Tok::Comma)) scratch_.push_back(parse_maybe_assign(no_in, pending_covers));
    Node* seq = node(Kind::SequenceExpression, start);
    seq->list = take(m);
    return finish(seq);
  }

  Node* parse_maybe_assign(bool no_in, bool pending_covers = false) {
    DepthGuard g(*this);
    // Outside generators `yield` is not handled here and ends up being refused as a reserved word.
    if (is_word(kw_yield) && (ctx_ & C_YIELD)) return parse_yield(no_in);
    uint32_t cover = cover_mark();
    uint32_t start = t().start;
    uint32_t saved_arrow = potential_arrow_at_;
    // An arrow function may begin only where an assignment expression begins. In `a + b => c` the
    // position is that of `a`, so `b` is read as a plain operand and the `=>` is then refused.
    // Nested expressions overwrite the field, which is why the old value is put back.
    potential_arrow_at_ = start;
    Node* left = parse_maybe_conditional(no_in);
    potential_arrow_at_ = saved_arrow;
    Op op = assign_op(t().type);
    if (op == Op::None) {
      // No assignment followed, so the literals read here stay expressions, unless the caller may
      // still turn them into a pattern.
      if (!pending_covers) settle_covers(cover, false);
      return left;
    }
    if (left->kind == Kind::ArrowFunctionExpression) unexpected();
    if (op == Op::Assign && (left->kind == Kind::ObjectExpression || left->kind == Kind::ArrayExpression)) {
      to_target(left, false);
      // Settled even when the caller asked for pending entries, because the `=` has decided what
      // these literals are.
      settle_covers(cover, true);
    } else {
      check_simple_target(left, "Invalid left-hand side in assignment");
      if (!pending_covers) settle_covers(cover, false);
    }
    Node* n = node(Kind::AssignmentExpression, start);
    n->op = op;
    n->a = left;
    next();
    // The recursion makes assignment right-associative: `a = b = c` groups as `a = (b = c)`. The
    // right side settles its own entries, since it is a value even if the left part later becomes
    // a pattern.
    n->b = parse_maybe_assign(no_in);
    return finish(n);
  }

  // Decides whether a `yield` has an operand, as it may stand alone before `)`, `]`, `,` or `;`.
  // The slash tokens are listed because a regular expression can follow.
  static bool starts_expression(const Token& c) {
    switch (c.type) {
      case Tok::Name: case Tok::PrivateName: case Tok::Number: case Tok::BigInt: case Tok::String:
      case Tok::Template: case Tok::LBrace: case Tok::LParen: case Tok::LBracket: case Tok::Slash:
      case Tok::SlashEq: case Tok::Plus: case Tok::Minus: case Tok::Bang: case Tok::Tilde:
      case Tok::PlusPlus: case Tok::MinusMinus: case Tok::At:
        return true;
      default:
        return false;
    }
  }

  Node* parse_yield(bool no_in) {
    Node* n = node(Kind::YieldExpression, t().start);
    next();
    // `parse_paren` and `parse_subscripts` compare this count before and after a list to find out
    // whether a possible parameter list contains a `yield`.
    ++yield_count_;
    // With the `*` on a new line this is a `yield` without an operand.
    if (is(Tok::Star) && !t().nl_before) {
      n->flags |= F_DELEGATE;
      next();
      n->a = parse_maybe_assign(no_in);
    } else if (!t().nl_before && starts_expression(t())) {
      n->a = parse_maybe_assign(no_in);
    }
    return finish(n);
  }

  Node* parse_maybe_conditional(bool no_in) {
    uint32_t start = t().start;
    Node* test = parse_expr_ops(no_in);
    // An arrow function cannot be the condition: its body has already taken everything that
    // belongs to it.
    if (test->kind == Kind::ArrowFunctionExpression || !is(Tok::Question)) return test;
    next();
    Node* n = node(Kind::ConditionalExpression, start);
    n->a = test;
    // `in` is an operator again between `?` and `:`, even in a `for` head, because the colon
    // delimits this part. The last part follows the caller's setting.
    n->b = parse_maybe_assign(false);
    expect(Tok::Colon);
    n->c = parse_maybe_assign(no_in);
    return finish(n);
  }

  Node* parse_binary_operand() {
    if (is(Tok::PrivateName)) {
      Node* p = ident_node(Kind::PrivateIdentifier, t());
      use_private(p);
      next();
      // A private name may stand alone only as the left operand of `in`, as in `#x in obj`.
      if (!is_word(kw_in)) fail_node(p, "Unexpected private field");
      return p;
    }
    return parse_maybe_unary();
  }

  Node* parse_expr_ops(bool no_in) {
    uint32_t start = t().start;
    Node* left = parse_binary_operand();
    if (left->kind == Kind::ArrowFunctionExpression) return left;
    left = parse_expr_op(left, start, -1, no_in);
    // The operator loop can return the name unjoined, for example when `in` ends the expression in
    // a `for` head.
    if (left->kind == Kind::PrivateIdentifier) fail_node(left, "Unexpected private field");
    return left;
  }

  // Operators of one precedence level are joined in a loop, so a chain of
  // them costs no depth (the tree leans left and the walks over it follow
  // left spines in loops); only an operand of higher precedence, or the
  // right side of `**`, recurses, and that recursion is counted.
  Node* parse_expr_op(Node* left, uint32_t left_start, int min_prec, bool no_in) {
    DepthGuard g(*this);
    for (;;) {
      Tok tt = t().type;
      int prec;
      Op op;
      if (tt == Tok::Name && !t().escaped && (t().name == kw_in || t().name == kw_instanceof)) {
        // In a `for` head the `in` belongs to the loop and is left for `parse_for`.
        if (t().name == kw_in && no_in) return left;
        prec = 7;
        op = t().name == kw_in ? Op::In : Op::Instanceof;
      } else {
        prec = binary_precedence(tt);
        op = binary_op(tt);
      }
      // Stops at operators that bind no tighter than the one on the left. For `a + b * c` the
      // recursion for the right side starts with 9 and takes `*` at 10; for `a - b - c` it stops
      // at the second `-`, which the outer loop joins to the left.
      if (prec < 0 || prec <= min_prec) return left;
      if (left->kind == Kind::PrivateIdentifier && op != Op::In) fail_node(left, "Unexpected private field");
      // `-a ** b` is refused as ambiguous; `(-a) ** b` passes, because the left side is then a
      // ParenthesizedExpression.
      if (op == Op::Exp && (left->kind == Kind::UnaryExpression || left->kind == Kind::AwaitExpression))
        fail_node(left, "Unary operator used immediately before exponentiation expression. "
                        "Parenthesis must be used to disambiguate operator precedence");
      next();
      uint32_t right_start = t().start;
      Node* right = parse_binary_operand();
      // For `**` the limit is one lower, 10 instead of 11, so that the recursion also takes the
      // next `**`: `a ** b ** c` groups as `a ** (b ** c)`.
      right = parse_expr_op(right, right_start, op == Op::Exp ? prec - 1 : prec, no_in);
      if (right->kind == Kind::PrivateIdentifier) fail_node(right, "Unexpected private field");
      Node* n = node(is_logical(op) ? Kind::LogicalExpression : Kind::BinaryExpression, left_start);
      n->op = op;
      n->a = left;
      n->b = right;
      finish(n);
      if (is_logical(op)) {
        auto mixes = [&](Node* side) {
          if (side->kind != Kind::LogicalExpression) return false;
          return op == Op::Coalesce ? side->op != Op::Coalesce : side->op == Op::Coalesce;
        };
        if (mixes(left) || mixes(right))
          fail_node(n, "Unexpected token: logical and nullish expressions cannot be mixed without parentheses");
      }
      left = n;
    }
  }

  Node* parse_maybe_unary() {
    uint32_t start = t().start;
    const Token& c = t();
    Op op = Op::None;
    switch (c.type) {
      case Tok::Bang: op = Op::Not; break;
      case Tok::Tilde: op = Op::BitNot; break;
      case Tok::Plus: op = Op::Plus; break;
      case Tok::Minus: op = Op::Neg; break;
      case Tok::PlusPlus: op = Op::Inc; break;
      case Tok::MinusMinus: op = Op::Dec; break;
      case Tok::Name:
        if (c.escaped) break;
        if (c.name == kw_typeof) op = Op::Typeof;
        else if (c.name == kw_void) op = Op::Void;
        else if (c.name == kw_delete) op = Op::Delete;
        else if (c.name == kw_await && (ctx_ & C_AWAIT)) {
          // Reached only where `await` is an operator. Elsewhere the word falls through to the
          // identifier path and is refused there as reserved.
          DepthGuard g(*this);
          Node* n = node(Kind::AwaitExpression, start);
          next();
          // Counted for the same reason as `yield`: an await is not allowed in arrow parameters,
          // and those are recognized only afterwards.
          ++await_count_;
          n->a = parse_maybe_unary();
          return finish(n);
        }
        break;
      default:
        break;
    }
    if (op != Op::None) {
      DepthGuard g(*this);
      next();
      Node* arg = parse_maybe_unary();
      if (op == Op::Inc || op == Op::Dec) {
        check_simple_target(arg, "Invalid left-hand side expression in prefix operation");
        Node* n = node(Kind::UpdateExpression, start);
        n->op = op;
        n->flags |= F_PREFIX;
        n->a = arg;
        return finish(n);
      }
      if (op == Op::Delete) {
        // Parentheses do not help: `delete (a)` is refused like `delete a`. For `delete a?.#b` the
        // member access sits inside a ChainExpression, which is opened for the second check.
        Node* inner = skip_parens(arg);
        if (inner->kind == Kind::IdentifierReference)
          fail_node(arg, "Delete of an unqualified identifier in strict mode.");
        if (inner->kind == Kind::ChainExpression) inner = inner->a;
        if (inner->kind == Kind::MemberExpression && inner->b->kind == Kind::PrivateIdentifier)
          fail_node(arg, "Private fields can not be deleted");
      }
      Node* n = node(Kind::UnaryExpression, start);
      n->op = op;
      n->a = arg;
      return finish(n);
    }
    Node* expr = parse_expr_subscripts();
    // A postfix operator must be on the same line as its operand. In `a`, line break, `++b` the
    // operator belongs to `b`.
    if ((is(Tok::PlusPlus) || is(Tok::MinusMinus)) && !t().nl_before &&
        expr->kind != Kind::ArrowFunctionExpression) {
      check_simple_target(expr, "Invalid left-hand side expression in postfix operation");
      Node* n = node(Kind::UpdateExpression, start);
      n->op = is(Tok::PlusPlus) ? Op::Inc : Op::Dec;
      n->a = expr;
      next();
      return finish(n);
    }
    return expr;
  }

  Node* parse_expr_subscripts() {
    uint32_t start = t().start;
    Node* base = parse_expr_atom(true);
    // An arrow function takes no call or member access directly after it; it needs parentheses for
    // that.
    if (base->kind == Kind::ArrowFunctionExpression) return base;
    return parse_subscripts(base, start, false);
  }

  // `trailing_after_spread` is non-null when the list may turn out to be the parameters of an
  // async arrow. Object literals then stay pending, and a comma after a spread is reported,
  // because `async(...a,)` is a valid call but not a valid parameter list.
  NodeList parse_call_args(bool* trailing_after_spread) {
    expect(Tok::LParen);
    uint32_t m = mark();
    bool pending = trailing_after_spread != nullptr;
    while (!eat(Tok::RParen)) {
      Node* arg;
      if (is(Tok::Ellipsis)) {
        arg = node(Kind::SpreadElement, t().start);
        next();
        arg->a = parse_maybe_assign(false, pending);
        finish(arg);
      } else {
        arg = parse_maybe_assign(false, pending);
      }
      scratch_.push_back(arg);
      if (!is(Tok::RParen)) {
        expect(Tok::Comma);
        if (is(Tok::RParen) && arg->kind == Kind::SpreadElement && trailing_after_spread)
          *trailing_after_spread = true;
      }
    }
    return take(m);
  }

  Node* parse_subscripts(Node* base, uint32_t start, bool no_calls) {
    // Tests whether `async` followed by `(` could start an arrow function. It has to be written
    // plainly, which the length of 5 ensures, stand where an arrow may begin, and have the next
    // token on the same line.
    bool maybe_async_arrow = base->kind == Kind::IdentifierReference && base->name_id == w_async &&
                             base->end - base->start == 5 && base->end == lx_.prev_end() &&
                             !can_insert_semicolon() && potential_arrow_at_ == base->start;
    bool chained = false;
    // Member, call and tagged-template links are joined in a loop and cost
    // no depth: the walks over the tree follow such chains in loops.
    for (;;) {
      bool optional = false;
      if (is(Tok::QuestionDot)) {
        if (no_calls) fail(t().start, t().end, "Invalid optional chain from new expression");
        optional = chained = true;
        next();
        if (is(Tok::Template)) fail(t().start, t().end, "Invalid tagged template on optional chain");
        // `a?.b` is completed here. For `a?.[b]` and `a?.(b)` the code continues below with
        // `optional` set, where the brackets and calls are handled anyway.
        if (!is(Tok::LParen) && !is(Tok::LBracket)) {
          Node* m = node(Kind::MemberExpression, start);
          m->flags |= F_OPTIONAL;
          m->a = base;
          m->b = is(Tok::PrivateName) ? parse_private_identifier() : parse_identifier_name();
          base = finish(m);
          continue;
        }
      }
      if (is(Tok::Dot)) {
        next();
        // Only `super.name` and `super[expr]` exist: a private name is
        // never looked up on the home object's prototype.
        if (base->kind == Kind::Super && is(Tok::PrivateName)) fail(t().start, t().end, "Unexpected private field");
        Node* m = node(Kind::MemberExpression, start);
        m->a = base;
        m->b = is(Tok::PrivateName) ? parse_private_identifier() : parse_identifier_name();
        base = finish(m);
        continue;
      }
      if (is(Tok::LBracket)) {
        next();
        Node* m = node(Kind::MemberExpression, start);
        m->flags |= F_COMPUTED | (optional ? F_OPTIONAL : 0);
        m->a = base;
        m->b = parse_expression(false);
        expect(Tok::RBracket);
        base = finish(m);
        continue;
      }
      // With `no_calls` the parentheses are left to `new`: in `new a.b(c)` they are its arguments
      // and not a call of `a.b`.
      if (!no_calls && is(Tok::LParen)) {
        // Remembered before the arguments, so that everything read since can be judged once it is
        // known whether `=>` follows.
        uint32_t cover = cover_mark();
        uint32_t yields = yield_count_, awaits = await_count_;
        bool async_arrow = maybe_async_arrow && !chained;
        bool trailing = false;
        NodeList args = parse_call_args(async_arrow ? &trailing : nullptr);
        if (async_arrow && is(Tok::Arrow) && !t().nl_before) {
          if (yield_count_ != yields || await_count_ != awaits)
            fail(start, lx_.prev_end(), "Yield or await expression not allowed in formal parameters");
          for (uint32_t i = 0; i < args.size; ++i) {
            Node* a = args[i];
            if (a->kind == Kind::SpreadElement) {
              if (i + 1 != args.size || trailing)
                fail_node(a, "Rest parameter must be last formal parameter");
              // In a parameter list a spread argument is a rest parameter, so its kind changes
              // before the conversion.
              a->kind = Kind::RestElement;
              if (a->a->kind == Kind::AssignmentExpression)
                fail_node(a->a, "Rest parameter may not have a default initializer");
            }
            to_target(a, true);
          }
          settle_covers(cover, true);
          return parse_arrow(start, args, true);
        }
        // It was a call to a function named `async` after all, so `async({a = 1})` is refused.
        if (async_arrow) settle_covers(cover, false);
        Node* call = node(Kind::CallExpression, start);
        if (optional) call->flags |= F_OPTIONAL;
        call->a = base;
        call->list = args;
        base = finish(call);
        // Only the first call can be the parameter list; in `async(a)(b)` the second one is an
        // ordinary call.
        maybe_async_arrow = false;
        continue;
      }
      if (is(Tok::Template)) {
        if (chained) fail(t().start, t().end, "Invalid tagged template on optional chain");
        Node* tag = node(Kind::TaggedTemplateExpression, start);
        tag->a = base;
        tag->b = parse_template(true);
        base = finish(tag);
        continue;
      }
      break;
    }
    if (chained) {
      // One node wraps the whole chain, since a null base ends the chain as a whole: `a?.b.c`
      // becomes a ChainExpression around two member accesses, the inner one flagged optional.
      Node* chain = node(Kind::ChainExpression, start);
      chain->a = base;
      chain->end = base->end;
      return chain;
    }
    return base;
  }

  Node* parse_literal() {
    const Token& c = t();
    Node* n;
    switch (c.type) {
      case Tok::String:
        n = node(Kind::StringLiteral, c.start);
        n->str = c.value;
        if (c.lone_surrogate) n->flags |= F_LONE_SURROGATE;
        break;
      case Tok::Number:
        n = node(Kind::NumericLiteral, c.start);
        n->num = c.num;
        break;
      case Tok::BigInt:
        n = node(Kind::BigIntLiteral, c.start);
        n->str = c.value;
        break;
      default:
        unexpected();
    }
    // The end and the value are read while the token is still current; `next()` overwrites it.
    n->end = c.end;
    next();
    return n;
  }

  Node* parse_expr_atom(bool allow_arrow) {
    uint32_t start = t().start;
    const Token& c = t();
    switch (c.type) {
      case Tok::Name: {
        if (!c.escaped) {
          switch (c.name) {
            case kw_this: {
              Node* n = node(Kind::ThisExpression, start);
              next();
              return finish(n);
            }
            case kw_null: {
              Node* n = node(Kind::NullLiteral, start);
              next();
              return finish(n);
            }
            case kw_true:
            case kw_false: {
              Node* n = node(Kind::BooleanLiteral, start);
              // The boolean value is kept in `op` as 0 or 1. It is read before `next()`, because
              // `c` refers to the current token.
              n->op = static_cast<Op>(c.name == kw_true);
              next();
              return finish(n);
            }
            case kw_super:
              return parse_super();
            case kw_function:
              return parse_function(start, Kind::FunctionExpression, false, false);
            case kw_class:
              return parse_class(start, false, false, NodeList{});
            case kw_new:
              return parse_new();
            case kw_import:
              return parse_import_expression();
            case w_async: {
              Token n = lx_.peek();
              if (tok_is_word(n, kw_function) && !n.nl_before) {
                next();
                return parse_function(start, Kind::FunctionExpression, true, false);
              }
              // `async x => ...` with the parameter on the same line. Reserved words are left out,
              // so that `async in obj` and `async instanceof A` use `async` as an identifier.
              if (allow_arrow && start == potential_arrow_at_ && n.type == Tok::Name && !n.nl_before &&
                  !is_reserved(n.name)) {
                next();
                Node* param = parse_binding_identifier();
                // After `async x` nothing but `=>` makes sense, so there is no other reading to
                // fall back on.
                if (!is(Tok::Arrow) || t().nl_before) unexpected();
                uint32_t m = mark();
                scratch_.push_back(param);
                return parse_arrow(start, take(m), true);
              }
              break;
            }
            default:
              break;
          }
        }
        Node* id = parse_identifier_reference();
        // A single name directly before `=>` is a parameter. The reference node is converted in
        // place instead of being parsed again.
        if (allow_arrow && start == potential_arrow_at_ && is(Tok::Arrow) && !t().nl_before) {
          to_target(id, true);
          uint32_t m = mark();
          scratch_.push_back(id);
          return parse_arrow(start, take(m), false);
        }
        return id;
      }
      case Tok::String:
      case Tok::Number:
      case Tok::BigInt:
        return parse_literal();
      case Tok::Slash:
      case Tok::SlashEq: {
        // An operand is expected here, so the slash cannot be a division and the lexer reads it
        // again as a regular expression.
        lx_.rescan_regexp();
        const Token& r = t();
        Node* n = node(Kind::RegExpLiteral, start);
        n->str = r.value;
        n->end = r.end;
        std::string message;
        // Validated while the token is current, so that the error covers the whole literal.
        if (!validate_regexp(n->str, regexp_flags(n), message))
          fail(r.start, r.end, "Invalid regular expression: /" + std::string(n->str) + "/" +
                                   std::string(regexp_flags(n)) + ": " + message);
        next();
        return n;
      }
      case Tok::Template:
        return parse_template(false);
      case Tok::LParen:
        // Passes on whether an arrow may start here; otherwise the parentheses can only group an
        // expression.
        return parse_paren(allow_arrow && start == potential_arrow_at_);
      case Tok::LBracket:
        return parse_array();
      case Tok::LBrace:
        return parse_object();
      case Tok::At: {
        NodeList decorators = parse_decorators();
        if (!is_word(kw_class)) unexpected();
        return parse_class(start, false, false, decorators);
      }
      default:
        unexpected();
    }
  }

  Node* parse_super() {
    Node* n = node(Kind::Super, t().start);
    next();
    // Looks at the following token without consuming it and leaves it to `parse_subscripts`.
    // `super` therefore never stands alone as a value.
    if (is(Tok::LParen)) {
      if (!(ctx_ & C_SUPER_CALL)) fail_node(finish(n), "'super' keyword unexpected here");
    } else if (is(Tok::Dot) || is(Tok::LBracket)) {
      if (!(ctx_ & C_SUPER_PROP)) fail_node(finish(n), "'super' keyword unexpected here");
    } else {
      fail_node(finish(n), "'super' keyword unexpected here");
    }
    return finish(n);
  }

  Node* parse_new() {
    DepthGuard g(*this);
    uint32_t start = t().start;
    // The keyword is kept as a name node, because in `new.target` it becomes the first part of the
    // MetaProperty.
    Node* new_kw = ident_node(Kind::IdentifierName, t());
    next();
    if (is(Tok::Dot)) {
      next();
      if (!is_word(w_target)) unexpected();
      if (!(ctx_ & C_NEW_TARGET)) fail(start, t().end, "new.target expression is not allowed here");
      Node* n = node(Kind::MetaProperty, start);
      n->a = new_kw;
      n->b = parse_identifier_name();
      return finish(n);
    }
    // `new import(...)` is refused; `import.meta` is a member expression
    // like any other and may be constructed.
    if (is_word(kw_import) && lx_.peek().type != Tok::Dot) fail(t().start, t().end, "Cannot use new with import");
    uint32_t callee_start = t().start;
    Node* callee = parse_expr_atom(false);
    callee = parse_subscripts(callee, callee_start, true);
    // `new super.x()` is a member access and is fine. In `new super()` the parentheses are not
    // taken as a call, so the bare `super` arrives here.
    if (callee->kind == Kind::Super) fail_node(callee, "'super' keyword unexpected here");
    Node* n = node(Kind::NewExpression, start);
    n->a = callee;
    // The arguments are optional; `new A` leaves the list empty.
    if (is(Tok::LParen)) n->list = parse_call_args(nullptr);
    return finish(n);
  }

  Node* parse_import_expression() {
    uint32_t start = t().start;
    Node* kw = ident_node(Kind::IdentifierName, t());
    next();
    if (is(Tok::Dot)) {
      next();
      if (!is_word(w_meta)) unexpected();
      Node* n = node(Kind::MetaProperty, start);
      n->a = kw;
      n->b = parse_identifier_name();
      return finish(n);
    }
    if (!is(Tok::LParen)) unexpected();
    next();
    Node* n = node(Kind::ImportExpression, start);
    n->a = parse_maybe_assign(false);
    // The second argument is optional, and a trailing comma is accepted after either one.
    if (eat(Tok::Comma) && !is(Tok::RParen)) {
      n->b = parse_maybe_assign(false);
      eat(Tok::Comma);
    }
    expect(Tok::RParen);
    return finish(n);
  }

  Node* parse_template(bool tagged) {
    Node* tpl = node(Kind::TemplateLiteral, t().start);
    uint32_t m = mark();
    for (;;) {
      const Token& c = t();
      // A tagged template may contain invalid escapes, and its element is then flagged as having
      // no cooked value. An untagged one has no use for such an element and is refused.
      if (!tagged && c.bad_escape != kNoPos)
        fail(c.bad_escape, c.bad_escape + 2, "Invalid escape sequence in template");
      // The element covers only the text between the delimiters: one character before it, and one
      // or two after it. In `a${b}c` between backquotes the first token runs from 0 to 4, its
      // element from 1 to 2; the last token runs from 5 to 8, its element from 6 to 7.
      Node* el = node(Kind::TemplateElement, c.start + 1);
      el->end = c.end - (c.tail ? 1 : 2);
      el->str = c.value;
      if (c.bad_escape != kNoPos) el->flags |= F_NO_COOKED;
      if (c.tail) el->flags |= F_TAIL;
      scratch_.push_back(el);
      // Copied, because `next()` replaces the token that `c` refers to.
      bool tail = c.tail;
      next();
      if (tail) break;
      scratch_.push_back(parse_expression(false));
      // The brace is tested but not consumed. The lexer has to read it again as the continuation,
      // or the template text after it would be read as ordinary tokens.
      if (!is(Tok::RBrace)) unexpected();
      lx_.rescan_template_continuation();
    }
    tpl->list = take(m);
    return finish(tpl);
  }

  // Reads a parenthesized expression and an arrow parameter list with the same loop and decides at
  // the token after the `)`.
  Node* parse_paren(bool can_be_arrow) {
    uint32_t start = t().start;
    next();
    uint32_t cover = cover_mark();
    uint32_t yields = yield_count_, awaits = await_count_;
    uint32_t inner_start = t().start;
    uint32_t m = mark();
    bool first = true, trailing = false, rest = false;
    while (!is(Tok::RParen)) {
      if (!first) {
        expect(Tok::Comma);
        if (is(Tok::RParen)) {
          trailing = true;
          break;
        }
      }
      first = false;
      if (is(Tok::Ellipsis)) {
        Node* r = node(Kind::RestElement, t().start);
        next();
        // A rest element can occur only in parameters, so it is parsed as a binding right away.
        r->a = parse_binding_atom();
        scratch_.push_back(finish(r));
        rest = true;
        if (!is(Tok::RParen)) fail(t().start, t().end, "Rest parameter must be last formal parameter");
        break;
      }
      // Object literals stay pending, as `({a = 1}) => a` is valid and `({a = 1})` is not.
      scratch_.push_back(parse_maybe_assign(false, true));
    }
    // Taken before the `)` is consumed, so a sequence spans its items without the parentheses.
    uint32_t inner_end = lx_.prev_end();
    next();  // ')'
    NodeList items = take(m);
    // The `=>` has to be on the same line as the `)`.
    if (can_be_arrow && is(Tok::Arrow) && !t().nl_before) {
      if (yield_count_ != yields || await_count_ != awaits)
        fail(start, lx_.prev_end(), "Yield or await expression not allowed in formal parameters");
      for (Node* item : items) to_target(item, true);
      settle_covers(cover, true);
      return parse_arrow(start, items, false);
    }
    // `()`, `(...a)` and `(a,)` are valid as parameters only, so without an arrow they are errors.
    if (items.size == 0 || rest || trailing) {
      if (is(Tok::Arrow)) fail(t().start, t().end, "Unexpected token '=>'");
      fail(start, lx_.prev_end(), "Unexpected token ')'");
    }
    settle_covers(cover, false);
    Node* inner;
    if (items.size == 1) {
      inner = items[0];
    } else {
      inner = node(Kind::SequenceExpression, inner_start);
      inner->list = items;
      inner->end = inner_end;
    }
    // The parentheses are kept in the tree because later checks depend on them, among them those
    // for labels, directives, patterns and `**`.
    Node* p = node(Kind::ParenthesizedExpression, start);
    p->a = inner;
    return finish(p);
  }

  Node* parse_arrow(uint32_t start, NodeList params, bool is_async) {
    Node* fn = node(Kind::ArrowFunctionExpression, start);
    fn->list = params;
    if (is_async) fn->flags |= F_ASYNC;
    next();  // =>
    // An arrow function has no `super`, `new.target` or `arguments` of its own, so those rules
    // carry over from the surrounding code. Await and yield do not: inside a plain arrow at top
    // level `await` is refused.
    uint32_t inherited = ctx_ & (C_SUPER_PROP | C_SUPER_CALL | C_NEW_TARGET | C_NO_ARGUMENTS);
    FunctionState fs(*this, inherited | C_RETURN | (is_async ? uint32_t(C_AWAIT) : 0u));
    if (is(Tok::LBrace)) {
      // The parameters have been converted to bindings by now, so the check for a "use strict"
      // directive sees their final kinds.
      fn->b = parse_function_body(params);
    } else {
      fn->flags |= F_EXPRESSION_BODY;
      fn->b = parse_maybe_assign(false);
    }
    return finish(fn);
  }

  Node* parse_array() {
    Node* arr = node(Kind::ArrayExpression, t().start);
    next();
    uint32_t m = mark();
    for (;;) {
      if (eat(Tok::RBracket)) break;
      if (is(Tok::Comma)) {
        // A hole, stored as null as in patterns: `[a, , b]` has three items. A comma after the
        // last item adds none.
        scratch_.push_back(nullptr);
        next();
        continue;
      }
      Node* e;
      if (is(Tok::Ellipsis)) {
        e = node(Kind::SpreadElement, t().start);
        next();
        e->a = parse_maybe_assign(false, true);
        finish(e);
      } else {
        e = parse_maybe_assign(false, true);
      }
      scratch_.push_back(e);
      if (eat(Tok::Comma)) {
        // Recorded for `to_target` alone: `[...a,]` is a valid array but not a valid pattern.
        if (is(Tok::RBracket)) arr->flags |= F_TRAILING_COMMA;
        continue;
      }
      expect(Tok::RBracket);
      break;
    }
    arr->list = take(m);
    return finish(arr);
  }

  // Is the current word a modifier of an object-literal method?
  bool object_modifier_follows(bool need_same_line) {
    // The word is the key itself in `{get: 1}`, `{get}`, `{get() {}}` and `{get = 1}`. A line
    // break after `async` also stops it from being a modifier.
    Token n = lx_.peek();
    if (need_same_line && n.nl_before) return false;
    switch (n.type) {
      case Tok::LParen: case Tok::Colon: case Tok::Comma: case Tok::RBrace: case Tok::Eq: case Tok::Eof:
        return false;
      default:
        return true;
    }
  }

  Node* parse_object() {
    Node* obj = node(Kind::ObjectExpression, t().start);
    next();
    uint32_t m = mark();
    bool has_proto = false, cover = false, dup_proto = false;
    bool first = true;
    while (!eat(Tok::RBrace)) {
      if (!first) {
        expect(Tok::Comma);
        if (eat(Tok::RBrace)) {
          obj->flags |= F_TRAILING_COMMA;
          break;
        }
      }
      first = false;
      if (is(Tok::Ellipsis)) {
        Node* s = node(Kind::SpreadElement, t().start);
        next();
        s->a = parse_maybe_assign(false, true);
        scratch_.push_back(finish(s));
        continue;
      }
      Node* prop = node(Kind::Property, t().start);
      prop->op = Op::Init;
      bool is_async = false, generator = false;
      Op kind = Op::Init;
      if (is_word(w_async) && object_modifier_follows(true)) {
        is_async = true;
        next();
      }
      if (eat(Tok::Star)) generator = true;
      if (!is_async && !generator && (is_word(w_get) || is_word(w_set)) && object_modifier_follows(false)) {
        kind = t().name == w_get ? Op::Get : Op::Set;
        next();
      }
      // Copied after the modifiers, because a shorthand property uses its key again as a
      // reference.
      Token key_tok = t();
      bool computed = false;
      prop->a = parse_property_name(computed);
      if (computed) prop->flags |= F_COMPUTED;
      // As in classes, a modifier or `*` forces the method branch, and a missing `(` is reported
      // by `parse_params`.
      if (is(Tok::LParen) || is_async || generator || kind != Op::Init) {
        prop->op = kind;
        if (kind == Op::Init) prop->flags |= F_METHOD;
        prop->b = parse_method(is_async, generator, kind, C_SUPER_PROP);
      } else if (eat(Tok::Colon)) {
        if (!computed && (prop->a->kind == Kind::IdentifierName || prop->a->kind == Kind::StringLiteral) &&
            prop->a->str == "__proto__") {
          // Only the form `__proto__: value` counts; shorthand, computed and method forms do not.
          // A duplicate is not an error yet, as the literal may still become a pattern, where it
          // is allowed.
          if (has_proto) dup_proto = true;
          has_proto = true;
        }
        prop->b = parse_maybe_assign(false, true);
      } else {
        if (key_tok.type != Tok::Name || computed) unexpected();
        check_reserved(key_tok);
        if (key_tok.name == w_arguments && (ctx_ & C_NO_ARGUMENTS))
          fail(key_tok.start, key_tok.end,
               "'arguments' is not allowed in class field initializer or static initialization block");
        Node* ref = ident_node(Kind::IdentifierReference, key_tok);
        prop->flags |= F_SHORTHAND;
        if (is(Tok::Eq)) {
          next();
          // `{a = 1}` is legal in patterns only. It is stored as an assignment and flagged;
          // `to_target` turns it into a default value, and `settle_covers` refuses it if no
          // conversion takes place.
          Node* as = node(Kind::AssignmentExpression, ref->start);
          as->op = Op::Assign;
          as->a = ref;
          as->b = parse_maybe_assign(false);
          ref = finish(as);
          prop->flags |= F_COVER_INIT;
          cover = true;
        }
        prop->b = ref;
      }
      scratch_.push_back(finish(prop));
    }
    obj->list = take(m);
    finish(obj);
    // Pushed once per object, whatever the number of reasons. Whoever took a mark before this
    // literal decides its fate.
    if (cover || dup_proto) covers_.push_back(obj);
    return obj;
  }

  // ---- state -----------------------------------------------------------------------
  struct Label {
    NameId name;
    // Start of the statement that the label applies to, moved forward past further labels.
    uint32_t stmt_start;
    // Set when that statement is a loop, which makes the label valid for `continue`.
    bool loop;
  };

  ParsedModule& out_;
  Arena& A;
  // Must be declared before `lx_`, whose constructor takes a reference to it; members are
  // constructed in the order of declaration.
  SyntaxError error_;
  Lexer lx_;
  // Items of the lists being built, from the outermost to the innermost; see `mark` and `take`.
  std::vector<Node*> scratch_;
  std::vector<Node*> covers_;
  // Labels of the functions being parsed; only those from `label_base_` on can be seen by the
  // current one.
  std::vector<Label> labels_;
  std::vector<ClassPrivates> classes_;
  std::unordered_set<std::string_view> exported_;
  uint32_t ctx_ = 0;
  uint32_t label_base_ = 0;
  uint32_t loop_depth_ = 0;
  uint32_t switch_depth_ = 0;
  uint32_t yield_count_ = 0;
  uint32_t await_count_ = 0;
  // Source position at which an arrow function may start, or `kNoPos` before the first expression.
  uint32_t potential_arrow_at_ = kNoPos;
  int depth_ = 0;
  // May be null when nobody wants the statements one by one.
  TopLevelSink* sink_;
};

}  // namespace

bool parse_module(std::string_view source, ParsedModule& out, TopLevelSink* sink) {
  // Resets the fields that report the result, so that an early return below leaves no tree or
  // errors from an earlier use. Names in the tree can be views into `source`, so its text must
  // live as long as the tree.
  out.source = source;
  out.program = nullptr;
  out.errors.clear();
  // Positions are 32 bits wide, and `UINT32_MAX` is taken by `kNoPos`; the margin also keeps small
  // additions to a position from wrapping around.
  if (source.size() >= UINT32_MAX - 16) {
    out.errors.push_back({0, 0, "Source text too large"});
    return false;
  }
  // Checked once up front, for the whole text, before the lexer sees any of it.
  if (!utf8_valid(source)) {
    out.errors.push_back({0, 0, "Source text is not valid UTF-8"});
    return false;
  }
  Parser p(source, out, sink);
  return p.run();
}

}  // namespace nv::js
