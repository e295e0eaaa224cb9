# vyn_manual(TARGET SOURCE): a manual page made at build time from its one manual source (see
# make_manual.py), installed with the manual pages: a program's, whose --help and --version texts
# come from the same source in <manual/NAME.h>, which the program includes; or a file's, named
# after the file it describes ("Vyn.ini"), whose header nothing includes.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(VYN_MANUAL_DIR ${CMAKE_BINARY_DIR}/manual)

function(vyn_manual target source)
  # The header is named after the source; the page after the name it documents ("Vyn.ini").
  get_filename_component(name ${source} NAME_WE)
  file(STRINGS ${source} name_line REGEX "^name:")
  string(REGEX REPLACE "^name:[ \t]*" "" page_name "${name_line}")
  file(STRINGS ${source} section_line REGEX "^section:")
  string(REGEX REPLACE "^section:[ \t]*" "" section "${section_line}")
  set(page ${VYN_MANUAL_DIR}/${page_name}.${section}.gz)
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
