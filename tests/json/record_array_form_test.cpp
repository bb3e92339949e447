// Records in the array form: elements in declaration order, left-over keys,
// the length error and surplus elements.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/test_records.h"

namespace zyq::json {
namespace {

using json_test::Conflict;
using json_test::Downloads;
using json_test::Manifest;
using json_test::Settings;

TEST(JsonRecordArrayForm, ElementsFollowTheDeclarationOrder) {
  // Four elements fill the first four fields in declaration order, and the rest keep their
  // defaults, such as server_port 22.
  auto settings = read_text<Settings>(R"(["https://p", "/d", true, false])");
  ASSERT_TRUE(settings) << settings.error();
  EXPECT_EQ(settings->proxy_base_url, "https://p");
  EXPECT_EQ(settings->plugin_directory, "/d");
  EXPECT_TRUE(settings->auto_check_updates);
  EXPECT_FALSE(settings->backup_before_update);
  EXPECT_EQ(settings->server_port, 22);

  // Seven elements fill every field, the sixth being the port.
  auto full = read_text<Settings>(R"(["p","d",false,false,"r",2022,"u"])");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->install_registry, "r");
  EXPECT_EQ(full->server_port, 2022);
  EXPECT_EQ(full->server_user, "u");

  // Two elements are enough for Manifest, and type and enabled keep their defaults.
  auto manifest = read_text<Manifest>(R"(["a","b"])");
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->type, "plugin");
  EXPECT_TRUE(manifest->enabled);
}

TEST(JsonRecordArrayForm, FailuresAndTheirPositions) {
  struct Case {
    std::string_view input;
    std::string_view error;
  };
  const Case settings_cases[] = {
      {"[]", "invalid length 0, expected struct Settings with 7 elements at line 1 column 2"},
      {R"(["p","d",true])", "invalid length 3, expected struct Settings with 7 elements at line 1 column 14"},
      {"[ \"p\" ,\n \"d\" ]", "invalid length 2, expected struct Settings with 7 elements at line 2 column 6"},
      {R"(["p","d",true,false,"r",1,"u","extra"])", "trailing characters at line 1 column 31"},
      {R"(["p","d",true,false,"r",1,"u",])", "trailing comma at line 1 column 31"},
      {R"(["p","d",true,false,])", "trailing comma at line 1 column 21"},
      {R"(["p" "d"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["p",1])", "invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"(["p","d",true,false,"r",65536])", "invalid value: integer `65536`, expected u16 at line 1 column 29"},
      {R"(["p","d")", "EOF while parsing a list at line 1 column 8"},
  };
  for (const auto& c : settings_cases) {
    EXPECT_EQ(read_text<Settings>(c.input).error(), c.error) << "input: " << c.input;
  }
  EXPECT_EQ(read_text<Manifest>(R"(["a"])").error(),
            "invalid length 1, expected struct Manifest with 6 elements at line 1 column 5");
  EXPECT_EQ(read_text<Downloads>("[]").error(),
            "invalid length 0, expected struct Downloads with 1 element at line 1 column 2");
  // The surplus 13 starts at column 5.
  EXPECT_EQ(read_text<Downloads>("[12,13]").error(), "trailing characters at line 1 column 5");
  // With exactly one element the count reads.
  EXPECT_EQ(read_text<Downloads>("[12]")->downloads, 12u);
}

TEST(JsonRecordArrayForm, OptionalKeysCanStillBeRequiredAsElements) {
  // Here the optional fields reason and severity must both be present as elements, so one or two
  // elements fail, while null is accepted for an optional element.
  EXPECT_EQ(read_bytes<Conflict>(R"(["x"])").error(),
            "invalid length 1, expected struct Conflict with 3 elements at line 1 column 5");
  EXPECT_EQ(read_bytes<Conflict>(R"(["x",null])").error(),
            "invalid length 2, expected struct Conflict with 3 elements at line 1 column 10");
  auto conflict = read_bytes<Conflict>(R"(["x",null,"high"])");
  ASSERT_TRUE(conflict) << conflict.error();
  EXPECT_FALSE(conflict->reason.has_value());
  EXPECT_EQ(conflict->severity, "high");
  // In the object form the same keys stay optional.
  auto object = read_bytes<Conflict>(R"({"conflictWith":"x"})");
  ASSERT_TRUE(object) << object.error();
  EXPECT_FALSE(object->reason.has_value());
  EXPECT_FALSE(object->severity.has_value());
}

TEST(JsonRecordArrayForm, RecordsWithoutRequiredKeysAcceptShortArrays) {
  // Page has no required field, so an empty array reads. The nested array is read as an Item in
  // its array form.
  auto empty = read_bytes<json_test::Page>("[]");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_FALSE(empty->total.has_value());
  auto page = read_bytes<json_test::Page>("[5, [[\"a\"]]]");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->total, 5u);
  ASSERT_EQ(page->plugins.size(), 1u);
  EXPECT_EQ(page->plugins[0].id, "a");
  // Page takes three elements, so the fourth, 1, is surplus at column 12.
  EXPECT_EQ(read_bytes<json_test::Page>("[5,[],null,1]").error(), "trailing characters at line 1 column 12");
}

}  // namespace
}  // namespace zyq::json
