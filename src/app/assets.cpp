/*
 * Serves the embedded interface. A request path is percent-decoded and tried against fallback
 * keys; each lookup hashes the key into the open-addressing slot map and Brotli-decodes the
 * matching entry, and the MIME type comes from the file extension. HTML responses get fresh nonces
 * in place of their placeholders, plus a Content-Security-Policy that merges the page's script
 * hashes, those nonces and the host's sources into the configured policy. A range header, when
 * given, is then applied to the decoded bytes in memory, using the asset protocol's range parser.
 */
#include "app/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "app/asset_protocol.hpp"
#include "core/clock.hpp"

namespace qv::app {

// These are the 64-bit FNV-1a offset basis and prime; each byte is XORed in before the multiply.
// The hash must stay identical to the one build_lookup_slots uses, or find would start probing at
// the wrong slot.
std::uint64_t asset_key_hash(std::string_view key) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Linear probing starts at hash & mask, which only works because the slot count is a power of two.
// A zero slot ends the search as a miss. The probe counter caps the walk at one full lap, so a
// table with no empty slot still ends. Slot values are entry index + 1 and are checked against
// entries.size() before use.
const AssetEntry* EmbeddedAssetTable::find(std::string_view key) const {
  if (slots.empty()) return nullptr;
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = asset_key_hash(key) & mask, probes = 0; probes < slots.size(); i = (i + 1) & mask, ++probes) {
    const std::uint32_t slot = slots[i];
    if (slot == 0) return nullptr;
    if (slot <= entries.size() && entries[slot - 1].key == key) return &entries[slot - 1];
  }
  return nullptr;
}

// Decompresses on every call and caches nothing, so repeated requests for the same key decode
// again.
std::optional<std::string> EmbeddedAssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->data, e->size);
}

// Global script hashes come first, followed by the hashes of every page_hashes entry whose page
// equals the argument exactly, including the leading slash (serve_embedded_asset passes r.key such
// as "/index.html").
std::vector<std::string_view> EmbeddedAssetTable::hashes_for(std::string_view page) const {
  std::vector<std::string_view> out(script_hashes.begin(), script_hashes.end());
  for (const auto& p : page_hashes)
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  return out;
}

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!s) return std::nullopt;
  std::string out;
  out.reserve(size);
  std::array<std::uint8_t, 4096> buffer;
  // Counts input bytes the decoder has actually taken, not bytes offered to it.
  std::size_t consumed = 0;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Feed the input in 4 KiB steps.
    const std::size_t chunk = std::min<std::size_t>(4096, size - consumed);
    std::size_t avail_in = chunk;
    const std::uint8_t* next_in = data + consumed;
    // Drains output through the 4 KiB buffer until the decoder stops asking for more output room;
    // each pass appends what was written.
    do {
      std::size_t avail_out = buffer.size();
      std::uint8_t* next_out = buffer.data();
      r = BrotliDecoderDecompressStream(s, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    // avail_in is what the decoder left of this chunk, so only the bytes it took advance consumed.
    consumed += chunk - avail_in;
    if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_ERROR) break;
    // All input was fed and the decoder still wants more, so the stream is truncated.
    if (consumed >= size) break;  // the stream ended early
  }
  BrotliDecoderDestroyInstance(s);
  // Trailing bytes after a finished stream also make it unreadable.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || consumed != size) return std::nullopt;
  return out;
}

namespace {

// Returns -1 for anything that is not a hex digit, which lets percent_decode keep a malformed
// escape as literal text.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes a single pass: "a%2Fb" becomes "a/b", "%zz" stays "%zz", and "%252F" becomes "%2F"
// without being decoded again.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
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

// The extension is whatever follows the last '.' of the last path component, lowercased for ASCII
// only. So "Photo.JPG" maps to image/jpeg, while "dir.v2/README" has no extension.
std::string mime_type_for(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos) {
    for (char c : name.substr(dot + 1)) ext.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"xml", "application/xml"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"ico", "image/vnd.microsoft.icon"},
      {"webm", "video/webm"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},
      {"ogv", "video/ogg"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"aac", "audio/aac"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"oga", "audio/ogg"},
      {"opus", "audio/opus"},
      {"flac", "audio/flac"},
      {"weba", "audio/webm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
  };
  // Linear scan; an unlisted or empty extension falls through to application/octet-stream.
  for (const auto& t : kTypes)
    if (t.ext == ext) return std::string(t.mime);
  return "application/octet-stream";
}

