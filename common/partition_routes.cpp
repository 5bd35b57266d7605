// SPDX-License-Identifier: Apache-2.0
#include "common/partition_routes.h"

// Decides where a block goes, as a partition number or a UBI volume name. In both lookups the
// first entry matching the block's name wins, and the closed lists are consulted only when there
// is none.
bool partition_route(const PartitionRoutes* routes, std::string_view block_name, int32_t id, int32_t* number) {
  *number = id;
  if (routes == nullptr) return true;
  for (const PartitionRoute& r : routes->named) {
    if (r.block_name == block_name) {
      *number = r.number;
      return true;
    }
  }
  // On either false, *number still holds id, so a caller must go by the result.
  if (volume_route_of(routes, block_name) != nullptr) return false;
  for (int32_t closed : routes->closed) {
    if (closed == id) return false;
  }
  return true;
}

const VolumeRoute* volume_route_of(const PartitionRoutes* routes, std::string_view block_name) {
  if (routes == nullptr) return nullptr;
  for (const VolumeRoute& r : routes->volumes) {
    if (r.block_name == block_name) return &r;
  }
  return nullptr;
}

bool volume_route(const PartitionRoutes* routes, std::string_view block_name, std::string* volume) {
  *volume = std::string(block_name);
  if (routes == nullptr) return true;
  if (const VolumeRoute* r = volume_route_of(routes, block_name)) {
    *volume = r->volume;
    return true;
  }
  // A routed block has already returned, even if its volume is listed here.
  for (const std::string& closed : routes->closed_volumes) {
    if (closed == block_name) return false;
  }
  return true;
}
