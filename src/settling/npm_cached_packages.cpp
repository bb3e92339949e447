/*
 * Builds, from npm's download cache, a map from package names to cached tarball and
 * registry-record files, and checks package folders against those tarballs. read_cache_index walks
 * the index buckets once, and read_bucket files each verified line's content under a package name,
 * by its tarball address or its record address. shown_extracted then tries each name a folder may
 * go by, gathers candidate tarballs with cached_tarballs_of, and asks holds_only_extracted. That
 * check first rules out unexpected entries (holds_only_packages, files_in), then streams each
 * tarball with libarchive and compares file bytes with extracted_from and begins_entry. Every
 * content file's integrity is rehashed before it is trusted.
 */
#include "settling/npm_cached_packages.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/archive_reader.h"
#include "archive/entry_path.h"
#include "folder_tools/digests.h"
#include "npm/installed_package.h"
#include "npm/validate_npm_name.h"
#include "platform/unique_fd.h"
#include "platform/whole_file.h"
#include "settling/npm_package_tree.h"

namespace zyq::settling {
namespace {

namespace fs = std::filesystem;

// Stripped from an index key to leave the address that was downloaded; keys of any other kind are
// skipped.
constexpr std::string_view kRequestKey = "make-fetch-happen:request-cache:";
constexpr std::string_view kIndexFolder = "index-v5";
constexpr std::string_view kContentFolder = "content-v2";
constexpr std::string_view kModules = "node_modules";
constexpr std::string_view kNestedModules = "/node_modules/";
// The digests the cache stores content under, weakest first: the content
// lies under the strongest one an integrity names.
constexpr std::array<std::string_view, 4> kAlgorithms = {"sha1", "sha256", "sha384", "sha512"};
// Serves both as libarchive's read block size and as the size of each comparison buffer.
constexpr std::size_t kBlock = 64 * 1024;
// The largest registry record read: one of a package with many versions
// runs to megabytes.
constexpr std::uint64_t kRecordLimit = 64ull * 1024 * 1024;

// The digest in base64 as hexadecimal; none when it is no base64.
std::optional<std::string> hex_of_base64(std::string_view base64) {
  // EVP_DecodeBlock only takes whole 4-character groups, so other lengths (and an empty digest)
  // are refused here.
  if (base64.empty() || base64.size() % 4 != 0) return std::nullopt;
  // Each 4 base64 characters give at most 3 bytes.
  std::string raw(base64.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                     reinterpret_cast<const unsigned char*>(base64.data()),
                                     static_cast<int>(base64.size()));
  if (length < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes in its length, so they are trimmed: "AAA="
  // decodes to 3, less 1 padding, giving 2 bytes.
  const std::size_t padding = base64.ends_with("==") ? 2 : base64.ends_with('=') ? 1 : 0;
  raw.resize(static_cast<std::size_t>(length) - padding);
  return folder_tools::hex_text(raw);
}

// The strongest digest of an integrity ("ALGO-BASE64[?OPTIONS]", several
// separated by blanks) that we know, without its options.
std::optional<std::string> strongest_digest(std::string_view integrity) {
  std::optional<std::string> best;
  std::size_t best_rank = 0;
  std::size_t at = 0;
  while (at < integrity.size()) {
    // With no further blank, find_first_of gives npos and min turns it into the end; `at` then
    // passes the size and the loop ends.
    const std::size_t end = std::min(integrity.find_first_of(" \t\n", at), integrity.size());
    std::string_view token = integrity.substr(at, end - at);
    at = end + 1;
    // Options after '?' are dropped, so the returned token is "algo-base64" only.
    token = token.substr(0, token.find('?'));
    const std::size_t dash = token.find('-');
    if (dash == std::string_view::npos) continue;
    const auto known = std::ranges::find(kAlgorithms, token.substr(0, dash));
    if (known == kAlgorithms.end()) continue;
    // Ranks start at 1 so that 0 means none yet; a tie keeps the first. For "sha1-X sha512-Y",
    // sha512 ranks 4 and wins.
    const auto rank = static_cast<std::size_t>(known - kAlgorithms.begin()) + 1;
    if (rank > best_rank) {
      best_rank = rank;
      best = std::string(token);
    }
  }
  return best;
}

// Where the cache keeps the content of a digest: none for one that is no
// digest.
std::optional<fs::path> content_path(const fs::path& cache, std::string_view digest) {
  const std::size_t dash = digest.find('-');
  // Callers pass strongest_digest's output, which always holds a dash, so the base64 part follows
  // it.
  const auto hex = hex_of_base64(digest.substr(dash + 1));
  // At least 5 hex digits are needed to split into 2/2/rest with a non-empty rest.
  if (!hex || hex->size() < 5) return std::nullopt;
  // For sha512 with hex "abcdef…" this gives content-v2/sha512/ab/cd/ef….
  return cache / kContentFolder / digest.substr(0, dash) / hex->substr(0, 2) / hex->substr(2, 2) / hex->substr(4);
}

// The path of an http(s) address, from the slash after its host, without
// its query or fragment.
std::optional<std::string_view> path_of(std::string_view address) {
  const std::size_t scheme = address.find("://");
  if (scheme == std::string_view::npos) return std::nullopt;
  std::string_view path = address.substr(scheme + 3);
  const std::size_t host_end = path.find('/');
  if (host_end == std::string_view::npos) return std::nullopt;
  path = path.substr(host_end);
  return path.substr(0, path.find_first_of("?#"));
}

// Only "%2f"/"%2F" becomes '/'; other escapes stay as they are, and record_package_name then
// refuses them by their '%'.
std::string percent_decoded_slash(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size makes sure both characters after '%' exist before they are read.
    if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '2' && (text[i + 2] == 'f' || text[i + 2] == 'F')) {
      out += '/';
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The cache's content for an integrity, where it holds one.
std::optional<CachedTarball> cached_content(const fs::path& cache, std::string_view integrity) {
  const auto digest = strongest_digest(integrity);
  if (!digest) return std::nullopt;
  const auto content = content_path(cache, *digest);
  std::error_code ec;
  // symlink_status means a link placed where the content should be is not taken as content.
  if (!content || !fs::is_regular_file(fs::symlink_status(*content, ec))) return std::nullopt;
  return CachedTarball{*digest, *content};
}

// Equality compares both integrity and path, so the same content reached by an address and by a
// record is kept once.
void add_once(std::vector<CachedTarball>& list, CachedTarball tarball) {
  if (std::ranges::find(list, tarball) == list.end()) list.push_back(std::move(tarball));
}

bool has_integrity(const CachedTarball& tarball) {
  // The algorithm is the integrity's prefix; the whole content file is rehashed on each call.
  const std::string_view algorithm = std::string_view(tarball.integrity).substr(0, tarball.integrity.find('-'));
  const auto actual = folder_tools::integrity_file(tarball.content, algorithm);
  return actual && *actual == tarball.integrity;
}

// Reads one bucket's lines into `index`.
void read_bucket(const fs::path& bucket, CacheIndex& index) {
  // An unreadable bucket adds nothing, and the rest of the index is still read.
  const auto text = platform::read_whole_file(bucket);
  if (!text) return;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    // min keeps the cut in range when the last line has no newline.
    rest = rest.substr(std::min(end + 1, rest.size()));
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    const std::string_view json_text = line.substr(tab + 1);
    // A line whose SHA-1 does not match its JSON (torn or damaged) is skipped before parsing.
    if (folder_tools::sha1_text(json_text) != line.substr(0, tab)) continue;
    const auto entry = nlohmann::json::parse(json_text, nullptr, false);
    if (!entry.is_object() || !entry.contains("key") || !entry["key"].is_string() || !entry.contains("integrity") ||
        !entry["integrity"].is_string()) {
      continue;
    }
    const std::string& key = entry["key"].get_ref<const std::string&>();
    if (!key.starts_with(kRequestKey)) continue;
    const std::string_view address = std::string_view(key).substr(kRequestKey.size());
    auto content = cached_content(index.cache, entry["integrity"].get_ref<const std::string&>());
    if (!content) continue;
    // The tarball layout is tried first, so an address matching it is never also counted as a
    // record.
    if (const auto name = tarball_package_name(address)) {
      add_once(index.tarballs[*name], std::move(*content));
    } else if (const auto record = record_package_name(address)) {
      add_once(index.records[*record], std::move(*content));
    }
  }
}

// The files of a package folder by where they lie in it ('/' between the
// names) and their sizes; none where it holds anything npm's extraction
// never makes. Its node_modules is not entered.
std::optional<std::map<std::string, std::uintmax_t>> files_in(const fs::path& folder) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
  // Iteration stops at the first error, and the check after the loop then refuses the whole
  // folder.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    const fs::file_status status = it->symlink_status(status_ec);
    if (status_ec) return std::nullopt;
    const std::string relative = it->path().lexically_relative(folder).generic_string();
    // Only the folder's own top-level node_modules is skipped; holds_only_packages judges it
    // separately.
    if (relative == kModules) {
      it.disable_recursion_pending();
      continue;
    }
    // Folders add no entry, so a folder holding only folders yields an empty map.
    if (fs::is_directory(status)) continue;
    // A link, device or any other non-regular entry makes the folder unlike any extraction.
    if (!fs::is_regular_file(status)) return std::nullopt;
    const std::uintmax_t size = it->file_size(status_ec);
    if (status_ec) return std::nullopt;
    files.emplace(relative, size);
  }
  if (ec) return std::nullopt;
  return files;
}

// A `.bin` passes only when every entry in it is a link; an empty one passes.
bool only_links_in(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    if (!fs::is_symlink(it->symlink_status(status_ec))) return false;
  }
  return !ec;
}

