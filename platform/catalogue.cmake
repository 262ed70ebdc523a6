# The protocol catalogue: entry records, the catalogue file, and its changes.
target_sources(vx_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catalogue_text.cpp)
