vx_add_fuzzer(NAME fuzz_netd_wire
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/netd_wire_fuzz.cpp
  LIBS vx_netd_channel)
