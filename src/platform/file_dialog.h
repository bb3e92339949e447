// The system's file dialogs: choose a folder, open a file, save a file.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zyq::platform {

enum class FileDialogKind { ChooseFolder, OpenFile, SaveFile };

struct FileDialogRequest {
  FileDialogKind kind = FileDialogKind::OpenFile;
  std::string title;
  std::string file_name;             // the proposed name; save dialogs only
  std::vector<std::string> filters;  // extensions without the dot; empty: all files
  std::string start_folder;          // where the dialog opens; empty: the toolkit's own choice
};

// The chosen path, nothing when the user cancelled, or an error when the
// dialog could not answer.
using FileDialogAnswer = std::expected<std::optional<std::string>, std::string>;

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;

  // Shows one dialog and waits for it. Called from a worker thread, never
  // from the thread that runs the main loop, which shows the dialog.
  virtual FileDialogAnswer choose(const FileDialogRequest& request) = 0;
};

// GtkFileChooserNative dialogs, shown through the default main context; the
// save dialog asks before it replaces an existing file.
std::unique_ptr<FileDialogs> make_native_file_dialogs();

}  // namespace zyq::platform
