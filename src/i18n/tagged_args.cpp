/*
 * Turns the arguments JSON into a sorted map of type and value texts, writes such a map back in
 * one fixed form, and tests single values by scanning their bytes. Reading checks JSON structure
 * only: an unknown type tag or a malformed number passes, so callers apply the value tests
 * themselves. The readers also demand the end of input, so text after the closing bracket is an
 * error.
 */
#include "i18n/tagged_args.h"

#include "base/quoted.h"
#include "json/writer.h"

namespace nv::i18n {

namespace {

constexpr json::FieldSpec kTaggedArgFields[] = {{"type"}, {"value"}};
constexpr json::RecordSpec kTaggedArgSpec{"struct TaggedArg", kTaggedArgFields, true};

bool read_tagged_arg(json::Reader& r, TaggedArg& out) {
  // `k` is the field's index in `kTaggedArgFields`, so reordering that table would swap type and
  // value here.
  return r.read_record(kTaggedArgSpec, [&](size_t k, json::Reader& in) {
    return in.read_string(k == 0 ? out.type : out.value);
  });
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Result<TaggedArgs, json::Error> read_tagged_args(std::string_view text) {
  json::Reader r(text);
  TaggedArgs args;
  bool ok = r.read_map([&](std::string key, json::Reader& in) {
    TaggedArg a;
    if (!read_tagged_arg(in, a)) return false;
    args.insert_or_assign(std::move(key), std::move(a));
    return true;
  });
  if (ok) ok = r.end();
  if (!ok) return Err{r.error()};
  return args;
}

std::string write_tagged_args_json(const TaggedArgs& args) {
  std::string out;
  out.reserve(128);
  out += '{';
  bool first = true;
  // The map iterates in byte order of the names, so equal maps give identical text.
  for (const auto& [name, arg] : args) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, name);
    out += ":{\"type\":";
    json::write_string(out, arg.type);
    out += ",\"value\":";
    json::write_string(out, arg.value);
    out += '}';
  }
  out += '}';
  return out;
}

Result<std::set<std::string, std::less<>>, json::Error> read_name_set(std::string_view text) {
  json::Reader r(text);
  std::set<std::string, std::less<>> names;
  bool ok = r.read_seq([&](json::Reader& in) {
    std::string s;
    if (!in.read_string(s)) return false;
    names.insert(std::move(s));
    return true;
  });
  if (ok) ok = r.end();
  if (!ok) return Err{r.error()};
  return names;
}

bool is_canonical_integer(std::string_view t) {
  if (t.empty()) return false;
  std::string_view d = t;
  if (d[0] == '-') d.remove_prefix(1);
  if (d.empty()) return false;
  for (char c : d)
    if (!is_digit(c)) return false;
  if (d.size() > 1 && d[0] == '0') return false;
  // "-0" gets this far because its digits are just "0"; "-01" has already failed the leading-zero
  // test.
  if (t == "-0") return false;
  return true;
}

// Tests form, not value: "-0" and "1.50" pass, while "01.5", ".5" and "5." fail.
bool is_canonical_decimal(std::string_view t) {
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  size_t point = t.find('.');
  std::string_view whole = t.substr(0, point);
  if (whole.empty()) return false;
  for (char c : whole)
    if (!is_digit(c)) return false;
  if (whole.size() > 1 && whole[0] == '0') return false;
  if (point == std::string_view::npos) return true;
  std::string_view frac = t.substr(point + 1);
  if (frac.empty()) return false;
  for (char c : frac)
    if (!is_digit(c)) return false;  // a second point is not a digit
  return true;
}

std::optional<std::pair<std::string_view, std::string_view>> split_datetime_argument(std::string_view t) {
  size_t at = t.find('T');
  if (at == std::string_view::npos) return std::nullopt;
  return std::pair{t.substr(0, at), t.substr(at + 1)};
}

bool satisfies_datetime_rule(std::string_view t) {
  for (char c : t)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  auto parts = split_datetime_argument(t);
  if (!parts) return false;
  // `back()` is valid because the split found a "T", so the text is not empty.
  if (t.back() == 'Z') return true;
  // Only the part after the "T" counts: the hyphens in "2024-01-02T03:04" are no offset, so that
  // text fails.
  return parts->second.find('+') != std::string_view::npos || parts->second.find('-') != std::string_view::npos;
}

bool has_slot_marker_shape(std::string_view t) {
  // The prefix's last underscore may also be the first of the ending, so the shortest match is the
  // 14-byte "__NUVIO_SLOT__". What lies between is not checked.
  return t.size() >= 13 && t.starts_with("__NUVIO_SLOT_") && t.ends_with("__");
}

bool is_paragraph_boundary(char32_t c) {
  return c == 0x0A || c == 0x0D || c == 0x1C || c == 0x1D || c == 0x1E || c == 0x85 || c == 0x2029;
}

// Must accept the same set as `is_paragraph_boundary`, here as UTF-8: U+0085 is C2 85 and U+2029
// is E2 80 A9. The length tests keep a sequence cut off at the end from being read past.
bool contains_paragraph_boundary(std::string_view t) {
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == 0x0A || c == 0x0D || c == 0x1C || c == 0x1D || c == 0x1E) return true;
    if (c == 0xC2 && i + 1 < n && static_cast<unsigned char>(t[i + 1]) == 0x85) return true;
    if (c == 0xE2 && i + 2 < n && static_cast<unsigned char>(t[i + 1]) == 0x80 &&
        static_cast<unsigned char>(t[i + 2]) == 0xA9)
      return true;
  }
  return false;
}

void append_quoted_name(std::string& out, std::string_view name) { append_quoted(out, name); }

}  // namespace nv::i18n
