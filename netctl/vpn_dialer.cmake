# The VPN to a node: remembered connection, active-connection lookup, dial texts.
target_sources(vx_netctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/vpn_dialer.cpp)
target_link_libraries(vx_netctl PUBLIC vx_ras)
