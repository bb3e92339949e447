/*
 * Gives each test an npm registry served by verdaccio through a Node host script and reached on a
 * loopback port. The constructor either asks a host already running for the test run, named by
 * ZYQ_TEST_NPM_REGISTRY_HOST, for a registry at root_, or spawns a host of its own and asks it in
 * the same way. Both paths end in open_from_host, which sets port_. stop() closes the host
 * connection and terminates any host this object started; close() and the destructor both call it.
 * publish runs the npm client, and publish_archive sends a publish request built by hand.
 */
#include "support/local_npm_registry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "support/temp_home.h"

// The process environment, copied into each child's variable list.
extern char** environ;

namespace zyq::test {
namespace {

// verdaccio and its lock file live in npm_registry/ beside this source;
// scripts/setup installs them.
const std::filesystem::path kRegistryPackage = TEST_NPM_REGISTRY_DIR;

// npm's cache and user configuration go under root, and update notices, funding messages and
// audits are turned off.
std::vector<std::pair<std::string, std::string>> client_settings(const std::filesystem::path& root) {
  return {{"npm_config_cache", (root / "npm-cache").string()},
          {"npm_config_userconfig", (root / "user.npmrc").string()},
          {"npm_config_update_notifier", "false"},
          {"npm_config_fund", "false"},
          {"npm_config_audit", "false"}};
}

// The caller's environment with npm's cache and user configuration pointed
// into `root`, so nothing of the machine's npm set-up takes part.
std::vector<std::string> npm_environment(const std::filesystem::path& root) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Existing npm settings in either spelling are dropped, so only the ones appended below apply.
    if (text.starts_with("npm_config_") || text.starts_with("NPM_CONFIG_")) continue;
    env.emplace_back(text);
  }
  for (const auto& [name, value] : client_settings(root)) env.push_back(name + "=" + value);
  return env;
}

// Starts `argv` in `folder` in a process group of its own, output to `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& folder, const std::filesystem::path& log) {
  // posix_spawnp takes mutable char* arrays that end in nullptr; the strings they point into
  // outlive the call.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const std::string& v : env) vars.push_back(const_cast<char*>(v.c_str()));
  vars.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin reads /dev/null, stdout appends to the log, and stderr goes to the same file.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Process group 0 puts the child at the head of a new group, so stop() can signal the whole tree
  // through -pid.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawnp reports failure through its return value, not errno.
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  // Retries when a signal interrupts the wait; a child that did not exit normally yields -1.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string digest_of(const EVP_MD* kind, const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, kind, nullptr);
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::string base64_of(const std::string& bytes) {
  // EVP_EncodeBlock writes four characters for each started group of three bytes, plus a NUL, and
  // returns the count without the NUL. Example: 5 bytes take 8 characters in a 9-byte buffer.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(written));
  return text;
}

// Lowercase hex, two digits per byte, high nibble first.
std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (const unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

}  // namespace

LocalNpmRegistry::LocalNpmRegistry(std::filesystem::path root) : root_(std::filesystem::absolute(root)) {
  std::filesystem::create_directories(root_);
  // An empty user config file, so that npm_config_userconfig names a file that exists.
  std::ofstream(root_ / "user.npmrc").flush();
  const char* host = std::getenv("ZYQ_TEST_NPM_REGISTRY_HOST");
  // A non-empty value names the state file of a host shared across tests; otherwise this object
  // starts its own.
  if (host != nullptr && *host != '\0') {
    open_from_host(host);
  } else {
    start_own();
  }
}

