# The installer of the layered provider into the protocol catalogue.
target_sources(vx_netctl PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/provider_installer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_installer_dump.cpp
  ${CMAKE_CURRENT_LIST_DIR}/provider_installer_ui.cpp)
