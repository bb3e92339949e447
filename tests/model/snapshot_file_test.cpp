/*
 * Tests reading and writing snapshot files. parse_snapshot_file takes either an object with
 * camelCase keys or an array in field order, and each accepted input is checked through its
 * compact rewrite. An entry's npmName and githubRepo become empty strings when absent.
 * formatVersion, entries and an entry's version must be present. Refused inputs must give the
 * exact error text and position. The pretty writer test fixes the indentation and key order, then
 * reads its own output back to an equal record.
 */
#include "model/snapshot_file.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

// Also the rewrite of the minimal array form, so it fixes the key order formatVersion, exportedAt,
// sourceDir, entries.
constexpr std::string_view kEmpty = R"({"formatVersion":1,"exportedAt":"","sourceDir":"","entries":[]})";
constexpr std::string_view kOneEntry =
    R"({"formatVersion":1,"exportedAt":"2026-03-01T01:15:02Z","sourceDir":"/p","entries":[)"
    R"({"id":"a","name":"A","version":"1.0.0","npmName":"","githubRepo":""}]})";

TEST(SnapshotFile, ReadsBothForms) {
  // Keys may come in any order, and unknown keys are skipped even when they hold nested values.
  // Matching is case-sensitive, so NpmName is ignored and npmName stays empty. An entry array may
  // stop after version, with the last two fields filled with empty strings. formatVersion is not
  // limited to 1 and accepts up to 4294967295.
  const ReadCase cases[] = {
      {kEmpty, kEmpty},
      {R"([1,"","",[]])", kEmpty},
      {R"({"entries":[],"sourceDir":"","exportedAt":"","formatVersion":1,"note":{"x":[1]}})", kEmpty},
      {R"({"formatVersion":2,"exportedAt":"","sourceDir":"","entries":[]})",
       R"({"formatVersion":2,"exportedAt":"","sourceDir":"","entries":[]})"},
      {R"({"formatVersion":4294967295,"exportedAt":"","sourceDir":"","entries":[]})",
       R"({"formatVersion":4294967295,"exportedAt":"","sourceDir":"","entries":[]})"},
      {R"({"formatVersion":1,"exportedAt":"2026-03-01T01:15:02Z","sourceDir":"/p",
          "entries":[{"id":"a","name":"A","version":"1.0.0","NpmName":"x","extra":null}]})",
       kOneEntry},
      {R"([1,"2026-03-01T01:15:02Z","/p",[["a","A","1.0.0"]]])", kOneEntry},
      {R"([1,"2026-03-01T01:15:02Z","/p",[["a","A","1.0.0","",""]]])", kOneEntry},
      {R"([1,"e","s",[["a","A","1.0.0","@s/a","o/a"]]])",
       R"({"formatVersion":1,"exportedAt":"e","sourceDir":"s","entries":[)"
       R"({"id":"a","name":"A","version":"1.0.0","npmName":"@s/a","githubRepo":"o/a"}]})"},
  };
  model_test::expect_outcomes(parse_snapshot_file, cases);
}

