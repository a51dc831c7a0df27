# The child program of the crash-safety test of project saves (it lives beside the test
# executables in bin/).
if(ZK_BUILD_TESTS)
  add_executable(zk_project_save_child "${PROJECT_SOURCE_DIR}/tests/helpers/project_save_child.cpp")
  target_link_libraries(zk_project_save_child PRIVATE zk_core)
endif()
