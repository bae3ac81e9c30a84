/*
 * Verifies a downloaded update against a minisign signature, using OpenSSL's Ed25519 and
 * BLAKE2b-512. The configured key and the signature each arrive as a whole minisign file encoded
 * in Base64. Each is decoded and split into lines, and its binary line is decoded again and
 * checked for length, algorithm tag and matching key id. The file signature is checked over the
 * BLAKE2b digest for the "ED" form, or over the raw bytes for "Ed". The global signature is then
 * checked over the file signature followed by the trusted comment. Every failure returns
 * UPDATE_SIGNATURE_INVALID with a shared message prefix.
 */
#include "hosts/desktop/update_signature.hpp"

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <vector>

namespace qv::desktop {

namespace {

// A decoded binary line is a 2-byte algorithm tag, an 8-byte key id, then the 32-byte key or the
// 64-byte signature.
constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kPublicKeyLen = 32;
constexpr std::size_t kSignatureLen = 64;

AppError signature_error(std::string text) {
  // The fixed prefix puts "signature" into every message.
  return app_error_with_message("UPDATE_SIGNATURE_INVALID", "signature verification failed: " + text, false);
}

// Splits on '\n', strips one trailing '\r' per line, and drops trailing empty lines while keeping
// inner ones. For example, "a\nb\n" gives {"a","b"}, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.size()) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Any OpenSSL failure, including a rejected key, is reported as a non-matching signature. Ed25519
// needs the one-shot EVP_DigestVerify with no digest named.
bool ed25519_verify(std::span<const std::uint8_t> public_key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()), EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool blake2b512(std::span<const std::uint8_t> data, std::array<std::uint8_t, 64>& out) {
  unsigned int len = 0;
  // Also requires the reported length to be the full 64 bytes.
  return EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) == 1 && len == out.size();
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Accepts only strict standard Base64. The length must be a multiple of four, and '=' may appear
// only as the third or fourth character of the final group, with nothing but '=' after it. Any
// other character, whitespace included, is refused. out is cleared first, and on failure it may
// hold the groups decoded so far.
bool base64_decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[i + j];
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        v[j] = 0;
        ++pad;
      } else if (pad > 0 || (v[j] = value(c)) < 0) {
        return false;
      }
    }
    // Four 6-bit values form 24 bits; for example, "YWJj" gives 24, 22, 9, 35, which become the
    // bytes 'a', 'b', 'c'.
    const unsigned n = (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    out.push_back(char(n >> 16));
    // One '=' drops the last byte, two drop the last two.
    if (pad < 2) out.push_back(char((n >> 8) & 0xff));
    if (pad < 1) out.push_back(char(n & 0xff));
  }
  return true;
}

// Encodes whole 3-byte groups, then pads a 1-byte tail with "==" and a 2-byte tail with a single
// '='. For example, "ab" gives "YWI=".
std::string base64_encode(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (unsigned(bytes[i]) << 16) | (unsigned(bytes[i + 1]) << 8) | bytes[i + 2];
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (i < bytes.size()) {
    unsigned n = unsigned(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= unsigned(bytes[i + 1]) << 8;
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Status verify_update_signature(std::span<const std::uint8_t> data, std::string_view signature_b64,
                               std::string_view pubkey_b64) {
  std::string key_file;
  // An empty key is refused outright, so a missing configuration never verifies.
  if (pubkey_b64.empty() || !base64_decode(pubkey_b64, key_file))
    return fail(signature_error("the configured public key is not valid Base64"));
  const auto key_lines = lines_of(key_file);
  std::string key;
  // The key file must have exactly two lines, and its second line must decode to 42 bytes tagged
  // "Ed".
  if (key_lines.size() != 2 || !base64_decode(key_lines[1], key) || key.size() != 2 + kKeyIdLen + kPublicKeyLen ||
      key.compare(0, 2, "Ed") != 0)
    return fail(signature_error("the configured public key is not a minisign Ed25519 key"));

  std::string sig_file;
  if (!base64_decode(signature_b64, sig_file)) return fail(signature_error("the signature is not valid Base64"));
  const auto sig_lines = lines_of(sig_file);
  constexpr std::string_view kTrusted = "trusted comment: ";
  std::string sig;
  std::string global;
  // Needs four lines. The first is not examined. The second decodes to 74 bytes of tag, key id and
  // signature. The third is the trusted comment, and the fourth decodes to the 64-byte global
  // signature.
  if (sig_lines.size() != 4 || !base64_decode(sig_lines[1], sig) || sig.size() != 2 + kKeyIdLen + kSignatureLen ||
      !sig_lines[2].starts_with(kTrusted) || !base64_decode(sig_lines[3], global) || global.size() != kSignatureLen)
    return fail(signature_error("the signature file is malformed"));
  // Comparing key ids first gives a distinct message when another key signed. A matching id on a
  // different key is still caught by the signature check below.
  if (sig.compare(2, kKeyIdLen, key, 2, kKeyIdLen) != 0)
    return fail(signature_error("the update was signed with another key (key id mismatch)"));

  const auto public_key = bytes_of(key).subspan(2 + kKeyIdLen, kPublicKeyLen);
  const auto signature = bytes_of(sig).subspan(2 + kKeyIdLen, kSignatureLen);
  bool good = false;
  // "ED" marks a signature over the BLAKE2b-512 digest of the data, and "Ed" one over the data
  // itself; any other tag is refused.
  if (sig.compare(0, 2, "ED") == 0) {
    std::array<std::uint8_t, 64> digest{};
    if (!blake2b512(data, digest)) return fail(signature_error("the digest could not be computed"));
    good = ed25519_verify(public_key, signature, digest);
  } else if (sig.compare(0, 2, "Ed") == 0) {
    good = ed25519_verify(public_key, signature, data);
  } else {
    return fail(signature_error("unknown signature algorithm"));
  }
  if (!good) return fail(signature_error("the file does not match its signature"));

  // The trusted comment is signed together with the file signature.
  std::string signed_comment(reinterpret_cast<const char*>(signature.data()), signature.size());
  // The signed message is the 64 raw signature bytes followed by the comment text after its
  // prefix, so changing either the comment or the file signature fails here.
  signed_comment += sig_lines[2].substr(kTrusted.size());
  if (!ed25519_verify(public_key, bytes_of(global), bytes_of(signed_comment)))
    return fail(signature_error("the trusted comment does not match its signature"));
  return {};
}

}  // namespace qv::desktop
