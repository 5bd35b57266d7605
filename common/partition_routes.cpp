// SPDX-License-Identifier: Apache-2.0
#include "common/partition_routes.h"

bool partition_route(const PartitionRoutes* routes, std::string_view block_name, int32_t id, int32_t* number) {
  *number = id;
  if (routes == nullptr) return true;
  for (const PartitionRoute& r : routes->named) {
    if (r.block_name == block_name) {
      *number = r.number;
      return true;
    }
  }
  for (int32_t closed : routes->closed) {
    if (closed == id) return false;
  }
  return true;
}
