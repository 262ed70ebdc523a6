vx_add_test(NAME test_route_exports SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_exports_test.cpp
            LIBS vx_platform)
add_dependencies(test_route_exports vxlroute)
