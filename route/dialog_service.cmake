# The message-box service every layer above the route core shows its boxes through.
target_sources(vx_route PRIVATE ${CMAKE_CURRENT_LIST_DIR}/dialog_service.cpp)
