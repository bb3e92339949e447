#include "platform/open_uri.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/stand_in.h"
#include "support/temp_home.h"

namespace zyq::platform {
namespace {

namespace fs = std::filesystem;
using test::TempHome;

// The desktop's handler for http gets the address as its one argument,
// unchanged: characters a shell would act on reach it as text.
TEST(OpenUri, TheSchemesDefaultHandlerGetsTheAddress) {
  TempHome home;
  const fs::path record = home.path("opened.txt");
  home.write("handler.sh", "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" + record.string() + ".part\"\nmv \"" +
                               record.string() + ".part\" \"" + record.string() + "\"\n");
  fs::permissions(home.path("handler.sh"), fs::perms::owner_all);
  home.write("home/.local/share/applications/stand-in-browser.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in browser\nExec=" + home.path("handler.sh").string() +
                 " %u\nMimeType=x-scheme-handler/http;\n");
  home.write("home/.config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=stand-in-browser.desktop\n");

  const std::string address = "http://127.0.0.1:3081/?a=1&b=$(touch x);c=`id`";
  ASSERT_TRUE(open_uri_in_default_app(address));
  ASSERT_TRUE(test::eventually([&] { return fs::exists(record); }));
  EXPECT_EQ(home.read("opened.txt"), "1|" + address + "|");

  // No application for the scheme: the desktop's own message.
  const auto refused = open_uri_in_default_app("zyq-no-such-scheme://x");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().empty());
}

}  // namespace
}  // namespace zyq::platform
