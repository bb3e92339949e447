// The update run end to end against a loopback download and compatibility
// service, with real tarballs and ZIPs.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <openssl/sha.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>

#include "catalog/catalog_test_support.h"
#include "inventory/plugin_folder_claim.h"
#include "support/later_removals.h"
#include "support/archive_builder.h"
#include "support/fake_http_server.h"
#include "support/recording_event_sink.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"
#include "updates/update_check.h"
#include "updates/update_run.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;

// A run's undo copy or kept old folder goes after its reply: a round that
// starts afresh waits for it first.
void wait_for_removals_in(const fs::path& plugins) {
  for (const fs::path& folder : {plugins, plugins / "node_modules"}) {
    if (fs::exists(folder)) EXPECT_TRUE(test::removals_finished_in(folder)) << folder;
  }
}
using updates_test::tree_of;

std::string hex(const unsigned char* digest, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

std::string sha1_of(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

std::string sha256_of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return hex(digest, sizeof digest);
}

class UpdateRunTest : public testing::Test {
 protected:
  UpdateRunTest() {
    home_.write("plugins/node_modules/zyq-x/plugin.manifest.json",
                R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})");
    home_.write("plugins/node_modules/zyq-x/index.js", "old");
    home_.write("plugins/node_modules/zyq-x/keep.txt", "kept");
    tgz_ = test::tgz_bytes({test::file_entry("package/index.js", "new"), test::file_entry("package/lib/a.js", "a")});
    server_.route("GET", "/dl/x.tgz", test::FakeReply{.body = tgz_});
    run_.settings.plugin_directory = home_.path("plugins").string();
    run_.settings.backup_before_update = false;
    run_.plugin.manifest = {.id = "zyq-x", .name = "X", .current_version = "1.0.0"};
    run_.plugin.install_path = folder().string();
    run_.plugin.latest_version = "2.0.0";
    run_.plugin.download_url = server_.base_url() + "/dl/x.tgz";
    run_.endpoints = test::loopback_endpoints(server_);
  }

  fs::path folder() const { return home_.path("plugins/node_modules/zyq-x"); }

  // The update of the plugin in `folder`, whose download at `path` serves
  // `archive`.
  Result<std::string> update_from(const fs::path& folder, const std::string& path, const std::string& archive) {
    server_.route("GET", path, test::FakeReply{.body = archive});
    UpdateRun run = run_;
    run.plugin.install_path = folder.string();
    run.plugin.download_url = server_.base_url() + path;
    return run_plugin_update(run, events_);
  }

  std::vector<std::string> phases() const {
    std::vector<std::string> seen;
    for (const auto& event : events_.events()) {
      const auto payload = nlohmann::json::parse(event.payload);
      const std::string phase = payload["phase"];
      if (seen.empty() || seen.back() != phase) seen.push_back(phase);
    }
    return seen;
  }

  std::set<fs::path> backup_folders() const {
    std::set<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(home_.path("plugins/.updater_backups"), ec)) {
      if (entry.is_directory()) found.insert(entry.path());
    }
    return found;
  }

  test::TempHome home_;
  test::FakeHttpServer server_;
  test::RecordingEventSink events_;
  std::string tgz_;
  UpdateRun run_;
};

