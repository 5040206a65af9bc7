# didiz_component(<name> <dir> [DEPS libs...] [SKIP subdirs...])
#
# Declares the static library didiz_<name> from every .cpp below src/<dir> (minus
# the SKIP subfolders, which are components of their own), and, when tests exist,
# the test program didiz_<name>_tests from every *_test.cpp below tests/<dir>.
# A component links only what lies below it: list those in DEPS.
function(didiz_component name dir)
  cmake_parse_arguments(A "" "" "DEPS;SKIP;TEST_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp")
  foreach(skip IN LISTS A_SKIP)
    list(FILTER srcs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/src/${dir}/${skip}/")
  endforeach()
  list(FILTER srcs EXCLUDE REGEX "_fuzz\\.cpp$")
  set(lib didiz_${name})
  if(srcs)
    add_library(${lib} STATIC ${srcs})
    target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${lib} PUBLIC ${A_DEPS})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${lib} INTERFACE ${A_DEPS})
  endif()

  if(DIDIZ_TESTS)
    file(GLOB_RECURSE tsrcs CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${dir}/*_test.cpp")
    foreach(skip IN LISTS A_SKIP)
      list(FILTER tsrcs EXCLUDE REGEX "^${PROJECT_SOURCE_DIR}/tests/${dir}/${skip}/")
    endforeach()
    if(tsrcs)
      add_executable(${lib}_tests ${tsrcs})
      target_include_directories(${lib}_tests PRIVATE "${PROJECT_SOURCE_DIR}/tests")
      target_link_libraries(${lib}_tests PRIVATE ${lib} ${A_TEST_DEPS} GTest::gtest_main GTest::gmock)
      target_compile_definitions(${lib}_tests PRIVATE
        DIDIZ_SOURCE_DIR="${PROJECT_SOURCE_DIR}" DIDIZ_BINARY_DIR="${PROJECT_BINARY_DIR}")
      gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                           PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()
