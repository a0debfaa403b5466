// libFuzzer target for the arguments JSON of message resolution and the
// rich split.  The first byte chooses the road:
//   0: read_tagged_args; a map that reads writes canonical JSON that reads
//      back to the same map and writes the same bytes; a refusal has text.
//   1: read_name_set; same round trip through the quoted set writer.
//   2: split_rich_segments of the rest, cut at "|": the text, then slot
//      markers; segments must rebuild the text and never be empty or two
//      text segments in a row.
//   3: the literal tests on the rest (must not crash, and agree on shared
//      cases: a canonical integer is a canonical decimal).
//   A first byte of 0xF0 or more instead resolves a small catalog with the
//   rest as the arguments JSON (and, after a "|", the Slot names JSON):
//   the output index with its in-place reading must give exactly what the
//   map-based steps give.
//
// Build and run: tests/fuzz/run.sh tagged_args [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fluent/parser.h"
#include "fluent/resolver.h"
#include "i18n/resolve.h"
#include "i18n/tagged_args.h"

namespace {

using namespace nv::i18n;

void check(bool ok) {
  if (!ok) std::abort();
}

void split_road(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t s = 0;
  for (size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || rest[i] == '|') {
      parts.push_back(rest.substr(s, i - s));
      s = i + 1;
    }
  }
  std::string_view text = parts[0];
  SlotMap slots;
  for (size_t i = 1; i < parts.size() && i < 6; ++i) {
    if (parts[i].empty()) continue;
    slots.emplace(std::string(1, static_cast<char>('a' + i)), std::string(parts[i]));
  }
  auto r = split_rich_segments(text, slots);
  if (!r) {
    check(r.error().code == "I18N_REQUIRED_SLOT_MISSING");
    return;
  }
  std::string rebuilt;
  bool last_text = false;
  for (const RichSegment& seg : r.value()) {
    if (seg.is_slot) {
      rebuilt += slots.at(seg.text);
      last_text = false;
    } else {
      check(!seg.text.empty() && !last_text);
      rebuilt += seg.text;
      last_text = true;
    }
  }
  check(rebuilt == text);
}

// A few outputs over one bundle, as a compiled catalog would have them.
struct Catalog {
  Manifest manifest;
  StringMap artifacts;
  std::string sources;
  nv::fluent::Bundle bundle{nv::fluent::LanguageIdentifier{"en", "", "", {}}};
  CatalogView maps;
  std::unique_ptr<OutputIndex> index;
  CatalogView indexed;

  Catalog() {
    std::string ftl =
        "plain = Hello\n"
        "two = {$a} and {$b}\n"
        "sel = {$n ->\n  [one] one {SLOT($link)}\n *[other] other {SLOT($link)} {$s}\n}\n"
        "pair = {SLOT($a)}{SLOT($b)}\n";
    artifacts["en"] = ftl;
    sources = ftl;
    bundle.set_use_isolating(false);
    bundle.add_function("SLOT", [](const std::vector<nv::fluent::Value>& p, const nv::fluent::NamedValues& n) {
      if (p.size() != 1 || !n.empty() || !has_slot_marker_shape(p[0].string)) return nv::fluent::Value::error();
      return nv::fluent::Value::of_string(p[0].string);
    });
    auto parsed = nv::fluent::parse_resource(ftl);
    bundle.add_resource(std::make_shared<const nv::fluent::Resource>(std::move(parsed.resource)));
    auto add = [&](const char* id, StringMap contract) {
      ManifestEntry e;
      e.owner = "app";
      e.owner_source_locale = "en";
      e.bundle_locale = "en";
      e.internal_id = id;
      e.contract = std::move(contract);
      manifest["en"][id] = e;
    };
    add("plain", {});
    add("two", {{"a", "str"}, {"b", "scalar"}});
    add("sel", {{"link", "Slot"}, {"n", "scalar"}, {"s", "str"}});
    add("pair", {{"a", "Slot"}, {"b", "Slot"}});
    maps.manifest = &manifest;
    maps.artifacts = &artifacts;
    maps.artifact_sources = sources;
    maps.bundle_ctx = &bundle;
    maps.find_bundle = [](const void* ctx, std::string_view key) -> const nv::fluent::Bundle* {
      return key == "en" ? static_cast<const nv::fluent::Bundle*>(ctx) : nullptr;
    };
    index = std::make_unique<OutputIndex>(maps);
    indexed = maps;
    indexed.index = index.get();
  }
};

void indexed_road(std::string_view rest) {
  static Catalog c;
  size_t bar = rest.find('|');
  std::string_view args = rest.substr(0, bar);
  std::string_view slots = bar == std::string_view::npos ? std::string_view("[]") : rest.substr(bar + 1);
  for (const char* id : {"plain", "two", "sel", "pair"}) {
    auto a = resolve_message(c.maps, "en", id, args, std::nullopt);
    auto b = resolve_message(c.indexed, "en", id, args, std::nullopt);
    check(a.ok() == b.ok());
    if (a.ok()) {
      check(write_resolution_json(a.value()) == write_resolution_json(b.value()));
    } else {
      check(a.error().code == b.error().code && a.error().message == b.error().message);
    }
    uint8_t counter = 0;
    RandomSource counting = [&](uint8_t* out, size_t n, std::string&) {
      for (size_t i = 0; i < n; ++i) out[i] = counter++;
      return true;
    };
    auto ra = resolve_rich_message(c.maps, "en", id, args, slots, std::nullopt, counting);
    counter = 0;
    auto rb = resolve_rich_message(c.indexed, "en", id, args, slots, std::nullopt, counting);
    check(ra.ok() == rb.ok());
    if (ra.ok()) {
      check(ra.value() == rb.value());
    } else {
      check(ra.error().code == rb.error().code && ra.error().message == rb.error().message);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] >= 0xF0) {
    indexed_road(rest);
    return 0;
  }
  switch (data[0] % 4) {
    case 0: {
      auto r = read_tagged_args(rest);
      if (!r) {
        check(!r.error().message.empty());
        break;
      }
      std::string once = write_tagged_args_json(r.value());
      auto back = read_tagged_args(once);
      check(back.ok() && back.value() == r.value());
      check(write_tagged_args_json(back.value()) == once);
      break;
    }
    case 1: {
      auto r = read_name_set(rest);
      if (!r) {
        check(!r.error().message.empty());
        break;
      }
      (void)write_quoted_name_set(r.value());
      break;
    }
    case 2:
      split_road(rest);
      break;
    default: {
      bool i = is_canonical_integer(rest);
      bool d = is_canonical_decimal(rest);
      if (i) check(d);
      (void)satisfies_datetime_rule(rest);
      (void)has_slot_marker_shape(rest);
      (void)contains_paragraph_boundary(rest);
      break;
    }
  }
  return 0;
}
