/*
 * Finds the computer's address on the local network and its display name. list_network_adapters
 * merges the getifaddrs entries by interface name and collects each adapter's IPv4 addresses. It
 * also tags each adapter with its kind, read from sysfs, and with whether the kernel's route table
 * gives it a default route. choose_lan_ipv4 ranks those addresses and, when none qualifies, asks
 * route_source_ipv4 which local address a connection to the public network would use;
 * select_lan_ipv4 joins the two.
 */
#include "sync/lan_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/text.hpp"

namespace qv::sync {

namespace {

Ipv4 from_in_addr(const in_addr& a) { return Ipv4::from_value(ntohl(a.s_addr)); }

// Interfaces that carry a default route (destination 0.0.0.0) in the kernel's table.
std::set<std::string> interfaces_with_gateway() {
  std::set<std::string> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // column titles
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, destination, gateway;
    // The columns are interface, destination and gateway in hex, and destination 00000000 is the
    // default route; when the file cannot be read, no adapter counts as having a gateway.
    if (fields >> name >> destination >> gateway && destination == "00000000") out.insert(name);
  }
  return out;
}

AdapterKind kind_of(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path sys = std::filesystem::path("/sys/class/net") / name;
  // The wireless check comes first because wireless adapters also report the Ethernet hardware
  // type in their type file.
  if (std::filesystem::exists(sys / "wireless", ec)) return AdapterKind::wireless;
  std::ifstream type(sys / "type");
  int arp = -1;
  if (type >> arp && arp == ARPHRD_ETHER) return AdapterKind::ethernet;
  return AdapterKind::other;
}

}  // namespace

std::string Ipv4::text() const {
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." + std::to_string(octets[2]) + "." +
         std::to_string(octets[3]);
}

bool is_private_ipv4(const Ipv4& a) {
  const auto o0 = a.octets[0], o1 = a.octets[1];
  return o0 == 10 || (o0 == 172 && o1 >= 16 && o1 <= 31) || (o0 == 192 && o1 == 168);
}

std::optional<std::vector<NetworkAdapter>> list_network_adapters() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return std::nullopt;
  const auto gateways = interfaces_with_gateway();
  std::vector<std::string> order;
  std::map<std::string, NetworkAdapter> by_name;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    if (!it->ifa_name) continue;
    const std::string name = it->ifa_name;
    // getifaddrs lists one entry per interface and address family, so one name appears several
    // times; order keeps each name's first appearance, so the result follows the system's order.
    auto [entry, added] = by_name.try_emplace(name);
    if (added) {
      order.push_back(name);
      entry->second.kind = kind_of(name);
      entry->second.has_gateway = gateways.contains(name);
    }
    NetworkAdapter& adapter = entry->second;
    // An adapter counts as up when any of its entries has both the up and the running flags.
    if ((it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING)) adapter.up = true;
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET)
      adapter.addresses.push_back(from_in_addr(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr));
  }
  ::freeifaddrs(list);
  std::vector<NetworkAdapter> out;
  for (const auto& name : order) out.push_back(std::move(by_name[name]));
  return out;
}

std::optional<Ipv4> route_source_ipv4() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<Ipv4> out;
  sockaddr_in any{};
  any.sin_family = AF_INET;
  sockaddr_in resolver{};
  resolver.sin_family = AF_INET;
  resolver.sin_port = htons(80);
  ::inet_pton(AF_INET, "8.8.8.8", &resolver.sin_addr);
  // Connecting a datagram socket sends nothing; it only makes the kernel choose a route and a
  // source address, which getsockname then reads.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
      ::connect(fd, reinterpret_cast<sockaddr*>(&resolver), sizeof resolver) == 0) {
    sockaddr_storage local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.ss_family == AF_INET)
      out = from_in_addr(reinterpret_cast<const sockaddr_in*>(&local)->sin_addr);
  }
  ::close(fd);
  return out;
}

std::optional<Ipv4> choose_lan_ipv4(const std::optional<std::vector<NetworkAdapter>>& adapters,
                                    const std::function<std::optional<Ipv4>()>& fallback) {
  std::vector<std::uint32_t> preferred, other;
  if (adapters) {
    for (const auto& adapter : *adapters) {
      if (!adapter.up) continue;
      const bool is_preferred = adapter.kind != AdapterKind::other && adapter.has_gateway;
      for (const auto& address : adapter.addresses) {
        if (!is_private_ipv4(address)) continue;
        (is_preferred ? preferred : other).push_back(address.value());
      }
    }
  }
  if (!preferred.empty()) return Ipv4::from_value(*std::min_element(preferred.begin(), preferred.end()));
  if (!other.empty()) return Ipv4::from_value(*std::min_element(other.begin(), other.end()));
  // The fallback is asked only when no adapter gave a private address, and a non-private answer,
  // loopback included, is dropped.
  if (!fallback) return std::nullopt;
  auto source = fallback();
  if (source && is_private_ipv4(*source)) return source;
  return std::nullopt;
}

std::optional<Ipv4> select_lan_ipv4() { return choose_lan_ipv4(list_network_adapters(), route_source_ipv4); }

std::string computer_display_name(std::string_view fallback) {
  for (const char* name : {"COMPUTERNAME", "HOSTNAME"}) {
    // A variable that is not valid UTF-8 is skipped in favour of the next one.
    if (const char* value = std::getenv(name); value && text::is_valid_utf8(value)) return value;
  }
  return std::string(fallback);
}

}  // namespace qv::sync
