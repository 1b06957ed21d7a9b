# Test programs are compiled for a quick build rather than a fast run: their
# bodies are long and run once, and most of a clean build's time went into
# optimising them and writing their full debug information. Line tables stay,
# so a crash still points at its line. The sanitizer build (Debug) is left as it is.
function(vesk_lighten_test_targets dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "(_tests?|_it|_e2e)$")
      target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1 -g1>)
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    vesk_lighten_test_targets(${subdir})
  endforeach()
endfunction()
