# vexalon-console: accelerates one program from a terminal (SOCKS5 node or direct), standing
# in for the main window.
add_executable(vexalon-console
  ${CMAKE_CURRENT_LIST_DIR}/console/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/accelerator_window.cpp)
target_link_libraries(vexalon-console PRIVATE vx_netctl vx_winstation vx_route vx_platform vx_options)
add_dependencies(vexalon-console vexalon-run vxsocket vxlroute)
