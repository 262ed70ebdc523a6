vx_add_fuzzer(NAME fuzz_packet_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/packet_stream_fuzz.cpp
  LIBS vx_packets)
vx_add_fuzzer(NAME fuzz_obscured_input
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/obscured_input_fuzz.cpp
  LIBS vx_utils)
