// The rewrite into hook calls, name scopes and refusals, f-strings and
// t-strings, and the two entry points.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "python_syntax/writer.h"
#include "safe_eval/positions.h"
#include "safe_eval/safe_eval.h"

namespace nv::safe_eval {

using namespace nv::pysyn;

namespace {

constexpr uint32_t kPrefix = 2;

// List, set and dict comprehensions nested in one another's bodies (inside a
// generator expression's body, one fewer): CPython 3.12 crashes on 21 of
// them, 3.13 on 23, and each try or with block of code that a host compiles
// the text inside takes one more handler from the same table.
constexpr uint32_t kMaxNestedComprehensions = 16;
constexpr std::string_view kTooManyComprehensions =
    "too many nested comprehensions: list, set and dict comprehensions nest at most 16 deep, 15 "
    "in a generator expression";
static_assert(kMaxNestedComprehensions == 16);

const char* const kReserved[] = {"context", "source", "variable", "attribute", "subscript",
                                 "slice", "call", "assign", "format", "template",
                                 "interpolation"};

// Names bound by the enclosing lambdas or comprehensions; a count per name,
// so that opening and closing a scope is O(names of that scope).
class BoundNames {
 public:
  bool contains(std::string_view n) const {
    auto it = counts_.find(n);
    return it != counts_.end() && it->second > 0;
  }
  void add(const std::vector<std::string_view>& names) {
    for (auto n : names) ++counts_[n];
  }
  void remove(const std::vector<std::string_view>& names) {
    for (auto n : names) --counts_[n];
  }

 private:
  std::unordered_map<std::string_view, int> counts_;
};

// Scope entries last for one child scope of the rewrite.
class ScopeGuard {
 public:
  ScopeGuard(BoundNames& set, const std::vector<std::string_view>& names) : set_(set), names_(names) {
    set_.add(names_);
  }
  ~ScopeGuard() { set_.remove(names_); }

 private:
  BoundNames& set_;
  const std::vector<std::string_view>& names_;
};

// Where the ranges of a message point, for a range of the wrapped text: the
// text quoted, and what turns a wrapped-text offset into an offset of it.
struct Quoting {
  std::string_view text;
  int64_t delta = -static_cast<int64_t>(kPrefix);
  uint64_t at(uint64_t wrapped) const {
    if (delta < 0) return wrapped > static_cast<uint64_t>(-delta) ? wrapped - static_cast<uint64_t>(-delta) : 0;
    return wrapped + static_cast<uint64_t>(delta);
  }
};

// " at byte range N..M" for a range of the wrapped text, with the excerpt
// that parse errors carry.  With `shorten`, an excerpt longer than 50 bytes
// keeps its first and last 20 bytes around "...": a literal thousands of
// digits long would otherwise fill the message.
std::string at_byte_range(Range r, const Quoting& q, bool shorten = false) {
  uint64_t start = q.at(r.start);
  const uint64_t end = q.at(r.end);
  if (start > end) start = end;
  std::string out = " at byte range " + std::to_string(start) + ".." + std::to_string(end);
  const std::string_view plain = q.text;
  if (end > start && end <= plain.size() && is_char_boundary(plain, start) &&
      is_char_boundary(plain, end)) {
    const std::string_view excerpt = plain.substr(start, end - start);
    out += ": '";
    size_t head = 20, tail = excerpt.size() - 20;
    if (shorten && excerpt.size() > 50) {
      while (head > 0 && !is_char_boundary(excerpt, head)) --head;
      while (tail < excerpt.size() && !is_char_boundary(excerpt, tail)) ++tail;
      out.append(excerpt.substr(0, head));
      out += "...";
      out.append(excerpt.substr(tail));
    } else {
      out.append(excerpt);
    }
    out += "'";
  }
  return out;
}

// The quoting of a text checked in `around` and parsed as "(\n" + text +
// "\n)".
Quoting quoting_of(std::string_view text, const Surroundings& around) {
  if (!around.quoted) return Quoting{text};
  return Quoting{around.quoted->text, around.quoted->offset - static_cast<int64_t>(kPrefix)};
}

class Transformer {
 public:
  // Messages quote the text as `quoting` says.
  Transformer(Arena& arena, const Quoting& quoting) : arena_(arena), quoting_(quoting) {}

  std::optional<std::string> error;
  std::vector<Range> reads;
  // Refusals of CPython's compiler: the expression parses, but compile()
  // refuses it, so the rewritten text could not run either.  Reported only
  // when the walk records no other refusal; like CPython, the first integer
  // literal past the digit limit (read with the text, tier 0), then the
  // first refusal of its symbol-table pass (tier 1), then the first one of
  // its code generation (tier 2).
  struct CompileRefusal {
    std::string message;
    Range range;  // of the offending node, in the wrapped text
    bool shorten = false;  // the excerpt of the node is abbreviated
  };
  std::optional<CompileRefusal> compile_error[3];
  uint64_t int_max_str_digits = 0;  // 0: no limit
  // Off for analysis only: every check and every recorded read stays, only
  // the hook calls are not built (each stands as one shared None constant).
  bool rewrite = true;

