vx_add_test(NAME test_catalogue SOURCES ${CMAKE_CURRENT_LIST_DIR}/catalogue_test.cpp LIBS vx_platform)
