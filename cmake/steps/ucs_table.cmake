# The built-in UCS category table, generated from the published list in data/ucs.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(zk_ucs_json "${PROJECT_SOURCE_DIR}/data/ucs/ucs-8.2.1.json")
set(zk_ucs_cpp "${PROJECT_BINARY_DIR}/generated/ucs_table.cpp")
add_custom_command(
  OUTPUT "${zk_ucs_cpp}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/generated"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/ucs_table_gen.py" "${zk_ucs_json}" "${zk_ucs_cpp}"
  DEPENDS "${zk_ucs_json}" "${PROJECT_SOURCE_DIR}/tools/ucs_table_gen.py"
  COMMENT "Generating the UCS category table"
  VERBATIM)
target_sources(zk_library PRIVATE "${zk_ucs_cpp}")
