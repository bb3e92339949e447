// A registry address with a user name and password in it, split into the
// address npm may be shown on its command line and the login that only a
// private configuration file of npm's holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zyq::npm {

struct RegistryLogin {
  // npm's name for the registry in its configuration keys: "//", the host
  // (with the port when it is not the scheme's own) and the path, ending in
  // "/"; a request under that path is sent with this login.
  std::string scope;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
  bool operator==(const RegistryLogin&) const = default;
};

struct SplitRegistry {
  // The trimmed registry without its user information; exactly the trimmed
  // registry when it has none.
  std::string address;
  // Present when the registry carries a user name or a password.
  std::optional<RegistryLogin> login;
  bool operator==(const SplitRegistry&) const = default;
};

// Splits the registry of an install. An address with user information that
// does not read as a URL loses that information and carries no login.
SplitRegistry split_registry_login(std::string_view registry);

// npm configuration text: `inherited` (the configuration this one stands in
// for), then the line that gives the login to requests under its scope.
std::string npm_login_config(std::string_view inherited, const RegistryLogin& login);

}  // namespace zyq::npm
