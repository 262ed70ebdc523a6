# The records are read in-process also when the tests run without privilege.
vx_add_test(NAME test_vpn_dialer SOURCES ${CMAKE_CURRENT_LIST_DIR}/vpn_dialer_test.cpp LIBS vx_netctl
  ENVIRONMENT VEXALON_NETD=off)
