// Requests over TLS to a loopback server whose certificate a test authority
// of its own signed.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "net/http_client.h"
#include "support/direct_connections.h"
#include "support/fake_http_server.h"
#include "support/temp_home.h"

namespace zyq::net {
namespace {

// A self-signed certificate for 127.0.0.1 and its key, written as PEM files.
void write_loopback_certificate(const std::filesystem::path& cert_file, const std::filesystem::path& key_file) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_NE(key, nullptr);
  X509* cert = X509_new();
  ASSERT_NE(cert, nullptr);
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    ASSERT_NE(extension, nullptr);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
  }
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);

  FILE* out = std::fopen(cert_file.c_str(), "w");
  PEM_write_X509(out, cert);
  std::fclose(out);
  out = std::fopen(key_file.c_str(), "w");
  PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(out);
  X509_free(cert);
  EVP_PKEY_free(key);
}

class TlsTest : public testing::Test {
 protected:
  void SetUp() override {
    cert_ = home_.path("cert.pem");
    const std::filesystem::path key = home_.path("key.pem");
    ASSERT_NO_FATAL_FAILURE(write_loopback_certificate(cert_, key));
    tls_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key.c_str());
    ASSERT_TRUE(tls_->is_valid());
    tls_->Get("/hello", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("over tls", "text/plain");
    });
    tls_->Get("/down", [this](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", plain_.base_url() + "/plain");
    });
    tls_->Get("/across", [this](const httplib::Request&, httplib::Response& response) {
      response.status = 302;
      response.set_header("Location", "https://127.0.0.1:" + std::to_string(port_) + "/hello");
    });
    port_ = tls_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { tls_->listen_after_bind(); });
    while (!tls_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    plain_.route("GET", "/plain", test::FakeReply{.body = "downgraded"});
  }

  void TearDown() override {
    if (tls_) tls_->stop();
    if (thread_.joinable()) thread_.join();
  }

  HttpClient client() const { return HttpClient(ClientOptions{.ca_file = cert_.string()}); }
  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }

  test::DirectConnections direct_;
  test::TempHome home_;
  test::FakeHttpServer plain_;
  std::filesystem::path cert_;
  std::unique_ptr<httplib::SSLServer> tls_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(TlsTest, RedirectsNeverLeaveHttps) {
  const auto direct = client().send({.url = url("/hello")});
  ASSERT_TRUE(direct) << direct.error().message;
  EXPECT_EQ(direct->body, "over tls");

  const auto within = client().send({.url = url("/across")});
  ASSERT_TRUE(within) << within.error().message;
  EXPECT_EQ(within->body, "over tls");

  const auto downgraded = client().send({.url = url("/down")});
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().kind, HttpError::Kind::UnsupportedScheme);
  EXPECT_TRUE(plain_.requests().empty());

  // The same holds for the fan-out and for streamed downloads.
  const std::vector<HttpRequest> both = {{.url = url("/down")}, {.url = url("/hello")}};
  const auto fanned = client().send_all(both, 2);
  ASSERT_FALSE(fanned[0]);
  EXPECT_EQ(fanned[0].error().kind, HttpError::Kind::UnsupportedScheme);
  EXPECT_TRUE(fanned[1]);
  const auto streamed = client().download({.url = url("/down")}, {});
  ASSERT_FALSE(streamed);
  EXPECT_TRUE(plain_.requests().empty());
}

TEST_F(TlsTest, AnUntrustedCertificateIsRefused) {
  const auto refused = HttpClient().send({.url = url("/hello")});
  EXPECT_FALSE(refused);
}

}  // namespace
}  // namespace zyq::net
