// libFuzzer harness of the JavaScript front end and the browser-script
// analyses.  Every input is analysed as a browser expression, as a
// statement list and as a component script; the results must keep their
// invariants (no result without ok, offsets inside the text, sorted lists),
// and nothing may crash or hang.  Build and run with tests/fuzz/run.sh js.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "browser_script/analysis.h"
#include "js_syntax/parser.h"
#include "js_syntax/scope.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_browser(std::string_view text, nv::browser::BrowserMode mode) {
  auto r = nv::browser::analyze_browser_source(text, mode);
  if (!r.ok) check(r.identifiers.empty());
  uint32_t last = 0;
  for (const auto& id : r.identifiers) {
    check(id.start < id.end && id.end <= text.size());
    check(id.start >= last);
    last = id.start;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_browser(text, nv::browser::BrowserMode::Expression);
  check_browser(text, nv::browser::BrowserMode::Statement);

  auto facts = nv::browser::collect_component_scope_writes(text);
  if (!facts.ok) check(facts.free_identifiers.empty() && facts.members.empty() && facts.writes.empty());
  for (const auto& w : facts.writes)
    check(w.name_start <= w.name_end && w.name_end <= size && w.value_start <= w.value_end && w.value_end <= size);
  for (const auto& m : facts.members) {
    check(m.local_start < m.local_end && m.local_end <= size);
    for (const auto& r : m.references) check(r.start < r.end && r.end <= size);
  }
  auto proof = nv::browser::analyze_component_members(text);
  if (!proof.ok) check(proof.accesses.empty());
  check(proof.ok == facts.ok);
  for (const auto& a : proof.accesses)
    check(a.object_start < a.object_end && a.object_end <= size && a.property_start <= a.property_end &&
          a.property_end <= size);

  // The incremental and the two-pass scope analysis agree.
  nv::js::ParsedModule m1, m2;
  nv::js::ScopeTables s1, s2;
  bool a = nv::js::parse_and_analyze(text, m1, s1);
  bool b = nv::js::parse_module(text, m2) && nv::js::analyze_scopes(m2, s2);
  check(a == b);
  if (a) check(s1.unresolved.size() == s2.unresolved.size() && s1.references.size() == s2.references.size());
  return 0;
}
