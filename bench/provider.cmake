# The provider's data path and tunnelled connects, compared by bench_provider_compare.
vx_add_benchmark(NAME bench_datapath SOURCES ${CMAKE_CURRENT_LIST_DIR}/datapath_bench.cpp)
add_executable(connect_loop ${CMAKE_CURRENT_LIST_DIR}/connect_loop.cpp)
target_link_libraries(connect_loop PRIVATE vx_options)
set_target_properties(connect_loop PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
vx_add_benchmark(NAME bench_provider_compare SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_compare.cpp
                 LIBS vx_route vx_test_support)
add_dependencies(bench_provider_compare bench_datapath connect_loop vxlroute vxsocket vexalon-run)
