/*
 * Runs list_catalog_plugins_command over the fixture's loopback server. It checks the JSON reply,
 * the single catalog_status event sent per call, and the trust handed to the recorder before that
 * event goes out. A second call soon after reuses the list without a request. A refresh that fails
 * still answers and still reports a status.
 */
#include "catalog/catalog_commands.h"

#include <gtest/gtest.h>

#include "catalog/catalog_fixture.h"

namespace zyq::catalog {
namespace {

using test::json_reply;

class CatalogCommands : public test::CatalogFixture {
 public:
  // The service is built once per test from the fixture's setup, so it points at this test's
  // server and signer.
  CatalogCommands() { service_.setup = setup(); }

  // Keeps what the shell would store, and checks that it is stored before
  // the event goes out.
  TrustRecorder recorder() {
    return [this](const CatalogTrust& trust) {
      // When the recorder runs, the number of events must still equal the number of trusts
      // recorded so far. This proves the trust is stored before its status event is sent.
      EXPECT_EQ(events_.events().size(), recorded_.size());
      recorded_.push_back(trust);
    };
  }

  CatalogService service_;
  test::RecordingEventSink events_;
  std::vector<CatalogTrust> recorded_;
};

TEST_F(CatalogCommands, ListsTheCatalogAndReportsItsTrust) {
  serve_pages([this](int) {
    return test::signed_reply(signer_, R"({"total":2,"plugins":[)"
                                       R"({"id":"a","description":"中文","github_description":"en","stars":1,"downloads":2,"npm":"a-pkg","github_url":"https://example.test/a","category":"c"},)"
                                       R"({"id":"Bare Name","downloads":3}]})");
  });

  // An empty second argument and both records lead to one reply. A missing field in a record comes
  // out as null, and sha256 is null in each record here.
  const std::string reply = list_catalog_plugins_command(service_, "", recorder(), events_);
  EXPECT_EQ(reply,
            R"([{"name":"a","category":"c","stars":1,"downloads":2,"desc_zh":"中文","desc_en":"en","npm":"a-pkg",)"
            R"("url":"https://example.test/a","sha256":null},)"
            R"({"name":"Bare Name","category":null,"stars":null,"downloads":3,"desc_zh":null,"desc_en":null,)"
            R"("npm":null,"url":null,"sha256":null}])");
  // The source is the host of the loopback server the page came from. sig_valid is true because
  // signed_reply signed the page with the fixture's key.
  const std::string status = R"({"sig_valid":true,"source":"127.0.0.1"})";
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].name, "catalog_status");
  EXPECT_EQ(events_.events()[0].payload, status);
  ASSERT_EQ(recorded_.size(), 1u);
  // get_catalog_trust answers what the last status reported.
  EXPECT_EQ(get_catalog_trust_command(recorded_[0]), status);

  // Within 600 seconds: the same list and status, and no request.
  const std::size_t requests = server_.requests().size();
  // The repeated call gets its answer without asking the server, yet it still sends a fresh status
  // event and so still calls the recorder.
  EXPECT_EQ(list_catalog_plugins_command(service_, "", recorder(), events_), reply);
  EXPECT_EQ(server_.requests().size(), requests);
  ASSERT_EQ(events_.events().size(), 2u);
  EXPECT_EQ(events_.events()[1].payload, status);
}

TEST_F(CatalogCommands, AFailedRefreshIsAnEmptyListAndUnavailable) {
  {
    // The server is destroyed at the end of this block, so the endpoints point at a loopback port
    // that no longer answers.
    test::FakeHttpServer gone;
    service_.setup.endpoints = test::loopback_endpoints(gone);
  }
  testing::internal::CaptureStderr();
  const std::string reply = list_catalog_plugins_command(service_, "", recorder(), events_);
  const std::string errors = testing::internal::GetCapturedStderr();

  // A failed refresh still answers with an empty JSON array. The reason goes both to stderr and,
  // after "unavailable: ", into the status source, with sig_valid null.
  EXPECT_EQ(reply, "[]");
  const std::string reason = "其他错误: 所有目录源均不可达，最后错误: 官方目录请求失败: ";
  EXPECT_NE(errors.find("[market] 拉取插件目录失败: " + reason), std::string::npos) << errors;
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_TRUE(events_.events()[0].payload.starts_with(R"({"sig_valid":null,"source":"unavailable: )" + reason))
      << events_.events()[0].payload;
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_EQ(recorded_[0].sig_valid, std::nullopt);
  EXPECT_TRUE(recorded_[0].source.starts_with("unavailable: " + reason));
}

TEST_F(CatalogCommands, WorksWithoutARecorder) {
  serve_pages([](int) { return json_reply(R"({"plugins":[{"id":"x"}]})"); });
  // An empty recorder is allowed. The command still answers with a JSON array and still sends its
  // event.
  EXPECT_EQ(list_catalog_plugins_command(service_, "", {}, events_).front(), '[');
  ASSERT_EQ(events_.events().size(), 1u);
  // The page is unsigned (json_reply), so sig_valid is null and not false.
  EXPECT_EQ(events_.events()[0].payload, R"({"sig_valid":null,"source":"127.0.0.1"})");
}

// get_catalog_trust_command only serialises the trust it is given. A missing verdict becomes null
// and the source text is copied as it is.
TEST(GetCatalogTrust, StartValue) {
  EXPECT_EQ(get_catalog_trust_command(CatalogTrust{.sig_valid = std::nullopt, .source = "none"}),
            R"({"sig_valid":null,"source":"none"})");
  EXPECT_EQ(get_catalog_trust_command(CatalogTrust{.sig_valid = false, .source = "disk-cache(sig-fallback)"}),
            R"x({"sig_valid":false,"source":"disk-cache(sig-fallback)"})x");
}

}  // namespace
}  // namespace zyq::catalog
