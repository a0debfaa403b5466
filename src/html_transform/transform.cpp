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

bool is_raw_body_element(std::string_view name) {
  return equals_ignore_ascii_case(name, "script") || equals_ignore_ascii_case(name, "style");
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

size_t EventReader::find_tag_close(size_t from) const {
  const char* data = in_.data();
  const size_t n = in_.size();
  size_t i = from;
  while (i < n) {
    char c = data[i];
    if (c == '>') return i;
    if (c == '"' || c == '\'') {
      const void* q = std::memchr(data + i + 1, c, n - i - 1);
      if (!q) return npos;
      i = static_cast<size_t>(static_cast<const char*>(q) - data) + 1;
      continue;
    }
    ++i;
  }
  return npos;
}

Result<Event, ReaderError> EventReader::next() {
  const size_t n = in_.size();
  if (pos_ >= n) return Event{EventKind::Eof, {}};
  if (!raw_text_name_.empty()) {
    // Body of a script or style element: everything up to "</name" that is
    // followed by whitespace, "/", ">" or the end of the input.
    const std::string_view name = raw_text_name_;
    raw_text_name_ = {};
    size_t i = pos_;
    size_t body_end = n;
    for (;;) {
      size_t lt = find_byte(in_, i, '<');
      if (lt == npos || lt + 2 + name.size() > n) break;
      if (in_[lt + 1] == '/' && equals_ignore_ascii_case(in_.substr(lt + 2, name.size()), name)) {
        size_t j = lt + 2 + name.size();
        if (j == n || is_space(static_cast<unsigned char>(in_[j])) || in_[j] == '/' ||
            in_[j] == '>') {
          body_end = lt;
          break;
        }
      }
      i = lt + 1;
    }
    if (body_end > pos_) {
      Event text{EventKind::Text, in_.substr(pos_, body_end - pos_)};
      pos_ = body_end;
      return text;
    }
  }
  if (in_[pos_] != '<') {
    size_t lt = find_byte(in_, pos_, '<');
    if (lt == npos) lt = n;
    Event text{EventKind::Text, in_.substr(pos_, lt - pos_)};
    pos_ = lt;
    return text;
  }
  return read_markup(pos_);
}

Result<Event, ReaderError> EventReader::read_markup(size_t lt) {
  const size_t n = in_.size();
  if (lt + 1 >= n) return fail(ReaderErrorKind::TagNotClosed, lt);
  const char c = in_[lt + 1];
  if (c == '!') return read_bang(lt);
  if (c == '/') return read_end_tag(lt);
  if (c == '?') {
    // Ends at the first ">" preceded by a "?" other than the opening one.
    size_t i = lt + 2;
    for (;;) {
      size_t gt = find_byte(in_, i, '>');
      if (gt == npos) return fail(ReaderErrorKind::PiNotClosed, lt);
      if (gt >= lt + 3 && in_[gt - 1] == '?') {
        Event ev{EventKind::Pi, in_.substr(lt + 2, gt - 1 - (lt + 2))};
        pos_ = gt + 1;
        return ev;
      }
      i = gt + 1;
    }
  }
  size_t gt = find_tag_close(lt + 1);
  if (gt == npos) return fail(ReaderErrorKind::TagNotClosed, lt);
  std::string_view content = in_.substr(lt + 1, gt - (lt + 1));
  pos_ = gt + 1;
  if (!content.empty() && content.back() == '/') {
    return Event{EventKind::Empty, content.substr(0, content.size() - 1)};
  }
  std::string_view name = tag_name_of(content);
  open_.push_back(name);
  if (is_raw_body_element(name)) raw_text_name_ = name;
  return Event{EventKind::Start, content};
}

Result<Event, ReaderError> EventReader::read_bang(size_t lt) {
  const size_t n = in_.size();
  const size_t bang = lt + 1;
  if (bang + 1 >= n) return fail(ReaderErrorKind::InvalidBangMarkup, lt);
  const char kind = in_[bang + 1];
  if (kind == '-') {
    // The first ">" preceded by "--" and at least five bytes after the "!",
    // so that the closing dashes never overlap the opening ones.
    size_t i = bang + 5;
    for (;;) {
      size_t gt = find_byte(in_, i, '>');
      if (gt == npos) return fail(ReaderErrorKind::CommentNotClosed, lt);
      if (in_[gt - 1] == '-' && in_[gt - 2] == '-') {
        if (in_.substr(bang, 3) != "!--") return fail(ReaderErrorKind::CommentNotClosed, lt);
        Event ev{EventKind::Comment, in_.substr(bang + 3, gt - 2 - (bang + 3))};
        pos_ = gt + 1;
        return ev;
      }
      i = gt + 1;
    }
  }
  if (kind == '[') {
    size_t i = bang + 2;
    for (;;) {
      size_t gt = find_byte(in_, i, '>');
      if (gt == npos) return fail(ReaderErrorKind::CDataNotClosed, lt);
      if (gt >= bang + 3 && in_[gt - 1] == ']' && in_[gt - 2] == ']') {
        // "![CDATA[" plus the two closing brackets: 10 bytes at least.
        if (gt - bang < 10 || in_.substr(bang, 8) != "![CDATA[")
          return fail(ReaderErrorKind::CDataNotClosed, lt);
        Event ev{EventKind::CData, in_.substr(bang + 8, gt - 2 - (bang + 8))};
        pos_ = gt + 1;
        return ev;
      }
      i = gt + 1;
    }
  }
  if (kind == 'D' || kind == 'd') {
    // The first ">" not balanced by an earlier "<" inside the declaration.
    size_t balance = 0;
    size_t i = bang + 1;
    size_t gt = npos;
    for (; i < n; ++i) {
      char b = in_[i];
      if (b == '<') {
        ++balance;
      } else if (b == '>') {
        if (balance == 0) {
          gt = i;
          break;
        }
        --balance;
      }
    }
    if (gt == npos) return fail(ReaderErrorKind::DocTypeNotClosed, lt);
    std::string_view body = in_.substr(bang, gt - bang);  // "!DOCTYPE ..."
    if (body.size() < 8 || !equals_ignore_ascii_case(body.substr(0, 8), "!DOCTYPE"))
      return fail(ReaderErrorKind::DocTypeNotClosed, lt);
    size_t s = 8;
    while (s < body.size() && is_reader_space(static_cast<unsigned char>(body[s]))) ++s;
    if (s == body.size()) return fail(ReaderErrorKind::MissingDoctypeName, lt);
    pos_ = gt + 1;
    return Event{EventKind::DocType, body.substr(s)};
  }
  return fail(ReaderErrorKind::InvalidBangMarkup, lt);
}

Result<Event, ReaderError> EventReader::read_end_tag(size_t lt) {
  size_t gt = find_tag_close(lt + 2);
  if (gt == npos) return fail(ReaderErrorKind::TagNotClosed, lt);
  std::string_view name = in_.substr(lt + 2, gt - (lt + 2));
  while (!name.empty() && is_reader_space(static_cast<unsigned char>(name.back())))
    name.remove_suffix(1);
  if (open_.empty()) return fail(ReaderErrorKind::UnmatchedEndTag, lt, {}, std::string(name));
  std::string_view expected = open_.back();
  open_.pop_back();
  if (config_.check_end_names && expected != name)
    return fail(ReaderErrorKind::MismatchedEndTag, lt, std::string(expected), std::string(name));
  pos_ = gt + 1;
  return Event{EventKind::End, name};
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
    case EventKind::Text:
      out_.append(event.content);
      break;
    case EventKind::CData:
      out_.append("<![CDATA[");
      out_.append(event.content);
      out_.append("]]>");
      break;
    case EventKind::Comment:
      out_.append("<!--");
      out_.append(event.content);
      out_.append("-->");
      break;
    case EventKind::Pi:
      out_.append("<?");
      out_.append(event.content);
      out_.append("?>");
      break;
    case EventKind::DocType:
      out_.append("<!DOCTYPE ");
      out_.append(event.content);
      out_.push_back('>');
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

  // Writes a start or empty-element tag with its added attributes and
  // records the tracking entry.
  const auto write_tag = [&](std::string_view content, bool root, bool empty) {
    out.push_back('<');
    const size_t content_at = out.size();
    out.append(content);
    if (root) out.append(root_text);
    out.append(all_text);
    if (options.tracked) {
      std::string_view written(out.data() + content_at, out.size() - content_at);
      std::string_view name = tag_name_of(written);
      if (auto value = find_strict_attribute(written.substr(name.size()), *options.tracked))
        result.captured.push_back(Captured{std::string(*value), root});
    }
    if (empty)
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
        if (is_void_element(tag_name_of(ev.content))) {
          write_tag(ev.content, depth == 0, true);
        } else {
          write_tag(ev.content, depth == 0, false);
          ++depth;
        }
        break;
      case EventKind::Empty:
        write_tag(ev.content, depth == 0, true);
        break;
      case EventKind::End:
        if (!is_void_element(ev.content)) {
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
