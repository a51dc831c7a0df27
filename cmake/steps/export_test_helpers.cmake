# The child program of the export transaction test (it lives beside the test executables in
# bin/): it writes under a file-size limit so that a writer fails part-way.
if(ZK_BUILD_TESTS)
  add_executable(zk_export_write_child "${PROJECT_SOURCE_DIR}/tests/helpers/export_write_child.cpp")
  target_link_libraries(zk_export_write_child PRIVATE zk_core)
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL add_dependencies zk_test_export zk_export_write_child)
endif()
