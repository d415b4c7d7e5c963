# orvex_add_tests(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS gpu] [ENVIRONMENT K=V ...]
#                 [RESOURCE_LOCK name])
# One GoogleTest executable; each test case becomes a CTest test.
function(orvex_add_tests name)
  cmake_parse_arguments(ARG "" "RESOURCE_LOCK" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  orvex_link(${name} ${ARG_LIBS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  # Several labels or variables stay one property value; unescaped, the second would be read
  # as the name of the next property (and the properties after it lost). The separator's
  # escape is worn down on its way into the discovered tests' file (found by trial).
  set(separator [=[\\\\\\\\;]=])
  set(props "")
  if(ARG_LABELS)
    string(REPLACE ";" "${separator}" labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  # Tests that take a resource of the whole test run (the X server's keyboard focus) one at a time.
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_ENVIRONMENT)
    string(REPLACE ";" "${separator}" environment "${ARG_ENVIRONMENT}")
    list(APPEND props ENVIRONMENT "${environment}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    PROPERTIES ${props})
endfunction()

# orvex_link(TARGET dep...): links the dependencies once every directory is read, so that a
# component may name another that is defined later. A name that is no target is a configure
# error, unless it names a system library (a path, a flag or a name with other characters).
function(orvex_link target)
  set_property(GLOBAL APPEND PROPERTY ORVEX_LINK_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY ORVEX_LINK_${target} ${ARGN})
endfunction()

function(orvex_resolve_links)
  get_property(targets GLOBAL PROPERTY ORVEX_LINK_TARGETS)
  list(REMOVE_DUPLICATES targets)
  foreach(target IN LISTS targets)
    get_property(deps GLOBAL PROPERTY ORVEX_LINK_${target})
    get_target_property(type ${target} TYPE)
    foreach(dep IN LISTS deps)
      if(TARGET ${dep})
        target_link_libraries(${target} PUBLIC ${dep})
      elseif(NOT dep MATCHES "^[a-z_]+$")
        target_link_libraries(${target} PUBLIC ${dep})
      else()
        message(FATAL_ERROR "${target} links ${dep}, which is no target of this build")
      endif()
    endforeach()
  endforeach()
endfunction()

# orvex_component(NAME DIR dir [RECURSE] [EXCLUDE regex] [TESTS dir] [LIBS ...] [TEST_LIBS ...])
# A static library of every .cpp under DIR, and NAME_tests from every .cpp under TESTS.
function(orvex_component name)
  cmake_parse_arguments(ARG "RECURSE" "DIR;TESTS;EXCLUDE" "LIBS;TEST_LIBS;LABELS;ENVIRONMENT" ${ARGN})
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  endif()
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  orvex_link(${name} ${ARG_LIBS})
  if(ARG_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${ARG_TESTS}/*.cpp)
    if(tests)
      orvex_add_tests(${name}_tests SOURCES ${tests} LIBS ${name} ${ARG_TEST_LIBS}
        LABELS ${ARG_LABELS} ENVIRONMENT ${ARG_ENVIRONMENT})
    endif()
  endif()
endfunction()

# orvex_embed(OUT_VAR INPUT file SYMBOL name NAMESPACE ns): a generated .cpp that holds the
# file's bytes as `extern std::string_view const name` in namespace ns; rebuilt when the file changes.
function(orvex_embed out_var)
  cmake_parse_arguments(ARG "" "INPUT;SYMBOL;NAMESPACE" "" ${ARGN})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_SYMBOL}.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${ARG_INPUT} -DOUTPUT=${output} -DSYMBOL=${ARG_SYMBOL}
            -DNAMESPACE=${ARG_NAMESPACE} -P ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    DEPENDS ${ARG_INPUT} ${PROJECT_SOURCE_DIR}/cmake/embed.cmake
    COMMENT "Embedding ${ARG_INPUT}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
