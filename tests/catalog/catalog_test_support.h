// Helpers shared by the catalog tests: a test key pair that signs bodies, the
// catalog's endpoints pointed at a loopback server, and small fixtures.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/signature.h"
#include "net/endpoints.h"
#include "support/fake_http_server.h"
#include "support/recording_event_sink.h"

namespace zyq::test {

// A fresh Ed25519 key pair for each test.
class TestSigner {
 public:
  TestSigner();

  catalog::SignatureVerifier verifier() const { return {public_key_}; }
  const catalog::VerifyingKey& public_key() const { return public_key_; }
  // The detached signature of `body` as 128 lower-case hexadecimal digits.
  std::string sign_hex(std::string_view body) const;

 private:
  catalog::VerifyingKey public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

// The API base at the server's root, so the catalog pages are under
// "/api/plugins"; the registries under "/mirror" and
// "/registry", the download counts under "/downloads/..." and the community
// list at "/community/plugins.json", the update and compatibility checks at
// the root and GitHub's REST API under "/github", all on `server`. Tarballs over loopback
// http are allowed.
net::Endpoints loopback_endpoints(const FakeHttpServer& server);

// A catalog page of `count` items named plugin-FIRST ... with 5 downloads each
// (so no count is asked for), and `total` when given.
std::string catalog_page(int first, int count, std::optional<std::uint64_t> total = std::nullopt);

FakeReply json_reply(std::string body, int status = 200);
// The body with its signature in X-ZYQ-SIGNATURE.
FakeReply signed_reply(const TestSigner& signer, std::string body);

// A gzip-compressed tar archive of the given paths and contents, as npm packs one.
std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files);

// A plugins.json whose entries are named as given.
std::string catalog_file(const std::vector<std::string>& names);

}  // namespace zyq::test
