// scan_local_ports with nothing running (connections refused at once) and its worst
// case, four runtimes that accept the connection and never answer (four 0.5 s time
// limits). Goal: a scan never takes more than about 2 s; the exit status says whether
// every scan stayed under 2.2 s.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "runtime_discovery.h"

namespace {

using Clock = std::chrono::steady_clock;

// A loopback socket that accepts connections into its queue and never answers.
struct Silent {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  std::uint16_t port = 0;
  Silent() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::listen(fd, 64);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~Silent() { ::close(fd); }
};

// Whether anything accepts connections on `port` of 127.0.0.1.
bool listening(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool open = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return open;
}

struct Figures {
  double median = 0, max = 0;
};

Figures time_scans(int rounds, const corvella::ScanPorts& ports) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto results = corvella::scan_local_ports(ports);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!results || results->size() != 4) std::printf("scan failed\n");
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main() {
  constexpr double kGoalMs = 2200;
  int status = 0;

  bool free = true;
  for (auto port : corvella::kDefaultScanPorts) free = free && !listening(port);
  if (free) {
    const Figures nothing = time_scans(50, corvella::kDefaultScanPorts);
    std::printf("scan_local_ports, nothing running:          median %8.2f ms, max %8.2f ms (goal < %.0f ms)\n",
                nothing.median, nothing.max, kGoalMs);
    if (nothing.max >= kGoalMs) status = 1;
  } else {
    std::printf("scan_local_ports, nothing running: skipped, a default port is in use here\n");
  }

  Silent a, b, c, d;
  const Figures silent = time_scans(2, {a.port, b.port, c.port, d.port});
  std::printf("scan_local_ports, four silent runtimes:     median %8.2f ms, max %8.2f ms (goal < %.0f ms)\n",
              silent.median, silent.max, kGoalMs);
  if (silent.max >= kGoalMs) status = 1;
  return status;
}
