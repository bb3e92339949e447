// zyq-plugin-updater-test-key --test-verifying-key=HEX [program arguments]
//
// The program as built, with one difference for the journeys that need the
// maker's signatures: they are checked with the given public half of a test
// key pair instead of the built-in key. Never shipped; the program itself has
// no way to change its key.
#include <cstdio>
#include <string_view>
#include <vector>

#include "shell/embedded_page.h"
#include "shell/shell_app.h"
#include "support/verifying_key_hex.h"

int main(int argc, char** argv) {
  constexpr std::string_view kFlag = "--test-verifying-key=";
  std::vector<char*> arguments;
  zyq::catalog::SignatureVerifier verifier;
  bool keyed = false;
  for (int i = 0; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (i > 0 && argument.starts_with(kFlag)) {
      const auto key = zyq::test::verifying_key_from_hex(argument.substr(kFlag.size()));
      if (!key) break;
      verifier.key = *key;
      keyed = true;
      continue;
    }
    arguments.push_back(argv[i]);
  }
  if (!keyed) {
    std::fprintf(stderr, "usage: %s --test-verifying-key=HEX [arguments]\n", argv[0]);
    return 2;
  }
  arguments.push_back(nullptr);
  zyq::shell::run_app(static_cast<int>(arguments.size()) - 1, arguments.data(), zyq::shell::embedded_page_assets(),
                      verifier);
}
