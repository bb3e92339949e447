/*
 * Tests that plugin_info_to_json and plugin_list_to_json write a plugin's manifest, update details
 * and catalog details as compact JSON with a fixed key order. A plugin with only its id, name and
 * path set has its manifest defaults filled in. Every optional detail is written as null, and
 * update_available and bundled are written as false.
 */
#include "model/plugin_info.h"

#include <gtest/gtest.h>

namespace zyq {
namespace {

PluginInfo scanned(std::string id, std::string name, std::string path) {
  // Sets only the manifest id and name and the install path; everything else keeps its default.
  PluginInfo plugin;
  plugin.manifest.id = std::move(id);
  plugin.manifest.name = std::move(name);
  plugin.install_path = std::move(path);
  return plugin;
}

TEST(PluginInfo, AFreshlyScannedPluginIsWrittenWithNulls) {
  EXPECT_EQ(plugin_info_to_json(scanned("demo", "Demo", "/p/demo")),
            R"({"manifest":{"id":"demo","name":"Demo","description":"","github_repo":"","current_version":"",)"
            R"("enabled":true,"type":"plugin","author":"","homepage":""},"install_path":"/p/demo",)"
            R"("latest_version":null,"release_url":null,"download_url":null,"release_notes":null,)"
            R"("update_available":false,"check_error":null,"description_zh":null,"description_en":null,)"
            R"("category":null,"stars":null,"downloads":null,"sha256":null,"bundled":false})");
}

TEST(PluginInfo, EveryValueIsWrittenInItsPlace) {
  // A backslashed Windows-style path checks that each backslash is written escaped as two
  // characters.
  PluginInfo plugin = scanned("demo", "演示插件", R"(C:\Users\me\plugins\demo)");
  plugin.latest_version = "2.0.0";
  plugin.release_url = "https://r";
  plugin.download_url = "https://d";
  plugin.release_notes = "line 1\n\"line\" 2";
  plugin.update_available = true;
  plugin.check_error = "e";
  plugin.description_zh = "中文";
  plugin.description_en = "en";
  plugin.category = "tools";
  // The largest unsigned 64-bit value must be written digit for digit.
  plugin.stars = 18446744073709551615ull;
  // Zero downloads is written as 0, not null, which keeps a known zero apart from an unknown
  // count.
  plugin.downloads = 0;
  plugin.sha256 = "ab";
  plugin.bundled = true;
  EXPECT_EQ(plugin_info_to_json(plugin),
            R"({"manifest":{"id":"demo","name":"演示插件","description":"","github_repo":"","current_version":"",)"
            R"("enabled":true,"type":"plugin","author":"","homepage":""},"install_path":"C:\\Users\\me\\plugins\\demo",)"
            R"("latest_version":"2.0.0","release_url":"https://r","download_url":"https://d",)"
            R"("release_notes":"line 1\n\"line\" 2","update_available":true,"check_error":"e",)"
            R"("description_zh":"中文","description_en":"en","category":"tools","stars":18446744073709551615,)"
            R"("downloads":0,"sha256":"ab","bundled":true})");
}

TEST(PluginInfo, AListIsOneCompactArray) {
  EXPECT_EQ(plugin_list_to_json({}), "[]");
  const std::vector<PluginInfo> two = {scanned("a", "A", "/a"), scanned("b", "B", "/b")};
  // The list form must equal the single-item forms joined by a comma inside brackets.
  EXPECT_EQ(plugin_list_to_json(two), "[" + plugin_info_to_json(two[0]) + "," + plugin_info_to_json(two[1]) + "]");
}

}  // namespace
}  // namespace zyq