TEST_F(UpdateRunTest, UpdatesWithBackupAndDigestAndReportsEveryPhaseInOrder) {
  run_.settings.backup_before_update = true;
  run_.plugin.sha256 = sha1_of(tgz_);
  server_.route("GET", "/api/compat/check",
                test::json_reply(R"({"compatible":true,"note":"careful","conflicts":[{"conflict_with":"y"}]})"));
  auto version = run_plugin_update(run_, events_);
  ASSERT_TRUE(version) << format_updater_error(version.error());
  EXPECT_EQ(*version, "2.0.0");
  EXPECT_EQ(phases(), (std::vector<std::string>{"backup", "download", "verify", "compat", "compat_warn", "compat",
                                                "extract", "version", "complete"}));
  std::uint8_t last = 0;
  for (const auto& event : events_.events()) {
    EXPECT_EQ(event.name, "update_progress");
    const std::uint8_t percent = nlohmann::json::parse(event.payload)["percent"];
    if (nlohmann::json::parse(event.payload)["phase"] != "compat_warn") EXPECT_GE(percent, last) << event.payload;
    last = std::max(last, percent);
  }
  EXPECT_EQ(events_.events().back().payload,
            R"({"plugin_id":"zyq-x","phase":"complete","percent":100,"message":"更新完成！"})");
  std::ifstream index(folder() / "index.js");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(index), {}), "new");
  EXPECT_TRUE(fs::exists(folder() / "keep.txt"));
  EXPECT_TRUE(fs::exists(folder() / "lib/a.js"));
  const auto manifest = nlohmann::json::parse(std::ifstream(folder() / "plugin.manifest.json"));
  EXPECT_EQ(manifest["current_version"], "2.0.0");
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.path("plugins/.updater_backups")), fs::directory_iterator()), 1);
  EXPECT_EQ(server_.requests().back().query, "plugin_id=zyq-x&zyq_ver=0.1.1-rc.2");
}

// Every failure leaves the installed folder exactly as it was.
TEST_F(UpdateRunTest, FailuresLeaveTheInstalledFolderUntouched) {
  server_.route("GET", "/dl/broken.tgz", test::FakeReply{.body = tgz_.substr(0, tgz_.size() / 2)});
  server_.route("GET", "/dl/x.zip", test::FakeReply{.body = test::zip_bytes({test::file_entry("r/index.js", "z")})});
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  struct Case {
    std::string name;
    std::function<void(UpdateRun&)> change;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"digest differs", [&](UpdateRun& r) { r.plugin.sha256 = sha256_of("other"); },
       "其他错误: 文件完整性校验失败：期望 " + sha256_of("other") + "，实际 " + sha256_of(tgz_)},
      {"upper-case digest", [&](UpdateRun& r) {
         std::string upper = sha1_of(tgz_);
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         r.plugin.sha256 = upper;
       }, "其他错误: 文件完整性校验失败"},
      {"download 404", [&](UpdateRun& r) { r.plugin.download_url = server_.base_url() + "/dl/none.tgz"; },
       "其他错误: 下载失败: 其他错误: Download failed: HTTP 404 Not Found"},
      {"broken archive", [&](UpdateRun& r) { r.plugin.download_url = server_.base_url() + "/dl/broken.tgz"; },
       "其他错误: 解压失败: "},
      {"plain http without a digest",
       [&](UpdateRun& r) { r.endpoints.tarball_http = net::LoopbackHttp::Refused; },
       "其他错误: 下载失败: 没有校验值的更新包只能通过 https 下载"},
      {"no address", [&](UpdateRun& r) { r.plugin.download_url.reset(); }, "其他错误: 未找到下载地址"},
      {"no version", [&](UpdateRun& r) { r.plugin.latest_version.reset(); }, "其他错误: 未获取到最新版本"},
      {"no manifest or package.json after extraction", [&](UpdateRun& r) {
         fs::remove(folder() / "plugin.manifest.json");
         r.plugin.download_url = server_.base_url() + "/dl/x.zip";
       }, "其他错误: 版本更新失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateRun run = run_;
    c.change(run);
    const auto before = tree_of(folder());
    auto version = run_plugin_update(run, events_);
    ASSERT_FALSE(version);
    EXPECT_TRUE(format_updater_error(version.error()).starts_with(c.error_prefix)) << format_updater_error(version.error());
    EXPECT_EQ(tree_of(folder()), before);
    // Nothing is left beside the folder, not even a lock file, nor in the
    // temporary folder.
    for (const auto& entry : fs::directory_iterator(folder().parent_path())) {
      EXPECT_EQ(entry.path().filename().string(), "zyq-x");
    }
    EXPECT_TRUE(fs::is_empty(home_.tmp_dir())) << c.name;
  }
}

