# The C exports of the route registration, compiled once and linked whole into every shared
# object that exports them (the provider and libVexalon.so).
add_library(vx_route_exports OBJECT ${CMAKE_CURRENT_LIST_DIR}/route_exports.cpp)
target_link_libraries(vx_route_exports PRIVATE vx_options)
