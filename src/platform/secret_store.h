// The desktop's credential store: the Secret Service of the session bus
// (gnome-keyring, KWallet and their kin), through libsecret.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq::platform {

// The names under which one secret is kept; a lookup matches all of them.
using SecretAttributes = std::vector<std::pair<std::string, std::string>>;

class SecretStore {
 public:
  // Connects to the Secret Service and checks that its default collection
  // exists and is unlocked, so that no call has to wait for an unlock prompt.
  // `schema` names the kind of item; the attributes of every later call must
  // use the names listed in `attribute_names`. Every call on the store,
  // this one included, gives up at `deadline`, so a store that does not
  // answer costs at most the time until then, whatever the number of calls.
  // Failures are the store's own description; they never hold a secret.
  static std::expected<SecretStore, std::string> open(std::string_view schema,
                                                      const std::vector<std::string>& attribute_names,
                                                      std::chrono::steady_clock::time_point deadline);

  SecretStore(SecretStore&&) noexcept;
  SecretStore& operator=(SecretStore&&) noexcept;
  ~SecretStore();

  // Stores `secret` in the default collection, replacing an item with the
  // same attributes.
  std::expected<void, std::string> store(const SecretAttributes& attributes, std::string_view label,
                                         std::string_view secret);

  // The secret stored under exactly these attributes; nothing when there is none.
  std::expected<std::optional<std::string>, std::string> lookup(const SecretAttributes& attributes);

 private:
  struct State;
  explicit SecretStore(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zyq::platform
