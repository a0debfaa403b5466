#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/opensslv.h>

#include <new>
#include <stdexcept>

namespace nv {

namespace {

// The provider's SHA-256, fetched once: initialising a context with
// EVP_sha256() looks the implementation up again on every call, which costs
// several times the digest of a short text.  The fetched object lives for
// the process (never freed, so no order of destruction at exit matters).
const EVP_MD* sha256_md() {
  static const EVP_MD* md = [] {
#if OPENSSL_VERSION_NUMBER >= 0x30000000L
    const EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return m ? m : EVP_sha256();
#else
    return EVP_sha256();
#endif
  }();
  return md;
}

}  // namespace

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (!ctx_) throw std::bad_alloc();
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), sha256_md(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::runtime_error("SHA-256 initialisation failed");
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Sha256::update(std::string_view bytes) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), out.data(), &len) != 1 || len != 32)
    throw std::runtime_error("SHA-256 finalisation failed");
  return out;
}

std::string Sha256::finish_hex() {
  auto d = finish();
  return to_hex(d.data(), d.size());
}

std::string to_hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  return out;
}

namespace {

// The calling thread's context for whole digests.  A digest taken at once
// runs start to end without calling out, so one context per thread serves
// them all; setting it up again for each costs more than the digest of a
// short text.
struct ThreadDigest {
  EVP_MD_CTX* ctx = nullptr;
  ~ThreadDigest() { EVP_MD_CTX_free(ctx); }
  EVP_MD_CTX* get() {
    if (!ctx && !(ctx = EVP_MD_CTX_new())) throw std::bad_alloc();
    return ctx;
  }
};
thread_local ThreadDigest t_digest;

}  // namespace

std::array<uint8_t, 32> sha256(std::string_view bytes) {
  EVP_MD_CTX* ctx = t_digest.get();
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestInit_ex(ctx, sha256_md(), nullptr) != 1 || EVP_DigestUpdate(ctx, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(ctx, out.data(), &len) != 1 || len != 32)
    throw std::runtime_error("SHA-256 digest failed");
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  auto d = sha256(bytes);
  return to_hex(d.data(), d.size());
}

}  // namespace nv