TEST(SnapshotFile, RefusesWhatTheFormatDoesNotAllow) {
  // formatVersion is read as an unsigned 32-bit integer, so 4294967296, -1 and 1.0 are refused.
  // For 4294967296 the column is 27, its last digit, because {"formatVersion": takes 17
  // characters. The array form needs exactly four elements, and its entries need five at most. A
  // leading UTF-8 byte order mark is not skipped and fails at column 1.
  const ReadCase cases[] = {
      {R"({"formatVersion":1,"exportedAt":"","sourceDir":""})", "missing field `entries` at line 1 column 50"},
      {R"({"exportedAt":"","sourceDir":""})", "missing field `formatVersion` at line 1 column 32"},
      {R"({"formatVersion":4294967296,"exportedAt":"","sourceDir":"","entries":[]})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 27"},
      {R"({"formatVersion":-1,"exportedAt":"","sourceDir":"","entries":[]})",
       "invalid value: integer `-1`, expected u32 at line 1 column 19"},
      {R"({"formatVersion":1.0,"exportedAt":"","sourceDir":"","entries":[]})",
       "invalid type: floating point `1.0`, expected u32 at line 1 column 20"},
      {R"({"formatVersion":null})", "invalid type: null, expected u32 at line 1 column 21"},
      {R"({"formatVersion":1,"formatVersion":1})", "duplicate field `formatVersion` at line 1 column 34"},
      {R"({"formatVersion":1,"exportedAt":"","sourceDir":"","entries":null})",
       "invalid type: null, expected a sequence at line 1 column 64"},
      // Null is never the same as absent here.
      {R"([1,"","",[{"id":"a","name":"A","version":"1","npmName":null}]])",
       "invalid type: null, expected a string at line 1 column 59"},
      {R"([1,"","",[{"id":"a","name":"A","githubRepo":""}]])", "missing field `version` at line 1 column 47"},
      {R"([1,"",""])", "invalid length 3, expected struct SnapshotFile with 4 elements at line 1 column 9"},
      {R"([1,"","",[],0])", "trailing characters at line 1 column 13"},
      {R"([1,"","",[["a","A"]]])", "invalid length 2, expected struct SnapshotEntry with 5 elements at line 1 column 19"},
      {R"([1,"","",[["a","A","1","","",""]]])", "trailing characters at line 1 column 30"},
      {R"([1,"","",[1]])", "invalid type: integer `1`, expected struct SnapshotEntry at line 1 column 11"},
      {R"("snapshot")", "invalid type: string \"snapshot\", expected struct SnapshotFile at line 1 column 10"},
      {"\xEF\xBB\xBF[1,\"\",\"\",[]]", "expected value at line 1 column 1"},
      {R"([1,"","",[]] [])", "trailing characters at line 1 column 14"},
  };
  model_test::expect_outcomes(parse_snapshot_file, cases);
}

TEST(SnapshotFile, ThePrettyFormKeepsTheKeyOrder) {
  const SnapshotFile file{.format_version = 1,
                          .exported_at = "2026-03-01T01:15:02Z",
                          .source_dir = "/插件",
                          .entries = {{.id = "a", .name = "A", .version = "1.0.0", .npm_name = "a-npm"}}};
  // write_pretty puts each key on its own line with two-space indents and no trailing newline. It
  // keeps non-ASCII text raw and writes the unset githubRepo as an empty string.
  const std::string text = json::write_pretty(file);
  EXPECT_EQ(text,
            "{\n"
            "  \"formatVersion\": 1,\n"
            "  \"exportedAt\": \"2026-03-01T01:15:02Z\",\n"
            "  \"sourceDir\": \"/插件\",\n"
            "  \"entries\": [\n"
            "    {\n"
            "      \"id\": \"a\",\n"
            "      \"name\": \"A\",\n"
            "      \"version\": \"1.0.0\",\n"
            "      \"npmName\": \"a-npm\",\n"
            "      \"githubRepo\": \"\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Reading the pretty text back must give an equal record, so the writer and the reader agree on
  // key names and defaults.
  auto read = parse_snapshot_file(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, file);
}

TEST(SnapshotApplyItem, TheResultsAreOneCompactArray) {
  EXPECT_EQ(snapshot_apply_results_to_json({}), "[]");
  const std::vector<SnapshotApplyItem> results = {
      {.id = "a", .name = "A", .status = "installed", .detail = "已安装 a@1.0.0"},
      {.id = "b", .name = "B", .status = "failed", .detail = "npm ERR!\n\"x\""},
  };
  // The newline and quotes in detail come out as \n and \" escapes, while the non-ASCII text stays
  // raw.
  EXPECT_EQ(snapshot_apply_results_to_json(results),
            R"([{"id":"a","name":"A","status":"installed","detail":"已安装 a@1.0.0"},)"
            R"({"id":"b","name":"B","status":"failed","detail":"npm ERR!\n\"x\""}])");
}

}  // namespace
}  // namespace zyq
