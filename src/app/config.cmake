# Built-in configuration, window permissions, the embedded interface and the bridge
# that both hosts serve.
find_package(OpenSSL REQUIRED)
pkg_check_modules(QV_BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# A placeholder verification key of the right shape (its private half was never kept);
# real builds pass their own with -DQV_UPDATE_PUBKEY=...
set(QV_PLACEHOLDER_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMURDQTE0MzJBQUUyMUU0QwpSV1JNSHVLcU1oVEtIU2N5TFNlMU9sM3dld1NLbkVSNVY2dmxaa1hXRTNmVlB6eUhRY3J6RWJBYwo=")
if(QV_UPDATE_PUBKEY)
  set(QV_EFFECTIVE_UPDATE_PUBKEY "${QV_UPDATE_PUBKEY}")
else()
  set(QV_EFFECTIVE_UPDATE_PUBKEY "${QV_PLACEHOLDER_UPDATE_PUBKEY}")
endif()

add_library(qv_appconfig STATIC app_context.cpp permissions.cpp assets.cpp asset_protocol.cpp)
target_link_libraries(qv_appconfig PUBLIC qv_core PkgConfig::QV_BROTLI)
set_source_files_properties(app_context.cpp PROPERTIES COMPILE_DEFINITIONS
  "QV_SERVICE_ORIGIN=\"${QV_SERVICE_ORIGIN}\";QV_UPDATE_PUBKEY=\"${QV_EFFECTIVE_UPDATE_PUBKEY}\"")

# Packing (build tool and tests).
add_library(qv_assetpack STATIC assets_pack.cpp)
target_link_libraries(qv_assetpack PUBLIC qv_appconfig OpenSSL::Crypto)

# The interface packed from ui/dist (a stand-in page when it is not built).
include(${CMAKE_SOURCE_DIR}/cmake/embed_assets.cmake)
set(QV_UI_DIST "${CMAKE_SOURCE_DIR}/ui/dist" CACHE PATH "Built interface folder packed into the program")
qv_embed_assets(qv_appassets DIST "${QV_UI_DIST}")

# The command bridge shared by the hosts.
add_library(qv_bridge STATIC bridge.cpp bridge_framework.cpp)
target_link_libraries(qv_bridge PUBLIC qv_appconfig qv_commands qv_state)
