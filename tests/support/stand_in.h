// Real processes for tests, started under chosen executable names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zyq::test {

// Copies the stand-in program (process_stand_in.cpp) to `folder`/`name`,
// unless an earlier call did (a running copy cannot be replaced).
std::filesystem::path copy_stand_in(const std::filesystem::path& folder, const std::string& name);

// Starts that copy detached, so it is no child of the test, and returns its
// pid once it runs.
std::uint32_t start_stand_in(const std::filesystem::path& folder, const std::string& name,
                             const std::vector<std::string>& arguments = {});

// A stand-in started as the test's own child (not detached), running once
// constructed; killed and reaped when the object goes.
class OwnChildStandIn {
 public:
  OwnChildStandIn(const std::filesystem::path& folder, const std::string& name);
  ~OwnChildStandIn();
  OwnChildStandIn(const OwnChildStandIn&) = delete;
  OwnChildStandIn& operator=(const OwnChildStandIn&) = delete;

  std::uint32_t pid() const { return pid_; }

 private:
  std::uint32_t pid_ = 0;
};

// Polls until `done` holds, for at most ten seconds.
template <class F>
bool eventually(F done);

// Whether the process is gone (a zombie counts as gone).
bool process_gone(std::uint32_t pid);

// The processes whose parent is `pid`.
std::vector<std::uint32_t> children_of(std::uint32_t pid);

}  // namespace zyq::test

#include <chrono>
#include <thread>

template <class F>
bool zyq::test::eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}
