/*
 * Builds test-only key material with OpenSSL: an Ed25519 key that writes minisign-format public
 * key and signature files, and a self-signed P-256 certificate for a loopback server. Signatures
 * are produced raw by `sign_raw` and then wrapped in minisign's text lines. Each whole file is
 * base64-encoded once more, because the configuration holds that form. The `MinisignKey` instance
 * owns its `EVP_PKEY` and frees it on destruction.
 */
#include "crypto_fixtures.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "hosts/desktop/update_signature.hpp"

namespace qv::desktop::testing {

namespace {

// The header holds the key as `void*`, so each use casts it back.
EVP_PKEY* as_key(void* k) { return static_cast<EVP_PKEY*>(k); }

std::string b64(const std::string& s) {
  return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// Ed25519 takes no separate digest, so init passes null and a one-shot `EVP_DigestSign` writes the
// 64-byte signature.
std::string sign_raw(EVP_PKEY* key, std::span<const std::uint8_t> message) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 64;
  std::string sig(64, '\0');
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) != 1 ||
      EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len, message.data(), message.size()) != 1)
    throw std::runtime_error("signing failed");
  EVP_MD_CTX_free(ctx);
  return sig;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

MinisignKey::MinisignKey(std::uint64_t key_id) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key) != 1)
    throw std::runtime_error("key generation failed");
  EVP_PKEY_CTX_free(ctx);
  key_ = key;
  // Little-endian: the default 0x1122334455667788 stores 0x88 first and 0x11 last.
  for (int i = 0; i < 8; ++i) key_id_[i] = std::uint8_t(key_id >> (8 * i));
}

MinisignKey::~MinisignKey() { EVP_PKEY_free(as_key(key_)); }

std::string MinisignKey::public_key_b64() const {
  std::array<unsigned char, 32> pk{};
  std::size_t len = pk.size();
  EVP_PKEY_get_raw_public_key(as_key(key_), pk.data(), &len);
  // The raw key is "Ed", the 8 id bytes and the 32 public-key bytes, 42 bytes in all.
  std::string raw = "Ed";
  raw.append(reinterpret_cast<const char*>(key_id_), 8);
  raw.append(reinterpret_cast<const char*>(pk.data()), pk.size());
  char id[17];
  // Printed from the last byte down, so the default id reads 1122334455667788.
  std::snprintf(id, sizeof id, "%02X%02X%02X%02X%02X%02X%02X%02X", key_id_[7], key_id_[6], key_id_[5], key_id_[4],
                key_id_[3], key_id_[2], key_id_[1], key_id_[0]);
  return b64("untrusted comment: minisign public key " + std::string(id) + "\n" + b64(raw) + "\n");
}

std::string MinisignKey::sign_b64(std::span<const std::uint8_t> data, bool prehashed,
                                  const std::string& trusted_comment) const {
  std::string signature;
  if (prehashed) {
    std::array<unsigned char, 64> digest{};
    unsigned int n = 0;
    // Prehashed mode signs the 64-byte BLAKE2b-512 digest of the data, not the data itself.
    EVP_Digest(data.data(), data.size(), digest.data(), &n, EVP_blake2b512(), nullptr);
    signature = sign_raw(as_key(key_), {digest.data(), digest.size()});
  } else {
    signature = sign_raw(as_key(key_), data);
  }
  // "ED" marks a prehashed signature and "Ed" one over the raw data; the line carries tag, id and
  // signature, 74 bytes.
  std::string line = prehashed ? "ED" : "Ed";
  line.append(reinterpret_cast<const char*>(key_id_), 8);
  line += signature;
  // The global signature covers the signature bytes followed by the trusted comment, so altering
  // that comment invalidates it.
  const std::string global = sign_raw(as_key(key_), bytes(signature + trusted_comment));
  return b64("untrusted comment: signature from minisign secret key\n" + b64(line) + "\ntrusted comment: " +
             trusted_comment + "\n" + b64(global) + "\n");
}

void write_self_signed_certificate(const std::filesystem::path& dir) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  // Version value 2 means an X.509 v3 certificate, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  // Valid from one hour in the past to one day ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer equals subject, and the certificate is signed with its own key below.
  X509_set_issuer_name(cert, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert, key, EVP_sha256());
  FILE* f = std::fopen((dir / "cert.pem").c_str(), "w");
  PEM_write_X509(f, cert);
  std::fclose(f);
  f = std::fopen((dir / "key.pem").c_str(), "w");
  // The private key is written without encryption, since no cipher is given.
  PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
  X509_free(cert);
  EVP_PKEY_free(key);
}

}  // namespace qv::desktop::testing
