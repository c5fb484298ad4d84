# Tests of the Windows forms, run under Wine (the toolchain file names it as the emulator).
# Lean on purpose: the C interface and the real-data replay, the DLLs as Windows loads them,
# GDI+ pixels, the export table, and the Windows program's scan output against the Linux one's.
enable_testing()

# GoogleTest from the sources Debian's googletest package installs, built with the cross compiler.
set(QEL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${QEL_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
target_compile_options(gtest PRIVATE -w)
target_compile_options(gtest_main PRIVATE -w)

set(QEL_WIN_DATA_DIR ${PROJECT_SOURCE_DIR}/tests/data)
set(QEL_WINE_ENV "WINEPREFIX=${PROJECT_BINARY_DIR}/wineprefix;WINEDEBUG=-all")

add_library(qeltestsupport STATIC ${QEL_TEST_SUPPORT_SOURCES})
target_include_directories(qeltestsupport PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_definitions(qeltestsupport PUBLIC
  QEL_DATA_DIR="${QEL_WIN_DATA_DIR}"
  QEL_SAMPLE_DIR="${PROJECT_SOURCE_DIR}/data"
  QEL_BIN_DIR="${PROJECT_BINARY_DIR}/bin")

function(qel_wine_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE qeltestsupport ${T_LIBS} gtest gtest_main)
  # Beside the DLLs, as a Windows program finds them.
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  add_test(NAME win.${name} COMMAND ${name} --gtest_brief=1)
  set_tests_properties(win.${name} PROPERTIES ENVIRONMENT "${QEL_WINE_ENV}" TIMEOUT 600
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
endfunction()

# The C interface and the real-data replay, the calculation code linked in as the tests
# on Linux have it.
qel_wine_test(test_win_core
  SOURCES ${PROJECT_SOURCE_DIR}/tests/engine/test_engine_api.cpp
          ${PROJECT_SOURCE_DIR}/tests/engine/test_retrieval.cpp
          ${PROJECT_SOURCE_DIR}/tests/engine/test_replay.cpp
          ${PROJECT_SOURCE_DIR}/tests/oscillators/test_oscillator_exports.cpp
  LIBS qelcore_internal)

# The DLLs as Windows loads them, the host runtime, and GDI+.
qel_wine_test(test_windows SOURCES ${QEL_WINDOWS_TEST_SOURCES} LIBS qelhost_render qelhost_scan qelcore qelplatform)
add_dependencies(test_windows QEL_Sierra_64 qelcore)

# The export table against the header.
find_program(QEL_MINGW_OBJDUMP NAMES ${CMAKE_OBJDUMP} x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME win.exports COMMAND ${CMAKE_COMMAND} -DDLL=$<TARGET_FILE:qelcore>
  -DHEADER=${PROJECT_SOURCE_DIR}/include/qelcore.h -DCC=${CMAKE_C_COMPILER}
  -DOBJDUMP=${QEL_MINGW_OBJDUMP} -P ${PROJECT_SOURCE_DIR}/cmake/CheckWindowsExports.cmake)

# The Windows program's scan output against the Linux program's (built natively beside this
# build: scripts/test-windows.sh passes its path).
set(QEL_LINUX_QELVANE "" CACHE FILEPATH "The Linux qelvane to compare the Windows scan output with")
if(QEL_LINUX_QELVANE AND CMAKE_CROSSCOMPILING_EMULATOR)
  file(GLOB QEL_SCAN_SERIES RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/tests/data/*.csv ${PROJECT_SOURCE_DIR}/data/*.csv)
  add_test(NAME win.scan_matches_linux
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/scan_matches_linux.sh ${QEL_LINUX_QELVANE}
            $<TARGET_FILE:qelvane> ${CMAKE_CROSSCOMPILING_EMULATOR} ${QEL_SCAN_SERIES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(win.scan_matches_linux PROPERTIES ENVIRONMENT "${QEL_WINE_ENV}" TIMEOUT 600)
endif()

# The zip's contents, and the demo run from the unpacked folder.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  add_test(NAME win.zip_demo COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/zip_demo.sh
    ${PROJECT_BINARY_DIR}/${QEL_WIN_PACKAGE}.zip ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(win.zip_demo PROPERTIES ENVIRONMENT "${QEL_WINE_ENV}" TIMEOUT 300)
endif()

# The Windows chart's text against the Linux chart's: header, axes and labels, in the pixels of
# both pictures of a price file made for the test.
if(QEL_LINUX_QELVANE AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_executable(chart_text_compare ${PROJECT_SOURCE_DIR}/tests/windows/chart_text_compare.cpp)
  target_include_directories(chart_text_compare PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(chart_text_compare PRIVATE qelplatform)
  set_target_properties(chart_text_compare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
  add_test(NAME win.chart_text_matches_linux
    COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/chart_text_matches_linux.sh ${QEL_LINUX_QELVANE}
            $<TARGET_FILE:qelvane> $<TARGET_FILE:chart_text_compare> ${CMAKE_CROSSCOMPILING_EMULATOR}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(win.chart_text_matches_linux PROPERTIES ENVIRONMENT "${QEL_WINE_ENV}" TIMEOUT 600)
endif()
