#include "html_transform/transform.h"

#include <algorithm>
#include <cstring>

#include "html_transform/mark.h"
#include "html_transform/scan.h"
#include "html_transform/tag_names.h"

namespace nv::html {
namespace {

constexpr size_t npos = std::string_view::npos;

// Byte for byte equality of two element names: a few bytes each, where
// a call to the library's comparison costs more than the loop.
inline bool same_bytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

std::string_view tag_name_of(std::string_view content) {
  size_t i = 0;
  while (i < content.size() && !is_reader_space(static_cast<unsigned char>(content[i]))) ++i;
  return content.substr(0, i);
}

std::string ReaderError::message() const {
  switch (kind) {
    case ReaderErrorKind::TagNotClosed:
      return "syntax error: tag not closed: `>` not found before end of input";
    case ReaderErrorKind::CommentNotClosed:
      return "syntax error: comment not closed: `-->` not found before end of input";
    case ReaderErrorKind::CDataNotClosed:
      return "syntax error: CDATA not closed: `]]>` not found before end of input";
    case ReaderErrorKind::DocTypeNotClosed:
      return "syntax error: DOCTYPE not closed: `>` not found before end of input";
    case ReaderErrorKind::PiNotClosed:
      return "syntax error: processing instruction or xml declaration not closed: `?>` not found "
             "before end of input";
    case ReaderErrorKind::InvalidBangMarkup:
      return "syntax error: unknown or missed symbol in markup";
    case ReaderErrorKind::MissingDoctypeName:
      return "ill-formed document: `<!DOCTYPE>` declaration does not contain a name of a document "
             "type";
    case ReaderErrorKind::UnmatchedEndTag:
      return "ill-formed document: close tag `</" + found + ">` does not match any open tag";
    case ReaderErrorKind::MismatchedEndTag:
      return "ill-formed document: expected `</" + expected + ">`, but `</" + found +
             ">` was found";
  }
  return "ill-formed document";
}

EventReader::EventReader(std::string_view input, ReaderConfig config)
    : in_(input), config_(config) {
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

Result<Event, ReaderError> EventReader::next() {
  Event ev;
  if (!read(ev)) return pass_error(std::move(error_));
  return ev;
}

bool EventReader::fail(ReaderErrorKind kind, size_t offset, std::string expected,
                       std::string found) {
  error_ = ReaderError{kind, std::move(expected), std::move(found), offset};
  return false;
}

bool EventReader::read_other(Event& ev) {
  const size_t n = in_.size();
  if (pos_ >= n) {
    if (!finished_) {
      tree_.finish();
      finished_ = true;
    }
    ev.kind = EventKind::Eof;
    ev.content = ev.raw = {};
    return true;
  }
  if (body_ != TextBody::Markup) {
    // The text body of the element just opened, up to its end tag.
    const RawTextEnd body = find_raw_text_body(in_, pos_, body_name_, body_);
    body_ = TextBody::Markup;
    closing_body_ = body.body_end < n;
    if (body.body_end > pos_) {
      ev.kind = EventKind::Text;
      ev.content = ev.raw = ByteRange{pos_, body.body_end}.in(in_);
      pos_ = body.body_end;
      return true;
    }
  }
  // Text runs up to the next "<" that opens markup; any other "<" is text.
  // (What a "<" opens after text is read again on the next call: for a
  // tag that costs a look at two bytes, anything else is kept.)
  size_t lt = pos_;
  for (;;) {
    if (lt >= n || in_[lt] != '<') lt = find_byte(in_, lt, '<');
    if (lt == npos) {
      lt = n;
      break;
    }
    if (lt + 2 < n) {
      const unsigned char c = static_cast<unsigned char>(in_[lt + 1]);
      if (is_ascii_letter(c) ||
          (c == '/' && is_ascii_letter(static_cast<unsigned char>(in_[lt + 2]))))
        break;
    }
    if (lt != markup_at_) {
      markup_ = read_markup(in_, lt, [this] { return tree_.foreign_content(); });
      markup_at_ = lt;
    }
    if (markup_.kind != MarkupKind::Text) break;
    lt = markup_.end;
  }
  if (lt > pos_) {
    ev.kind = EventKind::Text;
    ev.content = ev.raw = ByteRange{pos_, lt}.in(in_);
    tree_.text(ev.content);
    pos_ = lt;
    return true;
  }
  if (lt + 2 < n) {
    const unsigned char c = static_cast<unsigned char>(in_[lt + 1]);
    if (is_ascii_letter(c)) return read_start_tag(lt, ev);
    if (c == '/' && is_ascii_letter(static_cast<unsigned char>(in_[lt + 2])))
      return read_end_tag(lt, ev);
  }
  const Markup& markup = markup_;
  switch (markup.kind) {
    case MarkupKind::StartTag:
      return read_start_tag(lt, ev);
    case MarkupKind::EndTag:
      return read_end_tag(lt, ev);
    case MarkupKind::Comment:
      if (!markup.closed) return fail(ReaderErrorKind::CommentNotClosed, lt);
      tree_.comment();
      return raw_event(lt, markup, EventKind::Comment, ev);
    case MarkupKind::CData:
      if (!markup.closed) return fail(ReaderErrorKind::CDataNotClosed, lt);
      tree_.cdata(markup.data.in(in_));
      return raw_event(lt, markup, EventKind::CData, ev);
    case MarkupKind::Doctype: {
      if (!markup.closed) return fail(ReaderErrorKind::DocTypeNotClosed, lt);
      std::string_view body = markup.data.in(in_);
      size_t s = 0;
      while (s < body.size() && is_reader_space(static_cast<unsigned char>(body[s]))) ++s;
      if (s == body.size()) return fail(ReaderErrorKind::MissingDoctypeName, lt);
      raw_event(lt, markup, EventKind::DocType, ev);
      ev.content = body.substr(s);
      tree_.doctype(body, true);
      return true;
    }
    case MarkupKind::Nothing:
      return raw_event(lt, markup, EventKind::Bogus, ev);
    case MarkupKind::BogusComment:
      tree_.comment();
      if (in_[lt + 1] == '?') {
        if (!markup.closed) return fail(ReaderErrorKind::PiNotClosed, lt);
        return raw_event(lt, markup, EventKind::Pi, ev);
      }
      if (in_[lt + 1] == '/') {
        if (!markup.closed) return fail(ReaderErrorKind::TagNotClosed, lt);
        return raw_event(lt, markup, EventKind::Bogus, ev);
      }
      return read_bang(lt, markup, ev);
    case MarkupKind::Text:
      break;
  }
  return fail(ReaderErrorKind::TagNotClosed, lt);
}

bool EventReader::raw_event(size_t lt, const Markup& markup, EventKind kind, Event& ev) {
  ev.kind = kind;
  ev.content = markup.data.in(in_);
  ev.raw = ByteRange{lt, markup.end}.in(in_);
  pos_ = markup.end;
  return true;
}

// "<!" that opens neither a comment nor a DOCTYPE (nor, in foreign
// content, a CDATA section): a browser reads a bogus comment, the reader
// only a CDATA section outside foreign content.
bool EventReader::read_bang(size_t lt, const Markup& markup, Event& ev) {
  const size_t bang = lt + 1;
  const char kind = bang + 1 < in_.size() ? in_[bang + 1] : '\0';
  if (kind == '-') return fail(ReaderErrorKind::CommentNotClosed, lt);
  if (kind == 'D' || kind == 'd') return fail(ReaderErrorKind::DocTypeNotClosed, lt);
  if (kind != '[') return fail(ReaderErrorKind::InvalidBangMarkup, lt);
  if (!markup.closed || in_.compare(bang, 8, "![CDATA[") != 0)
    return fail(ReaderErrorKind::CDataNotClosed, lt);
  return raw_event(lt, markup, EventKind::CData, ev);
}

bool EventReader::read_start_tag(size_t lt, Event& ev) {
  const StartTagScan scan = find_tag_end(in_, lt, {});
  if (!scan.closed) return fail(ReaderErrorKind::TagNotClosed, lt);
  const size_t content_end = scan.end - (scan.self_closing ? 2 : 1);
  ev.kind = scan.self_closing ? EventKind::Empty : EventKind::Start;
  ev.content = ByteRange{lt + 1, content_end}.in(in_);
  ev.raw = ByteRange{lt, scan.end}.in(in_);
  ev.name = scan.tag_name.in(in_);
  ev.tag = find_html_tag(in_, scan.tag_name);
  ev.slash_joins = scan.ends_in_unquoted_value || scan.ends_awaiting_value;
  ev.splice_at = scan.ends_awaiting_value ? scan.insert_at - (lt + 1) : ev.content.size();
  ev.foreign = false;
  ev.made_p = false;
  pos_ = scan.end;
  if (!scan.self_closing) {
    // The stack holds the name up to the first reader whitespace: the
    // element name itself, unless "/" or a form feed ended that.
    const char stop = in_[scan.tag_name.end];
    open_.push_back(
        OpenTag{stop == '/' || stop == '\f' ? tag_name_of(ev.content) : ev.name, ev.name, ev.tag});
  }
  const StartTagOutcome& opened = tree_.start_tag(in_, scan, ev.tag);
  body_ = opened.body;
  body_name_ = ev.name;
  // (In SVG or MathML content a void name makes an ordinary element,
  // which the writer closes at once.)
  ev.foreign = opened.foreign;
  ev.root = opened.place.reading == Reading::Root;
  ev.waits = opened.place.reading == Reading::Pending;
  if (ev.waits) {
    if (waits_of_ticket_.size() <= opened.place.ticket) waits_of_ticket_.resize(opened.place.ticket + 1, SIZE_MAX);
    waits_of_ticket_[opened.place.ticket] = waits_++;
  }
  return true;
}

bool EventReader::read_end_tag(size_t lt, Event& ev) {
  // End tags are tokenized like start tags: a quoted value may hold ">".
  const StartTagScan scan = find_tag_end(in_, lt + 1, {});
  if (!scan.closed) return fail(ReaderErrorKind::TagNotClosed, lt);
  ev.name = scan.tag_name.in(in_);
  ev.tag = !open_.empty() && same_bytes(open_.back().element, ev.name) ? open_.back().tag
                                                                       : find_html_tag(in_, scan.tag_name);
  ev.raw = ByteRange{lt, scan.end}.in(in_);
  // The name as the end tag has it, less trailing whitespace; most end
  // tags are the element name and ">".
  std::string_view name = ev.name;
  if (scan.tag_name.end + 1 != scan.end) {
    name = ByteRange{lt + 2, scan.end - 1}.in(in_);
    while (!name.empty() && is_reader_space(static_cast<unsigned char>(name.back()))) name.remove_suffix(1);
  }
  static constexpr EndTagOutcome kClosedBody{};
  const EndTagOutcome* effect_of = &kClosedBody;
  if (closing_body_) {
    closing_body_ = false;
    tree_.text_body_end();
  } else {
    effect_of = &tree_.end_tag(in_, scan, ev.tag);
  }
  const EndTagOutcome& effect = *effect_of;
  if (id_of(ev.tag) == TagId::Br) {
    pos_ = scan.end;
    if (!effect.made) {
      // Where the tree builder ignores "</br>" (a template's contents
      // before anything else, a frameset), it closes nothing.  With end
      // names checked the stack does not see it; otherwise it stands on
      // the stack as the br earlier readers made of it, since a stack that
      // keeps more open refuses no end tag that one keeping less accepts.
      if (!config_.check_end_names) open_.push_back(OpenTag{tag_name_of(name), ev.name, ev.tag});
      ev.kind = EventKind::End;
      ev.content = name;
      ev.foreign = false;
      return true;
    }
    // Elsewhere a browser reads it as a br start tag without attributes:
    // so does the reader.
    open_.push_back(OpenTag{tag_name_of(name), ev.name, ev.tag});
    as_start_tag(ev);
    ev.root = effect.place.reading == Reading::Root;
    return true;
  }
  if (effect.made) {
    // A "</p>" with no p to close: a browser makes an empty p element of
    // it.  So does the reader: a p start tag without attributes, then
    // this end tag, which closes that p.  With end names checked, where
    // the innermost open start tag is a p, it takes it off the stack, as
    // before the p was known, so that the end tags after it find what
    // they found then.  Otherwise it leaves the stack as it is, as the
    // browser's p closes nothing: a stack that keeps more open refuses no
    // end tag that one keeping less accepts ("<p><div></span></p></div>").
    if (config_.check_end_names && !open_.empty() && open_.back().name == name) open_.pop_back();
    pos_ = scan.end;
    ev.kind = EventKind::End;
    ev.content = name;
    ev.foreign = false;
    stray_p_end_ = ev;
    stray_p_pending_ = true;
    as_start_tag(ev);
    ev.root = effect.place.reading == Reading::Root;
    ev.made_p = true;
    return true;
  }
  if (open_.empty()) return fail(ReaderErrorKind::UnmatchedEndTag, lt, {}, std::string(name));
  const std::string_view expected = open_.back().name;
  open_.pop_back();
  if (config_.check_end_names && !same_bytes(expected, name))
    return fail(ReaderErrorKind::MismatchedEndTag, lt, std::string(expected), std::string(name));
  pos_ = scan.end;
  ev.foreign = effect.closes_foreign;
  ev.kind = EventKind::End;
  ev.content = name;
  return true;
}

void EventReader::as_start_tag(Event& ev) {
  ev.kind = EventKind::Start;
  ev.content = ev.name;
  ev.splice_at = ev.name.size();
  ev.slash_joins = ev.foreign = ev.made_p = ev.waits = false;
}

void EventReader::take_rooted() {
  for (uint32_t ticket : tree_.rooted())
    if (ticket < waits_of_ticket_.size() && waits_of_ticket_[ticket] != SIZE_MAX)
      rooted_.push_back(waits_of_ticket_[ticket]);
  tree_.rooted().clear();
}

bool EventReader::read_stray_p_end(Event& ev) {
  stray_p_pending_ = false;
  ev = stray_p_end_;
  return true;
}

EventWriter::EventWriter(std::string& out, std::string_view input, size_t expected)
    : out_(out), in_end_(input.data() + input.size()) {
  out_.clear();
  cap_ = expected + kSlack;
  out_.resize(cap_);
  base_ = out_.data();
}

void EventWriter::grow(size_t n) {
  // By an eighth: the buffer is zero-filled when it grows, so all of it is
  // resident, and a page with attributes on every tag outgrows the first
  // size only a little.
  cap_ = std::max(cap_ + cap_ / 8, len_ + n + kSlack);
  out_.resize(cap_);
  base_ = out_.data();
}

void EventWriter::write(const Event& event) {
  switch (event.kind) {
    case EventKind::Start:
      put('<');
      put(event.content);
      put('>');
      break;
    case EventKind::Empty:
      put('<');
      put(event.content);
      put("/>");
      break;
    case EventKind::End:
      write_end(event);
      break;
    case EventKind::DocType:
      put("<!DOCTYPE ");
      put(event.content);
      put('>');
      break;
    case EventKind::Text:
    case EventKind::CData:
    case EventKind::Comment:
    case EventKind::Pi:
    case EventKind::Bogus:
      keep(event.raw.data(), event.raw.size());
      break;
    case EventKind::Eof:
      break;
  }
}

std::optional<std::string_view> find_strict_attribute(std::string_view attributes,
                                                      std::string_view name) {
  const size_t n = attributes.size();
  const auto at = [&](size_t i) { return static_cast<unsigned char>(attributes[i]); };
  const auto skip_space = [&](size_t i) {
    while (i < n && is_reader_space(at(i))) ++i;
    return i;
  };
  // Once the name has been read with "=" and yielded nothing, later
  // occurrences are duplicates and do not count.
  bool seen_with_equals = false;
  size_t i = 0;
  for (;;) {
    i = skip_space(i);
    if (i >= n) return std::nullopt;
    const size_t name_begin = i;
    while (i < n && at(i) != '=' && !is_reader_space(at(i))) ++i;
    const std::string_view key = attributes.substr(name_begin, i - name_begin);
    i = skip_space(i);
    if (i >= n) return std::nullopt;
    if (at(i) != '=') continue;  // a name without a value: the next one starts here
    i = skip_space(i + 1);
    if (i >= n) return std::nullopt;
    const bool wanted = key == name && !seen_with_equals;
    if (key == name) seen_with_equals = true;
    const unsigned char q = at(i);
    if (q == '"' || q == '\'') {
      size_t close = attributes.find(static_cast<char>(q), i + 1);
      if (close == npos) return std::nullopt;
      if (wanted) return attributes.substr(i + 1, close - (i + 1));
      i = close + 1;
    } else {
      while (i < n && !is_reader_space(at(i))) ++i;  // an unquoted value is skipped
    }
  }
}

Result<TransformOutput, ReaderError> transform_html(std::string_view html,
                                                    const TransformOptions& options) {
  TransformOutput result;
  const std::string root_text = empty_attributes_text(options.root_attributes);
  const std::string all_text = empty_attributes_text(options.all_attributes);
  std::string& out = result.html;
  // Room for the input and an eighth more; a page whose every tag gets
  // attributes grows the buffer once.  (Sized closer to what such a page
  // needs, the buffer lands where the allocator returns it to the system
  // after every call, and each call pays for mapping its pages anew.)
  EventWriter writer(out, html, html.size() + html.size() / 8 + 64);
  // The added text of an element at root level and of any other, with
  // room past it for the writer's whole-block copies.
  const std::string root_added = root_text + all_text + std::string(EventWriter::kSlack, ' ');
  const std::string_view root_added_text(root_added.data(), root_text.size() + all_text.size());
  const std::string all_added = all_text + std::string(EventWriter::kSlack, ' ');
  const std::string_view all_added_text(all_added.data(), all_text.size());
  EventReader reader(html, ReaderConfig{options.check_end_names});
  // Since a body or html end tag only whitespace, comments and the like
  // came: any end tag now brings a browser back into the body, where the
  // comments after it go, so no end tag may be dropped.
  bool after_body = false;

  // Writes a start or empty-element tag (`empty`) with its added
  // attributes and records the tracking entry.  A void element is written
  // as an empty-element tag unless the "/" would join its last value.
  constexpr size_t kNoCapture = static_cast<size_t>(-1);
  struct Waiting {
    size_t at;        // where in `out` its root attributes would go
    size_t captured;  // its entry in result.captured, or kNoCapture
  };
  PodBuffer<Waiting> waiting;
  std::vector<size_t> spliced;
  // Whether a tag's written text can hold the tracked attribute although
  // its input text does not hold the name: the name is in the added text,
  // or it would cross from the input into the added text or back (which
  // starts with a space and ends with a quote).
  const bool tracked_in_added =
      options.tracked && (options.tracked->find_first_of(" \"") != std::string::npos ||
                          root_text.find(*options.tracked) != std::string::npos ||
                          all_text.find(*options.tracked) != std::string::npos);
  // (Inlined into its one caller, the loop below: a call per tag, with
  // the closure's captures reloaded, cost more than the tag's own work.)
  const auto write_tag = [&](const Event& tag, bool root, bool empty) __attribute__((always_inline)) {
    const std::string_view content = tag.content;
    const size_t content_at = writer.size() + 1;
    // The tag as the input has it ("<", content, ">" or "/>"), so that its
    // bytes go out as the input's; "</br>" and the p made of "</p>" are
    // written anew.
    const bool as_read = tag.raw.size() > content.size() && tag.raw.data() + 1 == content.data();
    if (as_read) {
      writer.keep(tag.raw.data(), 1 + tag.splice_at);
    } else {
      writer.put('<');
      writer.put(content.substr(0, tag.splice_at));
    }
    const bool waits = tag.waits;
    if (waits) waiting.push_back(Waiting{writer.size(), kNoCapture});
    const bool adds = (root && !root_text.empty()) || !all_text.empty();
    if (adds) {
      if (root)
        writer.put(root_added_text, root_added.data() + root_added.size());
      else
        writer.put(all_added_text, all_added.data() + all_added.size());
    }
    const bool added_last = adds && tag.splice_at == content.size();
    // ">" or "/>"; the input's own closing is one of the two as well.
    const size_t close = empty && (added_last || !tag.slash_joins) ? 2 : 1;
    writer.keep(content.data() + tag.splice_at, content.size() - tag.splice_at);
    if (options.tracked && (tracked_in_added || content.find(*options.tracked) != std::string_view::npos)) {
      writer.flush();
      const std::string_view written = writer.flushed_from(content_at);
      std::string_view name = tag_name_of(written);
      if (auto value = find_strict_attribute(written.substr(name.size()), *options.tracked)) {
        if (waits) waiting.back().captured = result.captured.size();
        result.captured.push_back(Captured{std::string(*value), root});
      }
    }
    if (!as_read) {
      writer.put(std::string_view(close == 2 ? "/>" : ">", close));
      return;
    }
    // The input's tag ends with ">", after a "/" when its closing is "/>".
    const char* const tag_end = tag.raw.data() + tag.raw.size();
    if (tag.raw.size() - 1 - content.size() == close) {
      writer.keep(tag_end - close, close);
    } else {
      if (close == 2) writer.put('/');
      writer.keep(tag_end - 1, 1);
    }
  };
  // The waiting elements that the reader has found to be at root level:
  // the places are spliced in at the end (one pass).
  const auto take_rooted = [&] {
    for (size_t k : reader.rooted()) {
      if (!root_text.empty()) spliced.push_back(waiting[k].at);
      if (waiting[k].captured != kNoCapture) result.captured[waiting[k].captured].root = true;
    }
    reader.rooted().clear();
  };

  Event ev;
  for (;;) {
    if (!reader.read(ev)) return Err{reader.error()};
    if (!reader.rooted().empty()) [[unlikely]]
      take_rooted();
    switch (ev.kind) {
      case EventKind::Eof:
        writer.finish();
        // An inner element can be decided before an outer one.
        std::sort(spliced.begin(), spliced.end());
        out = insert_at_places(std::move(out), spliced, root_text);
        return result;
      case EventKind::Start:
      case EventKind::Empty:
        after_body = false;
        // The p a browser makes of a "</p>": written as a start tag only
        // when it gets attributes (else its end tag alone makes it).
        if (ev.made_p && !(ev.root && !root_text.empty()) && all_text.empty()) break;
        // In SVG or MathML content a void name makes an ordinary element,
        // which "/>" would close at once.
        write_tag(ev, ev.root,
                  ev.kind == EventKind::Empty || ((flags_of(ev.tag) & kVoidElement) && !ev.foreign));
        break;
      case EventKind::End:
        if (!(flags_of(ev.tag) & kVoidElement)) {
          writer.write_end(ev);
          after_body = id_of(ev.tag) == TagId::Body || id_of(ev.tag) == TagId::Html;
        } else if (ev.foreign || after_body || writer.ends_with('<')) {
          // It closes an SVG or MathML element of that name, decides where
          // later comments go, or would let a "<" of the text before it
          // join what follows if it were dropped.
          writer.write_end(ev);
          after_body = false;
        }
        break;
      case EventKind::Text:
        if (after_body)
          for (char c : ev.content)
            if (!is_space(static_cast<unsigned char>(c))) after_body = false;
        writer.keep(ev.raw.data(), ev.raw.size());
        break;
      case EventKind::DocType:
        writer.write(ev);
        break;
      default:  // comments, CDATA sections, declarations and bogus markup
        writer.keep(ev.raw.data(), ev.raw.size());
        break;
    }
  }
}

}  // namespace nv::html
