# tovra_x11_bench(<name> <source>)
# A benchmark that starts the real app on a private Xvfb, presses keys with
# XTest and reads pixels through XShm. Without the XShm headers
# (scripts/install-bench-deps installs libxext-dev) it is left out.
function(tovra_x11_bench name source)
  find_package(X11 REQUIRED)
  if(NOT X11_XShm_FOUND)
    message(STATUS "${CMAKE_CURRENT_SOURCE_DIR}: no XShm headers (scripts/install-bench-deps installs libxext-dev); not built")
    return()
  endif()
  add_executable(${name} ${source})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/x11)
  target_compile_definitions(${name} PRIVATE TOVRA_BINARY="$<TARGET_FILE:tovra>")
  target_link_libraries(${name} PRIVATE tovra_bench_load tovra_test_support X11::X11 X11::Xtst X11::Xext)
  add_dependencies(${name} tovra)
endfunction()

# tovra_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest executable per module, registered with CTest.
function(tovra_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tovra_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    TOVRA_BINARY="$<TARGET_FILE:tovra>"
    TOVRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(${name} tovra)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
