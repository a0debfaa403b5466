// The JSON form of the Fluent syntax tree inside link units: one object per
// node, "type" tags on pattern elements, variant keys and inline
// expressions, and every text as a source-range array [text, start, end].
//
// Writers return false only when a source-range text breaks its invariant
// (an internal failure of the caller); trees built by the parser or by the
// readers here always keep it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fluent/ast.h"
#include "json/reader.h"
#include "json/writer.h"

namespace nv::i18n {

bool write_source_range_text(std::string& out, const fluent::SourceRangeText& v);
bool write_fluent_identifier(std::string& out, const fluent::Identifier& id);
bool write_fluent_pattern(std::string& out, const fluent::Pattern& p);
bool write_fluent_expression(std::string& out, const fluent::Expression& e);
bool write_fluent_inline_expression(std::string& out, const fluent::InlineExpression& e);
bool write_fluent_call_arguments(std::string& out, const fluent::CallArguments& a);
// Members of a reference / message / term object, comma first.
bool write_fluent_attribute_ref(std::string& out, const std::optional<fluent::Identifier>& attr);
bool write_fluent_attributes(std::string& out, const std::vector<fluent::Attribute>& attrs);
bool write_fluent_comment(std::string& out, const std::optional<fluent::Comment>& comment);
// Whole message and term objects.
bool write_fluent_message(std::string& out, const fluent::Message& m);
bool write_fluent_term(std::string& out, const fluent::Term& t);

// The readers keep every text they read in `store`, which the caller keeps
// for as long as the values read.
bool read_source_range_text(json::Reader& r, fluent::SourceRangeText& out, fluent::TextPieces& store);
bool read_message_map(json::Reader& r, std::map<std::string, fluent::Message, std::less<>>& out,
                      fluent::TextPieces& store);
bool read_term_map(json::Reader& r, std::map<std::string, fluent::Term, std::less<>>& out,
                   fluent::TextPieces& store);

}  // namespace nv::i18n
