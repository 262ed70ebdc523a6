# Echo probes of the nodes.
target_sources(vx_netctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/icmp_probe.cpp)
