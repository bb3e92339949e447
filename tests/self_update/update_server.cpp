/*
 * Builds the update manifest's JSON and SHA-256 hex for the self-update tests, and routes the
 * manifest (signed, unsigned or signed by another signer) and the release onto a fake HTTP server.
 */
#include "self_update/update_server.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <utility>

namespace zyq::test {

std::string manifest_body(const ManifestFields& fields) {
  nlohmann::json body = {{"version", fields.version}};
  if (!fields.changelog.empty()) body["changelog"] = fields.changelog;
  if (fields.release_url) body["release_url"] = *fields.release_url;
  // False leaves the key out rather than writing false.
  if (fields.is_mandatory) body["is_mandatory"] = true;
  if (fields.sha256) body["sha256"] = *fields.sha256;
  return body.dump();
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Two hex digits per digest byte plus the terminating NUL that sodium_bin2hex writes.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

void UpdateServer::serve_manifest(const std::string& body, Signing signing, FakeHttpServer* on) {
  FakeReply reply = json_reply(body);
  if (signing == Signing::Signed) reply = signed_reply(signer, body);
  // A new TestSigner, not `signer`, whose verifier source() hands out; Unsigned keeps the plain
  // JSON reply.
  if (signing == Signing::OtherKey) reply = signed_reply(TestSigner(), body);
  (on != nullptr ? *on : server).route("GET", "/api/updater/latest", std::move(reply));
}

void UpdateServer::serve_release(std::string bytes, FakeReply shape) {
  // The release bytes replace any body in `shape`, which supplies the rest of the reply.
  shape.body = std::move(bytes);
  server.route("GET", "/zyq-plugin-updater.exe", std::move(shape));
}

std::vector<std::string> UpdateServer::requested_paths() const {
  std::vector<std::string> paths;
  for (const RecordedRequest& request : server.requests()) paths.push_back(request.path);
  return paths;
}

}  // namespace zyq::test