// Whether a package folder's node_modules holds only packages (each judged
// on its own), scopes of them and a `.bin` of links: nothing that would go
// with the folder unjudged.
bool holds_only_packages(const fs::path& modules, bool in_scope) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(modules, ec);
  // A package without node_modules holds no stray entries; a path present but not a folder fails.
  if (!fs::exists(status)) return true;
  if (!fs::is_directory(status)) return false;
  fs::directory_iterator it(modules, ec);
  for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code status_ec;
    const fs::file_status entry = it->symlink_status(status_ec);
    if (status_ec) return false;
    // `.bin` is accepted only at the top, not inside a scope folder.
    if (!in_scope && name == ".bin") {
      if (!fs::is_directory(entry) || !only_links_in(it->path())) return false;
      continue;
    }
    // Any other dot-name (besides `.bin` at the top) is refused.
    if (name.starts_with('.')) return false;
    if (!in_scope && is_scope_name(name) && fs::is_directory(entry)) {
      if (!holds_only_packages(it->path(), true)) return false;
      continue;
    }
    // Packages may be folders or links; their contents are judged on their own elsewhere, not
    // here.
    if (!fs::is_directory(entry) && !fs::is_symlink(entry)) return false;
  }
  return !ec;
}

// Whether the file holds `size` bytes that begin the current entry's data.
bool begins_entry(::archive* reader, const fs::path& file, std::uintmax_t size) {
  // O_NOFOLLOW makes a link at the file's place fail to open, so it never matches.
  const platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return false;
  std::vector<char> expected(kBlock);
  std::vector<char> actual(kBlock);
  std::uintmax_t left = size;
  while (left > 0) {
    const la_ssize_t got = archive_read_data(reader, expected.data(), expected.size());
    // The entry ending before `size` bytes means the file is longer than the tarball's file.
    if (got <= 0) return false;
    // Only up to the file's size is compared, so a shorter file (one npm was still writing)
    // passes. A 100-byte file against a 150-byte entry compares 100 bytes, and `left` reaches 0.
    const auto wanted = static_cast<std::size_t>(std::min<std::uintmax_t>(left, static_cast<std::uintmax_t>(got)));
    std::size_t read = 0;
    while (read < wanted) {
      const ssize_t step = ::read(fd.get(), actual.data() + read, wanted - read);
      if (step < 0 && errno == EINTR) continue;
      // The file ending before its recorded size counts as no match.
      if (step <= 0) return false;
      read += static_cast<std::size_t>(step);
    }
    if (std::memcmp(expected.data(), actual.data(), wanted) != 0) return false;
    left -= wanted;
  }
  return true;
}

