/*
 * Names bundle entries by hashing: the parts of an id are joined with NUL bytes into one digest
 * input, hashed with SHA-256 and written in hexadecimal behind a prefix. The same locale, name,
 * package, layer and path give the same id, whatever the catalog's text says. Changing a head, a
 * separator or the order of the parts renames the entries.
 */
#include "i18n/compile/internal_ids.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "base/digest.h"

namespace nv::i18n {

namespace {

// The digest input of an internal id: its parts, each but the first after
// a NUL, assembled on the stack unless they are long.
class IdInput {
 public:
  explicit IdInput(std::string_view head) { add(head); }
  void part(std::string_view s) {
    // The explicit length is needed: a view made from the literal alone would be empty.
    add(std::string_view("\0", 1));
    add(s);
  }
  void add(std::string_view s) {
    // Exactly 256 bytes still fit: 250 held plus 6 stay in the buffer, while 250 plus 7 move to
    // the string for good.
    if (!long_ && size_ + s.size() <= sizeof(buf_)) {
      std::memcpy(buf_ + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    if (!long_) {
      long_text_.assign(buf_, size_);
      long_ = true;
    }
    long_text_ += s;
  }
  std::string_view view() const { return long_ ? std::string_view(long_text_) : std::string_view(buf_, size_); }

 private:
  char buf_[256];
  size_t size_ = 0;
  bool long_ = false;
  std::string long_text_;
};

// `prefix` and the first 20 hexadecimal digits of SHA-256(`in`).
std::string short_digest_id(std::string_view prefix, std::string_view in) {
  std::array<uint8_t, 32> d = sha256(in);
  static const char kDigits[] = "0123456789abcdef";
  std::string id(prefix.size() + 20, '0');
  std::memcpy(id.data(), prefix.data(), prefix.size());
  char* p = id.data() + prefix.size();
  // Ten digest bytes give the 20 digits, high half first: 0xAF becomes "af".
  for (size_t i = 0; i < 10; ++i) {
    *p++ = kDigits[d[i] >> 4];
    *p++ = kDigits[d[i] & 15];
  }
  return id;
}

}  // namespace

std::string output_internal_id(std::string_view locale, const OutputKey& key, const CatalogSpec& c) {
  IdInput in("v1");
  in.part(locale);
  in.part(key.message_id);  // the output's name: "id" or "id.attr"
  if (key.attribute) {
    // Joined without a NUL, so attribute title of message home is hashed as the single part
    // home.title.
    in.add(".");
    in.add(*key.attribute);
  }
  in.part(c.package);
  in.part(c.layer);
  in.part(c.path);
  return short_digest_id("nuvio-", in.view());
}

std::string term_internal_id(std::string_view locale, std::string_view term, const CatalogSpec& c) {
  IdInput in("v1-term");
  for (std::string_view part : {locale, term, std::string_view(c.package), std::string_view(c.layer),
                                std::string_view(c.path)})
    in.part(part);
  return short_digest_id("nuvio-term-", in.view());
}

std::string exact_key_name(std::string_view canonical) { return "exact-" + sha256_hex(canonical); }

}  // namespace nv::i18n
