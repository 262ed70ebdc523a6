target_sources(vxlroute PRIVATE
  $<TARGET_OBJECTS:vx_route_exports>
  ${CMAKE_CURRENT_LIST_DIR}/module_load.cpp)
