target_sources(vxlroute PRIVATE ${CMAKE_CURRENT_LIST_DIR}/route_exports.cpp)
