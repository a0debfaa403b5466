#include "python_syntax/pyfmt_doc.h"

#include "base/utf8.h"

namespace nv::pysyn::fmt {

void Document::text(std::string_view s) {
  if (s.empty()) return;
  Element e{El::Text, static_cast<uint32_t>(pool_.size()), static_cast<uint32_t>(s.size()), 0};
  pool_.append(s);
  e.w = s.find('\n') != std::string_view::npos ? kMultiline
                                               : static_cast<uint32_t>(count_chars(s));
  elements_.push_back(e);
}

void Document::close(El k, El opener) {
  if (open_.empty() || open_.back() != opener) {
    unbalanced_ = true;
    return;
  }
  open_.pop_back();
  push(k);
}

void Document::end_conditional() {
  if (open_.empty() || (open_.back() != El::StartIfBreaks && open_.back() != El::StartIfFlat)) {
    unbalanced_ = true;
    return;
  }
  open_.pop_back();
  push(El::EndConditional);
}

void Document::remove_soft_lines(size_t n) {
  // Each open conditional: whether its content is dropped.
  std::vector<bool> conditionals;
  size_t dropping = 0;  // open conditionals whose content goes
  size_t out = n;
  for (size_t i = n; i < elements_.size(); ++i) {
    Element e = elements_[i];
    bool keep = dropping == 0;
    switch (e.kind) {
      case El::StartIfBreaks:
        conditionals.push_back(true);
        ++dropping;
        keep = false;
        break;
      case El::StartIfFlat:
        conditionals.push_back(false);
        keep = false;
        break;
      case El::EndConditional:
        if (conditionals.back()) --dropping;
        conditionals.pop_back();
        keep = false;
        break;
      case El::SoftLine: keep = false; break;
      case El::ExpandParent: e.kind = El::ExpandCommaParent; break;
      case El::SoftLineOrSpace: e.kind = El::Space; break;
      default: break;
    }
    if (keep) elements_[out++] = e;
  }
  elements_.resize(out);
}

void Document::propagate_expand() {
  // Each open group remembers whether something inside it expands; a
  // closing group hands its state to its parent.  Line suffix content does
  // not count (it is printed at the end of the line).  Expansion inside
  // fits-expanded content skips the group the content is conditional on
  // (optional parentheses stay off) but reaches the groups around it.  A
  // request for the nearest group with a trailing comma waits, group by
  // group outwards, for one that holds such a comma.
  struct Open {
    size_t start;  // SIZE_MAX: fits-expanded content
    bool expands;
    bool pass_through;
    bool comma = false;    // holds a trailing comma printed when it breaks
    bool waiting = false;  // a request for the nearest group with one
  };
  std::vector<Open> groups;
  groups.reserve(16);
  for (size_t i = 0; i < elements_.size(); ++i) {
    Element& e = elements_[i];
    switch (e.kind) {
      case El::StartGroup: groups.push_back({i, e.b == 1, false}); break;
      case El::EndGroup: {
        Open g = groups.back();
        groups.pop_back();
        if (g.waiting && g.comma) g.expands = true;
        else if (g.waiting && !groups.empty()) groups.back().waiting = true;
        if (g.expands) elements_[g.start].b = 1;
        if ((g.expands || g.pass_through) && !groups.empty()) groups.back().expands = true;
        break;
      }
      case El::StartIfBreaks:
        if (e.b == 1) {
          for (size_t k = groups.size(); k-- > 0;) {
            if (groups[k].start == SIZE_MAX) continue;
            groups[k].comma = true;
            break;
          }
        }
        break;
      case El::ExpandCommaParent:
        if (!groups.empty()) groups.back().waiting = true;
        break;
      case El::StartFitsExpanded: groups.push_back({SIZE_MAX, false, false}); break;
      case El::EndFitsExpanded: {
        Open g = groups.back();
        groups.pop_back();
        if (g.waiting && !groups.empty()) groups.back().waiting = true;
        if (!g.expands) break;
        for (size_t k = groups.size(); k-- > 0;) {
          if (groups[k].start == SIZE_MAX) continue;
          if (elements_[groups[k].start].a == e.a) {
            groups[k].pass_through = true;
            break;
          }
          groups[k].expands = true;
        }
        break;
      }
      case El::HardLine:
      case El::KeptLine:
      case El::ExpandParent:
        if (!groups.empty()) groups.back().expands = true;
        break;
      case El::Text:
        if (e.w == kMultiline && !groups.empty()) groups.back().expands = true;
        break;
      default: break;
    }
  }
}

namespace {

struct Frame {
  uint32_t indent = 0;
  bool flat = false;
  bool all_lines = false;  // measuring: lines of fits-expanded content
  bool as_flat = false;  // measuring: groups count as flat, even forced ones
};

struct Segment {
  size_t pos, end;
  bool push_frame;
  Frame frame;
};

// The working lists of a printer.  Expressions are printed one after
// another, many per template: a thread keeps one set and lends it to each
// printer in turn (a printer that finds it lent makes its own).
struct PrinterLists {
  std::vector<uint8_t> modes;
  // By group id: a trailing comma printed in fits-expanded content of it.
  std::vector<uint8_t> comma_printed;
  std::vector<uint32_t> fits_open;  // printing: the fits-expanded content entered
  std::vector<size_t> match, open;
  std::vector<Segment> segs;
  std::vector<Frame> stack, local;
  std::vector<std::pair<size_t, Frame>> suffixes;
  bool lent = false;
};

class Printer {
 public:
  Printer(const Document& doc, const PrintOptions& o, PrinterLists& lists)
      : doc_(doc), els_(doc.elements()), opt_(o), modes_(lists.modes), match_(lists.match),
        segs_(lists.segs), stack_(lists.stack), suffixes_(lists.suffixes), local_(lists.local),
        comma_printed_(lists.comma_printed), fits_open_(lists.fits_open) {
    modes_.assign(doc.group_count() + 1, 0);
    comma_printed_.assign(doc.group_count() + 1, 0);
    fits_open_.clear();
    match_.assign(els_.size(), 0);
    segs_.clear();
    stack_.clear();
    suffixes_.clear();
    std::vector<size_t>& open = lists.open;
    open.clear();
    for (size_t i = 0; i < els_.size(); ++i) {
      switch (els_[i].kind) {
        case El::StartGroup: case El::StartIndent: case El::StartIfBreaks: case El::StartIfFlat:
        case El::StartIndentIfBreaks: case El::StartLineSuffix: case El::StartFitsExpanded:
          open.push_back(i);
          break;
        case El::EndGroup: case El::EndIndent: case El::EndConditional: case El::EndIndentIfBreaks:
        case El::EndLineSuffix: case El::EndFitsExpanded:
          match_[open.back()] = i;
          open.pop_back();
          break;
        default: break;
      }
    }
  }

