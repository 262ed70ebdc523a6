vx_add_benchmark(NAME bench_packets
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packets_bench.cpp
  LIBS vx_packets)
