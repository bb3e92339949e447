// Files we change in place: the check refuses what our reader cannot read
// within its limits, without recursion; an edit touches only its member.
#include "json/document_edit.h"

#include <gtest/gtest.h>

#include <string>

#include "json/document_spans.h"
#include "json/document_value.h"
#include "json/parser.h"

namespace zyq::json {
namespace {

// Concatenates part times times; zero times gives an empty string.
std::string repeat(std::string_view part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

TEST(DocumentCheck, RefusesWhatTheReaderCannotReadAndAcceptsTheRest) {
  // kMaxNesting - 1 levels are the most the check accepts; the case with one more level must fail,
  // which pins the limit to exactly this depth.
  const std::size_t deepest = kMaxNesting - 1;
  struct Case {
    std::string name;
    std::string text;
    std::string failure;  // empty: accepted
  };
  // 1e-400 is accepted while 1E400 is refused, and an integer past 64 bits is accepted, so the
  // check follows what npm writes rather than what fits a double; the 100,000-array case also pins
  // the reported position.
  const Case cases[] = {
      {"100,000 nested arrays", repeat("[", 100'000) + repeat("]", 100'000), "recursion limit exceeded at line 1 column 128"},
      {"60,000 nested objects", repeat("{\"a\":", 60'000) + "1" + repeat("}", 60'000), "recursion limit exceeded"},
      {"nesting at the limit", repeat("[", deepest) + repeat("]", deepest), ""},
      {"one more", repeat("[", deepest + 1) + repeat("]", deepest + 1), "recursion limit exceeded"},
      {"a lone surrogate", "{\"a\": \"\\ud800\"}", "unexpected end of hex escape"},
      {"a number beyond a double", "{\"a\": 1E400}", "number out of range"},
      {"numbers npm writes", "{\"big\": 18446744073709551616, \"short\": 1e2, \"tiny\": 1e-400, \"neg\": -0.5}", ""},
      {"a byte order mark", "\xEF\xBB\xBF{\"a\": [true, false, null, \"x\"]}\n", ""},
      {"text after the value", "{} x", "trailing characters"},
      {"a trailing comma", "{\"a\": 1,}", "trailing comma"},
      {"a key that is no string", "{a: 1}", "key must be a string"},
  };
  // An empty failure means the text must be accepted; otherwise the error must contain the failure
  // text as a substring.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = check_document(c.text);
    if (c.failure.empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().find(c.failure), std::string::npos) << checked.error();
    }
  }
}

TEST(DocumentCheck, ManyKeysReadInLinearTime) {
  std::string text = "{";
  // Builds {"k0":0,"k1":1,...,"k79999":79999}, with a comma before every key but the first.
  for (int i = 0; i < 80'000; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  text += "}";
  const auto top = check_document(text);
  ASSERT_TRUE(top);
  const auto members = object_members(text, *top);
  ASSERT_EQ(members.size(), 80'000u);
  EXPECT_EQ(members.back().key, "k79999");
  // ordered_json keeps members in text order, so back() is the last member, 79999.
  const nlohmann::ordered_json value = value_at(text, *top);
  EXPECT_EQ(value.size(), 80'000u);
  EXPECT_EQ(value.back(), 79'999);
}

// Member "zyq" of "dependencies" in a document laid out as `indent` and
// `end` say, after a BOM, with numbers in forms a rewrite would change.
std::string document(std::string_view indent, std::string_view end, bool with) {
  // With with set, zyq sits at index 1 of dependencies, between b and a; dependencies is member 2
  // of the top object after big and short.
  const std::string i(indent), n(end);
  return "\xEF\xBB\xBF{" + n + i + "\"big\": 18446744073709551616," + n + i + "\"short\": 1e2," + n + i +
         "\"dependencies\": {" + n + i + i + "\"b\": \"^1.0.0\"," + n + (with ? i + i + "\"zyq\": \"^1.2.0\"," + n : "") +
         i + i + "\"a\": \"2\"" + n + i + "}" + n + "}" + n;
}

TEST(DocumentEdit, RemovingAndInsertingAMemberKeepsEveryOtherByte) {
  struct Case {
    std::string indent;
    std::string end;
  };
  for (const Case& c : {Case{"  ", "\n"}, Case{"    ", "\r\n"}, Case{"\t", "\n"}}) {
    SCOPED_TRACE(c.end + "|" + c.indent + "|");
    const std::string with = document(c.indent, c.end, true);
    const auto top = check_document(with);
    ASSERT_TRUE(top);
    const TextLayout layout = layout_of(with, *top);
    const auto dependencies = object_members(with, object_members(with, *top)[2].value);
    const Span group = object_members(with, *top)[2].value;

    // The mask removes member 1, zyq; the result must equal the document built without it byte for
    // byte, BOM, line ends and number forms like 1e2 included.
    const std::string without = apply_edits(with, remove_members(group, dependencies, {false, true, false}));
    EXPECT_EQ(without, document(c.indent, c.end, false));

    // Spans point into the text they came from, so the shrunk document is checked again before its
    // members are used.
    const auto after = object_members(without, object_members(without, *check_document(without))[2].value);
    const Span shrunk = object_members(without, *check_document(without))[2].value;
    // Position 1 among b and a puts zyq back between them; the layout taken from the original text
    // supplies indent and line end, and the result must be the original again.
    EXPECT_EQ(apply_edits(without, {insert_members(without, layout, shrunk, after, 1, {{"zyq", "^1.2.0"}})}), with);

    Member zyq = dependencies[1];
    // Only the quoted value changes: the expected text swaps the six characters of ^1.2.0 for
    // ^2.0.0 and keeps every other byte.
    EXPECT_EQ(apply_edits(with, {replace_value(with, layout, zyq, "^2.0.0")}),
              document(c.indent, c.end, true).replace(with.find("^1.2.0"), 6, "^2.0.0"));
  }
}

TEST(DocumentEdit, ObjectsThatEmptyOrFillKeepTheirIndent) {
  const std::string text = "{\r\n    \"a\": {\r\n        \"x\": 1,\r\n        \"y\": 2\r\n    }\r\n}";
  const Span top = *check_document(text);
  const TextLayout layout = layout_of(text, top);
  const Member a = object_members(text, top)[0];
  // Removing both members collapses the object to {} on the key's line.
  const std::string emptied = apply_edits(text, remove_members(a.value, object_members(text, a.value), {true, true}));
  EXPECT_EQ(emptied, "{\r\n    \"a\": {}\r\n}");

  const Span top2 = *check_document(emptied);
  const Member a2 = object_members(emptied, top2)[0];
  const nlohmann::ordered_json entry = {{"version", "1.0.0"}, {"bin", {{"x", "cli.js"}}}};
  // The layout still comes from the original text, since the emptied object no longer shows its
  // inner indent; the nested entry then steps by four spaces per level, 8, 12 and 16.
  EXPECT_EQ(apply_edits(emptied, {insert_members(emptied, layout, a2.value, {}, 0, {{"node_modules/x", entry}})}),
            "{\r\n    \"a\": {\r\n        \"node_modules/x\": {\r\n            \"version\": \"1.0.0\",\r\n"
            "            \"bin\": {\r\n                \"x\": \"cli.js\"\r\n            }\r\n        }\r\n    }\r\n}");
  // At the end of the top object, after its last member.
  const auto members = object_members(emptied, top2);
  // Position 1 equals the member count, so b is appended after a, which gains a comma.
  EXPECT_EQ(apply_edits(emptied, {insert_members(emptied, layout, top2, members, 1, {{"b", 1}})}),
            "{\r\n    \"a\": {},\r\n    \"b\": 1\r\n}");
}

}  // namespace
}  // namespace zyq::json