// Whether every one of `files` of `folder` begins the file at its place in
// the tarball below `within` (a folder of the package, "" or ending in '/'),
// read as a stream.
bool extracted_from(const fs::path& folder, const std::map<std::string, std::uintmax_t>& files,
                    const fs::path& tarball, std::string_view within) {
  // A fresh reader per tarball: the gzip tar is streamed once from its start, with no seeking.
  archive::ArchiveReader reader(archive_read_new());
  if (!reader) return false;
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), tarball.c_str(), kBlock) != ARCHIVE_OK) return false;
  std::set<std::string> matched;
  archive_entry* entry = nullptr;
  // Reading stops as soon as every file has matched, and need not reach the tarball's end.
  while (matched.size() < files.size()) {
    const int status = archive_read_next_header(reader.get(), &entry);
    // Warnings go on to the next header; only end of archive or a fatal status stops the loop.
    if (status == ARCHIVE_EOF || status < ARCHIVE_WARN) break;
    // Links and hard-link entries carry no data to compare, so a file at their place stays
    // unmatched.
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) continue;
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) continue;
    // npm drops the tarball's leading folder ("package/").
    const auto names = archive::sanitize_entry_path(archive::strip_leading_component(archive::split_entry_path(name)));
    if (!names || names->empty()) continue;
    const std::string in_tarball = archive::join_names(*names);
    // With `within` empty every entry passes; otherwise only entries in that bundled package's
    // folder are compared.
    if (!in_tarball.starts_with(within)) continue;
    const std::string relative = in_tarball.substr(within.size());
    const auto file = files.find(relative);
    // When a tarball holds the same path twice, a later copy is still tried if the first did not
    // match.
    if (file == files.end() || matched.contains(relative)) continue;
    // begins_entry consumes the entry's data; the next header read skips whatever is left of it.
    if (begins_entry(reader.get(), folder / relative, file->second)) matched.insert(relative);
  }
  return matched.size() == files.size();
}

