// SPDX-License-Identifier: Apache-2.0
// Which UBI volume a ubi-volume block goes to in this run: the volume its
// name finds (on the UBI device attached to its id's partition), or in
// slot mode the chosen slot's volume the slot table gives it. The
// pre-flight and the installation ask the same question here, so that
// what the pre-flight cleared is what the installation writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <mtd/ubi-user.h>

#include "flash/install_plan.h"
#include "format/format.h"

// The longest volume name UBI keeps.
inline constexpr size_t UBI_VOLUME_NAME_MAX = UBI_MAX_VOLUME_NAME;

enum UbiVolumeRouteKind {
  UBI_ROUTE_VOLUME,      // *volume is where it goes
  UBI_ROUTE_CLOSED,      // not in the slot table, and its name is a slot's volume
  UBI_ROUTE_PARTITION,   // the slot table sends it to an MTD partition, which a volume's contents do not go on
};

UbiVolumeRouteKind ubi_volume_route_of(const BlockHeader& header, const InstallPlan& plan, std::string* volume);

// The refusal line of a block that is not UBI_ROUTE_VOLUME.
void ubi_report_route_refusal(int32_t index, const BlockHeader& header, UbiVolumeRouteKind kind);

// A block of another type that the slot table sends into a UBI volume:
// the volume, or null when it has no volume route.
const VolumeRoute* ubi_volume_route_of_other(const BlockHeader& header, const InstallPlan& plan);

// Its refusal line: only a ubi-volume block goes into a volume.
void ubi_report_not_volume(int32_t index, const BlockHeader& header, const VolumeRoute& route);
