/*
 * Tests the readers for three server responses, a batch update check, a compatibility check and a
 * GitHub release, and the writer for update progress payloads. Each reader accepts an object keyed
 * by field name or an array in field order. Results are checked through the compact rewrite or the
 * exact error text. release_with_assets wraps asset text in a release body padded with keys the
 * reader skips. object_without drops one member, so each required key can be removed in turn. A
 * missing key is reported at its object's closing brace, which makes the expected column
 * computable.
 */
#include "model/update_check_records.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

// A row with only id. latest, tarball and sha become null, and update_available becomes false.
constexpr std::string_view kRowA =
    R"({"results":[{"id":"a","latest":null,"tarball":null,"sha":null,"update_available":false}]})";
constexpr std::string_view kRowFull =
    R"({"results":[{"id":"a","latest":"2.0.0","tarball":"https://t/a.tgz","sha":"ab","update_available":true}]})";

TEST(BatchCheckResponse, ReadsRows) {
  // Rows may be objects or arrays. The array form of the whole body is a one-element array holding
  // the row list. Unknown keys inside a row are skipped even when they hold nested values.
  const ReadCase cases[] = {
      {R"({"results":[]})", R"({"results":[]})"},
      {"[[]]", R"({"results":[]})"},
      {"{\"results\":[]}\n  \r\n", R"({"results":[]})"},
      {R"({"results":[{"id":"a"}]})", kRowA},
      {R"({"results":[["a"]]})", kRowA},
      {R"({"results":[{"id":"a","latest":null,"extra":{"x":[1,2]}}]})", kRowA},
      {kRowFull, kRowFull},
      {R"([[["a","2.0.0","https://t/a.tgz","ab",true]]])", kRowFull},
  };
  model_test::expect_outcomes(parse_batch_check_response, cases);
}

TEST(BatchCheckResponse, RefusesBadBodiesAndRows) {
  // The body array must have exactly one element, and a row array exactly five. Keys are
  // case-sensitive, so ID does not count as id. A missing key is reported at its object's closing
  // brace: column 30 in the latest-only case and 22 in the ID case.
  const ReadCase cases[] = {
      {"{}", "missing field `results` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct Resp with 1 element at line 1 column 2"},
      {"[[],[]]", "trailing characters at line 1 column 5"},
      {R"({"results":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"results":[{"latest":"1.0.0"}]})", "missing field `id` at line 1 column 30"},
      {R"({"results":[{"ID":"a"}]})", "missing field `id` at line 1 column 22"},
      {R"({"results":[[]]})", "invalid length 0, expected struct BatchCheckResult with 5 elements at line 1 column 14"},
      {R"({"results":[{"id":"a","update_available":null}]})",
       "invalid type: null, expected a boolean at line 1 column 45"},
      // A null counts as the key being present.
      {R"({"results":[{"id":"a","latest":null,"latest":"1.0.0"}]})", "duplicate field `latest` at line 1 column 44"},
      {R"({"results":[{"id":"a"},["b","1.0.0",null,null,"no"]]})",
       "invalid type: string \"no\", expected a boolean at line 1 column 50"},
      {R"({"results":[]} {})", "trailing characters at line 1 column 16"},
      {"null", "invalid type: null, expected struct Resp at line 1 column 4"},
  };
  model_test::expect_outcomes(parse_batch_check_response, cases);
}

// The defaults for a compat body that says nothing: compatible and note are null, conflicts is
// empty, and has_blocking_conflict is true rather than false.
constexpr std::string_view kNoVerdict = R"({"compatible":null,"note":null,"conflicts":[],"has_blocking_conflict":true})";

TEST(CompatCheckResponse, ReadsVerdictsAndConflicts) {
  const std::string full =
      R"({"compatible":false,"note":"需要升级","conflicts":[{"conflict_with":"x","reason":"r","severity":"high"}],)"
      R"("has_blocking_conflict":false})";
  // Both {} and [] read as kNoVerdict, so all four fields may be absent in either form. A conflict
  // needs only conflict_with, and its reason and severity become null.
  const ReadCase cases[] = {
      {"{}", kNoVerdict},
      {"[]", kNoVerdict},
      {R"({"compatible":null})", kNoVerdict},
      {full, full},
      {R"([false,"需要升级",[["x","r","high"]],false])", full},
      {R"({"conflicts":[["x"]]})",
       R"({"compatible":null,"note":null,"conflicts":[{"conflict_with":"x","reason":null,"severity":null}],"has_blocking_conflict":true})"},
      {R"({"conflicts":[{"conflict_with":"x","reason":null}]})",
       R"({"compatible":null,"note":null,"conflicts":[{"conflict_with":"x","reason":null,"severity":null}],"has_blocking_conflict":true})"},
  };
  model_test::expect_outcomes(parse_compat_check_response, cases);
}

TEST(CompatCheckResponse, OneBadConflictFailsTheBody) {
  // has_blocking_conflict may be absent but not null. compatible may be null but must be a boolean
  // when it is a value. A fifth array element fails at that element, column 20.
  const ReadCase cases[] = {
      {R"({"conflicts":null})", "invalid type: null, expected a sequence at line 1 column 17"},
      {R"({"conflicts":[{"reason":"r"}]})", "missing field `conflict_with` at line 1 column 28"},
      {R"({"conflicts":[[]]})", "invalid length 0, expected struct CompatConflict with 3 elements at line 1 column 16"},
      {R"({"has_blocking_conflict":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 30"},
      {R"({"has_blocking_conflict":null})", "invalid type: null, expected a boolean at line 1 column 29"},
      {R"({"compatible":1})", "invalid type: integer `1`, expected a boolean at line 1 column 15"},
      {"[null,null,[],true,1]", "trailing characters at line 1 column 20"},
  };
  model_test::expect_outcomes(parse_compat_check_response, cases);
}

// A release body as GitHub writes it, around one list of assets.
std::string release_with_assets(std::string_view assets) {
  // url, id, draft, author and reactions surround the keys the reader needs, so every test using
  // this body also shows that they are skipped. The prefix up to the assets bracket is 147
  // characters.
  return R"({"url":"https://api/1","id":1,"tag_name":"v1.2.0","name":"R","draft":false,"author":{"login":"me"},)"
         R"("html_url":"https://h","body":"notes","assets":[)" +
         std::string(assets) + R"(],"published_at":"2024-01-01T00:00:00Z","reactions":{"+1":0}})";
}

// An asset with size 0, the lowest value the u64 size field accepts.
constexpr std::string_view kZipAsset =
    R"({"name":"a.zip","browser_download_url":"https://d/a.zip","size":0,"content_type":"application/zip"})";

TEST(GitHubRelease, ReadsReleasesAndAssets) {
  // The rewrite keeps only six keys, in the order tag_name, name, html_url, body, assets,
  // published_at.
  const std::string no_files =
      R"({"tag_name":"v1.2.0","name":"R","html_url":"https://h","body":"notes","assets":[],"published_at":"2024-01-01T00:00:00Z"})";
  const std::string one_file =
      R"({"tag_name":"v1.2.0","name":"R","html_url":"https://h","body":"notes","assets":[)" + std::string(kZipAsset) +
      R"(],"published_at":"2024-01-01T00:00:00Z"})";
  // Each row pairs an input with its expected rewrite. A null name or body is read as an empty
  // string, whereas the other readers either keep null or refuse it.
  const std::string cases[][2] = {
      {release_with_assets(""), no_files},
      {release_with_assets(kZipAsset), one_file},
      {R"(["v1.2.0","R","https://h","notes",[["a.zip","https://d/a.zip",0,"application/zip"]],"2024-01-01T00:00:00Z"])",
       one_file},
      // GitHub answers null for an empty title or empty notes.
      {R"({"tag_name":"v1","name":null,"html_url":"h","body":null,"assets":[],"published_at":"p"})",
       R"({"tag_name":"v1","name":"","html_url":"h","body":"","assets":[],"published_at":"p"})"},
      {R"(["v1",null,"h",null,[],"p"])",
       R"({"tag_name":"v1","name":"","html_url":"h","body":"","assets":[],"published_at":"p"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_test::outcome_of(parse_github_release(c[0])), c[1]) << c[0];
  }
}

TEST(GitHubRelease, RefusesIncompleteReleasesAndAssets) {
  // Only name and body accept null; tag_name and assets do not. Asset size is u64, so -1 and 1.5
  // are refused. Columns count from the start of the whole release. In the three-element asset
  // case, the 147 prefix characters put the asset's closing bracket at column 162.
  const std::string cases[][2] = {
      {R"({"tag_name":"v1","name":"n","html_url":"h","body":"b","assets":[]})",
       "missing field `published_at` at line 1 column 66"},
      {R"({"tag_name":null,"name":"n","html_url":"h","body":"b","assets":[],"published_at":"p"})",
       "invalid type: null, expected a string at line 1 column 16"},
      {R"({"tag_name":"v1","name":"n","html_url":"h","body":"b","assets":null,"published_at":"p"})",
       "invalid type: null, expected a sequence at line 1 column 67"},
      {R"(["v1","n","h","b",[]])", "invalid length 5, expected struct GitHubRelease with 6 elements at line 1 column 21"},
      {R"({"name":"n","body":null,"name":null})", "duplicate field `name` at line 1 column 30"},
      {release_with_assets(R"({"name":"a.zip","browser_download_url":"u","size":-1,"content_type":"c"})"),
       "invalid value: integer `-1`, expected u64 at line 1 column 199"},
      {release_with_assets(R"({"name":"a.zip","browser_download_url":"u","size":1.5,"content_type":"c"})"),
       "invalid type: floating point `1.5`, expected u64 at line 1 column 200"},
      {release_with_assets(R"({"name":"a.zip","browser_download_url":"u","size":1})"),
       "missing field `content_type` at line 1 column 199"},
      {release_with_assets(R"(["a.zip","u",1])"),
       "invalid length 3, expected struct GitHubAsset with 4 elements at line 1 column 162"},
      {release_with_assets(kZipAsset) + "\n{}", "trailing characters at line 2 column 1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(model_test::outcome_of(parse_github_release(c[0])), c[1]) << c[0];
  }
}

// An object of the given members, leaving out the one at `skip`.
std::string object_without(const std::vector<std::pair<std::string, std::string>>& members, std::size_t skip) {
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i == skip) continue;
    // A comma is added only after the opening brace has been followed by a member, so skipping the
    // first member leaves no leading comma.
    if (out.size() > 1) out += ",";
    out += "\"" + members[i].first + "\":" + members[i].second;
  }
  return out + "}";
}

TEST(GitHubRelease, EveryKeyIsRequired) {
  const std::vector<std::pair<std::string, std::string>> release = {
      {"tag_name", R"("v1")"}, {"name", R"("n")"}, {"html_url", R"("h")"},
      {"body", R"("b")"},      {"assets", "[]"},   {"published_at", R"("p")"},
  };
  for (std::size_t i = 0; i < release.size(); ++i) {
    // The closing brace is the body's last character, so the expected column for the missing key
    // equals body.size().
    const std::string body = object_without(release, i);
    EXPECT_EQ(model_test::outcome_of(parse_github_release(body)),
              "missing field `" + release[i].first + "` at line 1 column " + std::to_string(body.size()));
  }
  const std::vector<std::pair<std::string, std::string>> asset = {
      {"name", R"("a.zip")"}, {"browser_download_url", R"("u")"}, {"size", "1"}, {"content_type", R"("c")"}};
  const std::string prefix = R"(["v1","n","h","b",[)";
  // Each asset is tested inside the array form of a release. The asset's closing brace, and so the
  // expected column, sits at prefix.size() plus one_asset.size().
  for (std::size_t i = 0; i < asset.size(); ++i) {
    const std::string one_asset = object_without(asset, i);
    EXPECT_EQ(model_test::outcome_of(parse_github_release(prefix + one_asset + R"(],"p"])")),
              "missing field `" + asset[i].first + "` at line 1 column " +
                  std::to_string(prefix.size() + one_asset.size()));
  }
}

TEST(UpdateProgressPayload, IsOneCompactObjectInKeyOrder) {
  EXPECT_EQ(update_progress_payload_to_json(
                {.plugin_id = "demo", .phase = "complete", .percent = 100, .message = "更新完成"}),
            R"({"plugin_id":"demo","phase":"complete","percent":100,"message":"更新完成"})");
  EXPECT_EQ(update_progress_payload_to_json({.plugin_id = "a\\b", .phase = "download", .percent = 0, .message = "\t"}),
            R"({"plugin_id":"a\\b","phase":"download","percent":0,"message":"\t"})");
}

}  // namespace
}  // namespace zyq
