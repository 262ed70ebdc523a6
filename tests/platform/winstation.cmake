vx_add_test(NAME test_winstation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/winstation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/winstation_format_test.cpp
  LIBS vx_winstation TIMEOUT 120)
