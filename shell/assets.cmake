# The embedded web UI: a host tool compresses the built web UI (../build from here)
# into one blob with its perfect-hash index; the blob goes into the program through
# .incbin. Without a web build a one-page placeholder is embedded instead.

add_library(quorvant_assetindex STATIC ${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_index.cpp)
target_include_directories(quorvant_assetindex PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tools)
target_compile_options(quorvant_assetindex PRIVATE ${SHELL_WARNINGS})

pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
add_executable(quorvant_asset_gen ${CMAKE_CURRENT_SOURCE_DIR}/tools/asset_gen.cpp)
set_target_properties(quorvant_asset_gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_compile_options(quorvant_asset_gen PRIVATE ${SHELL_WARNINGS})
target_link_libraries(quorvant_asset_gen PRIVATE quorvant_assetindex PkgConfig::BROTLI OpenSSL::Crypto PkgConfig::LIBPNG)

set(QUORVANT_WEB_BUILD "${CMAKE_CURRENT_SOURCE_DIR}/../build")
# CONFIGURE_DEPENDS re-globs on every build, so files that appear or vanish in the
# web build reconfigure and regenerate; changed files rerun the generator.
file(GLOB_RECURSE QUORVANT_WEB_FILES CONFIGURE_DEPENDS "${QUORVANT_WEB_BUILD}/*")
if(QUORVANT_WEB_FILES)
  set(QUORVANT_ASSET_INPUT "${QUORVANT_WEB_BUILD}")
else()
  set(QUORVANT_ASSET_INPUT "${CMAKE_CURRENT_SOURCE_DIR}/tools/placeholder")
  file(GLOB_RECURSE QUORVANT_WEB_FILES "${QUORVANT_ASSET_INPUT}/*")
  message(STATUS "no web build in ${QUORVANT_WEB_BUILD}: embedding the placeholder page")
endif()

set(QUORVANT_ASSET_OUT "${CMAKE_CURRENT_BINARY_DIR}/generated")
set(QUORVANT_ICON "${CMAKE_CURRENT_SOURCE_DIR}/icons/32x32.png")
add_custom_command(
  OUTPUT ${QUORVANT_ASSET_OUT}/assets_table.cpp ${QUORVANT_ASSET_OUT}/assets.bin ${QUORVANT_ASSET_OUT}/icon.rgba
  COMMAND quorvant_asset_gen --input ${QUORVANT_ASSET_INPUT} --icon ${QUORVANT_ICON} --out ${QUORVANT_ASSET_OUT}
  DEPENDS quorvant_asset_gen ${QUORVANT_WEB_FILES} ${QUORVANT_ICON}
  COMMENT "Embedding the web UI from ${QUORVANT_ASSET_INPUT}"
  VERBATIM)

add_library(quorvant_assets STATIC ${QUORVANT_ASSET_OUT}/assets_table.cpp)
target_include_directories(quorvant_assets PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/config)
target_link_libraries(quorvant_assets PUBLIC quorvant_assetindex)
# The object embeds the blob, which the compiler does not see as an input.
set_source_files_properties(${QUORVANT_ASSET_OUT}/assets_table.cpp PROPERTIES
  OBJECT_DEPENDS "${QUORVANT_ASSET_OUT}/assets.bin;${QUORVANT_ASSET_OUT}/icon.rgba")

# The configuration (build_context, the asset table's lookup) uses both.
target_link_libraries(quorvant_core PUBLIC quorvant_assetindex quorvant_assets)
