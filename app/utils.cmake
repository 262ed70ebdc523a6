# System utilities shared by the login-server client, the main window and the game pages.
# No Qt here: the client library and the fuzz targets link it.
find_package(ZLIB REQUIRED)

set(_vx_table_txt ${CMAKE_SOURCE_DIR}/data/substitution-table.txt)
set(_vx_table_inc ${CMAKE_BINARY_DIR}/generated/app/utils/substitution_table.inc)
add_custom_command(
  OUTPUT ${_vx_table_inc}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/app/utils
  COMMAND ${CMAKE_COMMAND} -DINPUT=${_vx_table_txt} -DOUTPUT=${_vx_table_inc}
          -P ${CMAKE_CURRENT_LIST_DIR}/utils/make_substitution_table.cmake
  DEPENDS ${_vx_table_txt} ${CMAKE_CURRENT_LIST_DIR}/utils/make_substitution_table.cmake
  COMMENT "Substitution table from data/substitution-table.txt"
  VERBATIM)

add_library(vx_utils STATIC
  ${CMAKE_CURRENT_LIST_DIR}/utils/address_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/checksum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/text_split.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/compressed_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/dialog_procs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/last_error_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/resolve_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/startup_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/substitution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utils/update_files.cpp
  ${_vx_table_inc})
target_link_libraries(vx_utils PUBLIC vx_route vx_platform vx_options PRIVATE ZLIB::ZLIB)

# The one utility that needs an event loop.
find_package(Qt6 REQUIRED COMPONENTS Core)
add_library(vx_utils_qt STATIC ${CMAKE_CURRENT_LIST_DIR}/utils/pump_messages.cpp)
target_link_libraries(vx_utils_qt PUBLIC vx_options Qt6::Core)
