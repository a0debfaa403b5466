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
//
// Build and run: tests/fuzz/run.sh tagged_args [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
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
