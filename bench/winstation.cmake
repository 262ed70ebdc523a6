vx_add_benchmark(NAME bench_winstation SOURCES ${CMAKE_CURRENT_LIST_DIR}/winstation_bench.cpp LIBS vx_winstation)
