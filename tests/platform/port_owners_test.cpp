#include "platform/port_owners.h"

#include <gtest/gtest.h>

#include <chrono>

#include "support/stand_in.h"
#include "platform/tcp_probe.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

using namespace std::chrono_literals;
using test::TempHome;

constexpr const char* kHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(PortOwners, ListeningSocketsOfTheTable) {
  struct Case {
    const char* line;
    std::vector<std::uint64_t> inodes;
  };
  const Case cases[] = {
      // 0x0C09 = 3081, listening on 127.0.0.1.
      {"   0: 0100007F:0C09 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4242 1 0", {4242}},
      // Any address, and IPv6's long form.
      {"   1: 00000000:0C09 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 77 1 0", {77}},
      {"   0: 00000000000000000000000001000000:0C09 00000000000000000000000000000000:0000 0A 00000000:00000000 "
       "00:00000000 00000000     0        0 99 1 0",
       {99}},
      // A connection on the port is no listener; nor is another port, or 30810.
      {"   2: 0100007F:0C09 0100007F:D431 01 00000000:00000000 00:00000000 00000000     0        0 5 1 0", {}},
      {"   3: 0100007F:0C08 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 6 1 0", {}},
      {"   4: 0100007F:785A 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 7 1 0", {}},
      // Lines cut short or with no inode.
      {"   5: 0100007F:0C09 00000000:0000 0A", {}},
      {"   6: 0100007F:0C09 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 0 1 0", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listening_socket_inodes(std::string(kHeader) + c.line + "\n", 3081), c.inodes) << c.line;
  }
  // The header line is never read as a socket.
  EXPECT_TRUE(listening_socket_inodes(kHeader, 3081).empty());
}

// The namespace has its own loopback: fixed ports are ours alone.
TEST(PortOwners, TheListeningProcessIsFoundForBothFamilies) {
  TempHome home;
  EXPECT_FALSE(find_listening_process(3081));
  EXPECT_FALSE(loopback_port_accepts(3081, 500ms));

  const auto v4 = test::start_stand_in(home.path("bin"), "listener", {"--listen", "3081"});
  const auto v6 = test::start_stand_in(home.path("bin"), "listener6", {"--listen6", "3082"});
  ASSERT_TRUE(test::eventually([] { return loopback_port_accepts(3081, 500ms); }));
  ASSERT_TRUE(test::eventually([] { return find_listening_process(3082).has_value(); }));
  EXPECT_EQ(find_listening_process(3081), v4);
  EXPECT_EQ(find_listening_process(3082), v6);
  EXPECT_FALSE(find_listening_process(3083));
}

}  // namespace
}  // namespace zyq::platform
