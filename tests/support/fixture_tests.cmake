# Registers one CTest entry per test suite of a GoogleTest program (the suite's
# cases run in one process, one after the other), for programs whose cases
# share something costly to start, such as a browser. Run after each build:
#   cmake -D PROGRAM=... [-D EMULATOR=...] -D OUTPUT=... -D PROPERTIES_FILE=... -P fixture_tests.cmake
# PROPERTIES_FILE holds the set_tests_properties arguments after PROPERTIES.
cmake_minimum_required(VERSION 3.25)

set(ENV{QT_QPA_PLATFORM} offscreen)
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT})
    message(FATAL_ERROR "${PROGRAM} could not list its tests (${status}):\n${errors}${listing}")
endif()

file(READ ${PROPERTIES_FILE} properties)
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(count 0)
macro(flush_suite)
    if(NOT suite STREQUAL "")
        # A minute a case, and never less than the run's own default.
        math(EXPR timeout "${count} * 60")
        if(timeout LESS 300)
            set(timeout 300)
        endif()
        string(APPEND script
            "add_test([=[${suite}]=] ${EMULATOR} [==[${PROGRAM}]==] [=[--gtest_filter=${suite}.*]=])\n"
            "set_tests_properties([=[${suite}]=] PROPERTIES TIMEOUT ${timeout} ${properties})\n")
    endif()
endmacro()
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        flush_suite()
        set(suite "${CMAKE_MATCH_1}")
        set(count 0)
    elseif(line MATCHES "^  [^ ]")
        math(EXPR count "${count} + 1")
    endif()
endforeach()
flush_suite()
file(WRITE ${OUTPUT} "${script}")
