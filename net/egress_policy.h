// The egress policy ("Zeri Durevava"): whether the host may send a request to an
// address, judged by its scheme and port only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvella {

inline constexpr std::array<std::uint16_t, 8> kDefaultBlockedPorts{22, 23, 25, 465, 587, 3389, 6667, 6697};
inline constexpr std::array<std::uint16_t, 6> kHighRiskPorts{4444, 5555, 6666, 7777, 8888, 9999};

// Beginning of every refusal the callers report; the interface looks for it.
inline constexpr std::string_view kBlockedPrefix = "Blocked by Zeri Durevava: ";
inline constexpr std::string_view kBlockedOnRedirectPrefix = "Blocked by Zeri Durevava on redirect: ";

// No value when the address is accepted; otherwise the refusal reason, one of
//   "Unparseable URL: …", "Scheme '…' is not permitted for agent traffic",
//   "Port N is standard blocked", "Port N is high-risk", "Port N is user-blocked",
// decided in that order. Pure: no I/O, no state.
std::optional<std::string> check_url(std::string_view url, std::span<const std::uint16_t> custom_ports);

}  // namespace corvella
