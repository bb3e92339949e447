/*
 * Fetches the update manifest over HTTP with a size and time limit, refuses it unless its
 * signature verifies, parses it and compares its version with the running program's.
 * fetch_manifest is the shared path: each failure stage may print a line tagged for the caller and
 * returns the user-facing reason built by no_manifest. fetch_update_manifest wraps it for the
 * manual path, turning a failure into a SelfUpdateInfo carrying only check_error and a success
 * into one whose availability comes from offers_update.
 */
#include "self_update/update_manifest.h"

#include <string>

#include "net/bounded_fetch.h"
#include "diagnostics/error_stream.h"
#include "model/program_version.h"
#include "model/semver.h"
#include "net/http_response.h"
#include "net/http_status.h"
#include "self_update/release_digest.h"

namespace zyq::self_update {
namespace {

// A manifest is a few lines; anything near this size is not one.
constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

// Per-caller diagnostics; report_status decides whether a non-success HTTP status is printed or
// only returned.
struct Lines {
  std::string_view tag;
  std::string_view bad_signature;
  bool report_status;
};

// SelfUpdate gets report_status false; Background, the only other caller kind, prints statuses.
Lines lines_of(ManifestCaller caller) {
  if (caller == ManifestCaller::SelfUpdate) {
    return {"[self_update] ", "⚠️ 版本清单签名验证失败，拒绝更新", false};
  }
  return {"[auto-update] ", "⚠️ 版本清单签名验证失败，跳过后台更新检查", true};
}

void print(const Lines& lines, std::string_view text) {
  diagnostics::write_error_line(std::string(lines.tag) + std::string(text) + "\n");
}

// Why no manifest was learned, as the user reads it: the failure of the
// diagnostic line, said of the manifest.
std::unexpected<std::string> no_manifest(std::string_view failure) {
  // The returned reason is the failure text prefixed, so it matches the printed line except for
  // signature failures, whose printed wording comes from Lines.
  return std::unexpected("版本清单" + std::string(failure));
}

}  // namespace

bool is_newer_release(std::string_view version) {
  const auto running = parse_semver(kProgramVersion);
  const auto offered = parse_semver(version);
  if (!running || !offered) return false;
  return compare_semver(*offered, *running) == std::weak_ordering::greater;
}

bool offers_update(const UR& manifest) {
  // A newer version whose sha256 expected_digest rejects still reports no update.
  return is_newer_release(manifest.version) && expected_digest(manifest.sha256).has_value();
}

std::expected<UR, std::string> fetch_manifest(std::string_view url, const catalog::SignatureVerifier& verifier,
                                              ManifestCaller caller) {
  const Lines lines = lines_of(caller);
  // A fresh client per call, limited only by the total timeout.
  const net::HttpClient client(net::ClientOptions{.total_timeout = kManifestTimeout, .connect_timeout = std::nullopt});
  net::HttpRequest request;
  request.url = std::string(url);

  // The client's own limit is the only one a manifest request has.
  auto response = net::fetch_bounded(client, request, kMaxManifestBytes,
                                         std::chrono::steady_clock::now() + kManifestTimeout);
  if (!response) {
    // A Body-stage failure means a response arrived but its body could not be read; every earlier
    // stage gets the request-failed wording.
    const bool sent = response.error().stage == net::FetchFailure::Stage::Body;
    const std::string failure = std::string(sent ? "读取 body 失败: " : "请求失败: ") + response.error().error.message;
    print(lines, failure);
    return no_manifest(failure);
  }
  if (!net::is_success(response->status)) {
    const std::string failure = "返回非成功状态: " + net::status_text(response->status);
    if (lines.report_status) print(lines, failure);
    return no_manifest(failure);
  }
  // Only the maker's key may announce a release: a manifest without a
  // signature is refused like one whose signature fails.
  if (const auto verdict = catalog::response_signature_verdict(*response, verifier); verdict != true) {
    print(lines, lines.bad_signature);
    return no_manifest(verdict.has_value() ? "签名验证失败" : "缺少签名");
  }
  auto manifest = parse_update_manifest(response->body);
  if (!manifest) {
    const std::string failure = "解析失败: " + manifest.error();
    print(lines, failure);
    return no_manifest(failure);
  }
  return std::move(*manifest);
}

SelfUpdateInfo fetch_update_manifest(const UpdateSource& source) {
  auto manifest = fetch_manifest(manifest_url(source), source.verifier, ManifestCaller::SelfUpdate);
  // Only check_error is set; every other field keeps its default.
  if (!manifest) return SelfUpdateInfo{.check_error = std::move(manifest.error())};
  // Designated initializers run in order, so offers_update reads manifest->sha256 before
  // expected_sha256 moves it out; moving the digest any earlier would make every update look
  // unavailable.
  return SelfUpdateInfo{
      .available = offers_update(*manifest),
      .current_version = std::string(kProgramVersion),
      .latest_version = manifest->version,
      .changelog = std::move(manifest->changelog),
      .release_url = std::move(manifest->release_url),
      .is_mandatory = manifest->is_mandatory,
      .expected_sha256 = std::move(manifest->sha256),
  };
}

}  // namespace zyq::self_update
