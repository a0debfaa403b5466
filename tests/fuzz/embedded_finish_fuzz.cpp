// libFuzzer target for the embedded-format protocol: prepares the template
// that the input starts with and finishes its plan with replies drawn from
// the rest of the input (statuses valid and not, plan and region ids right,
// wrong, repeated or missing, texts holding closing tags, template
// delimiters, sentinels, CR and template literals).  Every finish must end
// in a composed text that formats to itself or in a refusal with a message;
// the plan must be the same before and after.
//
// Input: template bytes, a 0x00 byte, then the reply choices.
//
// Build and run: tests/fuzz/run.sh embedded_finish [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "template_formatter/embedded_plan.h"

namespace {

using namespace nv;
using namespace nv::tfmt;

struct Dice {
  std::string_view bytes;
  size_t pos = 0;
  uint8_t next() { return pos < bytes.size() ? static_cast<uint8_t>(bytes[pos++]) : 0; }
  bool done() const { return pos >= bytes.size(); }
};

const char* const kPieces[] = {
    "</script>", "</SCRIPT", "</style", "</StYlE>", "{{", "{#", "#}", "}}", "#!", "@charset",
    "@CHARSET 'x';", "\xEF\xBB\xBF", "\r", "\r\n", "\n", "`", "${", "}", "'", "\"", "/", "/*",
    "*/", "//", "\\", " ", "  ", "\t", "\f", "a", "f(x);", "let a = 1;", "b { c: d }", "return /re/",
    "total / count + 'x'", "\u2028", "\xC3\xA9", "<p>", "</div>", "<!--", "-->"};

std::string draw_text(Dice& d) {
  std::string out;
  size_t n = d.next() % 12;
  for (size_t k = 0; k < n && !d.done(); ++k) {
    uint8_t c = d.next();
    if (c < 200) {
      out.append(kPieces[c % (sizeof(kPieces) / sizeof(kPieces[0]))]);
    } else {
      out.push_back(static_cast<char>(d.next()));  // any byte, even one that breaks UTF-8
    }
  }
  return out;
}

bool same_plan(const EmbeddedFormatPlan& a, const EmbeddedFormatPlan& b) {
  if (a.id != b.id || a.formatted_source != b.formatted_source) return false;
  if (a.requests.size() != b.requests.size() || a.notices.size() != b.notices.size()) return false;
  for (size_t k = 0; k < a.requests.size(); ++k) {
    const auto &x = a.requests[k], &y = b.requests[k];
    if (x.id != y.id || x.text != y.text || x.normalized_text != y.normalized_text ||
        x.newline != y.newline || x.start != y.start || x.end != y.end || x.indent != y.indent ||
        x.language != y.language || x.region_kind != y.region_kind)
      return false;
  }
  for (size_t k = 0; k < a.notices.size(); ++k) {
    const auto &x = a.notices[k], &y = b.notices[k];
    if (x.message != y.message || x.region_id != y.region_id || x.code != y.code ||
        x.language != y.language)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t cut = input.find('\0');
  std::string_view source = input.substr(0, cut);
  Dice d{cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1)};
  if (!utf8_valid(source)) return 0;  // Python strings are valid text

  auto prepared = prepare_embedded_plan(source);
  if (!prepared) {
    if (prepared.error().message.empty()) std::abort();
    return 0;
  }
  const EmbeddedFormatPlan& plan = prepared.value();
  if (plan.id.size() != 71) std::abort();
  for (const auto& r : plan.requests)
    if (r.end < r.start || r.end > plan.formatted_source.size() ||
        plan.formatted_source.compare(r.start, r.end - r.start, r.text) != 0)
      std::abort();
  const EmbeddedFormatPlan copy = plan;

  static const char* const kStatuses[] = {"formatted", "unchanged", "unavailable", "error",
                                          "Formatted", ""};
  for (int round = 0; round < 3 && (round == 0 || !d.done()); ++round) {
    std::vector<EmbeddedResult> replies;
    bool refused = false;
    size_t count = plan.requests.size();
    uint8_t shape = d.next();
    if (shape % 7 == 1 && count) --count;
    if (shape % 7 == 2) ++count;
    for (size_t k = 0; k < count; ++k) {
      uint8_t c = d.next();
      const EmbeddedRegion* req = plan.requests.empty() ? nullptr
                                                        : &plan.requests[(k + (c >> 6)) % plan.requests.size()];
      std::string status = kStatuses[c % 6];
      std::string plan_id = (c & 8) ? "sha256:0" : plan.id;
      if (!(c & 8) && (c & 16)) plan_id = copy.id;
      std::string region = req ? req->id : std::string("script-body-0");
      if ((c & 32) && (d.next() & 1)) region += "x";
      uint8_t f = d.next();
      std::optional<std::string> text, identity, message;
      if (f & 1) text = (f & 8) && req ? req->normalized_text : draw_text(d);
      if (f & 2) identity = std::string(1, static_cast<char>('A' + (f >> 4) % 3));
      if (f & 4) message = draw_text(d);
      auto r = make_embedded_result(status, plan_id, region, text, identity, message);
      if (!r) {
        if (r.error().empty()) std::abort();
        refused = true;
        break;
      }
      replies.push_back(std::move(r.value()));
    }
    if (!refused) {
      auto done = finish_embedded_plan(plan, replies);
      if (done) {
        auto again = format_template_source_default(done->text);
        if (!again || again.value() != done->text) std::abort();
        if (done->notices.size() < plan.notices.size()) std::abort();
        for (size_t k = 1; k < done->provider_identities.size(); ++k)
          if (!(done->provider_identities[k - 1] < done->provider_identities[k])) std::abort();
      } else if (done.error().message.empty() || done.error().kind != FormatErrorKind::ProviderInvalid) {
        std::abort();
      }
    }
    if (!same_plan(plan, copy)) std::abort();
  }
  return 0;
}
