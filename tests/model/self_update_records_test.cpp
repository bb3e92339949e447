/*
 * Tests reading an update manifest and writing the self-update and auto-update records.
 * parse_update_manifest accepts either an object keyed by field name or a five-element array in
 * field order. Each input is checked through its compact rewrite, so absent fields show up as an
 * empty changelog, a null release_url and sha256, and a false is_mandatory. Refused inputs must
 * give the exact error text, including line and column. The writer tests fix key order and show
 * which optional keys are left out rather than written as null.
 */
#include "model/self_update_records.h"

#include <gtest/gtest.h>

#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

// The expected rewrite when only version is given. The other four fields take their defaults, and
// the missing digest is written as null.
constexpr std::string_view kOnlyVersion =
    R"({"version":"1.15.0","changelog":[],"release_url":null,"is_mandatory":false,"sha256":null})";
constexpr std::string_view kFull =
    R"({"version":"1.15.0","changelog":["修复","new"],"release_url":"https://r/x","is_mandatory":true,"sha256":"ab12"})";

TEST(UpdateManifest, ReadsBothForms) {
  // The third input shows that explicit nulls read the same as absent fields and that an unknown
  // key such as signature is ignored. The fourth shows that whitespace and newlines around the
  // object are skipped.
  const ReadCase cases[] = {
      {R"({"version":"1.15.0"})", kOnlyVersion},
      {R"(["1.15.0"])", kOnlyVersion},
      {R"({"version":"1.15.0","sha256":null,"release_url":null,"signature":"x"})", kOnlyVersion},
      {"\n {\"version\":\"1.15.0\"} \t\r\n", kOnlyVersion},
      {kFull, kFull},
      {R"(["1.15.0",["修复","new"],"https://r/x",true,"ab12"])", kFull},
  };
  model_test::expect_outcomes(parse_update_manifest, cases);
}

TEST(UpdateManifest, RefusesWhatTheRecordDoesNotAllow) {
  // Columns are 1-based and point where reading stopped. In "{}" that is the closing brace at
  // column 2. In the six-element array it is the extra 1 at column 30: the brackets, the quoted
  // version, two commas, [], null, false and null fill columns 1 to 29. Arrays must have exactly
  // five elements, and an object may not repeat a key.
  const ReadCase cases[] = {
      {"{}", "missing field `version` at line 1 column 2"},
      {"[]", "invalid length 0, expected struct UR with 5 elements at line 1 column 2"},
      {R"(["1.15.0",[],null,false,null,1])", "trailing characters at line 1 column 30"},
      {R"({"version":"1.15.0","changelog":null})", "invalid type: null, expected a sequence at line 1 column 36"},
      {R"({"version":"1.15.0","is_mandatory":null})", "invalid type: null, expected a boolean at line 1 column 39"},
      {R"({"version":"1.15.0","changelog":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 38"},
      {R"({"version":null})", "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"1.15.0","version":"1.16.0"})", "duplicate field `version` at line 1 column 29"},
      {"7", "invalid type: integer `7`, expected struct UR at line 1 column 1"},
      {R"({"version":"1.15.0"} x)", "trailing characters at line 1 column 22"},
  };
  model_test::expect_outcomes(parse_update_manifest, cases);
}

TEST(SelfUpdateInfo, WritesTheDigestOnlyWhenThereIsOne) {
  // A default record writes latest_version and release_url as null but leaves expected_sha256 and
  // check_error out entirely. Its current_version is 1.14.1.
  EXPECT_EQ(self_update_info_to_json(SelfUpdateInfo{}),
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"changelog":[],)"
            R"("release_url":null,"is_mandatory":false})");

  SelfUpdateInfo found;
  found.available = true;
  found.latest_version = "1.15.0";
  found.changelog = {"a", "b"};
  found.release_url = "https://r/x";
  found.is_mandatory = true;
  EXPECT_EQ(self_update_info_to_json(found),
            R"({"available":true,"current_version":"1.14.1","latest_version":"1.15.0","changelog":["a","b"],)"
            R"("release_url":"https://r/x","is_mandatory":true})");

  // Once a digest is set, expected_sha256 is appended after is_mandatory, the only change from the
  // previous output.
  found.expected_sha256 = "ab12";
  EXPECT_EQ(self_update_info_to_json(found),
            R"({"available":true,"current_version":"1.14.1","latest_version":"1.15.0","changelog":["a","b"],)"
            R"("release_url":"https://r/x","is_mandatory":true,"expected_sha256":"ab12"})");

  // Why a check learned nothing comes last, and only when there is a reason.
  const SelfUpdateInfo unanswered{.check_error = "版本清单请求失败: \"x\""};
  EXPECT_EQ(self_update_info_to_json(unanswered),
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"changelog":[],)"
            R"("release_url":null,"is_mandatory":false,"check_error":"版本清单请求失败: \"x\""})");
}

TEST(AutoUpdateState, IsWrittenWithAllEightKeys) {
  AutoUpdateState state{.available = false,
                        .current_version = std::string(kProgramVersion),
                        .latest_version = std::nullopt,
                        .download_percent = 0,
                        .download_phase = "idle",
                        .download_message = "",
                        .is_downloaded = false,
                        .temp_path = std::nullopt};
  // Unlike SelfUpdateInfo, all eight keys are written even when empty. The absent latest_version
  // and temp_path appear as null, and current_version taken from kProgramVersion matches 1.14.1.
  EXPECT_EQ(auto_update_state_to_json(state),
            R"({"available":false,"current_version":"1.14.1","latest_version":null,"download_percent":0,)"
            R"("download_phase":"idle","download_message":"","is_downloaded":false,"temp_path":null})");

  state.available = true;
  state.latest_version = "1.15.0";
  state.download_percent = 100;
  state.download_phase = "done";
  state.download_message = "下载完成，请安装";
  state.is_downloaded = true;
  // Setting every optional field shows that the non-ASCII message and the path are written
  // unescaped, in the same key order.
  state.temp_path = "/run/user/1000/zyq-plugin-updater/update";
  EXPECT_EQ(auto_update_state_to_json(state),
            R"({"available":true,"current_version":"1.14.1","latest_version":"1.15.0","download_percent":100,)"
            R"("download_phase":"done","download_message":"下载完成，请安装","is_downloaded":true,)"
            R"("temp_path":"/run/user/1000/zyq-plugin-updater/update"})");
}

}  // namespace
}  // namespace zyq
