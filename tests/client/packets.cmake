vx_add_test(NAME test_packet_stream
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_stream_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/packet_stream_test.cpp
  LIBS vx_packets)
