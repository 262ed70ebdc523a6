# A layered provider for tests that chains to the provider below it and traces calls.
add_library(vxtestprovider SHARED ${CMAKE_CURRENT_LIST_DIR}/test_provider/layered_test_provider.cpp)
set_target_properties(vxtestprovider PROPERTIES PREFIX "" OUTPUT_NAME vxtestprovider
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
target_link_libraries(vxtestprovider PRIVATE vx_platform vx_options)
target_link_options(vxtestprovider PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)

vx_add_test(NAME test_socketlayer_logic SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketlayer_logic_test.cpp
  LIBS vx_socketlayer_core)
vx_add_test(NAME test_socketlayer_provider SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketlayer_provider_test.cpp
  LIBS vx_socketlayer_core)
add_dependencies(test_socketlayer_provider vxtestprovider vxsocket)
