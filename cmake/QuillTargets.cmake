# Helpers that keep each area's CMakeLists.txt short and alike.
include(GoogleTest)

# quill_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static, position-independent library of one area; every one of them goes into the core
# shared library, which collects them through the QUILL_CORE_LIBRARIES property.
function(quill_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QUILL_CORE_LIBRARIES ${name})
endfunction()

# quill_test(<name> LABELS ... SOURCES ... [DEPS ...] [RESOURCE_LOCK ...] [WRAPPER <program>]
#            [ENVIRONMENT <NAME=value>] [TIMEOUT <seconds>])
# One GoogleTest executable; each of its tests becomes a CTest test with the given labels and,
# where given, one variable set in its environment and a time limit of its own.
# WRAPPER runs the executable (test discovery included) through a program, for tests that need
# an environment of their own, such as a private session bus.
function(quill_test name)
  cmake_parse_arguments(ARG "" "WRAPPER;ENVIRONMENT;TIMEOUT" "LABELS;SOURCES;DEPS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  if(ARG_WRAPPER)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${ARG_WRAPPER})
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  # Every suite runs in its own temporary home and may capture the log (tests/support/environment).
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quill_test_environment GTest::gmock GTest::gtest
                                        GTest::gtest_main)
  # A list of labels passes through several list expansions on its way into the generated test
  # script (discovery's arguments, its include file, its test file): without this escaping only
  # the first label would survive.
  string(REPLACE ";" "\\\\\\\\\\\\\\\\;" labels "${ARG_LABELS}")
  set(props LABELS "${labels}")
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_ENVIRONMENT)
    list(APPEND props ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT "${ARG_TIMEOUT}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# quill_engine_process_tests(<test>...)
# Tests whose own processes run the browser engine (the real launcher with a window): the
# engine's own leaks are suppressed and, in an address build, leak checking is off, since the
# leak checker itself crashes at the exit of a process that ran the engine's threads. The
# in-process window tests keep leak checking of our code.
function(quill_engine_process_tests)
  set(environment
      "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/launcher/cef_ui/engine.lsan.supp")
  if(QUILL_SANITIZE MATCHES "address")
    list(APPEND environment "ASAN_OPTIONS=abort_on_error=1:detect_leaks=0:strict_string_checks=1")
  endif()
  set_tests_properties(${ARGN} PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt of its own, so that a new
# test, benchmark or fuzz folder needs no edit here. Folders with one do not nest others.
function(quill_add_leaf_folders)
  file(GLOB_RECURSE lists RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(list IN LISTS lists)
    get_filename_component(dir ${list} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()
