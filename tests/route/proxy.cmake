vx_add_test(NAME test_proxy_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_record_test.cpp
            LIBS vx_route)
# Runs against a real SOCKS5 node (microsocks) and servers on loopback addresses only.
vx_add_test(NAME test_proxy_client SOURCES ${CMAKE_CURRENT_LIST_DIR}/proxy_client_test.cpp
            LIBS vx_route TIMEOUT 120)
