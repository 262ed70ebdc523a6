# The provider inside real programs under the socket layer: curl and a client of ours, a
# real SOCKS5 node (microsocks) and servers on loopback addresses only.
add_executable(route_client ${CMAKE_CURRENT_LIST_DIR}/route_client.cpp)
target_link_libraries(route_client PRIVATE vx_options)
set_target_properties(route_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

vx_add_test(NAME test_provider_routing SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_routing_test.cpp
            LIBS vx_route LABELS integration TIMEOUT 300)
add_dependencies(test_provider_routing vxlroute vxsocket vexalon-run route_client)

add_executable(lifecycle_client ${CMAKE_CURRENT_LIST_DIR}/lifecycle_client.cpp)
target_link_libraries(lifecycle_client PRIVATE vx_options Threads::Threads)
set_target_properties(lifecycle_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

vx_add_test(NAME test_provider_lifecycle
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_lifecycle_test.cpp
            LIBS vx_route LABELS integration TIMEOUT 600)
add_dependencies(test_provider_lifecycle vxlroute vxsocket vexalon-run route_client lifecycle_client)
