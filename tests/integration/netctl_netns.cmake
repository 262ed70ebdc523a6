# Routing table, echo probes and the VPN to a node, each in network namespaces of its own.
add_library(vx_netns_support STATIC ${CMAKE_CURRENT_LIST_DIR}/netns_pair.cpp)
target_link_libraries(vx_netns_support PUBLIC vx_options)
vx_add_test(NAME test_route_table_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_table_netns_test.cpp
  LIBS vx_netctl vx_netns_support LABELS integration root TIMEOUT 60)
add_dependencies(test_route_table_netns vexalon-netd)
vx_add_test(NAME test_icmp_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/icmp_netns_test.cpp
  LIBS vx_netctl vx_netns_support LABELS integration root TIMEOUT 60)
vx_add_test(NAME test_vpn_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpn_netns_test.cpp
  LIBS vx_netctl vx_netns_support LABELS integration root TIMEOUT 240)
add_dependencies(test_vpn_netns vexalon-netd)