  std::string run() {
    segs_.push_back({0, els_.size(), false, {}});
    stack_.push_back({0, false});
    while (!segs_.empty()) {
      Segment& s = segs_.back();
      if (s.push_frame) {
        stack_.push_back(s.frame);
        s.push_frame = false;
      }
      if (s.pos >= s.end) {
        segs_.pop_back();
        continue;
      }
      size_t i = s.pos++;
      step(i);
      if (segs_.empty() && !suffixes_.empty()) flush_suffixes(nullptr);
    }
    return std::move(out_);
  }

 private:
  // modes_: 0 unknown, 1 flat, 2 expanded, 3 flat after measuring itself
  bool group_flat(uint32_t id, bool enclosing_flat) const {
    return id == 0 ? enclosing_flat : (modes_[id] == 1 || modes_[id] == 3);
  }

  void write_indent() {
    if (!pending_indent_) return;
    pending_indent_ = false;
    uint32_t n = indent_ * opt_.indent_width;
    out_.append(n, ' ');
    width_ += n;
  }

  void newline() {
    out_.append(opt_.line_ending);
    width_ = 0;
    measured_fits_ = false;
  }

  void print_text(std::string_view t, uint32_t w) {
    write_indent();
    if (w != kMultiline) {
      out_.append(t);
      width_ += w;
      return;
    }
    size_t start = 0;
    for (;;) {
      size_t nl = t.find('\n', start);
      std::string_view piece = t.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
      out_.append(piece);
      width_ += static_cast<uint32_t>(count_chars(piece));
      if (nl == std::string_view::npos) break;
      newline();
      start = nl + 1;
    }
  }

  void flush_suffixes(const Element* line) {
    // Re-run the line after the suffixes (or a hard line for a boundary).
    if (line) segs_.push_back({line_index_, line_index_ + 1, false, {}});
    for (size_t k = suffixes_.size(); k-- > 0;) {
      auto [start, fr] = suffixes_[k];
      segs_.push_back({start + 1, match_[start] + 1, true, fr});
    }
    suffixes_.clear();
  }

  void line_break(bool hard, size_t i, bool kept = false) {
    const Frame& f = stack_.back();
    if (!hard && f.flat) {
      // `i` is a real element here: only hard breaks are synthesised.
      if (els_[i].kind == El::SoftLineOrSpace) print_text(" ", 1);
      return;
    }
    if (!suffixes_.empty()) {
      line_index_ = i;
      flush_suffixes(&els_[i]);
      return;
    }
    if (width_ > 0) newline();
    pending_indent_ = true;
    indent_ = kept ? base_indent_ : f.indent;
  }

