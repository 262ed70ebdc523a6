# vxwin: lists the windows of the station, posts and sends messages, listens as a window.
add_executable(vxwin ${CMAKE_CURRENT_LIST_DIR}/vxwin/main.cpp ${CMAKE_CURRENT_LIST_DIR}/vxwin/target.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vxwin/printable_text.cpp)
target_link_libraries(vxwin PRIVATE vx_winstation vx_options)
