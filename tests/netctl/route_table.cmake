vx_add_test(NAME test_route_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_table_test.cpp LIBS vx_netctl)
