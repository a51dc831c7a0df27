# The child program of the ledger's two-process recording test (it lives beside the test
# executables in bin/); the ledger tests depend on it so it is always there when they run.
if(ZK_BUILD_TESTS)
  add_executable(zk_ledger_record_child "${PROJECT_SOURCE_DIR}/tests/helpers/ledger_record_child.cpp")
  target_link_libraries(zk_ledger_record_child PRIVATE zk_core)
  # The test executables are made later (tests/), so the dependency waits for the end.
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL add_dependencies zk_test_ledger zk_ledger_record_child)
endif()
