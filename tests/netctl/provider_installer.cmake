vx_add_test(NAME test_provider_installer SOURCES ${CMAKE_CURRENT_LIST_DIR}/provider_installer_test.cpp
  LIBS vx_netctl)
