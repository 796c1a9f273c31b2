# The end-to-end suite (tests/e2e/run_e2e.py, run by scripts/test.sh as root) drives the installed
# program; these are its helpers in the build tree, never installed.
add_executable(orvane-e2e-container-cat ${PROJECT_SOURCE_DIR}/tests/e2e/container_cat.cpp)
target_link_libraries(orvane-e2e-container-cat PRIVATE orvane_runtime)
target_include_directories(orvane-e2e-container-cat PRIVATE ${PROJECT_SOURCE_DIR})
