# Resources compiled into an executable: a table of typed, numbered blobs placed in
# the ELF section "quillet_rsrc", readable from memory at run time and from the
# executable file on disk (the version block is read back from the file).
#
#   quillet_add_resources(<target> MANIFEST <file>)
#
# The manifest holds one resource per line: "<type> <id> <path>" (paths relative to
# the manifest's folder, or absolute), or "VERSION <id> key=value;key=value...".

function(quillet_add_resources target)
  cmake_parse_arguments(ARG "" "MANIFEST" "DEPENDS" ${ARGN})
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
