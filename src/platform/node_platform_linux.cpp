#include "platform/node_platform.h"

// <features.h> defines __GLIBC__ where the C library is GNU's.
#include <features.h>

namespace zyq::platform {

NodePlatform node_platform() {
  // Node runs as the same kind of program as this one, so the processor
  // this one was built for is the one Node names.
#if defined(__x86_64__)
  constexpr std::string_view cpu = "x64";
#elif defined(__aarch64__)
  constexpr std::string_view cpu = "arm64";
#elif defined(__i386__)
  constexpr std::string_view cpu = "ia32";
#elif defined(__arm__)
  constexpr std::string_view cpu = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  constexpr std::string_view cpu = "riscv64";
#elif defined(__s390x__)
  constexpr std::string_view cpu = "s390x";
#elif defined(__powerpc64__)
  constexpr std::string_view cpu = "ppc64";
#elif defined(__loongarch64)
  constexpr std::string_view cpu = "loong64";
#else
  constexpr std::string_view cpu;
#endif
#if defined(__GLIBC__)
  constexpr std::string_view libc = "glibc";
#else
  constexpr std::string_view libc;
#endif
  return {.os = "linux", .cpu = cpu, .libc = libc};
}

}  // namespace zyq::platform
