// The maker's web API for the self-update tests, on a loopback server: the
// update manifest, signed with a test key pair (or not), and the release.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog_test_support.h"
#include "self_update/update_source.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"

namespace zyq::test {

struct ManifestFields {
  std::string version;
  std::optional<std::string> sha256;
  std::optional<std::string> release_url;
  std::vector<std::string> changelog;
  bool is_mandatory = false;
};

// The manifest as a JSON object, absent fields left out.
std::string manifest_body(const ManifestFields& fields);

// SHA-256 as lower-case hexadecimal, computed apart from the code under test.
std::string sha256_hex(std::string_view bytes);

enum class Signing { Signed, Unsigned, OtherKey };

class UpdateServer {
 public:
  self_update::UpdateSource source() const { return {server.base_url(), signer.verifier()}; }

  // The manifest at "/api/updater/latest" of `on` (this server unless given).
  void serve_manifest(const std::string& body, Signing signing = Signing::Signed, FakeHttpServer* on = nullptr);
  // The release at the built-in address "/zyq-plugin-updater.exe".
  void serve_release(std::string bytes, FakeReply shape = {});

  // The paths asked for, in order.
  std::vector<std::string> requested_paths() const;

  DirectConnections direct;
  FakeHttpServer server;
  TestSigner signer;
};

}  // namespace zyq::test
