# The page: web/'s files, the module and quine.cpp beside them, and the two
# npm packages it uses (pinned in web/package-lock.json), laid out in
# <build>/web/ by the target web, ready for any static host that sends the
# cross-origin isolation headers (docs/web.md). npm ci installs the packages
# into <build>/web-npm/, never into the source tree.
find_program(QUINE_NPM NAMES npm)
if(NOT QUINE_NPM AND QUINE_RELEASE)
  message(FATAL_ERROR "The release's page (quine-<version>-web.zip) needs npm, to install its packages with npm ci")
elseif(NOT QUINE_NPM)
  message(STATUS "The page (target web) is not built: npm is not installed")
  return()
endif()
# The release's page takes only what it serves: no package that only tests
# it (puppeteer-core), and no package's install script runs.
set(npm_options)
if(QUINE_RELEASE)
  set(npm_options --omit=dev --ignore-scripts)
endif()

set(QUINE_WEB_DIR ${CMAKE_BINARY_DIR}/web)
set(QUINE_NPM_DIR ${CMAKE_BINARY_DIR}/web-npm)
set(web_source ${PROJECT_SOURCE_DIR}/web)
set(modules ${QUINE_NPM_DIR}/node_modules)
file(MAKE_DIRECTORY ${QUINE_NPM_DIR})

# npm's cache is QUINE_NPM_CACHE (cmake/Options.cmake), in the build tree.
add_custom_command(
  OUTPUT ${modules}/.package-lock.json
  COMMAND ${CMAKE_COMMAND} -E copy ${web_source}/package.json ${web_source}/package-lock.json ${QUINE_NPM_DIR}
  COMMAND ${CMAKE_COMMAND} -E env npm_config_cache=${QUINE_NPM_CACHE}
    ${QUINE_NPM} ci --no-audit --no-fund --no-update-notifier --loglevel=error ${npm_options}
  WORKING_DIRECTORY ${QUINE_NPM_DIR}
  DEPENDS ${web_source}/package.json ${web_source}/package-lock.json
  COMMENT "Installing the page's npm packages (npm ci)"
  VERBATIM)

# quine.cpp as the module writes it: LF, whatever line ends the checkout
# gave the file (CRLF where Git's core.autocrlf=true converts).
read_text(${PROJECT_SOURCE_DIR}/quine.cpp web_source_text)
write_text(${CMAKE_BINARY_DIR}/web-source/quine.cpp "${web_source_text}")

set(page index.html main.js worker.js replay.js line-discipline.js)
list(TRANSFORM page PREPEND ${web_source}/ OUTPUT_VARIABLE page_sources)
set(shim ${modules}/@bjorn3/browser_wasi_shim)
set(xterm ${modules}/@xterm/xterm)
add_custom_command(
  OUTPUT ${QUINE_WEB_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUINE_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUINE_WEB_DIR}/vendor/xterm
  COMMAND ${CMAKE_COMMAND} -E copy ${page_sources} ${QUINE_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quine> ${QUINE_WEB_DIR}/quine.wasm
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/web-source/quine.cpp ${QUINE_WEB_DIR}
  # The shim is a few ES modules that import each other; xterm one bundle.
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${shim}/dist ${QUINE_WEB_DIR}/vendor/browser_wasi_shim
  COMMAND ${CMAKE_COMMAND} -E rm -f ${QUINE_WEB_DIR}/vendor/browser_wasi_shim/tsconfig.tsbuildinfo
  COMMAND ${CMAKE_COMMAND} -E copy ${shim}/LICENSE-MIT ${shim}/LICENSE-APACHE ${QUINE_WEB_DIR}/vendor/browser_wasi_shim
  COMMAND ${CMAKE_COMMAND} -E copy ${xterm}/lib/xterm.mjs ${xterm}/css/xterm.css ${xterm}/LICENSE ${QUINE_WEB_DIR}/vendor/xterm
  DEPENDS quine ${page_sources} ${CMAKE_BINARY_DIR}/web-source/quine.cpp ${modules}/.package-lock.json
  COMMENT "Laying out the page in ${QUINE_WEB_DIR}"
  VERBATIM)
set(web_outputs ${QUINE_WEB_DIR}/index.html)
include(${CMAKE_CURRENT_LIST_DIR}/Playground.cmake)
add_custom_target(web ALL DEPENDS ${web_outputs})
