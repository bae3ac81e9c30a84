/*
 * Holds a fixed catalogue of twelve classroom tools, each with an id, a display name and exactly
 * one file, and turns each tool's files into an uncompressed ZIP archive. Lookups by id go through
 * find_tool's linear scan. toolbox_package_bytes builds every package on its first call, under
 * std::call_once, and keeps them in a function-local map, so later calls return views into the
 * same strings. build_toolbox_package writes each entry's local header and data into the output
 * while collecting the matching central-directory record in a second string, then appends that
 * directory and the end record.
 */
#include "office/toolbox_packages.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>

namespace qv::office {

namespace {

// The files each tool package carries here. The tool programs and the QR-code page
// are delivered separately and join their packages as build resources; until then a
// package holds the notes that ship with the program.
constexpr std::string_view kRollCallNames =
    "# 点名器名单\n"
    "# 每行一个姓名；以 # 开头的行是注释，不参与点名。\n"
    "# 姓名前加 * 的同学会被优先抽到，优先的程度由下面的权重决定。\n"
    "# 修改后保存本文件，重新打开点名器即可生效。\n"
    "权重=3\n"
    "*张三\n"
    "李四\n"
    "王五\n"
    "赵六\n"
    "*孙七\n"
    "周八\n"
    "吴九\n"
    "郑十\n";

constexpr std::string_view kLessonFlowTimerNote =
    "作用\n把一节课分成若干环节，依次为每个环节倒计时，提醒教师掌握课堂节奏。\n\n"
    "使用方法\n1. 双击“课堂流程计时器.exe”打开程序。\n2. 填写各环节的名称和时长。\n"
    "3. 点击开始，每个环节结束时程序会提示并进入下一环节。\n\n"
    "说明\n程序无需安装，可放在任意文件夹中运行；关闭程序不会保存正在进行的计时。\n";

constexpr std::string_view kLuckyWheelNote =
    "作用\n在课堂上用转盘随机抽取奖项、题目或学生。\n\n"
    "使用方法\n1. 双击“幸运转盘.exe”打开程序。\n2. 输入转盘上的选项，每行一个。\n"
    "3. 点击转动，转盘停下时指向的选项即为结果。\n\n"
    "说明\n程序无需安装，可放在任意文件夹中运行。\n";

constexpr std::string_view kDeadlineCountdownNote =
    "作用\n显示距离某个截止时间还剩多少天、小时和分钟，例如作业提交或考试日期。\n\n"
    "使用方法\n1. 双击“截止日期倒计时.exe”打开程序。\n2. 设置截止的日期和时间。\n"
    "3. 程序会持续显示剩余时间，可全屏投影给学生。\n\n"
    "说明\n程序无需安装；时间以本机时钟为准。\n";

constexpr std::string_view kClassroomScoreboardNote =
    "作用\n为课堂上的小组或个人计分，适合竞赛和小组活动。\n\n"
    "使用方法\n1. 双击“课堂计分板.exe”打开程序。\n2. 添加小组或学生名称。\n"
    "3. 点击加分或减分按钮记录得分，分数实时显示。\n\n"
    "说明\n程序无需安装，可放在任意文件夹中运行；关闭前请记下需要保留的分数。\n";

constexpr std::string_view kQrGeneratorNote =
    "作用\n把网址或一段文字生成二维码，方便学生用手机扫码打开。\n\n"
    "使用方法\n1. 用浏览器打开“二维码生成器.html”。\n2. 在输入框中粘贴网址或文字。\n"
    "3. 页面会立即生成二维码，可直接投影或保存为图片。\n\n"
    "说明\n页面完全离线运行，输入的内容不会发送到任何地方。\n";

constexpr std::string_view kFilenameListNote =
    "作用\n列出一个文件夹中所有文件的名称，生成可复制的清单，例如核对学生提交的作业。\n\n"
    "使用方法\n1. 双击“文件名清单生成器.exe”打开程序。\n2. 选择要列出的文件夹。\n"
    "3. 复制生成的清单，或将其保存为文本文件。\n\n"
    "说明\n程序只读取文件名，不会修改、移动或删除任何文件。\n";

constexpr std::string_view kRandomGroupNote =
    "作用\n把学生名单随机分成若干小组。\n\n"
    "使用方法\n1. 双击“随机分组器.exe”打开程序。\n2. 粘贴学生名单，每行一个姓名。\n"
    "3. 设置小组数量或每组人数，点击分组即可得到结果。\n\n"
    "说明\n程序无需安装；每次分组的结果都是重新随机生成的。\n";

constexpr std::string_view kImageToolkitNote =
    "作用\n批量调整图片的尺寸、格式和方向，方便制作课件和上传材料。\n\n"
    "使用方法\n1. 双击“图片处理器.exe”打开程序。\n2. 选择要处理的图片。\n"
    "3. 选择需要的操作后开始处理，结果保存为新的图片文件。\n\n"
    "说明\n原图片不会被修改；处理后的图片保存在原图片旁边。\n";

constexpr std::string_view kClassroomTimerNote =
    "作用\n大字号显示课堂倒计时，用于限时练习、讨论或考试。\n\n"
    "使用方法\n1. 双击“课堂倒计时.exe”打开程序。\n2. 设置倒计时的分钟数。\n"
    "3. 点击开始，时间到时程序会提示。\n\n"
    "说明\n程序无需安装，可放在任意文件夹中运行。\n";

constexpr std::string_view kTextCleanerNote =
    "作用\n整理从网页或文档复制来的文字：去掉多余的空行和空格，统一标点。\n\n"
    "使用方法\n1. 双击“文本格式整理器.exe”打开程序。\n2. 把文字粘贴到输入框中。\n"
    "3. 选择整理方式，复制整理后的文字。\n\n"
    "说明\n程序只处理粘贴进来的文字，不会读取或修改其他文件。\n";

constexpr std::string_view kFullscreenTextNote =
    "作用\n把一段文字以最大字号全屏显示，例如课堂提示、题目或通知。\n\n"
    "使用方法\n1. 双击“全屏文字板.exe”打开程序。\n2. 输入要显示的文字。\n"
    "3. 点击全屏显示，按 Esc 键退出全屏。\n\n"
    "说明\n程序无需安装，可放在任意文件夹中运行。\n";

// Shared archive name for the note of every tool except roll-call, whose single file is its name
// list.
constexpr std::string_view kNoteName = "使用说明.txt";

// entries has room for exactly one file, so every package built from it has one local header and
// one directory record.
struct ToolDefinition {
  std::string_view id;
  std::string_view name;
  std::array<ToolboxEntry, 1> entries;
};

// The order here is the order toolbox_tool_ids reports. find_tool returns the first match, so an
// id repeated here would leave its later entry unreachable by id.
constexpr std::array<ToolDefinition, 12> kTools{{
    {"roll-call", "点名器", {{{"名单.txt", kRollCallNames}}}},
    {"lesson-flow-timer", "课堂流程计时器", {{{kNoteName, kLessonFlowTimerNote}}}},
    {"lucky-wheel", "幸运转盘", {{{kNoteName, kLuckyWheelNote}}}},
    {"deadline-countdown", "截止日期倒计时", {{{kNoteName, kDeadlineCountdownNote}}}},
    {"classroom-scoreboard", "课堂计分板", {{{kNoteName, kClassroomScoreboardNote}}}},
    {"qr-generator", "二维码生成器", {{{kNoteName, kQrGeneratorNote}}}},
    {"filename-list", "文件名清单生成器", {{{kNoteName, kFilenameListNote}}}},
    {"random-group", "随机分组器", {{{kNoteName, kRandomGroupNote}}}},
    {"image-toolkit", "图片处理器", {{{kNoteName, kImageToolkitNote}}}},
    {"classroom-timer", "课堂倒计时", {{{kNoteName, kClassroomTimerNote}}}},
    {"text-cleaner", "文本格式整理器", {{{kNoteName, kTextCleanerNote}}}},
    {"fullscreen-text", "全屏文字板", {{{kNoteName, kFullscreenTextNote}}}},
}};

// Derived at compile time from kTools so both keep the same order. The two sizes are written as 12
// independently and must change together.
constexpr std::array<std::string_view, 12> kToolIds = [] {
  std::array<std::string_view, 12> ids{};
  for (std::size_t i = 0; i < kTools.size(); ++i) ids[i] = kTools[i].id;
  return ids;
}();

// Exact, case-sensitive comparison; nullptr for an unknown id. The pointer refers to static
// storage, so it stays valid for the whole program.
const ToolDefinition* find_tool(std::string_view id) {
  for (const auto& t : kTools) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

// Table-driven reflected CRC-32 as ZIP uses it: each entry is byte i shifted right through eight
// rounds, xoring the constant whenever the low bit was 1.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

// Starts from all ones and inverts at the end. Empty input therefore gives 0xFFFFFFFF ^ 0xFFFFFFFF
// = 0.
std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Little-endian, as ZIP fields are stored: 0x0800 becomes the bytes 0x00, 0x08. Bits above 16 are
// dropped.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// Low half first, so 0x04034b50 is written as 50 4B 03 04.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// 2026-09-09 15:58:30 in MS-DOS form.
constexpr std::uint32_t kDosTime = (15u << 11) | (58u << 5) | (30u / 2);
// DOS dates pack years since 1980 into bits 9–15, the month into bits 5–8 and the day into bits
// 0–4. kDosTime likewise stores seconds in two-second units, so 30 s is kept as 15.
constexpr std::uint32_t kDosDate = ((2026u - 1980u) << 9) | (9u << 5) | 9u;
// General-purpose flag bit 11, which tells readers the stored names are UTF-8.
constexpr std::uint32_t kUtf8Flag = 0x0800;

// Builds the Info-ZIP Unicode Path field: header id 0x7075, data length, a version byte of 1, the
// CRC of the name and the name itself. The CRC is taken over the same name the header carries, so
// a reader can check that the two belong together.
std::string unicode_path_extra(std::string_view name) {
  std::string extra;
  put16(extra, 0x7075);
  // Data length excludes the 4-byte header. For "使用说明.txt" (12 bytes of CJK plus 4) the data is 1
  // + 4 + 16 = 21 bytes, and the whole field is 25.
  put16(extra, static_cast<std::uint32_t>(1 + 4 + name.size()));
  extra.push_back(1);
  put32(extra, crc32(name));
  extra.append(name);
  return extra;
}

}  // namespace

std::span<const std::string_view> toolbox_tool_ids() { return kToolIds; }

std::optional<std::string_view> toolbox_tool_name(std::string_view tool_id) {
  const ToolDefinition* tool = find_tool(tool_id);
  if (!tool) return std::nullopt;
  return tool->name;
}

// An unknown id returns nullopt before anything is built. The first known id builds all twelve
// packages at once.
std::optional<std::string_view> toolbox_package_bytes(std::string_view tool_id) {
  const ToolDefinition* tool = find_tool(tool_id);
  if (!tool) return std::nullopt;
  // Each package is assembled once, on first use, and then read in place.
  static std::once_flag once;
  static std::map<std::string_view, std::string> packages;
  std::call_once(once, [] {
    for (const auto& t : kTools) packages.emplace(t.id, build_toolbox_package(t.entries));
  });
  // at() cannot throw here, because the map holds every kTools id. The view stays valid because
  // the map is never changed after call_once.
  return std::string_view(packages.at(tool->id));
}

// With no entries the result is only the 22-byte end record: 4 + 2 + 2 + 2 + 2 + 4 + 4 + 2 bytes.
std::string build_toolbox_package(std::span<const ToolboxEntry> entries) {
  std::string out;
  std::string directory;
  for (const auto& e : entries) {
    // Position of this entry's local header, recorded before writing it; the directory record
    // points back to it.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(e.bytes);
    const std::uint32_t size = static_cast<std::uint32_t>(e.bytes.size());
    const std::string extra = unicode_path_extra(e.name);

    put32(out, 0x04034b50);
    // Version needed 1.0, enough for stored entries. Method 0 below means stored, no compression.
    put16(out, 10);
    put16(out, kUtf8Flag);
    put16(out, 0);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    // Compressed and uncompressed sizes are equal because the data is stored as is.
    put32(out, size);
    put32(out, size);
    // These lengths must match the name and extra bytes appended next, or readers misplace the
    // data.
    put16(out, static_cast<std::uint32_t>(e.name.size()));
    put16(out, static_cast<std::uint32_t>(extra.size()));
    out.append(e.name);
    out.append(extra);
    out.append(e.bytes);

    put32(directory, 0x02014b50);
    // Version made by 2.0, then version needed 1.0, the same value as in the local header.
    put16(directory, 20);
    put16(directory, 10);
    put16(directory, kUtf8Flag);
    put16(directory, 0);
    put16(directory, kDosTime);
    put16(directory, kDosDate);
    put32(directory, crc);
    put32(directory, size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(extra.size()));
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, 0);  // external attributes
    // Offset of the local header, from out.size() before it was written.
    put32(directory, offset);
    directory.append(e.name);
    directory.append(extra);
  }
  // The directory begins right after the last entry's data.
  const std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out.append(directory);
  put32(out, 0x06054b50);
  // Disk numbers are zero: the archive is one part.
  put16(out, 0);
  put16(out, 0);
  // Entries on this disk and the total are the same count.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  // Archive comment length zero; nothing follows the end record.
  put16(out, 0);
  return out;
}

}  // namespace qv::office
