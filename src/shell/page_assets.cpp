/*
 * Turns a request path into one of the page's embedded files and serves it. find_asset normalizes
 * the path and tries up to four keys in the table; decompress_asset inflates the found Brotli
 * stream; mime_type_for picks a content type from the key's extension; serve_asset chains the
 * three and passes any error text through unchanged.
 */
#include "diagnostics/log.h"
#include "shell/page_assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

namespace zyq::shell {

namespace {

// Returns -1 for any character that is not a hex digit, which percent_decode takes as a malformed
// escape.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// g_utf8_make_valid returns a newly allocated copy, so it is copied into the std::string and then
// freed.
std::string make_valid_utf8(const std::string& bytes) {
  char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// Linear scan by exact key; the first match wins, and nullptr means absent.
const EmbeddedAsset* lookup(AssetTable table, std::string_view key) {
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.key == key; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two more characters: "a%20b" gives "a b", while "a%2" and "%zz" stay as they
    // stand; "%%41" keeps the first '%' and then decodes "%41" to "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::expected<const EmbeddedAsset*, std::string> find_asset(AssetTable table, std::string_view request_path) {
  std::string_view raw = request_path;
  // Only one trailing '/' goes, so "/docs/" becomes "/docs", and "/" becomes empty.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = make_valid_utf8(percent_decode(raw));
  if (path.starts_with('/')) path.erase(0, 1);
  // Trace: "/docs/" gives the path "docs", then the keys "/docs", "/docs.html", "/docs/index.html"
  // and "/index.html" are tried in turn; "/" gives the path "index.html".
  if (path.empty()) path = "index.html";

  const std::string key = "/" + path;
  if (const auto* asset = lookup(table, key)) return asset;
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("Asset `{}` not found; fallback to {}.html", path, path));
  if (const auto* asset = lookup(table, key + ".html")) return asset;
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("Asset `{}` not found; fallback to {}/index.html", path, path));
  if (const auto* asset = lookup(table, key + "/index.html")) return asset;
  diagnostics::log_line(diagnostics::kProgramLogTarget, diagnostics::LogLevel::Debug,
      fmt::format("Asset `{}` not found; fallback to index.html", path));
  if (const auto* asset = lookup(table, "/index.html")) return asset;
  // Reached only when the table has no "/index.html" either.
  return std::unexpected("asset not found: " + path);
}

std::expected<std::string, std::string> decompress_asset(const EmbeddedAsset& asset) {
  // The unique_ptr destroys the decoder on every return path, including the failures.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::unexpected(std::string("brotli decoder unavailable"));

  std::string out;
  std::array<std::uint8_t, 64 * 1024> chunk;
  std::size_t available_in = asset.size;
  const std::uint8_t* next_in = asset.data;
  // Each pass decodes into the 64 KiB chunk and appends what it produced; NEEDS_MORE_OUTPUT means
  // the chunk filled, so another pass follows.
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
    // All input was given at once, so a request for more means the stream ended early.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT)
      return std::unexpected("asset " + std::string(asset.key) + " is truncated");
    return std::unexpected("asset " + std::string(asset.key) + " does not decode: " +
                           BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
  }
}

// First suffix match in table order, case-sensitive, so "logo.PNG" gets application/octet-stream.
std::string_view mime_type_for(std::string_view key) {
  struct Entry {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Entry kTypes[] = {
      {".html", "text/html"},       {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},         {".svg", "image/svg+xml"},    {".json", "application/json"},
      {".png", "image/png"},        {".ico", "image/x-icon"},     {".jpg", "image/jpeg"},
      {".webp", "image/webp"},      {".woff2", "font/woff2"},     {".woff", "font/woff"},
      {".ttf", "font/ttf"},         {".txt", "text/plain"},       {".wasm", "application/wasm"},
  };
  for (const auto& entry : kTypes) {
    if (key.ends_with(entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

std::expected<ServedAsset, std::string> serve_asset(AssetTable table, std::string_view request_path) {
  auto asset = find_asset(table, request_path);
  if (!asset) return std::unexpected(asset.error());
  auto body = decompress_asset(**asset);
  if (!body) return std::unexpected(body.error());
  // The key is the one found, so after a fallback it can differ from the requested path.
  return ServedAsset{std::string((*asset)->key), std::string(mime_type_for((*asset)->key)), std::move(*body)};
}

}  // namespace zyq::shell
