# Host routes through the VPN interface.
target_sources(vx_netctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/route_table.cpp)
target_link_libraries(vx_netctl PUBLIC vx_iphelper)
