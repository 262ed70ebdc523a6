# The data files and the client handler on a QTcpSocket (Qt Core and Network, no widgets).
find_package(Qt6 REQUIRED COMPONENTS Core Network)
target_sources(vx_client PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/client_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/data_files.cpp)
target_link_libraries(vx_client PUBLIC vx_packets vx_utils Qt6::Core Qt6::Network)
