/*
 * Parses the compiled locale text into lookup tables and answers queries on them.
 * read_record_table makes one pass over the lines and is shared with other tables of the same
 * format; store() applies it to this file's own text on first use, and the lookup functions go
 * through that one instance. Results are views into the text, so nothing is copied and they stay
 * valid as long as it does.
 */
#include "locale/data.h"

#include <mutex>
#include <string>
#include <unordered_map>

namespace nv::locale {
namespace {

const char kBlob[] =
#include "locale/cldr_data.inc"
    ;

// Returns the text up to the next tab and moves pos past it: in "G\tcp/001\tx", pos goes from 2 to
// 9. Without a tab it takes the rest and leaves pos at the end, so a following substr is empty
// instead of throwing.
std::string_view field(std::string_view line, size_t& pos) {
  size_t tab = line.find('\t', pos);
  std::string_view out = line.substr(pos, tab == std::string_view::npos ? line.size() - pos : tab - pos);
  pos = tab == std::string_view::npos ? line.size() : tab + 1;
  return out;
}

// Built once per process; read-only afterwards.
const RecordTable& store() {
  static const RecordTable s = read_record_table(std::string_view(kBlob, sizeof(kBlob) - 1));
  return s;
}

}  // namespace

RecordTable read_record_table(std::string_view blob) {
  RecordTable s;
  RecordLocale* current = nullptr;
  size_t pos = 0;
  while (pos < blob.size()) {
    size_t nl = blob.find('\n', pos);
    if (nl == std::string_view::npos) nl = blob.size();
    std::string_view line = blob.substr(pos, nl - pos);
    pos = nl + 1;
    // A line of one character would make substr(2) throw.
    if (line.size() < 2) continue;
    size_t p = 2;
    switch (line[0]) {
      case 'V':
        s.version = line.substr(2);
        break;
      case 'G': {
        std::string_view k = field(line, p);
        // For a repeated key the map keeps the first value, while the list keeps both.
        s.globals.emplace(k, line.substr(p));
        s.global_list.emplace_back(k, line.substr(p));
        break;
      }
      case 'L': {
        std::string_view name = field(line, p);
        // An unordered_map does not move its elements when it grows, so current stays valid as
        // locales are added. A repeated name reopens its entry and replaces the parent.
        current = &s.locales[name];
        current->parent = line.substr(p);
        break;
      }
      case 'K':
        // Records before the first locale line have no owner and are dropped.
        if (current) {
          std::string_view k = field(line, p);
          current->records.emplace(k, line.substr(p));
        }
        break;
      default:
        break;
    }
  }
  return s;
}

std::optional<std::string_view> RecordTable::locale_record(std::string_view locale, std::string_view key) const {
  // The parent chain is short (at most a handful of steps); the bound only
  // guards against a malformed table.
  for (int guard = 0; guard < 32 && !locale.empty(); ++guard) {
    auto it = locales.find(locale);
    // An unknown locale ends the walk; there is no jump to "und".
    if (it == locales.end()) return std::nullopt;
    auto r = it->second.records.find(key);
    if (r != it->second.records.end()) return r->second;
    locale = it->second.parent;
  }
  return std::nullopt;
}

std::string_view cldr_version() { return store().version; }

std::optional<std::string_view> global_record(std::string_view key) {
  const auto& g = store().globals;
  auto it = g.find(key);
  if (it == g.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string_view, std::string_view>> global_records_with_prefix(std::string_view prefix) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const auto& kv : store().global_list)
    if (kv.first.substr(0, prefix.size()) == prefix) out.push_back(kv);
  return out;
}

bool has_data_locale(std::string_view locale) { return store().locales.count(locale) != 0; }

std::string_view data_parent(std::string_view locale) {
  const auto& l = store().locales;
  auto it = l.find(locale);
  return it == l.end() ? std::string_view() : it->second.parent;
}

std::optional<std::string_view> locale_record(std::string_view locale, std::string_view key) {
  return store().locale_record(locale, key);
}

// An empty value gives one empty item, and a trailing separator adds an empty last one.
std::vector<std::string_view> split_items(std::string_view value) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  for (;;) {
    size_t sep = value.find('\x1f', pos);
    if (sep == std::string_view::npos) {
      out.push_back(value.substr(pos));
      return out;
    }
    out.push_back(value.substr(pos, sep - pos));
    pos = sep + 1;
  }
}

std::vector<std::pair<std::string_view, std::string_view>> split_named_items(std::string_view value) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (std::string_view item : split_items(value)) {
    // Only the first separator splits; later ones stay in the text.
    size_t sep = item.find('\x1e');
    if (sep == std::string_view::npos) continue;
    out.emplace_back(item.substr(0, sep), item.substr(sep + 1));
  }
  return out;
}

}  // namespace nv::locale
