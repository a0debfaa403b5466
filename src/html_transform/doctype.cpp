#include "html_transform/doctype.h"

#include "base/ascii.h"

namespace nv::html {
namespace {

bool is_doctype_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The public identifiers that put a document in quirks mode when one
// begins with them.
constexpr std::string_view kQuirksPrefixes[] = {
    "+//Silmaril//dtd html Pro v0r11 19970101//",
    "-//AS//DTD HTML 3.0 asWedit + extensions//",
    "-//AdvaSoft Ltd//DTD HTML 3.0 asWedit + extensions//",
    "-//IETF//DTD HTML 2.0 Level 1//",
    "-//IETF//DTD HTML 2.0 Level 2//",
    "-//IETF//DTD HTML 2.0 Strict Level 1//",
    "-//IETF//DTD HTML 2.0 Strict Level 2//",
    "-//IETF//DTD HTML 2.0 Strict//",
    "-//IETF//DTD HTML 2.0//",
    "-//IETF//DTD HTML 2.1E//",
    "-//IETF//DTD HTML 3.0//",
    "-//IETF//DTD HTML 3.2 Final//",
    "-//IETF//DTD HTML 3.2//",
    "-//IETF//DTD HTML 3//",
    "-//IETF//DTD HTML Level 0//",
    "-//IETF//DTD HTML Level 1//",
    "-//IETF//DTD HTML Level 2//",
    "-//IETF//DTD HTML Level 3//",
    "-//IETF//DTD HTML Strict Level 0//",
    "-//IETF//DTD HTML Strict Level 1//",
    "-//IETF//DTD HTML Strict Level 2//",
    "-//IETF//DTD HTML Strict Level 3//",
    "-//IETF//DTD HTML Strict//",
    "-//IETF//DTD HTML//",
    "-//Metrius//DTD Metrius Presentational//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 2.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 2.0 Tables//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML Strict//",
    "-//Microsoft//DTD Internet Explorer 3.0 HTML//",
    "-//Microsoft//DTD Internet Explorer 3.0 Tables//",
    "-//Netscape Comm. Corp.//DTD HTML//",
    "-//Netscape Comm. Corp.//DTD Strict HTML//",
    "-//O'Reilly and Associates//DTD HTML 2.0//",
    "-//O'Reilly and Associates//DTD HTML Extended 1.0//",
    "-//O'Reilly and Associates//DTD HTML Extended Relaxed 1.0//",
    "-//SQ//DTD HTML 2.0 HoTMetaL + extensions//",
    "-//SoftQuad Software//DTD HoTMetaL PRO 6.0::19990601::extensions to HTML 4.0//",
    "-//SoftQuad//DTD HoTMetaL PRO 4.0::19971010::extensions to HTML 4.0//",
    "-//Spyglass//DTD HTML 2.0 Extended//",
    "-//Sun Microsystems Corp.//DTD HotJava HTML//",
    "-//Sun Microsystems Corp.//DTD HotJava Strict HTML//",
    "-//W3C//DTD HTML 3 1995-03-24//",
    "-//W3C//DTD HTML 3.2 Draft//",
    "-//W3C//DTD HTML 3.2 Final//",
    "-//W3C//DTD HTML 3.2//",
    "-//W3C//DTD HTML 3.2S Draft//",
    "-//W3C//DTD HTML 4.0 Frameset//",
    "-//W3C//DTD HTML 4.0 Transitional//",
    "-//W3C//DTD HTML Experimental 19960712//",
    "-//W3C//DTD HTML Experimental 970421//",
    "-//W3C//DTD W3 HTML//",
    "-//W3O//DTD W3 HTML 3.0//",
    "-//WebTechs//DTD Mozilla HTML 2.0//",
    "-//WebTechs//DTD Mozilla HTML//",
};

bool starts_with_ignoring_case(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

}  // namespace

DoctypeToken read_doctype(std::string_view data, bool closed) {
  DoctypeToken t;
  const size_t n = data.size();
  size_t i = 0;
  const auto at_end = [&] {
    // The input ended inside the DOCTYPE (a ">" ends it in every state).
    if (!closed) t.force_quirks = true;
    return t;
  };
  const auto skip_space = [&] {
    while (i < n && is_doctype_space(data[i])) ++i;
  };
  // A quoted identifier from the quote at i: its text; a ">" or the end
  // before the closing quote ends the token (abruptly, force-quirks).
  const auto quoted = [&](std::optional<std::string>& id) {
    const char q = data[i++];
    id.emplace();
    while (i < n && data[i] != q) {
      if (data[i] == '\0') id->append("\xEF\xBF\xBD"); else id->push_back(data[i]);
      ++i;
    }
    if (i >= n) {
      t.force_quirks = true;  // ">" or the end of the input inside the quotes
      return false;
    }
    ++i;
    return true;
  };
  // DOCTYPE state, before DOCTYPE name state.
  skip_space();
  if (i >= n) {
    t.force_quirks = true;  // no name
    return t;
  }
  // DOCTYPE name state.
  t.name.emplace();
  while (i < n && !is_doctype_space(data[i])) {
    if (data[i] == '\0') t.name->append("\xEF\xBF\xBD"); else t.name->push_back(ascii_to_lower(data[i]));
    ++i;
  }
  // After DOCTYPE name state.
  skip_space();
  if (i >= n) return at_end();
  std::optional<std::string>* id;
  const std::string_view rest = data.substr(i);
  bool is_public;
  if (starts_with_ignoring_case(rest, "PUBLIC")) {
    is_public = true;
  } else if (starts_with_ignoring_case(rest, "SYSTEM")) {
    is_public = false;
  } else {
    t.force_quirks = true;  // bogus DOCTYPE state to the end
    return t;
  }
  i += 6;
  id = is_public ? &t.public_id : &t.system_id;
  // After DOCTYPE public (system) keyword, before its identifier.
  skip_space();
  if (i >= n) {
    t.force_quirks = true;  // missing identifier, or the end of the input
    return t;
  }
  if (data[i] != '"' && data[i] != '\'') {
    t.force_quirks = true;  // missing quote: bogus DOCTYPE
    return t;
  }
  if (!quoted(*id)) return t;
  if (!is_public) {
    // After DOCTYPE system identifier: anything but whitespace is bogus,
    // without force-quirks.
    skip_space();
    return at_end();
  }
  // After DOCTYPE public identifier, between the identifiers.
  skip_space();
  if (i >= n) return at_end();
  if (data[i] != '"' && data[i] != '\'') {
    t.force_quirks = true;
    return t;
  }
  if (!quoted(t.system_id)) return t;
  skip_space();
  return at_end();
}

DocumentMode document_mode_of(const DoctypeToken& d) {
  if (d.force_quirks || !d.name || *d.name != "html") return DocumentMode::Quirks;
  const auto is = [](const std::optional<std::string>& id, std::string_view want) {
    return id && ascii_iequals(*id, want);
  };
  if (is(d.public_id, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
      is(d.public_id, "-/W3C/DTD HTML 4.0 Transitional/EN") || is(d.public_id, "HTML") ||
      is(d.system_id, "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
    return DocumentMode::Quirks;
  if (d.public_id) {
    const std::string_view p = *d.public_id;
    for (std::string_view prefix : kQuirksPrefixes)
      if (starts_with_ignoring_case(p, prefix)) return DocumentMode::Quirks;
    const bool html401 = starts_with_ignoring_case(p, "-//W3C//DTD HTML 4.01 Frameset//") ||
                         starts_with_ignoring_case(p, "-//W3C//DTD HTML 4.01 Transitional//");
    if (html401 && !d.system_id) return DocumentMode::Quirks;
    if (starts_with_ignoring_case(p, "-//W3C//DTD XHTML 1.0 Frameset//") ||
        starts_with_ignoring_case(p, "-//W3C//DTD XHTML 1.0 Transitional//") ||
        (html401 && d.system_id))
      return DocumentMode::LimitedQuirks;
  }
  return DocumentMode::NoQuirks;
}

}  // namespace nv::html
