# vexalon-run: the preload list it builds, and the program it starts under the layer.
vx_add_test(NAME test_vexalon_run SOURCES ${CMAKE_CURRENT_LIST_DIR}/vexalon_run_test.cpp
            ${CMAKE_SOURCE_DIR}/tools/vexalon_run/preload_list.cpp LIBS vx_route LABELS integration)
add_dependencies(test_vexalon_run vexalon-run vxsocket)
