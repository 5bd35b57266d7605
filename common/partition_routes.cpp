// SPDX-License-Identifier: Apache-2.0
#include "common/partition_routes.h"

int32_t partition_route(const PartitionRoutes* routes, std::string_view block_name, int32_t id) {
  if (routes == nullptr) return id;
  for (const PartitionRoute& r : routes->named) {
    if (r.block_name == block_name) return r.number;
  }
  for (int32_t closed : routes->closed) {
    if (closed == id) return PARTITION_CLOSED;
  }
  return id;
}
