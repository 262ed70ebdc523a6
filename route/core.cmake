target_sources(vx_route PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_identity.cpp
  ${CMAKE_CURRENT_LIST_DIR}/route_registration.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_utils.cpp)
