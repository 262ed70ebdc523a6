# vexalon-console with curl, a real SOCKS5 node (microsocks) and a page server in a network
# namespace of the test; its message loop with real processes posting to it.
vx_add_test(NAME test_console SOURCES ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
            LIBS vx_console vx_route LABELS integration TIMEOUT 300)
add_dependencies(test_console vexalon-console)
