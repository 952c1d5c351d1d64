# Every executable (programs, tests, helpers, benchmarks, fuzzers) lands in <build>/bin, so
# the programs find each other beside their own executable, in the build as once installed.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# doz_unity_library(<target> [BATCH <n>] [ALONE <sources...>])
# A library's sources compile in unity batches of <n> (default 8; 0 puts them all in one):
# each source alone would parse the standard library, fmt and the toolkit's headers again.
# The file-local names of a library's sources must therefore differ. ALONE sources compile
# on their own: the X11 headers they include define macros (None, Status, Bool, ...) that
# would reach the sources after them. -DCMAKE_UNITY_BUILD=OFF compiles every source alone,
# to check that each includes what it uses.
function(doz_unity_library target)
    cmake_parse_arguments(U "" "BATCH" "ALONE" ${ARGN})
    if(DEFINED CMAKE_UNITY_BUILD AND NOT CMAKE_UNITY_BUILD)
        return()
    endif()
    if(NOT DEFINED U_BATCH)
        set(U_BATCH 8)
    endif()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${U_BATCH})
    # A source included from its batch counts as a header to GCC, which then warns of every
    # member whose type is file-local.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    if(U_ALONE)
        set_source_files_properties(${U_ALONE} TARGET_DIRECTORY ${target}
                                    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
endfunction()

# doz_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [LOCK <name>]
#              [COST <n>] [PROGRAMS <DEFINE=target>...])
# One GoogleTest executable; every test case in it becomes a ctest carrying the label.
# LOCK names machine-wide state the tests change or depend on (the mount table): ctest
# never runs two tests holding the same lock at once. COST orders the start (see below).
function(doz_add_test name)
    cmake_parse_arguments(T "" "LABEL;LOCK;COST" "SOURCES;LIBS;PROGRAMS" ${ARGN})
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
    # PROGRAMS: the programs the test starts; each DEFINE holds where its target is built,
    # and the test is built after them.
    foreach(entry ${T_PROGRAMS})
        string(REPLACE "=" ";" pair ${entry})
        list(GET pair 0 define)
        list(GET pair 1 program)
        target_compile_definitions(${name} PRIVATE ${define}="$<TARGET_FILE:${program}>")
        add_dependencies(${name} ${program})
    endforeach()
    # The code under test keeps the build's optimisation; the test sources themselves need
    # little, and compiling them at -O3 is most of the build's time.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O1>)
    # GoogleTest and the common standard headers are parsed once for every test: the tests
    # share one precompiled header, built with the same options. -pthread everywhere, since
    # the compiler refuses the header where its _REENTRANT differs, and the pkg-config flags
    # of several libraries bring it to some tests only.
    target_compile_options(${name} PRIVATE -pthread)
    if(NOT TARGET doz_test_pch)
        add_library(doz_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/anchor.cpp)
        target_link_libraries(doz_test_pch PRIVATE GTest::gtest GTest::gmock)
        target_compile_options(doz_test_pch PRIVATE $<$<CONFIG:Release>:-O1> -pthread)
        target_precompile_headers(doz_test_pch PRIVATE
            <gtest/gtest.h> <gmock/gmock.h>
            <algorithm> <atomic> <chrono> <cmath> <cstdlib> <cstring> <filesystem>
            <fstream> <functional> <iostream> <limits> <map> <memory> <mutex> <optional>
            <set> <sstream> <string> <string_view> <thread> <unordered_map> <vector>)
    endif()
    target_precompile_headers(${name} REUSE_FROM doz_test_pch)
    # Each test source instantiates much the same GoogleTest and standard library code;
    # compiled together, a test's sources generate it once. The file-local names of a
    # test's sources must therefore differ.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    # As in doz_unity_library: GCC takes an included source for a header and warns of each
    # test whose fixture is file-local.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
    set(locks)
    if(T_LOCK)
        set(locks RESOURCE_LOCK ${T_LOCK})
    endif()
    # ctest starts the costliest tests first. Without the timings of an earlier run (a
    # fresh checkout, as in CI) it would start them in the order they are listed, and a
    # long window test listed last would run alone at the end: the window areas, which
    # wait on displays and peers, start first, and the longest of them before the rest.
    if(NOT T_COST)
        if(T_LABEL MATCHES "^(gui|island-ui|box|search-ui)$")
            set(T_COST 10)
        else()
            set(T_COST 1)
        endif()
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${T_LABEL} TIMEOUT 900 COST ${T_COST} ${locks})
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

