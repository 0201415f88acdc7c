# The program: the GTK/WebKit shell, the application settings and the embedded
# asset set. GTK and WebKit are found here only, so the rest of the tree builds
# and tests without them.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)

set(APP_SRC ${CMAKE_CURRENT_SOURCE_DIR}/src)
set(APP_GENERATED ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(APP_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
file(MAKE_DIRECTORY ${APP_GENERATED})

# Build-time generator: Brotli, the perfect-hash table, the script hash, the
# window icon's pixels.
add_executable(zuvavir-asset-generator
  ${CMAKE_SOURCE_DIR}/tools/asset_generator_main.cpp
  ${CMAKE_SOURCE_DIR}/tools/asset_pack.cpp
  ${CMAKE_SOURCE_DIR}/tools/png_pixels.cpp)
target_include_directories(zuvavir-asset-generator PRIVATE ${APP_SRC} ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zuvavir-asset-generator PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM PkgConfig::PNG)

# The window icon is the 32 x 32 bundle icon, so both show the same picture.
# Every icon file is rendered from the one drawing icons/icon.svg by rsvg-convert.
set(APP_ICONS ${CMAKE_CURRENT_SOURCE_DIR}/icons)
find_program(ZUVAVIR_RSVG_CONVERT rsvg-convert REQUIRED)
add_custom_command(
  OUTPUT ${APP_GENERATED}/window_icon.cpp
  COMMAND zuvavir-asset-generator window-icon ${APP_ICONS}/32x32.png ${APP_GENERATED}/window_icon.cpp
          make_default_window_icon
  DEPENDS zuvavir-asset-generator ${APP_ICONS}/32x32.png
  VERBATIM)

# Settings, asset lookup and the content-security policy: no GTK, unit-tested.
file(GLOB APP_SUPPORT_SOURCES CONFIGURE_DEPENDS ${APP_SRC}/app/*.cpp)
add_library(zuvavir_app_support STATIC ${APP_SUPPORT_SOURCES} ${APP_GENERATED}/window_icon.cpp)
target_include_directories(zuvavir_app_support PUBLIC ${APP_SRC})
target_link_libraries(zuvavir_app_support PUBLIC Threads::Threads PRIVATE PkgConfig::BROTLI)

add_custom_command(
  OUTPUT ${APP_GENERATED}/embedded_assets.cpp
  COMMAND zuvavir-asset-generator assets ${APP_DIST_DIR} ${APP_GENERATED}/embedded_assets.cpp
          embedded_app_assets
  DEPENDS zuvavir-asset-generator ${APP_DIST_DIR}/index.html
  COMMENT "Embedding the built page"
  VERBATIM)
add_custom_command(
  OUTPUT ${APP_GENERATED}/bridge_script.cpp
  COMMAND zuvavir-asset-generator text ${APP_SRC}/shell/gtk/bridge.js ${APP_GENERATED}/bridge_script.cpp
          bridge_script_source
  DEPENDS zuvavir-asset-generator ${APP_SRC}/shell/gtk/bridge.js
  VERBATIM)

file(GLOB APP_SHELL_SOURCES CONFIGURE_DEPENDS ${APP_SRC}/shell/gtk/*.cpp)
add_library(zuvavir_app STATIC
  ${APP_SHELL_SOURCES} ${APP_SRC}/lib.cpp
  ${APP_GENERATED}/embedded_assets.cpp ${APP_GENERATED}/bridge_script.cpp)
target_include_directories(zuvavir_app PUBLIC ${APP_SRC})
target_link_libraries(zuvavir_app
  PUBLIC zuvavir_app_support zuvavir_commands zuvavir_platform nlohmann_json::nlohmann_json
  PRIVATE PkgConfig::WEBKIT PkgConfig::EGL PkgConfig::SODIUM)

# The page is built first (the web build defines web_dist later in the tree).
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zuvavir_app_after_web)
function(zuvavir_app_after_web)
  if(TARGET web_dist)
    add_dependencies(zuvavir_app web_dist)
  endif()
endfunction()

add_executable(zuvavir-admin ${APP_SRC}/main.cpp)
target_link_libraries(zuvavir-admin PRIVATE zuvavir_app)
zuvavir_link_wiping_heap(zuvavir-admin)
zuvavir_link_immediate_binding(zuvavir-admin)
set_target_properties(zuvavir-admin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/desktop)

# The extension every web process loads (see private_page_process.hpp), in a
# folder beside each program that opens the window. The program refuses a
# folder or file others may write, its own folder and every folder above it
# included, so the build's own folders on that path (the build folder and
# the program's) are made writable by their owner only, whatever the umask
# made them; the folders above the build folder are the user's to keep so.
pkg_check_modules(WEBKIT_EXTENSION REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
add_library(zuvavir-admin-page MODULE ${APP_SRC}/shell/gtk/page_extension/private_page_process.cpp)
target_include_directories(zuvavir-admin-page PRIVATE ${APP_SRC})
target_link_libraries(zuvavir-admin-page PRIVATE PkgConfig::WEBKIT_EXTENSION)
set_target_properties(zuvavir-admin-page PROPERTIES
  PREFIX lib LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/page-extension CXX_VISIBILITY_PRESET hidden)
function(zuvavir_place_page_extension program)
  set(folder $<TARGET_FILE_DIR:${program}>/zuvavir-admin-page)
  add_dependencies(${program} zuvavir-admin-page)
  # Linked again, and so copied again, whenever the extension changes.
  set_property(TARGET ${program} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:zuvavir-admin-page>)
  add_custom_command(TARGET ${program} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:zuvavir-admin-page> ${folder}/
    COMMAND chmod go-w ${CMAKE_BINARY_DIR} $<TARGET_FILE_DIR:${program}>
    COMMAND chmod -R go-w ${folder}
    VERBATIM)
endfunction()
zuvavir_place_page_extension(zuvavir-admin)

# The program trusts only its built-in roots (see test_trust_absent.cmake).
if(TARGET zuvavir-invoke)
  zuvavir_add_ctest(desktop_program_trusts_only_builtin_roots
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPROGRAM=$<TARGET_FILE:zuvavir-admin>
            -DDRIVER=$<TARGET_FILE:zuvavir-invoke> -P ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/test_trust_absent.cmake)
endif()

# The program's first steps on their own, for the restart's tests: linked like
# the program, run directly and through the dynamic loader.
if(BUILD_TESTING)
  add_executable(zuvavir-restart-probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/restart_probe_main.cpp)
  target_link_libraries(zuvavir-restart-probe PRIVATE zuvavir_app PkgConfig::WEBKIT)
  zuvavir_link_wiping_heap(zuvavir-restart-probe)
  zuvavir_link_immediate_binding(zuvavir-restart-probe)
  foreach(probe_test desktop_restart_test desktop_private_memory_test)
    if(TARGET ${probe_test})
      add_dependencies(${probe_test} zuvavir-restart-probe)
      target_compile_definitions(${probe_test} PRIVATE ZUVAVIR_RESTART_PROBE="$<TARGET_FILE:zuvavir-restart-probe>")
    endif()
  endforeach()
endif()

# Unit tests of the support library (no display needed).
foreach(suite csp asset_lookup asset_generator app_context)
  if(TARGET desktop_${suite}_test)
    target_link_libraries(desktop_${suite}_test PRIVATE zuvavir_app_support PkgConfig::BROTLI)
  endif()
endforeach()

# The bundle icons against their drawing, rendered afresh by rsvg-convert.
if(TARGET desktop_bundle_icons_test)
  target_sources(desktop_bundle_icons_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/png_pixels.cpp)
  target_include_directories(desktop_bundle_icons_test PRIVATE ${CMAKE_SOURCE_DIR}/tools)
  target_link_libraries(desktop_bundle_icons_test PRIVATE zuvavir_app_support PkgConfig::PNG)
  target_compile_definitions(desktop_bundle_icons_test PRIVATE
                             ZUVAVIR_ICONS_DIR="${APP_ICONS}" ZUVAVIR_RSVG_CONVERT="${ZUVAVIR_RSVG_CONVERT}")
endif()

# The desktop entry, metainfo, manual page and Debian files against the settings.
if(TARGET desktop_packaging_test)
  target_link_libraries(desktop_packaging_test PRIVATE zuvavir_app_support)
  target_compile_definitions(desktop_packaging_test PRIVATE ZUVAVIR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()

# Reading the GL renderer needs EGL, linked with the shell.
if(TARGET desktop_web_rendering_test)
  target_link_libraries(desktop_web_rendering_test PRIVATE zuvavir_app PkgConfig::EGL)
  # The test's own dlclose must be the one the driver's loader binds to.
  target_link_options(desktop_web_rendering_test PRIVATE -Wl,--export-dynamic-symbol=dlclose)
endif()
# The session entry's script runs in a JavaScript context of the engine.
if(TARGET desktop_session_entry_test)
  target_link_libraries(desktop_session_entry_test PRIVATE zuvavir_app PkgConfig::WEBKIT)
endif()

# The generator and lookup tests pack a small fixture folder through the real
# generator and compile the emitted source into the test.
set(FIXTURE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/tests/asset_fixture)
file(GLOB_RECURSE FIXTURE_FILES CONFIGURE_DEPENDS ${FIXTURE_DIR}/*)
add_custom_command(
  OUTPUT ${APP_GENERATED}/fixture_assets.cpp
  COMMAND zuvavir-asset-generator assets ${FIXTURE_DIR} ${APP_GENERATED}/fixture_assets.cpp
          fixture_app_assets
  DEPENDS zuvavir-asset-generator ${FIXTURE_FILES}
  VERBATIM)
foreach(suite asset_generator asset_lookup)
  if(TARGET desktop_${suite}_test)
    target_sources(desktop_${suite}_test PRIVATE ${APP_GENERATED}/fixture_assets.cpp)
    target_compile_definitions(desktop_${suite}_test PRIVATE ZUVAVIR_ASSET_FIXTURE_DIR="${FIXTURE_DIR}")
  endif()
endforeach()
if(TARGET desktop_asset_generator_test)
  target_sources(desktop_asset_generator_test PRIVATE ${CMAKE_SOURCE_DIR}/tools/asset_pack.cpp)
  target_include_directories(desktop_asset_generator_test PRIVATE ${CMAKE_SOURCE_DIR}/tools)
endif()

if(TARGET desktop_startup_bench)
  # The bare window serves the program's own assets; the program is timed as built.
  target_link_libraries(desktop_startup_bench PRIVATE zuvavir_app PkgConfig::WEBKIT)
  add_dependencies(desktop_startup_bench zuvavir-admin)
  target_compile_definitions(desktop_startup_bench PRIVATE ZUVAVIR_PROGRAM="$<TARGET_FILE:zuvavir-admin>")
endif()

# Whole-program tests: the real window under Xvfb, driven through WebKitWebDriver.
if(ZUVAVIR_NODE AND BUILD_TESTING)
  set(PROGRAM_TEST_ENV
    "ZUVAVIR_ADMIN_BINARY=$<TARGET_FILE:zuvavir-admin>"
    "ZUVAVIR_BUILD_DIR=${CMAKE_BINARY_DIR}"
    "http_proxy=" "https_proxy=" "HTTP_PROXY=" "HTTPS_PROXY=" "ALL_PROXY=" "all_proxy="
    "NO_PROXY=" "no_proxy=")
  # A fake vault holding one administrator, for the sign-in in the real window.
  add_executable(zuvavir-signin-vault ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/signin_vault_main.cpp)
  target_link_libraries(zuvavir-signin-vault PRIVATE zuvavir_fake_vault)
  add_dependencies(zuvavir-admin zuvavir-signin-vault)
  list(APPEND PROGRAM_TEST_ENV "ZUVAVIR_SIGNIN_VAULT_BINARY=$<TARGET_FILE:zuvavir-signin-vault>")
  # The demo organisation and a memory scanner, for the scan after sign-out.
  add_executable(zuvavir-secrets-vault ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/secrets_vault_main.cpp)
  target_link_libraries(zuvavir-secrets-vault PRIVATE zuvavir_fake_vault)
  add_dependencies(zuvavir-admin zuvavir-secrets-vault zuvavir-memory-scan)
  list(APPEND PROGRAM_TEST_ENV "ZUVAVIR_SECRETS_VAULT_BINARY=$<TARGET_FILE:zuvavir-secrets-vault>"
                               "ZUVAVIR_MEMORY_SCAN_BINARY=$<TARGET_FILE:zuvavir-memory-scan>")
  # Opens what the console sealed to a demo account, for tests that check it.
  add_executable(zuvavir-open-sealed ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/open_sealed_main.cpp)
  target_link_libraries(zuvavir-open-sealed PRIVATE PkgConfig::SODIUM)
  add_dependencies(zuvavir-admin zuvavir-open-sealed)
  list(APPEND PROGRAM_TEST_ENV "ZUVAVIR_OPEN_SEALED_BINARY=$<TARGET_FILE:zuvavir-open-sealed>")
  # The demo organisation, for the panes' tests in the real window.
  if(TARGET zuvavir-fake-vault)
    add_dependencies(zuvavir-admin zuvavir-fake-vault)
    list(APPEND PROGRAM_TEST_ENV "ZUVAVIR_FAKE_VAULT_BINARY=$<TARGET_FILE:zuvavir-fake-vault>")
  endif()
  # The window's benchmarks (bench/*_bench.mjs) drive the real window as these
  # tests do; `./dev bench` runs every program in bench/, so each gets a
  # launcher there.
  if(TARGET benchmarks)
    set(window_bench_env "")
    foreach(assignment ${PROGRAM_TEST_ENV})
      string(APPEND window_bench_env " '${assignment}'")
    endforeach()
    file(GLOB WINDOW_BENCHES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*_bench.mjs)
    foreach(bench_file ${WINDOW_BENCHES})
      get_filename_component(bench_name ${bench_file} NAME_WE)
      file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/bench/desktop_${bench_name}
        CONTENT "#!/bin/sh\nexec env${window_bench_env} '${ZUVAVIR_NODE}' '${bench_file}'\n"
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    add_dependencies(benchmarks zuvavir-admin)
  endif()
  # One ctest entry per file, each with its own display, driver and vault,
  # run beside the other suites like the page tests.
  file(GLOB PROGRAM_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/*.test.mjs)
  foreach(test_file ${PROGRAM_TEST_FILES})
    get_filename_component(test_name ${test_file} NAME_WE)
    file(SIZE ${test_file} test_size)
    zuvavir_add_ctest(desktop_program_${test_name}
      COMMAND ${ZUVAVIR_NODE} ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/run.mjs ${test_file})
    set_tests_properties(desktop_program_${test_name} PROPERTIES
      LABELS program
      COST ${test_size}
      SKIP_RETURN_CODE 77
      # A file that cannot run on this machine says why on a line of its own.
      SKIP_REGULAR_EXPRESSION "cannot run here: "
      PROCESSORS 2
      TIMEOUT 600
      ENVIRONMENT "${PROGRAM_TEST_ENV}")
  endforeach()
  # Signs in twice and scans every process of the window twice: beside a
  # second full suite it has taken from two minutes to more than ten.
  if(TEST desktop_program_secrets-after-signout)
    set_tests_properties(desktop_program_secrets-after-signout PROPERTIES TIMEOUT 900)
  endif()
endif()

# Where `cmake --install` puts the program and what the desktop needs of it.
include(${CMAKE_CURRENT_SOURCE_DIR}/install.cmake)
