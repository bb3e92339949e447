/*
 * Builds UpdaterError values and renders them as text. Each factory fixes one Kind and stores the
 * text it was given. format_updater_error puts that kind's fixed prefix before the payload,
 * serialize_updater_error quotes the result as a JSON string, and command_error_to_string returns
 * that same quoted text.
 */
#include "model/updater_error.h"

#include "json/writer.h"

#include <string_view>
#include <utility>

namespace zyq {
namespace {

// Every factory below goes through here, pairing its fixed kind with its text.
UpdaterError make(UpdaterError::Kind kind, std::string payload) {
  return UpdaterError{kind, std::move(payload)};
}

std::string_view prefix_of(UpdaterError::Kind kind) {
  using Kind = UpdaterError::Kind;
  switch (kind) {
    case Kind::Io: return "IO错误: ";
    case Kind::Json: return "JSON解析错误: ";
    case Kind::Network: return "网络请求错误: ";
    case Kind::Zip: return "Zip解压错误: ";
    case Kind::Version: return "版本解析错误: ";
    case Kind::PluginDirNotFound: return "插件目录不存在: ";
    case Kind::ManifestMissing: return "插件manifest缺失: ";
    case Kind::ManifestInvalid: return "插件manifest格式错误: ";
    case Kind::Cancelled: return "操作被取消";
    case Kind::CompatPrecheck: return "兼容性预检失败: ";
    case Kind::BlockingConflict: return "存在阻塞级冲突: ";
    case Kind::SelfUpdate: return "自我更新失败: ";
    case Kind::Other: return "其他错误: ";
  }
  // Reached only for a Kind value outside the listed enumerators, which an enum class can hold
  // through a cast. It shares Other's prefix.
  return "其他错误: ";
}

}  // namespace

UpdaterError UpdaterError::io(std::error_code ec) {
  const auto& category = ec.category();
  // System and generic codes are formatted by io_from_errno, so both carry their number. A code
  // from any other category keeps only its own message, with no number.
  if (category == std::system_category() || category == std::generic_category()) {
    return io_from_errno(ec.value());
  }
  return make(Kind::Io, ec.message());
}

UpdaterError UpdaterError::io_from_errno(int error_number) {
  // For example, error number 2 gives the system's text for 2 followed by " (os error 2)".
  return make(Kind::Io, std::system_category().message(error_number) + " (os error " +
                            std::to_string(error_number) + ")");
}

UpdaterError UpdaterError::io_message(std::string message) { return make(Kind::Io, std::move(message)); }
UpdaterError UpdaterError::json(std::string message) { return make(Kind::Json, std::move(message)); }
UpdaterError UpdaterError::network(std::string message) { return make(Kind::Network, std::move(message)); }
UpdaterError UpdaterError::zip(std::string message) { return make(Kind::Zip, std::move(message)); }
UpdaterError UpdaterError::version(std::string message) { return make(Kind::Version, std::move(message)); }
UpdaterError UpdaterError::plugin_dir_not_found(std::string path) {
  return make(Kind::PluginDirNotFound, std::move(path));
}
UpdaterError UpdaterError::manifest_missing(std::string path) { return make(Kind::ManifestMissing, std::move(path)); }
UpdaterError UpdaterError::manifest_invalid(std::string message) {
  return make(Kind::ManifestInvalid, std::move(message));
}
UpdaterError UpdaterError::cancelled() { return make(Kind::Cancelled, {}); }
UpdaterError UpdaterError::compat_precheck(std::string message) {
  return make(Kind::CompatPrecheck, std::move(message));
}
UpdaterError UpdaterError::blocking_conflict(std::string message) {
  return make(Kind::BlockingConflict, std::move(message));
}
UpdaterError UpdaterError::self_update(std::string message) { return make(Kind::SelfUpdate, std::move(message)); }
UpdaterError UpdaterError::other(std::string message) { return make(Kind::Other, std::move(message)); }

std::string format_updater_error(const UpdaterError& error) {
  std::string text{prefix_of(error.kind)};
  // Cancelled's prefix is its whole text, so a payload set on a Cancelled error by hand is never
  // shown.
  if (error.kind != UpdaterError::Kind::Cancelled) {
    text += error.payload;
  }
  return text;
}

std::string serialize_updater_error(const UpdaterError& error) {
  std::string out;
  json::append_quoted(out, format_updater_error(error));
  return out;
}

// Returns the same quoted text as serialize_updater_error, so a failing command's reply is always
// a JSON string.
std::string command_error_to_string(const UpdaterError& error) { return serialize_updater_error(error); }

}  // namespace zyq
