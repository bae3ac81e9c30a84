/*
 * Checks verify_update_signature on minisign-style signatures made by MinisignKey, both prehashed
 * and plain. A table of altered inputs must each fail with an error whose message mentions
 * "signature". A last test round-trips Base64 across every padding length and refuses malformed
 * text.
 */
#include "hosts/desktop/update_signature.hpp"

#include <gtest/gtest.h>

#include "support/crypto_fixtures.hpp"

namespace qv::desktop {
namespace {

using testing::MinisignKey;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

TEST(UpdateSignature, AcceptsFilesSignedWithTheConfiguredKey) {
  MinisignKey key;
  const auto data = bytes_of("the new program folder");
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "plain");
    EXPECT_TRUE(verify_update_signature(data, key.sign_b64(data, prehashed), key.public_key_b64()));
  }
}

TEST(UpdateSignature, RefusesEveryTamperedPiece) {
  MinisignKey key;
  MinisignKey other(0x1122334455667788ull);  // same key id, other key
  MinisignKey foreign(0x0102030405060708ull);
  const auto data = bytes_of("the new program folder");
  auto flipped = data;
  // Flips the lowest bit of the fourth byte, so the data differs by a single bit.
  flipped[3] ^= 0x01;

  std::string sig_file;
  ASSERT_TRUE(base64_decode(key.sign_b64(data), sig_file));
  std::string comment_changed = sig_file;
  // Changing one character keeps the signature file well-formed but breaks the global signature,
  // which covers the trusted comment.
  comment_changed.replace(comment_changed.find("timestamp:"), 10, "timestamp;");
  const auto encode = [](const std::string& s) {
    return base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
  };

  struct Case {
    const char* what;
    std::vector<std::uint8_t> data;
    std::string signature;
    std::string pubkey;
  } cases[] = {
      {"a flipped byte", flipped, key.sign_b64(data), key.public_key_b64()},
      {"another key with the same id", data, other.sign_b64(data), key.public_key_b64()},
      {"another key id", data, foreign.sign_b64(data), key.public_key_b64()},
      {"a changed trusted comment", data, encode(comment_changed), key.public_key_b64()},
      {"a signature that is not Base64", data, "not base64!", key.public_key_b64()},
      {"a truncated signature file", data, encode(sig_file.substr(0, sig_file.size() / 2)), key.public_key_b64()},
      {"no configured key", data, key.sign_b64(data), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = verify_update_signature(c.data, c.signature, c.pubkey);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("signature"), std::string::npos) << r.error().message;
  }
}

TEST(UpdateSignature, Base64RoundTripsAndRefusesStrayCharacters) {
  // Lengths 0 to 4 exercise every padding form. The last case adds a zero byte and a high byte.
  for (const std::string& s : std::vector<std::string>{"", "a", "ab", "abc", "abcd", std::string("\0\xff\x10", 3)}) {
    std::string back;
    ASSERT_TRUE(base64_decode(base64_encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}), back));
    EXPECT_EQ(back, s);
  }
  std::string out;
  // Padding followed by data, and lengths that are not a multiple of four, are refused.
  EXPECT_FALSE(base64_decode("YW=J", out));
  EXPECT_FALSE(base64_decode("YWJ", out));
  EXPECT_FALSE(base64_decode("YW\nJj", out));
}

}  // namespace
}  // namespace qv::desktop
