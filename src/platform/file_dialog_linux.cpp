#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <future>
#include <utility>

namespace zyq::platform {

namespace {

// Lives from the request on the worker thread until the dialog's response on
// the main thread; the promise is the channel between the two.
struct PendingDialog {
  FileDialogRequest request;
  std::promise<std::optional<std::string>> answer;
};

GtkFileChooserAction action_for(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::ChooseFolder:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    case FileDialogKind::SaveFile:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case FileDialogKind::OpenFile:
      break;
  }
  return GTK_FILE_CHOOSER_ACTION_OPEN;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // The page works with text: a name that is not UTF-8 is made valid.
      gchar* valid = g_utf8_make_valid(chosen, -1);
      path = valid;
      g_free(valid);
      g_free(chosen);
    }
  }
  pending->answer.set_value(std::move(path));
  delete pending;
  g_object_unref(dialog);
}

gboolean show_dialog(gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  const FileDialogRequest& request = pending->request;
  // No transient parent: the window stays usable while the dialog is open.
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), nullptr, action_for(request.kind), nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (!request.start_folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.start_folder.c_str());
  if (request.kind == FileDialogKind::SaveFile) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.file_name.c_str());
  }
  if (!request.filters.empty()) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, "文件");
    for (const auto& extension : request.filters) {
      gchar* pattern = g_strconcat("*.", extension.c_str(), nullptr);
      gtk_file_filter_add_pattern(filter, pattern);
      g_free(pattern);
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

class NativeFileDialogs final : public FileDialogs {
 public:
  FileDialogAnswer choose(const FileDialogRequest& request) override {
    auto* pending = new PendingDialog{request, {}};
    auto answer = pending->answer.get_future();
    g_idle_add(show_dialog, pending);
    try {
      return answer.get();
    } catch (const std::future_error&) {
      return std::unexpected(std::string("channel closed"));
    }
  }
};

}  // namespace

std::unique_ptr<FileDialogs> make_native_file_dialogs() { return std::make_unique<NativeFileDialogs>(); }

}  // namespace zyq::platform
