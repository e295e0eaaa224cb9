# vyn_manual(TARGET SOURCE): the program's manual page and the text of its --help and --version,
# both made at build time from the one manual source beside the program (see make_manual.py).
# The program includes <manual/NAME.h>; the page is installed with the manual pages.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VYN_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual)

function(vyn_manual target source)
  get_filename_component(name ${source} NAME_WE)
  file(STRINGS ${source} section_line REGEX "^section:")
  string(REGEX REPLACE "^section:[ \t]*" "" section "${section_line}")
  set(page ${VYN_MANUAL_DIR}/${name}.${section}.gz)
  set(header ${CMAKE_BINARY_DIR}/generated/manual/${name}.h)
  add_custom_command(OUTPUT ${page} ${header}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VYN_MANUAL_DIR} ${CMAKE_BINARY_DIR}/generated/manual
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/packaging/manual/make_manual.py
            ${source} ${PROJECT_VERSION} ${page} ${header}
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/packaging/manual/make_manual.py
    COMMENT "Manual of ${name}")
  target_sources(${target} PRIVATE ${header} ${page})
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated)
  install(FILES ${page} DESTINATION ${VYN_INSTALL_MANUAL_DIR}/man${section})
endfunction()
