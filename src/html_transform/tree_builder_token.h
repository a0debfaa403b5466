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
  const HtmlTag* tag = nullptr;  // the entry of the (lower-cased) tag name
  TagId id = TagId::Other;
  std::string_view input;        // the whole input, for a tag of the markup
  size_t lt = 0;                 // its "<"
  ByteRange name;                // its name as written
  bool self_closing = false;
  bool from_markup = false;      // a tag of the markup, not one the rules make up
  bool has_attributes = false;   // it may have attributes (a tag of the markup)
  std::string_view text;         // characters (what is left of them to process), a DOCTYPE's data
  bool literal = false;          // the characters of a CDATA section: no references in them
  bool closed = true;            // a DOCTYPE the input did not leave open
  // Read on demand (TreeBuilder::attributes).
  bool attributes_read = false;
  std::vector<TokenAttribute> attributes;

  bool start(TagId want) const { return kind == Kind::StartTag && id == want; }
  bool end(TagId want) const { return kind == Kind::EndTag && id == want; }
  bool is_start() const { return kind == Kind::StartTag; }
  bool is_end() const { return kind == Kind::EndTag; }
  bool is_chars() const { return kind == Kind::Characters; }
  uint32_t flags() const { return flags_of(tag); }
  // The tag name as the tokenizer hands it on: lower-cased, NUL as U+FFFD.
  std::string lower_name() const;

  // A start tag with this name and no attributes, made up by the rules.
  static Token made_up(TagId id) {
    Token t;
    t.kind = Kind::StartTag;
    t.tag = html_tag_of(id);
    t.id = id;
    t.attributes_read = true;
    return t;
  }
};

// Names as the tokenizer hands them on: A-Z lower-cased, NUL as U+FFFD.
std::string tokenizer_name(std::string_view raw);

}  // namespace nv::html
