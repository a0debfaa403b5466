/*
 * Turns a request for outputs and messages of one locale into a JSON artifact that carries just
 * the FTL they need. build_browser_artifact expands the request to manifest outputs, groups their
 * internal ids by bundle locale and has render_browser_bundle cut each bundle. That cut follows
 * references between messages, which the collect_ functions gather from the parsed patterns.
 * write_body then runs twice over one Artifact, first for the text to digest and then for the
 * record that carries the digest. The first problem found ends the work with an I18nDiagnostic.
 */
#include "i18n/browser_artifact.h"

#include <algorithm>
#include <map>
#include <vector>

#include "base/digest.h"
#include "base/quoted.h"
#include "fluent/parser.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

namespace {

I18nDiagnostic fail(const char* code, std::string message) {
  return I18nDiagnostic::simple(code, std::move(message));
}

// ---- references -------------------------------------------------------------

void collect_pattern(const fluent::Pattern& p, IdSet& out);

void collect_inline(const fluent::InlineExpression& e, IdSet& out);

void collect_arguments(const fluent::CallArguments& args, IdSet& out) {
  for (const auto& a : args.positional) collect_inline(a, out);
  for (const auto& n : args.named) collect_inline(n.value, out);
}

// Every variant counts, whichever one the selector picks at run time, so a select keeps the
// targets of all its branches.
void collect_expression(const fluent::Expression& e, IdSet& out) {
  if (const auto* sel = std::get_if<fluent::SelectExpression>(&e.value)) {
    collect_inline(sel->selector, out);
    for (const auto& v : sel->variants) collect_pattern(v.value, out);
  } else {
    collect_inline(std::get<fluent::InlineExpression>(e.value), out);
  }
}

// The parser bounds the nesting of placeables, selects and calls, which
// bounds this recursion.
void collect_inline(const fluent::InlineExpression& e, IdSet& out) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, fluent::MessageReference>) {
          // The id alone is kept, without any attribute: the cut works on whole messages, so a
          // reference to `menu.title` needs all of `menu`.
          out.insert(std::string(x.id.name.view()));
        } else if constexpr (std::is_same_v<T, fluent::TermReference>) {
          // The term's own name is not collected, just the references in its arguments;
          // render_browser_bundle accepts no entries but messages, so a term could not be looked
          // up there.
          if (x.arguments) collect_arguments(*x.arguments, out);
        } else if constexpr (std::is_same_v<T, fluent::FunctionReference>) {
          collect_arguments(x.arguments, out);
        } else if constexpr (std::is_same_v<T, fluent::Placeable>) {
          if (x.expression) collect_expression(*x.expression, out);
        }
      },
      e.value);
}

void collect_pattern(const fluent::Pattern& p, IdSet& out) {
  for (const auto& el : p.elements) {
    if (const auto* pl = std::get_if<fluent::Placeable>(&el)) {
      if (pl->expression) collect_expression(*pl->expression, out);
    }
  }
}

// ---- the request --------------------------------------------------------------

struct Request {
  std::vector<std::string> outputs;
  std::vector<std::string> messages;
};

// The order matters: read_request tells the fields apart by index, 0 for outputs and 1 for
// messages.
constexpr json::FieldSpec kRequestFields[] = {{"outputs", json::Presence::Default},
                                              {"messages", json::Presence::Default}};
constexpr json::RecordSpec kRequestSpec{"struct BrowserArtifactRequest", kRequestFields, true};

// Sets `error` only on failure; `out` may by then hold the strings read before it.
bool read_request(std::string_view text, Request& out, json::Error& error) {
  json::Reader r(text);
  bool ok = r.read_record(kRequestSpec, [&](size_t k, json::Reader& in) {
    auto& list = k == 0 ? out.outputs : out.messages;
    return in.read_seq([&](json::Reader& e) {
      std::string s;
      if (!e.read_string(s)) return false;
      list.push_back(std::move(s));
      return true;
    });
  });
  if (ok) ok = r.end();
  if (!ok) error = r.error();
  return ok;
}

// The three views borrow their text, so the catalog and the caller's locale must outlive this.
// `messages` is sorted by output, so the order of the request does not show in the artifact.
struct Artifact {
  std::string_view revision;
  std::string_view formats_revision;
  std::string_view locale;
  std::map<std::string, BundleEntry> messages;
  StringMap bundles;
};

