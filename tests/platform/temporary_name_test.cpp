#include "platform/temporary_name.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zyq::platform {
namespace {

constexpr std::string_view kFile = "servers.json";

std::vector<std::string> names_in_a_row(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back(temporary_name_beside(kFile));
  return names;
}

// Names drawn one after another and in threads side by side never repeat,
// and the start's clean-up knows every one as a temporary file of its file.
TEST(TemporaryName, NamesDrawnInARowAndInThreadsNeverRepeat) {
  std::vector<std::vector<std::string>> per_thread(4);
  {
    std::vector<std::jthread> threads;
    for (auto& names : per_thread) threads.emplace_back([&names] { names = names_in_a_row(1000); });
  }
  std::set<std::string> seen;
  for (const auto& names : per_thread) {
    for (const std::string& name : names) {
      EXPECT_TRUE(seen.insert(name).second) << name;
      EXPECT_EQ(replaced_by_temporary(name), std::string(kFile)) << name;
    }
  }
}

// A child made by fork starts from a copy of its parent's memory, yet draws
// names of its own rather than the ones its parent draws next.
TEST(TemporaryName, AForkedChildDrawsNamesOfItsOwn) {
  const std::string before_fork = temporary_name_beside(kFile);
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string name = temporary_name_beside(kFile);
    (void)!::write(channel[1], name.data(), name.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string from_child(256, '\0');
  const ssize_t got = ::read(channel[0], from_child.data(), from_child.size());
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  ASSERT_GT(got, 0);
  from_child.resize(static_cast<std::size_t>(got));
  EXPECT_NE(from_child, temporary_name_beside(kFile));
  EXPECT_NE(from_child, before_fork);
}

}  // namespace
}  // namespace zyq::platform
