// Sets or removes one environment variable for a scope, then restores it.
#pragma once

#include <optional>
#include <string>

namespace zyq::test {

class ScopedEnv {
 public:
  // No value removes the variable for the scope.
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

}  // namespace zyq::test
