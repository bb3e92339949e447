// Reads a generated catalog of 6,000 entries with our record reader, with our
// generic-value reader and with nlohmann::json::parse in the same run, and
// prints the time of each and the ratios.
//
//   json_catalog_bench [entries] [rounds]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json.h"

namespace bench {

// Mirrors the description object in the catalog text; make_catalog writes zh before en, the
// reverse of the field order given for it below.
struct Description {
  std::optional<std::string> en;
  std::optional<std::string> zh;
};

struct Entry {
  std::string name;
  std::optional<std::string> url;
  std::optional<std::string> npm;
  std::optional<Description> description;
  std::optional<std::string> category;
  std::optional<std::uint64_t> stars;
  std::optional<std::uint64_t> downloads;
  std::optional<std::string> sha256;
  std::vector<std::string> topics;
};

struct Catalog {
  std::vector<Entry> plugins;
};

}  // namespace bench

template <>
struct zyq::json::Record<bench::Description> {
  static constexpr std::string_view name = "Description";
  static constexpr auto fields =
      std::make_tuple(optional("en", &bench::Description::en), optional("zh", &bench::Description::zh));
};

// Ties each Entry member to its JSON key: name is declared with required, topics with with_default
// and the rest with optional, and make_catalog writes every one of these keys in every entry.
template <>
struct zyq::json::Record<bench::Entry> {
  using E = bench::Entry;
  static constexpr std::string_view name = "Entry";
  static constexpr auto fields = std::make_tuple(
      required("name", &E::name), optional("url", &E::url), optional("npm", &E::npm),
      optional("description", &E::description), optional("category", &E::category), optional("stars", &E::stars),
      optional("downloads", &E::downloads), optional("sha256", &E::sha256), with_default("topics", &E::topics));
};

template <>
struct zyq::json::Record<bench::Catalog> {
  static constexpr std::string_view name = "Catalog";
  static constexpr auto fields = std::make_tuple(with_default("plugins", &bench::Catalog::plugins));
};

namespace {

std::string make_catalog(int entries) {
  static const char* const kCategories[] = {"tools", "search", "coding", "writing", "data", "media"};
  static const char* const kZh[] = {"一个用于整理笔记的插件", "快速搜索本地文件", "自动生成代码注释", "翻译与润色文本"};
  // A fixed seed and xorshift steps of 13, 7 and 17 produce the same catalog text on every run, so
  // runs on different days read the same bytes.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string out = "{\"plugins\":[";
  for (int i = 0; i < entries; ++i) {
    if (i > 0) out += ",\n";
    std::string name = "zyq-plugin-" + std::to_string(i);
    char digest[65];
    // The low four bits of each draw pick one hex digit, giving a 64-character lowercase digest;
    // the terminator written next lets it be appended as a C string.
    for (int k = 0; k < 64; ++k) digest[k] = "0123456789abcdef"[next() & 15];
    digest[64] = '\0';
    out += "{\"name\":\"" + name + "\",\"description\":{\"zh\":\"" + kZh[i % 4] + " \\u2014 第" + std::to_string(i) +
           "号\",\"en\":\"A plugin that helps with task number " + std::to_string(i) +
           ", written by the community \\\"as is\\\".\"},\"category\":\"" + kCategories[i % 6] +
           "\",\"stars\":" + std::to_string(next() % 50000) + ",\"downloads\":" + std::to_string(next() % 10000000) +
           ",\"npm\":\"@zyq/" + name + "\",\"url\":\"https://example.invalid/zyq/" + name + "\",\"sha256\":\"" + digest +
           "\",\"topics\":[\"zyq\",\"plugin\",\"" + kCategories[(i + 1) % 6] + "\"]}";
  }
  out += "]}";
  return out;
}

template <class F>
double best_seconds(int rounds, F&& body) {
  double best = 1e100;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    body();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int entries = argc > 1 ? std::atoi(argv[1]) : 6000;
  int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::string text = make_catalog(entries);

  // Every timed body adds to checksum, which is printed, so each parse result is used. With the
  // defaults, the records side adds 6000 per round, and each generic side adds 1, the top-level
  // object's one key: 20 × 6002 = 120040.
  std::size_t checksum = 0;
  double records = best_seconds(rounds, [&] {
    auto catalog = zyq::json::read_bytes<bench::Catalog>(text);
    // A failed record read ends the benchmark, since a reader that returned an error has produced
    // nothing worth timing.
    if (!catalog) {
      std::fprintf(stderr, "record reader failed: %s\n", catalog.error().c_str());
      std::exit(1);
    }
    checksum += catalog->plugins.size();
  });
  double generic = best_seconds(rounds, [&] {
    auto value = zyq::json::read_bytes<nlohmann::json>(text);
    if (!value) std::exit(1);
    checksum += value->size();
  });
  double reference = best_seconds(rounds, [&] {
    auto value = nlohmann::json::parse(text);
    checksum += value.size();
  });

  // A megabyte here is 1e6 bytes, and the throughput divides this figure by the best time in
  // seconds.
  double megabytes = static_cast<double>(text.size()) / 1e6;
  std::printf("catalog: %d entries, %.2f MB, best of %d rounds (checksum %zu)\n", entries, megabytes, rounds, checksum);
  std::printf("  zyq::json records        %8.2f ms  %7.1f MB/s\n", records * 1e3, megabytes / records);
  std::printf("  zyq::json generic value  %8.2f ms  %7.1f MB/s\n", generic * 1e3, megabytes / generic);
  std::printf("  nlohmann::json::parse    %8.2f ms  %7.1f MB/s\n", reference * 1e3, megabytes / reference);
  // Each ratio is the nlohmann time over one of ours, so a value above 1 means ours was faster.
  std::printf("ratio nlohmann / records: %.2fx  nlohmann / generic: %.2fx\n", reference / records, reference / generic);
  return 0;
}
