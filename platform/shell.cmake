# Shell services (detached starts, shortcuts as desktop entries, reboot) and the
# single-instance guard with the process questions around it.
target_sources(vx_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/instance_guard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/instance_processes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_launch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shell_shortcut.cpp)
