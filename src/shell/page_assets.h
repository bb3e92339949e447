// The page's files, stored Brotli-compressed in the executable, and the
// rules by which a request path finds one.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zyq::shell {

struct EmbeddedAsset {
  std::string_view key;        // "/index.html": one leading '/'
  const unsigned char* data;   // a bare Brotli stream
  std::size_t size;
};

using AssetTable = std::span<const EmbeddedAsset>;

struct ServedAsset {
  std::string key;        // the key that was found
  std::string mime_type;  // from the key's extension
  std::string body;       // decompressed, owned by the response
};

// The asset a request path names: the path with one trailing '/' removed,
// percent-decoded (bytes that are not UTF-8 become U+FFFD), one leading '/'
// removed, empty meaning "index.html"; then the key itself, the key with
// ".html", the key with "/index.html", and "/index.html", in that order.
// Fails with "asset not found: {path}" only when none of these exists.
std::expected<const EmbeddedAsset*, std::string> find_asset(AssetTable table, std::string_view request_path);

// find_asset, then the decompressed bytes and their content type.
std::expected<ServedAsset, std::string> serve_asset(AssetTable table, std::string_view request_path);

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset);

std::string_view mime_type_for(std::string_view key);

// %XX sequences decoded; malformed ones are kept as they stand.
std::string percent_decode(std::string_view text);

}  // namespace zyq::shell
