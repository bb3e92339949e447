// restore_backup stopped by SIGKILL before each of its system calls in turn
// leaves the plugin folder whole: the old tree or the restored one, never a
// mix and never missing; and a later restore finishes the job.
//
// CI runs a fixed sample of kill points; ZYQ_KILL_POINTS=all runs them all.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <optional>
#include <set>

#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "updates/tree_snapshot.h"

namespace zyq::updates {
namespace {

namespace fs = std::filesystem;
using updates_test::Tree;
using updates_test::tree_of;

struct Traced {
  bool killed = false;
  long calls_after_mark = 0;
  int exit_code = -1;
};

// In the child: stop for the tracer at getppid, the driver's mark, and at
// nothing else, so loading the program costs no tracing stops.
void trace_only_the_mark() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getppid, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRACE),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{.len = sizeof filter / sizeof filter[0], .filter = filter};
  ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
  ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program);
}

// Runs the driver; with `trace`, counts its system calls after the mark
// and, when `kill_at` is set, kills it with SIGKILL as it enters the
// `kill_at`-th of them.
Traced run_driver(const std::vector<std::string>& args, bool trace, std::optional<long> kill_at = std::nullopt) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (trace) {
      ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      trace_only_the_mark();
      ::raise(SIGSTOP);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Traced traced;
  int status = 0;
  if (!trace) {
    ::waitpid(pid, &status, 0);
    traced.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return traced;
  }
  ::waitpid(pid, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_TRACESECCOMP | PTRACE_O_EXITKILL);
  bool marked = false;
  bool mark_entry_seen = false;
  int deliver = 0;
  while (true) {
    ::ptrace(marked ? PTRACE_SYSCALL : PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(deliver)));
    deliver = 0;
    if (::waitpid(pid, &status, 0) < 0) break;
    if (WIFEXITED(status)) {
      traced.exit_code = WEXITSTATUS(status);
      break;
    }
    if (WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_SECCOMP << 8))) {
      marked = true;
      continue;
    }
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      // exec and other ptrace events are not the child's signals.
      if (WSTOPSIG(status) != SIGTRAP) deliver = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    ::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info);
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    if (!mark_entry_seen && info.entry.nr == SYS_getppid) {
      mark_entry_seen = true;  // the mark itself, seen again on its way in
      continue;
    }
    mark_entry_seen = true;
    ++traced.calls_after_mark;
    if (kill_at && traced.calls_after_mark == *kill_at) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      traced.killed = true;
      break;
    }
  }
  return traced;
}

// The kill points to try out of `total`.
std::vector<long> kill_points(long total) {
  const char* choice = std::getenv("ZYQ_KILL_POINTS");
  std::vector<long> points;
  if (choice != nullptr && std::string_view(choice) == "all") {
    for (long k = 1; k <= total; ++k) points.push_back(k);
    return points;
  }
  constexpr long kSample = 16;
  std::set<long> chosen = {1, 2, total};
  for (long i = 0; i < kSample; ++i) chosen.insert(1 + i * (total - 1) / (kSample - 1));
  points.assign(chosen.begin(), chosen.end());
  return points;
}

class RestoreKillPoints : public testing::Test {
 protected:
  struct Layout {
    fs::path plugin_directory;
    fs::path plugin;
    fs::path backup;
  };

  // An old plugin folder and a different backup of it, several folders deep
  // with links, so a restore makes many system calls.
  void write_trees(const Layout& layout, bool core) {
    fs::remove_all(home_.path("w"));
    for (int i = 0; i < 12; ++i) {
      const std::string n = std::to_string(i);
      write(layout.plugin / ("lib/old-" + n + ".js"), "old " + n);
      write(layout.plugin / ("shared/" + n + ".txt"), "old shared " + n);
      write(layout.backup / ("lib/new-" + n + ".js"), "new " + n);
      write(layout.backup / ("shared/" + n + ".txt"), "new shared " + n);
      write(layout.backup / ("node_modules/dep-" + n + "/index.js"), "dep " + n);
    }
    fs::create_directories(layout.backup / "node_modules/.bin");
    fs::create_symlink("../dep-1/index.js", layout.backup / "node_modules/.bin/dep");
    write(layout.plugin / "package.json", R"({"version":"2.0.0"})");
    write(layout.backup / "package.json", R"({"version":"1.0.0"})");
    if (core) write(layout.backup.parent_path() / "other_20240101_000000/keep", "another backup");
  }

  static void write(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << content;
  }

