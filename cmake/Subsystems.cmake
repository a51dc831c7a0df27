# One static library per subsystem folder under src/. Sources are picked up by glob so that a
# new file needs no edit here. The subsystems call each other in both directions (the model
# locks the mix engine, the mixer reads the model), so zk_core links them as one rescanned group.
set(ZK_SUBSYSTEMS base app session model library build render audio ui/shell ui/timeline ui/panels presets picture
    export interchange ledger platform)
set(ZK_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

set(ZK_SUBSYSTEM_TARGETS)
foreach(folder IN LISTS ZK_SUBSYSTEMS)
  string(REPLACE "/" "_" name "${folder}")
  set(target "zk_${name}")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/src/${folder}/*.c")
  # main.cpp belongs to the executable; the item hooks are compiled into the GUI library.
  list(FILTER sources EXCLUDE REGEX "/src/app/main\\.cpp$|/src/platform/imgui_item_hooks\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
    target_compile_options(${target} PRIVATE ${ZK_WARNINGS})
    target_link_libraries(${target} PUBLIC zk_deps)
    list(APPEND ZK_SUBSYSTEM_TARGETS ${target})
  endif()
endforeach()

add_library(zk_core INTERFACE)
target_include_directories(zk_core INTERFACE "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
if(ZK_SUBSYSTEM_TARGETS)
  string(REPLACE ";" "," zk_group "${ZK_SUBSYSTEM_TARGETS}")
  target_link_libraries(zk_core INTERFACE "$<LINK_GROUP:RESCAN,${zk_group}>")
endif()
target_link_libraries(zk_core INTERFACE zk_deps)
