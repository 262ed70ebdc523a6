# The development login server: what the demo and the tests sign in against.
find_package(Qt6 REQUIRED COMPONENTS Core Network)
add_executable(vexalon-loginserver
  ${CMAKE_CURRENT_LIST_DIR}/loginserver/login_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loginserver/main.cpp)
target_link_libraries(vexalon-loginserver PRIVATE vx_client vx_options Qt6::Core Qt6::Network)
