# The window station: a library of its own so that programs and the provider link it
# through the route core, while the platform core stays free of sockets.
add_library(vx_winstation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/winstation.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winstation_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winstation_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/winstation_wire.cpp)
target_link_libraries(vx_winstation PUBLIC vx_platform vx_options Threads::Threads)
