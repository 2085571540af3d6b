# Helpers shared by every folder's CMakeLists.txt.

# Headers generated at configure time (version.h), included like those under src/.
set(ZELK_GENERATED_DIR "${PROJECT_BINARY_DIR}/generated")

function(zelk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# zelk_library(zelk_json SOURCES a.cpp b.cpp DEPS zelk_text nlohmann_json::nlohmann_json)
function(zelk_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${ZELK_GENERATED_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  zelk_warnings(${name})
endfunction()

# zelk_test(json_tests SOURCES a_test.cpp DEPS zelk_json)
# Each test runs in its own process with fresh HOME, XDG_* and TMPDIR folders
# (see tests/support/test_main.cpp), so no test touches the real ones.
function(zelk_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} zelk_test_support GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ZELK_HOST_BINARY="$<TARGET_FILE:zelk-host>"
    ZELK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  zelk_warnings(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# zelk_bench(workspace_bench SOURCES export_bench.cpp DEPS zelk_workspace)
function(zelk_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  target_compile_definitions(${name} PRIVATE ZELK_HOST_BINARY="$<TARGET_FILE:zelk-host>")
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/bench")
  zelk_warnings(${name})
endfunction()

# zelk_folder_library(zelk_core DEPS zelk_text zelk_json): one static library of every .cpp in
# the calling folder. A folder without sources yet gives an interface library, so the tree
# configures while a subsystem is being started.
function(zelk_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(sources)
    zelk_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src" "${ZELK_GENERATED_DIR}")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# zelk_folder_test(core_tests DEPS zelk_core): one test binary of every *_test.cpp in the
# calling folder.
function(zelk_folder_test name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXTRA_SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  if(sources)
    zelk_test(${name} SOURCES ${sources} ${ARG_EXTRA_SOURCES} DEPS ${ARG_DEPS})
  endif()
endfunction()