# doz_add_fuzzer(<name> SOURCES <files...> [LIBS <targets...>] [SEEDS <files or folders...>]
#                [RUNS <count>] [ARGS <libFuzzer options...>])
# A libFuzzer target, built only with DOZ_FUZZ. The seeds are copied into
# <build>/fuzz/<name>/seeds, the run count (default 20000) and the extra options into
# <build>/fuzz/<name>/runs and args; scripts/fuzz builds doz_fuzzers and runs each target
# on its seeds.
function(doz_add_fuzzer name)
    if(NOT DOZ_FUZZ)
        return()
    endif()
    cmake_parse_arguments(F "" "RUNS" "SOURCES;LIBS;SEEDS;ARGS" ${ARGN})
    if(NOT F_RUNS)
        set(F_RUNS 20000)
    endif()
    add_executable(${name} ${F_SOURCES})
    target_link_libraries(${name} PRIVATE ${F_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET doz_fuzzers)
        add_custom_target(doz_fuzzers)
    endif()
    add_dependencies(doz_fuzzers ${name})

    set(dir ${CMAKE_BINARY_DIR}/fuzz/${name})
    file(REMOVE_RECURSE ${dir}/seeds)
    file(MAKE_DIRECTORY ${dir}/seeds)
    foreach(seed ${F_SEEDS})
        if(NOT IS_ABSOLUTE ${seed})
            set(seed ${CMAKE_CURRENT_SOURCE_DIR}/${seed})
        endif()
        if(IS_DIRECTORY ${seed})
            file(GLOB files ${seed}/*)
        else()
            set(files ${seed})
        endif()
        file(COPY ${files} DESTINATION ${dir}/seeds)
    endforeach()
    list(JOIN F_ARGS " " args)
    file(WRITE ${dir}/args "${args}\n")
    file(WRITE ${dir}/runs "${F_RUNS}\n")
    file(GENERATE OUTPUT ${dir}/binary CONTENT "$<TARGET_FILE:${name}>\n")
endfunction()

# doz_program(<core> <exe> [LIBS <targets...>] [WINDOW <window-exe>] [UNITY_ALONE <sources...>])
# A program folder: the core library holds every source under src/ except main.cpp,
# window_main.cpp and src/ui/ (so tests and benchmarks link it without a window); the
# executable adds main.cpp, the UI sources and the GUI layer and is installed into bin/;
# tests/ and every tests/<area>/ with a CMakeLists.txt are added. The UI sources compile
# once into <name>_ui (<core> with _core replaced): the window's executable takes all their
# objects, a test or benchmark that draws parts of the window links the archive and gets
# the objects it uses. With WINDOW the executable is main.cpp over the core alone, and the
# window is a second executable beside it
# (src/window_main.cpp, the UI sources and the GUI layer) that it starts when a window is
# wanted, so its window-free modes load none of the window's libraries. The core and the UI
# sources compile in unity batches, but for UNITY_ALONE (see doz_unity_library).
function(doz_program core exe)
    cmake_parse_arguments(P "" "WINDOW" "LIBS;UNITY_ALONE" ${ARGN})
    set(dir ${CMAKE_CURRENT_SOURCE_DIR})
    file(GLOB_RECURSE core_sources CONFIGURE_DEPENDS ${dir}/src/*.cpp)
    list(FILTER core_sources EXCLUDE REGEX "/src/(main|window_main)\\.cpp$")
    list(FILTER core_sources EXCLUDE REGEX "/src/ui/")
    add_library(${core} STATIC ${core_sources} ${PROJECT_SOURCE_DIR}/cmake/anchor.cpp)
    target_include_directories(${core} PUBLIC ${dir}/src)
    target_link_libraries(${core} PUBLIC doz_win32 dad_izadezuze ${P_LIBS})
    doz_unity_library(${core} ALONE ${P_UNITY_ALONE})

    if(EXISTS ${dir}/src/main.cpp)
        file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS ${dir}/src/ui/*.cpp)
        string(REGEX REPLACE "_core$" "_ui" ui ${core})
        set(ui_objects)
        if(ui_sources AND TARGET doz_gui)
            add_library(${ui}_objects OBJECT ${ui_sources})
            target_link_libraries(${ui}_objects PUBLIC ${core} doz_gui)
            doz_unity_library(${ui}_objects ALONE ${P_UNITY_ALONE})
            add_library(${ui} STATIC $<TARGET_OBJECTS:${ui}_objects>)
            target_link_libraries(${ui} PUBLIC ${core} doz_gui)
            set(ui_objects ${ui}_objects)
        endif()
        if(P_WINDOW)
            add_executable(${exe} ${dir}/src/main.cpp)
            target_link_libraries(${exe} PRIVATE ${core})
            target_link_options(${exe} PRIVATE -Wl,--as-needed)
            add_executable(${P_WINDOW} ${dir}/src/window_main.cpp)
            target_link_libraries(${P_WINDOW} PRIVATE ${ui_objects} ${core} doz_gui)
            # Building the program builds the window it starts.
            add_dependencies(${exe} ${P_WINDOW})
            install(TARGETS ${exe} ${P_WINDOW} RUNTIME DESTINATION bin)
        else()
            add_executable(${exe} ${dir}/src/main.cpp)
            target_link_libraries(${exe} PRIVATE ${ui_objects} ${core})
            if(TARGET doz_gui)
                target_link_libraries(${exe} PRIVATE doz_gui)
            endif()
            # The programs go side by side, as they are in the build.
            install(TARGETS ${exe} RUNTIME DESTINATION bin)
        endif()
    endif()

    # tests/ itself holds the tests of the top-level sources.
    if(EXISTS ${dir}/tests/CMakeLists.txt)
        add_subdirectory(${dir}/tests)
    endif()
    file(GLOB areas LIST_DIRECTORIES true ${dir}/tests/*)
    foreach(area ${areas})
        if(IS_DIRECTORY ${area} AND EXISTS ${area}/CMakeLists.txt)
            add_subdirectory(${area})
        endif()
    endforeach()
endfunction()

# doz_assert_no_toolkit(<targets...>)
# Fails the configure step when a target's link closure reaches the toolkit (doz_gui, Dear
# ImGui, GLFW or OpenGL): the programs' cores and the desktop half of the GUI layer never
# draw, and the linker, not habit, keeps it so. Call after every target is defined.
function(doz_assert_no_toolkit)
    foreach(root ${ARGN})
        set(seen)
        set(queue ${root})
        while(queue)
            list(POP_FRONT queue t)
            # A static library's private dependencies appear as $<LINK_ONLY:...>.
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
            if(t IN_LIST seen)
                continue()
            endif()
            list(APPEND seen ${t})
            if(t MATCHES "^(doz_gui|PkgConfig::IMGUI|PkgConfig::GLFW3|OpenGL::.*|glfw|imgui)$")
                message(FATAL_ERROR "${root} links the toolkit through ${t}")
            endif()
            if(NOT TARGET ${t})
                continue()
            endif()
            get_target_property(type ${t} TYPE)
            set(deps)
            if(NOT type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(direct ${t} LINK_LIBRARIES)
                if(direct)
                    list(APPEND deps ${direct})
                endif()
            endif()
            get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
            if(iface)
                list(APPEND deps ${iface})
            endif()
            list(APPEND queue ${deps})
        endwhile()
    endforeach()
endfunction()
