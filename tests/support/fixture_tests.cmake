# Registers one CTest entry per test suite of a GoogleTest program (the suite's
# cases run in one process, one after the other); a suite of more than CASES
# cases (6 unless given) gets a few entries. Run after each build:
#   cmake -D PROGRAM=... [-D EMULATOR=...] -D OUTPUT=... -D PROPERTIES_FILE=... [-D CASES=n] -P fixture_tests.cmake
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
set(cases "")
# A suite of more cases than this is split into entries of about equal size
# (each with a browser of its own, where the cases share one), so that no
# single entry bounds the run.
set(max_cases_per_entry 6)
if(CASES)
    set(max_cases_per_entry ${CASES})
endif()
macro(add_entry name filter count)
    # A minute a case, and never less than the run's own default.
    math(EXPR timeout "${count} * 60")
    if(timeout LESS 300)
        set(timeout 300)
    endif()
    string(APPEND script
        "add_test([=[${name}]=] ${EMULATOR} [==[${PROGRAM}]==] [=[--gtest_filter=${filter}]=])\n"
        "set_tests_properties([=[${name}]=] PROPERTIES TIMEOUT ${timeout} ${properties})\n")
endmacro()
macro(flush_suite)
    list(LENGTH cases count)
    if(NOT suite STREQUAL "" AND count GREATER max_cases_per_entry)
        math(EXPR entries "(${count} + ${max_cases_per_entry} - 1) / ${max_cases_per_entry}")
        set(index 0)
        foreach(entry RANGE 1 ${entries})
            # Cases [index, end) of the suite, in the listing's order.
            math(EXPR end "${count} * ${entry} / ${entries}")
            set(filter "")
            set(size 0)
            while(index LESS end)
                list(GET cases ${index} case)
                list(APPEND filter "${suite}.${case}")
                math(EXPR index "${index} + 1")
                math(EXPR size "${size} + 1")
            endwhile()
            string(JOIN ":" filter ${filter})
            add_entry("${suite}.Shard${entry}of${entries}" "${filter}" ${size})
        endforeach()
    elseif(NOT suite STREQUAL "")
        add_entry("${suite}" "${suite}.*" ${count})
    endif()
endmacro()
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        flush_suite()
        set(suite "${CMAKE_MATCH_1}")
        set(cases "")
    elseif(line MATCHES "^  ([^ ]+)")
        list(APPEND cases "${CMAKE_MATCH_1}")
    endif()
endforeach()
flush_suite()
file(WRITE ${OUTPUT} "${script}")
