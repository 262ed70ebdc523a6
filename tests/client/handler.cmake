find_package(Qt6 REQUIRED COMPONENTS Core Network)
# Against the development login server over loopback.
vx_add_test(NAME test_client_handler
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_handler_test.cpp
  LIBS vx_client Qt6::Core Qt6::Network
  LABELS integration
  TIMEOUT 120)
add_dependencies(test_client_handler vexalon-loginserver)
vx_add_test(NAME test_client_downloads
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_downloads_test.cpp
  LIBS vx_client Qt6::Core Qt6::Network
  LABELS integration
  TIMEOUT 60)
