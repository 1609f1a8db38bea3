# Every option of the build, with what it does (docs/building.md gives the
# same for readers). QUINE_WINEARCH alone is set in the MinGW-w64 toolchain
# files, which need it before the project is configured. The repository
# suite finds every option( and cache setting of the build here.

# The program --------------------------------------------------------------

# A static program starts with no dynamic loader and no shared libstdc++ to
# map and relocate: that is nearly all of the run's cost. Sanitizers and
# valgrind need the dynamic runtime, so their builds turn this off. Apple's
# linker makes no static programs at all.
if(APPLE)
  set(static_default OFF)
  message(STATUS "QUINE_STATIC defaults to OFF: Apple's linker cannot link a program statically")
else()
  set(static_default ON)
endif()
option(QUINE_STATIC "Link the program statically" ${static_default})

# See QuineProgram.cmake for what each platform gets.
option(QUINE_HARDEN "Build the program hardened as its platform checks: stack protector, fortify, PIE or ASLR, RELRO and BIND_NOW, NX" ON)

option(QUINE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# The C++ library: the compiler's own when empty, or libc++ (Clang's
# -stdlib=libc++), which the libcxx preset tests.
set(QUINE_CXX_LIBRARY "" CACHE STRING "The C++ library to build with: empty for the compiler's own, or libc++")
set_property(CACHE QUINE_CXX_LIBRARY PROPERTY STRINGS "" libc++)
if(QUINE_CXX_LIBRARY STREQUAL "libc++")
  set(QUINE_CXX_LIBRARY_FLAGS -stdlib=libc++)
elseif(QUINE_CXX_LIBRARY)
  message(FATAL_ERROR "QUINE_CXX_LIBRARY is empty or libc++, not ${QUINE_CXX_LIBRARY}")
endif()

# The release (cmake/Release.cmake; the release presets) -------------------

option(QUINE_RELEASE "Build for the release's packages: their names, time stamps, notices and Debian files (the release presets)" OFF)
# The static program's runtime notices are read from this Debian machine's
# /usr/share/doc; where they are not, a release build warns and installs
# none, unless this says to fail, as the release presets do.
option(QUINE_REQUIRE_NOTICES "With QUINE_RELEASE: fail, rather than warn, where the runtime's notices are not found" OFF)
option(QUINE_DEBIAN_LAYOUT "With QUINE_RELEASE: install as the .deb lays its files out" OFF)
set(QUINE_MAINTAINER "The quine developers <quine@example.org>" CACHE STRING
  "The packages' maintainer, as Debian writes it: name <address>")
if(QUINE_DEBIAN_LAYOUT AND NOT QUINE_RELEASE)
  message(FATAL_ERROR "QUINE_DEBIAN_LAYOUT lays out the release's .deb: it needs QUINE_RELEASE=ON")
endif()

# The developers' builds -----------------------------------------------------

# What a user builds is the program. The suite, the regenerate tool and the
# second-generation program are the developers' and come with this option,
# which every leg's preset turns on.
option(QUINE_DEVELOPER_MODE "Also build the test suite, the regenerate tool and the second generation" OFF)
# With several builds' suites run together, the name says whose test it is.
set(QUINE_LEG "" CACHE STRING "Name put before every test's name")
# These two test the compiler and the regenerate tool, not this build's
# program: a build that only repeats another's compiler leaves them to it.
option(QUINE_COMPILER_SUITES "Run the suites of the compiler and the regenerate tool" ON)
# The regenerate tool's suites drive the build's compiler, but most of their
# cases judge the tool alone (its files, limits, signals and processes): a
# build of another compiler runs only the cases tagged compiler, whose
# outcome is the compiler's (tests/CMakeLists.txt).
set(QUINE_TOOL_CASES "all" CACHE STRING "The regenerate tool's cases to run: all, or compiler (those tagged so)")
set_property(CACHE QUINE_TOOL_CASES PROPERTY STRINGS all compiler)
if(NOT QUINE_TOOL_CASES MATCHES "^(all|compiler)$")
  message(FATAL_ERROR "QUINE_TOOL_CASES is all or compiler, not ${QUINE_TOOL_CASES}")
endif()
# A build whose program is another leg's byte for byte leaves to that leg
# what would only judge the same bytes again: the suites that read the
# build's object and program, where it runs them elsewhere (another Wine
# prefix), or the suites that run the program, where only the build's shape
# is its own (another generator). tests/CMakeLists.txt lists both kinds.
option(QUINE_BUILD_SUITES "Run the suites that read the build's object and program" ON)
option(QUINE_RUN_SUITES "Run the suites that judge the program by running it" ON)
# The repository itself: its checkouts, its set-up, its documents. One
# build checks it.
option(QUINE_REPOSITORY_SUITE "Check the repository: checkouts, set-up, documents" OFF)
# The release: made twice by a fixture, then tested and compared. It builds
# every package, with every toolchain the release uses, so one leg of its
# own runs it (the release preset), and the others need none of those.
option(QUINE_RELEASE_SUITE "Make the release twice and test its packages" OFF)
# The suites of this build's own program: every leg's but the release's.
option(QUINE_PROGRAM_SUITES "Run the suites of this build's program" ON)
# The pause held for 70 s: one leg of each platform family runs it.
option(QUINE_HOLD_SUITE "Hold the pause for 70 s" OFF)

# The page (cmake/Web.cmake) -------------------------------------------------

# npm keeps its cache in the build tree, not in ~/.npm: a read-only or
# missing HOME (a sandbox, another user's build) must not stop the page, and
# npm that cannot make its cache folder fails or hangs.
set(QUINE_NPM_CACHE ${CMAKE_BINARY_DIR}/npm-cache CACHE PATH "npm's cache folder for the page's npm ci")
