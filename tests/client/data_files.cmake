vx_add_test(NAME test_data_files
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_files_test.cpp
  LIBS vx_client)