// npm's records of the profile naming the plugin at 1.0.0.
void write_npm_records(const test::TempHome& home) {
  home.write("plugins/package.json", R"({"name":"p","dependencies":{"zyq-x":"^1.0.0"}})");
  const std::string lock = R"({"name":"p","lockfileVersion":3,"requires":true,"packages":{)"
                           R"("":{"name":"p","dependencies":{"zyq-x":"^1.0.0"}},)"
                           R"("node_modules/zyq-x":{"version":"1.0.0"}}})";
  home.write("plugins/package-lock.json", lock);
  home.write("plugins/node_modules/.package-lock.json", lock);
}

// The version recorded is the one the archive holds: an archive that names
// another one in the file the scan reads the plugin's version from (an npm
// package's package.json, another plugin's package.json and manifest) is
// refused before anything is written, and npm's files stay as they were.
TEST_F(UpdateRunTest, AnArchiveOfAnotherVersionIsRefusedAndNothingChanges) {
  write_npm_records(home_);
  home_.write("plugins/zyq-x/plugin.manifest.json", R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})");
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  run_.settings.backup_before_update = true;
  const auto package = [](const std::string& version) {
    return test::file_entry("package/package.json", R"({"name":"zyq-x","version":")" + version + R"("})");
  };
  const auto manifest = [](const std::string& version) {
    return test::file_entry("package/plugin.manifest.json",
                            R"({"id":"zyq-x","name":"X","current_version":")" + version + R"("})");
  };
  const fs::path npm_package = folder();
  const fs::path plain_folder = home_.path("plugins/zyq-x");
  const struct {
    std::string name;
    fs::path folder;
    std::string path;
    std::string archive;
    std::string error;
  } cases[] = {
      {"package.json of an older version", npm_package, "/dl/a.tgz", test::tgz_bytes({package("1.1.0")}),
       "其他错误: 更新包版本不符: 期望 2.0.0，实际 1.1.0"},
      {"a manifest of a newer version in a ZIP", plain_folder, "/dl/b.zip", test::zip_bytes({manifest("2.1.0")}),
       "其他错误: 更新包版本不符: 期望 2.0.0，实际 2.1.0"},
      {"the package agrees, the manifest does not", plain_folder, "/dl/c.tgz",
       test::tgz_bytes({package("2.0.0"), manifest("1.9.9")}), "其他错误: 更新包版本不符: 期望 2.0.0，实际 1.9.9"},
      {"both agree, one written with a v", npm_package, "/dl/d.tgz",
       test::tgz_bytes({package("v2.0.0"), manifest("2.0.0")}), ""},
      // The scan reads an npm package's version from its package.json alone.
      {"an npm package with a stale manifest beside its package.json", npm_package, "/dl/e.tgz",
       test::tgz_bytes({package("2.0.0"), manifest("0.9.0")}), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plugins_before = tree_of(home_.path("plugins"), ".updater_backups");
    const auto folder_before = tree_of(c.folder);
    const std::set<fs::path> backups_before = backup_folders();
    auto version = update_from(c.folder, c.path, c.archive);
    if (c.error.empty()) {
      ASSERT_TRUE(version) << format_updater_error(version.error());
      EXPECT_EQ(*version, "2.0.0");
      continue;
    }
    ASSERT_FALSE(version);
    EXPECT_EQ(format_updater_error(version.error()), c.error);
    EXPECT_EQ(tree_of(home_.path("plugins"), ".updater_backups"), plugins_before);
    // The backup made for this run is a whole copy of the folder as it was.
    std::vector<fs::path> made;
    std::ranges::set_difference(backup_folders(), backups_before, std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(tree_of(made.front()), folder_before);
    EXPECT_TRUE(fs::is_empty(home_.tmp_dir()));
  }
}

// The archive must be the package the plugin's folder holds: one whose
// package.json names another would be listed as that plugin, hiding it. The
// folder tells its package by its package.json (for an alias, the real
// package), else by its place in npm's node_modules; a plugin folder of our
// own that holds no package.json names none, and any archive goes there.
TEST_F(UpdateRunTest, AnArchiveNamingAnotherPackageIsRefusedAndNothingChanges) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  const auto package_json = [](const std::string& name, const std::string& version) {
    return R"({"name":")" + name + R"(","version":")" + version + R"("})";
  };
  const auto manifest = R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})";
  // The archive's package.json names `archive_names`; the reply is the
  // version, or the refusal.
  const struct {
    std::string name;
    std::string folder;
    test::FileTable files;
    std::string archive_names;
    std::string reply;
  } cases[] = {
      {"an npm package", "node_modules/zyq-x",
       {{"node_modules/zyq-x/package.json", package_json("zyq-x", "1.0.0")}}, "zyq-y",
       "其他错误: 更新包名称不符: 期望 zyq-x，实际 zyq-y"},
      // An alias expects its real package, never one of the name it is
      // installed under.
      {"an alias", "node_modules/notes",
       {{"node_modules/notes/package.json", package_json("zyq-notes", "1.0.0")}}, "notes",
       "其他错误: 更新包名称不符: 期望 zyq-notes，实际 notes"},
      {"a package of npm's records without a package.json", "node_modules/zyq-x",
       {{"node_modules/zyq-x/plugin.manifest.json", manifest}}, "zyq-y",
       "其他错误: 更新包名称不符: 期望 zyq-x，实际 zyq-y"},
      {"a plugin folder of our own with a package.json", "zyq-x",
       {{"zyq-x/plugin.manifest.json", manifest}, {"zyq-x/package.json", package_json("zyq-x", "1.0.0")}}, "zyq-y",
       "其他错误: 更新包名称不符: 期望 zyq-x，实际 zyq-y"},
      {"a plugin folder of our own with a manifest alone", "zyq-x", {{"zyq-x/plugin.manifest.json", manifest}},
       "zyq-y", "2.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wait_for_removals_in(home_.path("plugins"));
    fs::remove_all(home_.path("plugins"));
    write_npm_records(home_);
    fs::remove_all(folder());
    for (const auto& [file, content] : c.files) home_.write("plugins/" + file, content);
    const auto before = tree_of(home_.path("plugins"));
    auto version = update_from(home_.path("plugins/" + c.folder), "/dl/named.tgz",
                               test::tgz_bytes({test::file_entry("package/package.json",
                                                                 package_json(c.archive_names, "2.0.0"))}));
    EXPECT_EQ(version ? *version : format_updater_error(version.error()), c.reply);
    if (version) continue;
    EXPECT_EQ(tree_of(home_.path("plugins")), before);
    EXPECT_TRUE(fs::is_empty(home_.tmp_dir()));
  }
}

