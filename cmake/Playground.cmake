# The playground (web/playground/, docs/web.md): Regenerate in the page's
# splice module and the compiler it runs, laid out in <build>/web/ beside
# the page; its scripts and the editor are in the page's bundle
# (Web.cmake). Included by Web.cmake, after the page's own layout; appends
# its outputs to web_outputs, and names yowasp_folder for the bundle.
#
# splice.wasm is the regenerate tool's splice and rules
# (tools/regenerate/splice.cpp, rules.cpp) built by this toolchain, with the
# page's plain entry. Exceptions are on
# for it alone: a throw then only calls __cxa_allocate_exception and
# __cxa_throw, which the entry defines (the C++ library has no exception
# support to link).
add_executable(quine-splice
  ${PROJECT_SOURCE_DIR}/tools/regenerate/splice.cpp
  ${PROJECT_SOURCE_DIR}/tools/regenerate/rules.cpp
  ${PROJECT_SOURCE_DIR}/web/playground/splice-entry.cpp)
set_target_properties(quine-splice PROPERTIES OUTPUT_NAME splice)
target_compile_features(quine-splice PRIVATE cxx_std_17)
target_include_directories(quine-splice PRIVATE ${PROJECT_SOURCE_DIR}/tools/regenerate)
target_compile_options(quine-splice PRIVATE -fexceptions)
target_link_libraries(quine-splice PRIVATE quine-warnings)
# A library of functions, not a program: no _start, the exports the entry names.
target_link_options(quine-splice PRIVATE -mexec-model=reactor -s)

set(playground_source ${PROJECT_SOURCE_DIR}/web/playground)

# Clang and LLD for WebAssembly: the package's bundle, its modules and its
# files, which the bundle fetches from beside itself, in a folder named by
# its version (web/serve.mjs lets a browser keep what is under immutable/;
# the page keeps it in the Cache API by that name, whatever the host).
# web/build.mjs tells the playground's clang-worker.js the folder's name.
set(yowasp ${modules}/@yowasp/clang)
file(READ ${PROJECT_SOURCE_DIR}/web/package-lock.json lock)
string(JSON yowasp_version GET "${lock}" packages node_modules/@yowasp/clang version)
set(yowasp_folder immutable/yowasp-clang-${yowasp_version})
# The package carries no licence file: LLVM's licence and wasi-libc's
# notice come from the system (Debian: base-files, wasi-libc).
set(apache_license /usr/share/common-licenses/Apache-2.0)
set(wasi_libc_notice /usr/share/doc/wasi-libc/copyright)
foreach(notice IN ITEMS ${apache_license} ${wasi_libc_notice})
  if(NOT EXISTS ${notice})
    message(FATAL_ERROR "The playground's notices are taken from ${notice}, which is not there")
  endif()
endforeach()
set(yowasp_to ${QUINE_WEB_DIR}/${yowasp_folder})
add_custom_command(
  OUTPUT ${QUINE_WEB_DIR}/playground/splice.wasm
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUINE_WEB_DIR}/playground ${yowasp_to}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:quine-splice> ${QUINE_WEB_DIR}/playground/splice.wasm
  COMMAND ${CMAKE_COMMAND} -E copy
    ${yowasp}/gen/bundle.js ${yowasp}/gen/llvm-resources.tar ${yowasp}/gen/llvm.core.wasm ${yowasp}/gen/llvm.core2.wasm
    ${yowasp}/gen/llvm.core3.wasm ${yowasp}/gen/llvm.core4.wasm ${yowasp}/package.json ${yowasp}/README.md ${yowasp_to}
  COMMAND ${CMAKE_COMMAND} -E copy ${playground_source}/NOTICES.md ${QUINE_WEB_DIR}/playground
  COMMAND ${CMAKE_COMMAND} -E copy ${apache_license} ${yowasp_to}/LICENSE-Apache-2.0.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${wasi_libc_notice} ${yowasp_to}/wasi-libc.copyright
  DEPENDS quine-splice ${playground_source}/NOTICES.md ${QUINE_WEB_DIR}/index.html ${modules}/.package-lock.json
  COMMENT "Laying out the playground in ${QUINE_WEB_DIR}"
  VERBATIM)
list(APPEND web_outputs ${QUINE_WEB_DIR}/playground/splice.wasm)