  void expr(Expr*& slot) {
    Expr* e = slot;
    switch (e->kind) {
      case ExprKind::BoolOp:
        for (Expr*& v : static_cast<BoolOp*>(e)->values) expr(v);
        return;
      case ExprKind::NamedExpr: named(slot);
        return;
      case ExprKind::BinOp: {
        auto* n = static_cast<BinOp*>(e);
        expr(n->left);
        expr(n->right);
        return;
      }
      case ExprKind::UnaryOp:
        expr(static_cast<UnaryOp*>(e)->operand);
        return;
      case ExprKind::Lambda: lambda(static_cast<Lambda*>(e));
        return;
      case ExprKind::IfExp: {
        auto* n = static_cast<IfExp*>(e);
        expr(n->test);
        expr(n->body);
        expr(n->orelse);
        return;
      }
      case ExprKind::Dict:
        for (DictItem& it : static_cast<Dict*>(e)->items) {
          if (it.key) expr(it.key);
          expr(it.value);
        }
        return;
      case ExprKind::Set: case ExprKind::List: case ExprKind::Tuple:
        for (Expr*& v : static_cast<Sequence*>(e)->elts) expr(v);
        return;
      case ExprKind::ListComp: case ExprKind::SetComp: case ExprKind::DictComp:
      case ExprKind::GeneratorExp:
        comprehension(static_cast<Comp*>(e));
        return;
      case ExprKind::Compare: {
        auto* n = static_cast<Compare*>(e);
        expr(n->left);
        for (Expr*& c : n->comparators) expr(c);
        return;
      }
      case ExprKind::Call: call(slot);
        return;
      case ExprKind::JoinedStr: fstring(slot);
        return;
      case ExprKind::TemplateStr: tstring(slot);
        return;
      case ExprKind::Constant:
        if (static_cast<Constant*>(e)->ckind == ConstKind::Int) check_int_digits(static_cast<Constant*>(e));
        return;
      case ExprKind::Attribute: {
        auto* n = static_cast<Attribute*>(e);
        expr(n->value);
        slot = hook("attribute", {n->value, str(n->attr.name)}, e->range);
        return;
      }
      case ExprKind::Subscript: {
        auto* n = static_cast<Subscript*>(e);
        expr(n->value);
        expr(n->slice);
        slot = hook("subscript", {n->value, n->slice}, e->range);
        return;
      }
      case ExprKind::Starred:
        expr(static_cast<Starred*>(e)->value);
        return;
      case ExprKind::Name: name(slot);
        return;
      case ExprKind::Slice: {
        auto* n = static_cast<Slice*>(e);
        if (n->lower) expr(n->lower);
        if (n->upper) expr(n->upper);
        if (n->step) expr(n->step);
        slot = hook("slice", {n->lower ? n->lower : none(), n->upper ? n->upper : none(),
                              n->step ? n->step : none()},
                    e->range);
        return;
      }
      case ExprKind::Await: case ExprKind::Yield: case ExprKind::YieldFrom:
      case ExprKind::FormattedValue: case ExprKind::Interpolation:
        refuse("Validation Error: Unsupported expression: " + debug_render(e));
        return;
    }
  }

 private:
  Arena& arena_;
  Quoting quoting_;  // where the ranges of messages point
  Expr* placeholder_ = nullptr;  // the stand-in for hook calls without the rewrite
  BoundNames comp_bound_;
  BoundNames lambda_bound_;
  // Bound by the host's comprehension around the whole text: not rewritten,
  // but read from the text's surroundings, so their reads are recorded.
  const std::unordered_set<std::string_view>* host_bound_ = nullptr;
  bool host_binds(std::string_view id) const { return host_bound_ && host_bound_->contains(id); }
  // The host's own comprehension (the root), whose targets the host binds
  // as CPython does, starred items included; or null.
  const Expr* host_comprehension_ = nullptr;
  // Above zero inside the iterable of a comprehension clause, also inside
  // lambdas and comprehensions nested in that iterable.
  int in_comp_iter_ = 0;
  // The exception handlers that CPython 3.12 and later nest around the
  // node within its code unit: one for each list, set or dict comprehension
  // whose body (all but the first iterable) holds it, and one for the body
  // of a generator expression, which is a unit of its own, as a lambda's
  // body is.
  uint32_t nested_handlers_ = 0;

  void refuse(std::string msg) { error = std::move(msg); }

 public:
  const Quoting& quoting() const { return quoting_; }

  // Where the host places the text whose tree has this root (see
  // Surroundings).
  void place_in(const Surroundings& around, const Expr* root) {
    nested_handlers_ = around.comprehensions;
    in_comp_iter_ = around.comprehension_iterable ? 1 : 0;
    host_bound_ = around.bound_names;
    if (around.host_comprehension) host_comprehension_ = root;
  }

 private:

  enum Tier { kLiteral = 0, kSymbols = 1, kCodegen = 2 };

