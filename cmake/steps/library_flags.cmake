# The sound analysis is what a library scan waits on: its files get -O3 and a one-instruction sqrt,
# which change no result. The sound descriptors' sums over 1024 bins are written in eight explicit
# lanes, which the compiler vectorises as they stand; no file here may let the compiler reorder
# floating-point sums (-fassociative-math), since the stored values would then depend on how a
# build happens to vectorise (a sanitizer's instrumentation or another compiler version moved
# several descriptors by an ulp). Nor may a multiply and an add be fused: a loop built for a wider
# vector set where the processor has it must compute what the SSE loop computes, and a set with
# fused multiply-adds (AVX-512, or FMA beside AVX2) would otherwise let the compiler form them.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/sound_descriptors.cpp"
    TARGET_DIRECTORY zk_library
    PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-fno-trapping-math;-ffp-contract=off")
  # YIN's difference function keeps its sums in the order its values were first stored in.
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/yin_difference.cpp"
    TARGET_DIRECTORY zk_library PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-ffp-contract=off")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/signal_analysis.cpp"
    TARGET_DIRECTORY zk_library PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/base/fft.cpp"
    TARGET_DIRECTORY zk_base PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-ffp-contract=off")
endif()
