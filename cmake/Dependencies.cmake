# Third-party libraries, all from Debian; Dear ImGui and KISS FFT are fetched as source by
# scripts/setup.sh and compiled here.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenGL REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(RTAUDIO REQUIRED IMPORTED_TARGET rtaudio)
pkg_check_modules(GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswscale libswresample)
pkg_check_modules(XRANDR REQUIRED IMPORTED_TARGET xrandr x11)
# sd-bus, for the desktop portal's file chooser.
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)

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

# KISS FFT from Debian's source (scripts/fetch-kissfft.sh), at -O3: the library scan waits on it.
# Unrolled: the butterflies' short inner loops run about 6 % faster in the wide forms, the same
# operations in the same order (nothing is contracted or reassociated).
# zk_kissfft is the plain float form. zk_kissfft_batch is the USE_SIMD form, whose scalar is an SSE
# vector so one call transforms four signals; its public symbols get the zk_batch_ prefix so that
# both forms link into one program (src/base/fft.cpp declares them). Without the source, Debian's
# packaged float library stands in and the batch call runs four single transforms.
set(ZK_KISSFFT_DIR "${ZK_DEPS_DIR}/kissfft")
set(ZK_KISSFFT_FLAGS -O3 -funroll-loops -fno-math-errno -fno-trapping-math)
if(EXISTS "${ZK_KISSFFT_DIR}/kiss_fftr.c")
  add_library(zk_kissfft STATIC ${ZK_KISSFFT_DIR}/kiss_fft.c ${ZK_KISSFFT_DIR}/kiss_fftr.c)
  target_include_directories(zk_kissfft SYSTEM PUBLIC ${ZK_KISSFFT_DIR})
  target_compile_options(zk_kissfft PRIVATE ${ZK_KISSFFT_FLAGS})
  target_link_libraries(zk_kissfft PUBLIC m)
  set_target_properties(zk_kissfft PROPERTIES POSITION_INDEPENDENT_CODE ON)

  # One vector form of the library: the same sources with the symbols renamed prefix_*, the scalar
  # a vector (USE_SIMD), the given compile options, and `define` set for the code that calls it.
  function(zk_add_kissfft_form target prefix define)
    add_library(${target} STATIC ${ZK_KISSFFT_DIR}/kiss_fft.c ${ZK_KISSFFT_DIR}/kiss_fftr.c)
    target_include_directories(${target} PRIVATE ${ZK_KISSFFT_DIR})
    target_compile_options(${target} PRIVATE ${ZK_KISSFFT_FLAGS} ${ARGN})
    set(renames)
    foreach(symbol kiss_fft_alloc kiss_fft kiss_fft_stride kiss_fft_cleanup kiss_fft_next_fast_size
                   kiss_fftr_alloc kiss_fftr kiss_fftri)
      list(APPEND renames "${symbol}=${prefix}${symbol}")
    endforeach()
    target_compile_definitions(${target} PRIVATE USE_SIMD ${renames})
    target_compile_definitions(${target} INTERFACE ${define}=1)
    target_link_libraries(${target} PUBLIC m)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(zk_kissfft INTERFACE ${target})
  endfunction()

  include(CheckSymbolExists)
  check_symbol_exists(__SSE__ "" ZK_HAVE_SSE)
  if(ZK_HAVE_SSE)
    zk_add_kissfft_form(zk_kissfft_batch zk_batch_ ZK_FFT_BATCH_SSE)

    # zk_kissfft_wide: the same form with an eight-float AVX scalar (cmake/kissfft_avx_prefix.h),
    # symbols prefixed zk_wide_, used only where the processor has AVX (checked when running).
    # Without FMA, so each lane's values are the SSE form's to the bit. Tuned for current x86 cores:
    # generic tuning makes the butterflies about a fifth slower there.
    include(CheckCCompilerFlag)
    check_c_compiler_flag(-mavx ZK_HAVE_MAVX)
    check_c_compiler_flag(-mtune=icelake-server ZK_HAVE_MTUNE_ICELAKE)
    set(ZK_KISSFFT_WIDE_TUNE)
    if(ZK_HAVE_MTUNE_ICELAKE)
      set(ZK_KISSFFT_WIDE_TUNE -mtune=icelake-server)
    endif()
    if(ZK_HAVE_MAVX)
      zk_add_kissfft_form(zk_kissfft_wide zk_wide_ ZK_FFT_WIDE_AVX -mavx -mno-fma -ffp-contract=off
                          ${ZK_KISSFFT_WIDE_TUNE} -include ${CMAKE_CURRENT_SOURCE_DIR}/cmake/kissfft_avx_prefix.h)

      # zk_kissfft_wide16: sixteen floats a scalar (cmake/kissfft_avx512_prefix.h), symbols prefixed
      # zk_wide16_, used only where the processor has AVX-512F. No contraction: AVX-512F has fused
      # multiply-adds of its own that -mno-fma does not turn off.
      # clang counts FMA as part of AVX-512F, so its -mno-fma turns AVX-512F off again and the
      # intrinsics no longer compile: there the contraction switch alone keeps every operation unfused.
      check_c_compiler_flag(-mavx512f ZK_HAVE_MAVX512F)
      set(ZK_KISSFFT_WIDE16_ISA -mavx512f -mno-fma)
      if(CMAKE_C_COMPILER_ID MATCHES "Clang")
        set(ZK_KISSFFT_WIDE16_ISA -mavx512f)
      endif()
      if(ZK_HAVE_MAVX512F)
        zk_add_kissfft_form(zk_kissfft_wide16 zk_wide16_ ZK_FFT_WIDE_AVX512 ${ZK_KISSFFT_WIDE16_ISA} -ffp-contract=off
                            ${ZK_KISSFFT_WIDE_TUNE} -include ${CMAKE_CURRENT_SOURCE_DIR}/cmake/kissfft_avx512_prefix.h)
      endif()
    endif()
  endif()
else()
  message(WARNING "KISS FFT source missing in ${ZK_KISSFFT_DIR}: using Debian's slower libkissfft (run scripts/setup.sh)")
  find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
  add_library(zk_kissfft INTERFACE)
  target_link_libraries(zk_kissfft INTERFACE kissfft::kissfft-float)
endif()

# One interface target carrying every external library the subsystems use.
add_library(zk_deps INTERFACE)
target_link_libraries(zk_deps INTERFACE
  Threads::Threads zk_imgui PkgConfig::SDL2 OpenGL::GL ZLIB::ZLIB CURL::libcurl
  zk_kissfft PkgConfig::SNDFILE PkgConfig::RTAUDIO PkgConfig::GSF PkgConfig::STB
  PkgConfig::FFMPEG PkgConfig::XRANDR PkgConfig::SYSTEMD)
