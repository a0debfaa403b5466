/*
 * Answers questions about browser scripts by parsing them and reading the scope tables. One
 * analysis wraps a fragment in a generated function and reports its free identifiers; the other
 * two look for component initializers in a whole script and report either scope facts or member
 * accesses that are proven. Each starts with parse_checked, and its ok flag is set only after the
 * parse succeeds, so an empty result with ok set means nothing was found. Offsets are bytes into
 * the caller's text, and results are sorted by position.
 */
#include "browser_script/analysis.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "browser_script/component_visitor.h"
#include "js_syntax/parser.h"
#include "js_syntax/scope.h"
#include "js_syntax/visit.h"

namespace nv::browser {
namespace {

using js::Kind;
using js::Node;

// Parses and analyses `text`; false when either reports an error.
bool parse_checked(std::string_view text, js::ParsedModule& m, js::ScopeTables& scopes) {
  return js::parse_and_analyze(text, m, scopes);
}

// std::unique compares with == and only drops neighbours, so less must bring equal items together.
// Items that tie under less but differ under == are both kept, in their original order.
template <class T, class Less>
void sort_unique(std::vector<T>& v, Less less) {
  std::stable_sort(v.begin(), v.end(), less);
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

bool by_position(const FreeIdentifier& a, const FreeIdentifier& b) {
  if (a.start != b.start) return a.start < b.start;
  if (a.end != b.end) return a.end < b.end;
  return a.name < b.name;
}

// Is the parsed wrapper exactly the generated function with the input in
// its body?
bool wrapper_intact(const Node* program, BrowserMode mode, uint32_t prefix, uint32_t input_len,
                    uint32_t total) {
  // Input that closes the body early leaves more than one top-level item: `} f(); {` in statement
  // mode gives a function, a call and a block, and is refused.
  if (program->list.size != 1) return false;
  const Node* fn = program->list[0];
  if (fn->kind != Kind::FunctionDeclaration || !fn->b) return false;
  const Node* body = fn->b;
  if (mode == BrowserMode::Statement) {
    // The body's brace is the second-to-last byte of the prefix, and the body must run to the end
    // of the wrapped text. With a prefix of 20 bytes it has to start at 18.
    return body->start == prefix - 2 && body->end == total;
  }
  if (body->list.size != 1) return false;
  const Node* ret = body->list[0];
  if (ret->kind != Kind::ReturnStatement || !ret->a) return false;
  const Node* paren = ret->a;
  // The parentheses around the input must be the whole returned expression. For a prefix of 30 and
  // an input of 5 bytes they span 28 to 37. Input such as `1) + (2` parses, but returns a sum and
  // not one parenthesized expression, so it is refused.
  return paren->kind == Kind::ParenthesizedExpression && paren->start == prefix - 2 &&
         paren->end == prefix + input_len + 2;
}

}  // namespace

// The match is exact and case-sensitive; another spelling gives nullopt.
std::optional<BrowserMode> browser_mode(std::string_view mode) {
  if (mode == "expression") return BrowserMode::Expression;
  if (mode == "statement") return BrowserMode::Statement;
  return std::nullopt;
}

BrowserAnalysis analyze_browser_source(std::string_view input, BrowserMode mode) {
  BrowserAnalysis out;
  std::string_view prefix = mode == BrowserMode::Expression ? kExpressionPrefix : kStatementPrefix;
  std::string_view suffix = mode == BrowserMode::Expression ? kExpressionSuffix : kStatementSuffix;
  // Leaves room for the wrapper, so that offsets into the wrapped text fit in uint32_t. The casts
  // below rely on prefix and suffix together staying within 64 bytes.
  if (input.size() > UINT32_MAX - 64) return out;
  std::string wrapped;
  wrapped.reserve(prefix.size() + input.size() + suffix.size());
  wrapped.append(prefix).append(input).append(suffix);
  js::ParsedModule m;
  js::ScopeTables scopes;
  if (!parse_checked(wrapped, m, scopes)) return out;
  uint32_t p = static_cast<uint32_t>(prefix.size());
  uint32_t len = static_cast<uint32_t>(input.size());
  if (!wrapper_intact(m.program, mode, p, len, static_cast<uint32_t>(wrapped.size()))) return out;
  out.ok = true;
  for (uint32_t id : scopes.unresolved) {
    const js::Reference& ref = scopes.references[id];
    // Keeps only references that lie inside the input and are not empty, then shifts them back:
    // with a prefix of 30, a reference at 34 to 37 is reported as 4 to 7.
    if (ref.start >= p && ref.end <= p + len && ref.start < ref.end)
      out.identifiers.push_back(FreeIdentifier{std::string(m.names.text(ref.name)), ref.start - p, ref.end - p});
  }
  // Sorted but not made unique, so a name used twice is listed at both places.
  std::stable_sort(out.identifiers.begin(), out.identifiers.end(), by_position);
  return out;
}

ComponentSourceFacts collect_component_scope_writes(std::string_view script) {
  ComponentSourceFacts out;
  js::ParsedModule m;
  js::ScopeTables scopes;
  if (!parse_checked(script, m, scopes)) return out;
  ComponentScopeVisitor v;
  v.scopes = &scopes;
  // Lenient discovery is used for these facts, while analyze_component_members asks for Strict
  // before it calls anything proven.
  v.mode = Discovery::Lenient;
  find_component_initializers(v);
  out.ok = true;

  out.writes = std::move(v.writes);
  sort_unique(out.writes, [](const ScopeWrite& a, const ScopeWrite& b) {
    if (a.name_start != b.name_start) return a.name_start < b.name_start;
    if (a.name_end != b.name_end) return a.name_end < b.name_end;
    return a.name < b.name;
  });

  for (InitializerMember& im : v.members) {
    MemberFact f{std::move(im.key), std::move(im.local), im.local_start, im.local_end, {}};
    // The strings were moved out of im above, but symbol is a plain number and still valid. A
    // member without a symbol keeps an empty reference list.
    if (im.symbol != js::kNone) {
      for (uint32_t r : scopes.references_of(im.symbol)) {
        const js::Reference& ref = scopes.references[r];
        f.references.push_back(SourceRange{ref.start, ref.end});
      }
    }
    sort_unique(f.references, [](const SourceRange& a, const SourceRange& b) {
      return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    out.members.push_back(std::move(f));
  }
  sort_unique(out.members, [](const MemberFact& a, const MemberFact& b) {
    if (a.local_start != b.local_start) return a.local_start < b.local_start;
    if (a.local_end != b.local_end) return a.local_end < b.local_end;
    return a.local < b.local;
  });

  // Initializer functions nest or are disjoint, so the outermost ones are
  // enough to test containment.
  std::vector<SourceRange> outer = v.initializers;
  // At equal starts the longer range comes first, so an outer function precedes those it contains.
  std::sort(outer.begin(), outer.end(), [](const SourceRange& a, const SourceRange& b) {
    return a.start != b.start ? a.start < b.start : a.end > b.end;
  });
  std::vector<SourceRange> merged;
  for (const SourceRange& r : outer) {
    // Nested ranges fold into the outer one: 10–50, 20–30 and 60–80 become 10–50 and 60–80. The
    // result is sorted and disjoint, which the search below needs.
    if (!merged.empty() && r.start < merged.back().end) {
      merged.back().end = std::max(merged.back().end, r.end);
    } else {
      merged.push_back(r);
    }
  }
  for (uint32_t id : scopes.unresolved) {
    const js::Reference& ref = scopes.references[id];
    if (ref.start >= ref.end) continue;
    // Finds the first range that starts after the reference, so the one before it is the only
    // candidate. With 10–50 and 60–80, a reference at 55 steps back to 10–50 and fails the end
    // test, while one at 5 has no range before it.
    auto it = std::upper_bound(merged.begin(), merged.end(), ref.start,
                               [](uint32_t pos, const SourceRange& r) { return pos < r.start; });
    if (it == merged.begin()) continue;
    --it;
    if (it->start <= ref.start && ref.end <= it->end)
      out.free_identifiers.push_back(FreeIdentifier{std::string(m.names.text(ref.name)), ref.start, ref.end});
  }
  sort_unique(out.free_identifiers, by_position);
  return out;
}

namespace {

// Members under other keys are left out of the proof by analyze_component_members.
bool is_context_binding_name(std::string_view key) {
  return key == "data" || key == "scope" || key == "state" || key == "props";
}

// Records the accesses on proven members.  The scope analysis lists every
// member expression whose object is an identifier, with its reference, so
// only those whose reference names a proven member are looked at.
class MemberAccessCollector {
 public:
  MemberAccessCollector(std::string_view source, const js::ScopeTables& scopes,
                        const std::vector<InitializerMember>& proven)
      : source_(source), scopes_(scopes), proven_(proven) {
    // emplace keeps the first entry, so if two proven members share a symbol, accesses are
    // recorded under the first one's key.
    for (size_t i = 0; i < proven.size(); ++i) first_.emplace(proven[i].symbol, i);
  }

  void run() {
    for (const auto& [member, ref] : scopes_.identifier_members) {
      if (ref == js::kNone) continue;
      // An unresolved name has no symbol and cannot be a proven member, even if it is spelled like
      // one.
      uint32_t symbol = scopes_.references[ref].symbol;
      if (symbol == js::kNone) continue;
      auto it = first_.find(symbol);
      if (it == first_.end()) continue;
      access(member, proven_[it->second].key);
    }
  }

  std::vector<MemberAccess> accesses;

 private:
  // Handles `x.name` and `x["name"]`. Private names and other computed keys are skipped, since
  // they give no property name that can be read from the source.
  void access(const Node* n, const std::string& key) {
    const Node* prop = n->b;
    if (!n->has(js::F_COMPUTED)) {
      if (prop->kind != Kind::PrivateIdentifier) record(n->a, key, prop->str, prop->start, prop->end);
    } else if (prop->kind == Kind::StringLiteral && prop->start + 1 <= prop->end - 1) {
      // The recorded range leaves out the quotes: a literal `"name"` at 20 to 26 gives 21 to 25. A
      // literal with escapes differs from its parsed value and is skipped, so the source at the
      // range always spells the property.
      std::string_view raw = source_.substr(prop->start + 1, prop->end - prop->start - 2);
      if (raw == prop->str) record(n->a, key, prop->str, prop->start + 1, prop->end - 1);
    }
  }
  void record(const Node* object, const std::string& key, std::string_view property, uint32_t start,
              uint32_t end) {
    // For `(data).x` the object range covers `data` without the parentheses.
    const Node* id = js::skip_parens(object);
    accesses.push_back(MemberAccess{key, std::string(property), id->start, id->end, start, end});
  }

  std::string_view source_;
  // These references are borrowed, so the scope tables and the proven list must outlive the
  // collector and stay unchanged while it runs.
  const js::ScopeTables& scopes_;
  const std::vector<InitializerMember>& proven_;
  std::unordered_map<uint32_t, size_t> first_;
};

// A direct call of eval: `eval(...)` or `(eval)(...)`, not an optional call.
bool calls_eval_directly(const js::ScopeTables& scopes) {
  for (const Node* call : scopes.identifier_calls) {
    const Node* callee = js::skip_parens(call->a);
    // An eval that resolves to a symbol in the script is an ordinary function and does not count.
    if (!call->has(js::F_OPTIONAL) && callee->str == "eval" && scopes.resolved_symbol(callee) == js::kNone)
      return true;
  }
  return false;
}

}  // namespace

MemberProof analyze_component_members(std::string_view script) {
  MemberProof out;
  js::ParsedModule m;
  js::ScopeTables scopes;
  if (!parse_checked(script, m, scopes)) return out;
  out.ok = true;
  ComponentScopeVisitor v;
  v.scopes = &scopes;
  v.mode = Discovery::Strict;
  find_component_initializers(v);

  std::vector<InitializerMember> proven;
  for (InitializerMember& im : v.members) {
    // A member qualifies only if it is plain, has one of the context names as its key and is bound
    // to a symbol whose references can be checked.
    if (!im.plain || !is_context_binding_name(im.key) || im.symbol == js::kNone) continue;
    bool written = false;
    // One write is enough to disqualify the member, because after it the local name may no longer
    // hold the original value.
    for (uint32_t r : scopes.references_of(im.symbol))
      if (scopes.references[r].is_write()) written = true;
    if (!written) proven.push_back(std::move(im));
  }
  if (proven.empty()) return out;
  // Direct eval can read and reassign local bindings without leaving a reference in the scope
  // tables, so one such call in the script drops every access. The result still has ok set.
  if (calls_eval_directly(scopes)) return out;

  MemberAccessCollector collector(script, scopes, proven);
  collector.run();
  out.accesses = std::move(collector.accesses);
  // Ordered by object and then by property position.
  sort_unique(out.accesses, [](const MemberAccess& a, const MemberAccess& b) {
    if (a.object_start != b.object_start) return a.object_start < b.object_start;
    if (a.property_start != b.property_start) return a.property_start < b.property_start;
    return a.property_end < b.property_end;
  });
  return out;
}

}  // namespace nv::browser
