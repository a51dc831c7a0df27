# Hand-written project files (older, newer and damaged) that the model tests load, copied beside
# the test executables (bin/TestData/project) so the tests never read the source tree.
if(ZK_BUILD_TESTS)
  file(GLOB zk_project_test_data CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/model/data/*")
  set(zk_project_test_data_outputs)
  foreach(f IN LISTS zk_project_test_data)
    get_filename_component(n "${f}" NAME)
    add_custom_command(OUTPUT "${ZK_BIN_DIR}/TestData/project/${n}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${ZK_BIN_DIR}/TestData/project"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${ZK_BIN_DIR}/TestData/project/${n}"
      DEPENDS "${f}" VERBATIM)
    list(APPEND zk_project_test_data_outputs "${ZK_BIN_DIR}/TestData/project/${n}")
  endforeach()
  add_custom_target(zk_project_test_data ALL DEPENDS ${zk_project_test_data_outputs})
  add_dependencies(zk_resources zk_project_test_data)
endif()
