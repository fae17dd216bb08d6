# tavrin_library(name SOURCES files... DEPENDS libs... [LOG variable category])
# A subsystem library; it links exactly what its sources include. LOG gives
# it a logging category: <module>/<module>log.h declares the variable, made
# here so that every module's log lines are set up the same way.
function(tavrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LOG" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  if(ARG_LOG)
    list(GET ARG_LOG 0 variable)
    list(GET ARG_LOG 1 category)
    file(RELATIVE_PATH module ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${module} NAME)
    set(header "${module}/${stem}log.h")
    set(generated ${CMAKE_BINARY_DIR}/generated)
    file(CONFIGURE OUTPUT ${generated}/${header} @ONLY CONTENT
"#pragma once
// Made by tavrin_library() in cmake/Tavrin.cmake.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(@variable@)
")
    file(CONFIGURE OUTPUT ${generated}/${module}/${stem}log.cpp @ONLY CONTENT
"#include \"@header@\"

Q_LOGGING_CATEGORY(@variable@, \"@category@\")
")
    target_sources(${name} PRIVATE ${generated}/${header} ${generated}/${module}/${stem}log.cpp)
    target_include_directories(${name} PUBLIC ${generated})
  endif()
endfunction()

# tavrin_test(name SOURCES files... DEPENDS libs... [GUI] [DISPLAY] [WEBENGINE])
# GUI tests run on the offscreen platform; DISPLAY tests need a real X server
# and each gets an Xvfb of its own, so that one suite's crash or leftover
# windows cannot take the next one's screen. Without -noreset the server
# starts over whenever its last client leaves (between two starts of the
# client) and turns away whoever connects meanwhile, keyboard map undone.
# WEBENGINE marks a test whose programs show web pages without linking the
# windows here.
find_program(TAVRIN_XVFB_RUN xvfb-run)
function(tavrin_test name)
  cmake_parse_arguments(ARG "GUI;DISPLAY;WEBENGINE" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_DEPENDS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_DISPLAY AND TAVRIN_XVFB_RUN)
    add_test(NAME ${name} COMMAND ${TAVRIN_XVFB_RUN} -a -s "-screen 0 1280x1024x24 -noreset" $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  set(env "TAVRIN_DATA_DIR=${TAVRIN_BIN_DIR}")
  if(ARG_GUI)
    # Without OpenGL, as without a display: under Xvfb the offscreen platform
    # would load Mesa's driver for nothing (and it leaves a block behind).
    list(APPEND env "QT_QPA_PLATFORM=offscreen" "QT_QPA_OFFSCREEN_NO_GLX=1")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  # The windows' browsers: the module the program loads, linked in.
  if("tavrin_app" IN_LIST ARG_DEPENDS)
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/webengineplugin.cpp)
    target_link_libraries(${name} PRIVATE tavrin_web_static)
  endif()
  # The windows bring Qt WebEngine, which the sanitizer run treats apart.
  if("tavrin_app" IN_LIST ARG_DEPENDS OR ARG_WEBENGINE)
    set_tests_properties(${name} PROPERTIES LABELS webengine)
  endif()
endfunction()
