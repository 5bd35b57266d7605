// SPDX-License-Identifier: Apache-2.0
#include "flash/install_plan.h"

MtdOpening mtd_opening_of(const InstallPlan& plan) {
  return MtdOpening{plan.verbose, plan.simulate, plan.skip_bad && plan.simulate, plan.changed_only, plan.routes};
}