  void step(size_t i) {
    if (i == kHardLine) {
      line_break(true, i);
      return;
    }
    const Element& e = els_[i];
    Frame top = stack_.back();
    switch (e.kind) {
      case El::Text: print_text(doc_.pool(e), e.w); break;
      case El::Space: print_text(" ", 1); break;
      case El::SoftLine: case El::SoftLineOrSpace: line_break(false, i); break;
      case El::HardLine: line_break(true, i); break;
      case El::KeptLine: line_break(true, i, true); break;
      case El::MarkBase: base_indent_ = top.indent; break;
      case El::ExpandParent: case El::ExpandCommaParent: break;
      case El::LineSuffixBoundary:
        if (!suffixes_.empty()) {
          // Flush, then break the line.
          segs_.push_back({kHardLine, kHardLine + 1, false, {}});
          for (size_t k = suffixes_.size(); k-- > 0;) {
            auto [start, fr] = suffixes_[k];
            segs_.push_back({start + 1, match_[start] + 1, true, fr});
          }
          suffixes_.clear();
        }
        break;
      case El::StartGroup: {
        bool flat;
        if (e.b == 1) {
          flat = false;
        } else if (top.flat && measured_fits_) {
          flat = true;
        } else {
          measured_fits_ = true;
          if (e.a) modes_[e.a] = 1;
          flat = fits(i, top);
          if (e.a) modes_[e.a] = flat ? 3 : 2;
        }
        if (e.a && modes_[e.a] != 3) modes_[e.a] = flat ? 1 : 2;
        stack_.push_back({top.indent, flat});
        break;
      }
      case El::StartIndent: stack_.push_back({top.indent + 1, top.flat}); break;
      case El::StartIfBreaks: case El::StartIfFlat: {
        bool flat = group_flat(e.a, top.flat);
        if (flat == (e.kind == El::StartIfFlat)) {
          stack_.push_back(top);
          if (e.kind == El::StartIfBreaks && e.b == 1 && !fits_open_.empty()) comma_printed_[fits_open_.back()] = 1;
        } else {
          segs_.back().pos = match_[i] + 1;
        }
        break;
      }
      case El::StartIndentIfBreaks:
        stack_.push_back({top.indent + (modes_[e.a] == 2 ? 1u : 0u), top.flat});
        break;
      case El::StartLineSuffix:
        suffixes_.push_back({i, top});
        segs_.back().pos = match_[i] + 1;
        break;
      case El::StartFitsExpanded:
        // Expanded only under a group that measured itself flat: its own
        // brackets may break while what surrounds them stays put.
        stack_.push_back({top.indent, top.flat && modes_[e.a] == 3 ? false : top.flat});
        fits_open_.push_back(e.a);
        break;
      case El::EndFitsExpanded:
        fits_open_.pop_back();
        stack_.pop_back();
        break;
      case El::EndGroup: case El::EndIndent: case El::EndConditional: case El::EndIndentIfBreaks:
      case El::EndLineSuffix:
        stack_.pop_back();
        break;
    }
  }

