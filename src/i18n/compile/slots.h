// Slot analysis: every `Slot` parameter of an output stands as a
// placeable of its own, never as a selector or a function argument, and
// on every variant that a select of the output's candidate graph can take.
#pragma once

#include <optional>

#include "i18n/compile/candidate_graph.h"

namespace nv::i18n::compile {

// The first misplaced or missing Slot of `out`'s candidate, whose checked
// graph gives each key its own types (`types`: the output's).
std::optional<Diag> check_required_slots(const CompileContext& ctx, const OutputKey& out, const Candidates& cand,
                                         const TypeMap& types);

}  // namespace nv::i18n::compile
