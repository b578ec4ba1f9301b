# The CTest entries of one GoogleTest program, made when CTest reads the build
# tree: from the program's list of cases (written at each build of it by
# list_tests.cmake) and the properties of the last configure, so a configure
# or an edit of this file takes effect without a new link.
#
# One entry per test suite; a suite of more than quillet_cases cases gets a few
# entries of about equal size. With quillet_pack on, small suites that follow
# each other share an entry of up to quillet_cases cases (the sanitized build,
# where a program's start costs far more than a case). Each entry runs its cases through run_suite.py,
# which reruns alone the cases a crash or a hang left unfinished.
#
# Set before including it (the program's include file does):
#   quillet_program quillet_emulator quillet_listing quillet_cases quillet_pack quillet_properties
#   quillet_timeout (empty: a minute a case, at least 300 s) quillet_case_limit
#   quillet_python quillet_runner quillet_readme quillet_skip_log

function(quillet_suite_entries)
    if(NOT EXISTS "${quillet_listing}")
        get_filename_component(name "${quillet_program}" NAME)
        add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
        return()
    endif()
    file(READ "${quillet_listing}" listing)
    string(REPLACE "\n" ";" lines "${listing}")
    set(script "")
    set(suite "")
    set(cases "")

    macro(add_entry name names)
        list(LENGTH ${names} size)
        string(JOIN ":" filter ${${names}})
        if(quillet_timeout)
            set(base ${quillet_timeout})
        else()
            # A minute a case, and never less than the run's own default.
            math(EXPR base "${size} * 60")
            if(base LESS 300)
                set(base 300)
            endif()
        endif()
        # Room for the reruns of a case that hung.
        math(EXPR timeout "${base} + 2 * ${quillet_case_limit}")
        math(EXPR deadline "${timeout} - 30")
        set(command "")
        foreach(part "${quillet_python}" "${quillet_runner}" --name "${name}" --cases "${filter}"
                     --case-limit ${quillet_case_limit} --deadline ${deadline} --readme "${quillet_readme}"
                     --skip-log "${quillet_skip_log}" -- ${quillet_emulator} "${quillet_program}")
            string(APPEND command " [==[${part}]==]")
        endforeach()
        string(APPEND script
            "add_test([==[${name}]==]${command})\n"
            "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout} ${quillet_properties})\n")
    endmacro()

    macro(flush_suite)
        list(LENGTH cases count)
        if(NOT suite STREQUAL "" AND count GREATER quillet_cases)
            math(EXPR entries "(${count} + ${quillet_cases} - 1) / ${quillet_cases}")
            set(index 0)
            foreach(entry RANGE 1 ${entries})
                # Cases [index, end) of the suite, in the listing's order.
                math(EXPR end "${count} * ${entry} / ${entries}")
                set(names "")
                while(index LESS end)
                    list(GET cases ${index} case)
                    list(APPEND names "${suite}.${case}")
                    math(EXPR index "${index} + 1")
                endwhile()
                add_entry("${suite}.Shard${entry}of${entries}" names)
            endforeach()
        elseif(NOT suite STREQUAL "" AND count GREATER 0)
            set(names "")
            foreach(case IN LISTS cases)
                list(APPEND names "${suite}.${case}")
            endforeach()
            if(quillet_pack)
                list(APPEND pack ${names})
                list(APPEND pack_suites "${suite}")
                list(LENGTH pack packed)
                if(NOT packed LESS quillet_cases)
                    flush_pack()
                endif()
            else()
                add_entry("${suite}" names)
            endif()
        endif()
    endmacro()

    # The suites gathered so far, as one entry named after its first and last.
    set(pack "")
    set(pack_suites "")
    macro(flush_pack)
        list(LENGTH pack_suites gathered)
        if(gathered EQUAL 1)
            add_entry("${pack_suites}" pack)
        elseif(gathered GREATER 1)
            list(GET pack_suites 0 first)
            list(GET pack_suites -1 last)
            add_entry("${first}..${last}" pack)
        endif()
        set(pack "")
        set(pack_suites "")
    endmacro()

    foreach(line IN LISTS lines)
        if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
            flush_suite()
            set(suite "${CMAKE_MATCH_1}")
            set(cases "")
        elseif(line MATCHES "^  ([^ ]+)")
            set(case "${CMAKE_MATCH_1}")
            # A disabled case or suite runs only when asked for by name.
            if(NOT case MATCHES "^DISABLED_" AND NOT suite MATCHES "^(.*/)?DISABLED_")
                list(APPEND cases "${case}")
            endif()
        endif()
    endforeach()
    flush_suite()
    flush_pack()
    cmake_language(EVAL CODE "${script}")
endfunction()

quillet_suite_entries()
