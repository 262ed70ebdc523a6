vx_add_test(NAME test_shell
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/shell_test.cpp
  LIBS vx_platform
  LABELS integration)
vx_add_test(NAME test_instance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_test.cpp
  LIBS vx_platform
  LABELS integration)