// Writes the same values in the same order either as a record, `{"schema_version":1,...`, or as a
// bare array, `[1,...`. The closing bracket is left to the caller, which lets the record gain one
// more member. Reordering the members changes every revision.
void write_body(const Artifact& a, std::string& out, bool as_record) {
  auto member = [&](const char* name) {
    if (as_record) {
      out += '"';
      out += name;
      out += "\":";
    }
  };
  out += as_record ? '{' : '[';
  member("schema_version");
  out += '1';
  out += ',';
  member("runtime");
  json::write_string(out, kBrowserRuntime);
  out += ',';
  member("catalog_revision");
  json::write_string(out, a.revision);
  out += ',';
  member("formats_revision");
  json::write_string(out, a.formats_revision);
  out += ',';
  member("requested_locale");
  json::write_string(out, a.locale);
  out += ',';
  member("messages");
  write_bundle_entry(a.messages, out);
  out += ',';
  member("bundles");
  write_string_map(a.bundles, out);
}

}  // namespace

I18nDiagnostic missing_browser_bundle_error(std::string_view key) {
  return fail("I18N_BROWSER_BUNDLE", "browser partition refers to missing bundle " + quoted(key));
}

// With `needed` holding `a`, where `a` refers to `b` and nothing refers to `c`, the result is the
// text of `a` and `b`. A single parse error refuses the whole bundle, since the cut relies on the
// parsed offsets.
Result<std::string, I18nDiagnostic> render_browser_bundle(std::string_view text, const IdSet& needed) {
  fluent::ParseOptions options;
  options.max_nesting = fluent::kBundleNestingLimit;
  fluent::ParseResult parsed = fluent::parse_resource(text, options);
  if (!parsed.errors.empty()) {
    std::vector<std::string> items;
    for (const auto& e : parsed.errors) items.push_back(fluent::describe_parse_error(e));
    return Err{fail("I18N_BROWSER_BUNDLE", "could not parse checked browser bundle: " + fluent::join_errors(items))};
  }
  // Only the start is stored, the offset of the id; a message ends where the next one in `list`
  // starts.
  struct BundleMessage {
    std::string id;
    uint64_t start;
    IdSet references;
  };
  std::vector<BundleMessage> list;
  for (const auto& entry : parsed.resource.body) {
    const auto* m = std::get_if<fluent::Message>(&entry);
    // A slice runs up to the next message, so any other entry, such as a term, would be carried
    // along with the message before it.
    if (!m) return Err{fail("I18N_BROWSER_BUNDLE", "checked browser bundle contains a non-message entry")};
    BundleMessage bm{std::string(m->id.name.view()), m->id.name.start, {}};
    if (m->value) collect_pattern(*m->value, bm.references);
    // Attributes count as well, because a slice holds the message together with its attributes.
    for (const auto& a : m->attributes) collect_pattern(a.value, bm.references);
    list.push_back(std::move(bm));
  }
  // The slices below take the next element's start as their end, so the starts must ascend.
  std::stable_sort(list.begin(), list.end(),
                   [](const BundleMessage& a, const BundleMessage& b) { return a.start < b.start; });
  // A later message of a repeated id replaces the earlier one in the index.
  std::map<std::string_view, size_t, std::less<>> index;
  // The keys are views of the ids in `list`, and the stack will hold views of its reference sets,
  // so `list` must not change from here on.
  for (size_t i = 0; i < list.size(); ++i) index[list[i].id] = i;
  std::vector<std::string_view> stack(needed.begin(), needed.end());
  std::set<std::string_view, std::less<>> reached;
  while (!stack.empty()) {
    std::string_view id = stack.back();
    stack.pop_back();
    // An id can be pushed several times, and messages may refer to each other in a circle;
    // handling each id once makes the walk end.
    if (!reached.insert(id).second) continue;
    auto it = index.find(id);
    if (it == index.end()) {
      return Err{fail("I18N_BROWSER_BUNDLE", "browser bundle closure refers to missing internal message " + quoted(id))};
    }
    for (const auto& r : list[it->second].references) stack.push_back(r);
  }
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (!reached.count(list[i].id)) continue;
    // With starts 0, 20 and 45 in a text of 60 bytes, the slices are 0 to 20, 20 to 45 and 45 to
    // 60. Blank lines after a message go with it.
    uint64_t end = i + 1 < list.size() ? list[i + 1].start : text.size();
    out.append(text.substr(list[i].start, end - list[i].start));
  }
  return out;
}

