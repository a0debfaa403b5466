// `@param` lines in the comment of a message: the declared type, name and
// description of each parameter, and the check that every declared
// parameter is used.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "fluent/ast.h"
#include "i18n/catalog/catalog_diagnostic.h"

namespace nv::i18n {

struct ParamDeclaration {
  std::string type_name;  // "str", "int", "Slot", "Decimal" or "datetime"
  std::optional<std::string> description;
  uint64_t start = 0;  // the comment line's span
  uint64_t end = 0;
};

using ParamDeclarations = std::map<std::string, ParamDeclaration, std::less<>>;
using DeclaredTypes = std::map<std::string, std::string, std::less<>>;

Result<ParamDeclarations, I18nDiagnostic> parse_param_comment(const fluent::Message& message,
                                                              const CatalogSpec& catalog);
Result<DeclaredTypes, I18nDiagnostic> collect_parameter_declarations(const fluent::Message& message,
                                                                    const CatalogSpec& catalog);
// The first declared name (by bytes) that neither the value nor an
// attribute uses: "I18N_PARAM_UNUSED" at the message's definition.
std::optional<I18nDiagnostic> check_unused_parameters(const fluent::Message& message,
                                                      const DeclaredTypes& declared,
                                                      const CatalogSpec& catalog);

}  // namespace nv::i18n
