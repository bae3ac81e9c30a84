/*
 * Builds the fixed personal material tree below the workspace root, walking the path list parent
 * first so that a blocked place is known before its children are reached. Each folder is created
 * if it is missing, then recorded. A link, or a file standing where a folder with sub-folders
 * should be, becomes a reported problem, and the whole branch below it is skipped. Loading the
 * roots, creating a folder or writing a record can each fail, and any such failure ends the run.
 */
#include "workspace/personal_material.hpp"

#include <set>

#include "workspace/file_records.hpp"
#include "workspace/file_system.hpp"
#include "workspace/path_policy.hpp"

namespace qv::workspace {

const std::vector<std::string_view>& personal_material_paths() {
  static const std::vector<std::string_view> paths = {
      "个人信息",
      "个人信息/身份证件",
      "个人信息/学历材料",
      "个人信息/学历材料/学历证书",
      "个人信息/学历材料/学位证书",
      "个人信息/学历材料/电子注册备案表",
      "个人信息/资格证书",
      "个人信息/资格证书/教师资格证",
      "个人信息/资格证书/普通话证书",
      "个人信息/荣誉证书",
      "个人信息/业务获奖",
      "个人信息/职称证书",
      "个人信息/其他证明材料",
      "个人信息/材料包",
  };
  return paths;
}

namespace {

bool has_sub_folders(std::string_view rel) {
  for (const auto p : personal_material_paths()) {
    // The character after the prefix must be "/", so only true descendants count: "个人信息/学历材料" has
    // sub-folders, while "个人信息/身份证件" has none.
    if (p.size() > rel.size() && p.substr(0, rel.size()) == rel && p[rel.size()] == '/') return true;
  }
  return false;
}

AppError place_taken(std::string_view rel, const fs::path& folder) {
  nlohmann::json details = nlohmann::json::object();
  details["path"] = normalize_path_text(folder);
  return set_error_details(
      app_error_with_message("TARGET_CONFLICT",
                             "个人材料目录“" + std::string(rel) + "”的位置已被同名文件占用，未能在其中建立材料目录。",
                             false),
      std::move(details));
}

}  // namespace

Result<PersonalMaterialFolders> create_personal_material_folders(const storage::OpenWorkspace& ws) {
  auto roots = load_authorized_roots(ws);
  if (!roots) return fail(roots.error());
  PersonalMaterialFolders out;
  // The set holds views into the static path list, so they stay valid for the whole loop.
  std::set<std::string_view> blocked;
  for (const auto rel : personal_material_paths()) {
    const fs::path folder = ws.root / std::string(rel);
    const fs::path parent = folder.parent_path();
    if (parent.empty() || parent == folder) return fail(app_error("PATH_NOT_AUTHORIZED", "个人信息目录无效。", false));
    const auto slash = rel.rfind('/');
    // A blocked parent blocks the child too, and the child is added to the set so that its own
    // children are skipped in turn.
    if (slash != std::string_view::npos && blocked.contains(rel.substr(0, slash))) {
      blocked.insert(rel);
      continue;
    }
    // The parent must be an existing authorised folder; for the first entry, that parent is the
    // workspace root itself.
    if (auto ok = authorize_target_directory(parent, *roots); !ok) return fail(ok.error());

    FileStat st;
    // Links are not followed here, so a link bearing a folder's name is seen as a link and never
    // recorded.
    if (file_system().stat(folder, st, false) == 0) {
      // Something other than a folder under a folder's name is reported for this place
      // only (with everything below it left out); the rest of the tree is still made.
      if (st.kind == EntryKind::Symlink) {
        blocked.insert(rel);
        out.problems.push_back(place_taken(rel, folder));
        continue;
      }
      if (st.kind != EntryKind::Directory) {
        auto record = upsert_file_record(ws, folder, std::nullopt, "personal_material", std::nullopt);
        if (!record) return fail(record.error());
        out.records.push_back(std::move(*record));
        // A plain file on a leaf place is still recorded, with no problem reported; only a place
        // that should hold sub-folders is blocked.
        if (has_sub_folders(rel)) {
          blocked.insert(rel);
          out.problems.push_back(place_taken(rel, folder));
        }
        continue;
      }
    } else if (const int err = file_system().make_directory(folder, 0777); err) {
      return fail(app_error_from_errno("PERMISSION_DENIED", "无法创建个人信息目录。", err, true));
    }
    auto record = upsert_file_record(ws, folder, std::nullopt, "personal_material", std::nullopt);
    if (!record) return fail(record.error());
    out.records.push_back(std::move(*record));
  }
  return out;
}

}  // namespace qv::workspace
