/*
 * Supplies the test support: an in-memory ZIP writer, minimal PNG and WebM byte builders, stock
 * still and video pack entry lists, and PetFixture. PetFixture builds an app rooted at a data
 * folder under dir_ with a command entry on it; its constructor binds the pet commands once per
 * process and grants the packs folder, and its destructor revokes that grant. import_pack runs
 * build_zip, writes the archive into the packs folder, sends its path to pet_catalog_import and
 * parses the JSON reply.
 */
#include "pet/support/pet_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>

#include <zlib.h>

#include "pet/pet_commands.hpp"
#include "workspace/grants.hpp"

namespace qv::pet::testing {

// Iteration stops at the first error, so a missing folder yields an empty list; sorting makes
// comparisons independent of directory order.
std::vector<std::string> folder_names(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// ZIP fields are little-endian; u32 writes the low half first.
void u16(std::string& o, unsigned v) {
  o.push_back(char(v & 0xFF));
  o.push_back(char((v >> 8) & 0xFF));
}
void u32(std::string& o, std::uint32_t v) {
  u16(o, v & 0xFFFF);
  u16(o, v >> 16);
}

std::string raw_deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, the form ZIP method 8
  // stores. Sizing the buffer with deflateBound lets a single Z_FINISH call complete the stream,
  // and total_out trims the rest.
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

// Local headers and data go into out while central directory records collect separately; the
// directory is then appended, and its start offset is out's size at that moment. Each central
// record points back to its local header through offset.
std::string build_zip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    const bool folder = !e.name.empty() && e.name.back() == '/';
    std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    // Inverting every bit guarantees the stored checksum differs from the data's.
    if (e.bad_crc) crc ^= 0xFFFFFFFFu;
    const std::string stored = e.deflate ? raw_deflate(e.data) : e.data;
    const unsigned method = e.deflate ? 8 : 0;
    // Bit 11 marks names as UTF-8; bit 0 is the encryption flag, set without encrypting anything.
    const unsigned flags = (1u << 11) | (e.encrypted ? 1u : 0u);
    // Unix mode bits go in the high 16 bits; folders also get the MS-DOS directory bit 0x10.
    const std::uint32_t attributes =
        e.external_attributes.value_or(folder ? ((040755u << 16) | 0x10u) : (0100644u << 16));
    const auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    u16(out, flags);
    u16(out, method);
    u16(out, 0);
    u16(out, 0x21);
    u32(out, crc);
    u32(out, static_cast<std::uint32_t>(stored.size()));
    u32(out, static_cast<std::uint32_t>(e.data.size()));
    u16(out, static_cast<unsigned>(e.name.size()));
    u16(out, 0);
    out += e.name;
    out += stored;

    u32(central, 0x02014b50);
    // The high byte carries made_by_system as the host system, the low byte the version.
    u16(central, (unsigned(e.made_by_system) << 8) | 20);
    u16(central, 20);
    u16(central, flags);
    u16(central, method);
    u16(central, 0);
    u16(central, 0x21);
    u32(central, crc);
    u32(central, static_cast<std::uint32_t>(stored.size()));
    u32(central, static_cast<std::uint32_t>(e.data.size()));
    u16(central, static_cast<unsigned>(e.name.size()));
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, attributes);
    u32(central, offset);
    central += e.name;
  }
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  out += central;
  // End record: disk numbers zero, entry count for this disk and in total, directory size and
  // offset, and no archive comment.
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  u16(out, static_cast<unsigned>(entries.size()));
  u16(out, static_cast<unsigned>(entries.size()));
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, cd_offset);
  u16(out, 0);
  return out;
}

// The entry data holds the link target, and mode 0120777 marks a Unix symbolic link.
ZipEntry symlink_entry(std::string name, std::string target) {
  ZipEntry e{std::move(name), std::move(target)};
  e.external_attributes = 0120777u << 16;
  return e;
}

