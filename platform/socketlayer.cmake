# The socket layer: the preloaded libvxsocket.so that gives a process the protocol
# catalogue and its providers. What decides lives in vx_socketlayer_core, linked by the
# library and by its unit tests; the hooks are only in the library.
set(_vx_sl ${CMAKE_CURRENT_LIST_DIR}/socketlayer)
add_library(vx_socketlayer_core STATIC
  ${_vx_sl}/base_provider.cpp
  ${_vx_sl}/catalogue_view.cpp
  ${_vx_sl}/data_path.cpp
  ${_vx_sl}/descriptor_table.cpp
  ${_vx_sl}/entry_selection.cpp
  ${_vx_sl}/error_bridge.cpp
  ${_vx_sl}/layer_core.cpp
  ${_vx_sl}/real_functions.cpp)
target_link_libraries(vx_socketlayer_core PUBLIC vx_platform vx_options Threads::Threads ${CMAKE_DL_LIBS})

add_library(vxsocket SHARED
  ${_vx_sl}/hooks_batches.cpp
  ${_vx_sl}/hooks_connection.cpp
  ${_vx_sl}/hooks_data.cpp
  ${_vx_sl}/hooks_descriptor.cpp
  ${_vx_sl}/hooks_transfer.cpp
  ${_vx_sl}/layer_entry.cpp)
set_target_properties(vxsocket PROPERTIES OUTPUT_NAME vxsocket)
target_link_libraries(vxsocket PRIVATE vx_socketlayer_core vx_platform vx_options)
target_link_options(vxsocket PRIVATE -Wl,--no-undefined -Wl,--exclude-libs,ALL)
