/*
 * Tests reading and writing a bundle definition as JSON. Each read outcome is compared as compact
 * text, so the defaults a parse fills in show up explicitly. bundle_with builds that expected text
 * for a bundle that differs from the defaults only in its plugin, server and skill lists. The
 * cases cover both accepted input forms, a keyed object and a positional array, and the exact
 * error texts with line and column for refused input. They also cover a write-then-read round trip
 * through both compact and pretty output.
 */
#include "model/bundle_def.h"

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"
#include "model/bundle_records.h"
#include "model/read_case.h"

namespace zyq {
namespace {

using model_test::ReadCase;

// The compact form of a bundle whose fields are all defaults except the lists
// given, as JSON text.
std::string bundle_with(std::string_view plugins, std::string_view servers = "[]", std::string_view skills = "[]") {
  // Keys appear here in the order the writer emits them. The optional version and time fields are
  // null, and servers and skills default to empty arrays, so a call with one argument varies only
  // the plugins.
  return R"({"id":"","name":"","description":"","tags":[],"mode":"","minZyqVersion":null,"maxZyqVersion":null,)"
         R"("recommendPreset":null,"version":null,"createTime":null,"plugins":)" +
         std::string(plugins) + R"(,"mcpServers":)" + std::string(servers) + R"(,"skills":)" + std::string(skills) +
         "}";
}

TEST(BundleDef, ReadsDefaultsInBothForms) {
  const std::string empty = bundle_with("[]");
  // A plugin reference given without required reads as required true, as the {"pluginRef":"p"} and
  // [["p"]] cases below show.
  const std::string required_plugin = bundle_with(R"([{"pluginRef":"p","required":true}])");
  // A server or skill given with only its id, plus a name for the skill, has every other field
  // filled with an empty text, an empty list or false.
  const std::string optional_parts =
      bundle_with("[]",
                  R"([{"serverId":"s","name":"","transport":"","command":"","args":[],"envKeys":[],"optional":false,"description":""}])",
                  R"([{"skillId":"k","name":"K","source":"","scope":"","optional":false}])");
  // The array case gives only the first five positional elements, and the rest take their
  // defaults.
  const std::string five_fields =
      R"({"id":"b","name":"B","description":"d","tags":["t"],"mode":"preset","minZyqVersion":null,"maxZyqVersion":null,)"
      R"("recommendPreset":null,"version":null,"createTime":null,"plugins":[],"mcpServers":[],"skills":[]})";
  // Each pair is an input text, then the expected compact outcome.
  const std::string cases[][2] = {
      {"{}", empty},
      {"[]", empty},
      // Unknown keys are skipped whatever their value; keys match in their exact case.
      {R"({"ID":"x","Plugins":null,"extra":{"a":[[[{}]]]}})", empty},
      {R"({"minZyqVersion":null})", empty},
      {R"({"plugins":[{"pluginRef":"p"}]})", required_plugin},
      {R"({"plugins":[["p"]]})", required_plugin},
      {R"({"plugins":[{"required":false}]})", bundle_with(R"([{"pluginRef":"","required":false}])")},
      {R"({"mcpServers":[{"serverId":"s"}],"skills":[["k","K"]]})", optional_parts},
      {R"({"mcpServers":[["s"]],"skills":[{"skillId":"k","name":"K"}]})", optional_parts},
      {R"(["b","B","d",["t"],"preset"])", five_fields},
  };
  for (const auto& c : cases) {
    // Streaming the input means a failing case names its own text in the report.
    EXPECT_EQ(model_test::outcome_of(parse_bundle_def(c[0])), c[1]) << c[0];
  }
}

TEST(BundleDef, RefusesWrongKindsAndShapes) {
  // Each case pairs an input with its exact error text. The column points at the last character
  // read, for example column 10 in {"id":null} is the final l of null. Fourteen positional
  // elements are one more than the thirteen fields of a bundle, so the fourteenth is refused as
  // trailing.
  const ReadCase cases[] = {
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"plugins":null})", "invalid type: null, expected a sequence at line 1 column 15"},
      {R"({"plugins":[{"required":null}]})", "invalid type: null, expected a boolean at line 1 column 28"},
      {R"({"tags":[null]})", "invalid type: null, expected a string at line 1 column 13"},
      {R"({"mcpServers":[{"args":"a b"}]})", "invalid type: string \"a b\", expected a sequence at line 1 column 28"},
      {R"({"mcpServers":[{"optional":"true"}]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 33"},
      {R"({"minZyqVersion":1})", "invalid type: integer `1`, expected a string at line 1 column 18"},
      // A null first value still counts as the key being present.
      {R"({"minZyqVersion":null,"minZyqVersion":"1.0.0"})", "duplicate field `minZyqVersion` at line 1 column 37"},
      {R"({"plugins":[["p",true,1]]})", "trailing characters at line 1 column 23"},
      {R"({"plugins":["p"]})", "invalid type: string \"p\", expected struct BundlePluginRef at line 1 column 15"},
      {R"({"mcpServers":[1]})", "invalid type: integer `1`, expected struct BundleMcpServerDef at line 1 column 16"},
      {R"({"skills":[null]})", "invalid type: null, expected struct BundleSkillDef at line 1 column 15"},
      {R"(["","","",[],"",null,null,null,null,null,[],[],[],1])", "trailing characters at line 1 column 51"},
      {R"({"plugins":[],})", "trailing comma at line 1 column 15"},
      {"true", "invalid type: boolean `true`, expected struct BundleDef at line 1 column 4"},
      {"{\"name\":\"\xC3\x28\"}", "invalid unicode code point at line 1 column 12"},
  };
  // expect_outcomes runs parse_bundle_def on each input and compares the outcome with the expected
  // text.
  model_test::expect_outcomes(parse_bundle_def, cases);
}

