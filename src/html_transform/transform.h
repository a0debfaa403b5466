// HTML re-serialisation with added attributes: an event reader over the
// bytes of a document, a writer that puts every event back, and the
// transform that adds attributes to start tags on the way.
//
// The reader reads markup where a browser would and is strict in a few
// well-defined places (unclosed markup, end tags with nothing open,
// optionally mismatched end names), failing with one of nine fixed
// messages; everything it accepts is written back byte for byte, except
// for the documented normalisations (void elements as empty-element tags
// where the "/" joins no value, trimmed end tag names, "</br>" as the br
// element a browser makes of it, a "</p>" with no p to close as the empty
// p element a browser makes of it, the DOCTYPE keyword, a leading byte
// order mark dropped).
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "html_transform/scan.h"
#include "html_transform/tree_builder.h"

namespace nv::html {

// The reader's whitespace: TAB, LF, CR and space.  Unlike the scanners of
// scan.h, form feed is not whitespace here.
inline constexpr bool is_reader_space(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// How the reader is set up.  Only the end-name check is a choice; the rest
// of its behaviour is fixed:
//   - markup is delimited as a browser's tokenizer delimits it (scan.h):
//     a "<" opens a tag only before a letter (or "/" and a letter), "<!"
//     and "<?" open a comment or declaration, every other "<" is text;
//     attribute values, comments, declarations and the text bodies of
//     elements (script, style, textarea, title, ... as the tree builder
//     has the tokenizer read them, see tree_builder.h) end where a
//     browser ends them;
//   - a construct that the input leaves open is an error, as is markup
//     after "<!" that is none of a comment, a CDATA section and a DOCTYPE,
//     and a DOCTYPE without a name;
//   - an "&" not followed by ";" before the next "&" or "<" is plain text;
//     references are not decoded (they stay inside text events);
//   - an end tag with no open start tag is an error, except the end tags
//     a browser makes an element of ("</br>", and "</p>" where no p is in
//     button scope), which are read as that element;
//   - comments are not checked for "--" inside them;
//   - an empty-element tag ("/>" that belongs to no attribute value) is
//     one event;
//   - whitespace after the name inside an end tag is dropped;
//   - text keeps its leading and trailing whitespace.
struct ReaderConfig {
  // When on, an end tag's name must equal the innermost open start tag's
  // name byte for byte.
  bool check_end_names = false;
};

enum class EventKind : uint8_t {
  Start,     // "<" content ">"
  Empty,     // "<" content "/>"
  End,       // "</" name ">"
  Text,      // raw bytes, references included
  CData,     // "<![CDATA[" ... "]]>" (in HTML content, up to the first ">")
  Comment,   // "<!--" ... "-->" (or "--!>")
  Pi,        // "<?" ... ">"
  DocType,   // "<!DOCTYPE " content ">"
  Bogus,     // "</" and a non-letter ... ">", or "</>": no tag to a browser
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  // The raw bytes between the event's delimiters (for an end tag, its name
  // without trailing whitespace; for a DOCTYPE, the text after the keyword
  // and its whitespace); a view into the reader's input.
  std::string_view content;
  // The whole construct as it stands in the input (text, comments, CDATA,
  // declarations and bogus markup are written back as this).
  std::string_view raw;
  // Tags: the element name as a browser reads it (up to whitespace, "/" or
  // ">"), and its meaning (find_html_tag; null for most names).
  std::string_view name;
  const HtmlTag* tag = nullptr;
  // Tags: where added attributes go inside `content` (its end, unless the
  // last attribute is awaiting a value).
  size_t splice_at = 0;
  // Tags: a "/" written right after `content` would join the last
  // attribute's value.
  bool slash_joins = false;
  // Start tags: the element is an SVG or MathML one (a void name makes no
  // void element there).  End tags: the tag closes such an element.
  bool foreign = false;
  // Start and empty-element tags: the element stands at root level.
  bool root = false;
  // The same: where the element ends up is known only later (see
  // EventReader::rooted()); until then it is not at root level.
  bool waits = false;
  // A start tag: the empty p element that a browser makes of the "</p>"
  // that comes next (with no p to close); it has no attributes of its own.
  bool made_p = false;
};

// A tag's name for the reader's stack: its content up to the first reader
// whitespace.
std::string_view tag_name_of(std::string_view content);

enum class ReaderErrorKind : uint8_t {
  TagNotClosed,
  CommentNotClosed,
  CDataNotClosed,
  DocTypeNotClosed,
  PiNotClosed,
  InvalidBangMarkup,
  MissingDoctypeName,
  UnmatchedEndTag,     // `found` is the end tag's name
  MismatchedEndTag,    // `expected` is the open tag's name, `found` the end tag's
};

struct ReaderError {
  ReaderErrorKind kind;
  std::string expected;
  std::string found;
  size_t offset = 0;  // byte offset of the construct that failed
  // The message that reaches the caller, prefix included.
  std::string message() const;
};

// Pull reader over one document.  The input must outlive the reader and
// the events it returns.
class EventReader {
 public:
  EventReader(std::string_view input, ReaderConfig config);
  // The next event; Eof once the input is used up (and on every later call).
  Result<Event, ReaderError> next();
  // The same into `ev`; false on an error, which error() then holds.
  bool read(Event& ev) {
    if (stray_p_pending_) [[unlikely]]
      return read_stray_p_end(ev);
    // Tags straight away, and text up to a tag: most events are these.
    if (pos_ + 2 < in_.size() && body_ == TextBody::Markup) {
      if (in_[pos_] == '<') {
        if (opens_tag(pos_)) return in_[pos_ + 1] == '/' ? read_end_tag(pos_, ev) : read_start_tag(pos_, ev);
      } else if (const size_t lt = find_byte(in_, pos_ + 1, '<'); lt != std::string_view::npos && opens_tag(lt)) {
        ev.kind = EventKind::Text;
        ev.content = ev.raw = in_.substr(pos_, lt - pos_);
        tree_.text(ev.content);
        pos_ = lt;
        return true;
      }
    }
    return read_other(ev);
  }
  const ReaderError& error() const { return *error_; }
  // The elements whose start tags came with `waits` that turned out to
  // be at root level, by number (the first such start tag is 0), as the
  // events read since the caller last cleared the list decided.
  std::vector<size_t>& rooted() {
    if (!tree_.rooted().empty()) [[unlikely]]
      take_rooted();
    return rooted_;
  }

 private:
  // The "<" at `lt` opens a start or end tag.
  bool opens_tag(size_t lt) const {
    if (lt + 2 >= in_.size()) return false;
    const unsigned char c = static_cast<unsigned char>(in_[lt + 1]);
    return is_ascii_letter(c) || (c == '/' && is_ascii_letter(static_cast<unsigned char>(in_[lt + 2])));
  }
  bool read_other(Event& ev);
  bool fail(ReaderErrorKind kind, size_t offset, std::string expected = {}, std::string found = {});
  bool raw_event(size_t lt, const Markup& markup, EventKind kind, Event& ev);
  bool read_start_tag(size_t lt, Event& ev);
  bool read_end_tag(size_t lt, Event& ev);
  bool read_bang(size_t lt, const Markup& markup, Event& ev);
  // Turns the end tag in `ev` into the start tag, without attributes, of
  // the element a browser makes of it.
  static void as_start_tag(Event& ev);
  bool read_stray_p_end(Event& ev);
  void take_rooted();

  std::string_view in_;
  ReaderConfig config_;
  size_t pos_ = 0;
  std::optional<ReaderError> error_;
  TreeBuilder tree_;
  bool finished_ = false;
  // Per ticket of a pending element (tree_builder.h), the number of its
  // start tag among those that came with `waits`.
  PodBuffer<size_t> waits_of_ticket_;
  size_t waits_ = 0;
  std::vector<size_t> rooted_;
  // The open start tags, innermost last: the name the stack matches end
  // tags against, and the element name with its meaning (so that the
  // matching end tag need not look it up again).
  struct OpenTag {
    std::string_view name;
    std::string_view element;
    const HtmlTag* tag;
  };
  PodBuffer<OpenTag> open_;
  // Set after a start tag whose element's body is text: how it is read,
  // and the element's name.
  TextBody body_ = TextBody::Markup;
  std::string_view body_name_;
  // The next end tag closes such a body.
  bool closing_body_ = false;
  // The last event was the p start tag made of a "</p>" with no p to
  // close: the next is that end tag.
  bool stray_p_pending_ = false;
  Event stray_p_end_;
  // The markup last read after a "<" other than a tag's, and where.
  Markup markup_;
  size_t markup_at_ = static_cast<size_t>(-1);
};

// Appends events in their written form to a buffer, whose contents it
// replaces.  Most of what goes out is the input as it stands (text,
// comments, end tags, most of every start tag), so the writer does not
// copy it event by event: it keeps a run of input bytes that go out next,
// grown by every event that continues it, and copies the run whole only
// when other bytes are written.  The output so far is therefore the
// buffer's first size() - run bytes followed by the run.
//
// The buffer is sized ahead and filled through a pointer: the copies are
// a few dozen bytes each (a run between two added attributes, an added
// attribute), where a call to the library's copy, with the string's own
// checks around it, costs more than the bytes.  A copy of at most kSlack
// bytes moves kSlack bytes at once, into the slack that the buffer always
// keeps, from a source that can be read that far.
class EventWriter {
 public:
  static constexpr size_t kSlack = 64;

  // `input` holds every byte that keep() is given; `expected` is the
  // expected size of the output.
  EventWriter(std::string& out, std::string_view input, size_t expected);
  void write(const Event& event);
  // The `size` input bytes at `at` go out next.  Bytes of the input that
  // nothing keeps are left out: the run simply starts anew where the next
  // kept bytes are.
  void keep(const char* at, size_t size) {
    if (at != run_end_) {
      flush();
      run_begin_ = at;
    }
    run_end_ = at + size;
  }
  // An end tag: "</", its name, ">" (its name stands right after "</" in
  // the input, and the tag ends with ">": what a trimmed name leaves out
  // lies between the two).
  void write_end(const Event& event) {
    if (event.raw.size() == event.content.size() + 3) {
      keep(event.raw.data(), event.raw.size());
    } else {
      keep(event.raw.data(), 2 + event.content.size());
      keep(event.raw.data() + event.raw.size() - 1, 1);
    }
  }
  // Bytes that are not the input's go out next; `readable_end` says how
  // far past them their memory may be read.
  void put(std::string_view bytes, const char* readable_end) {
    flush();
    copy(bytes.data(), bytes.size(), readable_end);
  }
  void put(std::string_view bytes) { put(bytes, bytes.data() + bytes.size()); }
  void put(char c) {
    flush();
    reserve(1);
    base_[len_++] = c;
  }
  // Copies the run into the buffer; where the run ended, the next one may
  // go on from.
  void flush() {
    if (run_end_ != run_begin_) copy(run_begin_, static_cast<size_t>(run_end_ - run_begin_), in_end_);
    run_begin_ = run_end_;
  }
  // The size of the output so far.
  size_t size() const { return len_ + static_cast<size_t>(run_end_ - run_begin_); }
  // The output's last byte is `c`.
  bool ends_with(char c) const {
    if (run_end_ != run_begin_) return run_end_[-1] == c;
    return len_ > 0 && base_[len_ - 1] == c;
  }
  // The output from offset `at` on, once flush() has run.
  std::string_view flushed_from(size_t at) const { return {base_ + at, len_ - at}; }
  // Flushes and gives the buffer the output's size.
  void finish() {
    flush();
    out_.resize(len_);
  }

 private:
  void reserve(size_t n) {
    if (cap_ - len_ < n + kSlack) [[unlikely]]
      grow(n);
  }
  [[gnu::noinline]] void grow(size_t n);
  void copy(const char* from, size_t n, const char* readable_end) {
    reserve(n);
    char* to = base_ + len_;
    if (n <= kSlack && static_cast<size_t>(readable_end - from) >= kSlack)
      std::memcpy(to, from, kSlack);
    else
      std::memcpy(to, from, n);
    len_ += n;
  }

  std::string& out_;
  char* base_ = nullptr;
  size_t len_ = 0, cap_ = 0;
  const char* in_end_;
  const char* run_begin_ = nullptr;
  const char* run_end_ = nullptr;
};

// What the caller asked for, built once per call.
struct TransformOptions {
  std::vector<std::string> root_attributes;
  std::vector<std::string> all_attributes;
  std::optional<std::string> tracked;
  bool check_end_names = false;
};

// One element that carried the tracked attribute: its raw value and which
// names it received (the root attributes then all attributes when `root`,
// else all attributes alone).
struct Captured {
  std::string value;
  bool root = false;
};

struct TransformOutput {
  std::string html;
  std::vector<Captured> captured;  // in document order
};

Result<TransformOutput, ReaderError> transform_html(std::string_view html,
                                                    const TransformOptions& options);

// The value (between its quotes, raw) of the first attribute named `name`
// (byte for byte) in `attributes`, read in the strict form
// name [ws] "=" [ws] quoted-value.  Malformed attributes are skipped one
// at a time: a name without "=", an unquoted value, a value whose closing
// quote is missing (which ends the reading), and a name already read
// earlier with "=" (together with its value).
std::optional<std::string_view> find_strict_attribute(std::string_view attributes,
                                                      std::string_view name);

}  // namespace nv::html
