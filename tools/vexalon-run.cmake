# vexalon-run PROGRAM [ARGS]: starts a program with the socket layer preloaded.
add_executable(vexalon-run ${CMAKE_CURRENT_LIST_DIR}/vexalon_run/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vexalon_run/preload_list.cpp)
target_link_libraries(vexalon-run PRIVATE vx_route vx_platform vx_options)
add_dependencies(vexalon-run vxsocket)
