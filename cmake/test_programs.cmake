# A module's test files link into one program: a clean build links one program
# per module rather than one per file. Each file's tests keep their ctest names,
# "<file>.<Suite>.<Test>" (the file's name without "_test"), so that ctest -R
# <file> picks them out; ctest still runs every test in a process of its own.
add_library(vesk_test_main STATIC ${CMAKE_CURRENT_LIST_DIR}/test_main.cpp)
target_link_libraries(vesk_test_main PUBLIC GTest::gtest)

# vesk_add_test_program(<target> <test sources>...)
function(vesk_add_test_program target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE vesk_test_main)
  foreach(test_source ${ARGN})
    get_filename_component(name ${test_source} NAME)
    get_filename_component(stem ${test_source} NAME_WE)
    string(REGEX REPLACE "_test$" "" module ${stem})
    gtest_discover_tests(${target} TEST_PREFIX "${module}." TEST_FILTER "@${name}"
                         DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()