// The archive must name the plugin it replaces where the scan reads who a
// folder is: a manifest of another installed plugin's id would list two
// folders as that plugin (its switch reaching this one) and hide this one,
// and a name or id that is missing, no text or empty drops the plugin out
// of the list for good. A package of node_modules is listed by its
// package.json alone, so a manifest beside it names no one.
TEST_F(UpdateRunTest, AnArchiveNamingAnotherPluginOrNoneIsRefusedAndNothingChanges) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  const auto manifest = [](const std::string& id) {
    return R"({)" + id + R"("name":"X","current_version":"2.0.0"})";
  };
  const auto package = [](const std::string& name) { return R"({)" + name + R"("version":"2.0.0"})"; };
  const std::string plain = "zyq-x";
  const std::string npm = "node_modules/zyq-x";
  // The members that name the plugin in the archive's manifest and
  // package.json; none where the archive does not carry that file.
  const std::optional<std::string> none;
  const struct {
    std::string name;
    std::string folder;
    std::optional<std::string> manifest_id;
    std::optional<std::string> package_name;
    std::string reply;
  } cases[] = {
      {"a manifest naming another installed plugin", plain, R"("id":"zyq-notes",)", none,
       "其他错误: 更新包插件 id 不符: 期望 zyq-x，实际 zyq-notes"},
      {"a manifest without an id", plain, "", none, "其他错误: 更新包插件 id 不符: 期望 zyq-x，实际 （无）"},
      {"a manifest whose id is a number", plain, R"("id":7,)", none,
       "其他错误: 更新包插件 id 不符: 期望 zyq-x，实际 7（不是文本）"},
      {"a package.json without a name", npm, none, "", "其他错误: 更新包名称不符: 期望 zyq-x，实际 （无）"},
      {"a package.json whose name is a number", npm, none, R"("name":101,)",
       "其他错误: 更新包名称不符: 期望 zyq-x，实际 101（不是文本）"},
      {"a package.json with an empty name", plain, R"("id":"zyq-x",)", R"("name":"",)",
       "其他错误: 更新包名称不符: 期望 zyq-x，实际 （空）"},
      {"both name the plugin", plain, R"("id":"zyq-x",)", R"("name":"zyq-x",)", "2.0.0"},
      {"an npm package with a manifest of another id beside its package.json", npm, R"("id":"zyq-notes",)",
       R"("name":"zyq-x",)", "2.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wait_for_removals_in(home_.path("plugins"));
    fs::remove_all(home_.path("plugins"));
    home_.write("plugins/zyq-notes/plugin.manifest.json", R"({"id":"zyq-notes","name":"N","current_version":"1.0.0"})");
    home_.write("plugins/zyq-x/plugin.manifest.json", R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})");
    home_.write("plugins/zyq-x/package.json", R"({"name":"zyq-x","version":"1.0.0"})");
    home_.write("plugins/node_modules/zyq-x/package.json", R"({"name":"zyq-x","version":"1.0.0"})");
    std::vector<test::ArchiveEntry> files;
    if (c.manifest_id) files.push_back(test::file_entry("package/plugin.manifest.json", manifest(*c.manifest_id)));
    if (c.package_name) files.push_back(test::file_entry("package/package.json", package(*c.package_name)));
    const auto before = tree_of(home_.path("plugins"));
    auto version = update_from(home_.path("plugins/" + c.folder), "/dl/named.tgz", test::tgz_bytes(files));
    EXPECT_EQ(version ? *version : format_updater_error(version.error()), c.reply);
    if (version) continue;
    EXPECT_EQ(tree_of(home_.path("plugins")), before);
    EXPECT_TRUE(fs::is_empty(home_.tmp_dir()));
  }
}

