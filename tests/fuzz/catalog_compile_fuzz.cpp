// libFuzzer target for the catalog compiler.  An input that starts with
// "{" or "[" is a compile request; any other input is the source of the
// one catalog of a small request (two locales, a fallback, a number
// profile).  For each request:
//   - the compile either fails with one diagnostic or gives a result whose
//     written document reads back through every check of the compiled
//     catalog (a result that fails its own read-back is a crash);
//   - a request without link units is also built into a link unit, which a
//     second compile takes in without an intake diagnostic (one layer for
//     all its catalogs); then the unit is changed at a place the
//     input picks, resealed with a recomputed revision, and compiled again:
//     that compile may fail with a diagnostic but never break an invariant;
//   - every output of a compiled catalog resolves (arguments made from its
//     contract) to the same text or the same diagnostic on the general road
//     and through the catalog's output index (prepared patterns), number
//     literal placeables that cannot be formatted included.
// A broken invariant (CatalogInvariantError, any other exception) is a crash.
//
// Build and run: tests/fuzz/run.sh catalog_compile [seconds]
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "i18n/compile/compile_driver.h"
#include "i18n/compiled_catalog.h"
#include "i18n/link_unit.h"
#include "i18n/request.h"
#include "i18n/resolve.h"
#include "i18n/result.h"
#include "i18n/runtime_view.h"
#include "json/writer.h"

