# A program that runs the route core's module start-up as a loaded provider does; kept in a
# folder of its own so that a test can register exactly that folder as routed.
add_executable(route_window_child ${CMAKE_CURRENT_LIST_DIR}/route_window_child.cpp)
target_link_libraries(route_window_child PRIVATE vx_route vx_options)
set_target_properties(route_window_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/route-helper)

vx_add_test(NAME test_route_window_unit SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_window_unit_test.cpp LIBS vx_route)
vx_add_test(NAME test_route_window SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_window_test.cpp
  LIBS vx_route LABELS integration TIMEOUT 120)
add_dependencies(test_route_window route_window_child vxwin)
