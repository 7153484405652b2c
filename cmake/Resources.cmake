# Resources compiled into an executable: a table of typed, numbered blobs placed in
# the ELF section "quillet_rsrc", readable from memory at run time and from the
# executable file on disk (the version block is read back from the file).
#
#   quillet_add_resources(<target> MANIFEST <file> [DEPENDS <file>...])
#   quillet_add_resources(<target> RESOURCES "<TYPE> <ID> <path>"... [DEPENDS <file>...])
#
# A manifest holds one line per resource, "resource <TYPE> <ID> <path>" (paths
# relative to the manifest's folder, or absolute), and "version <Key> <text>" lines
# for the version block (see platform/tools/rescomp.cpp). RESOURCES writes the
# target's manifest from the resources given (absolute paths), rewritten only when
# they change, and compiles them again when one of their files changes.

# The pictures of the program, for the suites that compile some of them in.
set(QUILLET_PICTURE_DIR ${PROJECT_SOURCE_DIR}/service/program/resources)

function(quillet_add_resources target)
  cmake_parse_arguments(ARG "" "MANIFEST" "DEPENDS;RESOURCES" ${ARGN})
  if(ARG_RESOURCES)
    set(ARG_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.rc)
    foreach(entry IN LISTS ARG_RESOURCES)
      string(REGEX REPLACE "^[^ ]+ [^ ]+ " "" path "${entry}")
      list(APPEND ARG_DEPENDS ${path})
    endforeach()
    list(TRANSFORM ARG_RESOURCES PREPEND "resource ")
    list(JOIN ARG_RESOURCES "\n" lines)
    file(WRITE ${ARG_MANIFEST}.in "${lines}\n")
    configure_file(${ARG_MANIFEST}.in ${ARG_MANIFEST} COPYONLY)
  endif()
  set(blob ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.bin)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.S)
  add_custom_command(
    OUTPUT ${blob}
    COMMAND quillet_rescomp ${ARG_MANIFEST} ${blob}
    DEPENDS quillet_rescomp ${ARG_MANIFEST} ${ARG_DEPENDS}
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  file(WRITE ${asm}.in
    "\t.section quillet_rsrc,\"a\",@progbits\n"
    "\t.balign 16\n"
    "\t.incbin \"${blob}\"\n"
    "\t.section .note.GNU-stack,\"\",@progbits\n")
  configure_file(${asm}.in ${asm} COPYONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${blob})
  target_sources(${target} PRIVATE ${asm})
endfunction()
