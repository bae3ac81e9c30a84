/*
 * Tests the reader and writer of an installed pet's manifest. It checks which keys may be left out
 * and what they default to, how state entries and unknown keys are read, and which texts are
 * refused. It also checks the exact layout the writer produces, and that written text parses back
 * to an equal value.
 */
#include "pet/installed_manifest.hpp"

#include <gtest/gtest.h>

namespace qv::pet {
namespace {

// Only id, displayName and description are given here, so renderer, preview, fallback and the
// state map are all optional.
TEST(InstalledManifest, MissingOptionalKeysTakeTheirDefaults) {
  auto m = parse_installed_manifest(R"({"id":"custom-1","displayName":"小橘","description":"d"})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->renderer, "image");
  EXPECT_EQ(m->preview_file, "");
  EXPECT_EQ(m->fallback_file, "");
  EXPECT_TRUE(m->states.empty());
}

// Unknown keys at either level, such as license and extra, are ignored, and a state without
// playbackRate reads as 1.0.
TEST(InstalledManifest, StateValuesAndUnknownKeys) {
  auto m = parse_installed_manifest(R"({"id":"a","displayName":"n","description":"d","license":"x",
    "states":{"idle":{"file":"i.webm","mediaType":"video","playbackRate":2,"extra":true},
              "waving":{"file":"w.webm","mediaType":"video"},
              "resting":{"file":"old.webm","mediaType":"video"},
              "resting":{"file":"r.webm","mediaType":"video","playbackRate":0.75}}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->states.at("idle"), (InstalledState{"i.webm", "video", 2.0}));
  EXPECT_EQ(m->states.at("waving").playback_rate, 1.0);
  // A state name given twice keeps its last value.
  EXPECT_EQ(m->states.at("resting"), (InstalledState{"r.webm", "video", 0.75}));
}

// Refused: states given as null or an array, a state missing mediaType or with a rate written as a
// string, a repeated top-level key, an optional field that is null or a number, a missing id or
// description, truncated text, an array, and an empty string. A repeated displayName is refused
// even though a repeated state name is accepted.
TEST(InstalledManifest, UnreadableFiles) {
  const char* cases[] = {
      R"({"id":"a","displayName":"n","description":"d","states":null})",
      R"({"id":"a","displayName":"n","description":"d","states":[]})",
      R"({"id":"a","displayName":"n","description":"d","states":{"idle":{"file":"i.png"}}})",
      R"({"id":"a","displayName":"n","description":"d","states":{"idle":{"file":"i.png","mediaType":"image","playbackRate":"1"}}})",
      R"({"id":"a","displayName":"n","displayName":"m","description":"d"})",
      R"({"id":"a","displayName":"n","description":"d","renderer":null})",
      R"({"id":"a","displayName":"n","description":"d","previewFile":7})",
      R"({"displayName":"n","description":"d"})",
      R"({"id":"a","displayName":"n"})",
      R"({"id":"a","displayName":"n","description":"d")",
      R"(["id"])",
      "",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_installed_manifest(text));
  }
}

// The writer indents by two spaces, sorts states by name, escapes the quote in the display name
// and writes a whole rate as 1.0.
TEST(InstalledManifest, StillImageLayoutIsExact) {
  const InstalledManifest m{"custom-7", "小橘 \"猫\"", "教师导入的个人静态桌宠", "image", "idle.png", "idle.png",
                            default_image_states()};
  const std::string expected = R"({
  "id": "custom-7",
  "displayName": "小橘 \"猫\"",
  "description": "教师导入的个人静态桌宠",
  "renderer": "image",
  "previewFile": "idle.png",
  "fallbackFile": "idle.png",
  "states": {
    "celebrating": {
      "file": "celebrate.png",
      "mediaType": "image",
      "playbackRate": 1.0
    },
    "idle": {
      "file": "idle.png",
      "mediaType": "image",
      "playbackRate": 1.0
    },
    "resting": {
      "file": "rest.png",
      "mediaType": "image",
      "playbackRate": 1.0
    },
    "waving": {
      "file": "reminder.png",
      "mediaType": "image",
      "playbackRate": 1.0
    }
  }
})";
  EXPECT_EQ(installed_manifest_text(m), expected);
}

TEST(InstalledManifest, WrittenFilesReadBackEqual) {
  const InstalledManifest m{"custom-9", "跳跳", "教师导入的个人动态桌宠", "video", "preview.png", "fallback.png",
                            {{"idle", {"idle.webm", "video", 1.45}},
                             {"waving", {"reminder.webm", "video", 0.5}},
                             {"celebrating", {"celebrate.webm", "video", 2.0}},
                             {"resting", {"rest.webm", "video", 1.0 / 3}}}};
  const auto text = installed_manifest_text(m);
  // 1.45 is written in its short form, and 1.0 / 3 must carry enough digits to parse back to an
  // equal value.
  EXPECT_NE(text.find("\"playbackRate\": 1.45\n"), std::string::npos);
  EXPECT_EQ(parse_installed_manifest(text), m);
}

}  // namespace
}  // namespace qv::pet
