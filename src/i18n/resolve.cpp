#include "i18n/resolve.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <unistd.h>

#include "base/digest.h"
#include "base/quoted.h"
#include "i18n/catalog_bidi.h"
#include "json/writer.h"

namespace nv::i18n {

namespace {

I18nDiagnostic fail(const char* code, std::string message) {
  return I18nDiagnostic::simple(code, std::move(message));
}

std::string output_id_of(std::string_view message_id, std::optional<std::string_view> attribute) {
  std::string id(message_id);
  if (attribute) {
    id += '.';
    id += *attribute;
  }
  return id;
}

// Steps 1 and 2: the output of the locale, before any argument is read.
Result<const ManifestEntry*, I18nDiagnostic> find_output(const CatalogView& catalog, std::string_view locale,
                                                         const std::string& output_id) {
  const ManifestEntry* entry = nullptr;
  if (catalog.manifest) {
    auto loc = catalog.manifest->find(std::string(locale));
    if (loc != catalog.manifest->end()) {
      auto out = loc->second.find(output_id);
      if (out != loc->second.end()) entry = &out->second;
    }
  }
  if (!entry) {
    return Err{fail("I18N_OUTPUT_MISSING", "no compiled output " + quoted(output_id) + " for " + quoted(locale))};
  }
  return entry;
}

// The wire type a source type needs; null for "scalar" and for unknown ones.
const char* wire_type_of(std::string_view source_type) {
  if (source_type == "str") return "str";
  if (source_type == "int") return "int";
  if (source_type == "Decimal") return "decimal";
  if (source_type == "datetime") return "datetime";
  if (source_type == "Slot") return "slot";
  return nullptr;
}

bool value_passes(std::string_view rule, std::string_view value) {
  if (rule == "str") return true;
  if (rule == "int") return is_canonical_integer(value);
  if (rule == "decimal") return is_canonical_decimal(value);
  if (rule == "datetime") return satisfies_datetime_rule(value);
  if (rule == "slot") return has_slot_marker_shape(value);
  return false;
}

std::string param(std::string_view name) {
  std::string s = "$";
  s += name;
  return s;
}

// Steps 4 to 10 with the arguments read.
Result<MessageResolution, I18nDiagnostic> resolve_checked(const CatalogView& catalog, std::string_view locale,
                                                          const std::string& output_id, const ManifestEntry& entry,
                                                          const TaggedArgs& args) {
  const StringMap& contract = entry.contract;
  bool same = contract.size() == args.size();
  if (same) {
    auto a = args.begin();
    for (const auto& [name, type] : contract) {
      if (a->first != name) {
        same = false;
        break;
      }
      ++a;
    }
  }
  if (!same) {
    std::vector<std::string_view> given;
    for (const auto& [name, arg] : args) given.push_back(name);
    std::vector<std::string_view> expected;
    for (const auto& [name, type] : contract) expected.push_back(name);
    return Err{fail("I18N_ARGUMENT_SET", "message " + quoted(output_id) + " expected args " +
                                             write_quoted_name_set(expected) + ", got " +
                                             write_quoted_name_set(given))};
  }
  fluent::Arguments fluent_args;
  auto a = args.begin();
  for (const auto& [name, source_type] : contract) {
    const TaggedArg& arg = (a++)->second;
    std::string_view rule;
    if (source_type == "scalar") {
      if (arg.type != "str" && arg.type != "int" && arg.type != "decimal") {
        return Err{fail("I18N_ARGUMENT_TAG",
                        param(name) + " expects a safe scalar wire type, got " + quoted(arg.type))};
      }
      rule = arg.type;
    } else if (const char* wire = wire_type_of(source_type)) {
      if (arg.type != wire) {
        return Err{fail("I18N_ARGUMENT_TAG",
                        param(name) + " expects wire type " + quoted(wire) + ", got " + quoted(arg.type))};
      }
      rule = wire;
    } else {
      return Err{fail("I18N_ARGUMENT_TYPE_UNSUPPORTED",
                      "unsupported source type " + quoted(source_type) + " for " + param(name))};
    }
    if (contains_bidi_control(arg.value)) {
      return Err{fail("I18N_ARGUMENT_BIDI", param(name) + " contains a prohibited bidi-control character")};
    }
    if (contains_paragraph_boundary(arg.value)) {
      return Err{fail("I18N_ARGUMENT_PARAGRAPH", param(name) + " contains a paragraph boundary")};
    }
    if (!value_passes(rule, arg.value)) {
      return Err{fail("I18N_ARGUMENT_VALUE", param(name) + " has an invalid " + source_type + " wire value")};
    }
    fluent_args.emplace_hint(fluent_args.end(), name, fluent::Value::of_string(arg.value));
  }
  const fluent::Bundle* bundle = catalog.bundle(entry.bundle_locale);
  if (!bundle) return Err{artifact_bundle_error()};
  const fluent::Message* message = bundle->get_message(entry.internal_id);
  if (!message) return Err{artifact_message_error()};
  if (!message->value) return Err{artifact_value_error()};
  std::vector<std::string> errors;
  std::string text = bundle->format_pattern(*message->value, &fluent_args, errors);
  if (!errors.empty()) return Err{fail("I18N_FORMAT", "message format failed: " + fluent::join_errors(errors))};
  MessageResolution r;
  r.text = std::move(text);
  r.requested_locale = locale;
  r.selected_locale = entry.bundle_locale;
  r.owner = entry.owner;
  r.owner_source_locale = entry.owner_source_locale;
  r.selected_layer = entry.selected_layer;
  r.selected_path = entry.selected_path;
  r.used_fallback = entry.bundle_locale != locale;
  return r;
}

void write_resolution_tail(std::string& out, const MessageResolution& r) {
  out += ",\"requested_locale\":";
  json::write_string(out, r.requested_locale);
  out += ",\"selected_locale\":";
  json::write_string(out, r.selected_locale);
  out += ",\"owner\":";
  json::write_string(out, r.owner);
  out += ",\"owner_source_locale\":";
  json::write_string(out, r.owner_source_locale);
  out += ",\"selected_layer\":";
  json::write_string(out, r.selected_layer);
  out += ",\"selected_path\":";
  json::write_string(out, r.selected_path);
  out += ",\"used_fallback\":";
  json::write_bool(out, r.used_fallback);
  out += '}';
}

}  // namespace

I18nDiagnostic artifact_bundle_error() {
  return fail("I18N_ARTIFACT_BUNDLE", "manifest points to a missing bundle");
}
I18nDiagnostic artifact_message_error() {
  return fail("I18N_ARTIFACT_MESSAGE", "manifest points to a missing message");
}
I18nDiagnostic artifact_value_error() {
  return fail("I18N_ARTIFACT_VALUE", "linked internal message has no value");
}
I18nDiagnostic internal_json_error(const json::Error& e) { return fail("I18N_INTERNAL_JSON", e.text()); }

Result<MessageResolution, I18nDiagnostic> resolve_message(const CatalogView& catalog, std::string_view locale,
                                                          std::string_view message_id, std::string_view args_json,
                                                          std::optional<std::string_view> attribute) {
  std::string output_id = output_id_of(message_id, attribute);
  auto entry = find_output(catalog, locale, output_id);
  if (!entry) return Err{std::move(entry).error()};
  auto args = read_tagged_args(args_json);
  if (!args) return Err{fail("I18N_ARGUMENT_JSON", "invalid message args: " + args.error().text())};
  return resolve_checked(catalog, locale, output_id, *entry.value(), args.value());
}

std::string write_resolution_json(const MessageResolution& r) {
  std::string out;
  out.reserve(128 + r.text.size());
  out += "{\"text\":";
  json::write_string(out, r.text);
  write_resolution_tail(out, r);
  return out;
}

// ---- rich resolution -------------------------------------------------------

Result<std::vector<RichSegment>, I18nDiagnostic> split_rich_segments(std::string_view text, const SlotMap& slots) {
  std::vector<RichSegment> segments;
  // The next occurrence of each marker at or after the cut; found again only
  // once the cut has passed it, so the text is searched once per marker hit.
  struct Next {
    const std::string* name;
    const std::string* marker;
    size_t at;
    bool seen = false;
  };
  std::vector<Next> next;
  next.reserve(slots.size());
  for (const auto& [name, marker] : slots) next.push_back({&name, &marker, text.find(marker)});
  size_t pos = 0;
  while (pos < text.size()) {
    Next* best = nullptr;
    for (Next& n : next) {
      if (n.at != std::string_view::npos && n.at < pos) n.at = text.find(*n.marker, pos);
      if (n.at == std::string_view::npos || n.marker->empty()) continue;
      if (!best || n.at < best->at) best = &n;  // names ascend: ties keep the smaller
    }
    if (!best) {
      segments.push_back({false, std::string(text.substr(pos))});
      break;
    }
    if (best->at > pos) segments.push_back({false, std::string(text.substr(pos, best->at - pos))});
    segments.push_back({true, *best->name});
    best->seen = true;
    pos = best->at + best->marker->size();
  }
  for (const Next& n : next) {
    if (!n.seen) {
      return Err{fail("I18N_REQUIRED_SLOT_MISSING", "resolved rich message omitted required Slot $" + *n.name)};
    }
  }
  return segments;
}

std::string write_rich_resolution_json(const std::vector<RichSegment>& segments, const MessageResolution& r) {
  std::string out;
  out.reserve(128);
  out += "{\"segments\":[";
  bool first = true;
  for (const RichSegment& s : segments) {
    if (!first) out += ',';
    first = false;
    if (s.is_slot) {
      out += "{\"type\":\"slot\",\"name\":";
    } else {
      out += "{\"type\":\"text\",\"value\":";
    }
    json::write_string(out, s.text);
    out += '}';
  }
  out += ']';
  write_resolution_tail(out, r);
  return out;
}

namespace {

std::string os_error_text(int err) {
  std::string s = std::strerror(err);
  s += " (os error ";
  s += std::to_string(err);
  s += ')';
  return s;
}

// The random device, once the kernel's pool is ready.
bool urandom_bytes(uint8_t* out, size_t n, std::string& error) {
  int ready = ::open("/dev/random", O_RDONLY | O_CLOEXEC);
  if (ready < 0) {
    error = os_error_text(errno);
    return false;
  }
  pollfd p{ready, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, -1);
    if (r >= 0) break;
    if (errno != EINTR) {
      error = os_error_text(errno);
      ::close(ready);
      return false;
    }
  }
  ::close(ready);
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = os_error_text(errno);
    return false;
  }
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::read(fd, out + done, n - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = os_error_text(errno);
      ::close(fd);
      return false;
    }
    if (r == 0) {
      error = "unexpected end of file on /dev/urandom";
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(r);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool os_random_bytes(uint8_t* out, size_t n, std::string& error) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::getrandom(out + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOSYS) return urandom_bytes(out + done, n - done, error);
      error = os_error_text(errno);
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

std::string make_slot_marker(const uint8_t (&random)[16], std::string_view name) {
  std::string m;
  m.reserve(kSlotMarkerLength);
  m += "__NUVIO_SLOT_";
  m += to_hex(random, 16);
  m += '_';
  m += sha256_hex(name);
  m += "__";
  return m;
}

Result<std::string, I18nDiagnostic> resolve_rich_message(const CatalogView& catalog, std::string_view locale,
                                                         std::string_view message_id, std::string_view args_json,
                                                         std::string_view slot_names_json,
                                                         std::optional<std::string_view> attribute,
                                                         const RandomSource& random) {
  std::string output_id = output_id_of(message_id, attribute);
  auto found = find_output(catalog, locale, output_id);
  if (!found) return Err{std::move(found).error()};
  const ManifestEntry& entry = *found.value();
  std::set<std::string_view> expected;
  for (const auto& [name, type] : entry.contract)
    if (type == "Slot") expected.insert(name);
  auto given = read_name_set(slot_names_json);
  if (!given) return Err{fail("I18N_SLOT_NAMES_JSON", "invalid Slot-name set: " + given.error().text())};
  bool same = expected.size() == given->size();
  if (same) {
    auto g = given->begin();
    for (std::string_view e : expected) {
      if (*g++ != e) {
        same = false;
        break;
      }
    }
  }
  if (!same) {
    return Err{fail("I18N_SLOT_SET", "message " + quoted(output_id) + " expected Slots " +
                                         write_quoted_name_set(expected) + ", got " +
                                         write_quoted_name_set(given.value()))};
  }
  auto read = read_tagged_args(args_json);
  if (!read) return Err{fail("I18N_ARGUMENT_JSON", "invalid message args: " + read.error().text())};
  TaggedArgs& args = read.value();
  for (const auto& [name, arg] : args) {
    if (expected.count(name)) {
      return Err{fail("I18N_SLOT_ARGUMENT_COLLISION", "Slot names must not also appear in scalar message arguments")};
    }
  }
  SlotMap slots;
  for (std::string_view name : expected) {
    std::string marker;
    // The name's digest, the same in every candidate for this name.
    const std::string digest = sha256_hex(name);
    for (int attempt = 0;; ++attempt) {
      if (attempt == kSlotMarkerAttempts) {
        return Err{fail("I18N_SLOT_MARKER_COLLISION", "could not create a collision-free Slot marker")};
      }
      uint8_t bytes[16];
      std::string error;
      if (!random(bytes, sizeof bytes, error)) {
        return Err{fail("I18N_RANDOM", "could not create a Slot marker: " + error)};
      }
      marker.clear();
      marker.reserve(kSlotMarkerLength);
      marker += "__NUVIO_SLOT_";
      marker += to_hex(bytes, 16);
      marker += '_';
      marker += digest;
      marker += "__";
      bool collides = catalog.artifact_sources.find(marker) != std::string_view::npos;
      for (auto it = args.begin(); !collides && it != args.end(); ++it)
        collides = it->second.value.find(marker) != std::string::npos;
      if (!collides) break;
    }
    args.insert_or_assign(std::string(name), TaggedArg{"slot", marker});
    slots.emplace(std::string(name), std::move(marker));
  }
  // The merged map is what the JSON of the caller's arguments and the Slot
  // arguments reads back as; it is checked and formatted like any other.
  auto resolution = resolve_checked(catalog, locale, output_id, entry, args);
  if (!resolution) return Err{std::move(resolution).error()};
  auto segments = split_rich_segments(resolution->text, slots);
  if (!segments) return Err{std::move(segments).error()};
  return write_rich_resolution_json(segments.value(), resolution.value());
}

}  // namespace nv::i18n
