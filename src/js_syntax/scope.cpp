/*
 * Walks a parsed module once, opening scopes, entering declarations and noting identifier
 * references, then resolves those references in a second pass. Resolution has to wait for the
 * whole walk, because a name can be used before the text that declares it. Both passes share one
 * hash table keyed by scope and name, whose slots hold the clash marks and the symbol. Identifier
 * nodes carry the link back: `aux` gets a symbol id on a binding and a reference id on a use. The
 * tree can come whole, or one top-level statement at a time, closed by a finishing call.
 */
#include "js_syntax/scope.h"

#include <string>

namespace nv::js {

// Declaration marks of one name in one scope.
enum : uint8_t {
  // Marks combine in one slot: a parameter `a` with a body `var a` holds 8 | 2 = 10. The eight
  // values fill a uint8_t, so one more mark needs a wider type here and in `Slot`.
  B_LEX = 1,            // let, const, class, import, block-level function
  B_VAR_HERE = 2,       // var declared with this scope as its function scope
  B_VAR_PASS = 4,       // a var of an inner block passes through this scope
  B_PARAM = 8,          // parameter
  B_CATCH_SIMPLE = 16,  // catch (e)
  B_CATCH_PATTERN = 32, // catch ({ e })
  B_FUNC_VAR = 64,      // function declared at the top level of a function body
  B_OTHER = 128,        // function-expression name, class name, arguments
};
// Not a declaration: the remembered result of resolving a name from this
// scope (kNone: unresolved), so later references resolve at once.
constexpr uint8_t B_RESOLVED = 0;

// `cur_` is the innermost open scope during the walk, and the declare and add_ref methods work on
// it implicitly. It must be right before a child is visited, as a reference remembers only the
// scope id it was made in.
class ScopeAnalyzer : public TopLevelSink {
 public:
  // The slot count must stay a power of two, as `mask_` (size - 1) replaces a modulo when probing;
  // `grow` keeps this by doubling.
  ScopeAnalyzer(ParsedModule& m, ScopeTables& out) : m_(m), out_(out) {
    slots_.assign(256, Slot{kEmpty, kNone, 0});
    mask_ = 255;
  }

  void run() {
    visit(m_.program);
    resolve();
  }

  // The incremental form: the module scope opens at the first statement
  // and closes in `finish`.
  void statement(Node* program, Node* stmt) override {
    // Only the first statement meets this condition. The scope then stays open between calls, so
    // later statements declare into the same module scope.
    if (cur_ == kNone && out_.scopes.empty()) {
      push(ScopeKind::Module, program);
      module_scope_ = cur_;
    }
    visit(stmt);
  }
  void finish() {
    // A module without statements has opened no scope yet; this gives it a module scope as `run`
    // would.
    if (out_.scopes.empty()) push(ScopeKind::Module, m_.program);
    cur_ = kNone;
    resolve();
  }

 private:
  // One name in one scope. `symbol` can be kNone in two ways: with B_VAR_PASS a `var` merely
  // crosses the scope, and with marks of B_RESOLVED an earlier lookup found nothing. Lookups must
  // tell these apart.
  struct Slot {
    uint64_t key;
    uint32_t symbol;
    uint8_t marks;
  };
  static constexpr uint64_t kEmpty = UINT64_MAX;

