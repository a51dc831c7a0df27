# Helper programs that the application-shell tests start as child processes (they live beside
# the test executables in bin/).
if(ZK_BUILD_TESTS)
  add_executable(zk_crash_child "${PROJECT_SOURCE_DIR}/tests/helpers/crash_child.cpp")
  target_link_libraries(zk_crash_child PRIVATE zk_core)
endif()
