# A module's headers as its public header set, each compiled on its own against only what the
# module declares (target <module>_verify_interface_header_sets, and all of them together
# all_verify_interface_header_sets): a header that leans on an include its users happen to make
# first, or on a module above, fails there even when no source of its own module includes it.
function(velmora_header_set target include_root name)
  file(GLOB headers CONFIGURE_DEPENDS ${include_root}/${name}/*.hpp)
  target_sources(${target} PUBLIC
    FILE_SET HEADERS BASE_DIRS ${include_root} FILES ${headers})
  set_target_properties(${target} PROPERTIES VERIFY_INTERFACE_HEADER_SETS ON)
endfunction()
