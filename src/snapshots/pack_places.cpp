#include "snapshots/pack_places.h"

#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "archive/entry_path.h"
#include "inventory/plugin_folder_places.h"
#include "inventory/plugin_manifest_file.h"
#include "inventory/plugin_package.h"
#include "json/json.h"
#include "model/plugin_manifest.h"

namespace zyq::snapshots {
namespace {

namespace fs = std::filesystem;
using inventory::PluginReading;
using Kind = PackEntry::Kind;

std::string joined(std::span<const std::string> names) {
  return archive::join_names(std::vector<std::string>(names.begin(), names.end()));
}

// The facts of the rule for one unpack: a folder on disk as the scan reads
// it now, a folder new to the target as the pack's files make it. Each
// folder is looked at once.
class PackFacts {
 public:
  PackFacts(const fs::path& target, const PackContents& pack)
      : target_(target),
        pack_(pack),
        disk_(inventory::place_facts_on_disk(target)),
        in_folder_of_profiles_(inventory::is_folder_of_profiles(target)) {
    for (const PackEntry& entry : pack.entries) {
      if (entry.names.empty()) continue;
      named_.insert(archive::join_names(entry.names));
      for (std::size_t length = 1; length < entry.names.size(); ++length) {
        written_into_.insert(joined(std::span(entry.names).first(length)));
      }
    }
  }

  inventory::PlaceFacts facts() {
    return {
        .is_plugin = [this](std::span<const std::string> folder, PluginReading reading) {
          return is_plugin(folder, reading);
        },
        .is_profile = [this](std::span<const std::string> folder) { return is_profile(folder); },
    };
  }

 private:
  fs::path below(std::span<const std::string> names) const {
    fs::path path = target_;
    for (const std::string& name : names) path /= name;
    return path;
  }

  bool on_disk(std::span<const std::string> folder) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(below(folder), ec));
  }

  // Whether the pack names the entry, or writes below it.
  bool pack_holds(const std::string& name) const { return named_.contains(name) || written_into_.contains(name); }

  const std::string* pack_text(const std::string& name) const {
    const auto found = pack_.plugin_files.find(name);
    return found == pack_.plugin_files.end() ? nullptr : &found->second;
  }

  bool is_plugin(std::span<const std::string> folder, PluginReading reading) {
    const std::string key = joined(folder) + (reading == PluginReading::package ? "|p" : "|m");
    if (auto known = plugins_.find(key); known != plugins_.end()) return known->second;
    const bool plugin = on_disk(folder) ? disk_.is_plugin(folder, reading) : pack_makes_plugin(folder, reading);
    plugins_.emplace(key, plugin);
    return plugin;
  }

  bool pack_makes_plugin(std::span<const std::string> folder, PluginReading reading) {
    const std::string name = joined(folder);
    // A folder with a manifest is described by it alone.
    if (reading == PluginReading::manifest_or_package &&
        pack_holds(name + "/" + inventory::kPluginManifestFileName)) {
      const std::string* manifest = pack_text(name + "/" + inventory::kPluginManifestFileName);
      return manifest != nullptr && parse_plugin_manifest(*manifest).has_value();
    }
    const std::string* package = pack_text(name + "/package.json");
    return package != nullptr && inventory::plugin_package_from_text(*package, below(folder), cache_).has_value();
  }

  // A folder that is a profile now or becomes one: the pack puts its
  // folders back whole, and npm then runs in what the pack wrote.
  bool is_profile(std::span<const std::string> folder) {
    const std::string name = joined(folder);
    if (auto known = profiles_.find(name); known != profiles_.end()) return known->second;
    const bool profile = (on_disk(folder) && disk_.is_profile(folder)) ||
                         (written_into_.contains(name) && inventory::is_profile(pack_signs(folder), in_folder_of_profiles_));
    profiles_.emplace(name, profile);
    return profile;
  }

  inventory::ProfileSigns pack_signs(std::span<const std::string> folder) {
    const std::string name = joined(folder);
    inventory::ProfileSigns signs;
    signs.product_config = pack_holds(name + "/cordis.yml");
    signs.package_file = pack_holds(name + "/package.json");
    if (const std::string* text = pack_text(name + "/package.json")) {
      if (auto package = json::read_text<nlohmann::json>(*text); package && package->is_object()) {
        signs.product_key = package->contains("zyq");
        const auto own = package->find("name");
        signs.profile_package =
            own != package->end() && own->is_string() && own->get_ref<const std::string&>().starts_with("zyq-profile-");
      }
    }
    const std::string family = name + "/" + std::string(inventory::kNodeModules) + "/zyq-";
    const auto first = named_.lower_bound(family);
    signs.family_modules = first != named_.end() && first->starts_with(family);
    signs.reads_as_plugin = pack_makes_plugin(folder, PluginReading::manifest_or_package);
    return signs;
  }

  fs::path target_;
  const PackContents& pack_;
  inventory::PlaceFacts disk_;
  bool in_folder_of_profiles_;
  std::set<std::string, std::less<>> named_;         // every entry's name
  std::set<std::string, std::less<>> written_into_;  // every folder on an entry's way
  inventory::PackageRootCache cache_;
  std::map<std::string, bool> plugins_;
  std::map<std::string, bool> profiles_;
};

bool starts_with_names(std::span<const std::string> names, std::span<const std::string> prefix) {
  return names.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), names.begin());
}

}  // namespace

Result<void> place_pack_entries(PackContents& pack, const fs::path& target) {
  const inventory::DirectoryLayout layout = inventory::directory_layout(target);
  PackFacts pack_facts(target, pack);
  const inventory::PlaceFacts facts = pack_facts.facts();
  std::vector<PackEntry*> on_the_way;
  std::set<std::vector<std::string>> plugin_folders;
  for (PackEntry& entry : pack.entries) {
    if (entry.kind == Kind::folder) {
      // A folder lies in a plugin folder when something inside it would.
      std::vector<std::string> inside = entry.names;
      inside.emplace_back("x");
      if (auto length = inventory::plugin_folder_length(layout, inside, facts)) {
        entry.plugin_folder = *length;
        plugin_folders.insert(std::vector<std::string>(inside.begin(), inside.begin() + static_cast<long>(*length)));
      } else {
        on_the_way.push_back(&entry);
      }
      continue;
    }
    const auto length = inventory::plugin_folder_length(layout, entry.names, facts);
    if (!length) return std::unexpected(refused_pack_path());
    entry.plugin_folder = *length;
    plugin_folders.insert(std::vector<std::string>(entry.names.begin(), entry.names.begin() + static_cast<long>(*length)));
  }
  for (PackEntry* entry : on_the_way) {
    const bool leads_to_one = std::ranges::any_of(plugin_folders, [&](const std::vector<std::string>& folder) {
      return folder.size() > entry->names.size() && starts_with_names(folder, entry->names);
    });
    if (!leads_to_one) return std::unexpected(refused_pack_path());
    // More names than it has: it is no plugin folder's, only on the way.
    entry->plugin_folder = entry->names.size() + 1;
  }
  return {};
}

}  // namespace zyq::snapshots
