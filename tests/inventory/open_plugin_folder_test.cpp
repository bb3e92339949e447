// The plugin folder shown through a private session bus started by the test,
// with a stand-in file manager on it, and through the desktop's default
// folder handler when no file manager answers.
#include "inventory/open_plugin_folder.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace zyq::inventory {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempHome;

constexpr const char* kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

constexpr const char* kFileManagerXml = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg name="URIs" type="as" direction="in"/>
      <arg name="StartupId" type="s" direction="in"/>
    </method>
  </interface>
</node>)";

// Polls until `done` holds, for at most ten seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// One bus and one home for the whole program: GLib reads the XDG folders
// once per process.
class DesktopEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<TempHome>();
    home_->write("bus.conf", kBusConfig);
    const std::string config = "--config-file=" + home_->path("bus.conf").string();
    // --nofork keeps the spawned process as the daemon itself, so its pid is the one to stop, and
    // --print-address=1 sends the address to standard output, which the pipe below captures.
    const char* argv[] = {"dbus-daemon", config.c_str(), "--nofork", "--print-address=1", nullptr};
    int out = -1;
    GError* error = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exited child for waitpid in TearDown, and
    // G_SPAWN_SEARCH_PATH looks dbus-daemon up on PATH; error is set only when spawning fails.
    ASSERT_TRUE(g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr,
                                         static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                         nullptr, nullptr, &daemon_pid_, nullptr, &out, nullptr, &error))
        << error->message;
    // The daemon prints its address on one line once it listens.
    char c = 0;
    while (::read(out, &c, 1) == 1 && c != '\n') address_.push_back(c);
    ::close(out);
    ASSERT_FALSE(address_.empty());
    bus_env_ = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address_);
  }

  // Undoes SetUp in reverse: the bus address variable first, then the daemon, which is stopped and
  // waited for, then the home holding its configuration.
  void TearDown() override {
    bus_env_.reset();
    if (daemon_pid_ > 0) {
      ::kill(daemon_pid_, SIGTERM);
      ::waitpid(daemon_pid_, nullptr, 0);
    }
    home_.reset();
  }

  static TempHome& home() { return *home_; }
  static const std::string& address() { return address_; }
  static pid_t daemon_pid() { return daemon_pid_; }

 private:
  static inline std::unique_ptr<TempHome> home_;
  static inline std::string address_;
  static inline pid_t daemon_pid_ = 0;
  std::unique_ptr<ScopedEnv> bus_env_;
};

// Registering at static initialisation puts the environment in place before any test runs;
// GoogleTest owns and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

enum class Replies { Answer, Never };