namespace {

// Strips only ASCII space, tab, CR and LF, from both ends.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ';', then splits each part on spaces and tabs: the first token is the directive name
// and the rest are its sources, in order. Empty parts such as in "a; ;b" are dropped. A repeated
// name yields two separate Directive entries.
std::vector<Directive> split_policy(std::string_view policy) {
  std::vector<Directive> out;
  while (!policy.empty()) {
    const auto semi = policy.find(';');
    std::string_view part = trim(policy.substr(0, semi));
    policy = semi == std::string_view::npos ? std::string_view{} : policy.substr(semi + 1);
    if (part.empty()) continue;
    Directive d;
    while (!part.empty()) {
      const auto sp = part.find_first_of(" \t");
      std::string_view token = part.substr(0, sp);
      part = sp == std::string_view::npos ? std::string_view{} : trim(part.substr(sp));
      if (token.empty()) continue;
      if (d.name.empty()) {
        d.name = std::string(token);
      } else {
        d.sources.emplace_back(token);
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}


// Replaces every placeholder with one fresh nonce; true when there was one.
bool replace_nonce(std::string& body, std::string_view placeholder, const std::string& nonce) {
  bool found = false;
  for (std::size_t at = body.find(placeholder); at != std::string::npos; at = body.find(placeholder, at)) {
    body.replace(at, placeholder.size(), nonce);
    // Resumes the search after the inserted nonce rather than at its start.
    at += nonce.size();
    found = true;
  }
  return found;
}

// Answers a range request from the bytes in memory, as the asset protocol does from a file.
void apply_range(AssetResponse& r, std::string_view header) {
  // Runs on the decoded body, so offsets count uncompressed bytes.
  const auto size = static_cast<std::uint64_t>(r.body.size());
  auto ranges = parse_range_header(header, size);
  // No byte-range header: the full 200 response stands.
  if (!ranges) return;
  if (!ranges->satisfiable) {
    r.status = 416;
    r.body.clear();
    r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  auto range_text = [&](const ByteRange& b) {
    return "bytes " + std::to_string(b.first) + "-" + std::to_string(b.last) + "/" + std::to_string(size);
  };
  r.status = 206;
  // One range: the body becomes just that slice. For example, bytes=0-99 on 1000 bytes gives 206,
  // "bytes 0-99/1000" and 100 bytes. This relies on parse_range_header returning ranges that lie
  // inside size.
  if (ranges->ranges.size() == 1) {
    const auto& b = ranges->ranges.front();
    r.headers.emplace_back("Content-Range", range_text(b));
    r.body = r.body.substr(b.first, b.last - b.first + 1);
    return;
  }
  // Several ranges produce a multipart/byteranges body. Each part carries the boundary, the
  // original MIME type and its own Content-Range, and the body ends with "--boundary--".
  const std::string boundary = "qv-" + random_hex(16);
  std::string out;
  for (const auto& b : ranges->ranges) {
    out += "--" + boundary + "\r\nContent-Type: " + r.mime + "\r\nContent-Range: " + range_text(b) + "\r\n\r\n";
    out.append(r.body, b.first, b.last - b.first + 1);
    out += "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  r.body = std::move(out);
  // mime is replaced only after the loop, because each part header above needs the original type.
  r.mime = "multipart/byteranges; boundary=" + boundary;
}

}  // namespace

// Each extra (directive, source) pair joins the first directive with that name, or a new directive
// appended at the end; a source already present is not added twice. For example, "script-src
// 'self'" plus ("script-src", "'nonce-ab'") gives "script-src 'self' 'nonce-ab'".
std::string build_csp(std::string_view policy, const CspSources& sources) {
  std::vector<Directive> directives = split_policy(policy);
  for (const auto& [name, source] : sources.extra) {
    auto it = std::find_if(directives.begin(), directives.end(), [&](const Directive& d) { return d.name == name; });
    if (it == directives.end()) {
      directives.push_back({name, {}});
      it = directives.end() - 1;
    }
    if (std::find(it->sources.begin(), it->sources.end(), source) == it->sources.end()) it->sources.push_back(source);
  }
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out.push_back(' ');
      out += s;
    }
  }
  return out;
}

AssetResponse serve_embedded_asset(const EmbeddedAssetTable& table, std::string_view request_path,
                                   const ServeOptions& options) {
  auto log = [&](LogLevel level, const std::string& text) {
    if (options.log) options.log(level, text);
  };
  std::string_view raw = request_path;
  // One trailing slash is dropped before decoding, so "/docs/" is looked up as "docs".
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  // Only one leading slash is removed; every lookup below adds exactly one "/" back.
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  // For example, "/settings" tries "/settings", "/settings.html", "/settings/index.html", then
  // "/index.html", so unknown routes get the app shell. get also fails on an entry that does not
  // decode, which moves on to the next candidate as well.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<std::string> bytes;
  std::string served;
  for (std::size_t i = 0; i < std::size(candidates); ++i) {
    bytes = table.get("/" + candidates[i]);
    if (bytes) {
      served = candidates[i];
      break;
    }
    if (i + 1 < std::size(candidates)) {
      log(LogLevel::Debug, "Asset `" + candidates[i] + "` not found; fallback to " + candidates[i + 1]);
    }
  }
  AssetResponse r;
  if (!bytes) {
    r.status = 404;
    r.error = "Asset `" + path + "` not found and the page itself is missing";
    log(LogLevel::Error, r.error);
    return r;
  }
  // The key and MIME type come from the candidate actually served, not from the request path.
  r.key = "/" + served;
  r.mime = mime_type_for(served);
  r.body = std::move(*bytes);
  if (!options.origin.empty()) r.headers.emplace_back("Access-Control-Allow-Origin", std::string(options.origin));
  if (r.mime.starts_with("text/html")) {
    CspSources sources;
    for (auto h : table.hashes_for(r.key)) sources.extra.emplace_back("script-src", std::string(h));
    // Each placeholder kind gets one nonce, shared by all its occurrences in this body and new for
    // every response.
    if (r.body.find(kScriptNoncePlaceholder) != std::string::npos) {
      const std::string nonce = random_hex(16);
      replace_nonce(r.body, kScriptNoncePlaceholder, nonce);
      sources.extra.emplace_back("script-src", "'nonce-" + nonce + "'");
    }
    if (r.body.find(kStyleNoncePlaceholder) != std::string::npos) {
      const std::string nonce = random_hex(16);
      replace_nonce(r.body, kStyleNoncePlaceholder, nonce);
      sources.extra.emplace_back("style-src", "'nonce-" + nonce + "'");
    }
    // Host sources go after the page's own, so they follow them within a shared directive.
    sources.extra.insert(sources.extra.end(), options.host_sources.extra.begin(), options.host_sources.extra.end());
    r.headers.emplace_back("Content-Security-Policy", build_csp(options.policy, sources));
  }
  // The range is applied last, after nonce substitution, so offsets count the bytes actually sent.
  if (options.range) apply_range(r, *options.range);
  return r;
}

}  // namespace qv::app
