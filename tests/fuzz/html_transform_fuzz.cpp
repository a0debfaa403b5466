// libFuzzer target for the HTML scanners: marking, re-serialisation and the
// framework-attribute scan over arbitrary bytes.  Beyond "no crash", it
// checks, reading each output as the tokenizer does (the tree builder
// choosing the text bodies), that every attribute the calls add stands in a
// start tag, as an attribute of its own, and nowhere else (not in text, a
// comment, a value or a name); that marking loses nothing (segments joined
// with their placeholders give back the input, less the added attributes,
// the p start tags put before a root-level "</p>" that makes a p, and the
// br start tags put in place of a root-level "</br>"); that every captured
// element is accounted for in the output; and that whether the
// re-serialisation reads the input does not depend on the attributes it
// adds.
//
// Build and run: tests/fuzz/run.sh html_transform [seconds]
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "html_transform/alpine_scan.h"
#include "html_transform/mark.h"
#include "html_transform/scan.h"
#include "html_transform/tag_names.h"
#include "html_transform/transform.h"
#include "html_transform/tree_builder.h"

namespace {

using nv::html::ByteRange;

void check(bool ok) {
  if (!ok) std::abort();
}

size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Reads `text` as the tokenizer does and returns where the start tags hold
// an attribute named `name` with an empty value written as ` name=""`
// (one range per attribute, from its space to its closing quote); false
// when a start tag holds the name written otherwise.  A start tag that the
// text leaves open (which a browser drops) may end with ` name=""` written
// inside its last value: marking splices there, at the end of the input.
bool added_attributes(std::string_view text, std::string_view name, std::vector<ByteRange>* out) {
  using namespace nv::html;
  TreeBuilder tree;
  const size_t n = text.size();
  size_t pos = 0;
  while (pos < n) {
    const size_t lt = find_byte(text, pos, '<');
    if (lt == std::string_view::npos) break;
    tree.text(text.substr(pos, lt - pos));
    const Markup m = read_markup(text, lt, tree.foreign_content());
    pos = m.end;
    if (m.kind == MarkupKind::StartTag) {
      std::vector<AttributeSpan> spans;
      const StartTagScan scan = find_tag_end(text, lt, {}, &spans);
      const std::string written = " " + std::string(name) + "=\"\"";
      if (!scan.closed && text.ends_with(written) && n - written.size() > lt &&
          (spans.empty() || spans.back().value.end == n) &&
          !(spans.size() && nv::ascii_iequals(spans.back().name.in(text), name))) {
        // The splice at the end of a tag left open inside its last value.
        out->push_back(ByteRange{n - written.size(), n});
        break;
      }
      for (const AttributeSpan& a : spans) {
        if (!nv::ascii_iequals(a.name.in(text), name)) continue;
        const size_t from = a.name.begin - 1, to = a.value.end + 1;
        if (!a.has_value || a.value.size() != 0 || to > n ||
            text.substr(from, to - from) != " " + std::string(name) + "=\"\"")
          return false;
        out->push_back(ByteRange{from, to});
      }
      const StartTagOutcome opened = tree.start_tag(text, scan, find_html_tag(text, scan.tag_name));
      pos = scan.end;
      if (opened.body != TextBody::Markup) {
        const RawTextEnd body = find_raw_text_body(text, scan.end, scan.tag_name.in(text), opened.body);
        if (body.body_end < n && find_tag_end(text, body.body_end + 1, {}).closed) tree.text_body_end();
        pos = body.end;
      }
    } else if (m.kind == MarkupKind::EndTag) {
      const StartTagScan scan = find_tag_end(text, lt + 1, {});
      if (scan.closed) tree.end_tag(text, scan, find_html_tag(text, scan.tag_name));
      pos = scan.end;
    } else if (m.kind == MarkupKind::Text) {
      tree.text(text.substr(lt, m.end - lt));
    } else if (m.kind == MarkupKind::Doctype) {
      tree.doctype(m.data.in(text), m.closed);
    } else if (m.kind == MarkupKind::CData) {
      tree.cdata(m.data.in(text));
    } else if (m.kind != MarkupKind::Nothing) {
      tree.comment();
    }
  }
  return true;
}

// `text` without the attributes that `added_attributes` found, which must
// be every ` name=""` it holds.
bool strip_added(std::string_view text, std::string_view name, std::string* bare) {
  std::vector<ByteRange> spans;
  if (!added_attributes(text, name, &spans)) return false;
  if (spans.size() != count_of(text, " " + std::string(name) + "=\"\"")) return false;
  size_t at = 0;
  for (const ByteRange& r : spans) {
    bare->append(text.substr(at, r.begin - at));
    at = r.end;
  }
  bare->append(text.substr(at));
  return true;
}

// Whether `bare` (the marked text less its added attributes) is `html`
// but for the elements that end tags make, written as start tags: "<p>"
// before a "</p>", "<br>" (the end tag's name as written) in place of a
// "</br>".
bool only_made_elements(std::string_view bare, std::string_view html) {
  size_t i = 0, j = 0;
  while (i < bare.size()) {
    if (bare[i] == '<' && j + 2 < html.size() && html[j] == '<' && html[j + 1] == '/') {
      const char c = html[j + 2];
      if ((c == 'p' || c == 'P') && bare.substr(i).starts_with(std::string{'<', c, '>', '<', '/', c})) {
        i += 3;
        continue;
      }
      const std::string_view name = html.substr(j + 2, 2);
      if (nv::ascii_iequals(name, "br") && bare.substr(i).starts_with("<" + std::string(name) + ">")) {
        const nv::html::StartTagScan scan = nv::html::find_tag_end(html, j + 1, {});
        if (scan.tag_name.size() == 2) {
          i += 4;
          j = scan.end;
          continue;
        }
      }
    }
    if (j >= html.size() || bare[i] != html[j]) return false;
    ++i;
    ++j;
  }
  return j == html.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const bool fresh = html.find("zq") == std::string_view::npos;

  const auto marked = nv::html::mark_html(html, {"zq9"}, "data-ph");
  check(marked.segments.size() == marked.placeholders.size() + 1);
  if (fresh) {
    std::string joined = marked.segments[0];
    for (size_t i = 0; i < marked.placeholders.size(); ++i) {
      joined += marked.placeholders[i].placeholder_html;
      joined += marked.segments[i + 1];
    }
    std::string bare;
    check(strip_added(joined, "zq9", &bare));
    check(only_made_elements(bare, html));
  }

  for (bool check_end_names : {false, true}) {
    nv::html::TransformOptions options;
    options.root_attributes = {"zq8"};
    options.all_attributes = {"zq7"};
    options.tracked = std::string("a");
    options.check_end_names = check_end_names;
    auto out = nv::html::transform_html(html, options);
    if (out) {
      check(out.value().html.size() >= out.value().captured.size());
      if (fresh) {
        std::string bare, bare2;
        check(strip_added(out.value().html, "zq8", &bare));
        check(strip_added(bare, "zq7", &bare2));
      }
    }
    // Whether the input is read, and the first error, never depend on the
    // attributes added.
    nv::html::TransformOptions bare;
    bare.check_end_names = check_end_names;
    auto plain = nv::html::transform_html(html, bare);
    check(bool(out) == bool(plain));
    if (!out) check(out.error().message() == plain.error().message());
  }

  (void)nv::html::has_framework_attributes(html);
  return 0;
}
