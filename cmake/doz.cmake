# doz_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>])
# One GoogleTest executable; every test case in it becomes a ctest carrying the label.
function(doz_add_test name)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        message(FATAL_ERROR "doz_add_test(${name}): LABEL is required")
    endif()
    # While several people add tests at once, a test whose source is not written yet is
    # skipped with a warning; scripts/test builds strictly.
    foreach(src ${T_SOURCES})
        if(NOT IS_ABSOLUTE ${src})
            set(src ${CMAKE_CURRENT_SOURCE_DIR}/${src})
        endif()
        if(NOT EXISTS ${src})
            if(DOZ_STRICT_TESTS)
                message(FATAL_ERROR "doz_add_test(${name}): missing source ${src}")
            endif()
            message(WARNING "doz_add_test(${name}): skipped, missing source ${src}")
            return()
        endif()
    endforeach()
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${T_LABEL} TIMEOUT 300)
endfunction()

# doz_add_benchmark(<name> SOURCES <files...> [LIBS <targets...>])
function(doz_add_benchmark name)
    if(NOT DOZ_BENCHMARKS)
        return()
    endif()
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${B_SOURCES})
    target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()