  // CPython converts a decimal literal to an int when it reads the text and
  // refuses one with more digits than sys.get_int_max_str_digits() (written
  // without underscores; zeros alone stay 0 and are let through).
  void check_int_digits(const Constant* c) {
    if (int_max_str_digits == 0 || c->int_base != 10 || c->int_digits.size() <= int_max_str_digits)
      return;
    if (c->int_digits.find_first_not_of('0') == std::string_view::npos) return;
    refuse_compile(kLiteral,
                   "Exceeds the limit (" + std::to_string(int_max_str_digits) +
                       " digits) for integer string conversion: value has " +
                       std::to_string(c->int_digits.size()) +
                       " digits; use sys.set_int_max_str_digits() to increase the limit - Consider "
                       "hexadecimal for huge integer literals to avoid decimal conversion limits.",
                   c->range, true);
  }
  void refuse_compile(Tier tier, std::string msg, Range r, bool shorten = false) {
    if (!compile_error[tier]) compile_error[tier] = CompileRefusal{std::move(msg), r, shorten};
  }
  void check_not_debug(std::string_view id, Range r) {
    if (id == "__debug__") refuse_compile(kCodegen, "cannot assign to __debug__", r);
  }
  // What CPython's code generation refuses in a comprehension target
  // (names, tuples and, in the host's comprehension, starred items; already
  // checked), in its order: a tuple's starred items are counted before its
  // items are bound, a starred item may not stand alone nor beside another
  // in one tuple, and the unpacking instruction holds at most 255 items
  // before it; then a name may not be __debug__.
  void check_store_target(const Expr* t) {
    if (t->kind == ExprKind::Name) {
      check_not_debug(static_cast<const Name*>(t)->id.name, t->range);
    } else if (t->kind == ExprKind::Starred) {
      refuse_compile(kCodegen, "starred assignment target must be in a list or tuple", t->range);
    } else if (t->kind == ExprKind::Tuple) {
      const List<Expr*>& elts = static_cast<const Tuple*>(t)->elts;
      bool starred = false;
      for (uint32_t i = 0; i < elts.size; ++i) {
        if (elts[i]->kind != ExprKind::Starred) continue;
        if (starred) {
          refuse_compile(kCodegen, "multiple starred expressions in assignment", t->range);
          return;
        }
        if (i >= (1u << 8) || elts.size - i - 1 >= (INT32_MAX >> 8)) {
          refuse_compile(kCodegen, "too many expressions in star-unpacking assignment", t->range);
          return;
        }
        starred = true;
      }
      for (const Expr* e : elts)
        check_store_target(e->kind == ExprKind::Starred ? static_cast<const Starred*>(e)->value : e);
    }
  }

  static uint32_t sub(uint32_t v) { return v > kPrefix ? v - kPrefix : 0; }

  template <class T>
  T* node(ExprKind k, Range r) {
    T* n = arena_.make<T>();
    n->kind = k;
    n->range = n->outer = r;
    return n;
  }
  Expr* name_node(std::string_view id, Range r) {
    auto* n = node<Name>(ExprKind::Name, r);
    n->id.name = n->id.written = id;
    return n;
  }
  Expr* str(std::string_view text, Range r = {}) {
    auto* c = node<Constant>(ExprKind::Constant, r);
    c->ckind = ConstKind::Str;
    c->value = arena_.copy(text);
    return c;
  }
  Expr* none() {
    auto* c = node<Constant>(ExprKind::Constant, {});
    c->ckind = ConstKind::None;
    return c;
  }
  Expr* integer(uint32_t v, Range r) {
    auto* c = node<Constant>(ExprKind::Constant, r);
    c->ckind = ConstKind::Int;
    c->text = arena_.copy(std::to_string(v));
    c->int_base = 10;
    c->int_digits = c->text;
    return c;
  }

  // A plain call `func(args...)` with the given arguments in order.
  Expr* make_call_expr(Expr* func, const std::vector<Arg>& args, Range r) {
    auto* c = node<Call>(ExprKind::Call, r);
    c->func = func;
    c->args = arena_.list(args);
    return c;
  }

  static Arg positional(Expr* e) { return Arg{ArgKind::Positional, {}, e, e->range}; }

