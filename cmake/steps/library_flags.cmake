# The sound analysis is what a library scan waits on. The per-hop spectral loops of the sound
# descriptors are sums over 1024 bins; letting the compiler reorder those sums (and vectorise sqrt)
# keeps the analysis close to the speed of decoding. The FFT module and the in-memory analyses get
# -O3 and a one-instruction sqrt, which change no result.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/sound_descriptors.cpp"
    TARGET_DIRECTORY zk_library
    PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-fno-trapping-math;-fno-signed-zeros;-fassociative-math")
  # YIN's difference function keeps its sums in the order its values were first stored in.
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/yin_difference.cpp"
    TARGET_DIRECTORY zk_library PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/signal_analysis.cpp"
    TARGET_DIRECTORY zk_library PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/base/fft.cpp"
    TARGET_DIRECTORY zk_base PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno")
endif()
