# Golden recipe, chain and bus-template texts that the presets tests compare against, copied
# beside the test executables (bin/TestData/presets) so the tests never read the source tree.
if(ZK_BUILD_TESTS)
  file(GLOB zk_presets_test_data CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/presets/data/*")
  set(zk_presets_test_data_outputs)
  foreach(f IN LISTS zk_presets_test_data)
    get_filename_component(n "${f}" NAME)
    add_custom_command(OUTPUT "${ZK_BIN_DIR}/TestData/presets/${n}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${ZK_BIN_DIR}/TestData/presets"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${ZK_BIN_DIR}/TestData/presets/${n}"
      DEPENDS "${f}" VERBATIM)
    list(APPEND zk_presets_test_data_outputs "${ZK_BIN_DIR}/TestData/presets/${n}")
  endforeach()
  add_custom_target(zk_presets_test_data ALL DEPENDS ${zk_presets_test_data_outputs})
  add_dependencies(zk_resources zk_presets_test_data)
endif()
