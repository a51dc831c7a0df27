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

# The "Legal" folder: the licences of what the program bundles (compiled in or shipped beside it).
set(ZK_LEGAL_FILES
  "${ZK_DEPS_DIR}/imgui/LICENSE.txt|Dear ImGui LICENSE.txt"
  "${ZK_DEPS_DIR}/kissfft/COPYING|KISS FFT COPYING.txt"
  "${ZK_DEPS_DIR}/fonts/fa-LICENSE.txt|Font Awesome LICENSE.txt"
  "/usr/share/doc/fonts-roboto-unhinted/copyright|Roboto copyright.txt")
set(ZK_LEGAL_OUTPUTS)
foreach(entry IN LISTS ZK_LEGAL_FILES)
  string(REPLACE "|" ";" pair "${entry}")
  list(GET pair 0 src)
  list(GET pair 1 name)
  if(EXISTS "${src}")
    add_custom_command(OUTPUT "${ZK_BIN_DIR}/Legal/${name}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${ZK_BIN_DIR}/Legal"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${ZK_BIN_DIR}/Legal/${name}"
      DEPENDS "${src}" VERBATIM)
    list(APPEND ZK_LEGAL_OUTPUTS "${ZK_BIN_DIR}/Legal/${name}")
  endif()
endforeach()
add_custom_target(zk_resources ALL DEPENDS ${ZK_FONT_OUTPUTS} ${ZK_LEGAL_OUTPUTS})
