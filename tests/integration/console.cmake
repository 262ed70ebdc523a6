# vexalon-console with curl, a real SOCKS5 node (microsocks) and a page server on loopback.
vx_add_test(NAME test_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
            LIBS vx_route LABELS integration TIMEOUT 300)
add_dependencies(test_console vexalon-console)
