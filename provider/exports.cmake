target_sources(vxlroute PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/route_exports.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_load.cpp)
