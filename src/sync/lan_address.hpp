#pragma once
// How a phone reaches this computer and what it calls it: the private IPv4 address of
// the local network, chosen afresh on each call, and the computer's display name.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::sync {

// Four octets; value() reads them as one big-endian number.
struct Ipv4 {
  std::uint8_t octets[4] = {0, 0, 0, 0};
  std::uint32_t value() const {
    return (std::uint32_t{octets[0]} << 24) | (std::uint32_t{octets[1]} << 16) | (std::uint32_t{octets[2]} << 8) |
           std::uint32_t{octets[3]};
  }
  static Ipv4 from_value(std::uint32_t v) {
    return Ipv4{{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                 static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
  }
  std::string text() const;  // dotted decimal
  bool operator==(const Ipv4& o) const { return value() == o.value(); }
};

// 10.0.0.0/8, 172.16.0.0/12 and 192.168.0.0/16.
bool is_private_ipv4(const Ipv4& address);

// One network adapter as the system lists it.
enum class AdapterKind { ethernet, wireless, other };
struct NetworkAdapter {
  bool up = false;
  AdapterKind kind = AdapterKind::other;
  bool has_gateway = false;
  std::vector<Ipv4> addresses;  // its IPv4 unicast addresses, in the system's order
};

// The system's adapters, or nothing when the query fails.
std::optional<std::vector<NetworkAdapter>> list_network_adapters();
// The source address the system would use towards the public network (a datagram
// socket connected without sending), or nothing.
std::optional<Ipv4> route_source_ipv4();

// The choice among given adapters: the lowest private address of an up Ethernet or
// wireless adapter with a gateway, else the lowest private address of any other up
// adapter; with no candidate, the fallback's address when it is private.
std::optional<Ipv4> choose_lan_ipv4(const std::optional<std::vector<NetworkAdapter>>& adapters,
                                    const std::function<std::optional<Ipv4>()>& fallback);

// The address phones on the same network can reach; never fails, nothing when none.
std::optional<Ipv4> select_lan_ipv4();

// COMPUTERNAME, else HOSTNAME, else the fallback.
std::string computer_display_name(std::string_view fallback);

}  // namespace qv::sync
