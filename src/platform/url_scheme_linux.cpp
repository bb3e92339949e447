/*
 * Builds a desktop entry that names the executable as the handler of one URL scheme and writes it
 * into the user's applications folder. The executable path is first checked and escaped for the
 * Exec line by quote_desktop_exec_argument; register_url_scheme then creates the folder and
 * replaces the file.
 */
#include "platform/url_scheme.h"

#include <glib.h>

#include <string>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/whole_file.h"

namespace zyq::platform {
namespace {

std::string error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

}  // namespace

std::expected<std::string, std::string> quote_desktop_exec_argument(std::string_view argument) {
  // The whole text is validated first, so the byte loop only has to reject control characters;
  // bytes of multibyte characters are 0x80 or above and pass.
  if (!g_utf8_validate_len(argument.data(), argument.size(), nullptr)) return std::unexpected(std::string("path is not UTF-8"));
  std::string quoted = "\"";
  for (char c : argument) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return std::unexpected(std::string("path holds a control character"));
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');

  std::string escaped;
  // Second pass over the quoted text: for the path /opt/a$b%, the first pass gives "/opt/a\$b%"
  // and this pass gives "/opt/a\\$b%%".
  for (char c : quoted) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '%') escaped += "%%";
    else escaped.push_back(c);
  }
  return escaped;
}

std::expected<std::string, std::string> url_scheme_desktop_entry(const std::filesystem::path& executable,
                                                                 std::string_view scheme) {
  auto exec = quote_desktop_exec_argument(executable.native());
  if (!exec) return std::unexpected(exec.error());
  std::string entry;
  entry += "[Desktop Entry]\n";
  entry += "Type=Application\n";
  entry += "Name=ZYQ Plugin Updater\n";
  entry += "Comment=ZYQ 独立插件升级管理工具\n";
  // %u is added after escaping, so it stays a single field code that the launcher replaces with
  // the link.
  entry += "Exec=" + *exec + " %u\n";
  entry += "Terminal=false\n";
  entry += "NoDisplay=true\n";
  // The scheme goes in as given, without checks or quoting.
  entry += "MimeType=x-scheme-handler/" + std::string(scheme) + ";\n";
  return entry;
}

std::expected<std::filesystem::path, std::string> register_url_scheme(const std::filesystem::path& applications_dir,
                                                                      std::string_view app_id,
                                                                      std::string_view scheme,
                                                                      const std::filesystem::path& executable) {
  auto entry = url_scheme_desktop_entry(executable, scheme);
  if (!entry) return std::unexpected(entry.error());

  std::error_code ec;
  // Reports no error when the folder already exists.
  std::filesystem::create_directories(applications_dir, ec);
  if (ec) return std::unexpected(error_text(ec));

  const auto target = applications_dir / (std::string(app_id) + ".desktop");
  // Rewritten on every start, so the folder needs no flush: the rename alone
  // keeps readers from seeing half a file.
  if (auto written = replace_file(target, *entry, {.mode = FileMode::keep}); !written) {
    return std::unexpected(error_text(written.error()));
  }
  return target;
}

std::expected<std::filesystem::path, std::string> user_applications_dir() {
  auto data = local_app_data_dir();
  // Fails only when local_app_data_dir gives nothing.
  if (!data) return std::unexpected(std::string("home folder unknown"));
  return *data / "applications";
}

}  // namespace zyq::platform