// A file manager on the test's bus that records the items it was asked for,
// and answers or never does.
class StandInFileManager {
 public:
  // Starts the loop thread and blocks until run() has connected, registered the object and made
  // its name request, so a test's first call can reach it.
  explicit StandInFileManager(Replies replies = Replies::Answer) : replies_(replies) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return started_; });
  }

  // Quitting the loop lets run() release everything on its own thread; loop_ is set before
  // started_, so it is never null here.
  ~StandInFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Copies the list under the lock, since on_call appends to it from the loop thread.
  std::vector<std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  static void on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_pointer) {
    auto* self = static_cast<StandInFileManager*>(self_pointer);
    if (g_strcmp0(method, "ShowItems") == 0) {
      GVariantIter* uris = nullptr;
      const char* startup = nullptr;
      g_variant_get(parameters, "(as&s)", &uris, &startup);
      const char* uri = nullptr;
      std::lock_guard lock(self->mutex_);
      while (g_variant_iter_next(uris, "&s", &uri)) self->items_.emplace_back(uri);
      g_variant_iter_free(uris);
      // With Replies::Never the invocation is kept unanswered; run() drops these references when
      // the loop ends.
      if (self->replies_ == Replies::Never) {
        self->unanswered_.push_back(invocation);
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run() {
    // A private context pushed as this thread's default makes the connection's callbacks dispatch
    // on this thread's loop, not the test thread's.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // These flags authenticate as a client and register with the bus, which the RequestName call
    // below needs.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(DesktopEnvironment::address().c_str(), flags,
                                                                  nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    const guint object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    // The name request is synchronous, so by the time started_ is set the bus has answered it; the
    // reply itself is only released.
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    {
      std::lock_guard lock(mutex_);
      started_ = true;
    }
    ready_.notify_all();
    g_main_loop_run(loop_);
    // After the loop quits: kept invocations released, the object unregistered, the connection
    // closed, then the node, loop and context freed in reverse of their making.
    for (GDBusMethodInvocation* invocation : unanswered_) g_object_unref(invocation);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  const Replies replies_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // items_ and unanswered_ are written under mutex_; started_ and ready_ carry the start-up
  // handshake with the constructor.
  std::mutex mutex_;
  std::condition_variable ready_;
  bool started_ = false;
  std::vector<std::string> items_;
};

// A path with nothing at it fails with the missing-folder error naming that path, and looking up
// an id in an empty list fails with a not-found error naming the id.
TEST(OpenPluginFolder, NothingAtThePathIsTheMissingFolderError) {
  const std::string gone = DesktopEnvironment::home().path("gone").string();
  const auto opened = open_plugin_folder(gone);
  ASSERT_FALSE(opened);
  EXPECT_EQ(format_updater_error(opened.error()), "插件目录不存在: " + gone);

  const auto listed = open_listed_plugin_folder({}, "zyq-a");
  ASSERT_FALSE(listed);
  EXPECT_EQ(format_updater_error(listed.error()), "其他错误: 未找到插件: zyq-a");
}

// Without a file manager on the bus the parent folder goes to the default
// folder handler, started from its argument list.
TEST(OpenPluginFolder, WithoutAFileManagerTheParentFolderIsOpened) {
  TempHome& home = DesktopEnvironment::home();
  const fs::path record = home.path("opened.txt");
  // The script writes each argument on its own line, so a record of exactly one line shows the
  // handler got one argument.
  home.write("handler.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record.string() + "\"\n");
  fs::permissions(home.path("handler.sh"), fs::perms::owner_all);
  // A desktop entry for the script handling inode/directory, and mimeapps.list making it the
  // default for that type.
  home.write("home/.local/share/applications/stand-in-files.desktop",
             "[Desktop Entry]\nType=Application\nName=Stand-in files\nExec=" + home.path("handler.sh").string() +
                 " %u\nMimeType=inode/directory;\n");
  home.write("home/.config/mimeapps.list", "[Default Applications]\ninode/directory=stand-in-files.desktop\n");
  home.write("plugins/my plugin $(x)/package.json", "{}");

  PluginInfo info;
  info.manifest.id = "zyq-a";
  info.install_folder = home.path("plugins/my plugin $(x)");
  info.install_path = info.install_folder.string();
  const auto reply = open_listed_plugin_folder({info}, "zyq-a");
  ASSERT_TRUE(reply) << format_updater_error(reply.error());

  // The handler runs apart from the call, so the record is polled for until it has content.
  ASSERT_TRUE(eventually([&] { return fs::exists(record) && fs::file_size(record) > 0; }));
  std::ifstream in(record);
  const std::string opened((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // GIO hands a local folder over as its path.
  EXPECT_EQ(opened, home.path("plugins").string() + "\n");
}

TEST(OpenPluginFolder, AFileManagerOnTheBusIsAskedToShowTheFolder) {
  StandInFileManager file_manager;
  const std::string folder = DesktopEnvironment::home().path("plugins/my plugin $(x)").string();
  fs::create_directories(folder);
  ASSERT_TRUE(open_plugin_folder(folder));
  ASSERT_TRUE(eventually([&] { return !file_manager.items().empty(); }));
  GFile* file = g_file_new_for_path(folder.c_str());
  char* uri = g_file_get_uri(file);
  EXPECT_EQ(file_manager.items(), std::vector<std::string>{uri});
  g_free(uri);
  g_object_unref(file);
}

// The listed text of a folder whose name is not UTF-8 names no folder; the
// plugin's own folder is shown.
TEST(OpenPluginFolder, AListedPluginIsShownByItsOwnFolder) {
  StandInFileManager file_manager;
  PluginInfo info;
  info.manifest.id = "zyq-odd";
  info.install_folder = DesktopEnvironment::home().path("plugins") / "odd\xff";
  info.install_path = DesktopEnvironment::home().path("plugins").string() + "/odd\uFFFD";
  fs::create_directories(info.install_folder);
  ASSERT_TRUE(open_listed_plugin_folder({info}, "zyq-odd"));
  ASSERT_TRUE(eventually([&] { return !file_manager.items().empty(); }));
  GFile* file = g_file_new_for_path(info.install_folder.c_str());
  char* uri = g_file_get_uri(file);
  EXPECT_EQ(file_manager.items(), std::vector<std::string>{uri});
  g_free(uri);
  g_object_unref(file);
}

// The window's thread waits on none of the file manager's work: a file
// manager that takes the request and never answers does not hold the call.
TEST(OpenPluginFolder, AFileManagerThatNeverAnswersDoesNotHoldTheCall) {
  StandInFileManager file_manager(Replies::Never);
  const std::string folder = DesktopEnvironment::home().path("plugins/silent").string();
  fs::create_directories(folder);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(open_plugin_folder(folder));
  // The call has to return within two seconds even though the request is never answered; the poll
  // afterwards confirms the request did arrive.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(eventually([&] { return !file_manager.items().empty(); }));
}

// A bus that takes the connection and then says nothing (here the test's own
// bus, stopped) makes the call fail after a short while instead of hanging.
TEST(OpenPluginFolder, ABusThatNeverAnswersFailsTheCallInTime) {
  const std::string folder = DesktopEnvironment::home().path("plugins/wedged").string();
  fs::create_directories(folder);
  // A stopped daemon's socket still takes connections, yet nothing on the bus replies.
  ASSERT_EQ(::kill(DesktopEnvironment::daemon_pid(), SIGSTOP), 0);
  const auto start = std::chrono::steady_clock::now();
  // Run on another thread so the test can bound its wait at six seconds.
  auto opened = std::async(std::launch::async, [&] { return open_plugin_folder(folder); });
  const bool finished = opened.wait_for(std::chrono::seconds(6)) == std::future_status::ready;
  const auto took = std::chrono::steady_clock::now() - start;
  ::kill(DesktopEnvironment::daemon_pid(), SIGCONT);
  // The daemon was resumed just above, before any assertion can end the test early; otherwise
  // later tests and TearDown would meet a stopped bus.
  ASSERT_TRUE(finished) << "the call still waits on the bus";
  const auto result = opened.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(format_updater_error(result.error()),
            "其他错误: Failed to open file manager: the session bus did not answer in time");
  // At least two seconds shows the call waited on the bus before giving up, so its time limit lies
  // between two and six seconds.
  EXPECT_GE(took, std::chrono::seconds(2));
}

}  // namespace
}  // namespace zyq::inventory
