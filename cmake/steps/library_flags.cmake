# The sound analysis is what a library scan waits on: its files get -O3 and a one-instruction sqrt,
# which change no result. The sound descriptors' sums over 1024 bins are written in eight explicit
# lanes, which the compiler vectorises as they stand; no file here may let the compiler reorder
# floating-point sums (-fassociative-math), since the stored values would then depend on how a
# build happens to vectorise (a sanitizer's instrumentation or another compiler version moved
# several descriptors by an ulp).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/sound_descriptors.cpp"
    TARGET_DIRECTORY zk_library
    PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-fno-trapping-math")
  # YIN's difference function keeps its sums in the order its values were first stored in.
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/yin_difference.cpp"
    TARGET_DIRECTORY zk_library PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/signal_analysis.cpp"
    TARGET_DIRECTORY zk_library PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/base/fft.cpp"
    TARGET_DIRECTORY zk_base PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
endif()