  // Whether the group starting at `start` fits flat on the current line,
  // together with the rest of the document up to the next line break.
  bool fits(size_t start, Frame top) {
    std::vector<Frame>& local = local_;
    local.clear();
    size_t base = stack_.size();
    uint32_t width = width_;
    bool pending = pending_indent_;
    uint32_t pending_level = indent_;
    bool has_suffix = !suffixes_.empty();
    local.push_back({top.indent, true});
    auto cur = [&]() -> const Frame& { return local.empty() ? stack_[base - 1] : local.back(); };
    auto pop = [&]() {
      if (!local.empty()) local.pop_back();
      else if (base > 1) --base;
    };
    // Only the line before fits-expanded content breaks must fit: once it
    // has broken a line, the lines after it may run over the width (the
    // brackets of their own are what breaks them when they are printed).
    bool broke_expanded = false;
    auto add = [&](uint32_t w) {
      if (pending) {
        width += pending_level * opt_.indent_width;
        pending = false;
      }
      width += w;
      if (width <= opt_.line_width || cur().all_lines) return true;
      return broke_expanded;
    };
    // A line break while measuring: the end of the measured line, or in
    // fits-expanded content the start of the next.
    auto next_line = [&](const Frame& f) {
      if (!f.all_lines) return false;
      width = 0;
      pending = true;
      pending_level = f.indent;
      broke_expanded = true;
      return true;
    };
    // Walk the current segment from the group, then the segments below.
    size_t seg = segs_.size();
    size_t pos = start + 1, end = segs_.back().end;
    for (;;) {
      if (pos >= end) {
        if (seg == 0) return true;
        --seg;
        if (seg == 0) return true;
        const Segment& s = segs_[seg - 1];
        pos = s.pos;
        end = s.end;
        if (s.push_frame) local.push_back(s.frame);
        continue;
      }
      size_t i = pos++;
      if (i == kHardLine) return true;
      const Element& e = els_[i];
      const Frame f = cur();
      switch (e.kind) {
        case El::Text:
          if (e.w == kMultiline) {
            std::string_view t = doc_.pool(e);
            if (!add(static_cast<uint32_t>(count_chars(t.substr(0, t.find('\n')))))) return false;
            if (!f.all_lines) return true;
            width = static_cast<uint32_t>(count_chars(t.substr(t.rfind('\n') + 1)));
            break;
          }
          if (!add(e.w)) return false;
          break;
        case El::Space:
          if (!add(1)) return false;
          break;
        case El::SoftLine:
          if (!f.flat && !next_line(f)) return true;
          break;
        case El::SoftLineOrSpace:
          if (!f.flat) {
            if (!next_line(f)) return true;
            break;
          }
          if (!add(1)) return false;
          break;
        case El::HardLine:
        case El::KeptLine:
          if (!next_line(f)) return true;
          break;
        case El::ExpandParent: case El::ExpandCommaParent: break;
        case El::LineSuffixBoundary:
          if (has_suffix) return e.a == 1;
          break;
        case El::StartGroup: {
          bool flat = e.b == 1 && !f.as_flat ? false : f.flat;
          if (e.a) modes_[e.a] = flat ? 1 : 2;
          local.push_back({f.indent, flat, f.all_lines, f.as_flat});
          break;
        }
        case El::StartIndent: local.push_back({f.indent + 1, f.flat, f.all_lines, f.as_flat}); break;
        case El::StartFitsExpanded:
          // In the group that is being measured: expanded, every line
          // measured.  After brackets inside a group printed flat after
          // measuring itself (where such content prints expanded): its
          // first line, expanded.  Once such content has printed a trailing
          // comma, whether written or added, the content after it measures
          // flat, its magic trailing commas too: read back, the comma
          // added is magic, and the layout stays the same.
          if (f.flat && e.a == els_[start].a) {
            local.push_back({f.indent, false, true});
          } else if (f.flat && modes_[e.a] == 3) {
            if (comma_printed_[e.a]) local.push_back({f.indent, true, false, true});
            else local.push_back({f.indent, false, false});
          } else {
            local.push_back({f.indent, f.flat, f.all_lines, f.as_flat});
          }
          break;
        case El::StartIfBreaks: case El::StartIfFlat: {
          bool flat = e.a ? modes_[e.a] != 2 : f.flat;
          if (flat == (e.kind == El::StartIfFlat)) local.push_back(f);
          else pos = match_[i] + 1;
          break;
        }
        case El::StartIndentIfBreaks:
          local.push_back({f.indent + (modes_[e.a] == 2 ? 1u : 0u), f.flat, f.all_lines, f.as_flat});
          break;
        case El::MarkBase: break;
        case El::StartLineSuffix:
          if (e.a && !add(e.a)) return false;
          has_suffix = true;
          pos = match_[i] + 1;
          break;
        case El::EndGroup: case El::EndIndent: case El::EndConditional: case El::EndIndentIfBreaks:
        case El::EndLineSuffix: case El::EndFitsExpanded:
          pop();
          break;
      }
    }
  }

  static constexpr size_t kHardLine = static_cast<size_t>(-2);

  const Document& doc_;
  const std::vector<Element>& els_;
  PrintOptions opt_;
  std::vector<uint8_t>& modes_;
  std::vector<size_t>& match_;
  std::vector<Segment>& segs_;
  std::vector<Frame>& stack_;
  std::vector<std::pair<size_t, Frame>>& suffixes_;
  std::vector<Frame>& local_;  // the frames of one measurement
  std::vector<uint8_t>& comma_printed_;
  std::vector<uint32_t>& fits_open_;
  std::string out_;
  uint32_t width_ = 0;
  uint32_t indent_ = 0;
  uint32_t base_indent_ = 0;  // of the last MarkBase
  bool pending_indent_ = false;
  bool measured_fits_ = false;
  size_t line_index_ = 0;
};

}  // namespace

std::string print_document(const Document& doc, const PrintOptions& options) {
  thread_local PrinterLists shared;
  if (shared.lent) {
    PrinterLists own;
    Printer p(doc, options, own);
    return p.run();
  }
  shared.lent = true;
  struct Return {
    PrinterLists& lists;
    ~Return() {
      lists.lent = false;
      // A very large document's lists are not kept.
      if (lists.match.capacity() > (1u << 16)) lists = PrinterLists{};
    }
  } give_back{shared};
  Printer p(doc, options, shared);
  return p.run();
}

}  // namespace nv::pysyn::fmt
