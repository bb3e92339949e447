// The pack read back by the standard tools: unzip lists exactly the files
// and links and makes them as they were, zipinfo shows how each entry is
// stored.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "platform/child_process.h"
#include "snapshots/offline_pack.h"
#include "snapshots/pack_fixture.h"
#include "updates/tree_snapshot.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;

// The tool's standard output.
std::string run_tool(const std::string& program, std::vector<std::string> arguments) {
  platform::ChildRequest request{.program = program, .lookup = platform::ProgramLookup::SearchPath,
                                 .arguments = std::move(arguments)};
  auto outcome = platform::run_child(request);
  // Only a failure to start throws: a tool that starts and then exits with an error still returns
  // whatever it printed, so callers judge the text itself.
  if (!outcome) throw std::runtime_error("cannot start " + program + ": " + outcome.error().message());
  return outcome->out;
}

// Splits on newlines without keeping a trailing empty line, since getline stops at the end of the
// stream: "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(OfflinePackTools, StandardToolsReadEveryEntryAsStored) {
  test::TempHome home;
  const fs::path plugins = snapshots_test::write_pack_fixture(home);
  const std::string archive = home.path("pack.zip").string();
  ASSERT_TRUE(write_offline_pack(plugins.string(), archive));

  // Names in pack order, files and links, with the Unix mode each carries.
  std::vector<std::string> names;
  std::vector<std::string> attributes;
  for (const auto& [name, landed] : snapshots_test::expected_pack_entries()) {
    names.push_back(name);
    // The pattern for the end of zipinfo's "Unix file attributes" line is picked from the landed
    // text. "link " expects 120777, "file 755 " expects 100755, and anything else, such as "file
    // 644 x", expects 100644.
    attributes.push_back(landed.starts_with("link ")       ? R"(\(120777 octal\):\s+lrwxrwxrwx\n)"
                         : landed.starts_with("file 755 ") ? R"(\(100755 octal\):\s+-rwxr-xr-x\n)"
                                                           : R"(\(100644 octal\):\s+-rw-r--r--\n)");
  }
  // zipinfo -1 prints one name per line in central directory order, so this checks both which
  // entries exist and their order.
  EXPECT_EQ(lines(run_tool("zipinfo", {"-1", archive})), names);
  // -t tests every entry's data, and -q cuts the output down to the summary line searched for
  // here.
  EXPECT_NE(run_tool("unzip", {"-tq", archive}).find("No errors detected"), std::string::npos);
  // unzip makes the links and the program's mode as they were.
  run_tool("unzip", {"-q", archive, "-d", home.path("unzipped").string()});
  const updates_test::Tree unzipped = updates_test::tree_of(home.path("unzipped"));
  // Each expected entry must exist and match its kind, mode and content or link text; extra
  // entries in the unzipped tree are not checked.
  for (const auto& [name, landed] : snapshots_test::expected_pack_entries()) {
    ASSERT_TRUE(unzipped.contains(name)) << name;
    EXPECT_EQ(unzipped.at(name), landed) << name;
  }

  // One block per entry in the verbose listing.
  const std::string verbose = run_tool("zipinfo", {"-v", archive});
  std::vector<std::string> blocks;
  // Cuts the verbose listing at each entry header, searching from at + 1 so the current header is
  // skipped; the last block runs to the end of the output.
  for (std::size_t at = verbose.find("Central directory entry #"); at != std::string::npos;) {
    const std::size_t next = verbose.find("Central directory entry #", at + 1);
    blocks.push_back(verbose.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  // Blocks are paired with names and attributes by index, so the counts must agree before names[i]
  // is read.
  ASSERT_EQ(blocks.size(), names.size()) << verbose;
  const std::regex dos_time(R"(file last modified on \(DOS date/time\):\s+(.*))");
  std::set<std::string> times;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string& block = blocks[i];
    for (const char* field : {R"(compression method:\s+deflated\n)", R"(compression sub-type \(deflation\):\s+normal\n)",
                              R"(file system or operating system of origin:\s+Unix\n)",
                              R"(length of extra field:\s+0 bytes\n)"}) {
      EXPECT_TRUE(std::regex_search(block, std::regex(field))) << field << "\n" << block;
    }
    const std::string unix_mode = std::string(R"(Unix file attributes )") + attributes[i];
    EXPECT_TRUE(std::regex_search(block, std::regex(unix_mode))) << unix_mode << "\n" << block;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(block, match, dos_time)) << block;
    times.insert(match[1]);
  }
  // Every entry must carry the same DOS time stamp, so the set holds one value.
  EXPECT_EQ(times.size(), 1u);

  // zipinfo does not show the UTF-8 flag (general purpose bit 11): read it
  // from each central directory record, which starts with "PK\1\2".
  const std::string bytes = [&] {
    std::ifstream in(archive, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // ZIP stores integers little-endian; each byte goes through unsigned char so a high byte is not
  // sign-extended. Bytes 0x00, 0x08 give 0x0800.
  auto u16 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  std::vector<std::pair<std::string, bool>> flags;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4)) {
    // In a central directory header the flags sit at offset 8, the name length at 28, and the name
    // starts at 46; bit 0x0800 marks the name as UTF-8.
    flags.emplace_back(bytes.substr(at + 46, u16(at + 28)), (u16(at + 8) & 0x0800) != 0);
  }
  std::vector<std::pair<std::string, bool>> expected;
  for (const std::string& name : names) {
    // A name should carry the flag exactly when it holds a byte of 0x80 or more; all-ASCII names
    // must leave it clear.
    expected.emplace_back(name, std::ranges::any_of(name, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }));
  }
  EXPECT_EQ(flags, expected);
}

}  // namespace
}  // namespace zyq::snapshots
