# One ICMP echo request with a time-out.
target_sources(vx_platform PRIVATE ${CMAKE_CURRENT_LIST_DIR}/icmp.cpp)
