/*
 * Creates and records the folders of the resource library. ensure_resource_library turns the
 * library document in the settings into an ordered list of folder names, drops names that repeat
 * when lowercased, and passes each to ensure_resource_category. ensure_resource_category creates
 * the folder under the authorized library path and upserts its record. The built-in categories
 * serve as the fallback list, and their ids mark a document entry as a renamed default.
 */
#include "workspace/resource_library.hpp"

#include <map>

#include "core/text.hpp"
#include "storage/settings.hpp"
#include "workspace/copy_engine.hpp"
#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

const std::vector<DefaultCategory>& default_resource_categories() {
  static const std::vector<DefaultCategory> list = {
      {"classroom-play", "课堂放映"},  {"teaching-observe", "教学观摩"}, {"lecture-training", "讲座培训"},
      {"premium-lesson", "我的精品课"}, {"documents", "图文资料"},       {"software-tools", "软件工具"},
      {"other", "其他资源"},            {"mobile-inbox", "手机文件传输"},
  };
  return list;
}

Result<storage::FileRecord> ensure_resource_category(const storage::OpenWorkspace& ws, std::string_view raw_name) {
  const std::string name(text::trim(raw_name));
  if (auto valid = validate_item_name(name); !valid) return fail(valid.error());
  // The library is created before it is resolved against the authorized roots, and the category is
  // joined onto the resolved path.
  const fs::path library = ws.root / "资源";
  if (const int err = make_directories(library); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建资源目录。", err, true));
  }
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  auto canonical_library = authorize_target_directory(library, *roots);
  if (!canonical_library) return fail(canonical_library.error());
  const fs::path category = *canonical_library / name;
  FileStat st;
  // A failed stat falls through to creation. An existing folder is reused, and only a non-folder
  // under the name is a conflict.
  if (file_system().stat(category, st, true) == 0 && st.kind != EntryKind::Directory) {
    return fail(app_error("TARGET_CONFLICT", "资源分类名称与现有文件冲突，请更换名称。", false));
  }
  if (const int err = make_directories(category); err) {
    return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建资源分类文件夹。", err, true));
  }
  return upsert_file_record(ws, category, std::nullopt, "resource_library", std::nullopt);
}

Result<std::vector<storage::FileRecord>> ensure_resource_library(const storage::OpenWorkspace& ws) {
  auto setting = storage::get_setting(*ws.database, "resources.library.v1");
  if (!setting) return fail(setting.error());

  std::vector<std::string> names;
  const Json* categories = nullptr;
  // The defaults apply when the document is absent, is not an object, or lacks a "categories"
  // array. An empty array yields no categories at all.
  if (*setting && (*setting)->value.is_object()) {
    auto it = (*setting)->value.find("categories");
    if (it != (*setting)->value.end() && it->is_array()) categories = &*it;
  }
  if (!categories) {
    for (const auto& d : default_resource_categories()) names.emplace_back(d.name);
  } else {
    std::map<std::string_view, std::string> defaults_named;
    std::vector<std::string> custom;
    for (const auto& element : *categories) {
      if (!element.is_object()) continue;
      auto id = element.find("id");
      auto name = element.find("name");
      if (id == element.end() || name == element.end() || !id->is_string() || !name->is_string()) continue;
      const std::string trimmed(text::trim(name->get_ref<const std::string&>()));
      if (trimmed.empty() || !validate_item_name(trimmed)) continue;
      const auto& id_text = id->get_ref<const std::string&>();
      bool is_default = false;
      for (const auto& d : default_resource_categories()) {
        // A later entry with the same default id overwrites the earlier name.
        if (d.id == id_text) {
          defaults_named[d.id] = trimmed;
          is_default = true;
          break;
        }
      }
      if (!is_default) custom.push_back(trimmed);
    }
    // Defaults follow built-in order, and only those the document names are kept; a default it
    // leaves out is not created.
    for (const auto& d : default_resource_categories()) {
      auto it = defaults_named.find(d.id);
      if (it == defaults_named.end()) continue;
      // Phone transfers deliver into this folder, whatever the document calls it.
      names.push_back(d.id == "mobile-inbox" ? std::string(d.name) : it->second);
    }
    for (auto& c : custom) names.push_back(std::move(c));
  }

  std::vector<std::string> lowered;
  std::vector<storage::FileRecord> out;
  for (const auto& name : names) {
    std::string key = text::to_lower(name);
    // Example: a renamed default "Notes" followed by a custom "notes" keeps only "Notes". A
    // failure returns at once, leaving the earlier folders created.
    if (std::find(lowered.begin(), lowered.end(), key) != lowered.end()) continue;
    lowered.push_back(std::move(key));
    auto record = ensure_resource_category(ws, name);
    if (!record) return fail(record.error());
    out.push_back(std::move(*record));
  }
  return out;
}

}  // namespace qv::workspace
