# The Windows x64 forms, cross-built with mingw-w64 (cmake/mingw-w64.cmake): the DLLs carry their
# Windows names (no "lib" prefix) and sit beside qelvane.exe in bin/, as they do in the zip.
if(NOT CMAKE_CROSSCOMPILING AND NOT MINGW)
  message(FATAL_ERROR "The Windows forms are built with mingw-w64: use scripts/build-windows.sh")
endif()

# CLI11 is header-only; the build machine's copy serves the cross build as well.
find_path(QEL_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT QEL_CLI11_INCLUDE_DIR)
  message(FATAL_ERROR "CLI11 headers not found (Debian package libcli11-dev)")
endif()
file(COPY ${QEL_CLI11_INCLUDE_DIR}/CLI DESTINATION ${PROJECT_BINARY_DIR}/cli11)

set(QEL_WIN_PACKAGE qelvane-${PROJECT_VERSION}-win64)

function(qel_windows_targets)
  foreach(t qelcore QEL_Sierra_64)
    if(TARGET ${t})
      set_target_properties(${t} PROPERTIES PREFIX "" IMPORT_PREFIX ""
        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    endif()
  endforeach()
  target_include_directories(qelvane SYSTEM PRIVATE ${PROJECT_BINARY_DIR}/cli11)
  # The zip's program finds its sample beside itself, never in this machine's source tree.
  get_target_property(defs qelvane COMPILE_DEFINITIONS)
  if(defs)
    list(FILTER defs EXCLUDE REGEX "^QEL_SOURCE_DATA_DIR=")
    set_target_properties(qelvane PROPERTIES COMPILE_DEFINITIONS "${defs}")
  endif()
  # watch follows files with Linux file-system events and processes: not in this build.
  foreach(t qelhost_io qelhost_scan qelvane)
    get_target_property(srcs ${t} SOURCES)
    list(FILTER srcs EXCLUDE REGEX "/host/commands/watch(State)?\\.cpp$|/host/(io|scan)/qelWatch[A-Za-z]*\\.cpp$")
    set_target_properties(${t} PROPERTIES SOURCES "${srcs}")
  endforeach()
  if(TARGET qelvane)
    # The zip: the program, both DLLs side by side, the header, the sample and the read-me.
    set(stage ${PROJECT_BINARY_DIR}/${QEL_WIN_PACKAGE})
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/${QEL_WIN_PACKAGE}.zip
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}/include ${stage}/data
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:qelvane> $<TARGET_FILE:qelcore>
              $<TARGET_FILE:QEL_Sierra_64> ${stage}
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/include/qelcore.h ${stage}/include
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/data/spx_daily.csv
              ${PROJECT_SOURCE_DIR}/data/README.md ${stage}/data
      COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/docs/README-Windows.txt ${stage}
      COMMAND ${CMAKE_COMMAND} -E rm -f ${PROJECT_BINARY_DIR}/${QEL_WIN_PACKAGE}.zip
      COMMAND ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${QEL_WIN_PACKAGE}.zip --format=zip
              ${QEL_WIN_PACKAGE}
      WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
      DEPENDS qelvane qelcore QEL_Sierra_64 ${PROJECT_SOURCE_DIR}/include/qelcore.h
              ${PROJECT_SOURCE_DIR}/data/spx_daily.csv ${PROJECT_SOURCE_DIR}/docs/README-Windows.txt
      COMMENT "Packing ${QEL_WIN_PACKAGE}.zip")
    add_custom_target(win64_zip ALL DEPENDS ${PROJECT_BINARY_DIR}/${QEL_WIN_PACKAGE}.zip)
  endif()
endfunction()
cmake_language(DEFER CALL qel_windows_targets)
