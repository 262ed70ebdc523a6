# vexalon-console: accelerates one program from a terminal (SOCKS5 node or direct), standing
# in for the main window. Its pieces form a library of their own, for the tests.
add_library(vx_console STATIC
  ${CMAKE_CURRENT_LIST_DIR}/console/accelerator_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/console_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/program_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/console/system_folder_claim.cpp)
target_link_libraries(vx_console PUBLIC vx_netctl vx_winstation vx_route vx_platform vx_options)
add_executable(vexalon-console ${CMAKE_CURRENT_LIST_DIR}/console/main.cpp)
target_link_libraries(vexalon-console PRIVATE vx_console vx_utils vx_netctl vx_winstation vx_route
                      vx_platform vx_options)
add_dependencies(vexalon-console vexalon-run vxsocket vxlroute)