// An archive's package.json must read as a JSON object for a plugin listed
// by its manifest as for one listed by its package: one cut off, an array
// or a text is refused the same way on both, and nothing changes. One that
// begins with a byte order mark reads as npm and node read it: its name is
// checked, and it lands with its mark and the new version.
TEST_F(UpdateRunTest, AnArchivesPackageJsonReadsAsNpmReadsItOnBothWays) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  const std::string bom = "\xEF\xBB\xBF";
  const std::string refused = "其他错误: 版本更新失败: 插件manifest格式错误: ";
  const struct {
    std::string name;
    std::string archive_package;
    std::string reply;  // the version; or the refusal, whose file is the staged tree's
    std::string refused_file_reason;
  } archives[] = {
      {"cut off", R"({"name":"zyq-x","version":"2.0.0")", refused, "EOF while parsing an object at line 1 column 33"},
      {"an array", R"(["zyq-x"])", refused, "不是合法 JSON 对象"},
      {"a text", R"("zyq-x")", refused, "不是合法 JSON 对象"},
      {"a byte order mark first", bom + R"({"name":"zyq-x","version":"2.0.0"})", "2.0.0", ""},
      {"a byte order mark and another name", bom + R"({"name":"zyq-y","version":"2.0.0"})",
       "其他错误: 更新包名称不符: 期望 zyq-x，实际 zyq-y", ""},
  };
  const std::string manifest = R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})";
  const std::string package = R"({"name":"zyq-x","version":"1.0.0"})";
  const struct {
    std::string name;
    std::string folder;
    test::FileTable files;
  } folders[] = {
      {"listed by its manifest", "zyq-x", {{"zyq-x/plugin.manifest.json", manifest}, {"zyq-x/package.json", package}}},
      {"listed by its package", "node_modules/zyq-x", {{"node_modules/zyq-x/package.json", package}}},
  };
  for (const auto& f : folders) {
    for (const auto& a : archives) {
      SCOPED_TRACE(f.name + ", " + a.name);
      wait_for_removals_in(home_.path("plugins"));
    fs::remove_all(home_.path("plugins"));
      for (const auto& [file, content] : f.files) home_.write("plugins/" + file, content);
      const auto before = tree_of(home_.path("plugins"));
      auto version = update_from(home_.path("plugins/" + f.folder), "/dl/read.tgz",
                                 test::tgz_bytes({test::file_entry("package/package.json", a.archive_package),
                                                  test::file_entry("package/index.js", "new")}));
      const std::string reply = version ? *version : format_updater_error(version.error());
      if (a.refused_file_reason.empty()) {
        EXPECT_EQ(reply, a.reply);
      } else {
        EXPECT_TRUE(reply.starts_with(a.reply) && reply.ends_with("/package.json: " + a.refused_file_reason)) << reply;
      }
      if (!version) {
        EXPECT_EQ(tree_of(home_.path("plugins")), before);
        EXPECT_TRUE(fs::is_empty(home_.tmp_dir()));
        continue;
      }
      const std::string landed = home_.read("plugins/" + f.folder + "/package.json");
      EXPECT_TRUE(landed.starts_with(bom + "{")) << landed;
      if (!landed.starts_with(bom)) continue;
      EXPECT_EQ(nlohmann::json::parse(landed.substr(bom.size()))["version"], "2.0.0");
      EXPECT_EQ(home_.read("plugins/" + f.folder + "/index.js"), "new");
    }
  }
}

