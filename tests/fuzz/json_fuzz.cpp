// libFuzzer target for the translation documents' JSON layer.  The first
// byte of an input chooses the document kind (request, registry, link unit,
// compile result, Fluent message map); the rest is the document text.  A
// document that reads must write a text that reads again and writes the
// same bytes; a refusal must carry a non-empty message.  A compile result
// is also read as the compiled catalog reads it back: the same verdict, the
// same refusal text, and the revision of the values read.
//
// Build and run: tests/fuzz/run.sh json [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "i18n/fluent_json.h"
#include "i18n/link_unit.h"
#include "i18n/profiles.h"
#include "i18n/request.h"
#include "i18n/result.h"
#include "json/reader.h"

namespace {

using namespace nv::i18n;
using nv::json::Error;
using nv::json::Reader;

// Reads `text` as kind `k` and writes it back into `out`; false on refusal.
bool read_write(int k, std::string_view text, std::string& out, Error& e) {
  out.clear();
  return nv::json::read_document(text, [&](Reader& r) {
    switch (k) {
      case 0: {
        CompileRequest q;
        if (!read_compile_request_value(r, q)) return false;
        write_format_profiles(q.formats, out);
        nv::json::ObjectState a{out};
        for (const auto& p : q.packages) write_package_specs(a, p);
        return true;
      }
      case 1: {
        FormatRegistrySpec reg;
        if (!read_format_profiles(r, reg)) return false;
        write_format_profiles(reg, out);
        return true;
      }
      case 2: {
        LinkUnit u;
        if (!read_link_unit_value(r, u)) return false;
        if (!write_link_unit_json(u, out)) std::abort();
        return true;
      }
      case 3: {
        CompileResult res;
        if (!read_compile_result_value(r, res)) return false;
        out = write_compile_result(res);
        return true;
      }
      default: {
        std::map<std::string, nv::fluent::Message, std::less<>> m;
        nv::fluent::TextPieces store;
  if (!read_message_map(r, m, store)) return false;
        out += '{';
        bool first = true;
        for (const auto& [key, msg] : m) {
          if (!first) out += ',';
          first = false;
          nv::json::write_string(out, key);
          out += ':';
          if (!write_fluent_message(out, msg)) std::abort();
        }
        out += '}';
        return true;
      }
    }
  }, e);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int kind = data[0] % 5;
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (kind == 3) {
    CompileResult plain, checked;
    Error e1, e2;
    std::string revision;
    bool a = read_compile_result(text, plain, e1);
    bool b = read_compile_result_with_revision(text, checked, revision, e2);
    if (a != b || (!a && e1.text() != e2.text())) std::abort();
    if (a && revision != compile_result_revision(plain)) std::abort();
  }
  std::string out;
  Error e;
  if (!read_write(kind, text, out, e)) {
    if (e.message.empty()) std::abort();
    return 0;
  }
  // The request's test rendering is not a request document; the others
  // must read back to the same bytes.
  if (kind == 0) return 0;
  std::string again;
  Error e2;
  if (!read_write(kind, out, again, e2)) std::abort();
  if (again != out) std::abort();
  return 0;
}
