// The two ends of the embedded-format protocol that run the formatter core:
// the preparation and the revalidation of a composed text.
#include "template_formatter/embedded_plan.h"

#include "template_formatter/embedded_steps.h"
#include "template_formatter/format_call.h"

namespace nv::tfmt {

FormatResult<EmbeddedFormatPlan> prepare_embedded_plan(std::string_view source) {
  // The bodies and protected ranges of the formatted text, in its own
  // coordinates, are those of the verification's pass over it: a pass over
  // the formatted text, parsed without options (it has no spans), which is
  // what a fresh pass here would repeat.  Its edits are not used.
  EditPlan pass;
  FormatCall call;
  auto formatted = format_template_source(call, source, tpl::ParseOptions{}, pass);
  NV_RETURN_IF_ERROR(formatted);
  EmbeddedFormatPlan plan;
  plan.formatted_source = std::move(formatted.value());

  plan.id = embedded_plan_id(plan.formatted_source);
  if (auto r = collect_embedded_regions(plan.formatted_source, pass.embedded_bodies,
                                        pass.protected_ranges, plan);
      !r)
    return pass_error(std::move(r));
  return plan;
}

FormatStatus revalidate_composed_output(std::string_view composed) {
  auto formatted = format_template_source_default(composed);
  if (!formatted) return Err{composed_validation_error(formatted.error())};
  if (formatted.value() != composed)
    return Err{composed_layout_error("composed embedded output changed the stable outer Nuvio layout")};
  return Unit{};
}

FormatResult<EmbeddedComposition> finish_embedded_plan(const EmbeddedFormatPlan& plan,
                                                       const std::vector<EmbeddedResult>& replies) {
  auto composed = compose_embedded_plan(plan, replies);
  if (!composed) return composed;
  if (auto r = revalidate_composed_output(composed->text); !r) return pass_error(std::move(r));
  return composed;
}

}  // namespace nv::tfmt
