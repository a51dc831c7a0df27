# Files shipped beside the executable: the "Fonts" folder (Roboto from Debian, the icon font
# fetched by scripts/setup.sh) and, from later steps, the generated demo content.
set(ZK_ROBOTO_DIR "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF" CACHE PATH "Roboto TTF folder")
set(ZK_FONT_FILES
  "${ZK_ROBOTO_DIR}/Roboto-Regular.ttf" "${ZK_ROBOTO_DIR}/Roboto-Medium.ttf" "${ZK_ROBOTO_DIR}/Roboto-Bold.ttf"
  "${ZK_DEPS_DIR}/fonts/fa-solid-900.ttf")
foreach(f IN LISTS ZK_FONT_FILES)
  if(NOT EXISTS "${f}")
    message(FATAL_ERROR "Font ${f} is missing: run scripts/setup.sh (./run.sh and ./test.sh do)")
  endif()
endforeach()
set(ZK_FONT_OUTPUTS)
foreach(f IN LISTS ZK_FONT_FILES)
  get_filename_component(n "${f}" NAME)
  add_custom_command(OUTPUT "${ZK_BIN_DIR}/Fonts/${n}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${ZK_BIN_DIR}/Fonts"
    COMMAND ${CMAKE_COMMAND} -E copy_if_different "${f}" "${ZK_BIN_DIR}/Fonts/${n}"
    DEPENDS "${f}" VERBATIM)
  list(APPEND ZK_FONT_OUTPUTS "${ZK_BIN_DIR}/Fonts/${n}")
endforeach()
add_custom_target(zk_resources ALL DEPENDS ${ZK_FONT_OUTPUTS})