// The names under which the cache may hold the tarball of the package
// folder at `path`: the one its place gives and, for an alias, the one its
// package.json gives.
std::vector<std::string> names_of(const fs::path& folder, std::string_view path) {
  // The name from the folder's place always comes first; the manifest can only add an alias.
  std::vector<std::string> names = {package_name_at(path)};
  const auto manifest = npm::read_installed_package(folder);
  if (!manifest) return names;
  const auto name = manifest->find("name");
  if (name == manifest->end() || !name->is_string()) return names;
  const std::string& named = name->get_ref<const std::string&>();
  // The package.json name is added only when it differs from the place's name and passes npm's
  // name rules.
  if (named != names.front() && npm::validate_npm_name(named)) names.push_back(named);
  return names;
}

}  // namespace

std::optional<std::string> tarball_package_name(std::string_view address) {
  const auto at = path_of(address);
  if (!at) return std::nullopt;
  const std::string_view path = *at;
  const std::size_t dash = path.rfind("/-/");
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view file = path.substr(dash + 3);
  // Decoding first lets "@scope%2fname" be read like "@scope/name".
  const std::string before = percent_decoded_slash(path.substr(0, dash));
  const std::size_t last = before.rfind('/');
  if (last == std::string::npos) return std::nullopt;
  std::string name = before.substr(last + 1);
  const std::string base = name;
  const std::size_t above = last == 0 ? std::string::npos : before.rfind('/', last - 1);
  // The part above counts as a scope only when it begins with '@'.
  if (above != std::string::npos && before[above + 1] == '@') name = before.substr(above + 1);
  // "/@s%2fp/-/p-1.0.0.tgz" decodes to "/@s/p", giving base "p" and name "@s/p". The file starts
  // "p-", ends ".tgz", and its 11 characters exceed 6, so "@s/p" is returned.
  if (base.empty() || base.starts_with('@') || file.contains('/') || !file.starts_with(base + "-") ||
      !file.ends_with(".tgz") || file.size() <= base.size() + 1 + 4) {
    return std::nullopt;
  }
  return name;
}

std::string package_name_at(std::string_view path) {
  const std::size_t last = path.rfind('/');
  // With no slash, npos + 1 wraps to 0 and the whole path is the name; with only a leading slash,
  // the rest is.
  if (last == std::string_view::npos || last == 0) return std::string(path.substr(last + 1));
  const std::size_t above = path.rfind('/', last - 1);
  const std::size_t start = above == std::string_view::npos ? 0 : above + 1;
  // "a/node_modules/@s/p" gives "@s/p", while "a/node_modules/p" gives "p".
  if (path[start] == '@') return std::string(path.substr(start));
  return std::string(path.substr(last + 1));
}

