# Routing table over rtnetlink (libnl-route-3). A library of its own so that only the
# main program, not every process that loads the provider, links libnl.
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::VX_LIBNL_ROUTE)
  pkg_check_modules(VX_LIBNL_ROUTE REQUIRED IMPORTED_TARGET GLOBAL libnl-route-3.0)
endif()
# Route changes go through the network service when the process lacks privilege.
add_library(vx_iphelper STATIC ${CMAKE_CURRENT_LIST_DIR}/iphelper_routes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/iphelper_service.cpp)
target_link_libraries(vx_iphelper PUBLIC vx_netd_channel vx_platform vx_options PkgConfig::VX_LIBNL_ROUTE)
