# Real programs under the preloaded socket layer: curl, a Python client and server, and a
# threaded client of ours that forks and execs; loopback only.
add_executable(socketlayer_fork_client ${CMAKE_CURRENT_LIST_DIR}/socketlayer/fork_exec_client.cpp)
target_link_libraries(socketlayer_fork_client PRIVATE vx_options Threads::Threads)
set_target_properties(socketlayer_fork_client PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

add_executable(socketlayer_privileged_probe ${CMAKE_CURRENT_LIST_DIR}/socketlayer/privileged_probe.cpp)
target_link_libraries(socketlayer_privileged_probe PRIVATE vx_options ${CMAKE_DL_LIBS})
set_target_properties(socketlayer_privileged_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

vx_add_test(NAME test_socketlayer_programs SOURCES ${CMAKE_CURRENT_LIST_DIR}/socketlayer_programs_test.cpp
            LIBS vx_netctl LABELS integration TIMEOUT 300)
add_dependencies(test_socketlayer_programs vxsocket vxtestprovider socketlayer_fork_client
                 socketlayer_privileged_probe)
