/*
 * Implements the catalog tests' fixtures. TestSigner makes an Ed25519 key pair with libsodium and
 * signs bodies. loopback_endpoints routes every catalog source to one fake server. The JSON
 * builders use nlohmann::json, and tar_gz writes an archive into memory with libarchive.
 * signed_reply joins json_reply to sign_hex, putting the signature in a header.
 */
#include "catalog/catalog_test_support.h"

#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

namespace zyq::test {

TestSigner::TestSigner() {
  // sodium_init must succeed before any key or signing call, so a failure throws.
  if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
}

std::string TestSigner::sign_hex(std::string_view body) const {
  unsigned char signature[crypto_sign_BYTES];
  // Signs the raw body bytes; passing null for the length pointer is accepted because a detached
  // signature is always crypto_sign_BYTES long.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(body.data()), body.size(),
                       secret_key_.data());
  // Two hex digits per byte plus the NUL that sodium_bin2hex writes; the returned string ends at
  // that NUL.
  char hex[2 * crypto_sign_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, signature, sizeof signature);
  return hex;
}

net::Endpoints loopback_endpoints(const FakeHttpServer& server) {
  const std::string base = server.base_url();
  net::Endpoints endpoints;
  endpoints.api_base = base;
  endpoints.catalog_pages_url = base + "/api/plugins?fields=full&page_size=200";
  endpoints.npm_registries = {base + "/mirror", base + "/registry"};
  endpoints.downloads_base = base;
  endpoints.community_base = base + "/community";
  endpoints.tarball_http = net::LoopbackHttp::Allowed;
  endpoints.github_api_base = base + "/github";
  return endpoints;
}

std::string catalog_page(int first, int count, std::optional<std::uint64_t> total) {
  nlohmann::json page = nlohmann::json::object();
  // With no total given, the key is left out entirely rather than set to zero.
  if (total) page["total"] = *total;
  page["plugins"] = nlohmann::json::array();
  for (int i = first; i < first + count; ++i) {
    page["plugins"].push_back({{"id", "plugin-" + std::to_string(i)}, {"downloads", 5}});
  }
  return page.dump();
}

FakeReply json_reply(std::string body, int status) {
  return FakeReply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

FakeReply signed_reply(const TestSigner& signer, std::string body) {
  FakeReply reply = json_reply(std::move(body));
  reply.headers.emplace_back("X-ZYQ-SIGNATURE", signer.sign_hex(reply.body));
  return reply;
}

std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  archive* writer = archive_write_new();
  archive_write_set_format_pax_restricted(writer);
  archive_write_add_filter_gzip(writer);
  // The write callback appends each block to `out`, which is passed as the client data; a string
  // sink needs no open or close callback.
  archive_write_open(
      writer, &out, nullptr,
      [](archive*, void* target, const void* data, std::size_t size) -> la_ssize_t {
        static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
        return static_cast<la_ssize_t>(size);
      },
      nullptr);
  for (const auto& [path, content] : files) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, path.c_str());
    archive_entry_set_size(entry, static_cast<la_int64_t>(content.size()));
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_write_header(writer, entry);
    archive_write_data(writer, content.data(), content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the remaining compressed data and the gzip trailer into `out`, so it must run
  // before `out` is returned.
  archive_write_close(writer);
  archive_write_free(writer);
  return out;
}

std::string catalog_file(const std::vector<std::string>& names) {
  nlohmann::json file = {{"plugins", nlohmann::json::array()}};
  for (const std::string& name : names) file["plugins"].push_back({{"name", name}});
  return file.dump();
}

}  // namespace zyq::test
