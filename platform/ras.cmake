# Remote-access connections over the OpenVPN client, directly or, without privilege,
# through the network service. A library of its own: only the main program dials.
add_library(vx_ras STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ras.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ras_errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ras_management.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ras_phonebook.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ras_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ras_service.cpp)
target_link_libraries(vx_ras PUBLIC vx_netd_channel vx_platform vx_options Threads::Threads)