// An npm profile whose records name the plugin at 1.0.0, the plugin's
// folder holding its package.json alone.
void write_npm_profile(const test::TempHome& home) {
  write_npm_records(home);
  fs::remove_all(home.path("plugins/node_modules/zyq-x"));
  home.write("plugins/node_modules/zyq-x/package.json", R"({"name":"zyq-x","version":"1.0.0"})");
}

// The maker may answer "v2.0.0". What lands in the plugin's package.json
// and in npm's files is the version the archive's package.json names, or
// the answer without its "v": npm takes no other.
TEST_F(UpdateRunTest, AVersionAnsweredWithAVIsRecordedAsTheInstalledOne) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  const struct {
    std::string name;
    std::string path;
    std::string archive;
  } cases[] = {
      {"a tarball whose package.json names the version", "/dl/v.tgz",
       test::tgz_bytes({test::file_entry("package/package.json", R"({"name":"zyq-x","version":"2.0.0"})")})},
      {"a ZIP without a package.json", "/dl/v.zip", test::zip_bytes({test::file_entry("r/index.js", "new")})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_npm_profile(home_);
    server_.route("GET", c.path, test::FakeReply{.body = c.archive});
    UpdateRun run = run_;
    run.plugin.latest_version = "v2.0.0";
    run.plugin.download_url = server_.base_url() + c.path;
    auto version = run_plugin_update(run, events_);
    ASSERT_TRUE(version) << format_updater_error(version.error());
    const auto json_at = [&](const std::string& file) { return nlohmann::json::parse(home_.read("plugins/" + file)); };
    EXPECT_EQ(json_at("node_modules/zyq-x/package.json")["version"], "2.0.0");
    EXPECT_EQ(json_at("package.json")["dependencies"]["zyq-x"], "^2.0.0");
    for (const char* lock : {"package-lock.json", "node_modules/.package-lock.json"}) {
      const auto packages = json_at(lock)["packages"];
      EXPECT_EQ(packages["node_modules/zyq-x"]["version"], "2.0.0") << lock;
      EXPECT_EQ(packages[""]["dependencies"]["zyq-x"], "^2.0.0") << lock;
    }
  }
}