// Header-only PNG: signature, IHDR with bit depth 8 and the given colour type, then IEND, with no
// image data. The IHDR checksum covers the 4-byte chunk type plus 13 data bytes, 17 bytes from
// chunk_start.
std::string png(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type) {
  std::string o = "\x89PNG\r\n\x1a\n";
  auto be = [&](std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o.push_back(char((v >> s) & 0xFF));
  };
  be(13);
  const auto chunk_start = o.size();
  o += "IHDR";
  be(width);
  be(height);
  o.push_back(8);
  o.push_back(char(colour_type));
  o.push_back(0);
  o.push_back(0);
  o.push_back(0);
  be(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(o.data() + chunk_start), 17)));
  be(0);
  o += "IEND";
  be(0xAE426082u);
  return o;
}

// EBML magic followed by 28 filler bytes.
std::string webm() { return std::string("\x1a\x45\xdf\xa3", 4) + std::string(28, '\x01'); }

// The name is pasted into the JSON text as given.
std::vector<ZipEntry> image_pack(const std::string& name) {
  return {{"manifest.json", R"({"format":"quorvane-pet-pack-v1","name":")" + name + R"("})"},
          {"idle.png", png()},
          {"reminder.png", png()},
          {"celebrate.png", png()},
          {"rest.png", png()}};
}

// An empty states_json leaves the states key out entirely.
std::string video_manifest(const std::string& states_json) {
  std::string m = R"({"format":"quorvane-pet-pack-v2","name":"跳跳","renderer":"video")";
  if (!states_json.empty()) m += R"(,"states":)" + states_json;
  return m + "}";
}

std::vector<ZipEntry> video_pack(const std::string& manifest_json) {
  return {{"manifest.json", manifest_json}, {"preview.png", png()},    {"fallback.png", png()},
          {"idle.webm", webm()},            {"reminder.webm", webm()}, {"celebrate.webm", webm()},
          {"rest.webm", webm()}};
}

std::string image_pet_json(const std::string& id, const std::string& name) {
  return R"({"id":")" + id + R"(","displayName":")" + name + R"(","description":"教师导入的个人静态桌宠"})";
}

// call_once keeps command binding to one time across all fixtures; the grant is what lets imports
// read from packs_dir, and its result is ignored.
PetFixture::PetFixture() : app(dir_.path() / "data"), entry(app, 1) {
  static std::once_flag bound;
  std::call_once(bound, [] { bind_pet_commands(); });
  fs::create_directories(packs_dir());
  (void)workspace::grant_path(packs_dir());
}

PetFixture::~PetFixture() { workspace::revoke_grant(packs_dir()); }

std::string PetFixture::call_text(const std::string& name, const std::string& args) {
  return entry.call(name, args).text;
}

Json PetFixture::call(const std::string& name, const std::string& args) {
  return Json::parse(call_text(name, args));
}

fs::path PetFixture::write_pack(const std::vector<ZipEntry>& entries, const std::string& file_name) {
  const fs::path path = packs_dir() / file_name;
  write_file(path, build_zip(entries));
  return path;
}

Json PetFixture::import_pack(const std::vector<ZipEntry>& entries, const std::string& file_name) {
  const fs::path path = write_pack(entries, file_name);
  return call("pet_catalog_import", json::free_text(Json{{"archivePath", path.string()}}));
}

fs::path PetFixture::add_custom_pet(const std::string& folder, const std::string& pet_json,
                                    const std::vector<std::string>& files) {
  const fs::path dir = custom_dir() / folder;
  write_file(dir / "pet.json", pet_json);
  // Each listed file gets the header-only PNG.
  for (const auto& f : files) write_file(dir / f, png());
  return dir;
}

std::string PetFixture::selected_json() const {
  std::error_code ec;
  // A missing selection file yields "<absent>" rather than an empty string, so tests can tell it
  // from an empty file.
  if (!fs::exists(pets_dir() / "selected.json", ec)) return "<absent>";
  return read_file(pets_dir() / "selected.json");
}

}  // namespace qv::pet::testing
