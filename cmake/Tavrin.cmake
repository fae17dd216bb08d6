# tavrin_library(name [DEPENDS libs...])
# A subsystem library made of every source in the calling folder. Folders are
# owned by one subsystem each, so new files need no edit here.
function(tavrin_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(sources)
    add_library(${name} STATIC ${sources} ${headers})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
    # Ninja runs moc's scan again only when its stamp is missing, so a header
    # added to the folder would never be looked at in an existing build tree.
    string(SHA1 header_list_hash "${headers}")
    if(NOT header_list_hash STREQUAL "${TAVRIN_HEADER_LIST_${name}}")
      file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
      set(TAVRIN_HEADER_LIST_${name} ${header_list_hash} CACHE INTERNAL "")
    endif()
  else()
    # Headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPENDS})
  endif()
endfunction()

# tavrin_test(name SOURCES files... DEPENDS libs... [GUI] [DISPLAY])
# GUI tests run on the offscreen platform; DISPLAY tests need a real X server
# (test.sh provides Xvfb when there is none).
function(tavrin_test name)
  cmake_parse_arguments(ARG "GUI;DISPLAY" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_DEPENDS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  add_test(NAME ${name} COMMAND ${name})
  set(env "TAVRIN_DATA_DIR=${TAVRIN_BIN_DIR}")
  if(ARG_GUI)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()
