# The page: `web_dist` builds it into dist/ at the top of the checkout (the
# program embeds that folder), `web_harness` builds the pane test page, and
# `web_<file>` runs one file of browser or node tests.
# npm and the tools it runs start `node` from PATH: put the pinned one first
# (ZUVAVIR_NODE and ZUVAVIR_NPM: see the top CMakeLists.txt).
set(WEB_NODE_PATH "PATH=$ENV{PATH}")
if(ZUVAVIR_NODE)
  set(WEB_NODE_PATH "PATH=${ZUVAVIR_NODE_DIR}:$ENV{PATH}")
endif()

set(WEB_DIST_DIR ${CMAKE_SOURCE_DIR}/dist)
file(GLOB_RECURSE WEB_PAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*)

if(ZUVAVIR_NPM)
  add_custom_command(
    OUTPUT ${WEB_DIST_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E env ${WEB_NODE_PATH} ${ZUVAVIR_NPM} run --silent build -- --logLevel warn
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    DEPENDS ${WEB_PAGE_SOURCES}
            ${CMAKE_CURRENT_SOURCE_DIR}/index.html
            ${CMAKE_CURRENT_SOURCE_DIR}/vite.config.js
            ${CMAKE_CURRENT_SOURCE_DIR}/package.json
            ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json
    COMMENT "Building the web page into dist/"
    VERBATIM)
  add_custom_target(web_dist ALL DEPENDS ${WEB_DIST_DIR}/index.html)

  # The test-only page that mounts one pane alone; never part of the asset set.
  if(BUILD_TESTING)
    set(WEB_HARNESS_DIR ${CMAKE_BINARY_DIR}/web-harness)
    file(GLOB WEB_HARNESS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/pane/*)
    add_custom_command(
      OUTPUT ${WEB_HARNESS_DIR}/index.html
      COMMAND ${CMAKE_COMMAND} -E env ${WEB_NODE_PATH} ZUVAVIR_HARNESS_DIR=${WEB_HARNESS_DIR}
              ${ZUVAVIR_NPM} exec --offline -- vite build --config test/pane/vite.config.js --logLevel warn
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
      DEPENDS ${WEB_PAGE_SOURCES} ${WEB_HARNESS_SOURCES}
              ${CMAKE_CURRENT_SOURCE_DIR}/package-lock.json
      COMMENT "Building the pane test page"
      VERBATIM)
    add_custom_target(web_harness ALL DEPENDS ${WEB_HARNESS_DIR}/index.html)
  endif()
else()
  add_custom_target(web_dist ALL
    COMMAND ${CMAKE_COMMAND} -E echo "The web page is built with the pinned Node.js and npm of tools/node, and .tools/node holds none: ./dev brings them in."
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()

# One ctest entry per test file, so `ctest -j` runs them side by side; each
# file starts its own page server and browser on ports the system picks.
file(GLOB WEB_TEST_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.test.mjs)
if(ZUVAVIR_NODE AND WEB_TEST_FILES AND BUILD_TESTING)
  # ctest may be asked for the page tests alone: bring the page up to date first.
  zuvavir_add_ctest(web_dist_current
    COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target web_dist web_harness)
  set_tests_properties(web_dist_current PROPERTIES FIXTURES_SETUP web_page LABELS web)

  foreach(test_file ${WEB_TEST_FILES})
    get_filename_component(test_name ${test_file} NAME_WE)
    # Before ctest has timed a run, the larger files (which take longest)
    # start first, ahead of the quick C++ suites.
    file(SIZE ${test_file} test_size)
    # The file's process exits once its tests are over, even when a test
    # left a handle open.
    zuvavir_add_ctest(web_${test_name}
      COMMAND ${ZUVAVIR_NODE} --test --test-force-exit ${test_file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    # A file keeps less than one core busy on average (its browser waits on
    # the test as much as the test waits on it), so each counts as one of
    # ctest's -j slots; two at once on two cores stayed stable under load.
    # The time-out is for a file that hangs, not one that is slow.
    set_tests_properties(web_${test_name} PROPERTIES
      FIXTURES_REQUIRED web_page
      LABELS web
      COST ${test_size}
      TIMEOUT 600
      ENVIRONMENT "ZUVAVIR_DIST_DIR=${WEB_DIST_DIR};ZUVAVIR_HARNESS_DIR=${CMAKE_BINARY_DIR}/web-harness;http_proxy=;https_proxy=;HTTP_PROXY=;HTTPS_PROXY=;ALL_PROXY=;all_proxy=;NO_PROXY=;no_proxy=")
  endforeach()
endif()
