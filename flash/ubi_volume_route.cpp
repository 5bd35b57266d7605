// SPDX-License-Identifier: Apache-2.0
#include "flash/ubi_volume_route.h"

#include "common/report.h"
#include "flash/ubi/ubi_texts.h"

UbiVolumeRouteKind ubi_volume_route_of(const BlockHeader& header, const InstallPlan& plan, std::string* volume) {
  const RomText name = format_text(header.name, sizeof header.name);
  if (plan.routes != nullptr) {
    for (const PartitionRoute& r : plan.routes->named) {
      if (r.block_name == name.text) return UBI_ROUTE_PARTITION;
    }
  }
  return volume_route(plan.routes, name.text, volume) ? UBI_ROUTE_VOLUME : UBI_ROUTE_CLOSED;
}

void ubi_report_route_refusal(int32_t index, const BlockHeader& header, UbiVolumeRouteKind kind) {
  // The name is the image's: shown printable, as for a slot partition.
  const RomText name = format_file_name_text(header.name, sizeof header.name);
  const int i = static_cast<int>(index);
  if (kind == UBI_ROUTE_CLOSED) bk_report(UBI_MSG_REFUSED_SLOT_VOLUME, i, name.text, name.text);
  if (kind == UBI_ROUTE_PARTITION) bk_report(UBI_MSG_REFUSED_SLOT_PARTITION, i, name.text);
}

const VolumeRoute* ubi_volume_route_of_other(const BlockHeader& header, const InstallPlan& plan) {
  if (header.type == ROM_BLK_TYPE_UBI_VOLUME) return nullptr;
  return volume_route_of(plan.routes, format_text(header.name, sizeof header.name).text);
}

void ubi_report_not_volume(int32_t index, const BlockHeader& header, const VolumeRoute& route) {
  const RomText name = format_file_name_text(header.name, sizeof header.name);
  bk_report(UBI_MSG_REFUSED_SLOT_NOT_VOLUME, static_cast<int>(index), name.text, route.volume.c_str(),
            format_block_type_name(header.type));
}