  // Scope 3 and name 5 give 0x0000000300000005. The name must fit in 32 bits, or it would spill
  // into the scope half.
  static uint64_t key_of(uint32_t scope, NameId name) { return (uint64_t(scope) << 32) | name; }
  // Takes the high half of the product, where both the scope and the name bits have been mixed in;
  // the caller masks it to the table size.
  static uint32_t hash(uint64_t k) {
    k *= 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(k >> 32);
  }
  // Linear probing that ends at an empty slot. It terminates because `insert` keeps at least half
  // of the table empty, and no slot is ever removed, so probe runs have no gaps.
  Slot* find(uint32_t scope, NameId name) {
    uint64_t k = key_of(scope, name);
    for (uint32_t i = hash(k) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == k) return &slots_[i];
      if (slots_[i].key == kEmpty) return nullptr;
    }
  }
  // Returns the existing slot or a new one with no marks and no symbol. It may grow the table,
  // even when the key exists, which invalidates Slot pointers obtained earlier; callers must
  // finish with those first or look them up again.
  Slot* insert(uint32_t scope, NameId name) {
    // With 256 slots the 128th key still fits (128 * 2 = 256), while an insert after that doubles
    // the table to 512.
    if ((used_ + 1) * 2 > slots_.size()) grow();
    uint64_t k = key_of(scope, name);
    for (uint32_t i = hash(k) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].key == k) return &slots_[i];
      if (slots_[i].key == kEmpty) {
        slots_[i] = Slot{k, kNone, 0};
        ++used_;
        return &slots_[i];
      }
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.size() * 2, Slot{kEmpty, kNone, 0});
    mask_ = static_cast<uint32_t>(slots_.size() - 1);
    for (const Slot& s : old) {
      if (s.key == kEmpty) continue;
      // Positions depend on the mask, so each key is probed afresh. The keys are distinct already,
      // so finding an empty slot is enough.
      uint32_t i = hash(s.key) & mask_;
      while (slots_[i].key != kEmpty) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  void error(const Node* n, std::string msg) {
    // Only the first error is kept, so the order of the walk decides which one is reported. The
    // analysis goes on after it, and the tables are still filled.
    if (out_.errors.empty()) out_.errors.push_back({n->start, n->end, std::move(msg)});
  }
  void redeclared(const Node* id) {
    error(id, "Identifier '" + std::string(id->str) + "' has already been declared");
  }

  // Ids are handed out in order of opening, so a parent's id is smaller than its children's.
  // `resolve` relies on that.
  uint32_t push(ScopeKind k, const Node* n, bool catch_body = false) {
    uint32_t id = static_cast<uint32_t>(out_.scopes.size());
    out_.scopes.push_back(Scope{cur_, k, catch_body, n});
    cur_ = id;
    return id;
  }
  // Leaves the scope but keeps its record, since references and symbols refer to it by id.
  void pop() { cur_ = out_.scopes[cur_].parent; }
  ScopeKind kind(uint32_t s) const { return out_.scopes[s].kind; }
  static bool is_var_scope(ScopeKind k) {
    return k == ScopeKind::Module || k == ScopeKind::Function || k == ScopeKind::Arrow ||
           k == ScopeKind::StaticBlock;
  }

  // Also flags the scope as declaring something, without which `resolve` would skip it. A null
  // `id` is for the implicit `arguments`, whose symbol has no name or binding node.
  uint32_t new_symbol(Node* id, uint32_t scope, SymbolKind k) {
    if (declares_.size() <= scope) declares_.resize(out_.scopes.size(), false);
    declares_[scope] = true;
    uint32_t s = static_cast<uint32_t>(out_.symbols.size());
    out_.symbols.push_back(Symbol{id ? id->name_id : kNoName, scope, k, id});
    return s;
  }
  void bind(Node* id, uint32_t symbol) { id->aux = symbol; }

  void declare_lexical(Node* id, SymbolKind k) {
    Slot* e = find(cur_, id->name_id);
    // B_VAR_PASS catches `{ { var x; } let x; }`, where the var crosses the outer block. B_PARAM
    // catches `function f(a) { let a; }`, because parameters and the body's top level share a
    // scope.
    if (e && (e->marks & (B_LEX | B_VAR_HERE | B_VAR_PASS | B_PARAM | B_FUNC_VAR))) redeclared(id);
    const Scope& sc = out_.scopes[cur_];
    // The catch parameter lives in the parent scope, so `catch (e) { let e; }` would not clash by
    // the current scope alone. A block nested deeper may shadow it.
    if (sc.catch_body) {
      Slot* c = find(sc.parent, id->name_id);
      if (c && (c->marks & (B_CATCH_SIMPLE | B_CATCH_PATTERN))) redeclared(id);
    }
    e = insert(cur_, id->name_id);
    e->marks |= B_LEX;
    e->symbol = new_symbol(id, cur_, k);
    bind(id, e->symbol);
  }

  // Climbs from the current scope to the nearest var scope, checking each scope on the way and
  // leaving B_VAR_PASS, so that a later `let` there clashes too. In `let x; { var x; }` the block
  // is passed first and the error arises at the outer scope.
  void declare_var(Node* id) {
    NameId name = id->name_id;
    uint32_t s = cur_;
    for (;;) {
      Slot* e = find(s, name);
      if (e) {
        if (e->marks & B_LEX) redeclared(id);
        // A plain `catch (e)` lets `var e` through. Its slot keeps the catch symbol, so uses of
        // `e` inside the clause still resolve to the parameter while the var is declared further
        // out.
        if (kind(s) == ScopeKind::Catch && (e->marks & B_CATCH_PATTERN)) redeclared(id);
      }
      if (is_var_scope(kind(s))) break;
      insert(s, name)->marks |= B_VAR_PASS;
      s = out_.scopes[s].parent;
    }
    Slot* e = insert(s, name);
    // A repeated `var`, or one named like a parameter or a body-level function, reuses the symbol
    // already there, so their references stay in one group.
    if (e->symbol == kNone) e->symbol = new_symbol(id, s, SymbolKind::Var);
    e->marks |= B_VAR_HERE;
    bind(id, e->symbol);
  }

  void declare_function(Node* id) {
    // At module level and in blocks a function is lexical, so a second one of that name is an
    // error. At the top level of a function, arrow or static block it behaves like `var` and may
    // repeat.
    if (!is_var_scope(kind(cur_)) || kind(cur_) == ScopeKind::Module) {
      declare_lexical(id, SymbolKind::Function);
      return;
    }
    Slot* e = find(cur_, id->name_id);
    if (e && (e->marks & B_LEX)) redeclared(id);
    e = insert(cur_, id->name_id);
    if (e->symbol == kNone) e->symbol = new_symbol(id, cur_, SymbolKind::Function);
    e->marks |= B_FUNC_VAR;
    bind(id, e->symbol);
  }

  // Duplicates are refused for all functions, as module code is strict. The slot `e` must be
  // written before the insert into the parameter scope below, which may move the table.
  void declare_param(Node* id) {
    Slot* e = insert(cur_, id->name_id);
    if (e->marks & B_PARAM) error(id, "Duplicate parameter name not allowed in this context");
    e->marks |= B_PARAM;
    uint32_t symbol = new_symbol(id, cur_, SymbolKind::Parameter);
    e->symbol = symbol;
    bind(id, symbol);
    if (param_scope_ != kNone) {
      // The same parameter, seen from the parameter expressions.
      Slot* p = insert(param_scope_, id->name_id);
      // Set directly, without `new_symbol`: both scopes must name the same symbol, or a default
      // value and the body would appear to use different variables.
      p->marks |= B_PARAM;
      p->symbol = symbol;
    }
  }

  void declare_catch(Node* id, bool simple) {
    Slot* e = insert(cur_, id->name_id);
    if (e->marks & (B_CATCH_SIMPLE | B_CATCH_PATTERN)) redeclared(id);
    e->marks |= simple ? B_CATCH_SIMPLE : B_CATCH_PATTERN;
    e->symbol = new_symbol(id, cur_, SymbolKind::CatchParameter);
    bind(id, e->symbol);
  }

  // Leaves `aux` of the node alone and returns the symbol, since a class declaration's name must
  // stay bound to its outer symbol.
  uint32_t declare_other(Node* id, SymbolKind k) {
    Slot* e = insert(cur_, id->name_id);
    e->marks |= B_OTHER;
    e->symbol = new_symbol(id, cur_, k);
    return e->symbol;
  }

  enum class Decl { Var, Let, Const, Param, Catch, CatchSimple };

  void declare(Node* id, Decl d) {
    switch (d) {
      case Decl::Var: return declare_var(id);
      case Decl::Let: return declare_lexical(id, SymbolKind::Let);
      case Decl::Const: return declare_lexical(id, SymbolKind::Const);
      case Decl::Param: return declare_param(id);
      case Decl::Catch: return declare_catch(id, false);
      case Decl::CatchSimple: return declare_catch(id, true);
    }
  }

  // An expression inside a binding pattern: a default value or a computed
  // key.  Those of parameters are visited in the parameter scope.
  void visit_pattern_expression(Node* e, Decl d) {
    // With no separate parameter scope, or for other declarations, the expression belongs to the
    // current scope. Otherwise `cur_` is switched to a scope that was already popped, which works
    // because scopes find their way out by parent id.
    if (d != Decl::Param || param_scope_ == kNone) return visit(e);
    uint32_t saved = cur_, saved_param = param_scope_;
    cur_ = param_scope_;
    param_scope_ = kNone;  // a function inside has parameters of its own
    visit(e);
    param_scope_ = saved_param;
    cur_ = saved;
  }

  // Declares the names a binding pattern binds; default values and
  // computed keys are visited as expressions in the current scope (for
  // parameters: the parameter scope).
  void declare_pattern(Node* p, Decl d) {
    if (!p) return;
    switch (p->kind) {
      case Kind::BindingIdentifier:
        declare(p, d);
        return;
      case Kind::ObjectPattern:
        for (Node* prop : p->list) {
          if (prop->kind == Kind::RestElement) {
            declare_pattern(prop->a, d);
            continue;
          }
          if (prop->has(F_COMPUTED)) visit_pattern_expression(prop->a, d);
          declare_pattern(prop->b, d);
        }
        return;
      case Kind::ArrayPattern:
        for (Node* e : p->list) declare_pattern(e, d);
        return;
      case Kind::AssignmentPattern:
        declare_pattern(p->a, d);
        visit_pattern_expression(p->b, d);
        return;
      case Kind::RestElement:
        declare_pattern(p->a, d);
        return;
      default:
        visit_pattern_expression(p, d);
        return;
    }
  }

  // Stores the reference id in the node, which `visit_chain`, the export check and
  // `ScopeTables::reference_id` read back. The symbol stays kNone until `resolve`.
  void add_ref(Node* n, uint8_t flags) {
    n->aux = static_cast<uint32_t>(out_.references.size());
    out_.references.push_back(Reference{n, n->start, n->end, n->name_id, cur_, kNone, flags});
  }

  // An assignment target: identifiers in it are written.
  void visit_target(Node* t, uint8_t flags) {
    if (!t) return;
    switch (t->kind) {
      case Kind::IdentifierReference:
        add_ref(t, flags);
        return;
      case Kind::ParenthesizedExpression:
        visit_target(t->a, flags);
        return;
      case Kind::ObjectPattern:
        for (Node* prop : t->list) {
          if (prop->kind == Kind::RestElement) {
            visit_target(prop->a, kWrite);
            continue;
          }
          if (prop->has(F_COMPUTED)) visit(prop->a);
          visit_target(prop->b, kWrite);
        }
        return;
      case Kind::ArrayPattern:
        for (Node* e : t->list) visit_target(e, kWrite);
        return;
      case Kind::AssignmentPattern:
        visit_target(t->a, kWrite);
        visit(t->b);
        return;
      case Kind::RestElement:
        visit_target(t->a, kWrite);
        return;
      // Other targets, such as `a.b = 1`, are visited as ordinary expressions: `a` is recorded as
      // read, since the variable itself is not assigned.
      default:
        visit(t);
        return;
    }
  }

  void visit_list(NodeList l) {
    for (Node* n : l) visit(n);
  }

  // Does a parameter pattern hold an expression (a default value or a
  // computed key)?  Patterns nest no deeper than the parser allows.
  static bool holds_expression(const Node* p) {
    if (!p) return false;
    switch (p->kind) {
      case Kind::AssignmentPattern:
        return true;
      case Kind::ObjectPattern:
        for (const Node* prop : p->list) {
          if (prop->kind == Kind::RestElement) continue;  // `...name` only
          if (prop->has(F_COMPUTED) || holds_expression(prop->b)) return true;
        }
        return false;
      case Kind::ArrayPattern:
        for (const Node* e : p->list)
          if (holds_expression(e)) return true;
        return false;
      case Kind::RestElement:
        return holds_expression(p->a);
      default:
        return false;
    }
  }

  void visit_function(Node* fn) {
    bool named_expression = fn->kind == Kind::FunctionExpression && fn->a;
    // The name sits in a scope around the function's own, so a parameter or body variable of the
    // same name shadows it without a clash.
    if (named_expression) {
      push(ScopeKind::FunctionName, fn);
      bind(fn->a, declare_other(fn->a, SymbolKind::FunctionName));
    }
    // Parameter expressions must not see the body's declarations: they get
    // a scope of their own beside the function's, holding the parameters
    // only, created just before the function's scope (whose id is then one
    // more).
    uint32_t saved_param = param_scope_;
    param_scope_ = kNone;
    bool expressions = false;
    for (Node* p : fn->list) expressions = expressions || holds_expression(p);
    if (expressions) {
      param_scope_ = push(ScopeKind::Parameters, fn);
      // Names enter this scope through `insert`, not `new_symbol`, so the flag must be set by hand
      // or `resolve` would skip the scope.
      if (declares_.size() <= param_scope_) declares_.resize(out_.scopes.size(), false);
      declares_[param_scope_] = true;
      // Popped at once so that the function's scope becomes a sibling and not a child. Nothing may
      // be pushed in between: `resolve` finds the function at this id plus one.
      pop();
    }
    push(fn->kind == Kind::ArrowFunctionExpression ? ScopeKind::Arrow : ScopeKind::Function, fn);
    for (Node* p : fn->list) declare_pattern(p, Decl::Param);
    param_scope_ = saved_param;
    // The body's statements are visited without a Block scope, which puts its top-level
    // declarations beside the parameters, where clashes are found.
    if (fn->b && fn->b->kind == Kind::BlockStatement && !fn->has(F_EXPRESSION_BODY)) {
      visit_list(fn->b->list);
    } else {
      visit(fn->b);
    }
    pop();
    if (named_expression) pop();
  }

  void visit_class(Node* cls) {
    push(ScopeKind::Class, cls);
    if (cls->a) {
      // Inside the class, its `extends` expression included, the name resolves to this inner
      // symbol. A declaration also has an outer symbol, made by `declare_lexical` before this
      // call, and its node keeps that one.
      uint32_t inner = declare_other(cls->a, SymbolKind::ClassName);
      if (cls->kind == Kind::ClassExpression) bind(cls->a, inner);
    }
    visit(cls->b);
    for (Node* el : cls->c->list) {
      switch (el->kind) {
        case Kind::MethodDefinition:
          visit_list(el->list);
          if (el->has(F_COMPUTED)) visit(el->a);
          visit_function(el->b);
          break;
        case Kind::PropertyDefinition:
          visit_list(el->list);
          // A computed key is visited in the class scope; only the initial value gets a ClassField
          // scope.
          if (el->has(F_COMPUTED)) visit(el->a);
          if (el->b) {
            push(ScopeKind::ClassField, el);
            visit(el->b);
            pop();
          }
          break;
        case Kind::StaticBlock:
          // A static block is a var scope, so a `var` in it stops here and does not reach the
          // function around the class.
          push(ScopeKind::StaticBlock, el);
          visit_list(el->list);
          pop();
          break;
        default:
          visit(el);
      }
    }
    pop();
  }

  void visit(Node* n) {
    if (!n) return;
    switch (n->kind) {
      case Kind::Program:
        push(ScopeKind::Module, n);
        module_scope_ = cur_;
        visit_list(n->list);
        pop();
        return;
      case Kind::BlockStatement:
        push(ScopeKind::Block, n);
        visit_list(n->list);
        pop();
        return;
      case Kind::SwitchStatement:
        visit(n->a);
        // All cases share one scope, so `case 0: let x; case 1: let x;` is a redeclaration. The
        // switch value is visited before it opens and cannot see those names.
        push(ScopeKind::Block, n);
        for (Node* c : n->list) {
          visit(c->a);
          visit_list(c->list);
        }
        pop();
        return;
      case Kind::TryStatement:
        visit(n->a);
        if (Node* c = n->b) {
          push(ScopeKind::Catch, c);
          if (c->a) declare_pattern(c->a, c->a->kind == Kind::BindingIdentifier ? Decl::CatchSimple : Decl::Catch);
          // The block is opened by hand, not through `visit`, to set `catch_body`, which lets
          // `declare_lexical` compare its names with the catch parameter.
          push(ScopeKind::Block, c->b, true);
          visit_list(c->b->list);
          pop();
          pop();
        }
        visit(n->c);
        return;
      case Kind::ForStatement: {
        // Only `let` and `const` heads get a scope. The loop body's block nests in it, so `for
        // (let i;;) { let i; }` shadows without an error.
        bool lexical = n->a && n->a->kind == Kind::VariableDeclaration && n->a->op != Op::Var;
        if (lexical) push(ScopeKind::For, n);
        visit(n->a);
        visit(n->b);
        visit(n->c);
        visit(n->d);
        if (lexical) pop();
        return;
      }
      case Kind::ForInStatement:
      case Kind::ForOfStatement: {
        bool decl = n->a->kind == Kind::VariableDeclaration;
        bool lexical = decl && n->a->op != Op::Var;
        if (lexical) push(ScopeKind::For, n);
        if (decl) visit(n->a);
        else visit_target(n->a, kWrite);
        // Visited inside the loop's scope, so in `for (let x of x)` the second x resolves to the
        // loop's own variable.
        visit(n->b);
        visit(n->d);
        if (lexical) pop();
        return;
      }
      case Kind::VariableDeclaration: {
        Decl d = n->op == Op::Var ? Decl::Var : n->op == Op::Let ? Decl::Let : Decl::Const;
        for (Node* decl : n->list) {
          declare_pattern(decl->a, d);
          visit(decl->b);
        }
        return;
      }
      case Kind::FunctionDeclaration:
        // An unnamed function, as in `export default function () {}`, declares nothing. The name
        // goes into the enclosing scope, before the function opens its own.
        if (n->a) declare_function(n->a);
        visit_function(n);
        return;
      case Kind::FunctionExpression:
      case Kind::ArrowFunctionExpression:
        visit_function(n);
        return;
      case Kind::ClassDeclaration:
        // Visited before the class scope opens, so names in this list resolve from the enclosing
        // scope and not to the inner class name.
        visit_list(n->list);
        if (n->a) declare_lexical(n->a, SymbolKind::Class);
        visit_class(n);
        return;
      case Kind::ClassExpression:
        visit_list(n->list);
        visit_class(n);
        return;
      case Kind::ImportDeclaration:
        for (Node* s : n->list) declare_lexical(s->b, SymbolKind::Import);
        return;
      case Kind::ExportNamedDeclaration:
        if (n->a) {
          visit(n->a);
        } else if (!n->b) {
          // Each `s->a` must be an identifier reference, because its `aux` is taken as a reference
          // id. Whether the name exists is checked in `resolve`, as the export may precede the
          // declaration.
          for (Node* s : n->list) {
            visit(s->a);
            export_locals_.push_back(s->a->aux);
          }
        }
        return;
      case Kind::ExportDefaultDeclaration:
        visit(n->a);
        return;
      case Kind::ExportAllDeclaration:
        return;
      case Kind::IdentifierReference:
        add_ref(n, kRead);
        return;
      case Kind::MemberExpression:
      case Kind::CallExpression:
      case Kind::BinaryExpression:
      case Kind::LogicalExpression:
      case Kind::TaggedTemplateExpression:
      case Kind::ChainExpression:
        visit_chain(n);
        return;
      case Kind::Property:
        if (n->has(F_COMPUTED)) visit(n->a);
        visit(n->b);
        return;
      case Kind::AssignmentExpression:
        // A plain `=` only writes. Compound forms such as `x += 1` count as read and write.
        visit_target(n->a, n->op == Op::Assign ? kWrite : kRead | kWrite);
        visit(n->b);
        return;
      case Kind::UpdateExpression:
        visit_target(n->a, kRead | kWrite);
        return;
      case Kind::ObjectPattern:
      case Kind::ArrayPattern:
      case Kind::AssignmentPattern:
      case Kind::RestElement:
        visit_target(n, kWrite);
        return;
      case Kind::LabeledStatement:
        visit(n->b);
        return;
      case Kind::MetaProperty:
      case Kind::ThisExpression:
      case Kind::Super:
      case Kind::NullLiteral:
      case Kind::BooleanLiteral:
      case Kind::NumericLiteral:
      case Kind::BigIntLiteral:
      case Kind::StringLiteral:
      case Kind::RegExpLiteral:
      case Kind::TemplateElement:
      case Kind::IdentifierName:
      case Kind::PrivateIdentifier:
      case Kind::LabelIdentifier:
      case Kind::BindingIdentifier:
      case Kind::BreakStatement:
      case Kind::ContinueStatement:
      case Kind::EmptyStatement:
      case Kind::DebuggerStatement:
        return;
      case Kind::NewExpression:
        visit(n->a);
        visit_list(n->list);
        return;
      case Kind::ArrayExpression:
      case Kind::ObjectExpression:
      case Kind::TemplateLiteral:
      case Kind::SequenceExpression:
        visit_list(n->list);
        return;
      default:
        // Expressions and statements whose children are all in a, b, c, d.
        visit(n->a);
        visit(n->b);
        visit(n->c);
        visit(n->d);
        return;
    }
  }

  // A chain (operator, member, call, tagged template links; see parser.h)
  // of any length: the links are followed down in a loop and finished
  // bottom-up, in the order a recursive visit would take.
  void visit_chain(Node* n) {
    // `chain_` is shared by nested calls: an argument or right operand may hold a chain of its
    // own, which is stacked above this one. Each call pops back only to its own base.
    size_t base = chain_.size();
    for (Node* link = n; link && is_chain_kind(link->kind); link = link->a) {
      uint32_t member_at = kNone;
      if (link->kind == Kind::MemberExpression) {
        if (skip_parens(link->a)->kind == Kind::IdentifierReference) {
          // The entry is reserved on the way down, which puts outer links first, but its reference
          // id is known only after the object has been visited. Until then it holds kNone.
          member_at = static_cast<uint32_t>(out_.identifier_members.size());
          out_.identifier_members.emplace_back(link, kNone);
        }
      } else if (link->kind == Kind::CallExpression) {
        if (skip_parens(link->a)->kind == Kind::IdentifierReference) out_.identifier_calls.push_back(link);
      }
      chain_.push_back(ChainLink{link, member_at});
    }
    // Visits the innermost left operand first. For `a + b + c` the stack holds the outer then the
    // inner `+`; a is visited here, then b and c as the links are popped, which gives source
    // order.
    visit(chain_.back().node->a);
    while (chain_.size() > base) {
      // Copied, not referenced, because the visits below may push onto `chain_` and reallocate it.
      ChainLink link = chain_.back();
      chain_.pop_back();
      Node* x = link.node;
      switch (x->kind) {
        case Kind::MemberExpression:
          if (link.member_at != kNone)
            out_.identifier_members[link.member_at].second = skip_parens(x->a)->aux;
          if (x->has(F_COMPUTED)) visit(x->b);
          break;
        case Kind::CallExpression:
          visit_list(x->list);
          break;
        case Kind::ChainExpression:
          break;
        default:  // binary and logical operators, tagged templates
          visit(x->b);
          break;
      }
    }
  }

  void resolve() {
    // Scopes that declare nothing are skipped: `up[s]` is the nearest scope
    // above s that declares something or is a function (for `arguments`).
    size_t n = out_.scopes.size();
    // Scopes opened after the last declaration have no flag yet; without this the lookups below
    // would run past the end.
    declares_.resize(n, false);
    std::vector<uint32_t> up(n, kNone);
    auto relevant = [&](uint32_t s) { return declares_[s] || kind(s) == ScopeKind::Function; };
    // One forward pass is enough, since a parent's entry is complete before its children's. If
    // scope 3 lies in 2, 2 in 1, and only 1 declares a name, then up[2] = 1 and up[3] = up[2] = 1.
    for (uint32_t s = 0; s < n; ++s) {
      uint32_t p = out_.scopes[s].parent;
      up[s] = p == kNone ? kNone : relevant(p) ? p : up[p];
    }
    for (uint32_t r = 0; r < out_.references.size(); ++r) {
      Reference& ref = out_.references[r];
      Slot* memo = find(ref.scope, ref.name);
      // Accepts a declaration or a remembered result, including a remembered failure. A slot with
      // only B_VAR_PASS is neither, and the search goes on outward.
      if (memo && (memo->symbol != kNone || memo->marks == B_RESOLVED)) {
        ref.symbol = memo->symbol;
      } else {
        uint32_t s = relevant(ref.scope) ? ref.scope : up[ref.scope];
        for (; s != kNone; s = up[s]) {
          Slot* e = find(s, ref.name);
          // A result remembered in an outer scope can be taken as it is, because the search from
          // there would follow the same path.
          if (e && (e->symbol != kNone || e->marks == B_RESOLVED)) {
            ref.symbol = e->symbol;
            break;
          }
          // `arguments` of a function, or of the function whose parameters
          // these are (its scope was created right after this one).
          uint32_t fn = ref.name != w_arguments               ? kNone
                        : kind(s) == ScopeKind::Function       ? s
                        : kind(s) == ScopeKind::Parameters &&
                                  kind(s + 1) == ScopeKind::Function
                            ? s + 1
                            : kNone;
          if (fn != kNone) {
            // The object is created on first use and shared by later uses in the same function.
            // Arrow scopes are passed over, so `arguments` in an arrow reaches the function around
            // it. This insert may move the table; `memo` is afterwards only tested for null.
            Slot* a = insert(fn, ref.name);
            if (a->symbol == kNone) {
              a->marks |= B_OTHER;
              a->symbol = new_symbol(nullptr, fn, SymbolKind::Arguments);
            }
            ref.symbol = a->symbol;
            break;
          }
        }
        // Where a passing `var` already has a slot, its marks are kept and the result is not
        // remembered, so such references search again each time.
        if (!memo) {
          Slot* m = insert(ref.scope, ref.name);
          m->marks = B_RESOLVED;
          m->symbol = ref.symbol;
        }
      }
      if (ref.symbol == kNone) out_.unresolved.push_back(r);
    }
    // Reported last, so a redeclaration found in the walk takes precedence.
    for (uint32_t r : export_locals_) {
      const Reference& ref = out_.references[r];
      if (ref.symbol == kNone)
        error(ref.node, "Export '" + std::string(ref.node->str) + "' is not defined in module");
    }
    // References grouped by symbol.
    std::vector<uint32_t>& start = out_.symbol_start_;
    // Counting sort by symbol, sized only now because the loop above may add `arguments` symbols.
    // With two symbols and references to 1, 0, 1, the counts become start = [0, 1, 3] and the ids
    // are stored as [1, 0, 2]: symbol 1 owns positions 1 and 2.
    start.assign(out_.symbols.size() + 1, 0);
    for (const Reference& ref : out_.references)
      if (ref.symbol != kNone) ++start[ref.symbol + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    out_.by_symbol_.assign(start.back(), 0);
    // A copy serves as the moving write position, since `references_of` needs `start` unchanged.
    // Filling in id order keeps each group in the order of the walk.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t r = 0; r < out_.references.size(); ++r) {
      uint32_t s = out_.references[r].symbol;
      if (s != kNone) out_.by_symbol_[fill[s]++] = r;
    }
  }

  ParsedModule& m_;
  ScopeTables& out_;
  std::vector<Slot> slots_;
  uint32_t mask_ = 0;
  size_t used_ = 0;
  uint32_t cur_ = kNone;
  uint32_t module_scope_ = kNone;
  // While the parameters of a function whose parameters hold expressions
  // are declared: the scope those expressions are visited in.
  uint32_t param_scope_ = kNone;
  std::vector<uint32_t> export_locals_;
  std::vector<bool> declares_;  // per scope: declares at least one name
  struct ChainLink {
    Node* node;
    uint32_t member_at;  // its entry in identifier_members, or kNone
  };
  std::vector<ChainLink> chain_;  // links of the chains being visited
};

// When parsing fails, `out` keeps what the statements seen so far produced, but nothing is
// resolved or grouped, so `references_of` must not be used. `out.errors` may then be empty despite
// the false result.
bool parse_and_analyze(std::string_view source, ParsedModule& module, ScopeTables& out) {
  out = ScopeTables{};
  ScopeAnalyzer a(module, out);
  if (!parse_module(source, module, &a)) return false;
  a.finish();
  return out.errors.empty();
}

// Without a program it returns false with no error recorded. After a declaration error the tables
// are still resolved and grouped.
bool analyze_scopes(ParsedModule& module, ScopeTables& out) {
  out = ScopeTables{};
  if (!module.program) return false;
  ScopeAnalyzer a(module, out);
  a.run();
  return out.errors.empty();
}

}  // namespace nv::js