std::optional<std::string> record_package_name(std::string_view address) {
  const auto path = path_of(address);
  if (!path) return std::nullopt;
  // The last segment is decoded, so "/@s%2fp" yields "@s/p".
  const std::string last = percent_decoded_slash(path->substr(path->rfind('/') + 1));
  if (last.empty() || last.contains('%') || last.starts_with('.')) return std::nullopt;
  const std::size_t slash = last.find('/');
  // A slash is allowed only once, between a non-empty "@scope" and a non-empty name; slash == 1
  // would be "@/x".
  if (slash != std::string::npos && (!last.starts_with('@') || slash == 1 || slash + 1 == last.size() ||
                                     last.find('/', slash + 1) != std::string::npos)) {
    return std::nullopt;
  }
  // A bare "@name" with no package part is no package name.
  if (slash == std::string::npos && last.starts_with('@')) return std::nullopt;
  return last;
}

CacheIndex read_cache_index(const fs::path& cache) {
  CacheIndex index{.cache = cache};
  std::error_code ec;
  // A cache without index-v5 sets `ec` and leaves the index empty.
  fs::recursive_directory_iterator it(cache / kIndexFolder, fs::directory_options::none, ec);
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code status_ec;
    // Links in the index folder are not followed as buckets.
    if (fs::is_regular_file(it->symlink_status(status_ec))) read_bucket(it->path(), index);
  }
  return index;
}

std::vector<CachedTarball> cached_tarballs_of(const CacheIndex& index, std::string_view name) {
  std::vector<CachedTarball> found;
  if (const auto named = index.tarballs.find(name); named != index.tarballs.end()) found = named->second;
  const auto records = index.records.find(name);
  if (records == index.records.end()) return found;
  for (const CachedTarball& record : records->second) {
    // A record is read only after its content is shown to match its integrity.
    if (!has_integrity(record)) continue;
    const auto text = platform::read_whole_file(record.content, kRecordLimit);
    if (!text) continue;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    // A record naming another package is skipped, so a misfiled record adds none of its tarballs.
    if (!json.is_object() || json.value("name", std::string()) != name || !json.contains("versions") ||
        !json["versions"].is_object()) {
      continue;
    }
    for (const auto& [version, manifest] : json["versions"].items()) {
      if (!manifest.is_object() || !manifest.contains("dist") || !manifest["dist"].is_object()) continue;
      const auto& dist = manifest["dist"];
      if (!dist.contains("integrity") || !dist["integrity"].is_string()) continue;
      // Only versions whose integrity the cache holds content for are added; duplicates already
      // found are dropped.
      if (auto content = cached_content(index.cache, dist["integrity"].get_ref<const std::string&>())) {
        add_once(found, std::move(*content));
      }
    }
  }
  return found;
}

bool holds_only_extracted(const fs::path& folder, std::span<const CachedTarball> tarballs, std::string_view within) {
  // The node_modules check is cheap and runs before any tarball is opened.
  if (!holds_only_packages(folder / kModules, false)) return false;
  const auto files = files_in(folder);
  if (!files) return false;
  // Folders alone hold nothing.
  if (files->empty()) return true;
  // All files must come from one tarball; each candidate is rehashed before it is streamed.
  return std::ranges::any_of(tarballs, [&](const CachedTarball& tarball) {
    return has_integrity(tarball) && extracted_from(folder, *files, tarball.content, within);
  });
}

bool shown_extracted(const CacheIndex& index, const fs::path& root, std::string_view path) {
  const fs::path folder = root / path;
  // Direct names are tried first: the name from the folder's place, then any alias.
  for (const std::string& name : names_of(folder, path)) {
    if (holds_only_extracted(folder, cached_tarballs_of(index, name))) return true;
  }
  // A package may bring others inside its own tarball (bundled ones): a
  // folder below a package is also that package's extraction, at its place
  // in that package's tarball.
  for (std::size_t at = path.rfind(kNestedModules); at != std::string_view::npos && at > 0;
       at = path.rfind(kNestedModules, at - 1)) {
    const std::string_view above = path.substr(0, at);
    // Starting at at + 1 drops the leading slash, and the trailing '/' matches extracted_from's
    // prefix test.
    const std::string within = std::string(path.substr(at + 1)) + "/";
    for (const std::string& name : names_of(root / above, above)) {
      if (holds_only_extracted(folder, cached_tarballs_of(index, name), within)) return true;
    }
  }
  return false;
}

}  // namespace zyq::settling
