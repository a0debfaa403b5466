// A DOCTYPE token as the tokenizer's DOCTYPE states read it, and the
// document mode that the "initial" insertion mode gives the document for
// it (the standard's lists of public and system identifiers).
//
// Internal to the HTML scanners.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nv::html {

struct DoctypeToken {
  std::optional<std::string> name;  // lower-cased
  std::optional<std::string> public_id, system_id;
  bool force_quirks = false;
};

// `data` is what follows "<!DOCTYPE" up to (not including) the ">" that
// ends it; `closed` is false when the input ended first.
DoctypeToken read_doctype(std::string_view data, bool closed);

enum class DocumentMode : unsigned char { NoQuirks, LimitedQuirks, Quirks };

DocumentMode document_mode_of(const DoctypeToken& doctype);

}  // namespace nv::html
