#include <gtest/gtest.h>

#include "core/text.hpp"

namespace qv::text {
namespace {

TEST(Text, ScalarLength) {
  EXPECT_EQ(scalar_length(""), 0u);
  EXPECT_EQ(scalar_length("abc"), 3u);
  EXPECT_EQ(scalar_length("通知标题"), 4u);
  EXPECT_EQ(scalar_length("😀a"), 2u);
  EXPECT_EQ(scalar_length(std::string("a\xff" "b", 3)), 3u);  // an invalid byte counts once
  EXPECT_EQ(take_scalars("通知标题", 2), "通知");
}

TEST(Text, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim("\u3000 标题\t\n"), "标题");
  EXPECT_EQ(trim("\u00a0a b\u2003"), "a b");
  EXPECT_EQ(trim("\u3000\u3000"), "");
  EXPECT_TRUE(is_blank("\u3000 \u205f"));
  EXPECT_FALSE(is_blank("\u200b"));  // zero-width space is not White_Space
  EXPECT_EQ(trim_start("  x  "), "x  ");
  EXPECT_EQ(trim_end("  x  "), "  x");
}

TEST(Text, LossyUtf8ReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(lossy_utf8("ok中"), "ok中");
  EXPECT_EQ(lossy_utf8(std::string("a\xff" "b", 3)), "a\uFFFDb");
  // A truncated three-byte sequence is one replacement, not two.
  EXPECT_EQ(lossy_utf8(std::string("\xe4\xb8", 2)), "\uFFFD");
  // Surrogates encoded in UTF-8 are not valid.
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
}

TEST(Text, LowerCasing) {
  EXPECT_EQ(to_lower("Beta"), "beta");
  EXPECT_EQ(to_lower("ÄÖ Straße"), "äö straße");
  EXPECT_EQ(to_lower("ΣΑΒ"), "σαβ");
  EXPECT_EQ(to_lower("中文"), "中文");
}

}  // namespace
}  // namespace qv::text