  // hook(context, source, (start, end), operands..., extra...); the
  // arguments are written straight into the arena.
  Expr* make_hook_call(const char* hook, std::span<Expr* const> operands, std::span<const Arg> extra,
                       Range node_range) {
    if (!rewrite) return placeholder_ ? placeholder_ : (placeholder_ = none());
    Range r{sub(node_range.start), sub(node_range.end)};
    if (r.start > r.end) r.start = r.end;
    auto* pos = node<Tuple>(ExprKind::Tuple, r);
    pos->elts = arena_.list<Expr*>({integer(r.start, r), integer(r.end, r)});
    pos->parenthesized = true;
    const size_t n = 3 + operands.size() + extra.size();
    Arg* args = static_cast<Arg*>(arena_.allocate(sizeof(Arg) * n, alignof(Arg)));
    size_t k = 0;
    new (args + k++) Arg(positional(name_node("context", r)));
    new (args + k++) Arg(positional(name_node("source", r)));
    new (args + k++) Arg(positional(pos));
    for (Expr* o : operands) new (args + k++) Arg(positional(o));
    for (const Arg& a : extra) new (args + k++) Arg(a);
    auto* c = node<Call>(ExprKind::Call, r);
    c->func = name_node(hook, r);
    c->args = List<Arg>{args, static_cast<uint32_t>(n)};
    return c;
  }
  Expr* hook(const char* name, std::initializer_list<Expr*> operands, Range node_range) {
    return make_hook_call(name, std::span<Expr* const>(operands.begin(), operands.size()), {},
                          node_range);
  }
  Expr* hook(const char* name, const std::vector<Expr*>& operands, Range node_range) {
    return make_hook_call(name, operands, {}, node_range);
  }

  void name(Expr*& slot) {
    auto* n = static_cast<Name*>(slot);
    std::string_view id = n->id.name;
    if (comp_bound_.contains(id) || lambda_bound_.contains(id)) return;
    reads.push_back(n->range);
    if (host_binds(id)) return;
    slot = hook("variable", {str(id)}, n->range);
  }

  void named(Expr*& slot) {
    auto* n = static_cast<NamedExpr*>(slot);
    if (in_comp_iter_ > 0)
      refuse_compile(kSymbols,
                     "assignment expression cannot be used in a comprehension iterable expression",
                     n->range);
    expr(n->value);
    if (n->target->kind != ExprKind::Name) {
      refuse("Validation Error: Named expression target must be a simple variable name");
      return;
    }
    std::string_view id = static_cast<Name*>(n->target)->id.name;
    if (comp_bound_.contains(id) || host_binds(id)) {
      refuse("SyntaxError: assignment expression cannot rebind comprehension iteration variable '" +
             std::string(id) + "'");
      return;
    }
    if (lambda_bound_.contains(id)) {
      refuse("SyntaxError: assignment expression cannot rebind lambda parameter '" +
             std::string(id) + "'");
      return;
    }
    check_not_debug(id, n->target->range);
    slot = hook("assign", {str(id), n->value}, n->range);
  }

  void call(Expr*& slot) {
    auto* n = static_cast<Call*>(slot);
    expr(n->func);
    check_keywords(n);
    for (Arg& a : n->args) expr(a.value);
    // The callee, then the call's own arguments in their source order.
    Expr* const func[] = {n->func};
    slot = make_hook_call("call", func, std::span<const Arg>(n->args.data, n->args.size), n->range);
  }

  // CPython's order: at each keyword, first its own name, then a later
  // keyword of the same name.
  void check_keywords(Call* n) {
    uint32_t keywords = 0;
    for (const Arg& a : n->args) keywords += a.kind == ArgKind::Keyword;
    if (keywords == 0) return;
    std::vector<const Arg*> later(n->args.size, nullptr);  // next keyword with the same name
    if (keywords > 1) {
      std::unordered_map<std::string_view, const Arg*> next;
      for (uint32_t i = n->args.size; i-- > 0;) {
        const Arg& a = n->args[i];
        if (a.kind != ArgKind::Keyword) continue;
        auto [it, fresh] = next.try_emplace(a.keyword.name, &a);
        if (!fresh) {
          later[i] = it->second;
          it->second = &a;
        }
      }
    }
    for (uint32_t i = 0; i < n->args.size; ++i) {
      const Arg& a = n->args[i];
      if (a.kind != ArgKind::Keyword) continue;
      check_not_debug(a.keyword.name, a.range);
      if (later[i])
        refuse_compile(kCodegen, "keyword argument repeated: " + std::string(a.keyword.name),
                       later[i]->range);
    }
  }

  void lambda(Lambda* n) {
    check_debug_parameters(n);
    for (Param& p : n->posonly)
      if (p.default_value) expr(p.default_value);
    for (Param& p : n->args)
      if (p.default_value) expr(p.default_value);
    for (Param& p : n->kwonly)
      if (p.default_value) expr(p.default_value);
    std::vector<std::string_view> names;
    for (Param& p : n->posonly) names.push_back(p.name.name);
    for (Param& p : n->args) names.push_back(p.name.name);
    for (Param& p : n->kwonly) names.push_back(p.name.name);
    if (n->vararg) names.push_back(n->vararg->name.name);
    if (n->kwarg) names.push_back(n->kwarg->name.name);
    for (auto nm : names) {
      if (is_reserved_name(nm)) {
        refuse("Validation Error: Lambda parameter cannot bind the reserved name '" +
               std::string(nm) + "'");
        return;
      }
    }
    check_duplicate_parameters(n);
    ScopeGuard g(lambda_bound_, names);
    const uint32_t outer = std::exchange(nested_handlers_, 0);
    expr(n->body);
    nested_handlers_ = outer;
  }

