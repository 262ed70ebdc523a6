vx_add_test(NAME test_winstation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/winstation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/winstation_format_test.cpp
  LIBS vx_winstation TIMEOUT 120)
vx_add_test(NAME test_winstation_users SOURCES ${CMAKE_CURRENT_LIST_DIR}/winstation_users_test.cpp
  LIBS vx_winstation LABELS integration root TIMEOUT 60)
