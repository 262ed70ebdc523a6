vx_add_test(NAME test_addresses SOURCES ${CMAKE_CURRENT_LIST_DIR}/addresses_test.cpp LIBS vx_netctl)
vx_add_test(NAME test_addresses_netns SOURCES ${CMAKE_CURRENT_LIST_DIR}/addresses_netns_test.cpp
  LIBS vx_netctl LABELS integration root TIMEOUT 60)
