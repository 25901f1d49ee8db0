# Stored extraction by a real self-extracting file against cp (extract_bench.cc).
add_executable(extract_bench ${CMAKE_CURRENT_SOURCE_DIR}/extract_bench.cc)
target_link_libraries(extract_bench PRIVATE tallyset_packer tallyset_decoders)
set_target_properties(extract_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
