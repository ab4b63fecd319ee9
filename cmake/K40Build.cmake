# Common compile settings and small helpers used by every directory.

add_library(k40_warnings INTERFACE)
target_compile_options(k40_warnings INTERFACE -Wall -Wextra -Werror)

if(K40_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    add_compile_definitions(K40_SANITIZE=1)
endif()

# Code that runs on the application core: no exceptions, no RTTI, and no assumption that
# allocations are aligned beyond the firmware heap's 8 bytes.
add_library(k40_firmware_flags INTERFACE)
target_link_libraries(k40_firmware_flags INTERFACE k40_warnings)
target_compile_options(k40_firmware_flags INTERFACE
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -faligned-new=8>)

function(k40_add_subdirs_if_present)
    foreach(dir IN LISTS ARGN)
        if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
            add_subdirectory(${dir})
        endif()
    endforeach()
endfunction()

# k40_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [BOOTS_MATTER])
# One GoogleTest executable; every test case runs in its own process under CTest, and the
# program runs once more whole (all its cases in one process, test `<name>.whole`, label
# "whole"), so that what one case leaves behind cannot go unnoticed by the next. BOOTS_MATTER:
# the cases boot the Matter stack, whose objects have no power-on reset yet, so the program
# runs one case per process only.
function(k40_add_test)
    cmake_parse_arguments(T "BOOTS_MATTER" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                          k40_warnings)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
    if(NOT T_BOOTS_MATTER)
        add_test(NAME ${T_NAME}.whole COMMAND ${T_NAME}
                 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${T_NAME}.whole PROPERTIES TIMEOUT 600 LABELS whole)
    endif()
endfunction()

# k40_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(k40_add_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark k40_warnings)
endfunction()

# Targets are resolved when the build is generated, so a library may name one that a later
# directory defines. Each firmware-side library and the folder that defines it:
set(K40_LIBRARY_DIRS
    k40_rtos=lib/rtos k40_platform=platform k40_printf=lib/print k40_print_stdio=lib/print
    k40_kiro=lib/kiro
    k40_hal=targets/k40/kiro_hal)


# k40_firmware_library(<name> INCLUDES <dirs...> SOURCES <files...> LINKS <libs...>): a static
# library of firmware code; while a folder has no sources yet it is an interface library so that
# the build still configures. LINKS are linked only when their folder exists.
function(k40_firmware_library name)
    cmake_parse_arguments(L "" "" "INCLUDES;SOURCES;LINKS" ${ARGN})
    if(L_SOURCES)
        add_library(${name} STATIC ${L_SOURCES})
        set(scope PUBLIC)
    else()
        add_library(${name} INTERFACE)
        set(scope INTERFACE)
    endif()
    target_include_directories(${name} ${scope} ${L_INCLUDES})
    # The firmware's flags are its own: tests and the simulator that link it keep RTTI and
    # exceptions (mixing the two confuses the sanitizer's virtual-pointer checks).
    if(L_SOURCES)
        target_link_libraries(${name} PRIVATE k40_firmware_flags)
    else()
        target_link_libraries(${name} INTERFACE k40_warnings)
    endif()
    foreach(lib IN LISTS L_LINKS)
        foreach(pair IN LISTS K40_LIBRARY_DIRS)
            string(REPLACE "=" ";" kv ${pair})
            list(GET kv 0 known)
            list(GET kv 1 dir)
            if(known STREQUAL lib AND EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
                target_link_libraries(${name} ${scope} ${lib})
            endif()
        endforeach()
    endforeach()
endfunction()

# The runtime supplies hooks that the kernel calls (its heap, the idle and timer task memory,
# its assertion hook), and the hardware layer, the runtime and the device models call each other:
# a program that links the firmware rescans these archives until nothing is left unresolved.
# The WiseConnect stand-in calls the firmware's SDK hooks and drives the NWP model (and its flash)
# beside it; members' own dependencies are not placed after a group, so they are listed here.
# The NWP model's crypto engine computes with the host's Mbed TLS: a member, so that the linker
# keeps it whatever comes before the group.
find_library(K40_MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(k40_mbedcrypto SHARED IMPORTED GLOBAL)
set_target_properties(k40_mbedcrypto PROPERTIES IMPORTED_LOCATION ${K40_MBEDCRYPTO_LIBRARY})
set(K40_FIRMWARE_LINK_GROUP
    "$<LINK_GROUP:RESCAN,k40_kiro,k40_hal,k40_rtos,k40_rtos_port_sim,k40_rtos_port_sim_crash_entry,k40_printf,k40_platform,k40_wiseconnect,k40_sim_nwp,k40_sim_flash,k40_sim_connections,k40_sim_devices,k40_mbedcrypto>")

# k40_link_firmware_group(<target> [PUBLIC|PRIVATE]): links the group above (default PRIVATE).
function(k40_link_firmware_group target)
    set(scope PRIVATE)
    if(ARGC GREATER 1)
        set(scope ${ARGV1})
    endif()
    target_link_libraries(${target} ${scope} "${K40_FIRMWARE_LINK_GROUP}")
endfunction()
