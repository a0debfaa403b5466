/*
 * Reads, writes, checks and fingerprints the registry of format profiles, which holds one map of
 * named profiles for each kind. Readers nest: the registry record picks a kind, the kind's map
 * yields named entries, and a reader for that profile type fills each entry from its field table.
 * Value ranges and profile names are not checked while reading; compile_format_profiles does that,
 * then hashes the written JSON into the revision. The writer's text is therefore more than a
 * display form, and a change to its order or punctuation changes the revision of an unchanged
 * registry.
 */
#include "i18n/profiles.h"

#include "base/digest.h"
#include "base/quoted.h"

namespace nv::i18n {

using namespace nv::json;

namespace {

// The position of the matched word becomes the enum value, so the word array must list its words
// in the order of the enumerators. `out` is left alone when no word matches.
template <class E, size_t N>
bool read_enum(Reader& r, const std::array<std::string_view, N>& words, E& out) {
  uint8_t idx = 0;
  if (!r.read_word(words, idx)) return false;
  out = static_cast<E>(idx);
  return true;
}

// The reverse of read_enum, using the same array. The value is used as an index with no range
// check, so it must be an enumerator that has a word.
template <class E, size_t N>
void write_word(std::string& out, const std::array<std::string_view, N>& words, E v) {
  write_string(out, words[static_cast<size_t>(v)]);
}

// Maps JSON null to an absent value and otherwise expects an integer. Any 32-bit value is accepted
// at this point; the limits on the year are applied later by check_windows.
bool read_optional_i32(Reader& r, std::optional<int32_t>& out) {
  bool null = false;
  if (!r.read_null(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  int32_t v = 0;
  if (!r.read_i32(v)) return false;
  out = v;
  return true;
}

// A kind's map: later profiles of one name replace earlier ones.
template <class T, class F>
bool read_kind(Reader& r, std::map<std::string, T>& out, F&& read_profile) {
  // Reading a kind replaces the whole map, so profiles the caller had there before do not survive,
  // even if the read then fails.
  out.clear();
  return r.read_map([&](std::string&& name, Reader& in) {
    // Each entry starts from the type's defaults, so a field left out cannot take its value from
    // the entry before it or from an earlier profile of the same name.
    T v{};
    if (!read_profile(in, v)) return false;
    out.insert_or_assign(std::move(name), std::move(v));
    return true;
  });
}

// In these tables the position of a field is the index its reader's callback receives. Inserting
// or reordering a field means changing the branches of that callback as well.
constexpr std::array<FieldSpec, 1> kNumberInputFields = {{{"notation", Presence::Default}}};
constexpr RecordSpec kNumberInputSpec{"struct NumberInputProfile", kNumberInputFields, true};
constexpr std::array<FieldSpec, 1> kNumberFields = {{{"input", Presence::Default}}};
constexpr RecordSpec kNumberSpec{"struct NumberProfile", kNumberFields, true};
constexpr std::array<FieldSpec, 1> kPercentInputFields = {{{"affix", Presence::Required}}};
constexpr RecordSpec kPercentInputSpec{"struct PercentInputProfile", kPercentInputFields, true};
constexpr std::array<FieldSpec, 1> kPercentFields = {{{"input", Presence::Required}}};
constexpr RecordSpec kPercentSpec{"struct PercentProfile", kPercentFields, true};
constexpr RecordSpec kEmptySpec{"struct EmptyProfile", {}, true};

constexpr std::array<FieldSpec, 2> kDateInputFields = {{{"mode"}, {"two_digit_year_start", Presence::Default}}};
constexpr RecordSpec kDateInputSpec{"struct DateInputProfile", kDateInputFields, true};
constexpr std::array<FieldSpec, 3> kDateFields = {
    {{"fields", Presence::Default}, {"length"}, {"input", Presence::Default}}};
constexpr RecordSpec kDateSpec{"struct DateProfile", kDateFields, true};
constexpr std::array<FieldSpec, 1> kTimeInputFields = {{{"mode"}}};
constexpr RecordSpec kTimeInputSpec{"struct TimeInputProfile", kTimeInputFields, true};
constexpr std::array<FieldSpec, 2> kTimeFields = {{{"length"}, {"input", Presence::Default}}};
constexpr RecordSpec kTimeSpec{"struct TimeProfile", kTimeFields, true};
constexpr std::array<FieldSpec, 2> kDateTimeInputFields = {
    {{"mode"}, {"two_digit_year_start", Presence::Default}}};
constexpr RecordSpec kDateTimeInputSpec{"struct DateTimeInputProfile", kDateTimeInputFields, true};
constexpr std::array<FieldSpec, 3> kDateTimeFields = {
    {{"length"}, {"time_zone_name"}, {"input", Presence::Default}}};
constexpr RecordSpec kDateTimeSpec{"struct DateTimeProfile", kDateTimeFields, true};

constexpr std::array<FieldSpec, 1> kRelativeFields = {{{"unit"}}};
constexpr RecordSpec kRelativeSpec{"struct RelativeTimeProfile", kRelativeFields, true};
constexpr std::array<FieldSpec, 2> kListFields = {{{"kind"}, {"length"}}};
constexpr RecordSpec kListSpec{"struct ListProfile", kListFields, true};
constexpr std::array<FieldSpec, 1> kUnitFields = {{{"width"}}};
constexpr RecordSpec kUnitSpec{"struct UnitProfile", kUnitFields, true};

// The order must match the switch in read_format_profiles, whose default branch stands for the
// last entry, "unit". The writer spells out the same nine keys by hand, so a new kind has to be
// added in all three places.
constexpr std::array<FieldSpec, 9> kRegistryFields = {{
    {"number", Presence::Default},
    {"percent", Presence::Default},
    {"currency", Presence::Default},
    {"date", Presence::Default},
    {"time", Presence::Default},
    {"datetime", Presence::Default},
    {"relative_time", Presence::Default},
    {"list", Presence::Default},
    {"unit", Presence::Default},
}};
constexpr RecordSpec kRegistrySpec{"struct FormatRegistrySpec", kRegistryFields, true};

// Two nested records lead to the one setting, as in `{"input":{"notation":...}}`. Each record has
// a single field, so the callbacks can ignore the index.
bool read_number(Reader& r, NumberProfile& p) {
  return r.read_record(kNumberSpec, [&](size_t, Reader& in) {
    return in.read_record(kNumberInputSpec, [&](size_t, Reader& f) {
      return read_enum(f, kNumberNotationWords, p.input.notation);
    });
  });
}

bool read_percent(Reader& r, PercentProfile& p) {
  return r.read_record(kPercentSpec, [&](size_t, Reader& in) {
    return in.read_record(kPercentInputSpec, [&](size_t, Reader& f) {
      return read_enum(f, kPercentAffixWords, p.input.affix);
    });
  });
}

// The table has no fields, so the callback has nothing to store, but the value must still be read
// as a record.
bool read_empty(Reader& r, EmptyProfile&) {
  return r.read_record(kEmptySpec, [](size_t, Reader&) { return true; });
}

// An optional input record: null is the absent record.
template <class T, class F>
bool read_optional_record(Reader& r, std::optional<T>& out, F&& read) {
  bool null = false;
  if (!r.read_null(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  // The record is built in a local and stored only after a full read, so a failure leaves `out` as
  // it was.
  T v{};
  if (!read(r, v)) return false;
  out = std::move(v);
  return true;
}

// Index 0 is the field set, 1 the length, and anything else the optional input record. The inner
// reader receives its target as `v` rather than reaching into `p.input`, which may hold no value
// yet.
bool read_date(Reader& r, DateProfile& p) {
  return r.read_record(kDateSpec, [&](size_t i, Reader& in) {
    if (i == 0) return read_enum(in, kDateFieldSetWords, p.fields);
    if (i == 1) return read_enum(in, kDateLengthWords, p.length);
    return read_optional_record(in, p.input, [](Reader& rr, DateInputProfile& v) {
      return rr.read_record(kDateInputSpec, [&](size_t k, Reader& f) {
        if (k == 0) return read_enum(f, kTemporalInputModeWords, v.mode);
        return read_optional_i32(f, v.two_digit_year_start);
      });
    });
  });
}

bool read_time(Reader& r, TimeProfile& p) {
  return r.read_record(kTimeSpec, [&](size_t i, Reader& in) {
    if (i == 0) return read_enum(in, kTimeLengthWords, p.length);
    return read_optional_record(in, p.input, [](Reader& rr, TimeInputProfile& v) {
      return rr.read_record(kTimeInputSpec, [&](size_t, Reader& f) {
        return read_enum(f, kTemporalInputModeWords, v.mode);
      });
    });
  });
}

bool read_datetime(Reader& r, DateTimeProfile& p) {
  return r.read_record(kDateTimeSpec, [&](size_t i, Reader& in) {
    // The length of a datetime profile uses the date length words, not the time ones; the writer
    // does the same, and the two must stay in step.
    if (i == 0) return read_enum(in, kDateLengthWords, p.length);
    if (i == 1) return read_enum(in, kTimeZoneNameWords, p.time_zone_name);
    return read_optional_record(in, p.input, [](Reader& rr, DateTimeInputProfile& v) {
      return rr.read_record(kDateTimeInputSpec, [&](size_t k, Reader& f) {
        if (k == 0) return read_enum(f, kTemporalInputModeWords, v.mode);
        return read_optional_i32(f, v.two_digit_year_start);
      });
    });
  });
}

bool read_relative(Reader& r, RelativeTimeProfile&) {
  // Checks that the unit is one of the known words and keeps nothing of it. The writer therefore
  // has no stored unit to go by and puts out a fixed one.
  return r.read_record(kRelativeSpec, [&](size_t, Reader& in) {
    uint8_t unit = 0;
    return in.read_word(kRelativeTimeUnitWords, unit);
  });
}

bool read_list(Reader& r, ListProfile& p) {
  return r.read_record(kListSpec, [&](size_t i, Reader& in) {
    if (i == 0) return read_enum(in, kListKindWords, p.kind);
    return read_enum(in, kListLengthWords, p.length);
  });
}

bool read_unit(Reader& r, UnitProfile& p) {
  return r.read_record(kUnitSpec, [&](size_t, Reader& in) { return read_enum(in, kUnitWidthWords, p.width); });
}

}  // namespace

// These entry points tie each profile type to its reader. The registry reader goes through them
// too, so a single section and a whole registry accept the same JSON.
bool read_number_profile(Reader& r, std::map<std::string, NumberProfile>& out) { return read_kind(r, out, read_number); }
bool read_percent_profile(Reader& r, std::map<std::string, PercentProfile>& out) { return read_kind(r, out, read_percent); }
bool read_currency_profile(Reader& r, std::map<std::string, EmptyProfile>& out) { return read_kind(r, out, read_empty); }
bool read_date_profile(Reader& r, std::map<std::string, DateProfile>& out) { return read_kind(r, out, read_date); }
bool read_time_profile(Reader& r, std::map<std::string, TimeProfile>& out) { return read_kind(r, out, read_time); }
bool read_datetime_profile(Reader& r, std::map<std::string, DateTimeProfile>& out) { return read_kind(r, out, read_datetime); }
bool read_relative_time_profile(Reader& r, std::map<std::string, RelativeTimeProfile>& out) {
  return read_kind(r, out, read_relative);
}
bool read_list_profile(Reader& r, std::map<std::string, ListProfile>& out) { return read_kind(r, out, read_list); }
bool read_unit_profile(Reader& r, std::map<std::string, UnitProfile>& out) { return read_kind(r, out, read_unit); }

bool read_format_profiles(Reader& r, FormatRegistrySpec& out) {
  // Resetting first means that a section missing from the document ends up empty instead of
  // keeping what the caller had there. After a failure `out` may hold the sections read so far.
  out = FormatRegistrySpec{};
  return r.read_record(kRegistrySpec, [&](size_t i, Reader& in) {
    switch (i) {
      case 0: return read_number_profile(in, out.number);
      case 1: return read_percent_profile(in, out.percent);
      case 2: return read_currency_profile(in, out.currency);
      case 3: return read_date_profile(in, out.date);
      case 4: return read_time_profile(in, out.time);
      case 5: return read_datetime_profile(in, out.datetime);
      case 6: return read_relative_time_profile(in, out.relative_time);
      case 7: return read_list_profile(in, out.list);
      default: return read_unit_profile(in, out.unit);
    }
  });
}

// Writing ---------------------------------------------------------------------

void write_notation_entry(ObjectState& obj, NumberNotation notation) {
  // Adds one member only; the caller opens and closes the object around it.
  obj.key("notation");
  write_word(obj.out, kNumberNotationWords, notation);
}

void write_affix_mode_entry(ObjectState& obj, PercentAffixMode affix) {
  obj.key("affix");
  write_word(obj.out, kPercentAffixWords, affix);
}

namespace {

// Writes one section with its key. An empty map still gives `"date":{}`, so every kind shows up in
// the text whether used or not. Entries come out in the map's name order, which makes the text
// independent of the order of insertion.
template <class T, class F>
void write_kind(std::string& out, std::string_view key, bool first, const std::map<std::string, T>& m, F&& write) {
  if (!first) out += ',';
  write_string(out, key);
  out += ":{";
  bool any = false;
  for (const auto& [name, p] : m) {
    if (any) out += ',';
    any = true;
    write_string(out, name);
    out += ':';
    write(p);
  }
  out += '}';
}

// An absent year is written as an explicit null, which read_optional_i32 turns back into an absent
// value.
void write_year_start(ObjectState& obj, const std::optional<int32_t>& v) {
  obj.key("two_digit_year_start");
  if (v) {
    write_i64(obj.out, *v);
  } else {
    write_null(obj.out);
  }
}

}  // namespace

// An empty registry gives `{"number":{},"percent":{},` and so on through `"unit":{}}`. Only the
// first call passes true for `first`, since the others need a comma before their key; a section
// placed ahead of "number" would have to take over that flag.
void write_format_profiles(const FormatRegistrySpec& reg, std::string& out) {
  out += '{';
  write_kind(out, "number", true, reg.number, [&](const NumberProfile& p) {
    out += "{\"input\":{";
    ObjectState o{out};
    write_notation_entry(o, p.input.notation);
    out += "}}";
  });
  write_kind(out, "percent", false, reg.percent, [&](const PercentProfile& p) {
    out += "{\"input\":{";
    ObjectState o{out};
    write_affix_mode_entry(o, p.input.affix);
    out += "}}";
  });
  write_kind(out, "currency", false, reg.currency, [&](const EmptyProfile&) { out += "{}"; });
  write_kind(out, "date", false, reg.date, [&](const DateProfile& p) {
    out += "{\"fields\":";
    write_word(out, kDateFieldSetWords, p.fields);
    out += ",\"length\":";
    write_word(out, kDateLengthWords, p.length);
    out += ",\"input\":";
    if (p.input) {
      out += "{\"mode\":";
      write_word(out, kTemporalInputModeWords, p.input->mode);
      // The mode was appended by hand, so the new state is told that a member already exists. That
      // puts the comma before the next key, as in `{"mode":...,"two_digit_year_start":1950}`.
      ObjectState o{out, true};
      write_year_start(o, p.input->two_digit_year_start);
      out += '}';
    } else {
      write_null(out);
    }
    out += '}';
  });
  write_kind(out, "time", false, reg.time, [&](const TimeProfile& p) {
    out += "{\"length\":";
    write_word(out, kTimeLengthWords, p.length);
    out += ",\"input\":";
    if (p.input) {
      out += "{\"mode\":";
      write_word(out, kTemporalInputModeWords, p.input->mode);
      out += '}';
    } else {
      write_null(out);
    }
    out += '}';
  });
  write_kind(out, "datetime", false, reg.datetime, [&](const DateTimeProfile& p) {
    out += "{\"length\":";
    write_word(out, kDateLengthWords, p.length);
    out += ",\"time_zone_name\":";
    write_word(out, kTimeZoneNameWords, p.time_zone_name);
    out += ",\"input\":";
    if (p.input) {
      out += "{\"mode\":";
      write_word(out, kTemporalInputModeWords, p.input->mode);
      ObjectState o{out, true};
      write_year_start(o, p.input->two_digit_year_start);
      out += '}';
    } else {
      write_null(out);
    }
    out += '}';
  });
  // The profile itself is not consulted, so relative time entries differ in the text only by name.
  write_kind(out, "relative_time", false, reg.relative_time,
             [&](const RelativeTimeProfile&) { out += "{\"unit\":\"day\"}"; });
  write_kind(out, "list", false, reg.list, [&](const ListProfile& p) {
    out += "{\"kind\":";
    write_word(out, kListKindWords, p.kind);
    out += ",\"length\":";
    write_word(out, kListLengthWords, p.length);
    out += '}';
  });
  write_kind(out, "unit", false, reg.unit, [&](const UnitProfile& p) {
    out += "{\"width\":";
    write_word(out, kUnitWidthWords, p.width);
    out += '}';
  });
  out += '}';
}

std::string format_profiles_json_text(const FormatRegistrySpec& registry) {
  std::string out;
  out.reserve(128);
  write_format_profiles(registry, out);
  return out;
}

// Checking ----------------------------------------------------------------------

bool is_valid_profile_name(std::string_view name) {
  // Needs its own test, because the loop below would accept an empty name without looking at
  // anything.
  if (name.empty()) return false;
  // Comparing with fixed ASCII ranges keeps the answer independent of the process locale. Bytes
  // from 0x80 up fit no range, so a name such as `é` fails at its first byte.
  for (unsigned char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

// The name has failed the check and can hold arbitrary characters, so it is quoted before it goes
// into the message.
I18nDiagnostic name_error(std::string_view kind, std::string_view name) {
  return I18nDiagnostic::simple("I18N_FORMAT_PROFILE_NAME",
                                std::string(kind) + " format profile name " + quoted(name) +
                                    " must use only ASCII letters, digits, '-' and '_'");
}

// Stops at the first bad name in map order, so one registry always yields the same diagnostic.
// With the names `b c` and `a!`, it is `a!` that gets reported.
template <class T>
std::optional<I18nDiagnostic> check_names(std::string_view kind, const std::map<std::string, T>& m) {
  for (const auto& [name, p] : m) {
    if (!is_valid_profile_name(name)) return name_error(kind, name);
  }
  return std::nullopt;
}

// Works for profile types whose optional input has a two_digit_year_start, which here means date
// and datetime. A profile without an input, or with an input but no year, passes.
template <class T>
std::optional<I18nDiagnostic> check_windows(std::string_view kind, const std::map<std::string, T>& m) {
  for (const auto& [name, p] : m) {
    if (p.input && p.input->two_digit_year_start) {
      int32_t v = *p.input->two_digit_year_start;
      // Both limits are themselves allowed: 1 and 9900 pass, while 0 and 9901 are rejected.
      if (v < 1 || v > 9900) {
        return I18nDiagnostic::simple("I18N_FORMAT_PROFILE", std::string(kind) + " format profile " + quoted(name) +
                                                                 " has two_digit_year_start outside 1 through 9900");
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// This check and the unit one below can be called for a single map, and compile_format_profiles
// uses the same two, so both routes give the same diagnostic.
std::optional<I18nDiagnostic> validate_list_profile_names(const std::map<std::string, ListProfile>& list) {
  return check_names("list", list);
}

std::optional<I18nDiagnostic> validate_unit_profile_names(const std::map<std::string, UnitProfile>& unit) {
  return check_names("unit", unit);
}

// Takes the registry by value, so a caller can move it in or keep its own copy. No revision is
// computed for a registry that fails a check.
Result<CompiledRegistry, I18nDiagnostic> compile_format_profiles(FormatRegistrySpec reg) {
  std::optional<I18nDiagnostic> d;
  // Each assignment is tested as it is made, and `||` stops at the first diagnostic, which is the
  // one left in `d`. All names are checked before any year, so a registry with a bad unit name and
  // a date year of 0 reports the name.
  if ((d = check_names("number", reg.number)) || (d = check_names("percent", reg.percent)) ||
      (d = check_names("currency", reg.currency)) || (d = check_names("date", reg.date)) ||
      (d = check_names("time", reg.time)) || (d = check_names("datetime", reg.datetime)) ||
      (d = check_names("relative_time", reg.relative_time)) || (d = validate_list_profile_names(reg.list)) ||
      (d = validate_unit_profile_names(reg.unit)) || (d = check_windows("date", reg.date)) ||
      (d = check_windows("datetime", reg.datetime))) {
    return pass_error(std::move(d));
  }
  CompiledRegistry out;
  // The hash must be taken before the next line moves the registry away, since the text of a
  // moved-from registry would no longer describe these profiles.
  out.formats_revision = sha256_hex(format_profiles_json_text(reg));
  out.registry = std::move(reg);
  return out;
}

}  // namespace nv::i18n
