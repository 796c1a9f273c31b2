# The end-to-end suite (tests/e2e/run_e2e.py, run by scripts/test.sh as root) drives the installed
# program; these are its helpers in the build tree, never installed.
add_executable(orvane-e2e-container-cat ${PROJECT_SOURCE_DIR}/tests/e2e/container_cat.cpp)
target_link_libraries(orvane-e2e-container-cat PRIVATE orvane_runtime)
target_include_directories(orvane-e2e-container-cat PRIVATE ${PROJECT_SOURCE_DIR})

# The suite's own process handling (crashes on the way out, time-outs while a child starts), with
# stand-in programs: no root, no display.
find_program(ORVANE_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(ORVANE_PYTHON3)
  add_test(NAME e2e_harness COMMAND ${ORVANE_PYTHON3} -m unittest test_run_e2e
           WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/e2e)
  set_tests_properties(e2e_harness PROPERTIES TIMEOUT 60 LABELS e2e)
endif()
