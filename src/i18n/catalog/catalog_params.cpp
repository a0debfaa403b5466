/*
 * Reads `@param` lines from a message's comment into a map by parameter name, and checks the
 * declared names against the variables the message uses. Parsing stops at the first bad line and
 * reports it at that line's span. The map of name to type is derived from the full declarations
 * and is what the unused check takes, so declarations are collected before that check runs.
 */
#include "i18n/catalog/catalog_params.h"

#include <algorithm>
#include <vector>

#include "base/quoted.h"
#include "base/unicode.h"
#include "base/utf8.h"

namespace nv::i18n {

using namespace nv::fluent;

namespace {

// Length of the text up to the first whitespace character.
size_t token_length(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t p = i;
    // `decode_utf8` advances p past the character while i stays at its start, so the returned
    // length leaves out the whitespace character, however many bytes it has.
    if (is_white_space(decode_utf8(s, p))) break;
    i = p;
  }
  return i;
}

bool accepted_type(std::string_view t) {
  return t == "str" || t == "int" || t == "Slot" || t == "Decimal" || t == "datetime";
}

bool valid_name(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

Result<ParamDeclarations, I18nDiagnostic> parse_param_comment(const Message& message, const CatalogSpec& catalog) {
  ParamDeclarations out;
  if (!message.comment) return out;
  for (const SourceSlice& slice : message.comment->content) {
    auto fail = [&](const char* code, std::string text) {
      return diagnostic_at_span(code, std::move(text), catalog, message, slice.start, slice.end);
    };
    std::string_view line = nv::trim_white_space(slice.view());
    // Other comment lines are ordinary prose and are skipped. Only the prefix is compared, so
    // "@parameter x" is taken as a declaration too and fails below for want of "{".
    if (line.substr(0, 6) != "@param") continue;
    auto syntax = [&] { return fail("I18N_PARAM_SYNTAX", "invalid @param declaration " + nv::quoted(line)); };
    std::string_view rest = nv::trim_white_space(line.substr(6));
    if (rest.empty() || rest[0] != '{') return Err{syntax()};
    size_t close = rest.find('}', 1);
    if (close == std::string_view::npos) return Err{syntax()};
    // The type is not trimmed. For "{int} $count - Files" the brace closes at 4, so this takes 3
    // bytes, "int"; "{ int }" would give " int " and be refused as unsupported.
    std::string_view type = rest.substr(1, close - 1);
    if (!accepted_type(type))
      return Err{fail("I18N_PARAM_TYPE_UNSUPPORTED", "unsupported @param type " + nv::quoted(type))};
    std::string_view after = nv::trim_white_space(rest.substr(close + 1));
    // The token runs up to whitespace, so the dash of a description needs a blank before it:
    // "$count- Files" gives the name "count-", which is invalid.
    size_t tl = token_length(after);
    std::string_view token = after.substr(0, tl);
    if (token.empty() || token[0] != '$') return Err{syntax()};
    std::string_view name = token.substr(1);
    if (!valid_name(name)) return Err{fail("I18N_PARAM_SYNTAX", "invalid @param variable " + nv::quoted(token))};
    std::string_view tail = nv::trim_white_space(after.substr(tl));
    std::optional<std::string> description;
    if (!tail.empty()) {
      if (tail[0] != '-')
        return Err{fail("I18N_PARAM_SYNTAX", "invalid @param description in " + nv::quoted(line) +
                                                 "; expected '-' before the description")};
      // A dash with nothing after it is accepted and leaves the description unset.
      std::string_view d = nv::trim_white_space(tail.substr(1));
      if (!d.empty()) description = std::string(d);
    }
    auto [it, inserted] = out.emplace(std::string(name), ParamDeclaration{std::string(type), std::move(description),
                                                                          slice.start, slice.end});
    // The first declaration stays in the map; the error is placed at the repeated line.
    if (!inserted) return Err{fail("I18N_PARAM_DUPLICATE", "duplicate @param for $" + std::string(name))};
  }
  return out;
}

Result<DeclaredTypes, I18nDiagnostic> collect_parameter_declarations(const Message& message,
                                                                    const CatalogSpec& catalog) {
  auto decls = parse_param_comment(message, catalog);
  NV_RETURN_IF_ERROR(decls);
  DeclaredTypes out;
  // Both maps order their keys alike, so each name belongs at the end and the hint makes the
  // insertion cheap.
  for (auto& [name, d] : decls.value()) out.emplace_hint(out.end(), name, d.type_name);
  return out;
}

std::optional<I18nDiagnostic> check_unused_parameters(const Message& message, const DeclaredTypes& declared,
                                                      const CatalogSpec& catalog) {
  if (declared.empty()) return std::nullopt;
  // The names used anywhere in the message, as views into its tree.
  std::vector<std::string_view> used;
  auto add = [&used](std::string_view v) { used.push_back(v); };
  // Only this message's own value and attributes count. The walk does not follow references, so a
  // parameter needed only by a referenced message or term is reported as unused.
  if (message.value) visit_pattern_variables(*message.value, add);
  for (const Attribute& a : message.attributes) visit_pattern_variables(a.value, add);
  // The binary search below needs sorted names; repeats do no harm.
  std::sort(used.begin(), used.end());
  for (const auto& [name, type] : declared) {
    if (std::binary_search(used.begin(), used.end(), std::string_view(name))) continue;
    std::string id(message.id.name.view());
    return diagnostic_at_definition("I18N_PARAM_UNUSED",
                                    "source message " + nv::quoted(id) + " declares unused $" + name, catalog, id);
  }
  return std::nullopt;
}

}  // namespace nv::i18n
