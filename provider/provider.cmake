# Start-up and chaining to the lower provider, and the hooks of a routed process.
target_sources(vxlroute PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/byte_counts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chain_startup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hooks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower_socket_ops.cpp
  ${CMAKE_CURRENT_LIST_DIR}/next_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_dest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wsp_startup.cpp)
target_link_libraries(vxlroute PRIVATE ${CMAKE_DL_LIBS})
