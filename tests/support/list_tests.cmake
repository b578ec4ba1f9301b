# Writes a GoogleTest program's list of cases (--gtest_list_tests) after each
# build of it; the CTest entries are made from that list when CTest reads the
# build tree (fixture_tests.cmake), with the properties of the last configure.
#   cmake -D PROGRAM=... [-D EMULATOR=...] -D OUTPUT=... -P list_tests.cmake
cmake_minimum_required(VERSION 3.25)

set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${PROGRAM} could not list its tests (${status}):\n${errors}${listing}")
endif()
file(WRITE ${OUTPUT} "${listing}")