// The state file's first line is the host's Unix socket path, which must fit sun_path with room
// left for the terminating NUL.
void LocalNpmRegistry::open_from_host(const std::filesystem::path& state_file) {
  std::string socket_path;
  std::getline(std::ifstream(state_file), socket_path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) {
    throw std::runtime_error("no npm registry host is running for " + state_file.string());
  }
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  host_connection_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (host_connection_ < 0 ||
      ::connect(host_connection_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    stop();
    throw std::runtime_error("cannot reach the npm registry host at " + socket_path);
  }

  // One line each way: root_ and a newline go out, and "port N" and a newline come back. Reading
  // stops at the newline, at the end of the stream or on an error.
  const std::string request = root_.string() + "\n";
  std::string reply;
  bool sent = ::send(host_connection_, request.data(), request.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(request.size());
  char buffer[256];
  while (sent && !reply.ends_with('\n')) {
    const ssize_t got = ::recv(host_connection_, buffer, sizeof(buffer), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  if (reply.starts_with("port ")) {
    // stoi reads the digits and ignores the trailing newline. The connection stays open until
    // stop().
    port_ = std::stoi(reply.substr(5));
    return;
  }
  stop();
  throw std::runtime_error("the npm registry host gave no registry: " + reply);
}

// A host of this object's own, for this one registry: the same code that
// serves a whole test run, so both give the same registry.
void LocalNpmRegistry::start_own() {
  if (!std::filesystem::exists(kRegistryPackage / "node_modules" / "verdaccio")) {
    throw std::runtime_error("verdaccio is not installed in " + kRegistryPackage.string() + "; run scripts/setup");
  }
  const std::filesystem::path state = root_ / "registry-host";
  const std::filesystem::path log = root_ / "registry-host.log";
  // The host gets its state file path and this process's id, and its output goes to
  // registry-host.log.
  pid_ = spawn({"node", (kRegistryPackage / "registry_host.js").string(), "serve", state.string(),
                std::to_string(::getpid())},
               npm_environment(root_), root_, log);
  // Start-up, not a measured limit: a registry that never answers fails the test.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    // Once the state file exists, open_from_host reads the socket path from it and asks for the
    // port.
    if (std::filesystem::exists(state)) return open_from_host(state);
    // A host that has already exited is reaped here, so pid_ is cleared and stop() does not wait
    // for it.
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop();
  throw std::runtime_error("verdaccio did not start:\n" + read_file(log));
}

LocalNpmRegistry::~LocalNpmRegistry() { stop(); }

std::vector<std::pair<std::string, std::string>> LocalNpmRegistry::npm_client_settings() const {
  return client_settings(root_);
}

std::vector<std::string> LocalNpmRegistry::requests() const {
  std::vector<std::string> lines;
  std::ifstream log(root_ / "requests.log");
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

void LocalNpmRegistry::close() { stop(); }

// Can run more than once, because each resource is reset after it is released. The negative pid
// sends SIGTERM to the host's whole process group.
void LocalNpmRegistry::stop() {
  if (host_connection_ >= 0) {
    ::close(host_connection_);
    host_connection_ = -1;
  }
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  wait_for_exit(pid_);
  pid_ = -1;
}

void LocalNpmRegistry::publish(const std::filesystem::path& package_folder) const {
  // The auth token is keyed by host and port, in npm's "//host/:_authToken" setting form.
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::filesystem::path log = root_ / "npm-publish.log";
  const pid_t npm = spawn({"npm", "publish", "--registry", url(), "--//" + host + "/:_authToken=test"},
                          npm_environment(root_), package_folder, log);
  // A non-zero exit throws with npm's log.
  if (wait_for_exit(npm) != 0) throw std::runtime_error("npm publish failed:\n" + read_file(log));
}

void LocalNpmRegistry::publish_archive(const std::string& name, const std::string& version,
                                       const std::string& archive, const nlohmann::json& record) const {
  // The request npm's publish sends: the version's record with the
  // archive's address and digests, the archive itself attached.
  // npm names the archive after the name without its scope, and asks for
  // a scoped package with its slash escaped.
  const std::string unscoped = name.substr(name.find('/') + 1);
  // Example: "@s/pkg" at version 1.0.0 gives unscoped "pkg", path "@s%2fpkg" and file
  // "pkg-1.0.0.tgz". An unscoped name has no slash, so find returns npos, npos+1 wraps to 0 and
  // the whole name is kept.
  std::string path_name = name;
  if (const auto slash = path_name.find('/'); slash != std::string::npos) path_name.replace(slash, 1, "%2f");
  const std::string file = unscoped + "-" + version + ".tgz";
  nlohmann::json body = {
      {"_id", name},
      {"name", name},
      {"dist-tags", {{"latest", version}}},
      {"versions",
       {{version,
         {{"name", name},
          {"version", version},
          {"_id", name + "@" + version},
          {"dist",
           {{"shasum", hex_of(digest_of(EVP_sha1(), archive))},
            {"integrity", "sha512-" + base64_of(digest_of(EVP_sha512(), archive))},
            {"tarball", url() + "/" + name + "/-/" + file}}}}}}},
      {"_attachments",
       {{file, {{"content_type", "application/octet-stream"}, {"data", base64_of(archive)}, {"length", archive.size()}}}}}};
  // Fields of `record` add to or override the generated version object, dist included when it
  // carries one.
  body["versions"][version].update(record);
  httplib::Client client("127.0.0.1", port_);
  const auto reply = client.Put("/" + path_name, body.dump(), "application/json");
  // Any answer other than 201 Created, or no answer at all, throws with the reply's body or
  // httplib's error.
  if (!reply || reply->status != 201) {
    throw std::runtime_error("the registry refused the archive: " + (reply ? reply->body : httplib::to_string(reply.error())));
  }
}

}  // namespace zyq::test
