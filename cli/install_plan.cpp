// SPDX-License-Identifier: Apache-2.0
#include "cli/install_plan.h"

InstallPlan cli_install_plan(const RunSettings& s, bool stream, const std::vector<PreflightHeader>* headers) {
  InstallPlan plan;
  plan.select_ids = s.select_ids;
  plan.select_count = s.select_count;
  plan.simulate = s.simulate;
  plan.discard = s.discard;
  plan.routes = s.routes;
  plan.option_flags = s.option_flags;
  plan.readback = s.readback;
  plan.changed_only = s.changed_only;
  plan.block_align = s.block_align;
  plan.pad_byte = s.pad_byte;
  plan.mark_bad = s.mark_bad;
  plan.skip_bad = s.skip_bad;
  plan.verbose = s.verbose;
  plan.stream = stream;
  plan.headers = headers;
  return plan;
}
