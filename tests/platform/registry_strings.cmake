vx_add_test(NAME test_registry_strings SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_strings_test.cpp LIBS vx_platform)
