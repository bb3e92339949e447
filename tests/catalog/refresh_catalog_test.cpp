/*
 * Tests refresh_catalog and refresh_catalog_lookup with a manual clock, so cache age is set
 * exactly rather than waited for. A catalog loaded into the service's slot is reused while it is
 * under 600 seconds old and reloaded once it reaches 600. A failed load leaves the stored catalog
 * untouched, and its error is reused for 600 seconds unless AfterFailure::LoadAgain is passed.
 * Loads are counted through the page requests the fixture's server records.
 */
#include "catalog/refresh_catalog.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "catalog/catalog_fixture.h"

namespace zyq::catalog {
namespace {

using namespace std::chrono_literals;
using test::json_reply;

// A monotonic clock that moves only when the test says so.
struct ManualClock {
  // The counter sits behind a shared_ptr, so the closure installed in the service and this object
  // see the same time, and advance calls made after installation take effect.
  std::shared_ptr<std::atomic<std::int64_t>> nanoseconds = std::make_shared<std::atomic<std::int64_t>>(0);

  MonotonicClock clock() const {
    // The closure captures the shared_ptr by value, so it keeps the counter alive for as long as
    // the service holds the clock.
    return [now = nanoseconds] { return MonotonicInstant(std::chrono::nanoseconds(now->load())); };
  }
  // A duration<double> lets tests move by fractions such as 589.9 s; the cast truncates to whole
  // nanoseconds.
  void advance(std::chrono::duration<double> by) const {
    *nanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(by).count();
  }
};

class RefreshCatalog : public test::CatalogFixture {
 public:
  RefreshCatalog() {
    service_.setup = setup();
    service_.setup.clock = clock_.clock();
    // Every page is signed with the fixture's signer, so a successful load has sig_valid true.
    serve_pages([this](int page) { return test::signed_reply(signer_, test::catalog_page(page * 100, 2, 2)); });
  }

  // The first load adds exactly one page request, so the count of requests stands for the number
  // of loads.
  std::size_t loads() const { return page_queries().size(); }

  ManualClock clock_;
  CatalogService service_;
};

TEST_F(RefreshCatalog, ReusesTheCatalogForLessThan600Seconds) {
  Result<LoadedCatalog> first = refresh_catalog(service_, client_);
  ASSERT_TRUE(first.has_value()) << format_updater_error(first.error());
  EXPECT_EQ(loads(), 1u);

  clock_.advance(10s);
  Result<LoadedCatalog> again = refresh_catalog(service_, client_);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(loads(), 1u);
  EXPECT_EQ(again->entries, first->entries);
  EXPECT_EQ(again->source, first->source);
  EXPECT_EQ(again->sig_valid, first->sig_valid);
  // An unchanged loaded_at shows that the stored catalog was returned, not a fresh load.
  EXPECT_EQ(again->loaded_at, first->loaded_at);

  clock_.advance(589.9s);  // 599.9 s old
  ASSERT_TRUE(refresh_catalog(service_, client_).has_value());
  EXPECT_EQ(loads(), 1u);

  clock_.advance(0.1s);  // 600 s old
  Result<LoadedCatalog> renewed = refresh_catalog(service_, client_);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_EQ(loads(), 2u);
  // 10 s + 589.9 s + 0.1 s = 600 s, so the new loaded_at is exactly 600 s after the first one.
  EXPECT_EQ(renewed->loaded_at - first->loaded_at, 600s);
}

TEST_F(RefreshCatalog, AFailedLoadReturnsItsErrorAndKeepsTheSlot) {
  ASSERT_TRUE(refresh_catalog(service_, client_).has_value());
  // The slot is copied before the failing refresh so its loaded_at can be compared afterwards.
  const std::optional<LoadedCatalog> stored = service_.slot.copy();

  clock_.advance(600s);
  serve_pages([](int) { return json_reply("down", 500); });
  // A community list that does not parse ends the load even with a cache.
  server_.route("GET", "/community/plugins.json", json_reply("not json"));
  testing::internal::CaptureStderr();
  Result<LoadedCatalog> failed = refresh_catalog(service_, client_);
  // The lookup after a failed reload is empty and has no verdict; it does not fall back to the
  // stale slot.
  RefreshedLookup lookup = refresh_catalog_lookup(service_, client_);
  testing::internal::GetCapturedStderr();

  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(format_updater_error(failed.error()).starts_with("其他错误: 官方目录解析失败: "));
  EXPECT_TRUE(lookup.lookup.empty());
  EXPECT_EQ(lookup.sig_valid, std::nullopt);
  ASSERT_TRUE(service_.slot.copy().has_value());
  // The failed load leaves the earlier catalog in the slot with its original load time.
  EXPECT_EQ(service_.slot.copy()->loaded_at, stored->loaded_at);
}

TEST_F(RefreshCatalog, ScansReuseAFailedLoadForLessThan600Seconds) {
  serve_pages([](int) { return json_reply("down", 500); });
  server_.route("GET", "/community/plugins.json", json_reply("not json"));
  testing::internal::CaptureStderr();
  // Starting with LoadAgain shows that the failure is stored even when the caller asked for a
  // fresh attempt.
  Result<LoadedCatalog> failed = refresh_catalog(service_, client_, AfterFailure::LoadAgain);
  ASSERT_FALSE(failed.has_value());
  const std::size_t requests = server_.requests().size();

  // The scans that follow take the outcome instead of trying every source again.
  clock_.advance(599.9s);
  RefreshedLookup lookup = refresh_catalog_lookup(service_, client_);
  Result<LoadedCatalog> again = refresh_catalog(service_, client_);
  // No new request at 599.9 s shows that both the lookup and the plain refresh took the stored
  // failure.
  EXPECT_EQ(server_.requests().size(), requests);
  EXPECT_TRUE(lookup.lookup.empty());
  EXPECT_EQ(lookup.sig_valid, std::nullopt);
  ASSERT_FALSE(again.has_value());
  // The reused outcome carries the same error as the original failure.
  EXPECT_EQ(again.error(), failed.error());

  // The market list tries again at once; so does everyone after 600 seconds.
  ASSERT_FALSE(refresh_catalog(service_, client_, AfterFailure::LoadAgain).has_value());
  const std::size_t retried = server_.requests().size();
  EXPECT_GT(retried, requests);
  clock_.advance(600s);
  // Pages are signed again, so the load that happens after 600 s can succeed.
  serve_pages([this](int page) { return test::signed_reply(signer_, test::catalog_page(page * 100, 2, 2)); });
  RefreshedLookup recovered = refresh_catalog_lookup(service_, client_);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(recovered.lookup.size(), 2u);
  EXPECT_EQ(recovered.sig_valid, true);

  // A success clears the failure: a later stale catalog loads again.
  clock_.advance(600s);
  const std::size_t before = loads();
  ASSERT_TRUE(refresh_catalog(service_, client_).has_value());
  // After a success, a catalog that has gone stale is loaded normally again; the earlier failure
  // no longer blocks it.
  EXPECT_EQ(loads(), before + 1);
}

TEST_F(RefreshCatalog, LookupCarriesTheVerdict) {
  RefreshedLookup refreshed = refresh_catalog_lookup(service_, client_);
  EXPECT_EQ(refreshed.sig_valid, true);
  EXPECT_EQ(refreshed.lookup.size(), 2u);
  // The signed page built from page * 100 holds an id of "plugin-100".
  EXPECT_TRUE(refreshed.lookup.contains("plugin-100"));
}

}  // namespace
}  // namespace zyq::catalog
