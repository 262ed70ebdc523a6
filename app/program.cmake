# libVexalon.so: what a host program loads (route registration now, the program's object
# later); Vexalon: the program itself.
add_library(vexalon_library SHARED $<TARGET_OBJECTS:vx_route_exports>)
set_target_properties(vexalon_library PROPERTIES OUTPUT_NAME Vexalon)
target_link_libraries(vexalon_library PRIVATE vx_route vx_platform vx_options)
target_link_options(vexalon_library PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)

add_executable(vexalon_program ${CMAKE_CURRENT_LIST_DIR}/program/main.cpp)
set_target_properties(vexalon_program PROPERTIES OUTPUT_NAME Vexalon)
target_link_libraries(vexalon_program PRIVATE vx_route vx_platform vx_options)
