vx_add_test(NAME test_provider_startup SOURCES ${CMAKE_CURRENT_LIST_DIR}/chain_startup_test.cpp
            LIBS vx_route ${CMAKE_DL_LIBS} TIMEOUT 120)
add_dependencies(test_provider_startup vxlroute vxsocket vxtestprovider)
