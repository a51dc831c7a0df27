# The per-hop spectral loops of the sound analysis are sums over 1024 bins; letting the compiler
# reorder those sums (and vectorise sqrt) keeps the analysis close to the speed of decoding.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set_source_files_properties("${PROJECT_SOURCE_DIR}/src/library/sound_descriptors.cpp"
    TARGET_DIRECTORY zk_library
    PROPERTIES COMPILE_OPTIONS "-O3;-fno-math-errno;-fno-trapping-math;-fno-signed-zeros;-fassociative-math")
endif()
