/*
 * Tests serving of the page's embedded, Brotli-compressed assets: mapping a request path to a
 * table key and MIME type, decompressing the stored bytes, and percent-decoding. The local Table
 * compresses each file with the Brotli encoder and keeps the keys and buffers alive for the
 * EmbeddedAsset entries that point into them. serve_asset falls back to /index.html for unknown
 * paths when that entry exists, and without it find_asset reports the missing name.
 */
#include "shell/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zyq::shell {
namespace {

// An asset table built the way the build tool builds one.
class Table {
 public:
  Table(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [key, content] : files) {
      // The buffer is the encoder's worst-case size plus slack. size goes in as the capacity and
      // comes back as the written length, which resize trims to.
      std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
      std::size_t size = out.size();
      EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                        content.size(), reinterpret_cast<const std::uint8_t*>(content.data()),
                                        &size, out.data()));
      out.resize(size);
      keys_.push_back(key);
      data_.push_back(std::move(out));
    }
    // Entries are built only after keys_ and data_ stop growing, since a reallocation could move
    // the buffers the entries point into.
    for (std::size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], data_[i].data(), data_[i].size()});
  }
  AssetTable table() const { return entries_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> data_;
  std::vector<EmbeddedAsset> entries_;
};

// A large, very compressible script checks that a body far bigger than its compressed form comes
// back whole.
const std::string kScript(300000, 'x');

TEST(PageAssets, RequestPathsFollowTheServingRules) {
  const Table assets{{"/index.html", "<p>entry</p>"},
                     {"/assets/index-abc.js", kScript},
                     {"/assets/index-abc.css", "body{}"},
                     {"/favicon.svg", "<svg/>"},
                     {"/docs.html", "docs"},
                     {"/guide/index.html", "guide"},
                     {"/\xEF\xBF\xBD", "replacement"}};
  struct Case {
    const char* path;
    const char* key;
    const char* mime;
  };
  // The empty path and / give the entry markup. Escapes are decoded before lookup, and a trailing
  // slash is dropped. /docs finds /docs.html and /guide finds /guide/index.html. Unknown paths
  // fall back to /index.html. %FF decodes to an invalid byte that becomes U+FFFD, which matches
  // that key, and having no known extension it gets application/octet-stream.
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/%69ndex%2Ehtml", "/index.html", "text/html"},
      {"/assets/index-abc.js", "/assets/index-abc.js", "text/javascript"},
      {"/assets/index-abc.css", "/assets/index-abc.css", "text/css"},
      {"/favicon.svg/", "/favicon.svg", "image/svg+xml"},
      {"/docs", "/docs.html", "text/html"},
      {"/guide", "/guide/index.html", "text/html"},
      {"/settings", "/index.html", "text/html"},
      {"/assets/missing.js", "/index.html", "text/html"},
      {"/%FF", "/\xEF\xBF\xBD", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(assets.table(), c.path);
    ASSERT_TRUE(served.has_value()) << c.path << ": " << served.error();
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->mime_type, c.mime) << c.path;
  }
}

TEST(PageAssets, ServedBytesAreTheOriginalBytes) {
  const Table assets{{"/index.html", "<p>入口</p>"}, {"/assets/index-abc.js", kScript}};
  auto script = serve_asset(assets.table(), "/assets/index-abc.js");
  ASSERT_TRUE(script.has_value());
  EXPECT_EQ(script->body, kScript);
  auto entry = serve_asset(assets.table(), "/");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->body, "<p>入口</p>");
}

TEST(PageAssets, WithoutTheEntryMarkupUnknownPathsFail) {
  const Table assets{{"/favicon.svg", "<svg/>"}};
  auto missing = find_asset(assets.table(), "/settings/");
  ASSERT_FALSE(missing.has_value());
  // With no /index.html there is no fallback, and the error names the path without its leading and
  // trailing slashes.
  EXPECT_EQ(missing.error(), "asset not found: settings");
  // An empty path is looked up as index.html.
  EXPECT_EQ(find_asset(assets.table(), "").error(), "asset not found: index.html");
}

TEST(PageAssets, DamagedDataIsAnErrorNotAPartialBody) {
  static const unsigned char kJunk[] = {0xff, 0xff, 0xff, 0xff, 0x00};
  const EmbeddedAsset junk{"/index.html", kJunk, sizeof kJunk};
  EXPECT_FALSE(decompress_asset(junk).has_value());

  const Table assets{{"/index.html", "<p>entry</p>"}};
  EmbeddedAsset truncated = assets.table()[0];
  // Dropping the last two bytes must make decompression fail rather than return a shortened body.
  truncated.size -= 2;
  EXPECT_FALSE(decompress_asset(truncated).has_value());
}

TEST(PageAssets, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(percent_decode("a%20b"), "a b");
  // An escape that is not % followed by two hex digits stays as written, and decoded bytes are
  // kept as they are, so three escapes can form one UTF-8 character.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode("%e5%85%a5"), "入");
}

}  // namespace
}  // namespace zyq::shell