// A plugin folder of our own, outside npm, keeps the answer as it came: the
// next check compares the folder's version with that same answer, and a
// plain "2.0.0" against "v2.0.0" would be offered as an update for ever.
TEST_F(UpdateRunTest, APluginFolderOutsideNpmKeepsTheAnswersVersion) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  home_.write("plugins/zyq-x/plugin.manifest.json", R"({"id":"zyq-x","name":"X","current_version":"1.0.0"})");
  server_.route("GET", "/dl/p.tgz",
                test::FakeReply{.body = test::tgz_bytes({test::file_entry(
                                    "package/package.json", R"({"name":"zyq-x","version":"2.0.0"})")})});
  UpdateRun run = run_;
  run.plugin.install_path = home_.path("plugins/zyq-x").string();
  run.plugin.latest_version = "v2.0.0";
  run.plugin.download_url = server_.base_url() + "/dl/p.tgz";
  auto version = run_plugin_update(run, events_);
  ASSERT_TRUE(version) << format_updater_error(version.error());
  const auto manifest = nlohmann::json::parse(home_.read("plugins/zyq-x/plugin.manifest.json"));
  EXPECT_EQ(manifest["current_version"], "v2.0.0");
  EXPECT_FALSE(npm_version_is_update(manifest["current_version"], "v2.0.0"));
}

// A run that cannot write its records journal stops before the folder
// changes: no later start could make npm's files follow a folder that we
// changed without one, so a run stopped after the swap would leave them
// naming the old version.
TEST_F(UpdateRunTest, ARunThatCannotWriteItsJournalLeavesEverythingAsItWas) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":true})"));
  write_npm_profile(home_);
  // A folder where the journal goes: no file can be renamed onto it.
  home_.write("plugins/node_modules/.zyq-x.npm-journal.json/taken", "");
  const auto before = tree_of(home_.path("plugins"));
  auto version = run_plugin_update(run_, events_);
  ASSERT_FALSE(version);
  EXPECT_TRUE(format_updater_error(version.error()).starts_with("其他错误: 无法写入 npm 记录日志，插件目录未改动: IO错误: "))
      << format_updater_error(version.error());
  EXPECT_EQ(tree_of(home_.path("plugins")), before);
  EXPECT_TRUE(fs::is_empty(home_.tmp_dir()));
}

TEST_F(UpdateRunTest, IncompatibleWithANoteFailsAndWithoutANoteGoesOn) {
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":false,"note":"needs 0.2"})"));
  auto refused = run_plugin_update(run_, events_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(format_updater_error(refused.error()), "兼容性预检失败: 插件与该版本的 ZYQ 不兼容: needs 0.2");
  server_.route("GET", "/api/compat/check", test::json_reply(R"({"compatible":false})"));
  EXPECT_TRUE(run_plugin_update(run_, events_));
}

TEST_F(UpdateRunTest, AClaimedFolderIsRefused) {
  auto claim = inventory::claim_plugin_folder(folder());
  ASSERT_TRUE(claim);
  auto version = run_plugin_update(run_, events_);
  ASSERT_FALSE(version);
  EXPECT_TRUE(format_updater_error(version.error()).starts_with("其他错误: 插件目录正被另一个操作使用"));
}

}  // namespace
}  // namespace zyq::updates
