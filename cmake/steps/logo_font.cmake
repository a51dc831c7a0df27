# The logo font "zk_logo" is our own: a small generator writes it into Fonts/ beside the executable.
add_executable(zk_make_logo_font "${PROJECT_SOURCE_DIR}/tools/logo_font/make_logo_font.cpp")
set_target_properties(zk_make_logo_font PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tools")
add_custom_command(OUTPUT "${ZK_BIN_DIR}/Fonts/zk_logo.ttf"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${ZK_BIN_DIR}/Fonts"
  COMMAND zk_make_logo_font "${ZK_BIN_DIR}/Fonts/zk_logo.ttf"
  DEPENDS zk_make_logo_font VERBATIM)
add_custom_target(zk_logo_font DEPENDS "${ZK_BIN_DIR}/Fonts/zk_logo.ttf")
add_dependencies(zk_resources zk_logo_font)
