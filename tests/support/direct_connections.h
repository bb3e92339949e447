// Clears the proxy variables for a scope, so that requests to loopback fake
// servers go straight to them whatever the machine's environment says.
#pragma once

#include <memory>
#include <vector>

#include "support/scoped_env.h"

namespace zyq::test {

class DirectConnections {
 public:
  DirectConnections();

 private:
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

}  // namespace zyq::test
