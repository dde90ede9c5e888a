# One library target per folder under src/. Sources are picked up by glob so
# that adding a file needs no edit here.
#   nimbrel_area(<area> [DEPS <targets>...] [EXCLUDE <files>...])
# creates target nimbrel_<area>; an area without sources yet is an INTERFACE
# library so that dependents link already.
function(nimbrel_area area)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  foreach(ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  set(tgt nimbrel_${area})
  if(cpps)
    add_library(${tgt} STATIC ${srcs})
    target_include_directories(${tgt} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${tgt} PUBLIC ${A_DEPS})
  else()
    add_library(${tgt} INTERFACE)
    target_include_directories(${tgt} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${tgt} INTERFACE ${A_DEPS})
  endif()
endfunction()

# One GoogleTest executable per area under tests/, run through CTest.
#   nimbrel_area_test(<area> <libs>...)
function(nimbrel_area_test area)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/${area}/*.h)
  if(NOT srcs)
    return()
  endif()
  set(tgt test_${area})
  add_executable(${tgt} ${srcs})
  target_link_libraries(${tgt} PRIVATE nimbrel_testmain ${ARGN})
  gtest_discover_tests(${tgt}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_ENABLE_HIGHDPI_SCALING=0"
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES)
endfunction()
