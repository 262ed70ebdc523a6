#The messages to the network service and the client's end of its socket; linked by the
#remote - access and routing pieces, which use the service when they lack privilege, and by
#the service itself.
add_library(vx_netd_channel STATIC ${CMAKE_CURRENT_LIST_DIR} /
            netd_wire.cpp ${CMAKE_CURRENT_LIST_DIR} / netd_channel.cpp)
    target_link_libraries(vx_netd_channel PUBLIC vx_platform vx_options)
