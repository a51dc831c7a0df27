# The demo content beside the executable ("DemoContent"): a small library of sound effects that
# our own generator synthesises at build time, plus the folders and files the installer expects.
add_executable(zk_demo_sounds "${PROJECT_SOURCE_DIR}/tools/demo_sounds/demo_sounds.cpp")
target_link_libraries(zk_demo_sounds PRIVATE PkgConfig::SNDFILE)
target_compile_options(zk_demo_sounds PRIVATE ${ZK_WARNINGS})
set_target_properties(zk_demo_sounds PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")

set(ZK_DEMO_STAMP "${CMAKE_BINARY_DIR}/demo_content.stamp")
add_custom_command(OUTPUT "${ZK_DEMO_STAMP}"
  COMMAND zk_demo_sounds "${ZK_BIN_DIR}/DemoContent"
  COMMAND ${CMAKE_COMMAND} -E touch "${ZK_DEMO_STAMP}"
  DEPENDS zk_demo_sounds
  COMMENT "Generating the demo sound library" VERBATIM)
add_custom_target(zk_demo_content ALL DEPENDS "${ZK_DEMO_STAMP}")
