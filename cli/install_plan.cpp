// SPDX-License-Identifier: Apache-2.0
#include "cli/install_plan.h"

#include <cstring>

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
  plan.board.known = s.board.known;
  plan.board.name = s.board.name;
  plan.board.has_id = s.board.has_id;
  plan.board.id = s.board.id;
  plan.board.source = s.board.source;
  plan.board.file = s.board_file;
  plan.board.any = s.any_board;
  plan.stream = stream;
  plan.headers = headers;
  return plan;
}

std::vector<PreflightHeader> cli_preflight_headers(const std::vector<CompanionHeader>& vouched) {
  std::vector<PreflightHeader> headers;
  for (const CompanionHeader& h : vouched) {
    PreflightHeader copy{h.position, {}};
    std::memcpy(copy.bytes, h.bytes, sizeof copy.bytes);
    headers.push_back(copy);
  }
  return headers;
}
