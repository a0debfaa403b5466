/*
 * Turns a property key node into its text by its kind: stored text is copied, numbers and BigInts
 * are converted, and a null key or a kind not listed gives nullopt.
 */
#include "js_syntax/static_name.h"

#include "js_syntax/number.h"

namespace nv::js {

std::optional<std::string> static_name(const Node* key) {
  if (!key) return std::nullopt;
  switch (key->kind) {
    case Kind::IdentifierName:
    case Kind::StringLiteral:
      return std::string(key->str);
    case Kind::NumericLiteral:
      return number_to_string(key->num);
    case Kind::BigIntLiteral:
      return bigint_literal_text(key->str);
    case Kind::NullLiteral:
      return std::string("null");
    case Kind::RegExpLiteral:
    {
      std::string out = "/";
      out.append(key->str).push_back('/');
      out.append(regexp_flags(key));
      return out;
    }
    case Kind::TemplateLiteral:
      // One list entry means no substitutions; the flag test turns away text with no cooked value.
      if (key->list.size == 1 && !key->list[0]->has(F_NO_COOKED)) return std::string(key->list[0]->str);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace nv::js
