/*
 * Writes both diagnostic records as JSON objects with a fixed member order and reads the
 * compiler's list back in. The error document goes one way only, while the list written by
 * `write_compiler_diagnostics` has the same nine members that `read_compiler_diagnostics` expects.
 * All writers append to a single string, with small helpers turning absent optionals into null.
 */
#include "i18n/diagnostic.h"

#include <array>

namespace nv::i18n {

using namespace nv::json;

void write_json_optional_integer_entry(ObjectState& obj, std::string_view name,
                                       const std::optional<uint64_t>& value) {
  obj.key(name);
  // This tests for presence, not for a nonzero number: a start of 0 is written as 0, an absent
  // start as null.
  if (value) {
    write_u64(obj.out, *value);
  } else {
    write_null(obj.out);
  }
}

namespace {
void write_optional_text(ObjectState& obj, std::string_view name, const std::optional<std::string>& v) {
  obj.key(name);
  if (v) {
    write_string(obj.out, *v);
  } else {
    write_null(obj.out);
  }
}
}  // namespace

std::string write_error_document(const I18nDiagnostic& d) {
  std::string out;
  out.reserve(128);
  out += '{';
  // `obj` and the direct writes append to the same `out`, so each value has to follow its key at
  // once. The braces are written by hand around them.
  ObjectState obj{out};
  obj.key("code");
  write_string(out, d.code);
  obj.key("message");
  write_string(out, d.message);
  write_optional_text(obj, "path", d.path);
  write_json_optional_integer_entry(obj, "start", d.start);
  write_json_optional_integer_entry(obj, "end", d.end);
  write_json_optional_integer_entry(obj, "line", d.line);
  write_json_optional_integer_entry(obj, "column", d.column);
  write_optional_text(obj, "message_id", d.message_id);
  obj.key("related");
  out += '[';
  for (size_t i = 0; i < d.related.size(); ++i) {
    const RelatedLocation& r = d.related[i];
    if (i) out += ',';
    out += '{';
    ObjectState ro{out};
    ro.key("message");
    write_string(out, r.message);
    ro.key("path");
    write_string(out, r.path);
    ro.key("start");
    write_u64(out, r.start);
    ro.key("end");
    write_u64(out, r.end);
    ro.key("line");
    write_u64(out, r.line);
    ro.key("column");
    write_u64(out, r.column);
    out += '}';
  }
  out += "]}";
  return out;
}

// The diagnostic's own code is not used here: a fixed one takes its place, and only the message
// survives. Position and related locations are dropped too.
std::string error_document_fallback(const I18nDiagnostic& d) {
  std::string out = "{\"code\":\"I18N_INTERNAL_JSON\",\"message\":";
  write_string(out, d.message);
  out += '}';
  return out;
}

I18nDiagnostic json_error_text(const Error& e) {
  return I18nDiagnostic::simple("I18N_FORMAT_PROFILE_JSON", e.text());
}

void write_compiler_diagnostics(const std::vector<CompilerDiagnostic>& list, std::string& out) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    const CompilerDiagnostic& d = list[i];
    if (i) out += ',';
    out += '{';
    ObjectState o{out};
    o.key("code");
    write_string(out, d.code);
    o.key("severity");
    write_string(out, d.severity);
    o.key("message");
    write_string(out, d.message);
    o.key("path");
    write_string(out, d.path);
    o.key("start");
    write_u64(out, d.start);
    o.key("end");
    write_u64(out, d.end);
    o.key("line");
    write_u64(out, d.line);
    o.key("column");
    write_u64(out, d.column);
    o.key("message_id");
    write_string(out, d.message_id);
    out += '}';
  }
  out += ']';
}

namespace {
// The position in this table is the index handed to the switch in `read_compiler_diagnostics`, so
// a field moved here must move there as well.
constexpr std::array<FieldSpec, 9> kDiagFields = {{
    {"code"}, {"severity"}, {"message"}, {"path"}, {"start"}, {"end"}, {"line"}, {"column"}, {"message_id"}}};
constexpr RecordSpec kDiagSpec{"struct CompilerDiagnostic", kDiagFields, false};
}  // namespace

// When an entry fails, the read returns false and the entries before it stay in `out`; a caller
// should use the list only after true.
bool read_compiler_diagnostics(Reader& r, std::vector<CompilerDiagnostic>& out) {
  out.clear();
  return r.read_seq([&](Reader& in) {
    CompilerDiagnostic d;
    bool ok = in.read_record(kDiagSpec, [&](size_t i, Reader& f) {
      switch (i) {
        case 0: return f.read_string(d.code);
        case 1: return f.read_string(d.severity);
        case 2: return f.read_string(d.message);
        case 3: return f.read_string(d.path);
        case 4: return f.read_u64(d.start);
        case 5: return f.read_u64(d.end);
        case 6: return f.read_u64(d.line);
        case 7: return f.read_u64(d.column);
        // Index 8, `message_id`, is the one left for the default branch.
        default: return f.read_string(d.message_id);
      }
    });
    if (ok) out.push_back(std::move(d));
    return ok;
  });
}

}  // namespace nv::i18n
