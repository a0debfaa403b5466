// The token the tree builder's rules read, with the attributes of a tag
// read on demand.  Internal to the tree builder's sources.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html_transform/tree_builder.h"

namespace nv::html {

struct TreeBuilder::Token {
  enum class Kind : uint8_t { StartTag, EndTag, Characters, Comment, Doctype, Eof };
  Kind kind = Kind::Eof;
  TagId id = TagId::Other;
  bool self_closing = false;
  bool from_markup = false;      // a tag of the markup, not one the rules make up
  // It may have attributes: a start tag of the markup with bytes after its
  // name (read on demand, TreeBuilder::attributes); an end tag's are
  // dropped.
  bool has_attributes = false;
  bool literal = false;          // the characters of a CDATA section: no references in them
  bool closed = true;            // a DOCTYPE the input did not leave open
  const HtmlTag* tag = nullptr;  // the entry of the (lower-cased) tag name
  size_t lt = 0;                 // the "<" of a tag of the markup, in TreeBuilder::input_
  ByteRange name;                // its name as written
  std::string_view text;         // characters (what is left of them to process), a DOCTYPE's data

  bool start(TagId want) const { return kind == Kind::StartTag && id == want; }
  bool end(TagId want) const { return kind == Kind::EndTag && id == want; }
  bool is_start() const { return kind == Kind::StartTag; }
  bool is_end() const { return kind == Kind::EndTag; }
  bool is_chars() const { return kind == Kind::Characters; }
  uint32_t flags() const { return flags_of(tag); }

  // A start tag with this name and no attributes, made up by the rules.
  static Token made_up(TagId id) {
    Token t;
    t.kind = Kind::StartTag;
    t.tag = html_tag_of(id);
    t.id = id;
    return t;
  }
};

// Names as the tokenizer hands them on: A-Z lower-cased, NUL as U+FFFD.
std::string tokenizer_name(std::string_view raw);

}  // namespace nv::html