  // A parameter named twice, in the order CPython's symbol table meets
  // them (keyword-only parameters before the `*` one).
  void check_duplicate_parameters(const Lambda* n) {
    size_t count = n->posonly.size + n->args.size + n->kwonly.size + (n->vararg ? 1 : 0) +
                   (n->kwarg ? 1 : 0);
    if (count < 2) return;
    std::unordered_set<std::string_view> seen;
    seen.reserve(count);
    auto add = [&](const Param& p) {
      if (seen.insert(p.name.name).second) return true;
      refuse_compile(kSymbols,
                     "duplicate argument '" + std::string(p.name.name) + "' in function definition",
                     p.name.range);
      return false;
    };
    for (const Param& p : n->posonly)
      if (!add(p)) return;
    for (const Param& p : n->args)
      if (!add(p)) return;
    for (const Param& p : n->kwonly)
      if (!add(p)) return;
    if (n->vararg && !add(*n->vararg)) return;
    if (n->kwarg) add(*n->kwarg);
  }

  // Parameters named __debug__, in the order CPython's code generation
  // checks them.
  void check_debug_parameters(const Lambda* n) {
    for (const Param& p : n->posonly) check_not_debug(p.name.name, p.name.range);
    for (const Param& p : n->args) check_not_debug(p.name.name, p.name.range);
    if (n->vararg) check_not_debug(n->vararg->name.name, n->vararg->name.range);
    for (const Param& p : n->kwonly) check_not_debug(p.name.name, p.name.range);
    if (n->kwarg) check_not_debug(n->kwarg->name.name, n->kwarg->name.range);
  }

  // Names bound by a comprehension target (`starred`: its starred items
  // too); false after a refusal.
  bool collect_targets(Expr* t, bool starred, std::vector<std::string_view>& out) {
    if (t->kind == ExprKind::Name) {
      out.push_back(static_cast<Name*>(t)->id.name);
      return true;
    }
    if (t->kind == ExprKind::Tuple) {
      for (Expr* e : static_cast<Tuple*>(t)->elts)
        if (!collect_targets(e, starred, out)) return false;
      return true;
    }
    if (t->kind == ExprKind::Starred && starred)
      return collect_targets(static_cast<Starred*>(t)->value, starred, out);
    refuse("Validation Error: Unsupported target type in comprehension: " + debug_render(t));
    return false;
  }

  void comprehension(Comp* n) {
    for (const Comprehension& g : n->generators) {
      if (g.is_async) {
        refuse("Validation Error: Async comprehensions are not allowed for security reasons");
        return;
      }
    }
    std::vector<std::string_view> bound;
    const bool hosts = n == host_comprehension_;
    for (const Comprehension& g : n->generators)
      if (!collect_targets(g.target, hosts, bound)) return;
    for (auto nm : bound) {
      if (is_reserved_name(nm)) {
        refuse("Validation Error: Comprehension target cannot bind the reserved name '" +
               std::string(nm) + "'");
        return;
      }
    }
    // The first iterable is read in the enclosing scope; every other part
    // sees all the comprehension's names.  The names are bound once for all
    // those parts (binding them anew for each clause would cost clauses x
    // names).
    Comprehension& first = n->generators[0];
    ++in_comp_iter_;
    expr(first.iter);
    --in_comp_iter_;
    ScopeGuard s(comp_bound_, bound);
    // CPython 3.12 and later compile a list, set or dict comprehension into
    // the code around it, inside an exception handler of its own, and
    // overflow their fixed table of nested handlers (a crash, not an error)
    // past about 20.  A generator expression is a function of its own whose
    // body starts inside one handler.
    const uint32_t outer = nested_handlers_;
    if (n->kind == ExprKind::GeneratorExp) {
      nested_handlers_ = 1;
    } else if (++nested_handlers_ > kMaxNestedComprehensions) {
      refuse_compile(kCodegen, std::string(kTooManyComprehensions),
                     Range{n->range.start, n->range.start + 1});
    }
    for (uint32_t i = 0; i < n->generators.size; ++i) {
      Comprehension& g = n->generators[i];
      if (i > 0) {
        ++in_comp_iter_;
        expr(g.iter);
        --in_comp_iter_;
      }
      check_store_target(g.target);
      for (Expr*& c : g.ifs) expr(c);
    }
    expr(n->elt);
    if (n->value) expr(n->value);
    nested_handlers_ = outer;
  }

  // A field's conversion operand.  A debug field (`{x=}`) with neither a
  // conversion nor a format spec is shown with repr(), as CPython does.
  Expr* conversion(const FStringField* f) {
    char c = f->conversion;
    if (!c && f->debug && !f->has_format_spec) c = 'r';
    if (!c) return none();
    char text[2] = {c, 0};
    return str(text);
  }

  // Literal text for a str.format template: braces doubled, so that they
  // stay text there and open no field of their own (which would read
  // attributes or items of the arguments with no hook in between).
  static void append_format_literal(std::string& out, std::string_view literal) {
    for (char c : literal) {
      if (c == '{' || c == '}') out.push_back(c);
      out.push_back(c);
    }
  }

