// Output interfaces: the parameters that a caller passes to resolve one
// public output, read from its owner source and, transitively, from every
// message and private term its pattern references (with their `@param`
// declarations, or "scalar" for an undeclared variable); and the output's
// declared types, parameter name to type name.  Each is computed once per
// compile and kept in the context.
#pragma once

#include "i18n/compile/compile_context.h"

namespace nv::i18n::compile {

// The interface of `root`, or the first failure of its owner sources
// (reference cycles, missing or unused declarations, missing or
// parameterized private terms, one parameter inherited with two types).
Result<const ParameterInterface*, Diag> output_interface(CompileContext& ctx, const OutputKey& root);

// The declared types of `key`'s interface.
Result<const TypeMap*, Diag> declared_parameter_types(CompileContext& ctx, const OutputKey& key);

}  // namespace nv::i18n::compile
