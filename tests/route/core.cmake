vx_add_test(NAME test_log SOURCES ${CMAKE_CURRENT_LIST_DIR}/log_test.cpp LIBS vx_route)
vx_add_test(NAME test_text_utils SOURCES ${CMAKE_CURRENT_LIST_DIR}/text_utils_test.cpp LIBS vx_route)
vx_add_test(NAME test_route_registration SOURCES ${CMAKE_CURRENT_LIST_DIR}/route_registration_test.cpp
            LIBS vx_route)