  // A replacement field's expression, rewritten.  A starred expression
  // cannot stand as a whole field (CPython refuses it); rewritten, its items
  // would take the places of the conversion and format-spec operands that
  // the sandbox builds.  A starred item inside a tuple display is fine.
  void field_value(FStringField* f) {
    if (f->value->kind == ExprKind::Starred)
      refuse_compile(kCodegen, "cannot use starred expression here", f->value->range);
    expr(f->value);
  }

  // A field nested in a format spec reaches the spec as its value alone: the
  // spec operand has no place for a conversion or a spec of its own (nor
  // for the text and the repr() of a debug field), and dropping them would
  // give another spec than CPython's.  An empty spec (`{w:}`) changes
  // nothing and stays.  The refusal stands where the conversion or spec
  // begins; what the spec holds comes after it and is checked like
  // anything else (its reads are not kept: the expression is refused).
  void check_nested_field(FStringField* f) {
    if (f->conversion || f->debug || (f->has_format_spec && f->format_spec.size > 0))
      refuse("Validation Error: Nested replacement field cannot carry its own conversion, format "
             "spec or '='" +
             at_byte_range(f->range, quoting_));
    if (!f->has_format_spec) return;
    const size_t kept = reads.size();
    for (FStringElement& el : f->format_spec) {
      if (!el.is_field) continue;
      field_value(el.field);
      check_nested_field(el.field);
    }
    reads.resize(kept);
  }

  // The format-spec operand of a replacement field.
  Expr* format_spec(FStringField* f, bool tstring) {
    if (!f->has_format_spec) return str("");
    std::string text;
    std::string doubled;  // literal braces escaped for str.format
    std::vector<Expr*> args;
    for (FStringElement& el : f->format_spec) {
      if (!el.is_field) {
        text.append(el.literal);
        append_format_literal(doubled, el.literal);
        continue;
      }
      field_value(el.field);
      check_nested_field(el.field);
      args.push_back(el.field->value);
      text += "{}";
      doubled += "{}";
    }
    if (args.empty()) return str(text);
    if (!tstring) {
      // The host builds the spec with str.format, as Python does: a literal
      // brace left single would open a field of its own there and read
      // attributes or items of the arguments with no hook in between.
      auto* t = node<Tuple>(ExprKind::Tuple, {});
      std::vector<Expr*> elts{str(doubled)};
      elts.insert(elts.end(), args.begin(), args.end());
      t->elts = arena_.list(elts);
      t->parenthesized = true;
      return t;
    }
    auto* attr = node<Attribute>(ExprKind::Attribute, {});
    attr->value = str(doubled);
    attr->attr.name = attr->attr.written = "format";
    std::vector<Arg> call_args;
    for (Expr* a : args) call_args.push_back(positional(a));
    return make_call_expr(attr, call_args, {});
  }

  void fstring(Expr*& slot) {
    auto* n = static_cast<JoinedStr*>(slot);
    std::string tmpl;
    std::vector<Expr*> fields;
    // The host renders the template with str.format: literal braces are
    // doubled, each field is "{}", so template.format(*formatted fields)
    // is the f-string's own text.  A debug field's text is literal text
    // before its "{}".
    for (FStringPart& part : n->parts) {
      if (!part.is_interpolated) {
        append_format_literal(tmpl, part.literal.value);
        continue;
      }
      for (FStringElement& el : part.elements) {
        if (!el.is_field) {
          append_format_literal(tmpl, el.literal);
          continue;
        }
        FStringField* f = el.field;
        field_value(f);
        Expr* conv = conversion(f);
        Expr* spec = format_spec(f, false);
        if (f->debug) append_format_literal(tmpl, f->debug_value);
        tmpl += "{}";
        auto* t = node<Tuple>(ExprKind::Tuple, {});
        t->elts = arena_.list<Expr*>({f->value, conv, spec});
        t->parenthesized = true;
        fields.push_back(t);
      }
    }
    std::vector<Expr*> operands{str(tmpl)};
    operands.insert(operands.end(), fields.begin(), fields.end());
    slot = hook("format", operands, n->range);
  }

