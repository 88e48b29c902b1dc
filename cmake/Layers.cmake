# The layers of the tool, lowest first, with their libraries: a layer builds on the
# layers below it and never on one above it.
#
#   app/shell    appbase       modal-dialog seam, log file, page contract
#   web          web           web view with pop-ups, downloads
#   unitlink     unitlink      shared state and page bridge, serial protocol, discovery, reading
#   programming  programming   the program-unit operation
#   unittest     unittest      the test-unit operation
#   app          app           the main window and its page exchanges (and the executable)
#
# Included at the end of the top-level CMakeLists.txt, once every library is defined.
# Three guards keep the layers apart:
# - configure: each library exports only its own folder and links no library above it;
# - build: every source file of a layer includes only from its own layer and those below
#   (CheckLayerIncludes.cmake, by header name and by relative path); the simulator
#   includes nothing of the tool. The libraries wait for this check, so a build of any
#   of them fails on an include that reaches up;
# - tests: the same check on the source tree and on small trees that reach up.
set(tool_layers app/shell web unitlink programming unittest app)
set(tool_layer_libraries appbase web unitlink programming unittest app)

list(LENGTH tool_layers layer_count)
math(EXPR last_layer "${layer_count} - 1")
foreach(index RANGE ${last_layer})
  list(GET tool_layers ${index} folder)
  list(GET tool_layer_libraries ${index} library)
  get_target_property(exported ${library} INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT exported STREQUAL "${CMAKE_SOURCE_DIR}/${folder}")
    message(FATAL_ERROR "Library ${library} must export its own folder ${folder}/ alone, "
                        "not: ${exported}")
  endif()
  get_target_property(links ${library} LINK_LIBRARIES)
  foreach(link ${links})
    list(FIND tool_layer_libraries "${link}" link_index)
    if(link_index GREATER_EQUAL index)
      message(FATAL_ERROR "Library ${library} (${folder}/) links ${link}, which is not below it")
    endif()
  endforeach()
endforeach()

string(REPLACE ";" "," layer_list "${tool_layers}")
set(check_layers ${CMAKE_COMMAND} -DLAYERS=${layer_list} -DISOLATED=simulator)
set(check_script -P ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake)

set(layer_sources "")
foreach(folder ${tool_layers} simulator)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.h
       ${CMAKE_SOURCE_DIR}/${folder}/*.hpp ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(APPEND layer_sources ${sources})
endforeach()
list(REMOVE_DUPLICATES layer_sources)
set(layer_stamp ${CMAKE_CURRENT_BINARY_DIR}/layer-includes.ok)
add_custom_command(
  OUTPUT ${layer_stamp}
  COMMAND ${check_layers} -DROOT=${CMAKE_SOURCE_DIR} -DSTAMP=${layer_stamp} ${check_script}
  DEPENDS ${layer_sources} ${CMAKE_CURRENT_LIST_DIR}/CheckLayerIncludes.cmake
  COMMENT "Checking that no include reaches up the layers"
  VERBATIM)
add_custom_target(layer-includes ALL DEPENDS ${layer_stamp})
foreach(library ${tool_layer_libraries})
  add_dependencies(${library} layer-includes)
endforeach()
if(TARGET unitsim)
  add_dependencies(unitsim layer-includes)
endif()

if(BUILD_TESTING)
  add_test(NAME layers/source-tree COMMAND ${check_layers} -DROOT=${CMAKE_SOURCE_DIR} ${check_script})

  # A tree whose includes all stay within their layer or go down must pass.
  add_test(NAME layers/downward COMMAND ${check_layers}
           -DROOT=${CMAKE_SOURCE_DIR}/tests/layers/downward ${check_script})

  # A tree that reaches up in every way the check knows: each row names the include
  # that must be refused, with its line.
  set(refusals
    "by-name|unitlink/byname.cpp:2: \"lumora.h\" is in app/ "
    "by-path|unitlink/bypath.cpp:2: \"../app/lumora.h\" is in app/ "
    "shell-to-window|app/shell/dialogs.cpp:2: \"lumora.h\" is in app/ "
    "nested-path|programming/nested/deep.cpp:3: \"../../unittest/testunit.h\" is in unittest/ "
    "layer-to-tests|web/fixture.cpp:2: \"../tests/support/recordingdialogs.h\" is in tests/support/ "
    "layer-to-simulator|unittest/bench.cpp:2: \"devicebench.h\" is in simulator/ "
    "simulator-to-tool|simulator/unit.cpp:2: \"../unitlink/serialprotocol.h\" is in unitlink/ - simulator/ includes only its own files")
  foreach(row ${refusals})
    string(REPLACE "|" ";" row "${row}")
    list(GET row 0 name)
    list(GET row 1 expected)
    string(REGEX REPLACE "([][.+*?()^$\\\\])" "\\\\\\1" expected "${expected}")
    add_test(NAME layers/refuses-${name} COMMAND ${check_layers}
             -DROOT=${CMAKE_SOURCE_DIR}/tests/layers/upward ${check_script})
    set_tests_properties(layers/refuses-${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}")
  endforeach()
endif()