TEST(BundleDef, ReadsBackWhatItWrites) {
  BundleDef bundle;
  bundle.id = "dev";
  // The name and description carry non-ASCII text, a quote and a newline, so both the writer's
  // escaping and the reader's unescaping are exercised.
  bundle.name = "开发套件";
  bundle.description = "a \"b\"\n";
  bundle.tags = {"x", "y"};
  bundle.mode = "preset";
  bundle.min_zyq_version = "1.2.0";
  bundle.create_time = "2024-01-01";
  // The second reference sets required to false, so the round trip cannot pass just by relying on
  // the default of true.
  bundle.plugins = {{.plugin_ref = "a", .required = true}, {.plugin_ref = "@s/b", .required = false}};
  bundle.mcp_servers = {{.server_id = "fs",
                        .name = "Files",
                        .transport = "stdio",
                        .command = "npx",
                        .args = {"-y", "server"},
                        .env_keys = {"TOKEN"},
                        .optional = true,
                        .description = "d"}};
  bundle.skills = {{.skill_id = "k", .name = "K", .source = "s", .scope = "user", .optional = true}};
  // Unset optional fields such as maxZyqVersion are written as null, not left out.
  const std::string text = json::write_compact(bundle);
  EXPECT_EQ(text,
            R"({"id":"dev","name":"开发套件","description":"a \"b\"\n","tags":["x","y"],"mode":"preset",)"
            R"("minZyqVersion":"1.2.0","maxZyqVersion":null,"recommendPreset":null,"version":null,"createTime":"2024-01-01",)"
            R"("plugins":[{"pluginRef":"a","required":true},{"pluginRef":"@s/b","required":false}],)"
            R"("mcpServers":[{"serverId":"fs","name":"Files","transport":"stdio","command":"npx","args":["-y","server"],)"
            R"("envKeys":["TOKEN"],"optional":true,"description":"d"}],)"
            R"("skills":[{"skillId":"k","name":"K","source":"s","scope":"user","optional":true}]})");
  auto read = parse_bundle_def(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bundle);
  // The pretty form goes through the generic json::read_text rather than parse_bundle_def. This
  // checks that the indented layout reads back to the same bundle.
  auto pretty = json::read_text<BundleDef>(json::write_pretty(bundle));
  ASSERT_TRUE(pretty) << pretty.error();
  EXPECT_EQ(*pretty, bundle);
}

TEST(BundleDef, ServersAndSkillsHaveAPrettyForm) {
  // Pretty output indents two spaces per level and puts each array element on its own line. An
  // empty array is written as [] on one line, and there is no trailing newline.
  const BundleMcpServerDef server{.server_id = "fs", .command = "npx", .args = {"-y", "server"}};
  EXPECT_EQ(json::write_pretty(server),
            "{\n"
            "  \"serverId\": \"fs\",\n"
            "  \"name\": \"\",\n"
            "  \"transport\": \"\",\n"
            "  \"command\": \"npx\",\n"
            "  \"args\": [\n"
            "    \"-y\",\n"
            "    \"server\"\n"
            "  ],\n"
            "  \"envKeys\": [],\n"
            "  \"optional\": false,\n"
            "  \"description\": \"\"\n"
            "}");
  const BundleSkillDef skill{.skill_id = "k", .optional = true};
  EXPECT_EQ(json::write_pretty(skill),
            "{\n"
            "  \"skillId\": \"k\",\n"
            "  \"name\": \"\",\n"
            "  \"source\": \"\",\n"
            "  \"scope\": \"\",\n"
            "  \"optional\": true\n"
            "}");
}

}  // namespace
}  // namespace zyq
