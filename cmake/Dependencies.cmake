# Third-party libraries, all from Debian except Dear ImGui (fetched as source by scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)

set(ZK_IMGUI_DIR "${ZK_DEPS_DIR}/imgui")
if(NOT EXISTS "${ZK_IMGUI_DIR}/imgui.h")
  message(FATAL_ERROR "Dear ImGui is missing in ${ZK_IMGUI_DIR}: run scripts/setup.sh (./run.sh and ./test.sh do)")
endif()
add_library(zk_imgui STATIC
  ${ZK_IMGUI_DIR}/imgui.cpp ${ZK_IMGUI_DIR}/imgui_draw.cpp ${ZK_IMGUI_DIR}/imgui_tables.cpp
  ${ZK_IMGUI_DIR}/imgui_widgets.cpp ${ZK_IMGUI_DIR}/imgui_demo.cpp
  ${ZK_IMGUI_DIR}/backends/imgui_impl_sdl2.cpp ${ZK_IMGUI_DIR}/backends/imgui_impl_opengl3.cpp
  ${PROJECT_SOURCE_DIR}/src/platform/imgui_item_hooks.cpp)
target_include_directories(zk_imgui SYSTEM PUBLIC ${ZK_IMGUI_DIR} ${ZK_IMGUI_DIR}/backends)
target_include_directories(zk_imgui PUBLIC ${PROJECT_SOURCE_DIR}/src)
# IMGUI_ENABLE_TEST_ENGINE only switches on the item hooks of platform/imgui_item_hooks.cpp.
target_compile_definitions(zk_imgui PUBLIC IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_ENABLE_TEST_ENGINE)
target_link_libraries(zk_imgui PUBLIC PkgConfig::SDL2 OpenGL::GL ${CMAKE_DL_LIBS})

# One interface target carrying every external library the subsystems use.
add_library(zk_deps INTERFACE)
target_link_libraries(zk_deps INTERFACE
  Threads::Threads zk_imgui PkgConfig::SDL2 OpenGL::GL ZLIB::ZLIB CURL::libcurl
  kissfft::kissfft-float PkgConfig::SNDFILE PkgConfig::RTAUDIO PkgConfig::GSF PkgConfig::STB
  PkgConfig::FFMPEG)