  void tstring(Expr*& slot) {
    auto* n = static_cast<JoinedStr*>(slot);
    std::vector<Expr*> operands;
    // The string operand just before the current place, if the last
    // operand is one: a debug field's text goes at its end.
    Constant* last_text = nullptr;
    for (FStringPart& part : n->parts) {
      for (FStringElement& el : part.elements) {
        if (!el.is_field) {
          last_text = static_cast<Constant*>(str(el.literal));
          operands.push_back(last_text);
          continue;
        }
        FStringField* f = el.field;
        field_value(f);
        Expr* conv = conversion(f);
        Expr* spec = format_spec(f, true);
        if (f->debug) {
          if (last_text) {
            last_text->value = arena_.copy(std::string(last_text->value) + std::string(f->debug_value));
          } else {
            operands.push_back(str(f->debug_value));
          }
        }
        operands.push_back(hook("interpolation", {f->value, str(""), conv, spec}, f->range));
        last_text = nullptr;
      }
    }
    slot = hook("template", operands, n->range);
  }
};

bool is_nd_digit(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c >= '0' && c <= '9') {
    ++i;
    return true;
  }
  if (c < 0x80) return false;
  size_t j = i;
  char32_t cp = decode_utf8(s, j);
  if (general_category(cp) != GeneralCategory::Nd) return false;
  i = j;
  return true;
}

// Reads a run of digits as an unsigned number; 0 when it is not plain ASCII
// or does not fit in 64 bits.
uint64_t read_number(std::string_view digits) {
  uint64_t v = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
    uint64_t d = static_cast<uint64_t>(ch - '0');
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// Rewrites every "byte range N..M" of `msg` (offsets of the parsed text) as
// `quoting` says.
std::string rewrite_byte_ranges(const std::string& msg, const Quoting& quoting) {
  const std::string_view plain = quoting.text;
  static constexpr std::string_view kLead = "byte range ";
  std::string out;
  out.reserve(msg.size() + 32);
  size_t i = 0;
  std::string_view m(msg);
  while (i < m.size()) {
    size_t hit = m.find(kLead, i);
    if (hit == std::string_view::npos) break;
    size_t p = hit + kLead.size();
    size_t a0 = p;
    while (p < m.size() && is_nd_digit(m, p)) {}
    size_t a1 = p;
    bool ok = a1 > a0 && m.substr(p, 2) == "..";
    size_t b0 = p + 2, b1 = b0;
    if (ok) {
      p = b0;
      while (p < m.size() && is_nd_digit(m, p)) {}
      b1 = p;
      ok = b1 > b0;
    }
    if (!ok) {
      out.append(m.substr(i, hit + 1 - i));
      i = hit + 1;
      continue;
    }
    out.append(m.substr(i, hit - i));
    uint64_t n = read_number(m.substr(a0, a1 - a0));
    uint64_t mm = read_number(m.substr(b0, b1 - b0));
    uint64_t start = quoting.at(n);
    uint64_t end = quoting.at(mm);
    out += "byte range ";
    out += std::to_string(start);
    out += "..";
    out += std::to_string(end);
    // The excerpt never cuts a character: it needs both ends on boundaries.
    if (end > start && end <= plain.size() && is_char_boundary(plain, start) &&
        is_char_boundary(plain, end)) {
      out += ": '";
      out.append(plain.substr(start, end - start));
      out += "'";
    }
    i = b1;
  }
  out.append(m.substr(i));
  return out;
}

constexpr std::string_view kTooDeep =
    "SyntaxError: too many nested parentheses: the rewritten expression would need more than 200 "
    "levels of nested brackets";
static_assert(kMaxBracketNesting == 200);

// CPython's parser gives up past 6000 levels of its rule stack (3.11 to
// 3.13), with a MemoryError rather than a SyntaxError; a bracket takes about
// 30 of them, so deeply nested comparisons, tuples or lambdas in displays
// fail before their 200 brackets do.  The estimate counts each construct at
// the most it costs on any of those interpreters, so the bound is the 5975
// levels a rewritten text may take above what its deepest name needs, with
// no margin of its own.
constexpr size_t kMaxParserDepth = 5975;
constexpr std::string_view kTooDeepForParser =
    "SyntaxError: too deeply nested: the rewritten expression would need more than 5975 levels of "
    "CPython's parser stack (about 30 for each nested bracket)";
static_assert(kMaxParserDepth == 5975);

}  // namespace

bool is_reserved_name(std::string_view name) {
  for (const char* r : kReserved)
    if (name == r) return true;
  return false;
}

namespace {

std::string parse_error_text(const ParseError& e, const Quoting& quoting) {
  return rewrite_byte_ranges("Parse error: " + describe(e), quoting);
}

Quoting prefixed(std::string_view plain, uint64_t prefix_len) {
  return Quoting{plain, -static_cast<int64_t>(prefix_len)};
}

// The stretch of `to_parse` that holds `plain`, when `to_parse` is one of
// the wrappings that read an expression text: an opening parenthesis and a
// prefix without brackets, strings, comments or line joins, the text, then
// a line feed and a closing parenthesis.  Its closers may close the
// wrapping's parenthesis (a loop clause that does is refused by its caller,
// with a message of its own), and the wrapping closes no more than it
// opens, so only messages depend on the stretch.
std::optional<pysyn::Stretch> wrapped_stretch(std::string_view to_parse, std::string_view plain,
                                              uint64_t prefix_len) {
  constexpr std::string_view kSuffix = "\n)";
  if (prefix_len == 0 || to_parse.size() != prefix_len + plain.size() + kSuffix.size()) return std::nullopt;
  const std::string_view prefix = to_parse.substr(0, prefix_len);
  if (prefix[0] != '(' || prefix.find_first_of("()[]{}'\"#\\", 1) != std::string_view::npos ||
      to_parse.substr(prefix_len, plain.size()) != plain || !to_parse.ends_with(kSuffix))
    return std::nullopt;
  const auto start = static_cast<uint32_t>(prefix_len);
  return pysyn::Stretch{Range{start, static_cast<uint32_t>(start + plain.size())}, false};
}

}  // namespace

std::optional<std::string> nesting_refusal(const pysyn::Expr* rendered) {
  if (rendered_bracket_depth(rendered) > kMaxBracketNesting) return std::string(kTooDeep);
  if (rendered_parser_depth(rendered) > kMaxParserDepth) return std::string(kTooDeepForParser);
  return std::nullopt;
}

std::string parse_error_message(const pysyn::ParseError& e, std::string_view plain, uint64_t prefix_len) {
  return parse_error_text(e, prefixed(plain, prefix_len));
}

Result<std::unique_ptr<ParsedExpression>, std::string> parse_python_expression(
    std::string_view to_parse, std::string_view plain, uint64_t prefix_len) {
  // (A source beyond 32-bit offsets is refused as too long before any
  // bracket is read.)
  auto parsed = pysyn::parse_expression(to_parse, wrapped_stretch(to_parse, plain, prefix_len));
  if (parsed) return std::move(parsed.value());
  return Err<std::string>{parse_error_message(parsed.error(), plain, prefix_len)};
}

Result<std::unique_ptr<ParsedExpression>, std::string> parse_expression_text(std::string_view text,
                                                                             const Surroundings& around) {
  static_assert(kPrefix == pysyn::kWrapPrefix);
  auto parsed = pysyn::parse_wrapped_expression(text);
  if (parsed) return std::move(parsed.value());
  return Err<std::string>{parse_error_text(parsed.error(), quoting_of(text, around))};
}

Result<TransformedExpression, std::string> transform_expression(std::string_view text,
                                                                const HostLimits& limits) {
  auto parsed = parse_expression_text(text, Surroundings{});
  if (!parsed) return Err<std::string>{std::move(parsed.error())};
  return transform_parsed(std::move(parsed.value()), limits);
}

Result<TransformedExpression, std::string> transform_parsed(std::unique_ptr<ParsedExpression> tree,
                                                            const HostLimits& limits) {
  return transform_parsed_as(std::move(tree), true, limits);
}

Result<TransformedExpression, std::string> transform_parsed_as(std::unique_ptr<ParsedExpression> tree,
                                                               bool rewrite, const HostLimits& limits,
                                                               const Surroundings& around) {
  std::string_view wrapped(tree->source);
  const std::string_view plain = wrapped.size() >= 2 * kPrefix
                                     ? wrapped.substr(kPrefix, wrapped.size() - 2 * kPrefix)
                                     : std::string_view();
  Transformer t(tree->arena, quoting_of(plain, around));
  t.rewrite = rewrite;
  t.int_max_str_digits = limits.int_max_str_digits;
  t.place_in(around, tree->root);
  // Measured before the rewrite, which builds its nodes without depths.
  const bool measure =
      around.measure_nesting && tree->root && !far_within_nesting_bounds(tree->root->depth);
  t.expr(tree->root);
  if (t.error) return Err<std::string>{std::move(*t.error)};
  for (auto& c : t.compile_error) {
    if (c) return Err<std::string>{"SyntaxError: " + c->message + at_byte_range(c->range, t.quoting(), c->shorten)};
  }
  // Every hook call adds a level of parentheses that the text did not have.
  if (measure) {
    if (auto too_deep = nesting_refusal(tree->root)) return Err<std::string>{std::move(*too_deep)};
  }

  TransformedExpression out;
  std::string_view w = wrapped;
  // The walk meets most names in source order already; a sorted list is
  // its own stable sort.
  const auto by_start = [](Range a, Range b) { return a.start < b.start; };
  if (!std::is_sorted(t.reads.begin(), t.reads.end(), by_start))
    std::stable_sort(t.reads.begin(), t.reads.end(), by_start);
  LineColumns lines(w);
  out.used_variables.reserve(t.reads.size());
  for (Range r : t.reads) {
    Token tok;
    tok.content.assign(w.substr(r.start, r.end - r.start));
    tok.start_index = r.start > kPrefix ? r.start - kPrefix : 0;
    tok.end_index = r.end > kPrefix ? r.end - kPrefix : 0;
    lines.at(r.start, tok.line, tok.column);
    tok.line = tok.line > 1 ? tok.line - 1 : 1;
    out.used_variables.push_back(std::move(tok));
  }
  out.comments = extract_comments(w);
  // Without the rewrite the tree holds stand-ins where hooks would be: it
  // is released here, never handed out.
  if (rewrite) out.expression = std::move(tree);
  return out;
}

Result<std::string, std::string> safe_eval(std::string_view text, const HostLimits& limits) {
  auto r = transform_expression(text, limits);
  if (!r) return Err<std::string>{std::move(r.error())};
  return pysyn::render_expression(r.value().expression->root);
}

}  // namespace nv::safe_eval
