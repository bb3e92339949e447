/*
 * Tests list_catalog_plugins with a CatalogService wired to the fixture's fake server and signer.
 * The plugin list is rendered through catalog_list_to_json and the trust status through
 * catalog_trust_to_json. The tests cover a signed catalog and its reuse without a new request, a
 * refresh that cannot reach any source, and an unsigned reply.
 */
#include "catalog/market_listing.h"

#include <gtest/gtest.h>

#include "catalog/catalog_fixture.h"

namespace zyq::catalog {
namespace {

using test::json_reply;

// The constructor copies the fixture's setup into the service, so each test's service talks to
// that test's server and trusts its signer.
class MarketListing : public test::CatalogFixture {
 public:
  MarketListing() { service_.setup = setup(); }

  CatalogService service_;
};

std::string reply_of(const MarketList& market) { return catalog_list_to_json(market.plugins); }

TEST_F(MarketListing, ListsTheCatalogAndReportsItsTrust) {
  serve_pages([this](int) {
    // Each id becomes "name", description becomes desc_zh and github_description becomes desc_en;
    // the second item shows that every missing field is rendered as null and that an id containing
    // a space is kept as it is.
    return test::signed_reply(signer_, R"({"total":2,"plugins":[)"
                                       R"({"id":"a","description":"中文","github_description":"en","stars":1,"downloads":2,"npm":"a-pkg","github_url":"https://example.test/a","category":"c"},)"
                                       R"({"id":"Bare Name","downloads":3}]})");
  });

  const MarketList market = list_catalog_plugins(service_, "");
  const std::string reply = reply_of(market);
  EXPECT_EQ(reply,
            R"([{"name":"a","category":"c","stars":1,"downloads":2,"desc_zh":"中文","desc_en":"en","npm":"a-pkg",)"
            R"("url":"https://example.test/a","sha256":null},)"
            R"({"name":"Bare Name","category":null,"stars":null,"downloads":3,"desc_zh":null,"desc_en":null,)"
            R"("npm":null,"url":null,"sha256":null}])");
  // sig_valid is true because the reply was signed by the fixture's signer, and the source is the
  // host of the loopback server.
  const std::string status = R"({"sig_valid":true,"source":"127.0.0.1"})";
  EXPECT_EQ(catalog_trust_to_json(market.trust), status);

  // Within 600 seconds: the same list and status, and no request.
  const std::size_t requests = server_.requests().size();
  const MarketList again = list_catalog_plugins(service_, "");
  EXPECT_EQ(reply_of(again), reply);
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_EQ(catalog_trust_to_json(again.trust), status);
}

TEST_F(MarketListing, AFailedRefreshIsAnEmptyListAndUnavailable) {
  {
    // gone is destroyed at the end of this block, so the endpoints point at a server that no
    // longer listens and every source fails.
    test::FakeHttpServer gone;
    service_.setup.endpoints = test::loopback_endpoints(gone);
  }
  // stderr is captured so the test can check the logged failure.
  testing::internal::CaptureStderr();
  const MarketList market = list_catalog_plugins(service_, "");
  const std::string errors = testing::internal::GetCapturedStderr();

  EXPECT_EQ(reply_of(market), "[]");
  const std::string reason = "其他错误: 所有目录源均不可达，最后错误: 官方目录请求失败: ";
  EXPECT_NE(errors.find("[market] 拉取插件目录失败: " + reason), std::string::npos) << errors;
  // The source is "unavailable: " followed by the formatted error, so the JSON form and the field
  // carry the same reason.
  EXPECT_TRUE(catalog_trust_to_json(market.trust).starts_with(R"({"sig_valid":null,"source":"unavailable: )" + reason))
      << catalog_trust_to_json(market.trust);
  EXPECT_EQ(market.trust.sig_valid, std::nullopt);
  EXPECT_TRUE(market.trust.source.starts_with("unavailable: " + reason));
}

TEST_F(MarketListing, AnUnsignedCatalogHasNoVerdict) {
  // A reply without a signature header leads to a null verdict, not a false one.
  serve_pages([](int) { return json_reply(R"({"plugins":[{"id":"x"}]})"); });
  const MarketList market = list_catalog_plugins(service_, "");
  EXPECT_FALSE(market.plugins.empty());
  EXPECT_EQ(catalog_trust_to_json(market.trust), R"({"sig_valid":null,"source":"127.0.0.1"})");
}

}  // namespace
}  // namespace zyq::catalog
