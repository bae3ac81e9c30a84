/*
 * Tests choose_lan_ipv4, which picks one address from the listed adapters or asks the fallback
 * callback when the adapter query failed. It also tests computer_display_name, which reads
 * environment variables in a fixed order. Each choice case is a row of adapters, fallback and
 * expected text. Rows are compared as optional strings, so both a wrong choice and a missing
 * choice fail.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "sync/lan_address.hpp"

namespace qv::sync {
namespace {

Ipv4 ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return Ipv4{{a, b, c, d}}; }

NetworkAdapter adapter(AdapterKind kind, bool gateway, std::vector<Ipv4> addresses, bool up = true) {
  return NetworkAdapter{up, kind, gateway, std::move(addresses)};
}

struct ChoiceCase {
  const char* what;
  std::vector<NetworkAdapter> adapters;
  std::optional<Ipv4> fallback;
  std::optional<std::string> expected;
};

TEST(LanAddress, ChoosesTheLowestPrivateAddressPreferringGatewayedEthernetAndWifi) {
  using K = AdapterKind;
  const std::vector<ChoiceCase> cases = {
      {"wifi with gateway beats virtual ethernet without",
       {adapter(K::ethernet, false, {ip(172, 20, 0, 1)}), adapter(K::wireless, true, {ip(192, 168, 1, 20)})},
       std::nullopt, "192.168.1.20"},
      {"lowest value within the preferred list",
       {adapter(K::wireless, true, {ip(192, 168, 1, 20)}), adapter(K::ethernet, true, {ip(10, 0, 0, 5)})},
       std::nullopt, "10.0.0.5"},
      {"no gateway anywhere: lowest of the others",
       {adapter(K::ethernet, false, {ip(192, 168, 56, 1)}), adapter(K::ethernet, false, {ip(172, 17, 0, 1)})},
       std::nullopt, "172.17.0.1"},
      {"a gatewayed adapter of another kind is ordinary",
       {adapter(K::other, true, {ip(10, 1, 1, 1)}), adapter(K::wireless, true, {ip(192, 168, 0, 9)})},
       std::nullopt, "192.168.0.9"},
      {"non-private and edge addresses are never chosen",
       {adapter(K::ethernet, true,
                {ip(172, 15, 0, 1), ip(172, 32, 0, 1), ip(169, 254, 10, 10), ip(100, 64, 0, 1), ip(127, 0, 0, 1)})},
       ip(172, 31, 255, 254), "172.31.255.254"},
      {"a down adapter is ignored", {adapter(K::wireless, true, {ip(192, 168, 1, 2)}, false)}, std::nullopt,
       std::nullopt},
      {"public only, public fallback", {adapter(K::ethernet, true, {ip(8, 8, 4, 4)})}, ip(203, 0, 113, 5),
       std::nullopt},
      {"link-local fallback refused", {}, ip(169, 254, 1, 1), std::nullopt},
      {"loopback fallback refused", {}, ip(127, 0, 0, 1), std::nullopt},
  };
  for (const auto& c : cases) {
    // The fallback passes the same private-address check as adapter addresses, as the public,
    // link-local and loopback fallback rows show.
    auto got = choose_lan_ipv4(c.adapters, [&] { return c.fallback; });
    EXPECT_EQ(got ? std::optional<std::string>(got->text()) : std::nullopt, c.expected) << c.what;
  }
  // A failed adapter query goes to the fallback.
  auto fallback = choose_lan_ipv4(std::nullopt, [] { return std::optional<Ipv4>(ip(10, 9, 8, 7)); });
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->text(), "10.9.8.7");
}

TEST(LanAddress, ComputerNameReadsComputernameThenHostnameThenFallback) {
  ::setenv("COMPUTERNAME", "", 1);
  ::setenv("HOSTNAME", "host-b", 1);
  // Only an unset COMPUTERNAME moves on to HOSTNAME; an empty value is returned as it is, and
  // surrounding spaces are kept.
  EXPECT_EQ(computer_display_name("Quorvane 电脑"), "") << "a set but empty COMPUTERNAME wins";
  ::setenv("COMPUTERNAME", " 办公室 ", 1);
  EXPECT_EQ(computer_display_name("Quorvane 电脑"), " 办公室 ");
  ::unsetenv("COMPUTERNAME");
  EXPECT_EQ(computer_display_name("Quorvane 电脑"), "host-b");
  ::setenv("HOSTNAME", "\xff\xfe", 1);
  // A HOSTNAME that is not valid UTF-8 is skipped, so the given fallback name comes back.
  EXPECT_EQ(computer_display_name("Quorvane PC"), "Quorvane PC");
  ::unsetenv("HOSTNAME");
  EXPECT_EQ(computer_display_name("Quorvane 电脑"), "Quorvane 电脑");
}

}  // namespace
}  // namespace qv::sync
