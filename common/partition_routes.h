// SPDX-License-Identifier: Apache-2.0
// Where the blocks of an image go when they do not simply go to the
// partition of their id. In slot mode the slot table sends each block it
// names to the chosen slot's partition (found by its MTD name), and closes
// every slot partition, of either slot, to the blocks it does not name: a
// block that reached one by its id could overwrite the running system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PartitionRoute {
  std::string block_name;  // the block's name as the image gives it
  int32_t number;          // the partition, "/dev/mtd<number>"
};

// A block the slot table sends into a UBI volume (ubi:VOLUME): the volume
// of that name on the UBI device attached to the block's id.
struct VolumeRoute {
  std::string block_name;
  std::string volume;
};

struct PartitionRoutes {
  std::vector<PartitionRoute> named;
  std::vector<int32_t> closed;  // the slot partitions of both slots
  std::vector<VolumeRoute> volumes;
  std::vector<std::string> closed_volumes;  // the slot volumes of both slots
};

// The partition of a block named block_name with id id, into *number: its
// route, else its id (routes null: the id). False when the block is not
// named and its id is a closed slot partition. (Any int32_t is an id a
// header may carry, so no number can stand for "closed".) A block the
// table sends into a volume has no partition: false too.
bool partition_route(const PartitionRoutes* routes, std::string_view block_name, int32_t id, int32_t* number);

// The volume route of the block named block_name, or null.
const VolumeRoute* volume_route_of(const PartitionRoutes* routes, std::string_view block_name);

// The UBI volume a ubi-volume block named block_name goes to, into
// *volume: its route's volume, else its own name (routes null: its name).
// False when it has no volume route and its name is a slot volume, which
// only the table's blocks may reach: by its own name a block could replace
// the running slot's root file system.
bool volume_route(const PartitionRoutes* routes, std::string_view block_name, std::string* volume);