Result<std::string, I18nDiagnostic> build_browser_artifact(const CatalogView& catalog, std::string_view locale,
                                                           std::string_view request_json) {
  Request request;
  json::Error error;
  if (!read_request(request_json, request, error)) {
    return Err{fail("I18N_BROWSER_REQUEST_JSON", "invalid browser artifact request: " + error.text())};
  }
  const std::map<std::string, ManifestEntry>* outputs = nullptr;
  if (catalog.manifest) {
    auto it = catalog.manifest->find(std::string(locale));
    if (it != catalog.manifest->end()) outputs = &it->second;
  }
  // A catalog without a manifest ends here too, as if the locale were absent.
  if (!outputs) return Err{fail("I18N_BROWSER_LOCALE", "browser artifact locale " + quoted(locale) + " is not compiled")};
  IdSet needed;
  for (const std::string& o : request.outputs) {
    if (o.empty() || !needed.insert(o).second) {
      return Err{fail("I18N_BROWSER_OUTPUT", "browser output " + quoted(o) + " is empty or repeated")};
    }
  }
  // Kept apart from `needed`, so a message may also be named among the outputs without counting as
  // repeated.
  IdSet requested;
  for (const std::string& m : request.messages) {
    if (m.empty() || !requested.insert(m).second) {
      return Err{fail("I18N_BROWSER_MESSAGE", "browser message " + quoted(m) + " is empty or repeated")};
    }
    bool any = false;
    // The outputs of m: m itself and every "m." + attribute, which sort
    // together from m on.
    for (auto it = outputs->lower_bound(m); it != outputs->end(); ++it) {
      const std::string& k = it->first;
      if (k == m) {
        needed.insert(k);
        any = true;
        continue;
      }
      if (!k.starts_with(m)) break;
      // For `menu`, the sorted keys might run `menu`, `menu-x`, `menu.title`, `menus`, `nav`.
      // `menu-x` and `menus` share the prefix but lack the dot, so they are passed over rather
      // than ending the scan; `nav` ends it.
      if (k.size() > m.size() && k[m.size()] == '.') {
        needed.insert(k);
        any = true;
      }
    }
    // A message whose outputs are all attributes is known as well; it fails only if neither form
    // was found.
    if (!any) {
      return Err{fail("I18N_BROWSER_MESSAGE",
                      "unknown browser message " + quoted(m) + " for locale " + quoted(locale))};
    }
  }
  Artifact a;
  a.revision = catalog.revision;
  a.formats_revision = catalog.formats_revision;
  a.locale = locale;
  std::map<std::string, IdSet> partition;
  for (const std::string& o : needed) {
    auto it = outputs->find(o);
    // Keys added for a message come from this same map, so only a name from the request's outputs
    // can fail here.
    if (it == outputs->end()) {
      return Err{fail("I18N_BROWSER_OUTPUT", "unknown browser output " + quoted(o) + " for locale " + quoted(locale))};
    }
    const ManifestEntry& e = it->second;
    // The entry's bundle_locale picks the bundle, not the requested locale. The set merges outputs
    // that share an internal id.
    partition[e.bundle_locale].insert(e.internal_id);
    a.messages.emplace(o, BundleEntry{e.bundle_locale, e.internal_id, e.contract});
  }
  // Only bundles with a needed output are cut. If both request lists are empty, nothing is, and
  // the artifact is written with no messages or bundles.
  for (const auto& [key, ids] : partition) {
    const std::string* text = nullptr;
    if (catalog.artifacts) {
      auto it = catalog.artifacts->find(key);
      if (it != catalog.artifacts->end()) text = &it->second;
    }
    if (!text) return Err{missing_browser_bundle_error(key)};
    auto cut = render_browser_bundle(*text, ids);
    NV_RETURN_IF_ERROR(cut);
    a.bundles.emplace(key, std::move(cut).value());
  }
  std::string input;
  // The digest covers the array form, closed on the next line, as the record will contain the
  // digest itself.
  write_body(a, input, false);
  input += ']';
  std::string revision = sha256_hex(input);
  std::string body;
  body.reserve(input.size() + 96);
  write_body(a, body, true);
  body += ",\"revision\":\"";
  // Hex digits need no JSON escaping, so the digest is appended as it is.
  body += revision;
  body += "\"}";
  // "<" occurs only inside strings; its escape reads back as the same text.
  std::string out;
  out.reserve(body.size() + 16);
  for (char c : body) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace nv::i18n
