# Run by ctest before the tests start (see zelk_test in zelk.cmake): lists the suites of one
# test program and writes one ctest test per suite into TESTS_FILE.
#
# A suite's tests share one process. Every test still gets fresh HOME, XDG_* and TMPDIR
# folders and the environment it started with (tests/support/test_main.cpp); what a process
# per test would add is the sanitized program's start and leak check, paid once per test.
#
# Expects: TEST_BINARY, TEST_DIR (working folder), TEST_PREFIX (folder name for the ctest
# names), TEST_TIMEOUT (seconds per suite), TESTS_FILE.

execute_process(
  COMMAND "${TEST_BINARY}" --gtest_list_tests
  WORKING_DIRECTORY "${TEST_DIR}"
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listing_status
  TIMEOUT 60)
if(NOT listing_status EQUAL 0)
  message(FATAL_ERROR "listing the tests of ${TEST_BINARY} failed (${listing_status}):\n"
    "${listing}\n${listing_errors}")
endif()

set(script "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # A suite line starts at the margin: "Suite." or "Instance/Suite.  # TypeParam = …";
  # its tests follow, indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    set(test_name "${TEST_PREFIX}/${suite}")
    string(APPEND script
      "add_test([==[${test_name}]==] [==[${TEST_BINARY}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${test_name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_DIR}]==]"
      " TIMEOUT ${TEST_TIMEOUT})\n")
  endif()
endforeach()
file(WRITE "${TESTS_FILE}" "${script}")
