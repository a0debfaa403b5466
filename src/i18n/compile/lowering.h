// Lowering: a checked pattern of a candidate graph written as the text of
// its compiled bundle entry (after "id = "), with the custom message
// functions in place of variables, formatting calls and selectors, the
// internal ids of the public references and private terms it names, and
// one segment per rewritten piece, which the source maps locate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "i18n/compile/candidate_graph.h"

namespace nv::i18n::compile {

// One rewritten piece of compiled text.
struct SourceSegment {
  std::optional<std::string> detail;
  const char* kind = "";
  uint64_t authored_start = 0;
  uint64_t authored_end = 0;
  uint64_t generated_start = 0;
  uint64_t generated_end = 0;
};

struct LoweredText {
  std::string text;
  std::vector<SourceSegment> segments;
  // A pattern's own flag: written inline it would not read back (its first
  // line starts with a blank, or every continuation line does).
  bool needs_block = false;
};

// Appends `child` to `parent`, its segments moved by the text before it.
void splice_lowered(LoweredText& parent, LoweredText child);

// The lowered text of `p`, the pattern of `key` (or of a term it
// references) in catalog `catalog`, as bundled for graph `g`'s locale;
// `contract`: the types of the variables the pattern may use.  Else the
// first expression that cannot be lowered.
Result<LoweredText, Diag> lower_fluent_pattern(const CompileContext& ctx, const OutputKey& key, size_t catalog,
                                               LocaleGraph& g, const TypeMap& contract, const Pattern& p);

}  // namespace nv::i18n::compile
