# Hand-written index files of older versions that the library tests load, copied beside the test
# executables (bin/TestData/library) so the tests never read the source tree.
if(ZK_BUILD_TESTS)
  file(GLOB zk_library_test_data CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/library/data/*")
  set(zk_library_test_data_outputs)
  foreach(f IN LISTS zk_library_test_data)
    get_filename_component(n "${f}" NAME)
    add_custom_command(OUTPUT "${ZK_BIN_DIR}/TestData/library/${n}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${ZK_BIN_DIR}/TestData/library"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${ZK_BIN_DIR}/TestData/library/${n}"
      DEPENDS "${f}" VERBATIM)
    list(APPEND zk_library_test_data_outputs "${ZK_BIN_DIR}/TestData/library/${n}")
  endforeach()
  add_custom_target(zk_library_test_data ALL DEPENDS ${zk_library_test_data_outputs})
  add_dependencies(zk_resources zk_library_test_data)
endif()
