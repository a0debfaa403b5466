#include "html_transform/transform.h"

#include <cstring>

#include "html_transform/scan.h"

namespace nv::html {
namespace {

constexpr size_t npos = std::string_view::npos;

Err<ReaderError> fail(ReaderErrorKind kind, size_t offset, std::string expected = {},
                      std::string found = {}) {
  return Err{ReaderError{kind, std::move(expected), std::move(found), offset}};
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
    : in_(input), config_(config), tree_(input) {
  if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

Result<Event, ReaderError> EventReader::next() {
  const size_t n = in_.size();
  if (pos_ >= n) return Event{EventKind::Eof, {}, {}, {}, 0, false};
  if (body_ != TextBody::Markup) {
    // The text body of the element just opened, up to its end tag.
    const RawTextEnd body = find_raw_text_body(in_, pos_, body_name_, body_);
    body_ = TextBody::Markup;
    closing_body_ = body.body_end < n;
    if (body.body_end > pos_) {
      const std::string_view text = in_.substr(pos_, body.body_end - pos_);
      pos_ = body.body_end;
      return Event{EventKind::Text, text, text, {}, 0, false};
    }
  }
  // Text runs up to the next "<" that opens markup; any other "<" is text.
  size_t lt = pos_;
  Markup markup;
  for (;;) {
    lt = find_byte(in_, lt, '<');
    if (lt == npos) {
      lt = n;
      break;
    }
    markup = read_markup(in_, lt, tree_.foreign_content());
    if (markup.kind != MarkupKind::Text) break;
    lt = markup.end;
  }
  if (lt > pos_) {
    const std::string_view text = in_.substr(pos_, lt - pos_);
    tree_.text(text);
    pos_ = lt;
    return Event{EventKind::Text, text, text, {}, 0, false};
  }
  return read_markup_at(lt, markup);
}

Result<Event, ReaderError> EventReader::read_markup_at(size_t lt, const Markup& markup) {
  const auto raw_event = [&](EventKind kind) {
    const std::string_view raw = in_.substr(lt, markup.end - lt);
    pos_ = markup.end;
    return Event{kind, markup.data.in(in_), raw, {}, 0, false};
  };
  switch (markup.kind) {
    case MarkupKind::StartTag:
      return read_start_tag(lt);
    case MarkupKind::EndTag:
      return read_end_tag(lt);
    case MarkupKind::Comment:
      if (!markup.closed) return fail(ReaderErrorKind::CommentNotClosed, lt);
      return raw_event(EventKind::Comment);
    case MarkupKind::CData:
      if (!markup.closed) return fail(ReaderErrorKind::CDataNotClosed, lt);
      return raw_event(EventKind::CData);
    case MarkupKind::Doctype: {
      if (!markup.closed) return fail(ReaderErrorKind::DocTypeNotClosed, lt);
      std::string_view body = markup.data.in(in_);
      size_t s = 0;
      while (s < body.size() && is_reader_space(static_cast<unsigned char>(body[s]))) ++s;
      if (s == body.size()) return fail(ReaderErrorKind::MissingDoctypeName, lt);
      Event ev = raw_event(EventKind::DocType);
      ev.content = body.substr(s);
      return ev;
    }
    case MarkupKind::Nothing:
      return raw_event(EventKind::Bogus);
    case MarkupKind::BogusComment:
      if (in_[lt + 1] == '?') {
        if (!markup.closed) return fail(ReaderErrorKind::PiNotClosed, lt);
        return raw_event(EventKind::Pi);
      }
      if (in_[lt + 1] == '/') {
        if (!markup.closed) return fail(ReaderErrorKind::TagNotClosed, lt);
        return raw_event(EventKind::Bogus);
      }
      return read_bang(lt, markup);
    case MarkupKind::Text:
      break;
  }
  return fail(ReaderErrorKind::TagNotClosed, lt);
}

// "<!" that opens neither a comment nor a DOCTYPE (nor, in foreign
// content, a CDATA section): a browser reads a bogus comment, the reader
// only a CDATA section outside foreign content.
Result<Event, ReaderError> EventReader::read_bang(size_t lt, const Markup& markup) {
  const size_t bang = lt + 1;
  const char kind = bang + 1 < in_.size() ? in_[bang + 1] : '\0';
  if (kind == '-') return fail(ReaderErrorKind::CommentNotClosed, lt);
  if (kind == 'D' || kind == 'd') return fail(ReaderErrorKind::DocTypeNotClosed, lt);
  if (kind != '[') return fail(ReaderErrorKind::InvalidBangMarkup, lt);
  if (!markup.closed || in_.compare(bang, 8, "![CDATA[") != 0)
    return fail(ReaderErrorKind::CDataNotClosed, lt);
  const std::string_view raw = in_.substr(lt, markup.end - lt);
  pos_ = markup.end;
  return Event{EventKind::CData, markup.data.in(in_), raw, {}, 0, false};
}

Result<Event, ReaderError> EventReader::read_start_tag(size_t lt) {
  const StartTagScan scan = find_tag_end(in_, lt, {});
  if (!scan.closed) return fail(ReaderErrorKind::TagNotClosed, lt);
  const size_t content_end = scan.end - (scan.self_closing ? 2 : 1);
  Event ev{scan.self_closing ? EventKind::Empty : EventKind::Start,
           in_.substr(lt + 1, content_end - (lt + 1)), in_.substr(lt, scan.end - lt),
           scan.tag_name.in(in_), 0, scan.ends_in_unquoted_value || scan.ends_awaiting_value};
  ev.splice_at = scan.ends_awaiting_value ? scan.insert_at - (lt + 1) : ev.content.size();
  pos_ = scan.end;
  if (!scan.self_closing) open_.push_back(tag_name_of(ev.content));
  body_ = tree_.start_tag(scan);
  body_name_ = ev.name;
  return ev;
}

Result<Event, ReaderError> EventReader::read_end_tag(size_t lt) {
  // End tags are tokenized like start tags: a quoted value may hold ">".
  const StartTagScan scan = find_tag_end(in_, lt + 1, {});
  if (!scan.closed) return fail(ReaderErrorKind::TagNotClosed, lt);
  std::string_view name = in_.substr(lt + 2, scan.end - 1 - (lt + 2));
  const std::string_view element = scan.tag_name.in(in_);
  if (equals_ignore_ascii_case(element, "br")) {
    // A browser reads "</br>" as a br start tag without attributes: so
    // does the reader.
    pos_ = scan.end;
    open_.push_back(tag_name_of(name));
    tree_.end_tag(scan);
    return Event{EventKind::Start, element, in_.substr(lt, scan.end - lt), element,
                 element.size(), false};
  }
  while (!name.empty() && is_reader_space(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  if (open_.empty()) return fail(ReaderErrorKind::UnmatchedEndTag, lt, {}, std::string(name));
  std::string_view expected = open_.back();
  open_.pop_back();
  if (config_.check_end_names && expected != name)
    return fail(ReaderErrorKind::MismatchedEndTag, lt, std::string(expected), std::string(name));
  pos_ = scan.end;
  if (closing_body_)
    closing_body_ = false;
  else
    tree_.end_tag(scan);
  return Event{EventKind::End, name, in_.substr(lt, scan.end - lt), scan.tag_name.in(in_), 0,
               false};
}

void EventWriter::write(const Event& event) {
  switch (event.kind) {
    case EventKind::Start:
      out_.push_back('<');
      out_.append(event.content);
      out_.push_back('>');
      break;
    case EventKind::Empty:
      out_.push_back('<');
      out_.append(event.content);
      out_.append("/>");
      break;
    case EventKind::End:
      out_.append("</");
      out_.append(event.content);
      out_.push_back('>');
      break;
    case EventKind::DocType:
      out_.append("<!DOCTYPE ");
      out_.append(event.content);
      out_.push_back('>');
      break;
    case EventKind::Text:
    case EventKind::CData:
    case EventKind::Comment:
    case EventKind::Pi:
    case EventKind::Bogus:
      out_.append(event.raw);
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
  const std::string root_text = [&] {
    std::string s;
    for (const auto& a : options.root_attributes) (s += ' ', s += a) += "=\"\"";
    return s;
  }();
  const std::string all_text = [&] {
    std::string s;
    for (const auto& a : options.all_attributes) (s += ' ', s += a) += "=\"\"";
    return s;
  }();
  std::string& out = result.html;
  out.reserve(html.size() + html.size() / 8 + 64);
  EventWriter writer(out);
  EventReader reader(html, ReaderConfig{options.check_end_names});
  // Stray end tags after unclosed void elements can take this below zero.
  int64_t depth = 0;

  // Writes a start or empty-element tag (`empty`) with its added
  // attributes and records the tracking entry.  A void element is written
  // as an empty-element tag unless the "/" would join its last value.
  const auto write_tag = [&](const Event& tag, bool root, bool empty) {
    const std::string_view content = tag.content;
    out.push_back('<');
    const size_t content_at = out.size();
    out.append(content.substr(0, tag.splice_at));
    const size_t added_at = out.size();
    if (root) out.append(root_text);
    out.append(all_text);
    const bool added_last = tag.splice_at == content.size() && out.size() > added_at;
    out.append(content.substr(tag.splice_at));
    if (options.tracked) {
      std::string_view written(out.data() + content_at, out.size() - content_at);
      std::string_view name = tag_name_of(written);
      if (auto value = find_strict_attribute(written.substr(name.size()), *options.tracked))
        result.captured.push_back(Captured{std::string(*value), root});
    }
    if (empty && (added_last || !tag.slash_joins))
      out.append("/>");
    else
      out.push_back('>');
  };

  for (;;) {
    auto next = reader.next();
    if (!next) return Err{std::move(next).error()};
    const Event& ev = next.value();
    switch (ev.kind) {
      case EventKind::Eof:
        return result;
      case EventKind::Start:
        if (is_void_element(ev.name)) {
          write_tag(ev, depth == 0, true);
        } else {
          write_tag(ev, depth == 0, false);
          ++depth;
        }
        break;
      case EventKind::Empty:
        write_tag(ev, depth == 0, true);
        break;
      case EventKind::End:
        if (!is_void_element(ev.name)) {
          writer.write(ev);
          --depth;
        }
        break;
      default:
        writer.write(ev);
        break;
    }
  }
}

}  // namespace nv::html
