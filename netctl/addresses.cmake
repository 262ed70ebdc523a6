# Address text, interface list and traffic counters over the kernel's interface tables.
target_sources(vx_netctl PRIVATE ${CMAKE_CURRENT_LIST_DIR}/addresses.cpp)
target_link_libraries(vx_netctl PUBLIC vx_iphelper)
