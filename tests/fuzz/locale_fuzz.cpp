// libFuzzer harness for the locale identifier parser and the number and
// percent input parsers (and the exact decimal behind them).
//
// The first byte picks the road, the second a locale of the table below;
// the rest is the input.  Beyond "no crash, no sanitizer report" it checks:
// - a parsed locale written out parses again to the same text, and
//   canonicalisation is idempotent;
// - a valid number or percent parse gives a plain decimal that the exact
//   decimal parser accepts, and every JSON text is valid UTF-8;
// - a formatted number parses back to the same digits;
// - the methods' one-pass roads (number and percent input written straight
//   into a buffer) give the JSON of the general parsers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "locale/decimal.h"
#include "locale/locale_id.h"
#include "locale/number_format.h"
#include "locale/number_parse.h"

using namespace nv::locale;

namespace {

[[noreturn]] void die(const char* what, std::string_view input, std::string_view detail) {
  std::fprintf(stderr, "FUZZ CHECK FAILED: %s\ninput: %.*s\ndetail: %.*s\n", what, static_cast<int>(input.size()),
               input.data(), static_cast<int>(detail.size()), detail.data());
  std::abort();
}

const char* const kLocales[] = {"en", "de", "fr", "hi", "fa", "ar-EG", "ar-u-nu-arab", "bn", "es", "de-CH",
                               "en-u-nu-arab", "de-u-nu-arabext", "fa-u-nu-thai"};

void check_locale(std::string_view text) {
  auto r = parse_locale(text);
  if (!r) return;
  std::string written = write_locale(r.value());
  auto again = parse_locale(written);
  if (!again || write_locale(again.value()) != written) die("locale write round trip", text, written);
  auto canon = canonicalize_locale(text);
  if (!canon) die("canonicalisation failed after a parse", text, canon.error());
  auto twice = canonicalize_locale(canon.value());
  if (!twice || twice.value() != canon.value()) die("canonicalisation not idempotent", text, canon.value());
  (void)locale_direction(text);
}

void check_result(const InputParseResult& r, std::string_view input) {
  std::string json = write_number_parse_json(r);
  if (!nv::utf8_valid(json)) die("parse JSON not UTF-8", input, json);
  if (r.state == InputParseState::Valid) {
    if (!r.value || !parse_exact_decimal(*r.value)) die("valid value is no exact decimal", input, json);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const char* locale = kLocales[data[1] % (sizeof(kLocales) / sizeof(kLocales[0]))];
  auto id = parse_locale(locale).value();
  switch (data[0] % 4) {
    case 0:
      check_locale(input);
      break;
    case 1: {
      auto symbols = load_number_parse_data(id, "n").value();
      for (NumberNotation notation : {NumberNotation::Decimal, NumberNotation::DecimalOrScientific}) {
        InputParseResult r = parse_number_input(symbols, notation, input);
        check_result(r, input);
        std::string fast = "prefix";
        if (!append_parse_number_json(fast, locale, "n", notation, input) ||
            fast != "prefix" + write_number_parse_json(r))
          die("one-pass number input differs", input, fast);
      }
      break;
    }
    case 2: {
      auto parser = parse_localized_percent(id, "p").value();
      for (PercentAffixMode mode : {PercentAffixMode::Required, PercentAffixMode::Omit}) {
        InputParseResult r = parse_percent_input(parser, mode, input);
        check_result(r, input);
        std::string fast = "prefix";
        if (!append_parse_percent_json(fast, locale, "p", mode, input) ||
            fast != "prefix" + write_number_parse_json(r))
          die("one-pass percent input differs", input, fast);
      }
      break;
    }
    case 3: {
      auto d = parse_exact_decimal(input);
      if (!d) break;
      auto f = build_decimal_formatter(id).value();
      std::string text = f.format(d.value());
      if (!nv::utf8_valid(text)) die("formatted number not UTF-8", input, text);
      if (d.value().sign == DecimalSign::Plus) break;  // written with the locale's plus sign
      auto back = parse_number_input(f.symbols(), NumberNotation::Decimal, text);
      if (back.state != InputParseState::Valid || *back.value != d.value().plain_text())
        die("formatted number does not parse back", input, text);
      break;
    }
  }
  return 0;
}
