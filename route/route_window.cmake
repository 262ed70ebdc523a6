# The route window, the main window's handle and the messages between the two programs.
target_sources(vx_route PRIVATE ${CMAKE_CURRENT_LIST_DIR}/route_window.cpp)
target_link_libraries(vx_route PUBLIC vx_winstation)
