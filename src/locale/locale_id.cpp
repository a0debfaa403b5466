/*
 * Turns locale text into a LocaleId, rewrites outdated subtags, writes the result back and derives
 * a script, a direction and data keys from it. Text is cut at the dashes, then parse_locale walks
 * the pieces with one index, fixing their case and sorting what has no fixed order. The alias
 * steps, the likely-subtag lookups and the writer rely on that case and order, so they take a
 * parsed LocaleId and not raw text. Shared state is a per-thread split buffer, alias tables built
 * on first use, and two tables of derived results.
 */
#include "locale/locale_id.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "base/debug_quote.h"
#include "locale/data.h"

namespace nv::locale {
namespace {

// Plain ASCII tests that ignore the C locale. A byte of a multi-byte character matches none of the
// ranges, so non-ASCII text fails the subtag checks below.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }

// True for an empty string, so the callers test the length as well.
bool all_of(std::string_view s, bool (*f)(char)) {
  for (char c : s)
    if (!f(c)) return false;
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}
std::string title(std::string_view s) {
  std::string out = lower(s);
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

// Four letters are left out because that is the shape of a script. "root" is therefore not a
// language here, which is why compute_data_locale turns it into "und".
bool is_language(std::string_view s) {
  return ((s.size() >= 2 && s.size() <= 3) || (s.size() >= 5 && s.size() <= 8)) && all_of(s, is_alpha);
}
bool is_script(std::string_view s) { return s.size() == 4 && all_of(s, is_alpha); }
bool is_region(std::string_view s) {
  return (s.size() == 2 && all_of(s, is_alpha)) || (s.size() == 3 && all_of(s, is_digit));
}
// A four-character variant must start with a digit, as "1996" does; otherwise it could not be told
// from a script such as "Latn".
bool is_variant(std::string_view s) {
  return ((s.size() >= 5 && s.size() <= 8) && all_of(s, is_alnum)) ||
         (s.size() == 4 && is_digit(s[0]) && all_of(s, is_alnum));
}
bool is_alnum_len(std::string_view s, size_t lo, size_t hi) {
  return s.size() >= lo && s.size() <= hi && all_of(s, is_alnum);
}
// The second character separates the two key kinds: a letter in a -u- key ("nu"), a digit in a -t-
// key ("h0"). Both are two characters long, and values have at least three, so a key ends the
// value list before it.
bool is_ukey(std::string_view s) { return s.size() == 2 && is_alnum(s[0]) && is_alpha(s[1]); }
bool is_tkey(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && is_digit(s[1]); }

// Splits into a per-thread buffer, reused from call to call.
const std::vector<std::string_view>& split_dash(std::string_view text) {
  // The next call on the same thread overwrites the list, so a caller that keeps the reference
  // must not reach another split while using it. The views point into `text`, which has to outlive
  // them.
  thread_local std::vector<std::string_view> out;
  out.clear();
  size_t pos = 0;
  // The list has at least one entry: "" gives one empty piece, and "en-" gives "en" and "".
  // Callers can thus read st[0] unchecked, while empty pieces fail the shape tests later.
  for (;;) {
    size_t d = text.find('-', pos);
    if (d == std::string_view::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, d - pos));
    pos = d + 1;
  }
}

using Err_ = LocaleParseError;

// Parses script, region and variants after a language at `i`.  In partial
// mode (inside -t-) it stops at the first subtag that does not fit.
bool parse_langid_tail(const std::vector<std::string_view>& st, size_t& i, LocaleId& id, bool partial,
                       Err_& err) {
  // The order is fixed and no piece is revisited. In "en-US-Latn" the script test sees "US" and
  // fails, the region takes it, and "Latn" is then no variant, so a full parse reports an invalid
  // subtag.
  if (i < st.size() && is_script(st[i])) id.script = title(st[i++]);
  if (i < st.size() && is_region(st[i])) id.region = upper(st[i++]);
  // Collected, then sorted once (a long list must not cost quadratic
  // time); a repeated variant is an invalid subtag.
  size_t first_variant = id.variants.size();
  while (i < st.size() && is_variant(st[i])) id.variants.push_back(lower(st[i++]));
  // Sorting also serves the alias code, which searches this list by halves. Zero or one variant is
  // already sorted and unique.
  if (id.variants.size() - first_variant > 1) {
    std::sort(id.variants.begin(), id.variants.end());
    if (std::adjacent_find(id.variants.begin(), id.variants.end()) != id.variants.end()) {
      err = Err_::InvalidSubtag;
      return false;
    }
  }
  // After the language part only a one-character singleton may follow. An empty piece has size 0
  // and fails here too, so "en-" is an invalid subtag. In partial mode the caller judges what is
  // left at `i`.
  if (!partial && i < st.size() && st[i].size() != 1) {
    err = Err_::InvalidSubtag;
    return false;
  }
  return true;
}

void write_langid(std::string& out, const LocaleId& id) {
  out += id.language;
  if (!id.script.empty()) out += '-', out += id.script;
  if (!id.region.empty()) out += '-', out += id.region;
  for (const auto& v : id.variants) out += '-', out += v;
}

void append_values(std::string& out, const std::vector<std::string>& values) {
  for (const auto& v : values) out += '-', out += v;
}

}  // namespace

const char* locale_error_text(LocaleParseError e) {
  switch (e) {
    case LocaleParseError::InvalidLanguage:
      return "The given language subtag is invalid";
    case LocaleParseError::InvalidSubtag:
      return "Invalid subtag";
    case LocaleParseError::InvalidExtension:
      return "Invalid extension";
    case LocaleParseError::DuplicatedExtension:
      return "Duplicated extension";
  }
  return "Invalid subtag";
}

std::optional<std::string> LocaleId::unicode_keyword(std::string_view key) const {
  // No extensions at all gives nothing, which differs from a keyword present without a value: that
  // one gives "".
  if (!ext) return std::nullopt;
  for (const auto& [k, v] : ext->u_keywords) {
    if (k == key) {
      // Rejoins the values with dashes: {"islamic", "civil"} becomes "islamic-civil".
      std::string out;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += '-';
        out += v[i];
      }
      return out;
    }
  }
  return std::nullopt;
}

