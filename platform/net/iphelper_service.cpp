/*
 * Sends a route addition or deletion to the network service as a message with seven of the row's
 * fields. Returns the errno from the service's reply, or the call's own error when no reply
 * arrived.
 */
#include "platform/net/iphelper_service.h"

#include <chrono>

#include "platform/netd/netd_channel.h"

namespace vx::iphelper::service {

namespace {

ErrorCode Change(netd::Kind kind, const ForwardRow& row) {
    netd::Message request;
    request.kind = kind;
    request.route = {row.destination, row.mask,     row.nextHop, row.ifIndex,
                     row.type,        row.protocol, row.metric1};
    const auto reply = netd::Call(request, std::chrono::seconds(10));
    return reply ? reply->error : reply.error();
}

}  // namespace

ErrorCode CreateForwardEntry(const ForwardRow& row) {
    return Change(netd::Kind::kAddRoute, row);
}

ErrorCode DeleteForwardEntry(const ForwardRow& row) {
    return Change(netd::Kind::kDeleteRoute, row);
}

}  // namespace vx::iphelper::service
