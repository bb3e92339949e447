/*
 * Drives the three picker commands through a CommandFixture whose fake dialog records every
 * request, and checks the kind, title, file name, filters and start folder each command sends. It
 * also checks how the dialog's answer becomes the reply: a chosen path as a JSON string, a cancel
 * as null, and a lost answer as that answer's error text.
 */
#include <gtest/gtest.h>

#include "app/command_fixture.h"

namespace zyq::app {
namespace {

using nlohmann::json;
using platform::FileDialogKind;

TEST(FileDialogCommands, EachCommandFillsItsDialog) {
  struct Case {
    const char* command;
    json args;
    FileDialogKind kind;
    std::string title;
    std::string file_name;
    std::vector<std::string> filters;
  };
  // pick_directory always uses its fixed title and ignores a title argument; only pick_save_file
  // passes a file name, and the filters go through in their given order.
  const Case cases[] = {
      {"pick_directory", json::object(), FileDialogKind::ChooseFolder, "选择插件目录", "", {}},
      {"pick_directory", {{"title", "ignored"}}, FileDialogKind::ChooseFolder, "选择插件目录", "", {}},
      {"pick_file", {{"title", "打开快照"}, {"filters", {"json"}}}, FileDialogKind::OpenFile, "打开快照", "", {"json"}},
      {"pick_file", {{"title", "t"}, {"filters", json::array()}}, FileDialogKind::OpenFile, "t", "", {}},
      {"pick_save_file",
       {{"title", "保存"}, {"fileName", "zyq-snapshot.json"}, {"filters", {"json", "zip"}}},
       FileDialogKind::SaveFile, "保存", "zyq-snapshot.json", {"json", "zip"}},
  };
  for (const auto& c : cases) {
    test::CommandFixture fixture;
    // The answer holds non-ASCII text, a space and quotes, so the reply check proves it is
    // JSON-encoded with escaped quotes.
    fixture.dialogs.answer = std::optional<std::string>("/home/u/选的 \"文件\"");
    auto reply = fixture.call(c.command, c.args);
    ASSERT_TRUE(reply.has_value()) << c.command << ": " << reply.error();
    EXPECT_EQ(*reply, R"("/home/u/选的 \"文件\"")");
    ASSERT_EQ(fixture.dialogs.requests.size(), 1u);
    const auto& request = fixture.dialogs.requests[0];
    EXPECT_EQ(request.kind, c.kind) << c.command;
    EXPECT_EQ(request.title, c.title) << c.command;
    EXPECT_EQ(request.file_name, c.file_name) << c.command;
    EXPECT_EQ(request.filters, c.filters) << c.command;
    // With no plugin folder configured, every dialog starts in the temporary home.
    EXPECT_EQ(request.start_folder, fixture.home.home().string()) << c.command;
  }
}

// The folder picker opens where the configured plugin folder is, while it
// exists; every other dialog, and the folder picker without one, in the home.
TEST(FileDialogCommands, DialogsOpenInTheCurrentFolderOrTheHome) {
  struct Case {
    const char* command;
    json args;
    std::string configured;  // relative to the temporary home; empty: none
    bool make_it;
    std::string opens_in;  // relative to the temporary home
  };
  // Only pick_directory uses the configured folder, and only while it exists: "profiles/gone" is
  // never created and falls back to the home, as do the other two pickers even when the folder
  // exists.
  const Case cases[] = {
      {"pick_directory", json::object(), "", false, ""},
      {"pick_directory", json::object(), "profiles/default", true, "profiles/default"},
      {"pick_directory", json::object(), "profiles/gone", false, ""},
      {"pick_file", {{"title", "t"}, {"filters", {"json"}}}, "profiles/default", true, ""},
      {"pick_save_file", {{"title", "t"}, {"fileName", "a.zip"}, {"filters", {"zip"}}}, "profiles/default", true, ""},
  };
  for (const auto& c : cases) {
    test::CommandFixture fixture;
    const auto home = fixture.home.home();
    if (!c.configured.empty()) {
      if (c.make_it) std::filesystem::create_directories(home / c.configured);
      fixture.state->config.with([&](AppConfig& config) { config.plugin_directory = (home / c.configured).string(); });
    }
    ASSERT_TRUE(fixture.call(c.command, c.args).has_value()) << c.command;
    ASSERT_EQ(fixture.dialogs.requests.size(), 1u);
    EXPECT_EQ(fixture.dialogs.requests[0].start_folder, (c.opens_in.empty() ? home : home / c.opens_in).string())
        << c.command << " " << c.configured;
  }
}

TEST(FileDialogCommands, CancelRepliesNullAndALostAnswerIsAnError) {
  test::CommandFixture fixture;
  // An empty optional is a cancel and becomes the JSON literal null; an unexpected answer is
  // passed through unchanged as the error.
  fixture.dialogs.answer = std::optional<std::string>();
  EXPECT_EQ(fixture.call("pick_directory"), CommandReply("null"));
  fixture.dialogs.answer = std::unexpected(std::string("channel closed"));
  EXPECT_EQ(fixture.call("pick_file", {{"title", "t"}, {"filters", json::array()}}),
            CommandReply(std::unexpected(std::string("channel closed"))));
}

}  // namespace
}  // namespace zyq::app
