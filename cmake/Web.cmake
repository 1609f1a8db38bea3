# The page: index.html, its scripts bundled from web/'s modules and the npm
# packages they import (pinned in web/package-lock.json) by esbuild
# (web/build.mjs), the module and quine.cpp beside them, laid out in
# <build>/web/ by the target web, ready for any static host that sends the
# cross-origin isolation headers (docs/web.md). npm ci installs the packages
# into <build>/web-npm/, never into the source tree.
find_program(QUINE_NPM NAMES npm)
find_program(QUINE_NODE NAMES node nodejs)
if(NOT (QUINE_NPM AND QUINE_NODE) AND QUINE_RELEASE)
  message(FATAL_ERROR "The release's page (quine-<version>-web.zip) needs npm and Node.js, to install its packages with npm ci and bundle them")
elseif(NOT QUINE_NPM)
  message(STATUS "The page (target web) is not built: npm is not installed")
  return()
elseif(NOT QUINE_NODE)
  message(STATUS "The page (target web) is not built: Node.js is not installed")
  return()
endif()
# The release's page takes only what makes it (the packages it bundles, and
# esbuild): no package that only tests it (puppeteer-core), and no package's
# install script runs. esbuild needs none: its program for this machine is
# a package of its own (@esbuild/linux-x64 on x86-64 Linux), which the lock
# names.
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

add_custom_command(
  OUTPUT ${QUINE_WEB_DIR}/index.html
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUINE_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUINE_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy ${web_source}/index.html ${QUINE_WEB_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quine> ${QUINE_WEB_DIR}/quine.wasm
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/web-source/quine.cpp ${QUINE_WEB_DIR}
  DEPENDS quine ${web_source}/index.html ${CMAKE_BINARY_DIR}/web-source/quine.cpp
  COMMENT "Laying out the page in ${QUINE_WEB_DIR}"
  VERBATIM)
set(web_outputs ${QUINE_WEB_DIR}/index.html)
include(${CMAKE_CURRENT_LIST_DIR}/Playground.cmake)

# The page's scripts and style sheets, one esbuild build, and the licences
# of the packages in them (vendor/). What they are made from is what
# esbuild read (the depfile): a module added needs no line here.
add_custom_command(
  OUTPUT ${QUINE_WEB_DIR}/main.js
  COMMAND ${QUINE_NODE} ${web_source}/build.mjs ${modules} ${QUINE_WEB_DIR} ${yowasp_folder}
    ${CMAKE_BINARY_DIR}/web-bundle.d
  DEPFILE ${CMAKE_BINARY_DIR}/web-bundle.d
  DEPENDS ${web_source}/build.mjs ${modules}/.package-lock.json ${QUINE_WEB_DIR}/index.html
  COMMENT "Bundling the page's scripts (esbuild) into ${QUINE_WEB_DIR}"
  VERBATIM)
list(APPEND web_outputs ${QUINE_WEB_DIR}/main.js)
add_custom_target(web ALL DEPENDS ${web_outputs})
