// Reading records from parsed values: the same structure rules, no positions,
// and the length error for surplus elements.
#include <gtest/gtest.h>

#include "json/json.h"
#include "json/test_records.h"

namespace zyq::json {
namespace {

using json_test::Settings;
using nlohmann::json;

TEST(JsonValueReader, ReadsBothForms) {
  // The object form ignores the unknown key "other" and fills install_registry and server_user
  // from their defaults.
  auto object = read_value<Settings>(
      json{{"proxy_base_url", "p"}, {"plugin_directory", "d"}, {"auto_check_updates", false},
           {"backup_before_update", true}, {"server_port", 8022}, {"other", {1, 2}}});
  ASSERT_TRUE(object) << object.error();
  EXPECT_EQ(object->server_port, 8022);
  EXPECT_FALSE(object->auto_check_updates);

  // Four elements fill the required keys in declaration order, and server_port then keeps its
  // initializer, 22.
  auto array = read_value<Settings>(json::array({"p", "d", true, false}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->plugin_directory, "d");
  EXPECT_EQ(array->server_port, 22);
}

TEST(JsonValueReader, FailuresCarryNoPosition) {
  struct Case {
    json value;
    std::string_view error;
  };
  // Three elements stop short of the four required keys, yet the message names all seven. Eight
  // exceed seven and get the surplus text instead. In the array cases, position 5 is server_port
  // and position 2 is auto_check_updates.
  const Case cases[] = {
      {json("text"), "invalid type: string \"text\", expected struct Settings"},
      {json(nullptr), "invalid type: null, expected struct Settings"},
      {json::array({"p", "d", true}), "invalid length 3, expected struct Settings with 7 elements"},
      {json::array({"p", "d", true, true, "r", 1, "u", "x"}), "invalid length 8, expected fewer elements in array"},
      {json{{"proxy_base_url", "p"}, {"auto_check_updates", true}, {"backup_before_update", true}},
       "missing field `plugin_directory`"},
      {json::array({"p", "d", true, true, "r", 70000}), "invalid value: integer `70000`, expected u16"},
      {json::array({"p", "d", true, true, "r", -1}), "invalid value: integer `-1`, expected u16"},
      {json::array({"p", "d", true, true, "r", 22.0}), "invalid type: floating point `22.0`, expected u16"},
      {json::array({"p", "d", "yes"}), "invalid type: string \"yes\", expected a boolean"},
      // Members are taken in ascending key order, so the first wrong one by that order fails.
      {json{{"server_user", 1}, {"install_registry", 2}},
       "invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    auto result = read_value<Settings>(c.value);
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error(), c.error) << c.value.dump();
  }
}

TEST(JsonValueReader, FieldOptionsApply) {
  // Conflict's optional keys count as required in the array form only, so one element fails while
  // an object holding just conflictWith reads.
  EXPECT_EQ(read_value<json_test::Conflict>(json::array({"x"})).error(),
            "invalid length 1, expected struct Conflict with 3 elements");
  EXPECT_TRUE(read_value<json_test::Conflict>(json{{"conflictWith", "x"}}));
  auto release = read_value<json_test::Release>(json{{"tag_name", "v"}, {"name", nullptr}});
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->name, "");
  // The usize flag on total shapes the range error, and a null plugins is a type error rather than
  // a default.
  EXPECT_EQ(read_value<json_test::Page>(json{{"total", -3}}).error(), "invalid value: integer `-3`, expected usize");
  EXPECT_EQ(read_value<json_test::Page>(json{{"plugins", nullptr}}).error(),
            "invalid type: null, expected a sequence");
}

TEST(JsonValueReader, AgreesWithTheTextReader) {
  // In order: a plain object, a full six-element array with a null homepage, a wrongly typed key,
  // a missing required key, and a wrongly typed first element.
  const std::string_view documents[] = {
      R"({"id":"a","name":"b","enabled":false,"homepage":"h"})",
      R"(["a","b","d",true,"agent-core",null])",
      R"({"id":"a","name":"b","enabled":"no"})",
      R"({"name":"b"})",
      R"([1])",
  };
  for (auto text : documents) {
    auto from_text = read_text<json_test::Manifest>(text);
    auto from_value = read_value<json_test::Manifest>(json::parse(text));
    ASSERT_EQ(from_text.has_value(), from_value.has_value()) << text;
    if (from_text) {
      // Successes are compared through their compact writing, which prints every field, so any
      // difference in a read value shows.
      EXPECT_EQ(write_compact(*from_text), write_compact(*from_value)) << text;
    } else {
      // A text failure must be exactly the value failure followed by the position suffix.
      EXPECT_TRUE(from_text.error().starts_with(from_value.error() + " at line 1 column ")) << text;
    }
  }
}

// Keys one by one in declaration order: the first failure names its key,
// whatever the order of the object's members.
TEST(JsonValueReader, DeclaredKeysInOrderNameTheFirstFailure) {
  struct Case {
    json value;
    std::string_view key;
    std::optional<std::string> message;  // none: the key is absent
  };
  const Case cases[] = {
      {json::object(), "id", std::nullopt},
      // "id" comes first by declaration, though "enabled" is wrong and sorts first.
      {json{{"enabled", "no"}, {"name", "n"}}, "id", std::nullopt},
      {json{{"id", "a"}, {"enabled", "no"}}, "name", std::nullopt},
      {json{{"id", "a"}, {"name", "n"}, {"enabled", "no"}}, "enabled",
       "invalid type: string \"no\", expected a boolean"},
      {json{{"id", 1}, {"name", 2}}, "id", "invalid type: integer `1`, expected a string"},
      {json{{"id", "a"}, {"name", "n"}, {"homepage", 5}}, "homepage", "invalid type: integer `5`, expected a string"},
      // Anything but an object holds no keys, an array form included.
      {json::array({"a", "n"}), "id", std::nullopt},
      {json(nullptr), "id", std::nullopt},
  };
  for (const auto& c : cases) {
    // The error holds the failing key and, when that key is present but unreadable, the reason. An
    // absent key leaves the message empty.
    auto result = read_keys_in_order<json_test::Manifest>(c.value);
    ASSERT_FALSE(result) << c.value.dump();
    EXPECT_EQ(result.error().key, c.key) << c.value.dump();
    EXPECT_EQ(result.error().message, c.message) << c.value.dump();
  }

  // Members out of declared order still read, the null homepage reads as none and is written back
  // as null, and the missing keys take their defaults.
  auto read = read_keys_in_order<json_test::Manifest>(json{{"name", "n"}, {"id", "a"}, {"homepage", nullptr}});
  ASSERT_TRUE(read);
  EXPECT_EQ(write_compact(*read),
            R"({"id":"a","name":"n","description":"","enabled":true,"type":"plugin","homepage":null})");
}

}  // namespace
}  // namespace zyq::json