Result<LocaleId, LocaleParseError> parse_locale(std::string_view text) {
  // Held by reference for the whole parse. That works because none of the helpers called below
  // splits again.
  const std::vector<std::string_view>& st = split_dash(text);
  LocaleId id;
  if (!is_language(st[0])) return Err{Err_::InvalidLanguage};
  id.language = lower(st[0]);
  size_t i = 1;
  Err_ err{};
  if (!parse_langid_tail(st, i, id, false, err)) return Err{err};

  bool seen_t = false, seen_u = false, seen_x = false;
  LocaleExtensions x;
  while (i < st.size()) {
    std::string_view s = st[i++];
    // The blocks below take as many pieces as fit, so whatever stops them arrives here. In
    // "en-u-nu-latn-a1" the piece "a1" is neither a value nor a -u- key, and having two characters
    // it is no singleton either.
    if (s.size() != 1 || !is_alnum(s[0])) return Err{Err_::InvalidExtension};
    char single = static_cast<char>(lower(s)[0]);
    if (single == 'u') {
      // Attributes can stand only before the first key; after a key, pieces of the same length are
      // taken as its values.
      std::vector<std::string> attrs;
      std::vector<std::pair<std::string, std::vector<std::string>>> kws;
      while (i < st.size() && is_alnum_len(st[i], 3, 8)) attrs.push_back(lower(st[i++]));
      while (i < st.size() && is_ukey(st[i])) {
        std::string key = lower(st[i++]);
        std::vector<std::string> values;
        while (i < st.size() && is_alnum_len(st[i], 3, 8)) values.push_back(lower(st[i++]));
        // A lone "true" means the same as no value, so "-u-kn-true" and "-u-kn" are both written
        // as "-u-kn". In a longer list "true" is kept.
        if (values.size() == 1 && values[0] == "true") values.clear();
        kws.emplace_back(std::move(key), std::move(values));
      }
      // The empty test runs before the duplicate test: a second "-u" with nothing behind it is an
      // invalid extension, not a duplicated one.
      if (attrs.empty() && kws.empty()) return Err{Err_::InvalidExtension};
      if (seen_u) return Err{Err_::DuplicatedExtension};
      seen_u = true;
      // Repeated attributes are merged silently, unlike repeated variants, which fail the parse.
      std::sort(attrs.begin(), attrs.end());
      attrs.erase(std::unique(attrs.begin(), attrs.end()), attrs.end());
      // Sorted by key, the first of two equal keys kept.
      std::stable_sort(kws.begin(), kws.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      // std::unique keeps the first of a run, and the stable sort keeps input order within equal
      // keys. Together they make "nu-latn-nu-arab" keep "latn"; a plain sort could keep either.
      kws.erase(std::unique(kws.begin(), kws.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                kws.end());
      x.has_unicode = true;
      x.u_attributes = std::move(attrs);
      x.u_keywords = std::move(kws);
    } else if (single == 't') {
      std::string tlang;
      if (i < st.size() && is_language(st[i])) {
        LocaleId t;
        t.language = lower(st[i++]);
        // Partial mode lets the nested identifier end at a field key or at the next singleton: in
        // "t-en-us-h0-hybrid" it takes "en-us" and stops at "h0".
        if (!parse_langid_tail(st, i, t, true, err)) return Err{err};
        write_langid(tlang, t);
        // write_langid puts out the title and upper case of the parsed parts, but extension
        // subtags are kept in lower case: "en-Latn-US" becomes "en-latn-us".
        tlang = lower(tlang);
      }
      std::vector<std::pair<std::string, std::vector<std::string>>> fields;
      while (i < st.size() && is_tkey(st[i])) {
        std::string key = lower(st[i++]);
        std::vector<std::string> values;
        while (i < st.size() && is_alnum_len(st[i], 3, 8)) values.push_back(lower(st[i++]));
        // A -t- field needs at least one value, whereas a -u- keyword may stand alone.
        if (values.empty()) return Err{Err_::InvalidExtension};
        fields.emplace_back(std::move(key), std::move(values));
      }
      if (tlang.empty() && fields.empty()) return Err{Err_::InvalidExtension};
      if (seen_t) return Err{Err_::DuplicatedExtension};
      seen_t = true;
      std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      fields.erase(std::unique(fields.begin(), fields.end(),
                               [](const auto& a, const auto& b) { return a.first == b.first; }),
                   fields.end());
      x.has_transform = true;
      x.t_lang = std::move(tlang);
      x.t_fields = std::move(fields);
    } else if (single == 'x') {
      std::vector<std::string> subs;
      // Private use runs to the end of the text and accepts single characters, so in "en-x-u-nu"
      // the "u" is plain private text and opens no -u- extension.
      while (i < st.size()) {
        if (!is_alnum_len(st[i], 1, 8)) return Err{Err_::InvalidExtension};
        subs.push_back(lower(st[i++]));
      }
      if (subs.empty()) return Err{Err_::InvalidExtension};
      if (seen_x) return Err{Err_::DuplicatedExtension};
      seen_x = true;
      x.has_private = true;
      x.private_use = std::move(subs);
    } else {
      // Handles the remaining letters and the digits. Subtags need two characters here, so a
      // single one starts the next extension.
      OtherExtension ext{single, {}};
      while (i < st.size() && is_alnum_len(st[i], 2, 8)) ext.subtags.push_back(lower(st[i++]));
      if (ext.subtags.empty()) return Err{Err_::InvalidExtension};
      // One search finds both a duplicate and the insertion point. The list stays sorted by
      // singleton, an order write_locale depends on.
      auto it = std::lower_bound(x.others.begin(), x.others.end(), single,
                                 [](const OtherExtension& e, char c) { return e.singleton < c; });
      if (it != x.others.end() && it->singleton == single) return Err{Err_::DuplicatedExtension};
      x.others.insert(it, std::move(ext));
    }
  }
  // A locale without extensions keeps a null pointer. Otherwise the object is const and copies of
  // the LocaleId share it.
  if (seen_t || seen_u || seen_x || !x.others.empty()) id.ext = std::make_shared<const LocaleExtensions>(std::move(x));
  return id;
}

std::string write_locale(const LocaleId& id) {
  std::string out;
  out.reserve(16);
  write_langid(out, id);
  if (!id.ext) return out;
  const LocaleExtensions& x = *id.ext;
  // Kept as a lambda because its place depends on the other singletons: before the first one above
  // 't', or after them all.
  auto write_tu = [&] {
    if (x.has_transform) {
      out += "-t";
      if (!x.t_lang.empty()) out += '-', out += x.t_lang;
      for (const auto& [k, v] : x.t_fields) out += '-', out += k, append_values(out, v);
    }
    if (x.has_unicode) {
      out += "-u";
      append_values(out, x.u_attributes);
      for (const auto& [k, v] : x.u_keywords) out += '-', out += k, append_values(out, v);
    }
  };
  bool wrote_tu = false;
  // The singletons come out in ASCII order, digits first. With "a" and "z" present the result is
  // "-a-...-t-...-u-...-z-...", and private use follows last because a parser would read anything
  // after "-x" as part of it.
  for (const auto& e : x.others) {
    if (e.singleton > 't' && !wrote_tu) {
      write_tu();
      wrote_tu = true;
    }
    out += '-';
    out += e.singleton;
    append_values(out, e.subtags);
  }
  if (!wrote_tu) write_tu();
  if (x.has_private) {
    out += "-x";
    append_values(out, x.private_use);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Likely subtags and direction

std::optional<std::string_view> likely_subtags(std::string_view key) {
  std::string k = "lk/";
  k += key;
  return global_record(k);
}

namespace {

// The script and region of a likely-subtags value ("pa-Arab-PK").
void split_likely(std::string_view full, std::string_view* script, std::string_view* region) {
  const auto& parts = split_dash(full);
  // Starts after the language. The length decides the part: "pa-Arab-PK" gives "Arab" and "PK". An
  // output that finds no match is left untouched, and a null pointer means the caller does not
  // want that part.
  for (size_t i = 1; i < parts.size(); ++i) {
    if (script && is_script(parts[i])) *script = parts[i];
    if (region && is_region(parts[i])) *region = parts[i];
  }
}

// The view returned lies in the table's value and not in `key`, so callers may pass a temporary
// string.
std::string_view likely_script_of(std::string_view key) {
  std::string_view script;
  if (auto v = likely_subtags(key)) split_likely(*v, &script, nullptr);
  return script;
}

}  // namespace

// For "pa-PK" the keys tried are "pa-PK", "pa" and "und-PK", until one yields a script. The
// language "und" skips the first two, so bare "und" ends with "".
std::string likely_script(const LocaleId& id) {
  if (!id.script.empty()) return id.script;
  if (id.language != "und" && !id.region.empty()) {
    std::string_view s = likely_script_of(id.language + "-" + id.region);
    if (!s.empty()) return std::string(s);
  }
  if (id.language != "und") {
    std::string_view s = likely_script_of(id.language);
    if (!s.empty()) return std::string(s);
  }
  if (!id.region.empty()) {
    std::string_view s = likely_script_of("und-" + id.region);
    if (!s.empty()) return std::string(s);
  }
  return "";
}

namespace {

// Both tables must stay in ascending byte order with exactly four characters per entry, since
// in_table searches by halves and script_code reads four bytes. An entry out of order could be
// missed.
constexpr const char* kLtr[] = {
    "Aghb", "Ahom", "Armn", "Bali", "Bamu", "Bass", "Batk", "Beng", "Berf", "Bhks", "Bopo", "Brah", "Bugi", "Buhd",
    "Cakm", "Cans", "Cari", "Cham", "Cher", "Copt", "Cpmn", "Cyrl", "Deva", "Diak", "Dogr", "Dsrt", "Dupl", "Egyp",
    "Elba", "Ethi", "Geor", "Glag", "Gong", "Gonm", "Goth", "Gran", "Grek", "Gujr", "Gukh", "Guru", "Hanb", "Hang",
    "Hani", "Hano", "Hans", "Hant", "Hira", "Hluw", "Hmng", "Hmnp", "Ital", "Jamo", "Java", "Jpan", "Kali", "Kana",
    "Kawi", "Khmr", "Khoj", "Kits", "Knda", "Kore", "Krai", "Kthi", "Lana", "Laoo", "Latn", "Lepc", "Limb", "Lina",
    "Linb", "Lisu", "Lyci", "Mahj", "Maka", "Marc", "Medf", "Mlym", "Modi", "Mong", "Mroo", "Mtei", "Mult", "Mymr",
    "Nagm", "Nand", "Newa", "Nshu", "Ogam", "Olck", "Onao", "Orya", "Osge", "Osma", "Pauc", "Perm", "Phag", "Plrd",
    "Rjng", "Runr", "Saur", "Sgnw", "Shaw", "Shrd", "Sidd", "Sind", "Sinh", "Sora", "Soyo", "Sund", "Sunu", "Sylo",
    "Tagb", "Takr", "Tale", "Talu", "Taml", "Tang", "Tavt", "Tayo", "Telu", "Tfng", "Tglg", "Thai", "Tibt", "Tirh",
    "Tnsa", "Todr", "Tols", "Toto", "Tutg", "Ugar", "Vaii", "Vith", "Wara", "Wcho", "Xpeo", "Xsux", "Yiii", "Zanb",
};
constexpr const char* kRtl[] = {
    "Adlm", "Arab", "Armi", "Avst", "Chrs", "Cprt", "Elym", "Gara", "Hatr", "Hebr", "Hung", "Khar", "Lydi",
    "Mand", "Mani", "Mend", "Merc", "Mero", "Narb", "Nbat", "Nkoo", "Orkh", "Ougr", "Palm", "Phli", "Phlp",
    "Phnx", "Prti", "Rohg", "Samr", "Sarb", "Sidt", "Sogd", "Sogo", "Syrc", "Thaa", "Yezi",
};
// Adding or removing a script means changing the count here as well.
static_assert(std::size(kLtr) == 140 && std::size(kRtl) == 37);

// Packs the letters with the first one highest, so comparing the numbers orders them like the
// text: "Arab" becomes 0x41726162. The uint8_t casts stop a signed char from spreading its sign
// bit. Needs at least four characters.
uint32_t script_code(std::string_view s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

template <size_t N>
bool in_table(const char* const (&table)[N], uint32_t code) {
  // Searches the half-open range [lo, hi). For "Hebr" in the 37 entries of kRtl, mid 18 is "Narb",
  // which is greater, so hi becomes 18; mid 9 is then "Hebr".
  size_t lo = 0, hi = N;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    uint32_t c = script_code(table[mid]);
    if (c == code) return true;
    if (c < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return false;
}

}  // namespace

// The match is case-sensitive: "Arab" gives "rtl", "arab" gives nullptr. A script in neither table
// also has no direction.
const char* script_direction(std::string_view script) {
  if (script.size() != 4) return nullptr;
  uint32_t code = script_code(script);
  if (in_table(kLtr, code)) return "ltr";
  if (in_table(kRtl, code)) return "rtl";
  return nullptr;
}

// ---------------------------------------------------------------------------
// Aliases

namespace {

struct LanguageRule {
  LocaleId from;
  LocaleId to;
  bool to_has_language;
};

struct AliasTables {
  // Rules keyed by the language of their source ("und" rules apply to
  // every language), most specific first.
  std::unordered_map<std::string_view, std::vector<LanguageRule>> language;
  // Bare subtag -> replacement, viewing the compiled data.
  std::unordered_map<std::string_view, std::string_view> script, region, variant;
  // Stays valid when the map grows or is moved, because its elements keep their addresses. A copy
  // of the struct would still point into the source's map.
  const std::vector<LanguageRule>* und_rules = nullptr;  // the "und" entry of `language`
};

// Accepts only a bare language identifier. Partial mode stops quietly at a piece that does not
// fit, and the index test then rejects the text if anything is left over.
std::optional<LocaleId> parse_langid_lenient(std::string_view text) {
  auto st = split_dash(text);
  if (!is_language(st[0])) return std::nullopt;
  LocaleId id;
  id.language = lower(st[0]);
  size_t i = 1;
  Err_ err{};
  if (!parse_langid_tail(st, i, id, true, err) || i != st.size()) return std::nullopt;
  return id;
}

// One variant counts 4, more than region and script together (2 + 1 = 3), and a region outweighs a
// script.
size_t specificity(const LocaleId& id) {
  return id.variants.size() * 4 + (id.region.empty() ? 0 : 2) + (id.script.empty() ? 0 : 1);
}

AliasTables build_alias_tables() {
  AliasTables t;
  for (auto [key, value] : global_records_with_prefix("all/")) {
    auto from = parse_langid_lenient(key.substr(4));
    auto to = parse_langid_lenient(value);
    if (!from || !to) continue;  // grandfathered forms such as i-klingon never parse
    // The map key is a view, so it is cut from the record's key; `from` dies at the end of the
    // iteration and a view of its string would dangle. Lowering the case does not change the
    // length, so the size fits.
    std::string_view lang = key.substr(4, from->language.size());
    t.language[lang].push_back(LanguageRule{*from, *to, true});
  }
  if (auto und = t.language.find("und"); und != t.language.end()) t.und_rules = &und->second;
  for (auto [key, value] : global_records_with_prefix("als/")) t.script.emplace(key.substr(4), value);
  for (auto [key, value] : global_records_with_prefix("alr/")) t.region.emplace(key.substr(4), value);
  for (auto [key, value] : global_records_with_prefix("alv/")) t.variant.emplace(key.substr(4), value);
  // The first matching rule wins, so the more specific ones must come first. Rules of equal weight
  // keep the order of the records. Sorting in place leaves und_rules pointing at the same list.
  for (auto& [lang, rules] : t.language)
    std::stable_sort(rules.begin(), rules.end(),
                     [](const LanguageRule& a, const LanguageRule& b) { return specificity(a.from) > specificity(b.from); });
  return t;
}

// Built once, on the first call; C++ makes concurrent first calls wait for the result. Afterwards
// it is only read.
const AliasTables& alias_tables() {
  static const AliasTables t = build_alias_tables();
  return t;
}

// A part that the rule's source leaves empty matches anything. Variants need only be a subset: a
// source with one variant matches a locale that has it among others.
bool rule_matches(const LocaleId& from, const LocaleId& id) {
  // Most rules name variants: the count rules them out before any text
  // is compared.  (The caller only asks rules listed under the locale's
  // own language or under "und".)
  if (from.variants.size() > id.variants.size()) return false;
  if (!from.script.empty() && from.script != id.script) return false;
  if (!from.region.empty() && from.region != id.region) return false;
  for (const auto& v : from.variants)
    if (!std::binary_search(id.variants.begin(), id.variants.end(), v)) return false;
  return true;
}

void apply_rule(const LanguageRule& r, LocaleId& id) {
  // A rule from "und" to "und" concerns the other parts only and must not wipe out the locale's
  // language.
  if (r.from.language != "und" || r.to.language != "und") id.language = r.to.language;
  // A script named by the source is used up and replaced, even by nothing. Otherwise the target's
  // script only fills a gap: with a rule "sh" to "sr-Latn", "sh" becomes "sr-Latn" but "sh-Cyrl"
  // becomes "sr-Cyrl". The region below works alike.
  if (!r.from.script.empty())
    id.script = r.to.script;
  else if (id.script.empty() && !r.to.script.empty())
    id.script = r.to.script;
  if (!r.from.region.empty())
    id.region = r.to.region;
  else if (id.region.empty() && !r.to.region.empty())
    id.region = r.to.region;
  // The source's variants go out before the target's come in, so one named by both survives.
  // Inserting at the lower bound keeps the list sorted and unique.
  for (const auto& v : r.from.variants) {
    auto it = std::lower_bound(id.variants.begin(), id.variants.end(), v);
    if (it != id.variants.end() && *it == v) id.variants.erase(it);
  }
  for (const auto& v : r.to.variants) {
    auto it = std::lower_bound(id.variants.begin(), id.variants.end(), v);
    if (it == id.variants.end() || *it != v) id.variants.insert(it, v);
  }
}

bool apply_language_alias(LocaleId& id) {
  const AliasTables& tables = alias_tables();
  // Rules for the locale's own language come before the general "und" rules. At most one rule is
  // applied per call; canonicalize_aliases calls again for the next.
  const std::vector<LanguageRule>* lists[2] = {nullptr, tables.und_rules};
  auto own = tables.language.find(id.language);
  if (own != tables.language.end()) lists[0] = &own->second;
  for (const std::vector<LanguageRule>* list : lists) {
    if (!list) continue;
    for (const auto& r : *list) {
      if (rule_matches(r.from, id)) {
        // A rule can match and still leave the locale as it was. The comparison with these copies
        // reports that as no change, so the caller's rounds can end early.
        std::string language = id.language, script = id.script, region = id.region;
        std::vector<std::string> variants = id.variants;
        apply_rule(r, id);
        return id.language != language || id.script != script || id.region != region || id.variants != variants;
      }
    }
  }
  return false;
}

// Tries language with script, then the language, then "und" with the script. The first record
// found decides, even if it names no region; the result is then "".
std::string likely_region_for(const LocaleId& id) {
  std::string_view region;
  std::optional<std::string_view> v;
  if (!id.script.empty()) v = likely_subtags(id.language + "-" + id.script);
  if (!v) v = likely_subtags(id.language);
  if (!v && !id.script.empty()) v = likely_subtags("und-" + id.script);
  if (v) split_likely(*v, nullptr, &region);
  return std::string(region);
}

// A region may have several successors, separated by spaces. With the list "RU AM AZ", a locale
// whose likely region is AM becomes AM; if the likely region is not listed, the first entry, RU,
// is taken.
bool apply_region_alias(LocaleId& id) {
  if (id.region.empty()) return false;
  const auto& t = alias_tables().region;
  auto found = t.find(id.region);
  if (found == t.end()) return false;
  std::optional<std::string_view> v = found->second;
  std::vector<std::string_view> regions;
  size_t pos = 0;
  std::string_view list = *v;
  // For "RU AM" the pieces start at 0 and 3, then pos becomes 6, past the size of 5, and the loop
  // ends. Doubled spaces yield empty pieces, which are skipped.
  while (pos <= list.size()) {
    size_t sp = list.find(' ', pos);
    if (sp == std::string_view::npos) sp = list.size();
    if (sp > pos) regions.push_back(list.substr(pos, sp - pos));
    pos = sp + 1;
  }
  if (regions.empty()) return false;
  std::string chosen(regions[0]);
  if (regions.size() > 1) {
    std::string likely = likely_region_for(id);
    for (auto r : regions)
      if (r == likely) chosen = likely;
  }
  if (chosen == id.region) return false;
  id.region = chosen;
  return true;
}

bool apply_script_alias(LocaleId& id) {
  if (id.script.empty()) return false;
  const auto& t = alias_tables().script;
  auto v = t.find(id.script);
  if (v == t.end() || v->second == id.script) return false;
  id.script = std::string(v->second);
  return true;
}

// Changes at most one variant per call, because erasing and inserting shifts the list under the
// index. Later rounds take up the others.
bool apply_variant_alias(LocaleId& id) {
  const auto& t = alias_tables().variant;
  for (size_t i = 0; i < id.variants.size(); ++i) {
    auto found = t.find(id.variants[i]);
    std::optional<std::string_view> v;
    if (found != t.end()) v = found->second;
    if (v && *v != id.variants[i]) {
      std::string repl = lower(*v);
      id.variants.erase(id.variants.begin() + i);
      // The replacement goes to its sorted place, which may differ from the old one, and is
      // dropped if the locale already has it.
      auto it = std::lower_bound(id.variants.begin(), id.variants.end(), repl);
      if (it == id.variants.end() || *it != repl) id.variants.insert(it, repl);
      return true;
    }
  }
  return false;
}

}  // namespace

void canonicalize_aliases(LocaleId& id) {
  // Each step can enable another (a language rule may add a region that
  // has an alias); the data has no cycles, the bound guards the loop.
  for (int round = 0; round < 16; ++round) {
    bool changed = apply_language_alias(id);
    // The call stands left of || so that it runs even when an earlier step has changed something;
    // the other way round it would be skipped.
    changed = apply_script_alias(id) || changed;
    changed = apply_region_alias(id) || changed;
    changed = apply_variant_alias(id) || changed;
    if (!changed) break;
  }
}

std::string quoted(std::string_view text) {
  std::string out;
  append_debug_quoted(out, text);
  return out;
}

Result<LocaleId, std::string> parse_canonical_locale(std::string_view text) {
  // Tested first to give empty text its own message; the parser would report an invalid language
  // subtag.
  if (text.empty()) return Err{std::string("locale must not be empty")};
  auto parsed = parse_locale(text);
  if (!parsed) {
    std::string msg = "invalid Unicode locale identifier ";
    msg += quoted(text);
    msg += ": ";
    msg += locale_error_text(parsed.error());
    return Err{std::move(msg)};
  }
  canonicalize_aliases(parsed.value());
  return std::move(parsed).value();
}

Result<std::string, std::string> canonicalize_locale(std::string_view text) {
  // The canonical form depends on the text alone; texts seen before are
  // answered from the table (failures are recomputed).
  static DerivedTable<std::string> by_text;
  if (auto known = by_text.find(text)) return std::move(*known);
  auto id = parse_canonical_locale(text);
  NV_RETURN_IF_ERROR(id);
  std::string out = write_locale(id.value());
  by_text.put(text, out);
  return out;
}

Result<const char*, std::string> locale_direction(std::string_view text) {
  auto id = parse_canonical_locale(text);
  NV_RETURN_IF_ERROR(id);
  std::string script = likely_script(id.value());
  // An unknown script is a success without a direction, not an error.
  if (script.empty()) return static_cast<const char*>(nullptr);
  return script_direction(script);
}

std::optional<LocaleDiagnostic> validate_locale(std::string_view locale, std::string_view context) {
  auto parsed = parse_locale(locale);
  if (!parsed) {
    std::string msg(context);
    msg += " contains invalid locale ";
    msg += quoted(locale);
    msg += ": ";
    msg += locale_error_text(parsed.error());
    return LocaleDiagnostic{"I18N_LOCALE_INVALID", std::move(msg)};
  }
  canonicalize_aliases(parsed.value());
  std::string canon = write_locale(parsed.value());
  // Compares the exact text, so case and order count: "en-us" is reported with "en-US", and
  // "en-u-nu-latn-ca-gregory" with "en-u-ca-gregory-nu-latn".
  if (canon != locale) {
    std::string msg(context);
    msg += " must use canonical locale ";
    msg += quoted(canon);
    msg += ", got ";
    msg += quoted(locale);
    return LocaleDiagnostic{"I18N_LOCALE_NONCANONICAL", std::move(msg)};
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Data fallback

namespace {

std::string compute_data_locale(const LocaleId& id) {
  const std::string& l = id.language;
  std::vector<std::string> candidates;
  std::string default_script(likely_script_of(l));
  std::string script = id.script;
  // A script implied by the region matters only if it differs from the language's usual one. For
  // "pa-PK" the likely script is Arab while plain "pa" has Guru, so Arab is used as if it had been
  // written.
  if (script.empty() && l != "und") {
    std::string s = likely_script(id);
    if (!s.empty() && s != default_script) script = s;
  }
  if (l != "und") {
    // With an unusual script the bare language is not a candidate, because its data is in another
    // script: "pa-PK" tries "pa-Arab-PK" and "pa-Arab". With the usual script, "en-Latn-US" tries
    // itself, "en-US", "en-Latn" and "en".
    if (!script.empty() && script != default_script) {
      if (!id.region.empty()) candidates.push_back(l + "-" + script + "-" + id.region);
      candidates.push_back(l + "-" + script);
    } else {
      if (!script.empty() && !id.region.empty()) candidates.push_back(l + "-" + script + "-" + id.region);
      if (!id.region.empty()) candidates.push_back(l + "-" + id.region);
      if (!script.empty()) candidates.push_back(l + "-" + script);
      candidates.push_back(l);
    }
  }
  for (const auto& c : candidates) {
    if (has_data_locale(c)) return c;
    // A locale that the data lacks may still have a listed parent
    // (en-ZZ has none; en-150's children do).
    if (auto p = global_record("pa/" + c)) {
      // One parent step is tried per candidate, before the next shorter candidate; a parent
      // without data is not followed further.
      std::string parent(*p);
      if (parent == "root") parent = "und";
      if (has_data_locale(parent)) return parent;
    }
  }
  return "und";
}

}  // namespace

std::string data_locale_for(const LocaleId& id) {
  static DerivedTable<std::string> table;
  // Holds exactly the parts compute_data_locale reads; if it comes to use another, such as the
  // variants, the key must include it too. Both dashes are written even around an empty script, as
  // in "en--US".
  std::string key = id.language;
  key += '-';
  key += id.script;
  key += '-';
  key += id.region;
  return table.get(key, [&] { return compute_data_locale(id); });
}

std::string plural_locale_key(const LocaleId& id, bool ordinal) {
  const char* prefix = ordinal ? "po/" : "pc/";
  std::vector<std::string> candidates;
  // Region and script are tried separately, never together, with the region first: "pt-PT" asks
  // for "pc/pt-PT" and then "pc/pt". The closing "und" is returned without a lookup.
  if (!id.region.empty()) candidates.push_back(id.language + "-" + id.region);
  if (!id.script.empty()) candidates.push_back(id.language + "-" + id.script);
  candidates.push_back(id.language);
  for (const auto& c : candidates)
    if (global_record(prefix + c)) return c;
  return "und";
}

}  // namespace nv::locale
