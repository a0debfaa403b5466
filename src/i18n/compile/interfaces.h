// Output interfaces: the parameters that a caller passes to resolve one
// public output, read from its owner source and, transitively, from every
// message and private term its pattern references (with their `@param`
// declarations, or "scalar" for an undeclared variable); and the output's
// declared types, parameter name to type name.  Each is computed once per
// compile, when first asked, and kept in the table that the phases after
// (candidate graphs, the manifest) read it from.
#pragma once

#include "i18n/compile/compile_context.h"

namespace nv::i18n::compile {

// What the interfaces phase makes: the interface and the declared types of
// each output asked for, and on the way the interface of each private term
// its references reach.
class InterfaceTable {
 public:
  // The interface of `root`, or the first failure of its owner sources
  // (reference cycles, missing or unused declarations, missing or
  // parameterized private terms, one parameter inherited with two types).
  Result<const ParameterInterface*, Diag> output_interface(const CompileContext& ctx, SourceLookups& look,
                                                           const OutputKey& root);
  // The declared types of `key`'s interface.
  Result<const TypeMap*, Diag> declared_parameter_types(const CompileContext& ctx, SourceLookups& look,
                                                        const OutputKey& key);

 private:
  std::unordered_map<OutputKey, ParameterInterface, OutputKeyHash> interfaces_;
  std::map<TermNode, ParameterInterface> term_interfaces_;
  std::unordered_map<OutputKey, TypeMap, OutputKeyHash> type_maps_;
};

}  // namespace nv::i18n::compile