namespace {

using namespace nv::i18n;

std::string json_string(std::string_view s) {
  std::string out;
  nv::json::write_string(out, s);
  return out;
}

std::string request_for(std::string_view source) {
  return std::string(R"({"schema_version":1,"active_locales":["de","en"],"fallbacks":{"de":["en"]},)"
                     R"("packages":[{"name":"app","source_locale":"en","exports":[]}],"catalogs":[)"
                     R"({"path":"en.ftl","package":"app","layer":"base","precedence":0,"locale":"en","source":)") +
         json_string(source) +
         R"(,"missing_param_type":"ignore"},{"path":"de.ftl","package":"app","layer":"base","precedence":1,)"
         R"("locale":"de","source":)" +
         json_string(source) +
         R"(,"missing_param_type":"warning"}],"link_units":[],)"
         R"("formats":{"number":{"plain":{"input":{"notation":"decimal"}}}}})";
}

// An argument of each contract type; other types are refused by either road
// alike.
std::string_view wire_value(std::string_view type) {
  if (type == "str") return R"(["str","x"])";
  if (type == "int") return R"(["int","1000"])";
  if (type == "Decimal") return R"(["decimal","1.50"])";
  if (type == "scalar") return R"(["decimal","-0.5"])";
  if (type == "datetime") return R"(["datetime","2024-05-01T10:00:00Z"])";
  return R"(["slot","__NUVIO_SLOT_a_1__"])";
}

void resolve_every_output(const CompiledCatalog& catalog) {
  const CatalogView general = catalog_view(catalog);
  OutputIndex index(general);
  const CatalogView indexed = catalog_view(catalog, &index);
  for (const auto& [locale, outputs] : catalog.manifest) {
    for (const auto& [output, entry] : outputs) {
      std::string args = "{";
      for (const auto& [name, type] : entry.contract) {
        if (args.size() > 1) args += ',';
        args += json_string(name) + ":" + std::string(wire_value(type));
      }
      args += '}';
      const size_t dot = output.find('.');
      const std::string message = output.substr(0, dot);
      std::optional<std::string_view> attribute;
      if (dot != std::string::npos) attribute = std::string_view(output).substr(dot + 1);
      auto a = resolve_message(general, locale, message, args, attribute);
      auto b = resolve_message(indexed, locale, message, args, attribute);
      if (a.ok() != b.ok()) std::abort();
      if (a.ok() && a.value().text_view() != b.value().text_view()) std::abort();
      if (!a.ok() && (a.error().code != b.error().code || a.error().message != b.error().message)) std::abort();
    }
  }
}

// Compiles; a success must read back.  Returns whether it compiled.
bool compile_and_check(SourceCache& cache, CompileRequest request) {
  auto r = run_catalog_compile(cache, std::move(request));
  if (!r) return false;
  std::string text = write_sealed_compile_result(r.value());
  // The sealed document is the plain one with its revision recomputed.
  CompileResult plain = r.value();
  plain.revision = compile_result_revision(plain);
  if (write_compile_result(plain) != text) std::abort();
  auto built = build_compiled_catalog(text);
  if (!built) std::abort();
  resolve_every_output(built.value());
  // Read back as the compiler reads its own seal: the seal's revision is
  // the one of the values read.
  SealedResult sealed = seal_compile_result(r.value());
  CompileResult back;
  std::string revision;
  nv::json::Error error;
  if (!read_sealed_compile_result(sealed, back, revision, error) || revision != plain.revision) std::abort();
  if (!build_compiled_catalog(sealed)) std::abort();
  return true;
}

CompileRequest with_unit(std::string unit) {
  CompileRequest r;
  r.schema_version = 1;
  r.active_locales = {"en"};
  LinkUnitInput u;
  u.artifact_json = std::move(unit);
  u.layer = "vendor";
  r.link_units.push_back(std::move(u));
  return r;
}

void run(std::string_view input) {
  std::string text = (!input.empty() && (input[0] == '{' || input[0] == '['))
                         ? std::string(input)
                         : request_for(input);
  CompileRequest request;
  nv::json::Error error;
  if (!read_compile_request(text, request, error)) return;
  SourceCache cache;
  bool plain = request.link_units.empty();
  CompileRequest copy = request;
  if (!compile_and_check(cache, std::move(request)) || !plain) return;
  auto catalogs = assemble_link_catalogs(cache, copy.catalogs);
  if (!catalogs) return;  // catalogs sharing one cache key
  LinkUnit unit;
  unit.packages = copy.packages;
  unit.catalogs = std::move(catalogs).value();
  unit.revision = link_unit_revision(unit.packages, unit.catalogs);
  std::string unit_text;
  if (unit.revision.empty() || !write_link_unit_json(unit, unit_text)) std::abort();
  SourceCache second;
  CompileRequest again = with_unit(unit_text);
  again.fallbacks = copy.fallbacks;
  again.active_locales = copy.active_locales;
  again.formats = copy.formats;
  // Layers collapse into the unit's one layer, so this may fail (for
  // example two layers defining one message), but only with a diagnostic.
  {
    auto r = run_catalog_compile(second, std::move(again));
    if (r) {
      if (!build_compiled_catalog(write_sealed_compile_result(r.value()))) std::abort();
    } else if (r.error().code.rfind("I18N_LINK_UNIT", 0) == 0) {
      std::abort();  // a unit written by the compiler is refused at intake
    }
  }
  // Change one byte of the unit, reseal it and compile it again.
  if (unit_text.size() < 2) return;
  size_t h = 0;
  for (unsigned char c : input) h = h * 131 + c;
  size_t at = h % unit_text.size();
  static const char kBytes[] = "0123456789{}\"\\ \xc3\xa9";
  unit_text[at] = kBytes[(h / 7) % (sizeof(kBytes) - 1)];
  LinkUnit changed;
  if (!read_link_unit(unit_text, changed, error)) return;
  changed.revision = link_unit_revision(changed.packages, changed.catalogs);
  std::string resealed;
  if (changed.revision.empty() || !write_link_unit_json(changed, resealed)) return;
  CompileRequest third = with_unit(std::move(resealed));
  third.active_locales = copy.active_locales;
  third.formats = copy.formats;
  SourceCache cache3;
  compile_and_check(cache3, std::move(third));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  try {
    run(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception&) {
    std::abort();
  }
  return 0;
}
