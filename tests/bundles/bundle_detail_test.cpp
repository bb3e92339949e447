/*
 * Runs fetch_bundle_detail against a fake server answering GET /api/bundle. The checks cover
 * reading one bundle and its signature status, how each reply or failure maps to a result or error
 * kind, and how the id is encoded into the query. The result has two layers: an error means the
 * request failed, and an empty optional means the server had no such bundle.
 */
#include "bundles/bundle_detail.h"

#include <gtest/gtest.h>

#include <string>

#include "bundles/bundle_test_support.h"

namespace zyq::bundles {
namespace {

class BundleDetail : public ::testing::Test {
 protected:
  // Every fetch passes IndexSigning::NotSeen and the fixture signer's verifier, so only the detail
  // reply's own header decides the signature status.
  Result<std::optional<FetchedBundle>> fetch(std::string_view id) {
    return fetch_bundle_detail(world.client, world.endpoints, id, IndexSigning::NotSeen, world.signer.verifier());
  }
  // Replaces the route, so each later fetch gets this reply until answer is called again.
  void answer(test::FakeReply reply) { world.server.route("GET", "/api/bundle", std::move(reply)); }

  test::BundleWorld world;
  // One bundle "b1" with the single plugin "left-pad", serialized once so a signature can be made
  // over exactly these bytes.
  const std::string body = test::bundle_object("b1", {"left-pad"}).dump();
};

TEST_F(BundleDetail, ReadsTheBundleAndTellsWhetherItWasSigned) {
  answer(test::signed_reply(world.signer, body));
  auto fetched = fetch("b1");
  ASSERT_TRUE(fetched.has_value() && fetched->has_value());
  EXPECT_EQ((*fetched)->bundle.id, "b1");
  EXPECT_EQ((*fetched)->bundle.plugins.at(0).plugin_ref, "left-pad");
  EXPECT_EQ((*fetched)->signature, BundleSignature::Verified);

  // No signature header, plus trailing whitespace, is still accepted, just marked Unsigned.
  answer(test::json_reply(body + "\r\n\t "));
  fetched = fetch("b1");
  ASSERT_TRUE(fetched.has_value() && fetched->has_value());
  EXPECT_EQ((*fetched)->signature, BundleSignature::Unsigned);
}

TEST_F(BundleDetail, EachOutcomeOfTheRequest) {
  // Adds a signature header in lowercase to an otherwise good JSON body, so only the signature
  // decides these cases.
  const auto with_signature = [&](std::string signature) {
    test::FakeReply reply = test::json_reply(body);
    reply.headers.emplace_back("x-zyq-signature", std::move(signature));
    return reply;
  };
  const struct {
    std::string name;
    test::FakeReply reply;
    std::optional<UpdaterError::Kind> kind;  // none: not found
    std::string text;
  } cases[] = {
      {"404", test::json_reply(body, 404), std::nullopt, ""},
      {"503", test::json_reply(body, 503), UpdaterError::Kind::Other,
       "其他错误: 官网组合包详情 HTTP 503 Service Unavailable"},
      {"not JSON", test::json_reply("<html>"), UpdaterError::Kind::Network, ""},
      {"trailing data", test::json_reply(body + " {}"), UpdaterError::Kind::Network, ""},
      {"a list, not one bundle", test::json_reply("[" + body + "]"), UpdaterError::Kind::Network, ""},
      {"signature of another body", with_signature(world.signer.sign_hex("other")), UpdaterError::Kind::Other,
       "其他错误: 官网组合包详情签名校验失败，已拒绝: b1"},
      {"odd-length signature", with_signature("abc"), UpdaterError::Kind::Other, ""},
      {"a signature header that is not text", with_signature("\x01\x02"), UpdaterError::Kind::Other, ""},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    auto fetched = fetch("b1");
    // With no kind, the case expects a successful request that found nothing.
    if (!c.kind) {
      ASSERT_TRUE(fetched.has_value()) << c.name;
      EXPECT_FALSE(fetched->has_value()) << c.name;
      continue;
    }
    ASSERT_FALSE(fetched.has_value()) << c.name;
    EXPECT_EQ(fetched.error().kind, *c.kind) << c.name;
    // Only cases that give a text also check the formatted message.
    if (!c.text.empty()) {
      EXPECT_EQ(format_updater_error(fetched.error()), c.text) << c.name;
    }
  }

  // Nothing answers at this address, so the connection failure must surface as a Network error.
  world.endpoints.api_base = "http://127.0.0.1:9";
  auto unreachable = fetch("b1");
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_EQ(unreachable.error().kind, UpdaterError::Kind::Network);
}

// Unreserved characters (letters, digits, ~ . _ -) pass through. Other bytes, including each UTF-8
// byte, become uppercase %XX. Encoding & = # keeps an id from adding its own query parameters or a
// fragment. An empty id still sends "id=".
TEST_F(BundleDetail, TheIdIsPercentEncodedIntoTheQuery) {
  answer(test::json_reply(body));
  const struct {
    std::string id;
    std::string query;
  } cases[] = {
      {"a b/c", "id=a%20b%2Fc"},
      {"中文", "id=%E4%B8%AD%E6%96%87"},
      {"x@y,z~._-", "id=x%40y%2Cz~._-"},
      {"a&id=b#c", "id=a%26id%3Db%23c"},
      {"", "id="},
  };
  for (const auto& c : cases) {
    (void)fetch(c.id);
    EXPECT_EQ(world.server.requests().back().query, c.query) << c.id;
  }
}

}  // namespace
}  // namespace zyq::bundles
