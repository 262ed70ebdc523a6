# The SOCKS5 client and its registration, with the socket operations it is bound to.
target_sources(vx_route PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/proxy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/proxy_record.cpp
  ${CMAKE_CURRENT_LIST_DIR}/socket_ops.cpp)
