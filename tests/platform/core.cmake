vx_add_test(NAME test_profile SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_test.cpp LIBS vx_platform)
vx_add_test(NAME test_registry SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp LIBS vx_platform)
vx_add_test(NAME test_process SOURCES ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp LIBS vx_platform)
vx_add_test(NAME test_paths SOURCES ${CMAKE_CURRENT_LIST_DIR}/paths_test.cpp LIBS vx_platform)
