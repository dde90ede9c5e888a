# The sanitizer run (scripts/test-sanitize.sh) builds its settings and leak
# suppressions into every program (SanitizerDefaults.cpp), so that each
# process a test starts has them, whoever it runs as and whatever its
# environment.
#   nimbrel_sanitizer_defaults() adds them to every executable defined so far.
function(nimbrel_sanitizer_defaults)
  add_library(nimbrel_sanitizer_defaults OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/SanitizerDefaults.cpp)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    get_directory_property(targets DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    list(APPEND dirs ${subdirs})
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_libraries(${target} PRIVATE nimbrel_sanitizer_defaults)
      endif()
    endforeach()
  endwhile()
endfunction()