  std::vector<std::string> driver_args(const Layout& layout) const {
    return {RESTORE_KILL_DRIVER, layout.plugin_directory.string(), layout.plugin.string(), layout.backup.string(),
            "zyq-x"};
  }

  bool has_marked_old_folder(const Layout& layout) const {
    for (const auto& entry : fs::directory_iterator(layout.plugin.parent_path())) {
      if (entry.path().filename().string().ends_with(".old")) return true;
    }
    return false;
  }

  // What a core folder must hold after any kill: every backup, wherever the
  // interrupted restore left them, once the next backup listing or restore
  // has gathered them. Where folders cannot be swapped in one step
  // (Swaps::Refused), the plugin folder may be missing right after a kill,
  // with the old folder aside under its marked name; the next start's
  // clean-up must then make it whole again.
  enum class Swaps { Allowed, Refused };
  void sweep(const Layout& layout, bool core, Swaps swaps = Swaps::Allowed) {
    std::optional<test::ScopedEnv> preload;
    if (swaps == Swaps::Refused) preload.emplace("LD_PRELOAD", REFUSE_RENAME_FLAGS);
    write_trees(layout, core);
    const std::string skip = core ? ".updater_backups" : "";
    const Tree old_tree = tree_of(layout.plugin, skip);
    const Tree new_tree = tree_of(layout.backup);
    const Traced full = run_driver(driver_args(layout), true);
    ASSERT_EQ(full.exit_code, 0);
    ASSERT_EQ(tree_of(layout.plugin, skip), new_tree);
    ASSERT_GT(full.calls_after_mark, 20);

    for (long point : kill_points(full.calls_after_mark)) {
      SCOPED_TRACE("killed at system call " + std::to_string(point) + " of " + std::to_string(full.calls_after_mark));
      write_trees(layout, core);
      const Traced cut = run_driver(driver_args(layout), true, point);
      // A run may make a few calls fewer than the counted one (a copy that
      // needed one write less) and finish before the last points.
      if (!cut.killed) {
        ASSERT_EQ(cut.exit_code, 0);
      }
      if (swaps == Swaps::Refused) {
        ASSERT_TRUE(fs::is_directory(layout.plugin) || has_marked_old_folder(layout))
            << "the plugin folder is missing and no marker says why";
        ASSERT_EQ(run_driver({RESTORE_KILL_DRIVER, "--clean-up", layout.plugin_directory.string()}, false).exit_code,
                  0);
      }
      ASSERT_TRUE(fs::is_directory(layout.plugin)) << "the plugin folder is missing";
      const Tree now = tree_of(layout.plugin, skip);
      ASSERT_TRUE(now == old_tree || now == new_tree) << "a mix of old and new";

      // The next restore finishes the job and nothing is left lying around.
      const Traced again = run_driver(driver_args(layout), false);
      ASSERT_EQ(again.exit_code, 0);
      EXPECT_EQ(tree_of(layout.plugin, skip), new_tree);
      for (const auto& entry : fs::directory_iterator(layout.plugin.parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().find(".replace-") != std::string::npos) << entry.path();
      }
      if (core) {
        EXPECT_TRUE(fs::exists(layout.backup / "package.json"));
        EXPECT_TRUE(fs::exists(layout.backup.parent_path() / "other_20240101_000000/keep"));
      }
    }
  }

  test::TempHome home_;
};

TEST_F(RestoreKillPoints, PluginFolderIsOldOrRestoredAtEveryKillPoint) {
  const fs::path dir = home_.path("w/plugins");
  sweep({dir, dir / "node_modules/zyq-x", dir / ".updater_backups/zyq-x_20240101_000000"}, false);
}

TEST_F(RestoreKillPoints, TheCoreFolderKeepsItsBackupsAtEveryKillPoint) {
  const fs::path dir = home_.path("w/profile");
  sweep({dir, dir, dir / ".updater_backups/zyq-x_20240101_000000"}, true);
}

TEST_F(RestoreKillPoints, WithoutOneStepSwapsTheNextStartMakesThePluginFolderWhole) {
  const fs::path dir = home_.path("w/plugins");
  sweep({dir, dir / "node_modules/zyq-x", dir / ".updater_backups/zyq-x_20240101_000000"}, false, Swaps::Refused);
}

TEST_F(RestoreKillPoints, WithoutOneStepSwapsTheCoreFolderKeepsItsBackups) {
  const fs::path dir = home_.path("w/profile");
  sweep({dir, dir, dir / ".updater_backups/zyq-x_20240101_000000"}, true, Swaps::Refused);
}

}  // namespace
}  // namespace zyq::updates
