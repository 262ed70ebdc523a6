# The packet stream and its typed memory stream: no Qt, so the fuzz targets and the
# benchmark link only this.
add_library(vx_packets STATIC
  ${CMAKE_CURRENT_LIST_DIR}/data_stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packet_stream.cpp)
target_link_libraries(vx_packets PUBLIC vx_utils vx_route vx_platform vx_options)
