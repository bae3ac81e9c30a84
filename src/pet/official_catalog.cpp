/*
 * Supplies the built-in pet catalogue as one constant JSON text, which parse_official_catalog
 * parses and validates again on every load. The file holds no other logic, so correctness here
 * means the text passes those checks.
 */
#include "pet/official_catalog.hpp"

namespace qv::pet {

// The official pets; their media are files of the embedded web interface below "/pets/".
std::string_view official_catalog_text() {
  // A raw string with the json delimiter, so quotes need no escaping. Edits must keep the exact
  // format strings and ids of 2 to 39 lowercase letters, digits or hyphens with no repeats.
  // Renderer and each mediaType must stay "image" or "video", and all paths must stay under
  // "/pets/". Every rate must lie within 0.5 to 2.0 and the default pet must remain listed.
  // Otherwise every pet call fails. Keys the reader does not look for, such as "license", are
  // ignored.
  return R"json({
  "format": "quorvane-official-pet-catalog-v1",
  "pets": [
    {
      "format": "quorvane-pet-pack-v2",
      "id": "haha",
      "displayName": "哈哈",
      "description": "Quorvane 官方 3D 写实动态博美桌宠",
      "renderer": "video",
      "license": "Quorvane 自绘形象，随程序提供",
      "preview": "/pets/haha/preview.png",
      "fallback": "/pets/haha/fallback.png",
      "states": {
        "idle": {
          "src": "/pets/haha/idle.webm",
          "mediaType": "video",
          "playbackRate": 1.5
        },
        "waving": {
          "src": "/pets/haha/waving.webm",
          "mediaType": "video",
          "playbackRate": 1.45
        },
        "celebrating": {
          "src": "/pets/haha/celebrating.webm",
          "mediaType": "video",
          "playbackRate": 1.5
        },
        "resting": {
          "src": "/pets/haha/resting.webm",
          "mediaType": "video",
          "playbackRate": 1.25
        }
      }
    },
    {
      "format": "quorvane-pet-pack-v2",
      "id": "facai",
      "displayName": "发财",
      "description": "Quorvane 官方 3D 写实动态银渐层猫咪桌宠",
      "renderer": "video",
      "license": "Quorvane 自绘形象，随程序提供",
      "preview": "/pets/facai/preview.png",
      "fallback": "/pets/facai/fallback.png",
      "states": {
        "idle": {
          "src": "/pets/facai/idle.webm",
          "mediaType": "video",
          "playbackRate": 1.35
        },
        "waving": {
          "src": "/pets/facai/waving.webm",
          "mediaType": "video",
          "playbackRate": 1.35
        },
        "celebrating": {
          "src": "/pets/facai/celebrating.webm",
          "mediaType": "video",
          "playbackRate": 1.4
        },
        "resting": {
          "src": "/pets/facai/resting.webm",
          "mediaType": "video",
          "playbackRate": 1.2
        }
      }
    },
    {
      "format": "quorvane-pet-pack-v2",
      "id": "xiaolong",
      "displayName": "小龙",
      "description": "Quorvane 官方 3D 写实动态小恐龙桌宠",
      "renderer": "video",
      "license": "Quorvane 自绘形象，随程序提供",
      "preview": "/pets/xiaolong/preview.png",
      "fallback": "/pets/xiaolong/fallback.png",
      "states": {
        "idle": {
          "src": "/pets/xiaolong/idle.webm",
          "mediaType": "video",
          "playbackRate": 1.35
        },
        "waving": {
          "src": "/pets/xiaolong/waving.webm",
          "mediaType": "video",
          "playbackRate": 1.35
        },
        "celebrating": {
          "src": "/pets/xiaolong/celebrating.webm",
          "mediaType": "video",
          "playbackRate": 1.4
        },
        "resting": {
          "src": "/pets/xiaolong/resting.webm",
          "mediaType": "video",
          "playbackRate": 1.2
        }
      }
    }
  ]
})json";
}

}  // namespace qv::pet
