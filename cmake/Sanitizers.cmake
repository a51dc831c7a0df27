# Sanitizer builds, off by default. ASan and TSan cannot be combined.
if((ZK_ASAN OR ZK_FUZZ) AND ZK_TSAN)
  message(FATAL_ERROR "ZK_ASAN or ZK_FUZZ and ZK_TSAN cannot be used together")
endif()
# A fuzz build always runs under ASan and UBSan: a fault the fuzzer reaches must stop the run.
if(ZK_ASAN OR ZK_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# The sanitizer trees are built afresh on every CI run: -O1 with line tables only keeps their
# compile and link shorter than -O2 -g (about a third less compile time under ThreadSanitizer),
# while their reports still name file and line.
if((ZK_ASAN AND NOT ZK_FUZZ) OR ZK_TSAN)
  add_compile_options(-O1 -g1)
endif()
if(ZK_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(ZK_FUZZ)
  # Instrument the whole program for coverage; only the fuzz targets link the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
