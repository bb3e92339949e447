// Starting a program so that nothing it starts can outlive it: every child
// program runs below a small keeper process of ours that adopts whatever
// the program's descendants leave behind (even those that left the
// program's process group or session), and ends all of them when the
// program ends, when it is asked to, or when the thread that started it
// goes.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/exit_status.h"
#include "platform/unique_fd.h"

namespace zyq::platform {

enum class ProgramLookup {
  ExactPath,   // `program` is started as given
  SearchPath,  // a name without a '/' is looked up in the folders of PATH
};

// What one of the program's standard streams is joined to.
enum class ChildStream {
  Null,  // /dev/null
  Pipe,  // a pipe whose other end the caller gets
};

// What the keeper keeps of a run for its caller's records, so that a later
// run of the caller can tell what the tree did from what came after it,
// even when the caller itself was stopped or killed meanwhile: only the
// keeper lives exactly as long as anything of the tree can act.
struct ChildTreeWatch {
  // Touched twice a second while anything of the tree runs, also while the
  // caller is stopped or starved.
  std::filesystem::path beat;
  // Each file copied as it stands (`from` to `to`) once nothing of the tree
  // runs any more; where `from` is absent, `to` is not written.
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> copies;
  // Written last, once nothing of the tree runs and the copies are made:
  // its modification time is the end of everything the tree did.
  std::filesystem::path ended;
};

struct ChildTreeStart {
  // Started from the argument list, never through a shell.
  std::filesystem::path program;
  ProgramLookup lookup = ProgramLookup::ExactPath;
  // The program's arguments, its own name first; empty: just the program.
  std::vector<std::string> argv;
  // The program's working folder; the caller's when absent.
  std::optional<std::filesystem::path> working_dir;
  // The program's whole environment as "NAME=value" entries; the caller's
  // when absent.
  std::optional<std::vector<std::string>> environment;
  ChildStream input = ChildStream::Null;
  ChildStream output = ChildStream::Null;
  ChildStream error = ChildStream::Null;
  std::optional<ChildTreeWatch> watch;
};

struct ChildTree {
  // Our own child: it mirrors the program's end (the same exit code, or
  // the same signal), but only once nothing below it runs any more.
  pid_t keeper = -1;
  // The program, which leads a process group of its own.
  pid_t program = -1;
  // Our ends of the streams started as pipes (the write end of the
  // program's input, the read ends of its output and error), close-on-exec.
  UniqueFd input;
  UniqueFd output;
  UniqueFd error;
};

// Every child that this program waits for starts here (run_child,
// ProcessGroupChild); start_detached shares only the exec step. Starts the
// program below a new keeper, with the environment it is given (else the
// caller's), the default signal handling, and no descriptor besides the
// standard three.
// The program dies with the keeper, and the keeper ends the program's whole
// tree when the thread that called this goes. The keeper is listed for
// end_child_groups() until reap_child_tree(). The error is why the program
// could not start: not found on PATH, or the system's reason (the keeper is
// reaped then).
std::expected<ChildTree, std::error_code> start_child_tree(const ChildTreeStart& start);

// Asks the keeper to kill the program and every process below it, reaping
// them all, and then to end as the program did (SIGKILL). Safe while the
// keeper is not reaped; does not wait.
void end_child_tree(pid_t keeper);

// Takes the keeper off the list of end_child_groups(), then waits for it
// and returns how the program ended (SIGKILL for one ended on request).
ExitStatus reap_child_tree(pid_t keeper);

// Whether the process `pid` runs this program's own executable file (the
// same file even after a rename): a copy of this program, or a keeper.
bool runs_own_executable(pid_t pid);

// Whether the process `pid` is a keeper of this program, of this or an
// earlier run: it runs our own executable and bears the name that only a
// keeper gives itself. Any other process of the user fails one of the two.
bool is_child_tree_keeper(pid_t pid);

}  // namespace zyq::platform
