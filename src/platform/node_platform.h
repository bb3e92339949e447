// How Node.js, and so npm, names the machine it runs on: its system
// (process.platform), its processor (process.arch) and, on Linux, the family
// of its C library. npm refuses to install a package whose platform fields
// ("os", "cpu", "libc") leave these names out.
#pragma once

#include <string_view>

namespace zyq::platform {

// A name is empty where this build does not know the one Node gives.
struct NodePlatform {
  std::string_view os;
  std::string_view cpu;
  std::string_view libc;
};

NodePlatform node_platform();

}  // namespace zyq::platform
