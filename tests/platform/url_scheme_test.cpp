/*
 * Tests the desktop entry that claims a URL scheme for a program. It covers quoting of the program
 * path for the Exec line, the Exec and MimeType lines of the generated entry, and failure when the
 * applications folder cannot be written. A final round trip lets GIO launch the registered program
 * with a link. The expected quoting applies two escape layers: Exec quoting first
 * backslash-escapes characters, then the entry's string escaping doubles every backslash.
 */
#include "platform/url_scheme.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;

TEST(UrlScheme, ExecArgumentsAreQuotedForBothEscapeRules) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const Case cases[] = {
      {"/opt/zyq/zyq-plugin-updater", R"("/opt/zyq/zyq-plugin-updater")"},
      {"/opt/my apps/updater", R"("/opt/my apps/updater")"},
      {R"(/opt/a"b)", R"("/opt/a\\"b")"},
      {"/opt/$HOME`x`", R"("/opt/\\$HOME\\`x\\`")"},
      {R"(/opt/back\slash)", R"("/opt/back\\\\slash")"},
      {"/opt/100%u", R"("/opt/100%%u")"},
      {"/opt/插件", R"("/opt/插件")"},
  };
  for (const auto& c : cases) {
    auto quoted = quote_desktop_exec_argument(c.argument);
    ASSERT_TRUE(quoted.has_value()) << c.argument;
    EXPECT_EQ(*quoted, c.quoted) << c.argument;
  }
  // A newline, a tab or a byte that is not valid UTF-8 cannot be quoted, so no value is returned.
  for (const char* bad : {"/opt/a\nb", "/opt/a\tb", "/opt/\xff"}) {
    EXPECT_FALSE(quote_desktop_exec_argument(bad).has_value()) << bad;
  }
}

TEST(UrlScheme, DesktopEntryClaimsTheScheme) {
  auto entry = url_scheme_desktop_entry("/opt/zyq/zyq-plugin-updater", "zyqupdater");
  ASSERT_TRUE(entry.has_value());
  // The quoted path is followed by %u, where the launcher puts the link.
  EXPECT_NE(entry->find("\nExec=\"/opt/zyq/zyq-plugin-updater\" %u\n"), std::string::npos);
  EXPECT_NE(entry->find("\nMimeType=x-scheme-handler/zyqupdater;\n"), std::string::npos);
}

TEST(UrlScheme, AnUnwritableFolderIsAnError) {
  test::TempHome home;
  // A plain file sits where the applications folder must go, so the entry cannot be written.
  home.write("home/.local/share/applications", "a file where the folder belongs");
  auto written = register_url_scheme(home.data_home() / "applications", "app", "zyqupdater", "/opt/app");
  EXPECT_FALSE(written.has_value());
}

// The real round trip: GIO reads the entry we wrote and starts the program at
// an awkward path with the link as its one argument, unchanged. (GLib checks
// that the program exists before it expands "%%", so a path with a '%' is
// left to the quoting table above.)
TEST(UrlScheme, GioStartsTheRegisteredProgramWithTheLink) {
  test::TempHome home;
  // Spaces, quotes, $, backticks and a backslash in the path test the quoting end to end.
  const fs::path program = home.path(R"(bin/my "apps"/$x `y` back\slash/record-args)");
  const fs::path record = home.path("args.txt");
  // The script records how many arguments it got and the first one.
  home.write(program.lexically_relative(home.root()).string(),
             "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > '" + record.string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);

  auto written = register_url_scheme(home.data_home() / "applications", "com.zyq.plugin-updater", "zyqupdater",
                                     program);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, home.data_home() / "applications" / "com.zyq.plugin-updater.desktop");
  // Written again on every start: the second write replaces the first.
  ASSERT_TRUE(register_url_scheme(home.data_home() / "applications", "com.zyq.plugin-updater", "zyqupdater", program)
                  .has_value());

  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(written->c_str());
  ASSERT_NE(info, nullptr);
  // The & and $2 in the link would act in a shell, so arriving unchanged shows no shell reparsed
  // it. The list holds the string without owning it, and g_list_free frees only the list.
  GList* uris = g_list_append(nullptr, const_cast<char*>("zyqupdater://check-updates?a=1&b=$2"));
  GError* error = nullptr;
  EXPECT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), uris, nullptr, &error)) << (error ? error->message : "");
  g_clear_error(&error);
  g_list_free(uris);
  g_object_unref(info);

  std::string content;
  // Polls up to 100 times, 50 ms apart. A file that does not yet end in a newline or has fewer
  // than two lines is treated as partly written and read again.
  for (int i = 0; i < 100 && content.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(record);
    content.assign(std::istreambuf_iterator<char>(in), {});
    if (!content.ends_with('\n') || std::count(content.begin(), content.end(), '\n') < 2) content.clear();
  }
  // The leading 1 is the argument count: exactly one argument arrived.
  EXPECT_EQ(content, "1\nzyqupdater://check-updates?a=1&b=$2\n");
}

}  // namespace
}  // namespace zyq::platform
